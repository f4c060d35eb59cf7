#include "coreconfig/ClashConfigService.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "coreconfig/CampusTargets.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/ClashRulesManager.h"
#include "coreconfig/ConfigDns.h"
#include "coreconfig/ConfigLog.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ControllerSecret.h"
#include "coreconfig/CoreNames.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"

#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

using namespace configtext;

namespace {

using namespace std::string_view_literals;
bool g_userIpv6 = false;
bool g_tunAutoIpv6 = false;
} // namespace

QString ClashConfigService::appShortName() {
    return ::appShortName();
}

std::optional<QString> ClashConfigService::controllerSecret() {
    return ControllerSecret::current();
}
QString ClashConfigService::randomSecret() {
    return ControllerSecret::draw();
}
QString ClashConfigService::ensureControllerSecret() {
    return ControllerSecret::ensure();
}

bool ClashConfigService::userIpv6() {
    return g_userIpv6;
}
void ClashConfigService::setUserIpv6(bool on) {
    if (g_userIpv6 == on)
        return;
    g_userIpv6 = on;
    emit instance()->ipv6Changed();
}
bool ClashConfigService::tunAutoIpv6() {
    return g_tunAutoIpv6;
}
void ClashConfigService::setTunAutoIpv6(bool on) {
    if (g_tunAutoIpv6 == on)
        return;
    g_tunAutoIpv6 = on;
    emit instance()->ipv6Changed();
}

namespace {

// Header names are case-insensitive, so "user-agent" and "User-Agent" are one header: sent twice,
// the server would see two agents.
Json providerHeaderMap(const HeaderList& headers) {
    Json map = Json::object();
    QHash<QString, std::string> spelling; // lower-case name -> the name as first written
    for (const auto& [name, value] : headers) {
        const QString key = name.toLower();
        if (!spelling.contains(key))
            spelling.insert(key, st(name));
        map[spelling.value(key)] = Json::array({st(value)});
    }
    return map;
}

// An entry whose port the core would refuse, which would cost the whole configuration; logged,
// and the caller leaves it out.
bool portOutOfRange(const Json& entry, const QString& name) {
    const auto port = portNumber(field(entry, "port"));
    if (!port || isPortInRange(*port))
        return false;
    appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过端口超出范围的节点: %1 (port=%2)")
               .arg(name)
               .arg(*port));
    return true;
}

} // namespace

NoUsableNodeError NoUsableNodeError::forCount(qsizetype given) {
    return NoUsableNodeError(
        QStringLiteral("订阅无可用节点（原始 %1 条，有效 0 条），请联系服务商检查订阅内容")
            .arg(given)
            .toStdString());
}

QString ClashConfigService::resolvedName(const QString& name) {
    if (!name.contains(QLatin1String("$app_name")))
        return name;
    QString out = name;
    return out.replace(QLatin1String("$app_name"), appShortName());
}

namespace {
QSet<QString> reservedNames(const Json& groups, bool withPreProxyGroup) {
    QSet<QString> reserved = CoreNames::builtins();
    for (const QString& g : CoreNames::groupNames(groups))
        reserved.insert(ClashConfigService::resolvedName(g));
    if (withPreProxyGroup)
        reserved.insert(ClashRulesManager::kPreProxyGroup);
    return reserved;
}
} // namespace

bool ClashConfigService::makeProxyNamesUnique(Json& proxies, const Json& groups, bool withPreProxyGroup,
                                              QStringList& names) {
    const auto renames =
        CoreNames::makeUnique(proxies, reservedNames(groups, withPreProxyGroup), appShortName());
    if (names.size() == qsizetype(proxies.size()))
        for (const auto& r : renames)
            names[r.index] = r.to;
    return !renames.isEmpty();
}

QString ClashConfigService::writeConfigText(const Json& config) {
    std::string text = Yaml::write(config);
    const std::string word = st(appShortName());
    const std::string token = "$app_name";
    for (size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + word.size()))
        text.replace(pos, token.size(), word);
    return QString::fromStdString(text);
}

void ClashConfigService::dropNullsInPlace(Json& value) {
    if (value.is_object()) {
        auto& entries = value.get_ref<Json::object_t&>();
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.is_null()) {
                it = entries.erase(it);
                continue;
            }
            if (it->second.is_structured())
                dropNullsInPlace(it->second);
            ++it;
        }
    } else if (value.is_array()) {
        for (auto& item : value)
            if (item.is_structured())
                dropNullsInPlace(item);
    }
}

Json ClashConfigService::dropNullValues(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!it->is_null())
                out[it.key()] = dropNullValues(*it);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(dropNullValues(item));
        return out;
    }
    return value;
}

QCoro::Task<Json> ClashConfigService::loadAndMergeTemplate() {
    Json base = co_await m_rules.loadBuiltInTemplate();
    appLog(QStringLiteral("[ClashConfigService] 📋 加载内置规则模板"));
    if (const auto remote = co_await m_rules.loadRemoteTemplates()) {
        base = ClashRulesManager::mergeTemplate(base, *remote, m_rules.replaceFlag());
        appLog(QStringLiteral("[ClashConfigService] 🎯 已合并远程规则模板（mode=%1）")
                   .arg(m_rules.replaceFlag() ? QStringLiteral("replace") : QStringLiteral("merge")));
    }
    mergeDns(base, QStringLiteral("_loadAndMergeTemplate"), ConfigBuilderEnv::instance()->config());
    applyIpv6(base);
    co_return base;
}

QStringList ClashConfigService::addPreProxyNodes(Json& proxies, const BuilderConfig& appConfig) {
    QStringList names;
    if (!appConfig.preProxy.enabled || appConfig.preProxy.nodes.isEmpty())
        return names;
    for (const auto& node : appConfig.preProxy.nodes) {
        const QString name = QStringLiteral("🔒 ") + node.name;
        Json entry = node.toJson();
        entry["name"] = st(name);
        proxies.push_back(std::move(entry));
        names << name;
        appLog(QStringLiteral("[ClashConfigService] ➕ 添加前置代理节点: %1 (%2)").arg(name, node.type));
    }
    appLog(QStringLiteral("[ClashConfigService] ✅ 共添加 %1 个前置代理节点").arg(names.size()));
    return names;
}

QCoro::Task<QList<CampusNetworkMapping>> ClashConfigService::loadCampusConfig() {
    return campustargets::load(ConfigBuilderEnv::instance());
}

QCoro::Task<QHash<QString, QString>>
ClashConfigService::resolveCampusTargets(Json proxies, QList<CampusNetworkMapping> mappings) {
    return campustargets::resolve(std::move(proxies), std::move(mappings));
}

int ClashConfigService::applyCampusTarget(Json& proxy, const QHash<QString, QString>& targets,
                                          const QString& name) {
    return campustargets::apply(proxy, targets, name);
}

QCoro::Task<ClashConfigService::TemplateStart> ClashConfigService::beginFromTemplate() {
    TemplateStart start;
    start.config = co_await loadAndMergeTemplate();
    start.config["mixed-port"] = ProxyPortService::instance()->mixedPort();
    start.proxies = Json::array();
    start.preNames = addPreProxyNodes(start.proxies, ConfigBuilderEnv::instance()->config());
    start.campus = co_await loadCampusConfig();
    co_return start;
}

ClashConfigService::BuiltProxies ClashConfigService::mapNodes(const QList<ProxyNode>& nodes,
                                                              const QList<CampusNetworkMapping>& campus) {
    return mapNodes(nodes, 0, nodes.size(), campus);
}

ClashConfigService::BuiltProxies ClashConfigService::mapNodes(const QList<ProxyNode>& nodes, qsizetype from,
                                                              qsizetype to,
                                                              const QList<CampusNetworkMapping>& campus) {
    BuiltProxies built;
    built.pairs.reserve(to - from);
    built.campusCandidates = Json::array();
    const bool campusOn = campustargets::anyValid(campus);
    // One line per node: only built when something writes it.
    const bool logNodes = appLogEnabled();
    for (qsizetype i = from; i < to; ++i) {
        const ProxyNode& node = nodes[i];
        if (isPlaceholderNode(node)) {
            appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过信息占位节点: %1 (%2:%3)")
                       .arg(node.name, node.server)
                       .arg(node.port));
            ++built.skipped;
            continue;
        }
        std::optional<Json> proxy = ClashProxyMapper::toClashProxy(node);
        if (!proxy)
            continue; // the mapping logged why the core cannot run it
        if (logNodes)
            appLog(configlog::proxyMap(*proxy, "[ClashConfigService] 节点配置: "));
        if (campusOn)
            campustargets::addCandidate(built.campusCandidates, *proxy, campus);
        built.pairs.append({node.name, std::move(*proxy)});
    }
    return built;
}

ClashConfigService::BuiltProxies
ClashConfigService::mapNodesInSlices(const QList<ProxyNode>& nodes,
                                     const QList<CampusNetworkMapping>& campus) {
    // Slices of a few thousand nodes: smaller ones would not pay for the hand-offs.
    constexpr qsizetype kSliceNodes = 2500;
    const qsizetype count = nodes.size();
    const qsizetype slices =
        std::min<qsizetype>(count / kSliceNodes, std::max(1, QThread::idealThreadCount()));
    if (slices < 2 || workersInline())
        return mapNodes(nodes, campus);
    struct Slice {
        BuiltProxies built;
        QStringList lines;
        std::exception_ptr error;
    };
    const bool keepLines = appLogEnabled();
    std::vector<QFuture<Slice>> parts;
    parts.reserve(size_t(slices - 1));
    for (qsizetype k = 1; k < slices; ++k) {
        const qsizetype from = count * k / slices, to = count * (k + 1) / slices;
        // The lists are shared copies, so a slice never outlives what it reads.
        parts.push_back(QtConcurrent::run([nodes, campus, from, to, keepLines] {
            AppLogCollector collector(keepLines);
            Slice slice;
            try {
                slice.built = mapNodes(nodes, from, to, campus);
            } catch (...) {
                slice.error = std::current_exception();
            }
            slice.lines = collector.take();
            return slice;
        }));
    }
    BuiltProxies all = mapNodes(nodes, 0, count / slices, campus);
    all.pairs.reserve(count);
    // Each slice's lines follow those of the slices before it, as if the list were mapped in one go.
    for (auto& part : parts) {
        Slice slice = part.takeResult();
        appLogLines(slice.lines);
        if (slice.error)
            std::rethrow_exception(slice.error);
        all.pairs.append(std::move(slice.built.pairs));
        for (auto& candidate : slice.built.campusCandidates)
            all.campusCandidates.push_back(std::move(candidate));
        all.skipped += slice.built.skipped;
    }
    return all;
}

QCoro::Task<QString> ClashConfigService::generateClashConfig(QList<ProxyNode> nodes) {
    auto [config, proxies, preNames, campus] = co_await beginFromTemplate();
    const qsizetype given = nodes.size();
    appLog(QStringLiteral("[ClashConfigService] 📋 开始处理 %1 个节点").arg(given));
    // The tasks are locals: the compiler mishandles temporaries inside a co_await expression.
    auto mapping =
        runOnWorker([nodes = std::move(nodes), campus = campus] { return mapNodesInSlices(nodes, campus); });
    BuiltProxies built = co_await std::move(mapping);
    auto probing = campustargets::targetsOf(std::move(built.campusCandidates), campus);
    QHash<QString, QString> targets = co_await std::move(probing);
    const FinishInputs in = finishInputs();
    auto finishing = runOnWorker([in, given, campusOn = campustargets::anyValid(campus),
                                  targets = std::move(targets), pairs = std::move(built.pairs),
                                  skipped = built.skipped, preNames = std::move(preNames),
                                  proxies = std::move(proxies), config = std::move(config)]() mutable {
        QStringList names;
        names.reserve(pairs.size());
        proxies.get_ref<Json::array_t&>().reserve(proxies.size() + size_t(pairs.size()));
        int replaced = 0;
        for (auto& [name, proxy] : pairs) {
            replaced += applyCampusTarget(proxy, targets, name);
            proxies.push_back(std::move(proxy));
            names << name;
        }
        if (skipped > 0)
            appLog(QStringLiteral("[ClashConfigService] 共跳过 %1 个信息占位节点").arg(skipped));
        if (pairs.isEmpty())
            throw NoUsableNodeError::forCount(given);
        if (campusOn)
            appLog(QStringLiteral("[ClashConfigService] 🏫 校园网替换完成: %1/%2")
                       .arg(replaced)
                       .arg(pairs.size()));
        pairs.clear();
        return finishConfig(in, std::move(preNames), std::move(proxies), std::move(names), std::move(config));
    });
    Finished done = co_await std::move(finishing);
    recordCustomRules(in, done);
    co_return done.text;
}

ClashConfigService::FinishInputs ClashConfigService::finishInputs() {
    FinishInputs in;
    in.word = appShortName();
    in.secret = ensureControllerSecret();
    const CustomRulesService* custom = CustomRulesService::instance();
    in.customRules = custom->mergedRules();
    if (!in.customRules.isEmpty())
        in.customRulesHash = custom->rulesHash();
    in.appConfig = ConfigBuilderEnv::instance()->config();
    return in;
}

void ClashConfigService::recordCustomRules(const FinishInputs& in, const Finished& done) {
    if (done.customRulesMerged)
        CustomRulesService::instance()->storeRulesHash(in.customRulesHash);
}

ClashConfigService::Finished ClashConfigService::finishConfig(const FinishInputs& in, QStringList preNames,
                                                              Json proxies, QStringList nodeNames,
                                                              Json config) {
    // Groups, the pre-proxy group and the rules below all use the names the proxies end up with.
    QStringList names = preNames + nodeNames;
    if (makeProxyNamesUnique(proxies, field(config, "proxy-groups"), !preNames.isEmpty(), names)) {
        nodeNames = names.mid(preNames.size());
        preNames = names.mid(0, preNames.size());
    }
    names.clear();
    for (auto& p : proxies)
        dropNullsInPlace(p);
    config["proxies"] = std::move(proxies);
    if (const auto it = config.find("proxy-groups"); it != config.end() && !it->is_null())
        *it = ClashRulesManager::rewriteTemplateGroups(*it, nodeNames);
    if (!preNames.isEmpty())
        ClashRulesManager::addPreProxyGroup(config, preNames, firstSelectGroupName(config).value_or(in.word));
    config["secret"] = st(in.secret);
    Finished done;
    done.customRulesMerged = mergeCustomRules(config, in.customRules);
    if (!preNames.isEmpty())
        ClashRulesManager::addForcedPreProxyRules(config, in.appConfig);
    ClashRulesManager::injectCoreLoopbackException(config);
    sanitizeRules(config);
    enforceLoopbackOnly(config);
    keepProvidersInHome(config);
    done.text = writeConfigText(config);
    configlog::lengthAndEnd(done.text);
    // Tearing down the document of 10,000 proxies costs as much as writing it: nobody waits for it.
    releaseOnWorker(std::move(config));
    return done;
}

bool ClashConfigService::mergeCustomRules(Json& config, const QStringList& rules) {
    if (rules.isEmpty())
        return false;
    try {
        appLog(QStringLiteral("[ClashConfigService] 加载 %1 条自定义规则").arg(rules.size()));
        const QString main = firstSelectGroupName(config).value_or(appShortName());
        // Rules may name built-ins, groups and the configuration's own proxies (not provider ones).
        QSet<QString> known = reservedNames(field(config, "proxy-groups"), false);
        if (const auto proxies = config.find("proxies"); proxies != config.end() && proxies->is_array())
            for (const auto& p : *proxies)
                if (p.is_object() && p.contains("name"))
                    known.insert(resolvedName(jsonText(p["name"])));
        Json merged = Json::array();
        for (const auto& r : rules)
            merged.push_back(st(ClashRulesManager::ensureKnownPolicy(
                ClashRulesManager::mapCustomRulePolicy(r, main), main, known)));
        if (const auto it = config.find("rules"); it != config.end() && it->is_array())
            for (auto& r : *it)
                merged.push_back(std::move(r));
        config["rules"] = std::move(merged);
        appLog(QStringLiteral("[ClashConfigService] 自定义规则已合并到配置"));
        return true;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ClashConfigService] 合并自定义规则失败: ") + errorText(e));
        return false;
    }
}

QString ClashConfigService::sanitizeRule(const QString& rule) {
    if (rule.isEmpty() || rule.trimmed().startsWith(QLatin1Char('#')))
        return rule;
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(IP-CIDR6|IP6-CIDR|IP-CIDR)\\s*,\\s*([^,\\s/]+)\\s*,\\s*(.+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(rule);
    if (!m.hasMatch())
        return rule;
    const QString type = m.captured(1), address = m.captured(2);
    const int prefix =
        (!type.toUpper().contains(QLatin1Char('6')) && !address.contains(QLatin1Char(':'))) ? 32 : 128;
    return QStringLiteral("%1,%2/%3,%4").arg(type, address).arg(prefix).arg(m.captured(3));
}

QPair<QStringList, int> ClashConfigService::sanitizeRuleList(const QStringList& rules) {
    QStringList out;
    int changed = 0;
    for (const auto& r : rules) {
        out << sanitizeRule(r);
        if (out.last() != r)
            ++changed;
    }
    return {out, changed};
}

void ClashConfigService::sanitizeRules(Json& config) {
    const auto it = config.find("rules");
    if (it == config.end() || !it->is_array())
        return;
    QList<size_t> positions;
    QStringList texts;
    for (size_t i = 0; i < it->size(); ++i)
        if ((*it)[i].is_string()) {
            positions << i;
            texts << q((*it)[i].get<std::string>());
        }
    if (texts.isEmpty())
        return;
    const auto [fixed, count] = sanitizeRuleList(texts);
    if (count == 0)
        return;
    for (qsizetype i = 0; i < positions.size(); ++i)
        (*it)[positions[i]] = st(fixed[i]);
    appLog(QStringLiteral(
               "[ClashConfigService] 🛠️ 规则 sanitizer 修补了 %1 条 (订阅源 IP-CIDR 缺 CIDR "
               "后缀的容错)")
               .arg(count));
}

void ClashConfigService::dropDanglingReferences(Json& config) {
    static const QSet<QString> kBuiltIns = {QStringLiteral("DIRECT"),      QStringLiteral("REJECT"),
                                            QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                            QStringLiteral("COMPATIBLE"),  QStringLiteral("GLOBAL")};
    QSet<QString> known = kBuiltIns;
    for (const char* list : {"proxies", "proxy-groups"})
        if (const auto it = config.find(list); it != config.end() && it->is_array())
            for (const Json& e : *it)
                if (e.is_object() && e.contains("name"))
                    known.insert(jsonText(e["name"]));
    const auto keysOf = [&config](const char* map) {
        QSet<QString> keys;
        if (const auto it = config.find(map); it != config.end() && it->is_object())
            for (auto k = it->begin(); k != it->end(); ++k)
                keys.insert(q(k.key()));
        return keys;
    };
    const QSet<QString> providers = keysOf("proxy-providers");
    const QSet<QString> ruleSets = keysOf("rule-providers");
    if (const auto groups = config.find("proxy-groups"); groups != config.end() && groups->is_array())
        for (auto& g : *groups) {
            if (!g.is_object())
                continue;
            const QString name = jsonText(field(g, "name"));
            bool dropped = false;
            const auto filter = [&](const char* key, const QSet<QString>& defined, const QString& what) {
                const auto it = g.find(key);
                if (it == g.end() || !it->is_array())
                    return;
                Json kept = Json::array();
                for (auto& m : *it) {
                    if (m.is_string() && !defined.contains(q(m.get<std::string>()))) {
                        appLog(QStringLiteral(
                                   "[ClashConfigService] ⚠️ 组 [%1] 的%2 [%3] 不存在，已移除")
                                   .arg(name, what, q(m.get<std::string>())));
                        dropped = true;
                        continue;
                    }
                    kept.push_back(std::move(m));
                }
                *it = std::move(kept);
            };
            filter("proxies", known, QStringLiteral("成员"));
            filter("use", providers, QStringLiteral("代理集"));
            const bool hasProxies = g.contains("proxies") && g["proxies"].is_array() && !g["proxies"].empty();
            const bool hasUse = g.contains("use") && g["use"].is_array() && !g["use"].empty();
            if (dropped && !hasProxies && !hasUse) {
                g["proxies"] = Json::array({"DIRECT"});
                appLog(QStringLiteral(
                           "[ClashConfigService] ⚠️ 组 [%1] 移除后为空，塞入 DIRECT 兜底")
                           .arg(name));
            }
        }
    const auto rules = config.find("rules");
    if (rules == config.end() || !rules->is_array())
        return;
    const QString main = firstSelectGroupName(config).value_or(QStringLiteral("DIRECT"));
    Json kept = Json::array();
    for (auto& r : *rules) {
        if (!r.is_string()) {
            kept.push_back(std::move(r));
            continue;
        }
        QString rule = q(r.get<std::string>());
        const QStringList parts = rule.split(QLatin1Char(','));
        if (parts.size() >= 3 &&
            parts[0].trimmed().compare(QLatin1String("RULE-SET"), Qt::CaseInsensitive) == 0 &&
            !ruleSets.contains(parts[1].trimmed())) {
            appLog(
                QStringLiteral("[ClashConfigService] ⚠️ 规则集 [%1] 未定义，已移除规则: %2")
                    .arg(parts[1].trimmed(), rule));
            continue;
        }
        // A sub-rule names a rule list of its own, not a policy.
        const bool subRule = parts[0].trimmed().compare(QLatin1String("SUB-RULE"), Qt::CaseInsensitive) == 0;
        if (const auto span = subRule ? std::nullopt : ClashRulesManager::policySpan(rule)) {
            const QString policy = rule.mid(span->first, span->second).trimmed();
            if (!known.contains(policy)) {
                rule = rule.left(span->first) + main + rule.mid(span->first + span->second);
                appLog(QStringLiteral(
                           "[ClashConfigService] ⚠️ 规则策略 [%1] 不存在，改用主组: %2")
                           .arg(policy, rule));
                r = st(rule);
            }
        }
        kept.push_back(std::move(r));
    }
    *rules = std::move(kept);
}

void ClashConfigService::normalizeHysteria2Auth(Json& proxy) {
    if (!proxy.is_object())
        return;
    const QString type = optText(proxy, "type").value_or(QString()).toLower();
    if (type != QStringLiteral("hysteria2") && type != QStringLiteral("hy2"))
        return;
    // "hy2" is a link scheme, not a type word the core knows.
    proxy["type"] = "hysteria2";
    const auto password = optText(proxy, "password");
    const Json& auth = field(proxy, "auth");
    if ((!password || password->isEmpty()) && auth.is_string() && !auth.get<std::string>().empty())
        proxy["password"] = auth;
    proxy.erase("auth");
}

Json ClashConfigService::normalizeProxy(const Json& proxy) {
    Json out = proxy;
    normalizeProxyInPlace(out);
    return out;
}

void ClashConfigService::normalizeProxyInPlace(Json& proxy) {
    dropNullsInPlace(proxy);
    ClashProxyMapper::repairEntry(proxy);
    if (proxy.is_object() && !proxy.contains("client-fingerprint") && proxy.contains("reality-opts"))
        proxy["client-fingerprint"] = "chrome";
}

void ClashConfigService::enforceLoopbackOnly(Json& config) {
    if (config.contains("allow-lan"))
        config["allow-lan"] = false;
    if (config.contains("bind-address"))
        config["bind-address"] = "127.0.0.1";
    if (const auto dns = config.find("dns"); dns != config.end() && dns->is_object()) {
        if (const auto listen = dns->find("listen"); listen != dns->end() && listen->is_string()) {
            const QString value = q(listen->get<std::string>());
            const int colon = int(value.lastIndexOf(QLatin1Char(':')));
            const QString port = colon >= 0 ? value.mid(colon + 1) : QStringLiteral("53");
            *listen = st(QStringLiteral("127.0.0.1:") + port);
        }
    }
}

namespace {
bool isInsideHome(const std::string& path) {
    if (path.empty())
        return true; // the core picks its own file
    if (path.front() == '/')
        return false;
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (std::string_view(path).substr(start, slash - start) == ".."sv)
            return false;
        start = slash + 1;
    }
    return true;
}

// The core reads provider and group keys without regard to case.
bool isKey(const std::string& key, std::string_view word) {
    return key.size() == word.size() && std::equal(key.begin(), key.end(), word.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}
bool anyKey(const Json& map, std::string_view word, const std::function<bool(const Json&)>& test) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (isKey(it.key(), word) && test(*it))
            return true;
    return false;
}
bool isOn(const Json& v) {
    return v.is_boolean() ? v.get<bool>() : v.is_number() && v != 0;
}
void eraseKey(Json& map, std::string_view word) {
    for (auto it = map.begin(); it != map.end();)
        it = isKey(it.key(), word) ? map.erase(it) : std::next(it);
}

// The providers of `section` whose path leaves the core's home: a file provider is dropped and
// its name returned, any other loses the path.
QSet<QString> keepSectionInHome(Json& config, const char* section, const QString& kind) {
    QSet<QString> dropped;
    const auto providers = config.find(section);
    if (providers == config.end() || !providers->is_object())
        return dropped;
    for (auto it = providers->begin(); it != providers->end();) {
        const bool outside = it->is_object() && anyKey(*it, "path", [](const Json& v) {
                                 return !isInsideHome(st(jsonText(v)));
                             });
        if (!outside) {
            ++it;
            continue;
        }
        const QString name = q(it.key());
        if (!anyKey(*it, "type",
                    [](const Json& v) { return jsonText(v).toLower() == QLatin1String("file"); })) {
            appLog(QStringLiteral("[ClashConfigService] ⚠️ %1 [%2] 的 path "
                                  "不在核心目录内，已移除 path")
                       .arg(kind, name));
            eraseKey(*it, "path");
            ++it;
            continue;
        }
        appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过 path 不在核心目录内的 %1: %2")
                   .arg(kind, name));
        dropped.insert(name);
        it = providers->erase(it);
    }
    return dropped;
}

// Whether a rule, plain or logical ("AND,((RULE-SET,x),(DOMAIN,y)),T"), matches a rule set named
// in `sets`.
bool usesRuleSet(const Json& rule, const QSet<QString>& sets) {
    if (!rule.is_string())
        return false;
    const QStringList fields = q(rule.get<std::string>()).split(QLatin1Char(','));
    const auto bare = [](const QString& f) {
        QString t = f.trimmed();
        while (t.startsWith(QLatin1Char('(')))
            t.remove(0, 1);
        while (t.endsWith(QLatin1Char(')')))
            t.chop(1);
        return t.trimmed();
    };
    for (qsizetype i = 0; i + 1 < fields.size(); ++i)
        if (bare(fields[i]).compare(QLatin1String("RULE-SET"), Qt::CaseInsensitive) == 0 &&
            sets.contains(bare(fields[i + 1])))
            return true;
    return false;
}

// A rule naming a rule set that is gone makes the core refuse the whole configuration.
void dropRulesUsing(Json& rules, const QSet<QString>& sets) {
    if (!rules.is_array())
        return;
    Json kept = Json::array();
    for (Json& rule : rules) {
        if (usesRuleSet(rule, sets)) {
            appLog(QStringLiteral(
                       "[ClashConfigService] ⏭️ 跳过引用已移除 rule-provider 的规则: %1")
                       .arg(q(rule.get<std::string>())));
            continue;
        }
        kept.push_back(std::move(rule));
    }
    rules = std::move(kept);
}
} // namespace

void ClashConfigService::keepProvidersInHome(Json& config) {
    const QSet<QString> droppedSets =
        keepSectionInHome(config, "rule-providers", QStringLiteral("rule-provider"));
    if (!droppedSets.isEmpty()) {
        if (const auto rules = config.find("rules"); rules != config.end())
            dropRulesUsing(*rules, droppedSets);
        if (const auto subRules = config.find("sub-rules"); subRules != config.end() && subRules->is_object())
            for (Json& list : *subRules)
                dropRulesUsing(list, droppedSets);
    }
    const QSet<QString> dropped =
        keepSectionInHome(config, "proxy-providers", QStringLiteral("proxy-provider"));
    const auto groups = config.find("proxy-groups");
    if (dropped.isEmpty() || groups == config.end() || !groups->is_array())
        return;
    for (Json& g : *groups) {
        if (!g.is_object())
            continue;
        bool used = false;
        bool changed = false;
        for (auto use = g.begin(); use != g.end();) {
            if (!isKey(use.key(), "use") || !use->is_array()) {
                ++use;
                continue;
            }
            Json kept = Json::array();
            for (const Json& member : *use)
                if (!(member.is_string() && dropped.contains(q(member.get<std::string>()))))
                    kept.push_back(member);
            used = used || !kept.empty();
            changed = changed || kept.size() != use->size();
            if (kept.empty()) {
                use = g.erase(use);
            } else {
                *use = std::move(kept);
                ++use;
            }
        }
        // A group left with no member source at all is refused by the core.
        const bool listed = anyKey(g, "proxies", [](const Json& v) { return v.is_array() && !v.empty(); });
        const bool includesAll = anyKey(g, "include-all", isOn) || anyKey(g, "include-all-proxies", isOn) ||
                                 anyKey(g, "include-all-providers", isOn);
        if (changed && !used && !listed && !includesAll)
            g["proxies"] = Json::array({"DIRECT"});
    }
}

void ClashConfigService::logDnsState(const Json& config, const QString& phase, const QString& label) {
    configdns::logState(config, phase, label);
}

void ClashConfigService::applyRemoteNameservers(Json& config, const DnsConfig& remote) {
    configdns::applyRemoteNameservers(config, remote);
}

void ClashConfigService::mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig) {
    configdns::merge(config, label, appConfig, DnsOverridesService::instance()->entries());
}

void ClashConfigService::mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig,
                                  const DnsOverridesService::Entries& overrides) {
    configdns::merge(config, label, appConfig, overrides);
}

void ClashConfigService::applyIpv6(Json& config) {
    configdns::applyIpv6(config, g_userIpv6, g_tunAutoIpv6);
}

void ClashConfigService::applyIpv6(Json& config, bool user, bool tunAuto) {
    configdns::applyIpv6(config, user, tunAuto);
}

ClashConfigService::BuiltProxies
ClashConfigService::cleanRawProxies(Json rawProxies, const QList<CampusNetworkMapping>& campus) {
    BuiltProxies built;
    built.campusCandidates = Json::array();
    if (!rawProxies.is_array())
        return built;
    const bool campusOn = campustargets::anyValid(campus);
    for (auto& raw : rawProxies) {
        if (!raw.is_object())
            continue;
        const QString name = optText(raw, "name").value_or(QString());
        if (name.isEmpty() ||
            isPlaceholderNode(optText(raw, "server").value_or(QString()), field(raw, "port")) ||
            portOutOfRange(raw, name))
            continue;
        // The entry is ours: its values move, only the empty ones go; then the same repairs and
        // checks as every other path.
        Json proxy = std::move(raw);
        normalizeProxyInPlace(proxy);
        normalizeHysteria2Auth(proxy);
        if (const QString problem = ClashProxyMapper::entryProblem(proxy); !problem.isEmpty()) {
            appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过核心无法运行的节点: %1 (%2)")
                       .arg(name, problem));
            continue;
        }
        if (campusOn)
            campustargets::addCandidate(built.campusCandidates, proxy, campus);
        built.pairs.append({name, std::move(proxy)});
    }
    return built;
}

QCoro::Task<QString> ClashConfigService::generateClashConfigWithRawProxies(Json rawProxies) {
    appLog(QStringLiteral("[ClashConfigService] 🔧 generateClashConfigWithRawProxies 开始"));
    const qsizetype given = rawProxies.is_array() ? qsizetype(rawProxies.size()) : 0;
    appLog(QStringLiteral("[ClashConfigService] 📦 原始代理数量: %1").arg(given));
    auto [config, proxies, preNames, campus] = co_await beginFromTemplate();
    if (campustargets::anyValid(campus))
        appLog(QStringLiteral("[ClashConfigService] 🏫 校园网域名替换已启用，%1 条映射").arg(campus.size()));
    auto cleaning = runOnWorker([raw = std::move(rawProxies), campus = campus]() mutable {
        return cleanRawProxies(std::move(raw), campus);
    });
    BuiltProxies built = co_await std::move(cleaning);
    if (built.pairs.isEmpty())
        throw NoUsableNodeError::forCount(given);
    auto probing = campustargets::targetsOf(std::move(built.campusCandidates), campus);
    QHash<QString, QString> targets = co_await std::move(probing);
    const FinishInputs in = finishInputs();
    auto finishing = runOnWorker([in, targets = std::move(targets), pairs = std::move(built.pairs),
                                  preNames = std::move(preNames), proxies = std::move(proxies),
                                  config = std::move(config)]() mutable {
        const bool logNodes = appLogEnabled();
        QStringList names;
        names.reserve(pairs.size());
        proxies.get_ref<Json::array_t&>().reserve(proxies.size() + size_t(pairs.size()));
        for (auto& [name, proxy] : pairs) {
            applyCampusTarget(proxy, targets, name);
            if (logNodes)
                appLog(QStringLiteral("[ClashConfigService] 📌 节点[%1]: %2")
                           .arg(name, configlog::proxyMap(proxy)));
            proxies.push_back(std::move(proxy));
            names << name;
        }
        appLog(QStringLiteral("[ClashConfigService] ✅ 添加 %1 个有效代理节点").arg(pairs.size()));
        pairs.clear();
        Finished finished =
            finishConfig(in, std::move(preNames), std::move(proxies), std::move(names), std::move(config));
        appLog(QStringLiteral("[ClashConfigService] ✅ 配置生成完成，长度: %1").arg(finished.text.size()));
        return finished;
    });
    Finished done = co_await std::move(finishing);
    recordCustomRules(in, done);
    co_return done.text;
}

QCoro::Task<QString> ClashConfigService::generateClashConfigWithProvider(HeaderList headers,
                                                                         QString fetchUrl) {
    appLog(QStringLiteral("[ClashConfigService] 🔗 generateClashConfigWithProvider 开始"));
    QString shown = configlog::redactQuery(fetchUrl);
    if (shown.size() > 50)
        shown = shown.left(50) + QStringLiteral("...");
    appLog(QStringLiteral("[ClashConfigService] 📡 订阅 URL: ") + shown);
    const QString word = appShortName();
    const BuilderConfig appConfig = ConfigBuilderEnv::instance()->config();
    Json config = co_await loadAndMergeTemplate();
    config["mixed-port"] = ProxyPortService::instance()->mixedPort();
    Json proxies = Json::array();
    QStringList preNames = addPreProxyNodes(proxies, appConfig);
    if (!preNames.isEmpty())
        makeProxyNamesUnique(proxies, field(config, "proxy-groups"), true, preNames);
    config["proxies"] = std::move(proxies);
    Json provider = Json::object();
    provider["type"] = "http";
    provider["url"] = st(fetchUrl);
    provider["interval"] = 86400;
    provider["path"] = "./providers/sub.yaml";
    provider["health-check"] = Json{{"enable", true}, {"url", st(connectivityCheckUrl())}, {"interval", 300}};
    if (!headers.isEmpty())
        provider["header"] = providerHeaderMap(headers);
    config["proxy-providers"] = Json{{"subscription", std::move(provider)}};
    appLog(QStringLiteral("[ClashConfigService] 📦 proxy-provider 配置已添加"));
    if (const auto it = config.find("proxy-groups"); it != config.end() && !it->is_null())
        config["proxy-groups"] = ClashRulesManager::rewriteGroupsForProvider(*it);
    if (!preNames.isEmpty())
        ClashRulesManager::addPreProxyGroup(config, preNames, firstSelectGroupName(config).value_or(word));
    // Small without node entries: it is finished here.
    const FinishInputs in = finishInputs();
    config["secret"] = st(in.secret);
    Finished done;
    done.customRulesMerged = mergeCustomRules(config, in.customRules);
    recordCustomRules(in, done);
    if (!preNames.isEmpty())
        ClashRulesManager::addForcedPreProxyRules(config, appConfig);
    ClashRulesManager::injectCoreLoopbackException(config);
    sanitizeRules(config);
    enforceLoopbackOnly(config);
    const QString text = writeConfigText(config);
    appLog(QStringLiteral("[ClashConfigService] ✅ Provider 配置生成完成，长度: %1").arg(text.size()));
    configlog::lengthAndEnd(text);
    co_return text;
}

namespace {

// What patching a subscription's own document reads of the application, taken on the UI thread.
struct PatchInputs {
    int mixedPort = 0;
    int controllerPort = 0;
    Json builtInDns;
    BuilderConfig appConfig;
    DnsOverridesService::Entries overrides;
    bool userIpv6 = false;
    bool tunAutoIpv6 = false;
};

// The document with the client's ports, controller, DNS and TUN forced and the placeholder entries
// gone: the part before the campus probes.
struct PatchedHead {
    Json config;
    QSet<QString> removed;
    qsizetype placeholders = 0;
    Json campusCandidates = Json::array();
};

} // namespace

QCoro::Task<QString> ClashConfigService::patchClashConfig(QString yamlText) {
    appLog(QStringLiteral("[ClashConfigService] 🔧 开始修补 SSPanel Clash 配置"));
    QString failure;
    try {
        PatchInputs run;
        run.mixedPort = ProxyPortService::instance()->mixedPort();
        run.controllerPort = ControllerEndpoint::port();
        run.appConfig = ConfigBuilderEnv::instance()->config();
        run.overrides = DnsOverridesService::instance()->entries();
        run.userIpv6 = g_userIpv6;
        run.tunAutoIpv6 = g_tunAutoIpv6;
        const FinishInputs in = finishInputs();
        {
            const Json builtIn = co_await m_rules.loadBuiltInTemplate();
            if (const auto dns = builtIn.find("dns"); dns != builtIn.end())
                run.builtInDns = *dns;
        }
        const QList<CampusNetworkMapping> campus = run.appConfig.campusMappings;
        auto reading = runOnWorker([text = yamlText, run = std::move(run), in, campus]() {
            PatchedHead h;
            h.config = ClashRulesManager::toPlainMap(Yaml::parse(text), "subscription document");
            Json& config = h.config;
            config["mixed-port"] = run.mixedPort;
            config.erase("port");
            config.erase("socks-port");
            config.erase("redir-port");
            appLog(QStringLiteral("[ClashConfigService] 📌 端口已修补: %1").arg(run.mixedPort));
            const QString controller = QStringLiteral("127.0.0.1:%1").arg(run.controllerPort);
            config["external-controller"] = st(controller);
            appLog(QStringLiteral("[ClashConfigService] 📌 external-controller 已修补: ") + controller);
            config["secret"] = st(in.secret);
            appLog(QStringLiteral("[ClashConfigService] 📌 API 密钥已设置"));
            // Loopback only: an open proxy on every interface would let anyone on the network in.
            config["allow-lan"] = false;
            config["bind-address"] = "127.0.0.1";
            config["mode"] = "rule";
            config["log-level"] = "debug";
            config["unified-delay"] = true;
            if (!run.builtInDns.is_null()) {
                config["dns"] = run.builtInDns;
                appLog(QStringLiteral("[ClashConfigService] 📌 DNS 配置已使用应用内置配置"));
            }
            mergeDns(config, QStringLiteral("patchClashConfig"), run.appConfig, run.overrides);
            applyIpv6(config, run.userIpv6, run.tunAutoIpv6);
            config["tun"] = Json{{"enable", false},
                                 {"stack", "gvisor"},
                                 {"dns-hijack", Json::array({"any:53"})},
                                 {"auto-route", true},
                                 {"auto-detect-interface", true}};
            if (const auto it = config.find("proxies"); it != config.end() && it->is_array()) {
                Json& list = *it;
                for (size_t i = list.size(); i-- > 0;) {
                    const Json& e = list[i];
                    if (!e.is_object() || !e.contains("name"))
                        continue;
                    const auto server = optText(e, "server");
                    if (isPlaceholderNode(server, field(e, "port"))) {
                        const QString name = jsonText(e["name"]);
                        h.removed.insert(name);
                        appLog(
                            QStringLiteral(
                                "[ClashConfigService] ⏭️ patchClashConfig 跳过信息占位节点: %1 "
                                "(%2:%3)")
                                .arg(name, server.value_or(QString()), jsonText(field(e, "port"))));
                        list.erase(list.begin() + std::ptrdiff_t(i));
                        ++h.placeholders;
                    } else if (portOutOfRange(e, jsonText(e["name"]))) {
                        h.removed.insert(jsonText(e["name"]));
                        list.erase(list.begin() + std::ptrdiff_t(i));
                    } else {
                        if (const QString problem = ClashProxyMapper::entryProblem(e); !problem.isEmpty()) {
                            const QString name = jsonText(e["name"]);
                            appLog(
                                QStringLiteral(
                                    "[ClashConfigService] ⏭️ 跳过核心无法运行的节点: %1 (%2)")
                                    .arg(name, problem));
                            h.removed.insert(name);
                            list.erase(list.begin() + std::ptrdiff_t(i));
                        }
                    }
                }
                const bool campusOn = campustargets::anyValid(campus);
                for (auto& e : list) {
                    normalizeHysteria2Auth(e);
                    if (campusOn && e.is_object())
                        campustargets::addCandidate(h.campusCandidates, e, campus);
                }
            }
            return h;
        });
        PatchedHead head = co_await std::move(reading);
        auto probing = campustargets::targetsOf(std::move(head.campusCandidates), campus);
        const QHash<QString, QString> targets = co_await std::move(probing);
        auto finishing = runOnWorker([head = std::move(head), targets, in]() mutable {
            Json& config = head.config;
            const QSet<QString>& removed = head.removed;
            if (const auto it = config.find("proxies"); it != config.end() && it->is_array()) {
                Json& list = *it;
                if (!targets.isEmpty())
                    for (auto& e : list) {
                        if (!e.is_object())
                            continue;
                        const auto server = optText(e, "server");
                        if (!server || !targets.contains(*server) || targets.value(*server) == *server)
                            continue;
                        appLog(QStringLiteral("[ClashConfigService] 🏫 [%1] server: %2 → %3")
                                   .arg(jsonText(field(e, "name")), *server, targets.value(*server)));
                        e["server"] = st(targets.value(*server));
                    }
                if (appLogEnabled())
                    for (const auto& e : list)
                        if (e.is_object() && e.contains("name"))
                            appLog(QStringLiteral("[ClashConfigService] 📌 节点[%1]: %2")
                                       .arg(jsonText(e["name"]), configlog::proxyMap(e)));
                QString kept =
                    QStringLiteral("[ClashConfigService] 📌 保留原始 proxies: %1 个节点").arg(list.size());
                if (head.placeholders > 0)
                    kept += QStringLiteral("（剔除占位 %1）").arg(head.placeholders);
                appLog(kept);
                if (!removed.isEmpty())
                    if (const auto groups = config.find("proxy-groups");
                        groups != config.end() && groups->is_array())
                        for (auto& g : *groups) {
                            if (!g.is_object() || !g.contains("proxies") || !g["proxies"].is_array())
                                continue;
                            Json members = Json::array();
                            for (auto& m : g["proxies"])
                                if (!(m.is_string() && removed.contains(q(m.get<std::string>()))))
                                    members.push_back(std::move(m));
                            if (members.empty()) {
                                members.push_back("DIRECT");
                                appLog(QStringLiteral("[ClashConfigService] ⚠️ 组 [%1] "
                                                      "清完占位节点后为空，塞入 DIRECT 兜底")
                                           .arg(jsonText(field(g, "name"))));
                            }
                            g["proxies"] = std::move(members);
                        }
                for (auto& e : list)
                    normalizeProxyInPlace(e);
                const QSet<QString> reserved = reservedNames(field(config, "proxy-groups"), false);
                const auto renames = CoreNames::makeUnique(list, reserved, in.word);
                if (const auto groups = config.find("proxy-groups"); groups != config.end())
                    CoreNames::remapGroupMembers(*groups, list, renames, reserved);
            }
            dropDanglingReferences(config);
            Finished finished;
            finished.customRulesMerged = mergeCustomRules(config, in.customRules);
            ClashRulesManager::injectCoreLoopbackException(config);
            sanitizeRules(config);
            enforceLoopbackOnly(config);
            keepProvidersInHome(config);
            finished.text = writeConfigText(config);
            appLog(QStringLiteral("[ClashConfigService] ✅ SSPanel 配置修补完成"));
            configlog::lengthAndEnd(finished.text);
            return finished;
        });
        Finished done = co_await std::move(finishing);
        recordCustomRules(in, done);
        co_return done.text;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    appLog(QStringLiteral("[ClashConfigService] ❌ 修补配置失败: ") + failure);
    appLog(QStringLiteral("[ClashConfigService] 堆栈: <no trace>"));
    co_return yamlText;
}
