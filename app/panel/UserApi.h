#pragma once

#include "base/Async.h"
#include "config/PanelType.h"
#include "models/PanelRecords.h"
#include "panel/tokenstyle/TokenStyleApi.h"

// Account, user information, subscription, settings, check-in and gift cards of the token-style
// panels; PPanel and SSPanel-Metron are forwarded where an operation serves them.
class UserApi : public TokenStyleApi {
public:
    UserApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
            PpanelSiteConfig* ppanelSite = nullptr);

    // Guest operations (no session header).
    QCoro::Task<ApiResult<AuthToken>> login(QString email, QString password);
    QCoro::Task<ApiResult<AuthToken>> registerAccount(QString email, std::optional<QString> emailCode,
                                                      std::optional<QString> inviteCode, QString password);
    QCoro::Task<ApiResult<bool>> resetPassword(QString email, QString emailCode, QString password);

    // The signed-in user.
    QCoro::Task<ApiResult<User>> getUserInfo();
    QCoro::Task<ApiResult<SubscribeInfo>> getSubscribe();
    QCoro::Task<ApiResult<UserSubscribe>> getUserWithSubscribe();
    QCoro::Task<ApiResult<UserCommConfig>> getCommConfig();
    // The one subscription request in flight; every caller gets the same reply (or error).
    QCoro::Task<HttpResponse> fetchSubscribeRaw();

    // Account settings.
    QCoro::Task<ApiResult<bool>> changePassword(QString newPassword, QString oldPassword);
    QCoro::Task<ApiResult<bool>> updateSettings(Json settings);
    // PPanel's four e-mail notification switches, always sent together.
    QCoro::Task<ApiResult<bool>> updateNotifySettings(bool balance, bool login, bool subscribe, bool trade);
    QCoro::Task<ApiResult<Json>> getTelegramBotInfo();
    QCoro::Task<ApiResult<bool>> unbindTelegram();
    QCoro::Task<ApiResult<bool>> deleteAccount();
    QCoro::Task<ApiResult<bool>> newPeriod();

    // Check-in and gift cards.
    QCoro::Task<ApiResult<CheckinResult>> checkin();
    QCoro::Task<ApiResult<CheckinResult>> luckyCheckin(QString unit, double value);
    QCoro::Task<ApiResult<GiftCardRedeemResult>> redeemGiftcard(QString code);
    // Xboard's redemption.
    QCoro::Task<ApiResult<GiftCardRedeemResult>> redeemGiftcardCode(QString code);

    // The success text of redeemGiftcard by reward type, as the panel family words it.
    static QString giftCardResultMessage(PanelType panel, qint64 type, const Json& value);
    // The stake of a lucky check-in: "500MB", "1.50GB".
    static QString stakeText(QString unit, double value);
    // The reward lines of Xboard's "rewards" object.
    static QStringList xboardRewardLines(const Json& rewards);

    bool isSubscribeRequestPending() const { return m_pendingSubscribe.isPending(); }

private:
    QCoro::Task<ApiResult<CheckinResult>> sendCheckin(Json body, QString failText);
    SharedPending<HttpResponse> m_pendingSubscribe;
};
