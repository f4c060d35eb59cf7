/*
 * Backs the account settings page: it answers what each switch shows, writes a flipped switch to
 * the panel and runs the Telegram bind and unbind actions. A flip enters at toggle, goes to one of
 * two writers, and their reply passes through finishWrite, which refetches the user and returns
 * the value to show. No switch value is stored here, so the provider's record stays the single
 * source. The coroutines that wait hold a QPointer to the page and test it afterwards, because the
 * page can be destroyed meanwhile. The bot link and the bind command depend on what
 * loadSettingsInfo has stored.
 */
#include "ui/state/account/UserSettingsState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "ui/common/ExternalUrl.h"
#include "ui/state/account/ProfileText.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace {
const QString kLog = QStringLiteral("[UserSettingsScreen] ");

// A kind outside the four reads as false, which lets switchValue pass on whatever key it did not
// recognise itself.
bool notifyFlag(const User& user, const QString& kind) {
    if (kind == QLatin1String(usersettingkeys::balance))
        return user.enableBalanceNotify;
    if (kind == QLatin1String(usersettingkeys::login))
        return user.enableLoginNotify;
    if (kind == QLatin1String(usersettingkeys::subscribe))
        return user.enableSubscribeNotify;
    if (kind == QLatin1String(usersettingkeys::trade))
        return user.enableTradeNotify;
    return false;
}

// Picks the writer in toggle. The list has to match notifyFlag and updateNotifySetting: a kind
// missing here would be sent through updateUserSetting as if it were a plain setting.
bool isNotifyKind(const QString& key) {
    for (const char* kind : {usersettingkeys::balance, usersettingkeys::login, usersettingkeys::subscribe,
                             usersettingkeys::trade}) {
        if (key == QLatin1String(kind))
            return true;
    }
    return false;
}
} // namespace

UserSettingsState::UserSettingsState(UserSettingsPorts ports, ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_toasts(toasts) {
    // Switch values are not copied into the page, so listeners learn of a new user record only
    // through this forwarded signal.
    if (m_ports.user)
        connect(m_ports.user, &UserProvider::changed, this, &UserSettingsState::changed);
}

bool UserSettingsState::isPpanel() const {
    return m_ports.config && m_ports.config->isPpanel();
}

bool UserSettingsState::isTelegramBound() const {
    // One branch is a temporary, so the whole expression is one too; binding it to a const
    // reference keeps it alive until the function returns.
    const auto& user = m_ports.user ? m_ports.user->user() : std::optional<User>();
    // An absent id becomes 0 and fails the test just as a stored 0 does.
    return user && user->telegramId.value_or(0) >= 1;
}

bool UserSettingsState::showsTelegramSection() const {
    // A bound account gets the section even where new binding is not on offer. For the others both
    // the configuration and the provider are needed to decide, and lacking either hides it.
    if (isTelegramBound())
        return true;
    return m_ports.config && m_ports.user &&
           isTelegramBindingAvailable(*m_ports.config, m_ports.user->commConfig());
}

bool UserSettingsState::unbindsInApp() const {
    return m_ports.config && m_ports.config->isV3boardOrXiao();
}

bool UserSettingsState::showsAutoRenewal() const {
    const auto& user = m_ports.user ? m_ports.user->user() : std::optional<User>();
    // Shares the panel test with unbindsInApp, so changing that rule also moves this row. A user
    // without a plan does not get it.
    return user && user->planId.has_value() && unbindsInApp();
}

bool UserSettingsState::switchValue(const QString& key) const {
    if (!m_ports.user || !m_ports.user->user())
        return false;
    const User& user = *m_ports.user->user();
    if (key == QLatin1String(usersettingkeys::remindExpire))
        return user.remindExpire;
    if (key == QLatin1String(usersettingkeys::remindTraffic))
        return user.remindTraffic;
    if (key == QLatin1String(usersettingkeys::autoRenewal))
        return user.autoRenewal;
    return notifyFlag(user, key);
}

// " @my bot " is trimmed, loses the "@" and ends up as "my%20bot" behind the fixed host. Only one
// "@" is dropped, and a "/" is encoded too, so the name cannot add a path.
QString UserSettingsState::telegramBotUrl(const QString& username) {
    QString name = username.trimmed();
    if (name.startsWith(QLatin1Char('@')))
        name.remove(0, 1);
    // Tested after the "@" is gone, so a lone "@" also counts as no name; openTelegramBot relies
    // on the empty result.
    if (name.isEmpty())
        return {};
    // The name comes from the panel: it may only ever name a user on Telegram's site.
    return QStringLiteral("https://t.me/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QCoro::Task<> UserSettingsState::loadSettingsInfo() {
    QPointer<UserSettingsState> self(this);
    // The copy lives in the coroutine frame, so the called function and its captures survive if
    // the page is destroyed during the wait.
    const UserSettingsPorts ports = m_ports;
    try {
        if (ports.getTelegramBotInfo) {
            const ApiResult<Json> bot = co_await ports.getTelegramBotInfo();
            if (!self)
                co_return;
            // An unsuccessful or oddly shaped reply leaves the earlier name in place and still
            // lets the subscription request run; an exception skips that request.
            if (bot.isSuccess() && bot.data() && bot.data()->is_object()) {
                const Json& data = *bot.data();
                const auto it = data.find("username");
                if (it != data.end() && it->is_string()) {
                    m_botUsername = QString::fromStdString(it->get<std::string>());
                    // Signalled before the second request, so the bot's name is usable without
                    // waiting for the subscription.
                    emit changed();
                }
            }
        }
        if (ports.getSubscribe) {
            const ApiResult<SubscribeInfo> info = co_await ports.getSubscribe();
            if (!self)
                co_return;
            if (info.isSuccess() && info.data()) {
                m_subscribeUrl = info.data()->subscribeUrl;
                emit changed();
            }
        }
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("加载信息失败: ") + errorText(e));
    }
}

// Common end of both writers. Success gives `wanted`, refusal its opposite: turning a switch on
// (true) that the panel refuses returns false, and the switch falls back.
QCoro::Task<bool> UserSettingsState::finishWrite(ApiResult<bool> result, bool wanted) {
    QPointer<UserSettingsState> self(this);
    QPointer<UserProvider> users(m_ports.user);
    ToastSink* toasts = &m_toasts;
    if (result.isSuccess()) {
        // Awaited before returning, so the record behind switchValue can catch up before the
        // caller gets its answer.
        if (users)
            co_await users->fetchUserInfo();
        if (self)
            toasts->showToast(ToastKind::success, currentMessages().settingsUpdated());
        co_return wanted;
    }
    if (self) {
        // An empty message from the panel is treated like a missing one, so the toast is not
        // blank.
        const QString message = result.message().value_or(QString());
        toasts->showToast(ToastKind::error,
                          message.isEmpty() ? currentMessages().settingsSaveFailed() : message);
    }
    co_return !wanted;
}

QCoro::Task<bool> UserSettingsState::updateUserSetting(QString key, bool wanted) {
    QPointer<UserSettingsState> self(this);
    const UserSettingsPorts ports = m_ports;
    ToastSink* toasts = &m_toasts;
    try {
        // Thrown into the handler below, so a missing writer is logged, shown and answered with
        // the old value like a failed call.
        if (!ports.updateSettings)
            throw std::runtime_error("no settings writer");
        Json body = Json::object();
        // Only the flipped setting is sent, as a number: "remind_expire" with true gives
        // {"remind_expire": 1}.
        body[key.toStdString()] = wanted ? 1 : 0;
        const ApiResult<bool> result = co_await ports.updateSettings(body);
        if (!self)
            co_return !wanted;
        const bool shown = co_await finishWrite(result, wanted);
        co_return shown;
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("更新设置失败: ") + errorText(e));
        if (self)
            toasts->showToast(ToastKind::error, currentMessages().operationFailedRetry());
    }
    co_return !wanted;
}

QCoro::Task<bool> UserSettingsState::updateNotifySetting(QString kind, bool wanted) {
    QPointer<UserSettingsState> self(this);
    const UserSettingsPorts ports = m_ports;
    ToastSink* toasts = &m_toasts;
    try {
        if (!ports.updateNotifySettings)
            throw std::runtime_error("no notification writer");
        // The call takes all four flags at once, so the three untouched ones are filled from the
        // current record. With only balance on, switching login on sends true, true, false, false.
        bool flags[4] = {switchValue(QString::fromLatin1(usersettingkeys::balance)),
                         switchValue(QString::fromLatin1(usersettingkeys::login)),
                         switchValue(QString::fromLatin1(usersettingkeys::subscribe)),
                         switchValue(QString::fromLatin1(usersettingkeys::trade))};
        // Must keep the order of `flags` and of the call's parameters, since the index found here
        // selects the flag to replace.
        const char* kinds[4] = {usersettingkeys::balance, usersettingkeys::login, usersettingkeys::subscribe,
                                usersettingkeys::trade};
        for (int i = 0; i < 4; ++i) {
            if (kind == QLatin1String(kinds[i]))
                flags[i] = wanted;
        }
        const ApiResult<bool> result =
            co_await ports.updateNotifySettings(flags[0], flags[1], flags[2], flags[3]);
        if (!self)
            co_return !wanted;
        const bool shown = co_await finishWrite(result, wanted);
        co_return shown;
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("更新通知设置失败: ") + errorText(e));
        if (self)
            toasts->showToast(ToastKind::error, currentMessages().operationFailedRetry());
    }
    co_return !wanted;
}

QCoro::Task<bool> UserSettingsState::toggle(QString key, bool wanted) {
    // The log prints the opposite of `wanted`, because a tap asks for what the switch is not
    // showing: a request for true is logged as current: false.
    appLog(QStringLiteral("[UserSettings] Switch tapped, current: ") +
           (wanted ? QStringLiteral("false") : QStringLiteral("true")));
    if (isNotifyKind(key))
        return updateNotifySetting(key, wanted);
    return updateUserSetting(key, wanted);
}

QCoro::Task<> UserSettingsState::openTelegramBot() {
    QPointer<UserSettingsState> self(this);
    const QString url = telegramBotUrl(m_botUsername.value_or(QString()));
    // Also the case while loadSettingsInfo has not delivered a name, hence a plain notice and not
    // an error.
    if (url.isEmpty()) {
        m_toasts.showToast(ToastKind::plain, currentMessages().notAvailableYet());
        co_return;
    }
    try {
        if (!m_ports.urlOpener)
            throw std::runtime_error("no URL opener");
        const QUrl link(url);
        if (m_ports.urlOpener->canOpen(link))
            m_ports.urlOpener->open(link);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("打开 Telegram 失败: ") + errorText(e));
        if (self)
            m_toasts.showToast(ToastKind::error, currentMessages().operationFailedRetry());
    }
}

void UserSettingsState::copyBindCommand() {
    const QString url = m_subscribeUrl.value_or(QString());
    if (url.isEmpty() || !m_ports.clipboard) {
        m_toasts.showToast(ToastKind::plain, currentMessages().notAvailableYet());
        return;
    }
    // The command carries the subscription address: it goes to the clipboard only, never the log.
    m_ports.clipboard->setText(QStringLiteral("/bind ") + url);
    m_toasts.showToast(ToastKind::success, currentMessages().copied());
}

// Needs no subscription address, so unlike the bind command it does not depend on
// loadSettingsInfo.
void UserSettingsState::copyUnbindCommand() {
    if (m_ports.clipboard)
        m_ports.clipboard->setText(QStringLiteral("/unbind"));
    m_toasts.showToast(ToastKind::success, currentMessages().copied());
}

QCoro::Task<> UserSettingsState::confirmUnbindTelegram() {
    QPointer<UserSettingsState> self(this);
    const UserSettingsPorts ports = m_ports;
    ToastSink* toasts = &m_toasts;
    // Stays false when no confirmation dialog is wired up, so nothing is unbound without a
    // question answered yes.
    bool yes = false;
    if (ports.confirmUnbind)
        yes = co_await ports.confirmUnbind();
    if (!yes || !self)
        co_return;
    try {
        if (!ports.unbindTelegram)
            throw std::runtime_error("no unbind call");
        const ApiResult<bool> result = co_await ports.unbindTelegram();
        if (!self)
            co_return;
        if (result.isSuccess()) {
            QPointer<UserProvider> users(ports.user);
            // isTelegramBound reads the user record, so the page can show the account as unbound
            // only once that record is fetched again.
            if (users)
                co_await users->fetchUserInfo();
            if (self)
                toasts->showToast(ToastKind::success, currentMessages().telegramUnbound());
            co_return;
        }
        const QString message = result.message().value_or(QString());
        toasts->showToast(ToastKind::error, message.isEmpty() ? currentMessages().unbindFailed() : message);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("解绑失败: ") + errorText(e));
        if (self)
            toasts->showToast(ToastKind::error, currentMessages().operationFailedRetry());
    }
}
