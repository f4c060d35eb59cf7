#include "config/AppNetworkConfig.h"

#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"

AppNetworkConfig::AppNetworkConfig(AppConfigService& config) : m_config(config) {}

bool AppNetworkConfig::isInitialized() const {
    return m_config.hasConfig();
}

PreProxySettings AppNetworkConfig::preProxy() const {
    const PreProxyConfig c = m_config.preProxyConfig();
    return {c.enabled, c.forced, int(c.nodes.size())};
}

QStringList AppNetworkConfig::apiUrls() const {
    return m_config.apiSettings().urls;
}

HttpHeaders AppNetworkConfig::customHeadersForAll() const {
    HttpHeaders out;
    const QMap<QString, QString> map = m_config.customHeadersForAll();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.set(it.key(), it.value());
    return out;
}

QString AppNetworkConfig::middlewareKey() const {
    return m_config.apiSettings().key;
}
QString AppNetworkConfig::middlewarePath() const {
    return m_config.apiSettings().path;
}
QString AppNetworkConfig::apiPathPrefix() const {
    return m_config.apiSettings().pathPrefix;
}
QString AppNetworkConfig::panelType() const {
    return panelTypeName(m_config.panelType());
}

QString ConfigNetworkBridge::apiBaseUrl() const {
    return m_config.apiBaseUrl();
}
std::optional<QString> ConfigNetworkBridge::switchToNextApiEndpoint() {
    return m_config.switchToNextApiEndpoint();
}
void ConfigNetworkBridge::resetApiEndpoint(const QString& url) {
    m_config.resetApiEndpoint(url);
}
void ConfigNetworkBridge::markRecentFailure(const QString& url) {
    m_config.endpointManager()->markRecentFailure(url);
}
