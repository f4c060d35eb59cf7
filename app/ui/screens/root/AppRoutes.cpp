#include "ui/screens/root/AppRoutes.h"

#include "shell/AppServices.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/LoginView.h"
#include "ui/screens/account/PasswordViews.h"
#include "ui/screens/desktop/AboutView.h"
#include "ui/screens/desktop/SettingsView.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/screens/shop/ShopViews.h"
#include "ui/screens/support/TicketViews.h"
#include "ui/state/LocaleProvider.h"

void registerAppRoutes(Navigator& navigator, AppServices& services) {
    registerAboutRoutes(navigator);
    if (services.theme) {
        registerThemeRoutes(navigator, *services.theme);
        registerSignInRoutes(navigator, *services.theme, *LocaleProvider::instance());
        registerPasswordRoutes(navigator, *services.theme);
    }
    if (services.panel) {
        registerTicketRoutes(navigator);
        registerShopRoutes(navigator);
    }
    if (services.proxy && services.ports && services.proxySettings && services.customRules && services.dnsOverrides &&
        services.clock)
        registerSettingsRoutes(navigator);
}
