#include "shell/ServiceWiring.h"

#include <memory>

#include "auth/AccountActionService.h"
#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AesUtil.h"
#include "base/Clock.h"
#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"
#include "config/AppNetworkConfig.h"
#include "config/CampusNetwork.h"
#include "config/RemoteConfigLoader.h"
#include "config/UpdateManager.h"
#include "core/ConfigReloadHelper.h"
#include "core/CoreController.h"
#include "core/CoreInstaller.h"
#include "core/CoreService.h"
#include "core/CoreWarningBus.h"
#include "core/MihomoCoreService.h"
#include "core/PreProxyService.h"
#include "core/ProxyRouteState.h"
#include "core/ProxyService.h"
#include "core/ProxySettings.h"
#include "core/SystemProxyService.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ConfigBuilderEnv.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/GeodataService.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/LogExport.h"
#include "diagnostics/LogService.h"
#include "models/AccountRecords.h"
#include "net/AppHttpClient.h"
#include "net/NetworkService.h"
#include "net/RegionDetector.h"
#include "net/TimeCheckService.h"
#include "net/UserAgentService.h"
#include "panel/ApiRegistry.h"
#include "panel/InviteApi.h"
#include "panel/NoticeStorage.h"
#include "panel/device/DeviceReport.h"
#include "panel/ppanel/PpanelPorts.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "platform/AppEngine.h"
#include "platform/CorePlatform.h"
#include "platform/DeviceInfo.h"
#include "platform/KeychainStore.h"
#include "platform/LaunchAtStartupService.h"
#include "platform/NetworkSetup.h"
#include "platform/PrivilegedChannel.h"
#include "platform/ToolRunner.h"
#include "platform/TunPlatform.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "shell/TokenSessionHooks.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "subscription/CoreConfigBuilder.h"
#include "subscription/SSPanelMetronSubscriptionService.h"
#include "subscription/SubscriptionService.h"

namespace {
// This system's backend of a platform facility, built once and installed for the whole run.
template <typename T> void installSystemBackend() {
    static const std::unique_ptr<T> backend = T::systemBackend();
    T::install(backend.get());
}

RemoteConfigLoader::Settings configLoaderSettings() {
    RemoteConfigLoader::Settings settings;
    if (!startupOptions().configDocumentUrls.isEmpty())
        settings.objectStorageUrls = startupOptions().configDocumentUrls;
    return settings;
}
} // namespace

StartupOptions& startupOptions() {
    static StartupOptions options;
    return options;
}

void installBaseServices() {
    // The clock and the plain preferences before anything else: every time window and most stores
    // read them.
    static Clock clock;
    Clock::install(&clock);
    static PreferenceStore preferences;
    PreferenceStore::install(&preferences);
    // Then this system's backends: everything above runs its tools and reads its facilities.
    installSystemBackend<ToolRunner>();
    installSystemBackend<DeviceInfo>();
    installSystemBackend<KeychainStore>();
    installSystemBackend<CorePlatform>();
    installSystemBackend<NetworkSetup>();
    installSystemBackend<TunPlatform>();
    // The encrypted file log, stamped by the clock; its header names the machine through the tools.
    static LogService* const logs = new LogService(clock, *ToolRunner::instance());
    LogService::install(logs);
    // The host's channels: none in a run without a host (the calls then report not implemented).
    static PrivilegedChannel privileged(AppEngine::messenger());
    PrivilegedChannel::install(&privileged);
    static SecureStorage store(SecureStorage::storeFile());
    SecureStorage::install(&store);
    // The one client of the panel requests and the session it carries (kept in the store above).
    static NetworkService* const network = new NetworkService();
    NetworkService::install(network);
    static TokenService tokens;
    TokenService::install(&tokens);
    // Where the user is, kept in the app's preferences for a day.
    static RegionDetector* const region = new RegionDetector(&preferences);
    RegionDetector::install(region);
    // The configuration document's loader, from the build's object storage unless the run named
    // its own, and the chooser of the panel's API address.
    static RemoteConfigLoader loader(clock, configLoaderSettings());
    RemoteConfigLoader::install(&loader);
    static ApiEndpointManager endpoints(clock);
    ApiEndpointManager::install(&endpoints);
    // The configuration over them. The QObjects live for the whole run, like the other app-wide
    // ones.
    static AppConfigService* const config = new AppConfigService(&loader, &endpoints);
    AppConfigService::install(config);
    // They read the configuration in force and the run's User-Agent as each request goes out.
    loader.setDnsConfigProvider([] { return config->dnsConfig(); });
    loader.setUserAgentProvider([] { return UserAgentService::instance()->userAgent(); });
    endpoints.customHeaders = [] { return config->customHeadersForAll(); };
    endpoints.userAgent = [] { return UserAgentService::instance()->userAgent(); };
    // The campus networks' targets, each tested over the host's bound probe.
    static CampusProbe campus(clock, CampusProbe::over(*TcpReachability::instance()));
    CampusProbe::install(&campus);
    // The core process, its controller and the native channel that reports the VPN state.
    static MihomoCoreService* const core =
        new MihomoCoreService({*Clock::instance(), *ToolRunner::instance(), *CorePlatform::instance(),
                               *CoreWarningBus::instance()});
    MihomoCoreService::install(core);
    static CoreInstaller installer(*CorePlatform::instance());
    CoreInstaller::install(&installer);
    static CoreController controller(*core);
    CoreController::install(&controller);
    static CoreService coreChannel(AppEngine::messenger());
    CoreService::install(&coreChannel);
    // The login item, asked through the engine's messenger within a time the clock keeps.
    static LaunchAtStartupService* const launchAtStartup = new LaunchAtStartupService(clock);
    LaunchAtStartupService::install(launchAtStartup);
    static const std::unique_ptr<CoreConfigBuilder> builder =
        CoreConfigBuilder::systemBackend(*ClashConfigService::instance(), *ConfigBuilderEnv::instance());
    CoreConfigBuilder::install(builder.get());
    // The core's geodata files, fetched over the app's client; their check times in the preferences.
    static GeodataService* const geodata = new GeodataService(preferences, clock, *AppHttpClient::instance());
    GeodataService::install(geodata);
}

void installServicePorts() {
    // The notices' read marks over the app's store, in place before anything reads them.
    static NoticeStorage notices(*SecureStorage::instance());
    NoticeStorage::install(&notices);
    static AppNetworkConfig networkConfig(*AppConfigService::instance());
    NetworkConfig::install(&networkConfig);

    CustomRulesService::setUserAgentProvider([] { return SessionHooks::instance()->userAgent(); });
    UserAgentService::instance()->customUserAgent = [] {
        return AppConfigService::instance()->customUserAgent().value_or(QString());
    };
    setPpanelCheck([] { return AppConfigService::instance()->isPpanel(); });
    SubscriptionPorts::readFetchThroughUserCore = []() -> QCoro::Task<bool> {
        ProxySettings* settings = ProxySettings::instance();
        co_await settings->load();
        co_return settings->fetchSubscriptionViaProxy();
    };
}

void installAppWideServices() {
    NetworkService* network = NetworkService::instance();
    TokenService* tokens = TokenService::instance();
    static PpanelSiteConfig site(network, tokens);
    PpanelSiteConfig::install(&site);
    installPpanelBackend(site, *PpanelSubscriptionState::instance(), *NoticeCache::instance());
    AppConfigService* config = AppConfigService::instance();
    static ApiRegistry registry(network, tokens, *config, NoticeCache::instance(), &site);
    ApiRegistry::install(&registry);
    static AccountActionService actions(&registry.userApi());
    AccountActionService::install(&actions);
    // The QObjects live for the whole run, like the other app-wide ones.
    static AuthService* const auth = new AuthService(tokens, &registry.userApi());
    AuthService::install(auth);
    InviteApi::setCurrentUserSource([](bool refresh) { return auth->getCurrentUser(refresh); });
    static SSPanelMetronSubscriptionService sspanel(
        SSPanelMetronSubscriptionService::panelUserInfo(network, tokens));
    static SubscriptionService* const subscriptions =
        new SubscriptionService(SubscriptionPorts::app(*network, *tokens, *config, *auth, site, sspanel),
                                [](SubscriptionService& self) { return ExtraSubsPorts::app(*auth, self); });
    SubscriptionService::install(subscriptions);
    // The pre-proxy runs the app's own core over the configuration's pre-proxy and DNS sections.
    static PreProxyService preProxy(
        CoreController::instance(), [config] { return config->preProxyConfig(); },
        [config] { return config->dnsConfig(); });
    static const ProxyAppServices proxyServices{
        *CoreController::instance(),       *config,  *Clock::instance(), *tokens,
        *SubscriptionEventBus::instance(), *network, preProxy,           *ProxyPortService::instance(),
        *CoreInstaller::instance()};
    static ProxyService* const proxy =
        new ProxyService(ProxyServiceParts::standard(proxyServices, auth, [](Subscription subscription) {
            return subscriptions->generateClashConfig(std::move(subscription));
        }));
    ProxyService::install(proxy);
    // The network layer's routes follow this core, and a sign-out stops it.
    static ProxyRouteState routeState(*proxy, *ProxyPortService::instance());
    CoreRouteState::install(&routeState);
    SessionCleanup::standard().stopProxy = []() -> QCoro::Task<> { co_await proxy->cleanup(); };
}

void wireServiceHooks() {
    // The device report names the node in use and its latency as the screens show it.
    DeviceReportPorts report;
    report.currentNode = [] { return ProxyService::instance()->selectedNode(); };
    report.nodeDelay = [](const QString& node) {
        return ProxyService::instance()->displayedDelays().value(node, 0);
    };
    report.deviceModel = [] { return DeviceInfo::instance()->modelIdentifier(); };
    DeviceReport::instance()->setPorts(std::move(report));
    // Mirrors are ordered by where the user is.
    GeodataService::instance()->setChinaRegionProvider([] { return RegionDetector::instance()->isChina(); });
    TokenService::instance()->setSspanelMetronProbe(
        [] { return AppConfigService::instance()->isSspanelMetron(); });
    SessionCleanup::standard().clearSubscriptionCache = [] { SubscriptionService::instance()->clearCache(); };
}

void installRouteUpdates() {
    ProxyService* proxy = ProxyService::instance();
    auto ready = std::make_shared<bool>(proxy->isCoreReady());
    QObject::connect(proxy, &ProxyService::changed, proxy, [proxy, ready] {
        if (proxy->isCoreReady() == *ready)
            return;
        *ready = proxy->isCoreReady();
        NetworkService::instance()->updateProxyConfig();
    });
}

void installSessionHooks() {
    static TokenSessionHooks hooks;
    SessionHooks::install(&hooks);
}

void installEndpointSelection() {
    static ConfigNetworkBridge bridge(*AppConfigService::instance());
    NetworkConfig::install(&bridge);
}

namespace {
// The user holder, built once by start-up over the app's sign-in and token services and installed
// before anything reaches it. Like the other app-wide QObjects it lives for the whole run.
UserProvider* appUserProvider() {
    static UserProvider* const users = [] {
        static UserProviderPorts ports =
            UserProviderPorts::app(*ApiRegistry::instance(), *AccountActionService::instance());
        auto* built = new UserProvider(&ports, AuthService::instance(), TokenService::instance());
        UserProvider::install(built);
        // The token-style panels name their currency in the user's common configuration.
        setCommonCurrencySymbolSource(
            [built] { return built->commConfig() ? built->commConfig()->currencySymbol : QString(); });
        return built;
    }();
    return users;
}
} // namespace

AppServices buildAppServices() {
    AppServices s;
    s.auth = AuthService::instance();
    s.user = appUserProvider();
    s.tokens = TokenService::instance();
    s.subscription = SubscriptionService::instance();
    s.subscriptionEvents = SubscriptionEventBus::instance();
    s.proxy = ProxyService::instance();
    s.proxySettings = ProxySettings::instance();
    s.ports = ProxyPortService::instance();
    s.coreConfig = ClashConfigService::instance();
    s.coreWarnings = CoreWarningBus::instance();
    s.dnsOverrides = DnsOverridesService::instance();
    s.customRules = CustomRulesService::instance();
    s.geodata = GeodataService::instance();
    s.log = LogService::instance();
    s.panel = ApiRegistry::instance();
    s.config = AppConfigService::instance();
    s.region = RegionDetector::instance();
    s.clockCheck = TimeCheckService::instance();
    s.secureStorage = SecureStorage::instance();
    s.noticeStorage = NoticeStorage::instance();
    s.preferences = PreferenceStore::instance();
    s.clock = Clock::instance();
    s.deviceReport = DeviceReport::instance();
    s.coreInstaller = CoreInstaller::instance();
    s.launchAtStartup = LaunchAtStartupService::instance();
    s.updates = UpdateManager::instance();
    s.ppanelSubscriptions = PpanelSubscriptionState::instance();
    s.ppanelSite = PpanelSiteConfig::instance();
    s.exportLogs = [](QWidget* screen) { return LogExport::exportLogs(screen); };
    return s;
}

void installReloadHooks() {
    ConfigReloadHelper::Hooks& h = ConfigReloadHelper::hooks();
    h.isConnected = [] { return ProxyService::instance()->isActive(); };
    h.disconnect = []() -> QCoro::Task<> { co_await ProxyService::instance()->disconnect(); };
    h.stopCore = [] { return CoreController::instance()->stop(); };
    h.resetCoreReady = [] { ProxyService::instance()->resetCoreReady(); };
    h.disableSystemProxy = &SystemProxyService::disableSystemProxyOrThrow;
    h.clearConfigCache = [] { return AppConfigService::instance()->clearAllCache(); };
    h.refreshRemoteConfig = [] { return AppConfigService::instance()->refreshFromOss(); };
    h.initAes = [] { return AesUtil::init(); };
    h.initNetwork = [] { NetworkService::instance()->init(); };
    h.initToken = [] { return TokenService::instance()->init(); };
    h.initGeodata = [] { return GeodataService::instance()->init(); };
    h.loadProxyPort = [] { return ProxyPortService::instance()->load(); };
    h.loadProxySettings = [] { return ProxySettings::instance()->load(); };
    h.restoreProxyState = [] { return ProxyService::instance()->restoreState(); };
    h.clearNotices = [] { return NoticeStorage::instance()->clearAll(); };
    // The network image cache and the region detector belong to services this build does not
    // have yet; their hooks stay empty and the reload skips them.
}
