#pragma once

#include "ui/state/Ports.h"
#include "ui/state/home/MainTabs.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class Clock;
class TokenService;
#include "auth/UserProvider.h"

// What the main screen reaches beyond the services: the navigator (the way back to sign-in), the
// toast, the request that leaves the app (clean-up first), the current pages of the shop and
// profile tabs, and the frame after a tab switch.
struct MainScreenPorts {
    NavigatorPort* navigator = nullptr;
    ToastSink* toast = nullptr;
    std::function<void(const QString& text, int ms)> showHint; // the back-press hint; else the toast
    std::function<void()> leaveApp;
    std::function<ShopTabPort*()> shopPage;
    std::function<ProfileTabPort*()> profilePage;
    // Runs `work` after the next frame (a zero timer by default).
    std::function<void(std::function<void()> work)> afterFrame;
};

// The main screen: the visible tab among home, shop (when the configuration has it) and profile,
// the press-back-again-to-exit rule, the user refresh when the app comes back to the foreground
// (once a minute at most), and the way back to sign-in when the session is lost after a user had
// been loaded once.
class MainScreenState : public QObject, public MainNavigation {
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
public:
    static constexpr qint64 kBackPressWindowMs = 2000;
    static constexpr qint64 kResumeThrottleMs = 60'000;
    static constexpr qint64 kSlowTabFrameMs = 200;

    MainScreenState(bool shopEnabled, UserProvider* user, TokenService* tokens, Clock& clock,
                    MainScreenPorts ports, QObject* parent = nullptr);
    ~MainScreenState() override;

    int currentIndex() const { return m_currentIndex; }
    const QList<MainTab>& tabs() const { return m_tabs; }
    std::optional<int> shopTabIndex() const;
    int profileTabIndex() const { return int(m_tabs.size()) - 1; }
    bool shopEnabled() const override { return m_shopEnabled; }
    bool hasUserEverLoaded() const { return m_hasUserEverLoaded; }

    void switchTab(int index) override;
    void goHome() override { switchTab(0); }
    void openShopPlanById(qint64 planId) override;
    void openShopForPlan(const Plan& plan) override;
    void openShopResetTraffic() override;

    // A tap on the navigation bar.
    void tabTapped(int index);
    // A back request: the first shows the hint, a second within 2 s leaves the app.
    void onBackPressed();
    // The app came back to the foreground.
    void onResumed();
    // Starts watching the signed-in user (once).
    void attachUser();
    void dispose();

signals:
    void changed();

private:
    void onUserStateChanged();
    bool loggedIn() const;
    void openShop(std::function<void(ShopTabPort&)> call);
    qint64 now() const;

    bool m_shopEnabled;
    QList<MainTab> m_tabs;
    QPointer<UserProvider> m_user;
    TokenService* m_tokens;
    Clock& m_clock;
    MainScreenPorts m_ports;
    int m_currentIndex = 0;
    std::optional<qint64> m_lastBackPress;
    std::optional<qint64> m_lastResumeRescue;
    bool m_hasUserEverLoaded = false;
    bool m_attached = false;
    bool m_disposed = false;
    QMetaObject::Connection m_userWatch;
};
