#pragma once

#include "base/Json.h"
#include "models/AccountRecords.h"
#include "models/PanelRecords.h"
#include "net/ApiResult.h"
#include "ui/state/Ports.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppConfigService;
class UrlOpener;
class UserProvider;

// The keys the settings page writes: the panel's own setting names, and PPanel's notification kinds.
namespace usersettingkeys {
inline constexpr auto remindExpire = "remind_expire";
inline constexpr auto remindTraffic = "remind_traffic";
inline constexpr auto autoRenewal = "auto_renewal";
inline constexpr auto balance = "balance";
inline constexpr auto login = "login";
inline constexpr auto subscribe = "subscribe";
inline constexpr auto trade = "trade";
} // namespace usersettingkeys

// What the settings page reaches: the user, the configuration, the desktop and the panel calls.
struct UserSettingsPorts {
    UserProvider* user = nullptr;
    AppConfigService* config = nullptr;
    UrlOpener* urlOpener = nullptr;
    ClipboardPort* clipboard = nullptr;
    std::function<QCoro::Task<ApiResult<bool>>(Json settings)> updateSettings;
    std::function<QCoro::Task<ApiResult<bool>>(bool balance, bool login, bool subscribe, bool trade)>
        updateNotifySettings;
    std::function<QCoro::Task<ApiResult<Json>>()> getTelegramBotInfo;
    std::function<QCoro::Task<ApiResult<SubscribeInfo>>()> getSubscribe;
    std::function<QCoro::Task<ApiResult<bool>>()> unbindTelegram;
    // The unbind question; true only on its confirm button.
    std::function<QCoro::Task<bool>()> confirmUnbind;
};

// The user settings page: the e-mail switches, the Telegram binding and automatic renewal. The
// switch values are read from the user record each time; the page keeps only the bot's name and the
// subscription address for the bind command.
class UserSettingsState : public QObject {
    Q_OBJECT
public:
    UserSettingsState(UserSettingsPorts ports, ToastSink& toasts, QObject* parent = nullptr);

    const std::optional<QString>& botUsername() const { return m_botUsername; }
    const std::optional<QString>& subscribeUrl() const { return m_subscribeUrl; }

    bool isPpanel() const;
    // A Telegram id of at least 1.
    bool isTelegramBound() const;
    bool showsTelegramSection() const;
    // Only these panels unbind from the app; the others through the bot.
    bool unbindsInApp() const;
    bool showsAutoRenewal() const;
    // The value a switch shows for its key (a setting key or a notification kind); false without a user.
    bool switchValue(const QString& key) const;

    // Telegram's public web link for a bot name (a leading "@" dropped); empty when there is none.
    static QString telegramBotUrl(const QString& username);

    QCoro::Task<> loadSettingsInfo();
    // Each completes with the value the switch shows afterwards: the wanted one on success, else
    // the old one.
    QCoro::Task<bool> updateUserSetting(QString key, bool wanted);
    QCoro::Task<bool> updateNotifySetting(QString kind, bool wanted);
    // Runs the row's action for `key` with `wanted`.
    QCoro::Task<bool> toggle(QString key, bool wanted);

    QCoro::Task<> openTelegramBot();
    QCoro::Task<> confirmUnbindTelegram();
    void copyBindCommand();
    void copyUnbindCommand();

signals:
    void changed();

private:
    QCoro::Task<bool> finishWrite(ApiResult<bool> result, bool wanted);

    UserSettingsPorts m_ports;
    ToastSink& m_toasts;
    std::optional<QString> m_botUsername;
    std::optional<QString> m_subscribeUrl;
};
