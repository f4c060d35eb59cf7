#pragma once

#include <QCoroTask>

#include <functional>

class ApiRegistry;
class AppConfigService;
class AuthService;
class ClashConfigService;
class Clock;
class CoreInstaller;
class CoreWarningBus;
class CustomerService;
class CustomRulesService;
class DeviceReport;
class DnsOverridesService;
class GeodataService;
class ImageSource;
class LaunchAtStartupService;
class LocaleProvider;
class LogService;
class NoticeStorage;
class PpanelSiteConfig;
class PpanelSubscriptionState;
class PreferenceStore;
class ProxyPortService;
class RegionDetector;
class TimeCheckService;
class ProxyService;
class ProxySettings;
class QWidget;
class SecureStorage;
class SubscriptionEventBus;
class SubscriptionService;
class ThemeProvider;
class TokenService;
class UpdateManager;
class UrlOpener;
class UserProvider;
class WindowService;
struct LogExportResult;

// What start-up hands the screens: the interfaces they use, never reached through instance().
// Start-up fills every member (`assembleAppServices`: the services here, then the UI's own
// members, the theme holder and the desktop's URL opener); a test fills only what its screen
// needs, with fakes. The UI's own holders are declared here only by name; the UI layer defines them.
struct AppServices {
    // Account: the signed-in user and its session.
    AuthService* auth = nullptr;
    UserProvider* user = nullptr;
    TokenService* tokens = nullptr;
    // The subscription and the news about it.
    SubscriptionService* subscription = nullptr;
    SubscriptionEventBus* subscriptionEvents = nullptr;
    // The connection, its settings, ports and the IPv6 switches, and the core's warnings.
    ProxyService* proxy = nullptr;
    ProxySettings* proxySettings = nullptr;
    ProxyPortService* ports = nullptr;
    ClashConfigService* coreConfig = nullptr;
    CoreWarningBus* coreWarnings = nullptr;
    // The user's own routing: DNS overrides and custom rules.
    DnsOverridesService* dnsOverrides = nullptr;
    CustomRulesService* customRules = nullptr;
    GeodataService* geodata = nullptr; // the GeoIP database of the About page
    // The panel's facades and the remote app configuration.
    ApiRegistry* panel = nullptr;
    AppConfigService* config = nullptr;
    // The device report, whose answer can restrict this device (the root view's gate follows it).
    DeviceReport* deviceReport = nullptr;
    // The start-up probes: the user's region and the clock check of the start screen.
    RegionDetector* region = nullptr;
    TimeCheckService* clockCheck = nullptr;
    // Storage, time and the desktop.
    SecureStorage* secureStorage = nullptr; // theme choices and other text settings
    NoticeStorage* noticeStorage = nullptr; // which notices were read
    PreferenceStore* preferences = nullptr;
    Clock* clock = nullptr;
    ThemeProvider* theme = nullptr;
    UrlOpener* urlOpener = nullptr;
    LogService* log = nullptr; // whether file logging runs
    // The core's installer (TUN), login at start and the updater.
    CoreInstaller* coreInstaller = nullptr;
    LaunchAtStartupService* launchAtStartup = nullptr;
    UpdateManager* updates = nullptr;
    // The PPanel family's own state: the chosen subscription and the site's settings.
    PpanelSubscriptionState* ppanelSubscriptions = nullptr;
    PpanelSiteConfig* ppanelSite = nullptr;
    // The UI's own app-wide holders, filled by the UI's start-up wiring: the support chat, the
    // language, the window (its exit clean-up) and the pictures of notices, plans and chats.
    CustomerService* customerService = nullptr;
    LocaleProvider* locale = nullptr;
    WindowService* window = nullptr;
    ImageSource* images = nullptr;
    // Exports the day's log from a screen (the save dialog belongs to it).
    std::function<QCoro::Task<LogExportResult>(QWidget* screen)> exportLogs;

    // Calls `visit(name, member)` for every member above, so a check can tell which one start-up
    // left empty. A member added above is added here too (the check compares the sizes).
    template <class Visit> void forEachMember(Visit&& visit) const {
        visit("auth", auth);
        visit("user", user);
        visit("tokens", tokens);
        visit("subscription", subscription);
        visit("subscriptionEvents", subscriptionEvents);
        visit("proxy", proxy);
        visit("proxySettings", proxySettings);
        visit("ports", ports);
        visit("coreConfig", coreConfig);
        visit("coreWarnings", coreWarnings);
        visit("dnsOverrides", dnsOverrides);
        visit("customRules", customRules);
        visit("geodata", geodata);
        visit("panel", panel);
        visit("config", config);
        visit("deviceReport", deviceReport);
        visit("region", region);
        visit("clockCheck", clockCheck);
        visit("secureStorage", secureStorage);
        visit("noticeStorage", noticeStorage);
        visit("preferences", preferences);
        visit("clock", clock);
        visit("theme", theme);
        visit("urlOpener", urlOpener);
        visit("log", log);
        visit("coreInstaller", coreInstaller);
        visit("launchAtStartup", launchAtStartup);
        visit("updates", updates);
        visit("ppanelSubscriptions", ppanelSubscriptions);
        visit("ppanelSite", ppanelSite);
        visit("customerService", customerService);
        visit("locale", locale);
        visit("window", window);
        visit("images", images);
        visit("exportLogs", exportLogs);
    }
};
