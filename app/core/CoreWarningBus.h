#pragma once

#include "base/AppWide.h"

#include "base/Json.h"

#include <QObject>
#include <QString>

#include <optional>

class Clock;

enum class CoreWarningType {
    antivirusBlocked,
    configParseError,
    macSystemProxyNeedsRoot,
    macSystemProxyNoAdmin,
    osVersionUnsupported,
    tunStartFailedNeedsAuth,
    unknownCrash,
};

struct CoreWarning {
    CoreWarningType type = CoreWarningType::unknownCrash;
    Json payload = Json::object();
};
Q_DECLARE_METATYPE(CoreWarning)

// The application-wide stream of core and system-proxy warnings; the root view shows one dialog per
// type. Delivery is asynchronous; a warning sent while nobody listens is lost.
class CoreWarningBus : public QObject, public AppWide<CoreWarningBus> {
    Q_OBJECT
public:
    void send(const CoreWarning& warning);
    void emitTunStartFailed(const QString& corePath, const QString& reason);
    void emitMacSystemProxyNeedsRoot();
    void emitMacSystemProxyNoAdmin();

    // The major version in an OS version text such as "Version 14.2 (Build 23C64)"; none off macOS.
    static std::optional<int> macOsMajorVersion();
    static std::optional<int> majorVersionFromText(const QString& versionText);

signals:
    void warningRaised(const CoreWarning& warning);
};

// Early crashes of the core: three within the window block further starts.
class CoreCrashTracker {
public:
    static constexpr int crashLimit = 3;
    static constexpr qint64 resetWindowMs = 300'000;

    explicit CoreCrashTracker(const Clock& clock) : m_clock(&clock) {}
    bool isCrashLoop();
    void recordCrash();
    void reset();
    int consecutiveCrashes() const { return m_consecutiveCrashes; }

private:
    const Clock* m_clock;
    int m_consecutiveCrashes = 0;
    std::optional<qint64> m_lastCrashAt;
};
