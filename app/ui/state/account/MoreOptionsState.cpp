/*
 * Supplies the entries and subtitles of the further-options page and runs the action behind a
 * tapped entry. activate() splits the work: plain pages and the theme sheet open directly, while
 * gift card, deposit, cache clearing and account deletion run as detached coroutines. The page can
 * be destroyed while such a coroutine waits for a dialog, a page or a request, so each holds a
 * QPointer to the state and tests it before touching members again. The navigator and the toast
 * sink are borrowed and have to outlive these coroutines.
 */
#include "ui/state/account/MoreOptionsState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "ui/state/account/LanguagePickerState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/support/TicketStates.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace {
// The timer lives in the coroutine frame, so it exists until the wait ends. It is started before
// the await because QCoro does not suspend on an inactive timer.
QCoro::Task<> waitMs(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}
} // namespace

MoreOptionsState::MoreOptionsState(MoreOptionsPorts ports, NavigatorPort& navigator, ToastSink& toasts,
                                   QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_navigator(navigator), m_toasts(toasts) {
    // A caller's own wait is kept; the fallback guarantees that clearCache() can call the port
    // without testing it.
    if (!m_ports.wait)
        m_ports.wait = waitMs;
}

// Evaluated anew on each call, so a changed configuration or theme permission shows up at the next
// read. config() dereferences the port, which therefore must not be null here.
QList<MoreEntry> MoreOptionsState::entries() const {
    return visibleMoreEntries(config(), m_ports.allowCustomTheme());
}

QString MoreOptionsState::subtitle(MoreEntry entry) const {
    const S& s = currentMessages();
    switch (entry) {
    case MoreEntry::giftCard:
        return giftCardSubtitle(config().panelType(), s);
    case MoreEntry::deposit:
        return s.topUpHint();
    case MoreEntry::tickets:
        return s.feedbackHint();
    case MoreEntry::communityAndWebsite:
        return linksSubtitle(int(config().communityLinks().size()),
                             int(config().menuOfficialWebsites().size()), s);
    case MoreEntry::settings:
        return s.proxySettingsHint();
    case MoreEntry::themeColor:
        return s.customizeThemeColorHint();
    case MoreEntry::language:
        return s.languageHint();
    case MoreEntry::about:
        return s.versionInfoHint();
    case MoreEntry::changePassword:
        return s.changePasswordHint();
    case MoreEntry::clearCache:
        return s.clearCacheHint();
    case MoreEntry::deleteAccount:
        return s.deleteAccountHint();
    }
    // Reached only by a value that has no case above; its subtitle is empty.
    return {};
}

void MoreOptionsState::activate(MoreEntry entry) {
    // Starts a flow without making the caller wait, under the log prefix of this screen.
    const auto run = [this](std::function<QCoro::Task<>()> work) {
        startDetached(QStringLiteral("[MoreOptionsScreen] "), std::move(work));
    };
    switch (entry) {
    case MoreEntry::giftCard:
        run([this] { return openGiftCard(); });
        return;
    case MoreEntry::deposit:
        run([this] { return openDeposit(); });
        return;
    case MoreEntry::tickets:
        startPush(ticketroutes::list);
        return;
    case MoreEntry::communityAndWebsite:
        startPush(profileroutes::community);
        return;
    case MoreEntry::settings:
        startPush(profileroutes::settings);
        return;
    case MoreEntry::themeColor:
        if (m_ports.openThemeColor)
            m_ports.openThemeColor();
        return;
    case MoreEntry::language:
        startPush(LanguagePickerState::route);
        return;
    case MoreEntry::about:
        startPush(profileroutes::about);
        return;
    case MoreEntry::changePassword:
        startPush(profileroutes::changePassword);
        return;
    case MoreEntry::clearCache:
        run([this] { return clearCache(); });
        return;
    case MoreEntry::deleteAccount:
        run([this] { return deleteAccount(); });
        return;
    }
}

// Pushes a page and waits for its answer; true means the user's data may have changed and is
// fetched again. A page closed without a result gives an invalid QVariant, which reads as false
// and causes no request.
QCoro::Task<> MoreOptionsState::openRefreshingPage(const char* route) {
    QPointer<MoreOptionsState> self(this);
    QPointer<UserProvider> users(m_ports.user);
    QCoro::Task<QVariant> pushing = m_navigator.push(QString::fromLatin1(route));
    const QVariant result = co_await std::move(pushing);
    if (!self || !users || !result.toBool())
        co_return;
    // The fetch is detached so that the caller's flow ends here. The provider is tested again
    // inside because the lambda may run after it was destroyed.
    startDetached(QStringLiteral("[MoreOptionsScreen] fetchUserInfo 失败: "), [users]() -> QCoro::Task<> {
        if (users)
            co_await users->fetchUserInfo();
    });
}

QCoro::Task<> MoreOptionsState::openGiftCard() {
    return openRefreshingPage(profileroutes::giftCard);
}

QCoro::Task<> MoreOptionsState::openDeposit() {
    return openRefreshingPage(profileroutes::deposit);
}

QCoro::Task<> MoreOptionsState::clearCache() {
    QPointer<MoreOptionsState> self(this);
    // The copied ports and the two pointers stay usable when the state is destroyed during an
    // await; reading members through this would not be.
    const MoreOptionsPorts ports = m_ports;
    ToastSink* toasts = &m_toasts;
    NavigatorPort* navigator = &m_navigator;
    // Without a dialog port the answer stays false, so nothing is cleared unconfirmed.
    bool yes = false;
    if (ports.confirmClearCache)
        yes = co_await ports.confirmClearCache();
    if (!yes || !self)
        co_return;
    const S& s = currentMessages();
    toasts->showToast(ToastKind::loading, s.clearing());
    // A cookie failure is logged and the reload still runs; only a failing reload turns the final
    // toast into an error.
    try {
        if (ports.clearCookies)
            co_await ports.clearCookies();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[MoreOptionsScreen] 清除 Cookie 失败: ") + errorText(e));
    }
    bool reloaded = true;
    try {
        if (ports.reloadConfig)
            co_await ports.reloadConfig();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[MoreOptions] 清除缓存失败: ") + errorText(e));
        reloaded = false;
    }
    // Hidden before the state is tested, otherwise the loading toast would stay when the page
    // closed during the reload.
    toasts->hideToast();
    if (!self)
        co_return;
    // Success only when every step ran; either way the app starts over from its first screen.
    if (reloaded)
        toasts->showToast(ToastKind::success, s.cacheCleared());
    else
        toasts->showToast(ToastKind::error, s.clearCacheFailed());
    // Leaves the result toast half a second before the whole page stack is replaced.
    co_await ports.wait(500);
    if (self)
        navigator->replaceAll(QString::fromLatin1(profileroutes::start));
}

// Deletion needs two confirmations in a row, the warning and then the typed phrase. Declining
// either one, or a missing dialog port, ends the flow before any request is sent.
QCoro::Task<> MoreOptionsState::deleteAccount() {
    QPointer<MoreOptionsState> self(this);
    const MoreOptionsPorts ports = m_ports;
    ToastSink* toasts = &m_toasts;
    NavigatorPort* navigator = &m_navigator;
    bool warned = false;
    if (ports.confirmDeleteWarning)
        warned = co_await ports.confirmDeleteWarning();
    if (!warned || !self)
        co_return;
    const QString phrase = currentMessages().confirmDeletionCheckbox();
    bool typed = false;
    if (ports.confirmDeletePhrase)
        typed = co_await ports.confirmDeletePhrase(phrase);
    if (!typed || !self)
        co_return;
    QPointer<UserProvider> users(ports.user);
    const bool deleted = co_await users->deleteAccount();
    if (!self)
        co_return;
    if (deleted) {
        // The local session is cleared before the login page opens, so that page does not start
        // with the deleted account's session.
        if (ports.clearSession)
            co_await ports.clearSession();
        if (self)
            navigator->replaceAll(QString::fromLatin1(profileroutes::login));
        co_return;
    }
    // The provider's own message wins; when it is absent or empty, or the provider is gone, the
    // localized text is shown.
    const QString error = users ? users->errorMessage().value_or(QString()) : QString();
    toasts->showToast(ToastKind::plain, error.isEmpty() ? currentMessages().accountDeletionFailed() : error);
}

// QCoro tasks start eagerly, so the push is under way without an await, and dropping the task does
// not cancel it.
void MoreOptionsState::startPush(const char* route) {
    // The pages opened here answer nothing this page waits for.
    auto task = m_navigator.push(QString::fromLatin1(route));
    Q_UNUSED(task);
}
