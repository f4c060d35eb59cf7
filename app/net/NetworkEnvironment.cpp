#include "net/NetworkEnvironment.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"

#include <BuildSettings.h>

QString NetworkConfig::apiBaseUrl() const {
    if (m_currentUrl)
        return *m_currentUrl;
    const QStringList urls = apiUrls();
    return urls.isEmpty() ? QStringLiteral("https://api.example.invalid") : urls.first();
}

std::optional<QString> NetworkConfig::switchToNextApiEndpoint() {
    const QStringList urls = apiUrls();
    if (urls.size() < 2)
        return std::nullopt;
    const QString current = apiBaseUrl();
    const QString next = urls.at((urls.indexOf(current) + 1) % urls.size());
    if (next == current)
        return std::nullopt;
    appLog(QStringLiteral("[ApiEndpointManager] 🔄 API 端点切换: %1 → %2").arg(current, next));
    m_currentUrl = next;
    return next;
}

void NetworkConfig::resetApiEndpoint(const QString& url) {
    m_currentUrl = url;
}

void NetworkConfig::markRecentFailure(const QString& url) {
    appLog(QStringLiteral("[ApiEndpointManager] 标记端点近期故障: ") + url);
}

QString NetworkConfig::probeUrl() const {
    return QString::fromLatin1(BuildSettings::probeUrls).split(';', Qt::SkipEmptyParts).value(0);
}

HttpHeaders SessionHooks::authHeaders() const {
    const std::optional<QString> token = TokenService::instance()->cachedToken();
    if (!token || token->isEmpty())
        return {};
    return {{QStringLiteral("Authorization"), *token}};
}

bool SessionHooks::hasSession() const {
    const std::optional<QString> token = TokenService::instance()->cachedToken();
    const std::optional<QString> cookie = TokenService::instance()->cachedSessionCookie();
    return (token && !token->isEmpty()) || (cookie && !cookie->isEmpty());
}

QCoro::Task<> SessionHooks::signOutExpired(QString message) {
    SubscriptionEventBus::instance()->fire(SubscriptionEventType::tokenExpired, message);
    co_return;
}

QString SessionHooks::userAgent() const {
    return fallbackUserAgent();
}
