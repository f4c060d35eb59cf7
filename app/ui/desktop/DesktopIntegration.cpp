#include "ui/desktop/DesktopIntegration.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "core/ConfigReloadHelper.h"
#include "core/CoreController.h"
#include "core/ProxyService.h"
#include "core/SystemProxyService.h"
#include "net/AppHttpClient.h"
#include "platform/LaunchAtStartupService.h"
#include "platform/ToolRunner.h"
#include "shell/AppStartup.h"
#include "storage/SecureStorage.h"
#include "ui/common/ExternalUrl.h"
#include "ui/desktop/WindowService.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/screens/desktop/LogExportToast.h"
#include "ui/screens/root/RootView.h"
#include "ui/state/ImageLoader.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/shop/PaymentService.h"
#include "ui/state/support/CustomerService.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"
#include "ui/tray/TrayPlatform.h"
#include "ui/tray/TrayService.h"

#include <QCoreApplication>
#include <QLayout>
#include <QWidget>

namespace {
// One holder for the whole run over the app's secure store, in its initial state even when its
// restore fails. Kept to the end of the process, as the screens may read it until the last one closes.
ThemeProvider* themeHolder(SecureStorage& store) {
    static ThemeProvider* const theme = new ThemeProvider(*new SecureThemeStore(store));
    return theme;
}

// The tray over the app's own login item, window and core. It starts before the services record is
// complete, so it takes them here.
TrayPorts appTrayPorts() {
    TrayPorts ports;
    ports.launchAtStartup = LaunchAtStartupService::instance();
    ports.getProxies = [] { return CoreController::instance()->getProxies(); };
    ports.disableSystemProxy = &SystemProxyService::disableSystemProxyOrThrow;
    ports.stopCore = []() -> QCoro::Task<> { co_await CoreController::instance()->stop(); };
    ports.exitProcess = [](int status) {
        // The tray has cleaned up on its own; the exit request then only lets the app go, and the
        // host's shutdown handler clears the system proxy once more on the way out.
        WindowService::instance()->markCleanedUp();
        QCoreApplication::exit(status);
    };
    ports.showWindow = [] { WindowService::instance()->show(); };
    ports.reloadConfiguration = [] { return ConfigReloadHelper::reload(); };
    ports.resetToRoot = [] { return RootView::resetToStart(); };
    return ports;
}

// The one opener every screen gets: the desktop's handlers, for web and mail links and the pay
// apps a payment hands over.
UrlOpener* desktopOpener() {
    static DesktopUrlOpener opener(pay::payAppSchemes());
    return &opener;
}
} // namespace

void completeDesktopServices(AppServices& services) {
    services.theme = themeHolder(*services.secureStorage);
    services.urlOpener = desktopOpener();
    // Built once, over the services start-up has just built.
    static CustomerService* const customerService = [&services] {
        auto* built =
            new CustomerService(CustomerServicePorts::app(services.config, services.panel, services.clock));
        CustomerService::install(built);
        return built;
    }();
    services.customerService = customerService;
    services.locale = LocaleProvider::instance();
    services.window = WindowService::instance();
    // Web pictures come through the app's HTTP client, so they follow the proxy and its limits.
    static HttpImageSource images(AppHttpClient::instance());
    services.images = &images;
}

StartupRestore themeRestore() {
    return {QStringLiteral("[Main] 主题 Provider 初始化失败: "), []() -> QCoro::Task<> {
                ThemeProvider* theme = startupServices().theme;
                if (!theme)
                    co_return;
                co_await theme->init();
                AppConfigService* config = startupServices().config;
                try {
                    theme->applyThemeConfig(config->themeConfig());
                } catch (const std::exception& e) {
                    appLog(QStringLiteral("[Main] 主题配置更新失败: ") + errorText(e));
                }
                config->onThemeChanged = [config] {
                    if (ThemeProvider* holder = startupServices().theme)
                        holder->applyThemeConfig(config->themeConfig());
                };
            }};
}

void installDesktopIntegration() {
    DesktopStartupHooks& hooks = desktopStartupHooks();
    hooks.completeServices = completeDesktopServices;
    // Log exports show their outcome over the screen that asked.
    static ScreenLogExportUi logExportUi;
    LogExport::setUi(&logExportUi);
    hooks.makeSplash = [](QWidget* rootView) -> QWidget* {
        return new StartupSplash(AppTheme::systemPrefersDark(), rootView);
    };
    hooks.initWindow = [](QWidget* rootView) -> QCoro::Task<> {
        QWidget* window = rootView ? rootView->window() : nullptr;
        WindowService* service = WindowService::instance();
        service->setPlatform(std::make_unique<QtWindowPlatform>(window));
        ProxyService* proxy = ProxyService::instance();
        WindowPorts ports;
        ports.disableSystemProxy = &SystemProxyService::disableSystemProxyOrThrow;
        ports.stopCore = []() -> QCoro::Task<> { co_await CoreController::instance()->stop(); };
        ports.endChildRuns = [] { ToolRunner::instance()->endRuns(); };
        ports.windowShown = [proxy] { proxy->handleWindowShown(); };
        ports.windowHidden = [proxy] { proxy->handleWindowHidden(); };
        service->setPorts(std::move(ports));
        // Lives as long as the root view, which is the whole run.
        if (rootView)
            new WindowLifecycleListener(window, service, rootView);
        co_await service->init();
    };
    hooks.showRoot = [](QWidget* rootView) {
        if (!rootView)
            return;
        QLayout* layout = rootView->layout();
        if (QWidget* placeholder = rootView->findChild<QWidget*>(QStringLiteral("rootPlaceholder"))) {
            if (layout)
                layout->removeWidget(placeholder);
            placeholder->deleteLater();
        }
        AppServices& services = startupServices();
        auto* root = new RootView(services, {}, rootView);
        if (layout)
            layout->addWidget(root);
        // Every theme change rebuilds the app theme and restyles the open views; every language
        // change retranslates them and sets their direction.
        if (services.theme)
            followTheme(*services.theme, root);
        followLocale(*LocaleProvider::instance(), root);
        root->show();
    };
    hooks.initTray = []() -> QCoro::Task<> {
        static TrayService* tray = new TrayService(new QtTrayPlatform(), *ProxyService::instance(),
                                                   *Clock::instance(), appTrayPorts());
        co_await tray->init();
        // The menu's texts follow the language picker.
        QObject::connect(LocaleProvider::instance(), &LocaleProvider::changed, tray, [] {
            startDetached(QStringLiteral("[TrayService] 菜单重建失败: "), [] { return tray->rebuildMenu(); });
        });
    };
}
