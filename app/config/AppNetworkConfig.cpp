#include "config/AppNetworkConfig.h"

#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"

bool AppNetworkConfig::isInitialized() const {
    return AppConfigService::instance()->hasConfig();
}

PreProxySettings AppNetworkConfig::preProxy() const {
    const PreProxyConfig c = AppConfigService::instance()->preProxyConfig();
    return {c.enabled, c.forced, int(c.nodes.size())};
}

QStringList AppNetworkConfig::apiUrls() const {
    return AppConfigService::instance()->apiSettings().urls;
}

HttpHeaders AppNetworkConfig::customHeadersForAll() const {
    HttpHeaders out;
    const QMap<QString, QString> map = AppConfigService::instance()->customHeadersForAll();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.set(it.key(), it.value());
    return out;
}

QString AppNetworkConfig::middlewareKey() const {
    return AppConfigService::instance()->apiSettings().key;
}
QString AppNetworkConfig::middlewarePath() const {
    return AppConfigService::instance()->apiSettings().path;
}
QString AppNetworkConfig::apiPathPrefix() const {
    return AppConfigService::instance()->apiSettings().pathPrefix;
}
QString AppNetworkConfig::panelType() const {
    return panelTypeName(AppConfigService::instance()->panelType());
}

QString ConfigNetworkBridge::apiBaseUrl() const {
    return AppConfigService::instance()->apiBaseUrl();
}
std::optional<QString> ConfigNetworkBridge::switchToNextApiEndpoint() {
    return AppConfigService::instance()->switchToNextApiEndpoint();
}
void ConfigNetworkBridge::resetApiEndpoint(const QString& url) {
    AppConfigService::instance()->resetApiEndpoint(url);
}
void ConfigNetworkBridge::markRecentFailure(const QString& url) {
    AppConfigService::instance()->endpointManager()->markRecentFailure(url);
}
