#pragma once

#include "models/PanelRecords.h"
#include "panel/ppanel/PpanelBaseApi.h"

#include <QList>

class PpanelSiteConfig;

// The signed-in PPanel user and the sign-in flows. Every operation returns a result and never
// throws. Times in PPanel replies are milliseconds; everything leaves here in seconds.
class PpanelUserApi : public PpanelBaseApi {
public:
    // The site settings give the subscription addresses; they outlive the client.
    PpanelUserApi(NetworkService* network, TokenService* tokens, PpanelSiteConfig& site);

    QCoro::Task<ApiResult<User>> getUserInfo();
    QCoro::Task<ApiResult<SubscribeInfo>> getSubscribe();
    QCoro::Task<ApiResult<UserSubscribe>> getSubscribeWithUser();
    // The raw "data" of "v1/common/site/config" (guest call).
    QCoro::Task<ApiResult<Json>> getSiteConfig();

    QCoro::Task<ApiResult<AuthToken>> login(QString email, QString password);
    QCoro::Task<ApiResult<AuthToken>> registerAccount(QString email, QString password,
                                                      std::optional<QString> code,
                                                      std::optional<QString> invite);
    QCoro::Task<ApiResult<AuthToken>> resetPassword(QString email, QString code, QString password);
    // type 1: registration, 2: password reset.
    QCoro::Task<ApiResult<bool>> sendEmailCode(QString email, int type);

    QCoro::Task<ApiResult<bool>> changePassword(QString newPassword);
    QCoro::Task<ApiResult<bool>> updateNotifySettings(bool balance, bool login, bool subscribe, bool trade);

    // Reply mappings (they throw JsonFormatError on a member of the wrong kind).
    static User parseUser(const Json& data);
    static std::optional<Plan> parseSubscribePlan(const Json& entry);
    static SubscribeInfo parseSubscribeInfo(const Json& entry, const PpanelSiteConfig& site);
    static Json normaliseTimestamps(const Json& entry);
    static User mergeSubscriptionUsage(const User& user, const Json& entry);
    // The entry to show of "data" of "v1/public/user/subscribe" (already normalised), or none.
    static std::optional<Json> pickBestSubscription(const Json& data, qint64 nowSeconds);
    static AuthToken parseAuthToken(const Json& data);
    // False when the reply's data says the code was not sent.
    static bool parseSendCodeReply(const Json& data);
    // The entries of a subscription list reply, normalised; empty when the body cannot be used.
    static QList<Json> subscriptionEntries(const HttpResponse& reply);

private:
    PpanelSiteConfig& m_site;
};
