#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class PreferenceStore;

enum class UserRegion { china, overseas, unknown };
// "UserRegion.china", as the log writes it.
QString regionName(UserRegion region);

// One probe: whether it answered 200..399, and after how long (9999 when it failed).
struct RegionProbeResult {
    bool success = false;
    int latencyMs = 9999;
    // "_TestResult(success: true, latencyMs: 120ms)"
    QString toString() const;
};

// Whether the user's network is in mainland China or abroad, from the timing of a few sites on each
// side; decided at most once a day and kept in the preference store. Emits regionChanged().
class RegionDetector : public QObject, public AppWide<RegionDetector> {
    Q_OBJECT
public:
    static constexpr qint64 kCacheLifetimeMs = 24LL * 3600 * 1000;
    static constexpr int kProbeTimeoutMs = 3000;

    // The store keeps the decided region for a day; without one every run probes again. The probe
    // URLs default to the build's.
    explicit RegionDetector(PreferenceStore* prefs, QObject* parent = nullptr);
    // Start-up builds and installs the app-wide one over the app's preferences; reaching it before
    // that stops the run.
    static constexpr const char* kInstalledByStartup = "RegionDetector";

    UserRegion region() const { return m_region; }
    bool isChina() const { return m_region == UserRegion::china; }
    bool detecting() const { return m_detecting; }

    // Loads the stored region and queues a detection on the event loop.
    void init();
    QCoro::Task<UserRegion> detect();
    QCoro::Task<RegionProbeResult> probe(QString url);
    QCoro::Task<RegionProbeResult> probeDomestic();
    QCoro::Task<RegionProbeResult> probeForeign();

    std::optional<UserRegion> loadCache() const;
    void saveCache(UserRegion region);
    bool isCacheExpired() const;
    // The choice between two probe results; `current` stands when both failed.
    static UserRegion decide(const RegionProbeResult& domestic, const RegionProbeResult& foreign,
                             UserRegion current);

    QStringList domesticUrls;
    QStringList foreignUrls;
    int probeTimeoutMs = kProbeTimeoutMs;

signals:
    void regionChanged(UserRegion region);

private:
    QCoro::Task<RegionProbeResult> firstSuccess(QStringList urls);
    void setRegion(UserRegion region);

    PreferenceStore* m_prefs;
    UserRegion m_region = UserRegion::unknown;
    bool m_detecting = false;
};
