/*
 * Derives what the profile tab shows from the user provider and the configuration, and runs the
 * actions started there. Apart from the version text, the getters keep no copy: they read their
 * source on each call, and the provider's changed signal is passed on as this object's own so that
 * views read again. start() marks the tour ready, and the first page visit posts the check that
 * consults that mark. The coroutines hold guarded pointers or copies across their waits, because
 * the page can be destroyed while they are suspended.
 */
#include "ui/state/account/ProfileState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "storage/PreferenceStore.h"
#include "ui/common/ExternalUrl.h"
#include "ui/state/account/ProfileText.h"

#include <QPointer>
#include <QTimer>

namespace {
const QString kLog = QStringLiteral("[ProfileScreen] ");

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

ProfileState::ProfileState(ProfilePorts ports, NavigatorPort& navigator, ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_navigator(navigator), m_toasts(toasts) {
    // Asked once and kept, so versionLine() does not call the port again; an emptied function
    // counts as an unknown version.
    m_version = m_ports.appVersion ? m_ports.appVersion() : QString();
    connect(m_ports.user, &UserProvider::changed, this, &ProfileState::changed);
}

QString ProfileState::displayName() const {
    return profileDisplayName(user().user(), user().hasNetworkError(), m_ports.hasToken(), currentMessages());
}

QString ProfileState::subtitle() const {
    return profileSubtitle(user().user(), currentMessages());
}

bool ProfileState::showsCheckin() const {
    return config().isFeatureEnabled(PanelFeature::checkin);
}

bool ProfileState::hasPlan() const {
    // A plan id of 0 is the panel's "no plan": its renewal would have nothing to open.
    const auto& u = user().user();
    // A missing id is folded into the 0 case: absent and 0 both give false, 7 gives true.
    return u && u->planId.value_or(0) != 0;
}

bool ProfileState::showsResetTrafficButton() const {
    const auto& info = user().subscribeInfo();
    // The 0.8 threshold is the one trafficWarning() uses, so the button can appear from the same
    // ratio as the warning row. At 0.85 with a reset price of 500 it shows; with a price of 0 or
    // none it stays hidden.
    return hasPlan() && user().usedRatio() >= 0.8 && info && info->plan &&
           info->plan->resetPrice.value_or(0) > 0;
}

bool ProfileState::showsRenewalCard() const {
    return user().subscriptionStatus() == SubscriptionStatus::trafficExhausted && user().showNewPeriod();
}

bool ProfileState::showsCustomerService() const {
    return config().hasCustomerService();
}

QList<QuickLink> ProfileState::quickLinks() const {
    return config().quickLinks();
}

QString ProfileState::versionLine() const {
    return m_version.isEmpty() ? QString() : QStringLiteral("Telvo v") + m_version;
}

void ProfileState::start() {
    // A user already held or on its way needs no second request.
    if (!user().user() && !user().isLoading()) {
        // The task captures the provider, not this page, so the fetch may outlive the page; the
        // guard is tested when the task runs.
        QPointer<UserProvider> users(m_ports.user);
        startDetached(kLog + QStringLiteral("fetchUserInfo failed: "), [users]() -> QCoro::Task<> {
            if (users)
                co_await users->fetchUserInfo();
        });
    }
    // Set without waiting for the fetch: the tour depends on the view being up, not on the user
    // data.
    m_guideReady = true;
    emit changed();
}

void ProfileState::onPageVisible() {
    appLog(kLog + QStringLiteral("onPageVisible 被调用: _isFirstDisplay=%1, _hasCheckedGuide=%2")
                      .arg(flag(m_isFirstDisplay), flag(m_hasCheckedGuide)));
    // Only the first call can pass, since the first-display flag is cleared on every visit.
    if (m_isFirstDisplay && !m_hasCheckedGuide) {
        m_hasCheckedGuide = true;
        // After the next frame; a closed page never gets there (the timer is its child).
        QTimer::singleShot(0, this, [this] { checkFirstTimeGuide(); });
    }
    m_isFirstDisplay = false;
}

// Targets are queued in tour order, customer service before quick links. A target's flag is stored
// when it is queued, not when the tour ends, so start() has to come first for the tour to open.
// The list is returned whether or not the tour started.
QStringList ProfileState::checkFirstTimeGuide() {
    QStringList targets;
    PreferenceStore* prefs = m_ports.preferences;
    const CustomerServiceConfig cs = config().customerService();
    appLog(kLog + QStringLiteral("检查客服引导: showFirstTimeGuide=%1, hasAnyService=%2")
                      .arg(flag(cs.showFirstTimeGuide), flag(cs.isConfigured())));
    if (prefs && cs.showFirstTimeGuide && cs.isConfigured()) {
        const QString key = QString::fromLatin1(profileguide::customerServiceShownKey);
        const bool shown = prefs->getBool(key);
        appLog(kLog + QStringLiteral("客服引导已显示过: ") + flag(shown));
        if (!shown) {
            targets << QString::fromLatin1(profileguide::customerService);
            prefs->setBool(key, true);
        }
    }
    // Quick links have no switch of their own in the configuration: a list that is not empty is
    // enough.
    if (prefs && !quickLinks().isEmpty()) {
        const QString key = QString::fromLatin1(profileguide::quickLinksShownKey);
        const bool shown = prefs->getBool(key);
        appLog(kLog + QStringLiteral("QuickLinks引导已显示过: ") + flag(shown));
        if (!shown) {
            targets << QString::fromLatin1(profileguide::quickLinks);
            prefs->setBool(key, true);
        }
    }
    if (!targets.isEmpty() && m_guideReady) {
        appLog(kLog + QStringLiteral("启动 Showcase 引导，共 %1 个").arg(targets.size()));
        // This runs from a timer callback, and Qt does not support exceptions passing through its
        // event loop, so a throwing view is caught and logged here.
        try {
            if (m_ports.startGuide)
                m_ports.startGuide(targets);
        } catch (const std::exception& e) {
            appLog(kLog + QStringLiteral("Showcase 启动失败（可能 scope 已销毁）: ") + errorText(e));
        }
    }
    return targets;
}

QCoro::Task<> ProfileState::refresh() {
    QPointer<UserProvider> users(m_ports.user);
    if (users)
        co_await users->fetchUserInfo();
}

QCoro::Task<> ProfileState::logout() {
    // A second tap during a running sign-out ends here; the flag is set before the first wait,
    // leaving no gap between test and set.
    if (m_loggingOut)
        co_return;
    m_loggingOut = true;
    emit changed();
    QPointer<ProfileState> self(this);
    ToastSink* toasts = &m_toasts;
    // The sign-out itself usually closes this page (the main screen follows the user away), while
    // the toast belongs to the window: it is hidden whatever became of the page.
    const HeldToast loading(m_toasts);
    NavigatorPort* navigator = &m_navigator;
    // Copied into the coroutine's frame, so that clearSession can still be called after the page
    // and its own ports are gone.
    const ProfilePorts ports = m_ports;
    toasts->showToast(ToastKind::loading, currentMessages().loggingOut());
    try {
        co_await ports.user->logout();
        // Reached only when the provider's sign-out did not throw. A failure in either step is
        // logged, and the toast and navigation steps follow all the same.
        if (ports.clearSession)
            co_await ports.clearSession();
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("退出登录失败: ") + errorText(e));
    }
    loading.hide();
    // A page that is already gone leaves the navigation to whoever closed it.
    if (self) {
        navigator->replaceAll(QString::fromLatin1(profileroutes::login));
        self->m_loggingOut = false;
        emit self->changed();
    }
}

QCoro::Task<> ProfileState::confirmTrafficRenewal() {
    QPointer<ProfileState> self(this);
    // Stays false without a confirmation port, so nothing is renewed unasked.
    bool yes = false;
    if (m_ports.confirmRenewal)
        yes = co_await m_ports.confirmRenewal();
    // The page may have closed while the question was open; a yes then starts no renewal.
    if (!yes || !self)
        co_return;
    ToastSink* toasts = &m_toasts;
    UserProvider* users = m_ports.user;
    toasts->showToast(ToastKind::loading, currentMessages().renewingTraffic());
    const bool renewed = co_await users->renewTraffic();
    if (!self)
        co_return;
    toasts->hideToast();
    const S& s = currentMessages();
    if (renewed) {
        toasts->showToast(ToastKind::success, s.trafficRenewed());
        co_return;
    }
    // The provider's own message wins; a missing or empty one gives way to the general failure
    // text.
    const QString error = users->errorMessage().value_or(QString());
    toasts->showToast(ToastKind::plain, error.isEmpty() ? s.trafficRenewalFailed() : error);
}

QCoro::Task<> ProfileState::openQuickLink(QuickLink link) {
    appLog(QStringLiteral("[QuickLink] 点击: ") + link.name);
    appLog(QStringLiteral("[QuickLink] 打开网页: ") + link.url);
    const S& s = currentMessages();
    try {
        // Without an opener the link counts as not opened, so the user still gets the message, for
        // 4000 ms.
        const bool opened = m_ports.urlOpener && openExternalUrl(*m_ports.urlOpener, link.url);
        if (!opened && m_ports.snackBar)
            m_ports.snackBar(s.cannotOpenLink(), 4000);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[QuickLink] 网页打开异常: ") + errorText(e));
        if (m_ports.snackBar)
            m_ports.snackBar(s.openLinkFailed(), 4000);
    }
    co_return;
}

void ProfileState::mainAction() {
    const auto& u = user().user();
    if (!u)
        return;
    const ShopJumps& shop = m_ports.shop;
    // Without a plan there is nothing to renew, so the shop tab is opened instead.
    if (!hasPlan()) {
        if (shop.switchTab)
            shop.switchTab(1);
        return;
    }
    const auto& info = user().subscribeInfo();
    // The full plan record is preferred. If only the id is known, say 7, the shop is asked to open
    // plan 7; hasPlan() has already shown that the id is present.
    if (info && info->plan) {
        if (shop.openShopForPlan)
            shop.openShopForPlan(*info->plan);
    } else if (shop.openShopPlanById) {
        shop.openShopPlanById(*u->planId);
    }
}

void ProfileState::resetTraffic() {
    if (m_ports.shop.openShopResetTraffic)
        m_ports.shop.openShopResetTraffic();
}

void ProfileState::cycleTheme() {
    if (m_ports.cycleThemeMode)
        m_ports.cycleThemeMode();
}

void ProfileState::openCustomerService() {
    if (m_ports.openCustomerService)
        m_ports.openCustomerService();
}

void ProfileState::startPush(const char* route) {
    // The result of the push is dropped: nothing here waits for the opened page.
    auto task = m_navigator.push(QString::fromLatin1(route));
    Q_UNUSED(task);
}
