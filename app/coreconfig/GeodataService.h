#pragma once

#include "base/AppWide.h"

#include "base/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppHttpClient;
class Clock;
class PreferenceStore;
class QTimer;

// Keeps the core's two geodata files ("geoip.metadb", "GeoSite.dat" in the core home) present and
// fresh: restores them from the packaged copies when missing or damaged, updates them in the
// background from the mirrors (build settings) and offers the About screen a manual GeoIP download.
class GeodataService : public QObject, public AppWide<GeodataService> {
    Q_OBJECT
public:
    // Named constants that tests shorten.
    struct Settings {
        int initialDelayMs = 30'000;
        int periodMs = 12 * 60 * 60 * 1000;
        // A response must start within this time; a body that stalls this long is abandoned too.
        int responseTimeoutMs = 60'000;
        QStringList geoIpMirrors;
        QStringList geoSiteMirrors;
        // Hosts preferred in China and elsewhere (plain containment in the URL text).
        QStringList chinaHosts;
        QStringList globalHosts;
        static Settings defaults();
    };
    static constexpr qint64 kMinGeoIpBytes = 1'048'576;
    static constexpr qint64 kMinGeoSiteBytes = 512'000;
    static constexpr qint64 kMmdbTailBytes = 128 * 1024;
    static constexpr qint64 kCheckIntervalMs = 86'400'000;
    static constexpr qint64 kStaleAfterMs = 604'800'000;
    static inline const QString kGeoIpFile = QStringLiteral("geoip.metadb");
    static inline const QString kGeoSiteFile = QStringLiteral("GeoSite.dat");
    static inline const QString kLastCheckKey = QStringLiteral("geodata_last_check_time");
    static inline const QString kLastUpdateKey = QStringLiteral("geodata_last_update_time");

    // The check and update times live in the preferences; the files come over the app's client.
    GeodataService(PreferenceStore& prefs, const Clock& clock, AppHttpClient& http,
                   QObject* parent = nullptr);
    ~GeodataService() override;
    // Start-up builds and installs the app's one over the app's preferences, clock and client.
    static constexpr const char* kInstalledByStartup = "GeodataService";

    Settings& settings() { return m_settings; }
    // Whether the user is in China (the region detector installs its answer; default: no).
    void setChinaRegionProvider(std::function<bool()> provider) { m_isChina = std::move(provider); }
    // The packaged copy of a geodata file; throws when it cannot be read.
    void setAssetLoader(std::function<QByteArray(const QString& name)> loader) {
        m_loadAsset = std::move(loader);
    }

    // Restores missing or damaged files, then schedules the background updates. Never raises;
    // a second call does nothing.
    QCoro::Task<> init();
    // {"mmdb": details, "geosite": details, "lastUpdate"?, "lastUpdateDisplay"?}
    QCoro::Task<Json> fileInfo();
    // The user-triggered GeoIP download; progress gets fractions 0..1. False when another update
    // runs or every mirror failed; raises only for errors outside the mirror loop.
    QCoro::Task<bool> downloadMmdb(std::function<void(double)> progress);

    void startBackgroundUpdate(bool invalid);
    QCoro::Task<> checkAndUpdate();
    bool needsUpdate();
    QCoro::Task<bool> updateAll();
    QCoro::Task<bool> updateGeoIp();
    QCoro::Task<bool> updateGeoSite();
    QCoro::Task<bool> downloadToFile(QString url, QString file);
    static bool isValidMmdb(const QString& file);
    void copyFromAssets(const QString& name, const QString& file);
    void clearCheckTime();
    QStringList orderMirrors(const QStringList& urls) const;
    static Json fileDetails(const QString& file);
    static QString formatIsoDay(const QDate& date);

    // "<application support>/clash", created with its parents when missing.
    static QString homeDir();
    bool isInitialized() const { return m_initialized; }
    bool isUpdating() const { return m_updating; }
    bool hasScheduledStart() const;
    bool hasPeriodicTimer() const;

signals:
    // After every background update run (the 30-second start or a periodic check).
    void backgroundRunFinished();

private:
    struct Download {
        int status = 0;
        qint64 size = 0;
    };
    // One GET through the application's client into `file` (only a 200 body is written); throws on
    // network errors, a cut-off body, a time-out or a failed write.
    QCoro::Task<Download> fetchToFile(QString url, QString file,
                                      std::function<void(qint64 received, qint64 total)> onProgress);
    // Coroutine parameters are taken by value: a reference would outlive its caller's temporaries.
    QCoro::Task<bool> updateFile(QString name, QStringList mirrors, qint64 minBytes, bool mmdb,
                                 QString label);
    // Replaces the target by the checked file with one rename; the old file stays until then.
    static void replaceFile(const QString& from, const QString& to);
    void runScheduled(bool invalid);

    PreferenceStore& m_prefs;
    const Clock& m_clock;
    AppHttpClient& m_http;
    Settings m_settings;
    std::function<bool()> m_isChina;
    std::function<QByteArray(const QString&)> m_loadAsset;
    bool m_initialized = false;
    bool m_updating = false;
    std::unique_ptr<QTimer> m_startTimer;
    std::unique_ptr<QTimer> m_periodicTimer;
};
