#pragma once

#include "base/AppWide.h"

#include "base/Json.h"
#include "config/GeneralSections.h"
#include "config/NetworkSections.h"
#include "config/ServiceSections.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The parts of the remote app configuration that the builder reads (the built-in defaults while
// none is loaded).
struct BuilderConfig {
    DnsConfig dns;
    PreProxyConfig preProxy;
    QList<CampusNetworkMapping> campusMappings;
    // The raw "campusNetwork" value: a list of mappings or the name of a remote source.
    Json rawCampusNetwork;
    QStringList apiUrls;
    QList<ClashRulesConfig> clashRulesUrls;
    QMap<QString, QString> downloads;
    QString chatwootBaseUrl;
};

struct HttpTextReply {
    int status = 0;
    QString body;
};

// What the builder needs of the rest of the application: the remote configuration, the packaged
// rule template, HTTP for remote templates and the campus probes. Tests put a fake in its place.
class ConfigBuilderEnv : public AppWide<ConfigBuilderEnv> {
public:
    virtual ~ConfigBuilderEnv() = default;
    virtual BuilderConfig config() const;
    // The plain text of a packaged asset; throws when it cannot be read.
    virtual QCoro::Task<QString> loadAsset(QString relativePath);
    // Through the application HTTP client (its routes and time-outs); throws when no route answered.
    virtual QCoro::Task<HttpTextReply> httpGet(QString url);
    // Campus mappings of a remote source, when the configuration names one.
    virtual QCoro::Task<QList<CampusNetworkMapping>> loadRemoteCampus();
    // The first reachable target of a mapping on the port, or none.
    virtual QCoro::Task<std::optional<QString>> probeCampus(CampusNetworkMapping mapping, QString domain,
                                                            int port);
};

// The public address answering HTTP 204 that every group health check uses.
QString connectivityCheckUrl();
