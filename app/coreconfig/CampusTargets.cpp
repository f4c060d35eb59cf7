/*
 * Swaps the server of a proxy for a campus target that answered a probe. The mappings come from
 * load, addCandidate collects the proxies they concern, targetsOf probes these through resolve,
 * and apply writes a result into a proxy. A server without a reachable target has no entry in the
 * result and so keeps its address.
 */
#include "coreconfig/CampusTargets.h"

#include "base/AppLog.h"
#include "coreconfig/ConfigBuilderEnv.h"
#include "coreconfig/JsonText.h"

#include <utility>
#include <vector>

using namespace configtext;

namespace campustargets {

bool anyValid(const QList<CampusNetworkMapping>& mappings) {
    for (const auto& m : mappings)
        if (m.isValid())
            return true;
    return false;
}

// Sources are tried in order: mappings already parsed, then the raw JSON array, then a remote
// source named by a non-empty string. With none of these the parsed list is returned although no
// entry in it is valid, which later makes resolve return an empty result.
QCoro::Task<QList<CampusNetworkMapping>> load(ConfigBuilderEnv* env) {
    const BuilderConfig cfg = env->config();
    if (anyValid(cfg.campusMappings))
        co_return cfg.campusMappings;
    const Json& raw = cfg.rawCampusNetwork;
    if (raw.is_array() && !raw.empty()) {
        appLog(
            QStringLiteral("[ClashConfigService] 🏫 从原始 JSON 读取 campusNetwork: %1 项").arg(raw.size()));
        co_return CampusNetworkConfig::fromJsonArray(raw).mappings;
    }
    if (raw.is_string() && !raw.get<std::string>().empty()) {
        appLog(QStringLiteral("[ClashConfigService] 🏫 检测到远程源，同步等待加载..."));
        co_return co_await env->loadRemoteCampus();
    }
    co_return cfg.campusMappings;
}

QCoro::Task<QHash<QString, QString>> resolve(Json proxies, QList<CampusNetworkMapping> mappings) {
    QHash<QString, QString> resolved;
    if (!anyValid(mappings))
        co_return resolved;
    // The returned pointer points into the coroutine's own copy of the mappings, so it stays valid
    // across the awaits below. The first mapping with an equal domain wins.
    auto mappingFor = [&mappings](const QString& server) -> const CampusNetworkMapping* {
        for (const auto& m : mappings)
            if (m.domain == server)
                return &m;
        return nullptr;
    };
    QStringList servers;
    QHash<QString, int> firstPort;
    for (const auto& p : proxies) {
        const QString server = optText(p, "server").value_or(QString());
        if (server.isEmpty() || !mappingFor(server))
            continue;
        const Json& portValue = field(p, "port");
        int port = 0;
        if (portValue.is_number_integer())
            port = portValue.get<int>();
        else if (portValue.is_string())
            port = jsonText(portValue).toInt();
        // A missing or unreadable port, zero and negative values become 443: the text "abc"
        // converts to 0 and ends up as 443, while "8443" stays 8443.
        if (port < 1)
            port = 443;
        // One probe per server, with the port seen first: two proxies on one host with ports 8443
        // and 443 give a single probe on 8443.
        if (!firstPort.contains(server)) {
            servers << server;
            firstPort.insert(server, port);
        }
    }
    // Every probe starts before the first is awaited, so they run together.
    std::vector<std::pair<QString, QCoro::Task<std::optional<QString>>>> probes;
    for (const auto& server : servers) {
        const CampusNetworkMapping* m = mappingFor(server);
        bool hasTarget = false;
        for (const auto& t : m->targets)
            hasTarget = hasTarget || !t.isEmpty();
        // A mapping whose targets are all empty strings is not probed.
        if (hasTarget)
            probes.emplace_back(
                server, ConfigBuilderEnv::instance()->probeCampus(*m, server, firstPort.value(server)));
    }
    for (auto& [server, task] : probes)
        if (const auto target = co_await std::move(task))
            resolved.insert(server, *target);
    co_return resolved;
}

void addCandidate(Json& candidates, const Json& proxy, const QList<CampusNetworkMapping>& campus) {
    const QString server = optText(proxy, "server").value_or(QString());
    if (server.isEmpty())
        return;
    for (const auto& m : campus)
        if (m.domain == server) {
            // Server and port are all that resolve reads of a proxy, so the rest is not copied.
            candidates.push_back(Json{{"server", st(server)}, {"port", field(proxy, "port")}});
            return;
        }
}

QCoro::Task<QHash<QString, QString>> targetsOf(Json candidates, QList<CampusNetworkMapping> campus) {
    if (!anyValid(campus) || candidates.empty())
        co_return QHash<QString, QString>();
    auto probing = resolve(std::move(candidates), std::move(campus));
    co_return co_await std::move(probing);
}

int apply(Json& proxy, const QHash<QString, QString>& targets, const QString& name) {
    if (targets.isEmpty())
        return 0;
    const auto server = optText(proxy, "server");
    if (!server)
        return 0;
    const auto it = targets.constFind(*server);
    // A target equal to the current server counts as no replacement, which keeps the returned
    // number a true count of changes.
    if (it == targets.constEnd() || *it == *server)
        return 0;
    appLog(QStringLiteral("[ClashConfigService] 🏫 [%1] 替换: %2 → %3").arg(name, *server, *it));
    proxy["server"] = st(*it);
    return 1;
}

} // namespace campustargets
