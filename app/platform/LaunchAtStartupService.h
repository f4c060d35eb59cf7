#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class BinaryMessenger;
class Clock;

// Launch at login, over the host's login-item channel (an XDG autostart entry here). The state is
// cached so the tray menu and the profile tile agree; `changed` tells both.
class LaunchAtStartupService : public QObject, public AppWide<LaunchAtStartupService> {
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("io.telvo.app/launch_at_startup");
    // How long a query may take before it counts as off.
    static constexpr int kQueryLimitMs = 500;

    // `messenger` empty: the engine's messenger at each call. The clock limits each query.
    explicit LaunchAtStartupService(Clock& clock, BinaryMessenger* messenger = nullptr,
                                    QObject* parent = nullptr);
    // Start-up builds and installs the app's one over the app's clock.
    static constexpr const char* kInstalledByStartup = "LaunchAtStartupService";

    std::optional<bool> enabledCache() const { return m_cache; }
    // Never fails. A query that runs out of time answers false without caching it, so the next query
    // asks again; a failed one is cached as false.
    QCoro::Task<bool> isEnabled();
    // A failure is logged, unsets the cache and reaches the caller.
    QCoro::Task<> setEnabled(bool enabled);

signals:
    void changed();

private:
    BinaryMessenger* messenger() const;
    void store(std::optional<bool> value);

    Clock& m_clock;
    BinaryMessenger* m_messenger;
    std::optional<bool> m_cache;
};
