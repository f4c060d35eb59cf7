#include "config/AppConfigService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "config/ApiEndpointManager.h"
#include "config/ConfigNeighbours.h"
#include "config/RemoteConfigLoader.h"
#include "net/NetworkEnvironment.h"
#include "storage/SecureStorage.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace {} // namespace

AppConfigService::AppConfigService(RemoteConfigLoader* loader, ApiEndpointManager* endpoints, QObject* parent)
    : QObject(parent), m_loader(loader), m_endpoints(endpoints), m_retryDelay(delayMs),
      m_siteHost([] { return PanelStatePort::instance()->ppanelSiteHost(); }) {
    if (!m_loader || !m_endpoints)
        qFatal("AppConfigService: built without a configuration loader or an endpoint manager");
}

AppConfigService::~AppConfigService() = default;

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

void AppConfigService::replaceSections(const std::function<void(AppConfig::Changes&)>& change) {
    AppConfig::Changes changes;
    change(changes);
    const AppConfig& base = m_config ? *m_config : AppConfig::defaults();
    setConfig(base.copyWith(changes));
}

void AppConfigService::adoptLoaderResult() {
    RemoteConfigLoader* l = loader();
    m_raw = l->lastRawConfig().value_or(Json::object());
    m_failedFields = l->lastFailedFields();
}

void AppConfigService::startBackground(const QString& errorPrefix, std::function<QCoro::Task<>()> work) {
    // Started from the event loop, after the caller has returned.
    QTimer::singleShot(0, this,
                       [errorPrefix, work = std::move(work)]() { startDetached(errorPrefix, work); });
}

static bool isFallbackOrigin(RemoteConfigLoader::Origin origin) {
    return origin == RemoteConfigLoader::Origin::packaged || origin == RemoteConfigLoader::Origin::defaults;
}

static QString hashOf(const AppConfig& c) {
    return configHash(json::dump(c.toJson()));
}

namespace {
enum class RefreshKind { silent, full };

// Sections loaded from their own sources stay while the new document brings nothing in their
// place; a new document that does carry them wins.
void carryOverLoadedSections(AppConfig& next, const AppConfig& now, RefreshKind kind) {
    const bool silent = kind == RefreshKind::silent;
    if (next.sspanelMetronConfig.isEmpty() && !now.sspanelMetronConfig.isEmpty()) {
        next.sspanelMetronConfig = now.sspanelMetronConfig;
        appLog(silent ? QStringLiteral("[AppConfigService] ↪️ 保留已加载的 SSPanelConfig")
                      : QStringLiteral("[AppConfigService] ↪️ 保留远程加载的 SSPanelConfig"));
    }
    if (now.theme.hasColors() && !next.theme.hasColors()) {
        next.theme = now.theme;
        appLog(silent
                   ? QStringLiteral("[AppConfigService] ↪️ 保留已加载的 ThemeConfig")
                   : QStringLiteral(
                         "[AppConfigService] ↪️ 保留已加载的 ThemeConfig (allowCustomization=%1)")
                         .arg(now.theme.allowUserCustomTheme ? QStringLiteral("true")
                                                             : QStringLiteral("false")));
    }
    if (!silent && next.extraSubscriptionsSource && next.extraSubscriptionsSource->isRemote() &&
        !next.extraSubscriptions.hasEnabledSource() && !now.extraSubscriptions.sources.isEmpty()) {
        next.extraSubscriptions = now.extraSubscriptions;
        appLog(QStringLiteral("[AppConfigService] ↪️ 保留远程加载的 extraSubscriptions"));
    }
    if (next.updateInfo.latestVersion.isEmpty() && !now.updateInfo.latestVersion.isEmpty()) {
        next.updateInfo = now.updateInfo;
        appLog((silent ? QStringLiteral("[AppConfigService] ↪️ 保留已加载的 UpdateInfo (%1)")
                       : QStringLiteral(
                             "[AppConfigService] ↪️ 保留远程加载的 UpdateInfo (latestVersion=%1)"))
                   .arg(now.updateInfo.latestVersion));
    }
    if (silent && now.i18n.enabled && !next.i18n.enabled) {
        next.i18n = now.i18n;
        appLog(QStringLiteral("[AppConfigService] ↪️ 保留本地 i18n 配置 (enabled=true)"));
    }
}
} // namespace

// ---- lifecycle ----

QCoro::Task<> AppConfigService::initialize() {
    if (m_initialized) {
        appLog(QStringLiteral("[AppConfigService] Already initialized, skipping..."));
        co_return;
    }
    QPointer<AppConfigService> self(this);
    try {
        appLog(QStringLiteral("[AppConfigService] 🔐 Loading config from encrypted local file..."));
        AppConfig loaded = co_await loader()->load();
        if (!self)
            co_return;
        adoptLoaderResult();
        m_currentHash = hashOf(loaded);
        m_fallbackInForce = isFallbackOrigin(loader()->lastLoadOrigin());
        setConfig(std::move(loaded));
        appLog(QStringLiteral("[AppConfigService] ✅ Config loaded from local encrypted file"));
        // A store that cannot keep "last_panel_url" must not throw away the configuration just loaded.
        try {
            co_await checkPanelUrlChange();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[AppConfigService] Panel URL check failed: ") + errorText(e));
        }
        if (!self)
            co_return;
        const auto cached = co_await endpointManager()->loadCachedSelection(apiUrls());
        if (!self)
            co_return;
        if (cached) {
            endpointManager()->setCurrentUrl(*cached);
            appLog(QStringLiteral("[AppConfigService] ✅ Using cached API: ") + *cached);
        } else {
            co_await selectApiEndpoint(true);
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        appLog(QStringLiteral("[AppConfigService] Failed to load config: ") + errorText(e));
        appLog(QStringLiteral("[AppConfigService] Using default config..."));
        m_fallbackInForce = true;
        setConfig(AppConfig::defaults());
    }
    if (!self)
        co_return;
    m_initialized = true;
    startSilentRefresh();
    runLoadingPass();
}

void AppConfigService::startSilentRefresh() {
    appLog(QStringLiteral("[AppConfigService] 🔍 Starting silent refresh from OSS..."));
    QPointer<AppConfigService> self(this);
    startBackground(QStringLiteral("[AppConfigService] ❌ Silent refresh failed: "),
                    [self]() -> QCoro::Task<> {
                        if (self)
                            co_await self->silentRefresh();
                    });
}

QCoro::Task<> AppConfigService::silentRefresh() {
    QPointer<AppConfigService> self(this);
    try {
        appLog(QStringLiteral("[AppConfigService] 🌐 Fetching config from OSS..."));
        std::optional<AppConfig> fetched = co_await loader()->loadFromObjectStorage();
        if (!self)
            co_return;
        if (!fetched) {
            appLog(QStringLiteral(
                "[AppConfigService] ℹ️ 静默刷新未拿到 OSS 内容，保持当前配置"));
            co_return;
        }
        adoptLoaderResult();
        const QString newHash = hashOf(*fetched);
        appLog(QStringLiteral("[AppConfigService] 🌐 OSS config: panelType=%1, apiUrls=%2")
                   .arg(panelTypeText(fetched->panelType), cfg::listNotation(fetched->apiSettings.urls)));
        appLog(QStringLiteral("[AppConfigService] 🌐 New hash: ") + newHash);
        appLog(QStringLiteral("[AppConfigService] 📦 Current hash: ") + m_currentHash);
        if (newHash == m_currentHash) {
            appLog(QStringLiteral("[AppConfigService] ℹ️ Config unchanged (hash match), skip update"));
            co_return;
        }
        appLog(QStringLiteral("[AppConfigService] 🔄 Hash changed! Updating config (in-memory)..."));
        AppConfig merged = *fetched;
        if (m_config)
            carryOverLoadedSections(merged, *m_config, RefreshKind::silent);
        m_fallbackInForce = false;
        setConfig(std::move(merged));
        m_currentHash = newHash;
        appLog(QStringLiteral("[AppConfigService] ✅ Config updated from OSS (in-memory)!"));
        co_await checkPanelUrlChange();
        if (!self)
            co_return;
        co_await selectApiEndpoint(true);
    } catch (const std::exception& e) {
        if (self)
            appLog(QStringLiteral("[AppConfigService] ❌ Silent refresh failed: ") + errorText(e));
    }
}

QCoro::Task<> AppConfigService::failoverRefresh() {
    QPointer<AppConfigService> self(this);
    bool failed = false;
    try {
        AppConfig loaded = co_await loader()->load();
        if (!self)
            co_return;
        adoptLoaderResult();
        m_currentHash = hashOf(loaded);
        m_fallbackInForce = isFallbackOrigin(loader()->lastLoadOrigin());
        setConfig(std::move(loaded));
        appLog(QStringLiteral("[AppConfigService] ✅ Failover: OSS config refreshed (in-memory)"));
        co_await selectApiEndpoint(false);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        appLog(QStringLiteral("[AppConfigService] ❌ Failover refresh failed: ") + errorText(e));
        failed = true;
    }
    if (!failed || !self)
        co_return;
    const QStringList urls = (m_config ? *m_config : AppConfig::defaults()).apiSettings.urls;
    if (!urls.isEmpty()) {
        endpointManager()->setCurrentUrl(urls.first());
        co_await endpointManager()->saveSelection(urls.first());
        appLog(QStringLiteral("[AppConfigService] Using first URL as last resort: ") + urls.first());
    }
}

QCoro::Task<> AppConfigService::refreshFromOss() {
    QPointer<AppConfigService> self(this);
    std::optional<AppConfig> fetched = co_await loader()->loadFromObjectStorage();
    if (!self)
        co_return;
    if (!fetched) {
        appLog(QStringLiteral("[AppConfigService] ℹ️ 刷新未拿到 OSS 内容，保持当前配置"));
        co_return;
    }
    try {
        adoptLoaderResult();
        AppConfig next = *fetched;
        if (m_config)
            carryOverLoadedSections(next, *m_config, RefreshKind::full);
        m_currentHash = hashOf(next);
        m_fallbackInForce = false;
        setConfig(std::move(next));
        appLog(QStringLiteral("[AppConfigService] Config refreshed (in-memory)"));
        notifyThemeChanged();
        co_await selectApiEndpoint(true);
        if (!self)
            co_return;
        runLoadingPass();
        appLog(QStringLiteral("[AppConfigService] 远程子配置已触发重新加载"));
    } catch (const std::exception& e) {
        if (self)
            appLog(QStringLiteral("[AppConfigService] Failed to refresh config: ") + errorText(e));
    }
}

QCoro::Task<> AppConfigService::refreshExtraSubscriptions() {
    if (!m_config)
        co_return;
    QPointer<AppConfigService> self(this);
    try {
        const bool remote =
            m_config->extraSubscriptionsSource && m_config->extraSubscriptionsSource->isRemote();
        if (!remote && !m_config->extraSubscriptions.hasEnabledSource())
            co_return;
        std::optional<AppConfig> fetched = co_await loader()->loadFromObjectStorage();
        if (!self || !fetched || !m_config)
            co_return;
        ExtraSubscriptionsConfig chosen = fetched->extraSubscriptions;
        const auto& source = fetched->extraSubscriptionsSource;
        if (source && source->isRemote() && !chosen.hasEnabledSource() &&
            !m_config->extraSubscriptions.sources.isEmpty())
            chosen = m_config->extraSubscriptions;
        AppConfig next = *m_config;
        next.extraSubscriptions = chosen;
        if (source)
            next.extraSubscriptionsSource = source;
        setConfig(std::move(next));
        co_await loadExtraSubscriptions();
        if (self)
            appLog(QStringLiteral("[AppConfigService] ✅ 订阅前额外订阅刷新完成"));
    } catch (const std::exception& e) {
        if (self)
            appLog(QStringLiteral("[AppConfigService] 订阅前额外订阅刷新失败（忽略）: ") + errorText(e));
    }
}

QCoro::Task<> AppConfigService::checkPanelUrlChange() {
    if (!m_config)
        co_return;
    // The packaged document and the defaults name no real panel: neither a change nor a value to
    // compare the next real one with.
    if (m_fallbackInForce) {
        appLog(QStringLiteral(
            "[AppConfigService] Panel URL check skipped: packaged or default config in force"));
        co_return;
    }
    const QString current = m_config->apiSettings.primaryUrl();
    const QString key = QStringLiteral("last_panel_url");
    const std::optional<QString> stored = co_await SecureStorage::read(key);
    if (stored && *stored != current) {
        appLog(
            QStringLiteral("[AppConfigService] ⚠️ Panel URL changed: %1 → %2").arg(*stored, current));
        appLog(QStringLiteral("[AppConfigService] 🔄 Clearing login credentials..."));
        PanelStatePort* port = PanelStatePort::instance();
        try {
            co_await port->clearToken();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[AppConfigService] clearToken failed: ") + errorText(e));
        }
        co_await clearSubscriptionCache();
        try {
            co_await port->clearPpanelSubscriptionState();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[AppConfigService] PpanelSubscriptionState clear failed: ") +
                   errorText(e));
        }
        try {
            port->clearPpanelSiteConfig();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[AppConfigService] PpanelSiteConfig clear failed: ") + errorText(e));
        }
        port->clearPanelCaches();
        appLog(QStringLiteral("[AppConfigService] ✅ Login credentials cleared"));
    }
    const bool persisted = co_await SecureStorage::write(key, current);
    if (!persisted)
        throw std::runtime_error("the secure store could not persist last_panel_url");
}

QCoro::Task<> AppConfigService::clearSubscriptionCache() {
    try {
        for (const char* key :
             {"subscription_cached_config", "subscription_cached_fetch_url", "subscription_cached_headers"}) {
            const bool removed = co_await SecureStorage::remove(QString::fromLatin1(key));
            if (!removed)
                throw std::runtime_error(std::string("could not remove ") + key);
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AppConfigService] 清订阅缓存失败: ") + errorText(e));
    }
}

QCoro::Task<> AppConfigService::clearAllCache() {
    m_currentHash.clear();
    try {
        co_await endpointManager()->clearCachedSelection();
        loader()->clearFailureCache();
        const bool cleared = co_await loader()->clearLastGood();
        if (!cleared)
            throw std::runtime_error("the secure store could not remove oss_config_last_good");
        appLog(QStringLiteral("[AppConfigService] 🗑️ All cache cleared"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AppConfigService] Error clearing all cache: ") + errorText(e));
    }
}

void AppConfigService::notifyThemeChanged() {
    emit themeChanged();
    if (!onThemeChanged)
        return;
    onThemeChanged();
    appLog(QStringLiteral("[AppConfigService] 🎨 Theme change notified"));
}

QCoro::Task<> AppConfigService::selectApiEndpoint(bool allowFailover) {
    const QStringList urls = config()->apiSettings.urls;
    QPointer<AppConfigService> self(this);
    ApiEndpointManager::Callback failover;
    if (allowFailover)
        failover = [self]() -> QCoro::Task<> {
            if (self)
                co_await self->failoverRefresh();
        };
    co_await endpointManager()->testEndpoints(urls, failover);
}

// ---- endpoints ----

QString AppConfigService::apiBaseUrl() const {
    const auto& current = endpointManager()->currentUrl();
    return current ? *current : apiSettings().primaryUrl();
}

std::optional<QString> AppConfigService::switchToNextApiEndpoint() {
    return endpointManager()->switchToNext(apiUrls(), apiBaseUrl());
}

void AppConfigService::resetApiEndpoint(const QString& url) {
    endpointManager()->resetTo(url);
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
