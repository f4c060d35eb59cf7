#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Keeps the core's two geodata files ("geoip.metadb", "GeoSite.dat") in its home directory:
// restored from the packaged copies when missing or damaged, refreshed in the background from the
// mirrors (build settings), and downloaded on request from the About screen.
class GeodataService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMinGeoIpBytes = 1'048'576;
    static constexpr qint64 kMinGeoSiteBytes = 512'000;
    static constexpr qint64 kMmdbTailBytes = 128 * 1024;
    static constexpr qint64 kCheckIntervalMs = 86'400'000;
    static constexpr qint64 kStaleAfterMs = 7 * kCheckIntervalMs;
    static constexpr int kStartDelayMs = 30'000;
    static constexpr int kPeriodMs = 12 * 3600 * 1000;
    static constexpr int kResponseTimeoutMs = 60'000;
    static inline const QString kLastCheckKey = QStringLiteral("geodata_last_check_time");
    static inline const QString kLastUpdateKey = QStringLiteral("geodata_last_update_time");

    // The home directory defaults to the core's; tests give their own.
    explicit GeodataService(QString homeDir = {}, QObject* parent = nullptr);
    static GeodataService* instance();

    QCoro::Task<> init();
    QCoro::Task<QVariantMap> fileInfo();
    // Throws only for errors outside the mirror loop.
    QCoro::Task<bool> downloadMmdb(std::function<void(double)> progress = {});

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
    static QVariantMap fileDetails(const QString& file);
    static QString formatIsoDay(const QDateTime& date);

    QString homeDir() const;
    bool isUpdating() const { return m_updating; }
    bool isInitialized() const { return m_initialized; }
    QStringList geoIpMirrors() const;
    QStringList geoSiteMirrors() const;

    // Test and wiring seams.
    void setMirrorBases(QStringList bases) { m_mirrorBases = std::move(bases); }
    void setChinaRegionProvider(std::function<bool()> isChina) { m_isChina = std::move(isChina); }
    void setResponseTimeoutMs(int ms) { m_responseTimeoutMs = ms; }
    void setAssetsDir(QString dir) { m_assetsDir = std::move(dir); }
    bool hasPeriodicTimer() const { return m_periodic != nullptr; }

private:
    struct Streamed {
        bool ok = false;
        int status = 0;
        QString error;
    };
    QCoro::Task<Streamed> stream(const QString& url, const QString& file,
                                 std::function<void(qint64, qint64, qint64)> onChunk);
    QCoro::Task<bool> updateOne(const QString& fileName, const QStringList& mirrors, qint64 minBytes,
                                bool checkMmdb, const QString& label);

    QString m_home;
    QString m_assetsDir;
    QStringList m_mirrorBases;
    std::function<bool()> m_isChina;
    int m_responseTimeoutMs = kResponseTimeoutMs;
    bool m_initialized = false;
    bool m_updating = false;
    std::unique_ptr<QTimer> m_periodic;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~GeodataService() override { *m_alive = false; }
};
