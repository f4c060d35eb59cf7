#include "ui/screens/root/AppRoutes.h"

#include "base/Async.h"
#include "shell/AppServices.h"
#include "ui/desktop/WindowService.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/LoginView.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/screens/home/MainScreenView.h"
#include "ui/screens/support/TicketViews.h"
#include "ui/state/LocaleProvider.h"

#include <QCoreApplication>

void registerAppRoutes(Navigator& navigator, AppServices& services) {
    if (services.theme) {
        registerThemeRoutes(navigator, *services.theme);
        registerSignInRoutes(navigator, *services.theme, *LocaleProvider::instance());
    }
    if (services.panel)
        registerTicketRoutes(navigator);
    // The second back press on the main screen: the exit clean-up (system proxy off, core
    // stopped), then quit.
    registerMainRoutes(navigator, [] {
        startDetached(QStringLiteral("[MainScreen] 退出失败: "), []() -> QCoro::Task<> {
            if (WindowService* window = WindowService::instance())
                co_await window->cleanupOnExit();
            QCoreApplication::quit();
        });
    });
}
