#include "ui/desktop/DesktopIntegration.h"

#include "base/Async.h"
#include "shell/AppStartup.h"
#include "ui/state/LocaleProvider.h"
#include "ui/desktop/WindowService.h"
#include "ui/tray/TrayService.h"

#include <QWidget>

void installDesktopIntegration() {
    DesktopStartupHooks& hooks = desktopStartupHooks();
    hooks.initWindow = [](QWidget* rootView) -> QCoro::Task<> {
        QWidget* window = rootView ? rootView->window() : nullptr;
        WindowService* service = WindowService::instance();
        service->setPlatform(std::make_unique<QtWindowPlatform>(window));
        // Lives as long as the root view, which is the whole run.
        if (rootView)
            new WindowLifecycleListener(window, service, rootView);
        co_await service->init();
    };
    hooks.initTray = []() -> QCoro::Task<> {
        TrayService* tray = TrayService::instance();
        co_await tray->init();
        // The menu's texts follow the language picker.
        QObject::connect(LocaleProvider::instance(), &LocaleProvider::changed, tray, [tray] {
            startDetached(QStringLiteral("[TrayService] 菜单重建失败: "), [tray] { return tray->rebuildMenu(); });
        });
    };
}
