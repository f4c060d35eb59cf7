#pragma once

#include "models/PanelRecords.h"
#include "net/ApiResult.h"

#include <QCoroTask>

class NetworkService;
class PpanelSiteConfig;
class TokenService;

#include <functional>
#include <memory>
#include <optional>

// What the token-style facades and AuthService forward to on PPanel and SSPanel-Metron panels.
// PPanel and SSPanel-Metron calls reach their clients unless a factory is installed (tests); the
// base classes fail every call with a clear text, so a panel type this build cannot speak never
// looks like a success.

// The text those calls fail with, in the user's language.
QString dialectUnavailableText();

class PpanelUserPort {
public:
    virtual ~PpanelUserPort() = default;
    virtual QCoro::Task<ApiResult<AuthToken>> login(QString email, QString password);
    virtual QCoro::Task<ApiResult<AuthToken>> registerAccount(QString email, QString password,
                                                              std::optional<QString> emailCode,
                                                              std::optional<QString> inviteCode);
    // The data may carry a token: the reset then signs the user in.
    virtual QCoro::Task<ApiResult<AuthToken>> resetPassword(QString email, QString code, QString password);
    virtual QCoro::Task<ApiResult<bool>> sendEmailCode(QString email, int type);
    virtual QCoro::Task<ApiResult<User>> getUserInfo();
    virtual QCoro::Task<ApiResult<SubscribeInfo>> getSubscribe();
    virtual QCoro::Task<ApiResult<UserSubscribe>> getSubscribeWithUser();
    virtual QCoro::Task<ApiResult<bool>> changePassword(QString newPassword);
};

// An SSPanel-Metron sign-in or registration: the session cookie on success.
struct SspanelAuthOutcome {
    bool success = false;
    std::optional<QString> sessionCookie;
    std::optional<QString> message;
};

// An SSPanel-Metron user load, already mapped to a User.
struct SspanelUserOutcome {
    bool success = false;
    std::optional<User> user;
    std::optional<QString> message;
    bool sessionInvalid = false;
    // The panel refused without proving the loss: a silent sign-in may repair it.
    bool softFailure = false;
};

class SspanelAccountPort {
public:
    virtual ~SspanelAccountPort() = default;
    virtual QCoro::Task<SspanelAuthOutcome> login(QString email, QString password);
    virtual QCoro::Task<SspanelAuthOutcome> registerAccount(QString name, QString email, QString password,
                                                            std::optional<QString> inviteCode,
                                                            std::optional<QString> emailCode);
    virtual QCoro::Task<SspanelUserOutcome> fetchUser();
    virtual QCoro::Task<SspanelAuthOutcome> changePassword(QString newPassword, QString oldPassword);
};

namespace dialects {
using PpanelFactory = std::function<std::unique_ptr<PpanelUserPort>()>;
using SspanelFactory = std::function<std::unique_ptr<SspanelAccountPort>()>;
// A fresh client for each call over the caller's network and token services (and PPanel site
// settings: without them every PPanel call fails as unavailable), as the dialects are never cached.
std::unique_ptr<PpanelUserPort> ppanelUser(NetworkService* network, TokenService* tokens,
                                           PpanelSiteConfig* site);
std::unique_ptr<SspanelAccountPort> sspanelAccount(NetworkService* network, TokenService* tokens);
// An empty function restores the default (the PPanel or SSPanel-Metron client).
void setPpanelUserFactory(PpanelFactory factory);
void setSspanelAccountFactory(SspanelFactory factory);
} // namespace dialects
