/*
 * Fills the navigator with the app's screens and installs the callbacks that tie them to services.
 * Registration runs once through registerAppRoutes; the hooks, openers and tab factories it
 * installs run later, on user or screen events. They hold QPointers to the services and the
 * navigator and test them before use, because either may be gone by then. Groups of routes whose
 * services are missing are skipped. Two small adapter widgets let the shop and profile screens
 * stand as tabs of the main screen.
 */
#include "ui/screens/root/AppRoutes.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "shell/AppServices.h"
#include "ui/desktop/WindowService.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/CheckinViews.h"
#include "ui/screens/account/InviteViews.h"
#include "ui/screens/account/LoginView.h"
#include "ui/screens/account/PasswordViews.h"
#include "ui/screens/account/ProfileViews.h"
#include "ui/screens/account/TrafficLogViews.h"
#include "ui/screens/account/UserSettingsViews.h"
#include "ui/screens/desktop/AboutView.h"
#include "ui/screens/desktop/SettingsView.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/screens/home/MainScreenView.h"
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/screens/shop/OrderViews.h"
#include "ui/screens/shop/PaymentViews.h"
#include "ui/screens/shop/ShopViews.h"
#include "ui/screens/support/CustomerServiceViews.h"
#include "ui/screens/support/TicketViews.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/shop/ShopStates.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// The shop screen as the main screen's tab.
class ShopTab : public QWidget, public ShopTabPort {
public:
    // The layout makes the view a child of the tab, so the plain m_view pointer stays valid for as
    // long as the tab lives.
    explicit ShopTab(ShopView* view) : m_view(view) {
        setObjectName(QStringLiteral("main.shopTab"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    // The port calls go straight to the view's state, which decides what the shop shows; the tab
    // keeps nothing of its own.
    void openPlanById(qint64 planId) override { m_view->state().openPlanById(planId); }
    void showPlanSheet(const Plan& plan) override { m_view->state().showPlanSheet(plan); }
    void showResetTrafficDetail() override { m_view->state().showResetTrafficDetail(); }

private:
    ShopView* m_view;
};
// The profile screen as the main screen's tab; a tap on the tab tells it it is shown.
class ProfileTab : public QWidget, public ProfileTabPort {
public:
    // As with the shop tab, the layout hands the view to the tab as a child.
    explicit ProfileTab(ProfileView* view) : m_view(view) {
        setObjectName(QStringLiteral("main.profileTab"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    void onPageVisible() override { m_view->onPageVisible(); }

private:
    ProfileView* m_view;
};
} // namespace

// The services are tested here, at registration. One that is null at this moment leaves its group
// out for good, as nothing here looks again later.
void registerAppRoutes(Navigator& navigator, AppServices& services) {
    registerAboutRoutes(navigator);
    registerCustomerServiceRoutes(navigator);
    // The user state starts and ends the background chat client (unread count, chat banner).
    QPointer<CustomerService> chat(services.customerService);
    // The user is copied into the task, since the work goes on after the hook has returned.
    setCustomerServiceHooks({[chat](const User& user) {
                                 startDetached(
                                     QStringLiteral("[UserProvider] CustomerService 初始化失败: "),
                                     [chat, user]() -> QCoro::Task<> {
                                         // Tested inside the task rather than in the hook, because
                                         // the chat service could go away before the body runs.
                                         if (!chat)
                                             co_return;
                                         co_await chat->initializeGlobalClient(user);
                                         appLog(QStringLiteral("[UserProvider] CustomerService 初始化完成"));
                                     });
                             },
                             [chat] {
                                 if (chat)
                                     chat->disconnectGlobalClient();
                             }});
    // The sign-in page's support entry opens the same route.
    QPointer<Navigator> supportNav(&navigator);
    // The navigator is tested on the click, to start no task in vain, and again inside the task
    // before the push.
    setCustomerServiceOpener([supportNav](QWidget*) {
        if (supportNav)
            startDetached(QStringLiteral("[CustomerService] 打开客服失败: "),
                          [supportNav]() -> QCoro::Task<> {
                              if (supportNav)
                                  co_await supportNav->push(kCustomerServiceRouteId);
                          });
    });
    if (services.theme) {
        registerThemeRoutes(navigator, *services.theme);
        // The sign-in routes need the locale besides the theme; the password routes below need the
        // theme alone.
        if (services.locale)
            registerSignInRoutes(navigator, *services.theme, *services.locale);
        registerPasswordRoutes(navigator, *services.theme);
    }
    if (services.panel) {
        registerTicketRoutes(navigator);
        registerShopRoutes(navigator);
        // The payment page of an order, the top-up page and the gift-card page.
        registerPaymentRoutes(navigator);
        // Orders, the SSPanel-Metron billing records in their place, and the coupon page.
        registerOrderRoutes(navigator);
        // The main screen's shop tab is the shop screen; its plan and reset calls reach its state.
        QPointer<Navigator> nav(&navigator);
        // The factory receives the services again when the tab is built, so it repeats the panel
        // test and returns null when the tab can't be made.
        setMainTabFactory(MainTab::shop, [nav](AppServices& app, MainNavigation& main) -> QWidget* {
            if (!app.panel || !nav)
                return nullptr;
            // The callback holds `main` by reference, so the main navigation has to outlive the
            // shop screen.
            return new ShopTab(createShopScreen(app, *nav, [&main] { main.goHome(); }));
        });
    }
    // The second back press on the main screen: the exit clean-up (system proxy off, core
    // stopped), then quit.
    QPointer<WindowService> window(services.window);
    registerMainRoutes(navigator, [window] {
        startDetached(QStringLiteral("[MainScreen] 退出失败: "), [window]() -> QCoro::Task<> {
            // Without a window service there is nothing to clean up and the app quits at once.
            // With one, quitting waits until the clean-up has finished, which a plain call to
            // quit() would not do.
            if (window)
                co_await window->cleanupOnExit();
            QCoreApplication::quit();
        });
    });
    if (services.proxy)
        registerNodeSelectionRoutes(navigator);
    registerProfileRoutes(navigator);
    registerCheckinRoutes(navigator);
    registerInviteRoutes(navigator);
    registerUserSettingsRoutes(navigator);
    registerTrafficLogRoutes(navigator);
    QPointer<Navigator> profileNav(&navigator);
    setMainTabFactory(MainTab::profile, [profileNav](AppServices& app, MainNavigation& main) -> QWidget* {
        if (!profileNav || !app.user || !app.panel)
            return nullptr;
        // The jumps are kept by the profile screen after this factory returns. They capture this
        // pointer by value, so the main navigation has to outlive them.
        MainNavigation* tabs = &main;
        ShopJumps jumps;
        jumps.openShopForPlan = [tabs](const Plan& plan) { tabs->openShopForPlan(plan); };
        jumps.openShopPlanById = [tabs](qint64 id) { tabs->openShopPlanById(id); };
        jumps.openShopResetTraffic = [tabs] { tabs->openShopResetTraffic(); };
        jumps.switchTab = [tabs](int index) { tabs->switchTab(index); };
        return new ProfileTab(makeProfileScreen(*profileNav, app, jumps));
    });
    // The settings page needs all six services; if one is missing, its route is not added and a
    // placeholder of that name stays.
    if (services.proxy && services.ports && services.proxySettings && services.customRules &&
        services.dnsOverrides && services.clock)
        registerSettingsRoutes(navigator);
}
