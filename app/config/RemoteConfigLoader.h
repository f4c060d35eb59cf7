#pragma once

#include "base/AppWide.h"

#include "config/AppConfig.h"
#include "net/HttpTransport.h"

#include <QCoroTask>
#include <QHash>

#include <functional>
#include <optional>
#include <stdexcept>

class Clock;

// A failed fetch of a remote document; what() is the text callers log.
class RemoteFetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UrlFailureRecord {
    qint64 timeMs = 0;
    QString reason;
    bool permanent = false;
};

// Time limits as named settings, so tests can shorten them.
struct RemoteConfigLoaderSettings {
    static QStringList builtinObjectStorageUrls();
    static QStringList builtinResolvers();

    QStringList objectStorageUrls = RemoteConfigLoaderSettings::builtinObjectStorageUrls();
    QStringList builtinDohResolvers = RemoteConfigLoaderSettings::builtinResolvers();
    int defaultFetchTimeoutMs = 8000;
    int firstUrlTimeoutMs = 8000;
    int laterUrlTimeoutMs = 5000;
    int dohTimeoutMs = 5000;
    int sectionTimeoutMs = 8000;
    int budgetMs = 15000;
    int passPauseMs = 1000;
    int passes = 3;
    qint64 temporaryFailureMs = 300000;
};

// Obtains the remote app configuration: object storage within a time budget, the last good copy,
// the packaged asset, the built-in defaults. Also fetches remote sections (URL or DNS TXT through
// DNS-over-HTTPS JSON resolvers) with a failure cache of URLs.
class RemoteConfigLoader : public AppWide<RemoteConfigLoader> {
public:
    using Settings = RemoteConfigLoaderSettings;
    using Delay = std::function<QCoro::Task<>(int ms)>;

    // The failure cache's lifetimes run on `clock`.
    explicit RemoteConfigLoader(const Clock& clock, Settings settings = Settings());
    ~RemoteConfigLoader() { *m_alive = false; }
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "RemoteConfigLoader";
    RemoteConfigLoader(const RemoteConfigLoader&) = delete;
    RemoteConfigLoader& operator=(const RemoteConfigLoader&) = delete;

    Settings& settings() { return m_settings; }
    // The pause between object-storage passes and the overall start-up budget, as waits tests drive.
    void setPassPause(Delay pause) { m_pause = std::move(pause); }
    void setBudgetTimer(Delay budget) { m_budget = std::move(budget); }
    // The dns section that picks the DoH resolvers (none: the built-in resolvers) and the run's
    // User-Agent (none: the built-in one).
    void setDnsConfigProvider(std::function<DnsConfig()> provider) { m_dnsConfig = std::move(provider); }
    void setUserAgentProvider(std::function<QString()> provider) { m_userAgent = std::move(provider); }

    // ---- fetch ----
    QCoro::Task<QString> fetchText(QString location, std::optional<int> timeoutMs = std::nullopt);
    QCoro::Task<HttpTransport::Outcome> httpGetText(QString url, int timeoutMs);
    QCoro::Task<QString> queryDnsTxt(QString name);
    // One GET for a section; the body or nothing; never raises, skips the failure cache.
    QCoro::Task<std::optional<QString>> fetchSectionText(QString url);
    bool isKnownFailed(const QString& location) const;
    void markFailed(const QString& location, const QString& reason, bool permanent);
    const QHash<QString, UrlFailureRecord>& failedUrls() const { return m_failedUrls; }
    void clearTemporaryFailures();
    void clearFailureCache();

    // ---- load ----
    QCoro::Task<AppConfig> load();
    QCoro::Task<std::optional<AppConfig>> loadWithBudget();
    QCoro::Task<std::optional<AppConfig>> loadWithRetries();
    QCoro::Task<std::optional<AppConfig>> loadFromObjectStorage();
    QCoro::Task<std::optional<AppConfig>> loadLastGood();
    AppConfig loadPackaged();
    // Plain JSON or protected text; raises "Failed to parse config content".
    AppConfig parseConfigText(const QString& text);
    QCoro::Task<> saveLastGood(QString text);
    // Never raises; false when the store still holds the copy.
    QCoro::Task<bool> clearLastGood();

    // Where the configuration of the last start-up load came from.
    enum class Origin { objectStorage, lastGood, packaged, defaults };
    Origin lastLoadOrigin() const { return m_lastOrigin; }

    const std::optional<Json>& lastRawConfig() const { return m_lastRaw; }
    const QStringList& lastFailedFields() const { return m_lastFailedFields; }
    int lastFailedCount() const { return m_lastFailedFields.size(); }

    static constexpr const char* lastGoodKey = "oss_config_last_good";
    static constexpr const char* packagedAsset = "assets/data/c.dat";

private:
    AppConfig adoptJson(const Json& obj, bool logHeaders);
    QString userAgent() const;
    std::unique_ptr<HttpTransport> transport(int timeoutMs) const;

    const Clock& m_clock;
    Settings m_settings;
    Delay m_pause;
    Delay m_budget;
    std::function<DnsConfig()> m_dnsConfig;
    std::function<QString()> m_userAgent;
    std::optional<Json> m_lastRaw;
    QStringList m_lastFailedFields;
    QHash<QString, UrlFailureRecord> m_failedUrls;
    std::optional<QString> m_lastGoodText;
    Origin m_lastOrigin = Origin::defaults;
    // Passes that outlive the start-up budget keep running; they stop at their next step when the
    // loader is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The change fingerprint of a configuration's JSON text (SHA-256, hex); empty for an empty text.
QString configHash(const QString& jsonText);
