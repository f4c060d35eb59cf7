#include "auth/AuthService.h"

#include "base/AppLog.h"
#include "config/AppConfigService.h"
#include "config/ConfigNeighbours.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/HttpTypes.h"
#include "panel/DialectPorts.h"
#include "panel/UserApi.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/SecureStorage.h"

#include <QCoroFuture>

namespace {

const QString kLog = QStringLiteral("[AuthService] ");
const QString kCachedUserKey = QStringLiteral("cached_user");

AppConfigService* config() {
    return AppConfigService::instance();
}

// What the user sees for an error that escaped a panel call.
QString failureTextFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkUnavailableError& e) {
        if (e.isCertificateError)
            return e.message;
    } catch (...) {
    }
    return currentMessages().networkErrorRetry();
}

} // namespace

SessionCleanup& SessionCleanup::standard() {
    static SessionCleanup cleanup{
        []() -> QCoro::Task<> { co_return; },
        [] {},
        []() -> QCoro::Task<> { co_await PanelStatePort::instance()->clearPpanelSubscriptionState(); },
        [] { PanelStatePort::instance()->clearPpanelSiteConfig(); },
    };
    return cleanup;
}

AuthService::AuthService(TokenService* tokens, UserApi* userApi, SessionCleanup* cleanup)
    : m_tokens(tokens), m_userApi(userApi), m_cleanup(cleanup ? cleanup : &SessionCleanup::standard()) {
    if (!m_tokens || !m_userApi)
        qFatal("AuthService: built without a token service or a user API");
}

void AuthService::setUser(std::optional<User> user) {
    const bool wasSignedIn = m_user.has_value();
    m_user = std::move(user);
    emit currentUserChanged();
    if (wasSignedIn != m_user.has_value())
        emit signedInChanged(m_user.has_value());
}

TokenService* AuthService::tokens() const {
    return m_tokens;
}

UserApi& AuthService::userApi() const {
    return *m_userApi;
}

QCoro::Task<AuthResult> AuthService::storeTokenAndLoadUser(QString token, QString emptyTokenText) {
    if (token.isEmpty())
        co_return AuthResult::failure(emptyTokenText);
    co_await tokens()->saveToken(token);
    co_await fetchUser();
    co_return AuthResult::ok();
}

QCoro::Task<AuthResult> AuthService::login(QString email, QString password) {
    const S& texts = currentMessages();
    const bool sspanel = config()->isSspanelMetron();
    const bool ppanel = !sspanel && config()->isPpanel();
    std::exception_ptr error;
    try {
        if (sspanel) {
            auto client = dialects::sspanelAccount(userApi().network(), tokens());
            const SspanelAuthOutcome r = co_await client->login(email, password);
            if (r.success && r.sessionCookie) {
                co_await tokens()->saveSessionCookie(*r.sessionCookie);
                appLog(kLog + QStringLiteral("SSPanel login success, cookie saved"));
                co_return AuthResult::ok();
            }
            co_return AuthResult::failure(r.message.value_or(texts.operationFailed(texts.opSignIn())));
        }
        std::optional<ApiResult<AuthToken>> r;
        if (ppanel) {
            auto client = dialects::ppanelUser(userApi().network(), tokens(), userApi().ppanelSite());
            r = co_await client->login(email, password);
        } else {
            r = co_await userApi().login(email, password);
        }
        if (r->isSuccess() && r->data())
            co_return co_await storeTokenAndLoadUser(
                r->data()->token, withOperation(texts.opSignIn(), texts.noTokenReceived()));
        co_return AuthResult::failure(r->message().value_or(texts.operationFailed(texts.opSignIn())));
    } catch (...) {
        error = std::current_exception();
    }
    const QString line = sspanel  ? QStringLiteral("SSPanel 登录异常: ")
                         : ppanel ? QStringLiteral("PPanel 登录异常: ")
                                  : QStringLiteral("登录异常: ");
    appLog(kLog + line + errorText(error));
    co_return AuthResult::failure(failureTextFor(error));
}

QCoro::Task<AuthResult> AuthService::registerAccount(QString email, QString password,
                                                     std::optional<QString> emailCode,
                                                     std::optional<QString> inviteCode,
                                                     std::optional<QString> username) {
    const S& texts = currentMessages();
    const bool sspanel = config()->isSspanelMetron();
    const bool ppanel = !sspanel && config()->isPpanel();
    auto given = [](const std::optional<QString>& v) { return v && !v->isEmpty() ? v : std::nullopt; };
    std::exception_ptr error;
    try {
        if (sspanel) {
            QString name = username.value_or(QString());
            if (!username) {
                const qsizetype at = email.indexOf(QLatin1Char('@'));
                name = at >= 0 ? email.left(at) : email;
            }
            auto client = dialects::sspanelAccount(userApi().network(), tokens());
            const SspanelAuthOutcome r =
                co_await client->registerAccount(name, email, password, given(inviteCode), given(emailCode));
            if (r.success && r.sessionCookie) {
                co_await tokens()->saveSessionCookie(*r.sessionCookie);
                appLog(kLog + QStringLiteral("SSPanel register success, cookie saved"));
                co_return AuthResult::ok();
            }
            co_return AuthResult::failure(r.message.value_or(texts.operationFailed(texts.opRegister())));
        }
        std::optional<ApiResult<AuthToken>> r;
        if (ppanel) {
            auto client = dialects::ppanelUser(userApi().network(), tokens(), userApi().ppanelSite());
            r = co_await client->registerAccount(email, password, given(emailCode), given(inviteCode));
        } else {
            r = co_await userApi().registerAccount(email, given(emailCode), given(inviteCode), password);
        }
        if (r->isSuccess() && r->data())
            co_return co_await storeTokenAndLoadUser(
                r->data()->token, withOperation(texts.opRegister(), texts.noTokenReceived()));
        co_return AuthResult::failure(r->message().value_or(texts.operationFailed(texts.opRegister())));
    } catch (...) {
        error = std::current_exception();
    }
    const QString line = sspanel  ? QStringLiteral("SSPanel 注册异常: ")
                         : ppanel ? QStringLiteral("PPanel 注册异常: ")
                                  : QStringLiteral("注册异常: ");
    appLog(kLog + line + errorText(error));
    co_return AuthResult::failure(failureTextFor(error));
}

QCoro::Task<AuthResult> AuthService::resetPassword(QString email, QString code, QString newPassword) {
    const QString fallback = currentMessages().operationFailed(currentMessages().opResetPassword());
    std::exception_ptr error;
    try {
        if (config()->isPpanel()) {
            auto client = dialects::ppanelUser(userApi().network(), tokens(), userApi().ppanelSite());
            const ApiResult<AuthToken> r = co_await client->resetPassword(email, code, newPassword);
            if (!r.isSuccess() || !r.data())
                co_return AuthResult::failure(r.message().value_or(fallback));
            // A reset that hands out a token signs the user in.
            if (!r.data()->token.isEmpty()) {
                co_await tokens()->saveToken(r.data()->token);
                co_await fetchUser();
            }
            co_return AuthResult::ok();
        }
        const ApiResult<bool> r = co_await userApi().resetPassword(email, code, newPassword);
        if (r.isSuccess())
            co_return AuthResult::ok();
        co_return AuthResult::failure(r.message().value_or(fallback));
    } catch (...) {
        error = std::current_exception();
    }
    appLog(kLog + QStringLiteral("重置密码异常: ") + errorText(error));
    co_return AuthResult::failure(failureTextFor(error));
}

QCoro::Task<std::optional<User>> AuthService::getCurrentUser(bool forceRefresh) {
    // Copies of the member: GCC 12 moves from a member named in co_return.
    if (!forceRefresh && m_user)
        co_return std::optional<User>(m_user);
    QFuture<std::optional<User>> pending = m_pendingUser.run([this]() { return fetchUser(); });
    co_return co_await pending;
}

QCoro::Task<std::optional<User>> AuthService::fetchUser() {
    // A user that arrives after a sign-out belongs to the ended session and must not come back.
    // A lost session is still handled: forgetting and announcing it fit the signed-out state.
    const quint64 signOuts = m_signOuts;
    auto signedOutMeanwhile = [this, signOuts] { return m_signOuts != signOuts; };
    try {
        if (config()->isSspanelMetron()) {
            auto client = dialects::sspanelAccount(userApi().network(), tokens());
            const SspanelUserOutcome r = co_await client->fetchUser();
            if (r.success && r.user) {
                if (signedOutMeanwhile())
                    co_return std::nullopt;
                setUser(r.user);
                co_return std::optional<User>(m_user);
            }
            if (r.sessionInvalid)
                setUser(std::nullopt);
            co_return std::nullopt;
        }
        std::optional<ApiResult<User>> r;
        const bool ppanel = config()->isPpanel();
        if (ppanel) {
            auto client = dialects::ppanelUser(userApi().network(), tokens(), userApi().ppanelSite());
            const ApiResult<UserSubscribe> both = co_await client->getSubscribeWithUser();
            r = both.isSuccess() && both.data() ? ApiResult<User>::success(both.data()->user)
                                                : both.failureAs<User>();
        } else {
            r = co_await userApi().getUserInfo();
        }
        if (r->isSuccess() && r->data()) {
            if (signedOutMeanwhile())
                co_return std::nullopt;
            setUser(r->data());
            co_return std::optional<User>(m_user);
        }
        const int status = r->statusCode().value_or(0);
        if (status == 401 || status == 403) {
            const QString message = r->message().value_or(sessionExpiredText());
            if (!ppanel) {
                appLog(kLog +
                       QStringLiteral("⚠️ 用户信息接口返回 %1（%2），广播 tokenExpired")
                           .arg(status)
                           .arg(message));
                setUser(std::nullopt);
            }
            SubscriptionEventBus::instance()->fire(SubscriptionEventType::tokenExpired, message);
        }
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("获取用户信息失败: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<> AuthService::persistUser(User user) {
    try {
        const bool stored = co_await SecureStorage::write(kCachedUserKey, json::dump(user.toJson()));
        if (!stored)
            throw std::runtime_error("the secure store could not be rewritten");
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("persistUser 失败: ") + errorText(e));
    }
}

QCoro::Task<std::optional<User>> AuthService::loadPersistedUser() {
    try {
        const auto text = co_await SecureStorage::read(kCachedUserKey);
        if (!text || text->isEmpty())
            co_return std::nullopt;
        const auto doc = json::parse(*text);
        if (!doc || !doc->is_object())
            throw std::runtime_error("cached user is not a JSON object");
        co_return User::fromJson(*doc);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("loadPersistedUser 失败: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<> AuthService::clearPersistedUser() {
    try {
        co_await SecureStorage::remove(kCachedUserKey);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("clearPersistedUser 失败: ") + errorText(e));
    }
}

QCoro::Task<> AuthService::logout() {
    ++m_signOuts;
    try {
        co_await m_cleanup->stopProxy();
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("ProxyService cleanup failed: ") + errorText(e));
    }
    try {
        co_await tokens()->clearToken();
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("clearToken failed: ") + errorText(e));
    }
    setUser(std::nullopt);
    m_pendingUser.forget();
    try {
        co_await SecureStorage::remove(kCachedUserKey);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("delete user cache failed: ") + errorText(e));
    }
    m_cleanup->clearSubscriptionCache();
    co_await m_cleanup->clearPpanelSubscriptionState();
    m_cleanup->clearPpanelSiteConfig();
    // The panel layer's caches of the account (its notices) go with it.
    PanelStatePort::instance()->clearPanelCaches();
}
