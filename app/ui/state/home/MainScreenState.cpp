/*
 * Keeps the index of the visible tab and turns taps, back requests, returns to the foreground and
 * user changes into calls on the ports handed over at construction. Work meant for the shop page
 * is posted through the afterFrame port once the index has changed, and the page is looked up only
 * when that work runs. Sign-in is watched from attachUser() on: the first change that finds a
 * session sets a flag, and after that a lost session leads back to the sign-in route. dispose()
 * ends the watch, and the destructor runs it too.
 */
#include "ui/state/home/MainScreenState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "l10n/Localizations.h"
#include "session/TokenService.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {
QString yesNo(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

MainScreenState::MainScreenState(bool shopEnabled, UserProvider* user, TokenService* tokens, Clock& clock,
                                 MainScreenPorts ports, QObject* parent)
    : QObject(parent), m_shopEnabled(shopEnabled), m_user(user), m_tokens(tokens), m_clock(clock),
      m_ports(std::move(ports)) {
    // Home is index 0 and profile is last. The shop, when enabled, must stay second because
    // shopTabIndex() answers a fixed 1; profileTabIndex() follows the list size, so it is 2 with
    // the shop and 1 without.
    m_tabs = shopEnabled ? QList<MainTab>{MainTab::home, MainTab::shop, MainTab::profile}
                         : QList<MainTab>{MainTab::home, MainTab::profile};
    // tabTapped() and openShop() call this port without a check, so an empty one has to be filled
    // here. The timer has this object as its context, so pending work is dropped when the object
    // goes.
    if (!m_ports.afterFrame)
        m_ports.afterFrame = [this](std::function<void()> work) {
            QTimer::singleShot(0, this, std::move(work));
        };
}

MainScreenState::~MainScreenState() {
    dispose();
}

void MainScreenState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    QObject::disconnect(m_userWatch);
}

qint64 MainScreenState::now() const {
    return m_clock.nowMs();
}

std::optional<int> MainScreenState::shopTabIndex() const {
    if (!m_shopEnabled)
        return std::nullopt;
    return 1;
}

void MainScreenState::switchTab(int index) {
    m_currentIndex = index;
    emit changed();
}

void MainScreenState::tabTapped(int index) {
    QElapsedTimer watch;
    watch.start();
    switchTab(index);
    // The running timer is captured by value, and the copy still measures from the moment of the
    // tap.
    m_ports.afterFrame([this, watch, index] {
        if (watch.elapsed() > kSlowTabFrameMs)
            appLog(QStringLiteral("[MainScreen] nav tap→frame slow: delta=%1ms idx=%2")
                       .arg(watch.elapsed())
                       .arg(index));
    });
    if (index == profileTabIndex() && m_ports.profilePage)
        if (ProfileTabPort* profile = m_ports.profilePage())
            profile->onPageVisible();
}

void MainScreenState::openShop(std::function<void(ShopTabPort&)> call) {
    const std::optional<int> shop = shopTabIndex();
    if (!shop) {
        appLog(QStringLiteral("[MainScreen] 商店功能已关闭，无法跳转"));
        return;
    }
    switchTab(*shop);
    // A caller's own afterFrame may run the work after this object is gone, hence the guarded
    // pointer, tested before any member is read.
    QPointer<MainScreenState> self(this);
    m_ports.afterFrame([self, call = std::move(call)] {
        if (!self || self->m_disposed || !self->m_ports.shopPage)
            return;
        if (ShopTabPort* page = self->m_ports.shopPage())
            call(*page);
    });
}

void MainScreenState::openShopPlanById(qint64 planId) {
    openShop([planId](ShopTabPort& shop) { shop.openPlanById(planId); });
}

void MainScreenState::openShopForPlan(const Plan& plan) {
    // The plan is captured by value because the call runs a frame later, when the caller's
    // reference may no longer be valid.
    openShop([plan](ShopTabPort& shop) { shop.showPlanSheet(plan); });
}

void MainScreenState::openShopResetTraffic() {
    openShop([](ShopTabPort& shop) { shop.showResetTrafficDetail(); });
}

void MainScreenState::onBackPressed() {
    const qint64 t = now();
    // With a window of 2000 ms, presses at 10000 and 11500 leave the app, while a second press at
    // 12000 counts as a first one again and restarts the window.
    if (!m_lastBackPress || t - *m_lastBackPress >= kBackPressWindowMs) {
        m_lastBackPress = t;
        const QString hint = currentMessages().pressBackAgainToExit();
        if (m_ports.showHint)
            m_ports.showHint(hint, int(kBackPressWindowMs));
        else if (m_ports.toast)
            m_ports.toast->showToast(ToastKind::plain, hint);
        return;
    }
    if (m_ports.leaveApp)
        m_ports.leaveApp();
}

bool MainScreenState::loggedIn() const {
    const bool hasUser = m_user && m_user->user().has_value();
    const std::optional<QString> token = m_tokens ? m_tokens->cachedToken() : std::nullopt;
    // Either source is enough: a session with a non-empty cached token counts as logged in before
    // its user record has been loaded.
    return hasUser || (token && !token->isEmpty());
}

void MainScreenState::onResumed() {
    if (m_disposed)
        return;
    const qint64 t = now();
    if (m_lastResumeRescue && t - *m_lastResumeRescue < kResumeThrottleMs) {
        appLog(QStringLiteral("[MainScreen] resumed 自救节流：距上次不足 60 秒，跳过"));
        return;
    }
    // Stamped before the login check, so a resume without a session also starts the 60 second
    // pause.
    m_lastResumeRescue = t;
    if (m_user && loggedIn()) {
        appLog(QStringLiteral("[MainScreen] 🔄 resumed 自救：触发 fetchUserInfo 唤醒 isolate"));
        QPointer<UserProvider> user = m_user;
        startDetached(QStringLiteral("[MainScreen] 刷新用户信息失败: "), [user]() -> QCoro::Task<> {
            if (user)
                co_await user->fetchUserInfo();
        });
    }
}

void MainScreenState::attachUser() {
    if (m_attached || !m_user)
        return;
    m_attached = true;
    m_userWatch = connect(m_user, &UserProvider::changed, this, &MainScreenState::onUserStateChanged);
}

void MainScreenState::onUserStateChanged() {
    if (m_disposed || !m_user)
        return;
    const bool in = loggedIn();
    appLog(
        QStringLiteral("[MainScreen] _onUserStateChanged: isLoggedIn=%1, _hasUserEverLoaded=%2, mounted=true")
            .arg(yesNo(in), yesNo(m_hasUserEverLoaded)));
    if (!in) {
        // Before the first load the user is simply not there yet.
        if (!m_hasUserEverLoaded)
            return;
        appLog(QStringLiteral(
            "[MainScreen] ⚠️ 检测到用户已登出（可能是认证失效），跳转到登录页"));
        appLog(
            QStringLiteral("[MainScreen] 调用堆栈: UserProvider.changed → MainScreen._onUserStateChanged"));
        if (m_ports.navigator)
            m_ports.navigator->replaceAll(QStringLiteral("/login"));
        return;
    }
    // Nothing in this class clears the flag again: from here on, a change that finds neither user
    // nor token goes to the sign-in route.
    m_hasUserEverLoaded = true;
    appLog(QStringLiteral("[MainScreen] 用户已登录，标记 _hasUserEverLoaded=true"));
}
