#pragma once

#include "net/NetworkEnvironment.h"

class AppConfigService;

// The network layer's view of the remote app configuration: the API settings, pre-proxy and
// headers of the configuration service it was built over. Endpoints move in memory until the
// configuration service has started (see ConfigNetworkBridge).
class AppNetworkConfig : public NetworkConfig {
public:
    explicit AppNetworkConfig(AppConfigService& config);
    bool isInitialized() const override;
    PreProxySettings preProxy() const override;
    QStringList apiUrls() const override;
    HttpHeaders customHeadersForAll() const override;
    QString middlewareKey() const override;
    QString middlewarePath() const override;
    QString apiPathPrefix() const override;
    QString panelType() const override;

protected:
    AppConfigService& m_config;
};

// Once the configuration service runs, the endpoint in use and its moves are its endpoint
// manager's (selection cached across runs, recent failures remembered).
class ConfigNetworkBridge : public AppNetworkConfig {
public:
    using AppNetworkConfig::AppNetworkConfig;
    QString apiBaseUrl() const override;
    std::optional<QString> switchToNextApiEndpoint() override;
    void resetApiEndpoint(const QString& url) override;
    void markRecentFailure(const QString& url) override;
};
