#pragma once

#include "base/Json.h"
#include "config/CampusNetwork.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

class ConfigBuilderEnv;

// Campus-network replacement of proxy servers: the mappings, the probes that pick a target for
// each mapped server, and the replacement itself.
namespace campustargets {

bool anyValid(const QList<CampusNetworkMapping>& mappings);
// The mappings of the app configuration, loading a remote source first when it names one.
QCoro::Task<QList<CampusNetworkMapping>> load(ConfigBuilderEnv* env);
// Probes every mapped server of the proxies together; server -> reachable target.
QCoro::Task<QHash<QString, QString>> resolve(Json proxies, QList<CampusNetworkMapping> mappings);
// Adds the server and port of a proxy whose server has a mapping.
void addCandidate(Json& candidates, const Json& proxy, const QList<CampusNetworkMapping>& campus);
// The targets of the candidates (none without a valid mapping).
QCoro::Task<QHash<QString, QString>> targetsOf(Json candidates, QList<CampusNetworkMapping> campus);
// Puts the target of the proxy's server in place; 1 when it replaced one, else 0.
int apply(Json& proxy, const QHash<QString, QString>& targets, const QString& name);

} // namespace campustargets
