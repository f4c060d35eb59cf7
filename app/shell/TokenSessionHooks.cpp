/*
 * Answers the network layer by forwarding to the app-wide services. The class keeps no state of
 * its own, so each call sees the token and cookie cached at that moment.
 */
#include "shell/TokenSessionHooks.h"

#include "auth/AuthService.h"
#include "base/AppLog.h"
#include "net/UserAgentService.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"

HttpHeaders TokenSessionHooks::authHeaders() const {
    const auto token = TokenService::instance()->cachedToken();
    if (!token || token->isEmpty())
        return {};
    return {{QStringLiteral("Authorization"), *token}};
}

// A non-empty session cookie is enough, so this can be true while authHeaders() returns no header.
bool TokenSessionHooks::hasSession() const {
    const TokenService* tokens = TokenService::instance();
    const auto token = tokens->cachedToken();
    const auto cookie = tokens->cachedSessionCookie();
    return (token && !token->isEmpty()) || (cookie && !cookie->isEmpty());
}

QCoro::Task<> TokenSessionHooks::signOutExpired(QString message) {
    appLog(QStringLiteral("[TokenService] 会话已过期，退出登录: ") + message);
    // Logout is awaited first, so listeners of tokenExpired run after it has finished; if it
    // throws, the event is not fired.
    co_await AuthService::instance()->logout();
    // The root view takes the user to the sign-in screen and shows the message.
    SubscriptionEventBus::instance()->fire(SubscriptionEventType::tokenExpired, message);
}

QCoro::Task<QString> TokenSessionHooks::getUserAgent() {
    return UserAgentService::instance()->getUserAgent();
}

QString TokenSessionHooks::userAgent() const {
    return UserAgentService::instance()->userAgent();
}
