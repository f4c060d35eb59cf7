#include "net/NetworkEnvironment.h"

#include "shell/AppLog.h"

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

int defaultMixedPort(const QString& bundleId) {
    qint64 h = 0;
    for (const QChar c : bundleId)
        h = (h * 31 + c.unicode()) % 2147483648LL;
    return 6000 + 2 * int(h % 500);
}

int CoreRouteState::mixedPort() const {
    return defaultMixedPort(QString::fromLatin1(BuildSettings::bundleId));
}

CoreRouteState* CoreRouteState::instance() {
    static CoreRouteState fallback;
    return g_core ? g_core : &fallback;
}
void CoreRouteState::setInstance(CoreRouteState* state) {
    g_core = state;
}

QString NetworkConfig::apiBaseUrl() const {
    const QStringList urls = apiUrls();
    return urls.isEmpty() ? QStringLiteral("https://api.example.invalid") : urls.first();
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

QCoro::Task<> SessionHooks::signOutExpired(QString message) {
    appLog(QStringLiteral("[NetworkService] 会话已过期: ") + message);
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
