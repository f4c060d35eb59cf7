#pragma once

#include "models/AccountRecords.h"
#include "models/SupportRecords.h"
#include "panel/tokenstyle/TokenStyleApi.h"

#include <functional>
#include <optional>

// Invitation codes and commission on the token-style panels. PPanel panels read their
// invitation data through their client and cannot make codes: the user's referral code stands in;
// SSPanel-Metron panels likewise, through the SSPanel user client.
class InviteApi : public TokenStyleApi {
public:
    InviteApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
              PpanelSiteConfig* ppanelSite = nullptr);

    QCoro::Task<ApiResult<InviteInfo>> fetch();
    // The new code as text.
    QCoro::Task<ApiResult<QString>> generate();
    QCoro::Task<ApiResult<bool>> withdraw(QString method, QString account);
    // `amount` in cents.
    QCoro::Task<ApiResult<bool>> transfer(qint64 amount);

    // The signed-in user, fetched afresh when asked to: the PPanel code is the user's own. The
    // authentication service sits above the panel layer; start-up hands it in.
    using CurrentUserSource = std::function<QCoro::Task<std::optional<User>>(bool refresh)>;
    static void setCurrentUserSource(CurrentUserSource source);

    // Neither dialect lets the user make a code by hand: the failure they are shown.
    static QString noManualCodeText();

private:
    static CurrentUserSource& currentUserSource();
    QCoro::Task<ApiResult<InviteInfo>> fetchTokenStyle();
    QCoro::Task<ApiResult<QString>> generatePpanel();
    QCoro::Task<ApiResult<QString>> generateSspanel();
};
