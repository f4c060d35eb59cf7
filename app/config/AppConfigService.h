#pragma once

#include "base/AppWide.h"

#include "config/AppConfig.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class ApiEndpointManager;
class RemoteConfigLoader;

// Completed once when the update-information step of a loading pass ends, whatever its outcome.
class UpdateInfoSignal : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_done; }
    // A second completion is ignored.
    void complete() {
        if (m_done)
            return;
        m_done = true;
        emit completed();
    }
signals:
    void completed();

private:
    bool m_done = false;
};

// Holds the remote app configuration in force and answers every reading of it. Accessors are
// synchronous; before a configuration is in force each reading logs the fallback line and answers
// from AppConfig::defaults(). The configuration is replaced as a whole, never changed in place.
class AppConfigService : public QObject, public AppWide<AppConfigService> {
    Q_OBJECT
public:
    // The loader and the endpoint manager are required; the app-wide service runs over the app's.
    AppConfigService(RemoteConfigLoader* loader, ApiEndpointManager* endpoints, QObject* parent = nullptr);
    ~AppConfigService() override;
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "AppConfigService";

    // ---- state ----
    // The configuration in force, or null before one is adopted (no fallback, no log line).
    std::shared_ptr<const AppConfig> configInForce() const { return m_config; }
    bool hasConfig() const { return m_config != nullptr; }
    // The configuration in force, or the defaults with the fallback line.
    std::shared_ptr<const AppConfig> config() const;
    // Takes over a parse result: the raw document (quick links are read from it) and the failed
    // sections. Does not put the configuration in force.
    void adoptParseResult(const ConfigParseResult& result, const Json& raw);
    // Puts a configuration in force.
    void setConfig(AppConfig config);
    // adoptParseResult followed by setConfig.
    void adopt(const ConfigParseResult& result, const Json& raw);
    const Json& rawConfig() const { return m_raw; }
    QStringList failedFields() const { return m_failedFields; }
    int failedCount() const { return m_failedFields.size(); }

    // Read by the PPanel invitation fallback (default: PanelStatePort).
    void setPpanelSiteHostProvider(std::function<QString()> provider) { m_siteHost = std::move(provider); }
    // Builds a new configuration from the one in force with some sections replaced.
    void replaceSections(const std::function<void(AppConfig::Changes&)>& change);

    // ---- lifecycle ----
    // The first load: object storage, last good copy, packaged asset, defaults. Never fails.
    QCoro::Task<> initialize();
    bool isInitialized() const { return m_initialized; }
    // Neither the object storage nor a last good copy could be read: the packaged document or the
    // built-in defaults are in force.
    bool fallbackInForce() const { return m_fallbackInForce; }
    void startSilentRefresh();
    QCoro::Task<> silentRefresh();
    QCoro::Task<> failoverRefresh();
    // The full refresh of the whole-configuration reload; carries remotely loaded sections over.
    QCoro::Task<> refreshFromOss();
    QCoro::Task<> refreshExtraSubscriptions();
    QCoro::Task<> checkPanelUrlChange();
    QCoro::Task<> clearSubscriptionCache();
    QCoro::Task<> clearAllCache();
    void notifyThemeChanged();
    std::function<void()> onThemeChanged;
    const QString& currentHash() const { return m_currentHash; }
    QCoro::Task<> selectApiEndpoint(bool allowFailover = true);

    // ---- section loaders ----
    void runLoadingPass();
    void loadSSPanelConfig();
    void loadThemeConfig();
    QCoro::Task<> loadUpdateInfo();
    void loadCampusNetwork();
    void loadQuickLinks();
    QCoro::Task<> loadExtraSubscriptions();
    QCoro::Task<std::optional<QList<QuickLink>>> fetchQuickLinks(QuickLinksConfig source);
    // The update-info signal of the latest pass; waits at most `timeoutMs`, true when completed.
    std::shared_ptr<UpdateInfoSignal> updateInfoSignal() const { return m_updateInfoSignal; }
    QCoro::Task<bool> waitForUpdateInfo(int timeoutMs = 10000);

    // ---- endpoints ----
    QStringList apiUrls() const { return apiSettings().urls; }
    QString apiBaseUrl() const;
    static QString currentApiBaseUrl() { return instance()->apiBaseUrl(); }
    std::optional<QString> switchToNextApiEndpoint();
    void resetApiEndpoint(const QString& url);

    // ---- collaborators ----
    RemoteConfigLoader* loader() const { return m_loader; }
    ApiEndpointManager* endpointManager() const { return m_endpoints; }
    using Delay = std::function<QCoro::Task<>(int ms)>;
    // The waits between quick-link attempts (2 s, then 4 s).
    void setRetryDelay(Delay delay) { m_retryDelay = std::move(delay); }

    // ---- document and panel ----
    ApiSettings apiSettings() const;
    PanelType panelType() const;
    bool isPpanel() const { return panelType() == PanelType::ppanel; }
    bool isSspanelMetron() const { return panelType() == PanelType::sspanelMetron; }
    bool isV3board() const { return panelType() == PanelType::v3board; }
    bool isXboard() const { return panelType() == PanelType::xboard; }
    bool isV3boardOrXiao() const { return isV3board() || panelType() == PanelType::v2boardXiao; }
    bool isFeatureEnabled(PanelFeature feature) const;
    bool isShopEnabled() const;
    bool trafficDetailEnabled() const;
    FeaturesConfig features() const;
    std::optional<QString> customUserAgent() const;
    UpdateInfo updateInfo() const;

    // ---- customer service ----
    CustomerServiceConfig customerService() const;
    std::optional<QString> crispWebsiteId() const;
    bool usesCrisp() const;
    bool usesChatwoot() const;
    bool usesChatwootInboxApi() const;
    bool usesCustomService() const;
    CustomerServiceType customerServiceKind() const;
    bool hasCustomerService() const;
    std::optional<QString> customServiceUrl() const;

    // ---- links ----
    QList<CommunityLink> communityLinks() const;
    QList<OfficialWebsite> menuOfficialWebsites() const;
    bool findOfficialWebsite() const;
    QList<OfficialWebsite> inviteOfficialWebsites() const;
    bool inviteUrlsConfig() const;
    QList<InviteUrlConfig> inviteUrlEntries() const;
    QList<ClashRulesConfig> clashRulesUrls() const;
    bool hasClashRulesUrls() const;

    // ---- network sections ----
    DelayTestConfig delayTestConfig() const;
    int delayReductionPercent() const;
    DnsConfig dnsConfig() const;
    PreProxyConfig preProxyConfig() const;
    QMap<QString, QString> customHeadersForAll() const;
    QMap<QString, QString> subscriptionCustomHeaders() const;
    QStringList subscriptionParams() const;
    ExtraSubscriptionsConfig extraSubscriptionsConfig() const;
    CampusNetworkConfig campusNetwork() const;
    bool hasCampusMappings() const;
    DeviceLimitConfig deviceLimit() const;

    // ---- content ----
    NoticesConfig noticesConfig() const;
    I18nConfig i18nConfig() const;
    bool i18nEnabled() const;
    QList<QuickLink> quickLinks() const { return m_quickLinks; }
    ThemeConfig themeConfig() const;

    // ---- SSPanel ----
    QList<SSPanelPaymentMethod> sspanelPaymentMethods() const;
    QList<SSPanelShopPlan> sspanelShopPlans() const;
    QStringList sspanelRegisterEmailSuffixes() const;
    bool sspanelRegisterOption() const;
    bool sspanelRegisterInviteForce() const;
    bool sspanelRegisterEmailVerify() const;
    SSPanelSubscriptionConfig sspanelSubscriptionConfig() const;

signals:
    // After every replacement of the configuration in force.
    void configChanged();
    // A newer configuration brought another theme section.
    void themeChanged();

protected:
    void setQuickLinks(QList<QuickLink> links) { m_quickLinks = std::move(links); }

private:
    void adoptLoaderResult();
    void startBackground(const QString& errorPrefix, std::function<QCoro::Task<>()> work);
    QCoro::Task<> loadQuickLinksRemote(QuickLinksConfig source);

    bool m_initialized = false;
    // The configuration in force is the packaged asset or the built-in defaults.
    bool m_fallbackInForce = false;
    QString m_currentHash;
    std::shared_ptr<UpdateInfoSignal> m_updateInfoSignal;
    RemoteConfigLoader* m_loader = nullptr;
    ApiEndpointManager* m_endpoints = nullptr;
    Delay m_retryDelay;
    std::shared_ptr<const AppConfig> m_config;
    Json m_raw = Json::object();
    QStringList m_failedFields;
    QList<QuickLink> m_quickLinks;
    std::function<QString()> m_siteHost;
};
