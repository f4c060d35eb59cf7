#include "ui/desktop/DesktopIntegration.h"

#include "base/Async.h"
#include "shell/AppStartup.h"
#include "ui/state/LocaleProvider.h"
#include "ui/desktop/WindowService.h"
#include "ui/screens/root/RootView.h"
#include "ui/tray/TrayService.h"

#include <QLayout>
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
    hooks.showRoot = [](QWidget* rootView) {
        if (!rootView)
            return;
        QLayout* layout = rootView->layout();
        if (QWidget* placeholder = rootView->findChild<QWidget*>(QStringLiteral("rootPlaceholder"))) {
            if (layout)
                layout->removeWidget(placeholder);
            placeholder->deleteLater();
        }
        auto* root = new RootView(startupServices(), {}, rootView);
        if (layout)
            layout->addWidget(root);
        root->show();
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
