#pragma once

#include "config/AppConfig.h"

#include <QObject>

#include <functional>
#include <memory>

// Holds the remote app configuration in force and answers every reading of it. Accessors are
// synchronous; before a configuration is in force each reading logs the fallback line and answers
// from AppConfig::defaults(). The configuration is replaced as a whole, never changed in place.
class AppConfigService : public QObject {
    Q_OBJECT
public:
    explicit AppConfigService(QObject* parent = nullptr);
    ~AppConfigService() override;

    static AppConfigService* instance();
    // Swaps the instance that instance() returns (nullptr restores the default); caller keeps ownership.
    static void setInstance(AppConfigService* service);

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

    // Read by the PPanel invitation fallback; the panel back end installs it.
    void setPpanelSiteHostProvider(std::function<QString()> provider) { m_siteHost = std::move(provider); }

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

protected:
    void setQuickLinks(QList<QuickLink> links) { m_quickLinks = std::move(links); }

private:
    std::shared_ptr<const AppConfig> m_config;
    Json m_raw = Json::object();
    QStringList m_failedFields;
    QList<QuickLink> m_quickLinks;
    std::function<QString()> m_siteHost;
};
