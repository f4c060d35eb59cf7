#pragma once

#include "base/AppWide.h"

#include <memory>

#include "base/Json.h"
#include "coreconfig/ClashConfigService.h"
#include "models/ProxyNode.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

// The entry points of the core configuration builder that the subscription side chooses between.
// Each gives the configuration as UTF-8 bytes.
// instance() is the application's builder (ClashConfigService) unless a test swaps in its own;
// setInstance(nullptr) restores it.
class CoreConfigBuilder : public AppWide<CoreConfigBuilder> {
public:
    // The application's builder over the configuration builder and the environment it reads the
    // rule sources from, which start-up hands in and installs.
    static std::unique_ptr<CoreConfigBuilder> systemBackend(ClashConfigService& clash, ConfigBuilderEnv& env);
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "CoreConfigBuilder";
    virtual ~CoreConfigBuilder() = default;

    // Hands the configured remote rule-set sources (clashRulesUrls) to the builder.
    virtual void handOverRuleSources() = 0;
    // The subscription's own Clash YAML with the client's ports, controller, DNS and rules forced.
    virtual QCoro::Task<QByteArray> patchClashConfig(QString yaml) = 0;
    // The built-in rule template with the subscription's own proxy entries.
    virtual QCoro::Task<QByteArray> generateClashConfigWithRawProxies(QList<Json> proxies) = 0;
    // A configuration in which the core fetches the subscription itself as a proxy provider.
    // The headers in the order they are sent, the agent first.
    virtual QCoro::Task<QByteArray> generateClashConfigWithProvider(HeaderList headers, QString fetchUrl) = 0;
    // Everything generated on the client from the parsed nodes (campus mappings applied inside).
    virtual QCoro::Task<QByteArray> generateClashConfig(QList<ProxyNode> nodes) = 0;
    // The configuration writer (block style, two-space indent, the writer's quoting rules).
    virtual QString writeYaml(const Json& map) const = 0;
};
