#include "net/NetworkEnvironment.h"

#include "config/AppConfigService.h"
#include "core/ProxyPortService.h"
#include "core/ProxyService.h"
#include "shell/AppLog.h"
#include "shell/SubscriptionEventBus.h"
#include "shell/TokenService.h"

#include <BuildSettings.h>

namespace {
CoreRouteState* g_core = nullptr;
NetworkConfig* g_config = nullptr;
SessionHooks* g_session = nullptr;

QString shortName() {
    const QStringList parts = QString::fromLatin1(BuildSettings::bundleId).split('.');
    return parts.size() >= 2 ? parts.at(1) : QString::fromLatin1(BuildSettings::bundleId);
}
} // namespace

int CoreRouteState::mixedPort() const {
    return ProxyPortService::instance()->mixedPort();
}
int CoreRouteState::coreListenPort() const {
    return ProxyPortService::instance()->listeningPort();
}
QCoro::Task<bool> CoreRouteState::startCoreSilently() {
    co_return co_await ProxyService::instance()->startCoreSilently();
}
bool CoreRouteState::isCoreReady() const {
    return ProxyService::instance()->isCoreReady();
}
bool CoreRouteState::isCoreRunning() const {
    return ProxyService::instance()->isRunning();
}

CoreRouteState* CoreRouteState::instance() {
    static CoreRouteState fallback;
    return g_core ? g_core : &fallback;
}
void CoreRouteState::setInstance(CoreRouteState* state) {
    g_core = state;
}

bool NetworkConfig::isInitialized() const {
    return AppConfigService::instance()->hasConfig();
}

PreProxySettings NetworkConfig::preProxy() const {
    const PreProxyConfig c = AppConfigService::instance()->preProxyConfig();
    return {c.enabled, c.forced, int(c.nodes.size())};
}

QStringList NetworkConfig::apiUrls() const {
    return AppConfigService::instance()->apiSettings().urls;
}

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

HttpHeaders NetworkConfig::customHeadersForAll() const {
    HttpHeaders out;
    const QMap<QString, QString> map = AppConfigService::instance()->customHeadersForAll();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.set(it.key(), it.value());
    return out;
}

QString NetworkConfig::middlewareKey() const {
    return AppConfigService::instance()->apiSettings().key;
}
QString NetworkConfig::middlewarePath() const {
    return AppConfigService::instance()->apiSettings().path;
}
QString NetworkConfig::apiPathPrefix() const {
    return AppConfigService::instance()->apiSettings().pathPrefix;
}
QString NetworkConfig::panelType() const {
    return panelTypeName(AppConfigService::instance()->panelType());
}

QString NetworkConfig::probeUrl() const {
    return QString::fromLatin1(BuildSettings::probeUrls).split(';', Qt::SkipEmptyParts).value(0);
}

NetworkConfig* NetworkConfig::instance() {
    static NetworkConfig fallback;
    return g_config ? g_config : &fallback;
}
void NetworkConfig::setInstance(NetworkConfig* config) {
    g_config = config;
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
    return shortName() + QStringLiteral("/1.0.0");
}

SessionHooks* SessionHooks::instance() {
    static SessionHooks fallback;
    return g_session ? g_session : &fallback;
}
void SessionHooks::setInstance(SessionHooks* hooks) {
    g_session = hooks;
}
