#include "config/AppConfigService.h"

#include "shell/AppLog.h"

namespace {
AppConfigService* g_override = nullptr;
}

AppConfigService::AppConfigService(QObject* parent) : QObject(parent) {}
AppConfigService::~AppConfigService() = default;

AppConfigService* AppConfigService::instance() {
    if (g_override)
        return g_override;
    static AppConfigService* service = new AppConfigService();
    return service;
}

void AppConfigService::setInstance(AppConfigService* service) {
    g_override = service;
}

std::shared_ptr<const AppConfig> AppConfigService::config() const {
    if (m_config)
        return m_config;
    appLog(QStringLiteral("[AppConfigService] Config not initialized, returning defaults."));
    // The defaults live for the whole run; the pointer does not own them.
    return std::shared_ptr<const AppConfig>(std::shared_ptr<const AppConfig>(), &AppConfig::defaults());
}

void AppConfigService::adoptParseResult(const ConfigParseResult& result, const Json& raw) {
    m_raw = raw.is_object() ? raw : Json::object();
    m_failedFields = result.failedFields;
}

void AppConfigService::setConfig(AppConfig config) {
    m_config = std::make_shared<const AppConfig>(std::move(config));
    emit configChanged();
}

void AppConfigService::adopt(const ConfigParseResult& result, const Json& raw) {
    adoptParseResult(result, raw);
    setConfig(result.config);
}

// ---- document and panel ----

ApiSettings AppConfigService::apiSettings() const {
    return config()->apiSettings;
}
PanelType AppConfigService::panelType() const {
    return config()->panelType;
}

bool AppConfigService::isFeatureEnabled(PanelFeature feature) const {
    const auto c = config();
    if (!panelSupportsFeature(c->panelType, feature))
        return false;
    return FeaturesConfig::valueFor(feature, *c);
}

bool AppConfigService::isShopEnabled() const {
    return config()->features.shop.enable.value_or(true);
}

bool AppConfigService::trafficDetailEnabled() const {
    const auto c = config();
    return c->panelType != PanelType::ppanel && c->features.trafficDetail.value_or(true);
}

FeaturesConfig AppConfigService::features() const {
    return config()->features;
}
std::optional<QString> AppConfigService::customUserAgent() const {
    return config()->customUserAgent;
}
UpdateInfo AppConfigService::updateInfo() const {
    return config()->updateInfo;
}

// ---- customer service ----

CustomerServiceConfig AppConfigService::customerService() const {
    return config()->customerService;
}
std::optional<QString> AppConfigService::crispWebsiteId() const {
    return config()->customerService.crisp.websiteId;
}

static bool hasCrisp(const CustomerServiceConfig& cs) {
    return cs.crisp.websiteId && !cs.crisp.websiteId->isEmpty();
}

bool AppConfigService::usesCrisp() const {
    return hasCrisp(config()->customerService);
}

bool AppConfigService::usesChatwoot() const {
    const auto& cs = config()->customerService;
    return !hasCrisp(cs) && (cs.chatwoot.hasInboxIdentifier() || cs.chatwoot.hasWebsiteToken());
}

bool AppConfigService::usesChatwootInboxApi() const {
    return !usesCrisp() && usesChatwoot() && config()->customerService.chatwoot.hasInboxIdentifier();
}

bool AppConfigService::usesCustomService() const {
    const auto c = config();
    const auto& cs = c->customerService;
    return !hasCrisp(cs) && !cs.chatwoot.hasInboxIdentifier() && !cs.chatwoot.hasWebsiteToken() &&
           cs.custom && !cfg::isBlank(*cs.custom);
}

CustomerServiceType AppConfigService::customerServiceKind() const {
    if (usesCrisp())
        return CustomerServiceType::crisp;
    if (usesChatwoot())
        return CustomerServiceType::chatwoot;
    if (usesCustomService())
        return CustomerServiceType::custom;
    return CustomerServiceType::none;
}

bool AppConfigService::hasCustomerService() const {
    return config()->customerService.isConfigured();
}
std::optional<QString> AppConfigService::customServiceUrl() const {
    return config()->customerService.custom;
}

// ---- links ----

QList<CommunityLink> AppConfigService::communityLinks() const {
    return config()->community;
}

QList<OfficialWebsite> AppConfigService::menuOfficialWebsites() const {
    QList<OfficialWebsite> out;
    for (const auto& w : config()->officialWebsites)
        if (w.showInMenu && !w.url.isEmpty())
            out.append(w);
    return out;
}

bool AppConfigService::findOfficialWebsite() const {
    return !menuOfficialWebsites().isEmpty();
}

QList<OfficialWebsite> AppConfigService::inviteOfficialWebsites() const {
    QList<OfficialWebsite> out;
    for (const auto& w : config()->officialWebsites)
        if (w.isInviteUrl && !w.url.isEmpty())
            out.append(w);
    return out;
}

bool AppConfigService::inviteUrlsConfig() const {
    for (const auto& u : config()->inviteUrls)
        if (!u.url.isEmpty())
            return true;
    return false;
}

QList<InviteUrlConfig> AppConfigService::inviteUrlEntries() const {
    const auto c = config();
    QList<InviteUrlConfig> out;
    for (const auto& u : c->inviteUrls)
        if (!u.url.isEmpty())
            out.append(u);
    if (!out.isEmpty())
        return out;
    if (c->panelType == PanelType::ppanel) {
        QString host = m_siteHost ? m_siteHost() : QString();
        if (host.isEmpty())
            return out;
        if (!host.startsWith(QLatin1String("http://")) && !host.startsWith(QLatin1String("https://")))
            host.prepend(QStringLiteral("https://"));
        out.append(InviteUrlConfig{cfg::removeTrailingSlashes(host), {}, {}, {}});
        return out;
    }
    for (const auto& w : c->officialWebsites)
        if (w.isInviteUrl && !w.url.isEmpty())
            out.append(InviteUrlConfig{w.url, w.registerPath, w.param, w.name});
    return out;
}

QList<ClashRulesConfig> AppConfigService::clashRulesUrls() const {
    return config()->clashRulesUrls;
}
bool AppConfigService::hasClashRulesUrls() const {
    return !config()->clashRulesUrls.isEmpty();
}

// ---- network sections ----

DelayTestConfig AppConfigService::delayTestConfig() const {
    return config()->delayTest;
}

int AppConfigService::delayReductionPercent() const {
    const auto c = config();
    return c->delayTest.delayReductionPercent.value_or(c->delayReductionPercent);
}

DnsConfig AppConfigService::dnsConfig() const {
    return config()->dns;
}
PreProxyConfig AppConfigService::preProxyConfig() const {
    return config()->preProxy;
}

QMap<QString, QString> AppConfigService::customHeadersForAll() const {
    return customHeadersFor(config()->customHeaders, CustomHeaderScope::all, false);
}

QMap<QString, QString> AppConfigService::subscriptionCustomHeaders() const {
    return customHeadersFor(config()->customHeaders, CustomHeaderScope::subscription, true);
}

QStringList AppConfigService::subscriptionParams() const {
    return config()->subscriptionParams;
}
ExtraSubscriptionsConfig AppConfigService::extraSubscriptionsConfig() const {
    return config()->extraSubscriptions;
}
CampusNetworkConfig AppConfigService::campusNetwork() const {
    return config()->campusNetwork;
}
bool AppConfigService::hasCampusMappings() const {
    return config()->campusNetwork.hasValidMapping();
}
DeviceLimitConfig AppConfigService::deviceLimit() const {
    return config()->deviceLimit;
}

// ---- content ----

NoticesConfig AppConfigService::noticesConfig() const {
    return config()->notices;
}
I18nConfig AppConfigService::i18nConfig() const {
    return config()->i18n;
}
bool AppConfigService::i18nEnabled() const {
    return config()->i18n.enabled;
}
ThemeConfig AppConfigService::themeConfig() const {
    return config()->theme;
}

// ---- SSPanel ----

QList<SSPanelPaymentMethod> AppConfigService::sspanelPaymentMethods() const {
    return config()->effectiveSspanelPaymentMethods();
}

QList<SSPanelShopPlan> AppConfigService::sspanelShopPlans() const {
    const auto c = config();
    return c->sspanelMetronConfig.shop.isEmpty() ? c->sspanelMetronShop : c->sspanelMetronConfig.shop;
}

QStringList AppConfigService::sspanelRegisterEmailSuffixes() const {
    return config()->sspanelMetronConfig.register_.emailSuffix;
}
bool AppConfigService::sspanelRegisterOption() const {
    return config()->sspanelMetronConfig.hasEmailSuffixes();
}
bool AppConfigService::sspanelRegisterInviteForce() const {
    return config()->sspanelMetronConfig.register_.inviteForce;
}
bool AppConfigService::sspanelRegisterEmailVerify() const {
    return config()->sspanelMetronConfig.register_.emailVerify;
}
SSPanelSubscriptionConfig AppConfigService::sspanelSubscriptionConfig() const {
    return config()->sspanelMetronConfig.subscription;
}
