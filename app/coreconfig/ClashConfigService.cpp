#include "coreconfig/ClashConfigService.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/CoreNames.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"

#include <QRegularExpression>

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace {

using namespace std::string_view_literals;
std::optional<QString> g_secret;
bool g_userIpv6 = false;
bool g_tunAutoIpv6 = false;
} // namespace

QString ClashConfigService::appShortName() {
    return ::appShortName();
}

std::optional<QString> ClashConfigService::controllerSecret() {
    return g_secret;
}

QString ClashConfigService::randomSecret() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString secret;
    while (secret.size() < 16) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1)
            throw std::runtime_error("secure random generator unavailable");
        // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
        if (byte < 248)
            secret.append(QLatin1Char(kAlphabet[byte % 62]));
    }
    g_secret = secret;
    // Every controller request of the run sends the secret the configurations carry.
    ControllerEndpoint::setControllerSecretSource([] { return g_secret.value_or(QString()); });
    return secret;
}

QString ClashConfigService::ensureControllerSecret() {
    return g_secret ? *g_secret : randomSecret();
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

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string st(const QString& s) {
    return s.toStdString();
}

std::optional<QString> optText(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

const Json& field(const Json& map, const char* key) {
    static const Json null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

// A proxy map as it may be logged: "{key: value, ...}" with every credential masked, written
// straight into one buffer (it is logged once per node, so it must stay cheap).
void appendLogValue(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", "sv;
            first = false;
            out += it.key();
            out += ": "sv;
            if (ClashProxyMapper::isCredentialKey(it.key()) && !it->is_null())
                out += "[REDACTED]"sv;
            else
                appendLogValue(out, *it);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", "sv;
            first = false;
            appendLogValue(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        out += v.get_ref<const std::string&>();
        break;
    // The same text dump() gives, without setting up its serializer for one scalar.
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true"sv : "false"sv;
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<Json::number_integer_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<Json::number_unsigned_t>());
        break;
    case Json::value_t::null:
        out += "null"sv;
        break;
    default:
        out += v.dump();
    }
}

QString logMap(const Json& proxy, const char* prefix = "") {
    std::string out;
    out.reserve(512);
    out += prefix;
    appendLogValue(out, proxy);
    return QString::fromStdString(out);
}

void logLengthAndEnd(const QString& text) {
    appLog(QStringLiteral("[ClashConfigService] 📄 最终 Clash 配置（%1 字符）:").arg(text.size()));
    appLog(QStringLiteral("[ClashConfigService] ═══ 配置输出结束 ═══"));
}

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

bool anyValid(const QList<CampusNetworkMapping>& mappings) {
    for (const auto& m : mappings)
        if (m.isValid())
            return true;
    return false;
}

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

QString redactQuery(const QString& address) {
    QUrl url(address);
    if (!url.isValid() || !url.hasQuery())
        return address;
    QUrlQuery query(url);
    auto items = query.queryItems();
    for (auto& item : items)
        item.second = QStringLiteral("[REDACTED]");
    query.setQueryItems(items);
    url.setQuery(query);
    return url.toString();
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
        bool hasNull = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            hasNull = hasNull || it->is_null();
            if (it->is_structured())
                dropNullsInPlace(*it);
        }
        if (hasNull)
            value = dropNullValues(value);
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
    ConfigBuilderEnv* env = ConfigBuilderEnv::instance();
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

QCoro::Task<QHash<QString, QString>>
ClashConfigService::resolveCampusTargets(Json proxies, QList<CampusNetworkMapping> mappings) {
    QHash<QString, QString> resolved;
    if (!anyValid(mappings))
        co_return resolved;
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
        if (port < 1)
            port = 443;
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
        if (hasTarget)
            probes.emplace_back(
                server, ConfigBuilderEnv::instance()->probeCampus(*m, server, firstPort.value(server)));
    }
    for (auto& [server, task] : probes)
        if (const auto target = co_await std::move(task))
            resolved.insert(server, *target);
    co_return resolved;
}

QCoro::Task<QHash<QString, QString>>
ClashConfigService::campusTargetsOf(const QList<QPair<QString, Json>>& pairs,
                                    const QList<CampusNetworkMapping>& campus) {
    if (!anyValid(campus))
        co_return QHash<QString, QString>();
    Json all = Json::array();
    for (const auto& [n, p] : pairs)
        all.push_back(p);
    co_return co_await resolveCampusTargets(std::move(all), campus);
}

int ClashConfigService::applyCampusTarget(Json& proxy, const QHash<QString, QString>& targets,
                                          const QString& name) {
    if (targets.isEmpty())
        return 0;
    const auto server = optText(proxy, "server");
    if (!server)
        return 0;
    const auto it = targets.constFind(*server);
    if (it == targets.constEnd() || *it == *server)
        return 0;
    appLog(QStringLiteral("[ClashConfigService] 🏫 [%1] 替换: %2 → %3").arg(name, *server, *it));
    proxy["server"] = st(*it);
    return 1;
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

QCoro::Task<QString> ClashConfigService::generateClashConfig(QList<ProxyNode> nodes) {
    const QString word = appShortName();
    auto [config, proxies, preNames, campus] = co_await beginFromTemplate();
    QStringList names;
    names.reserve(nodes.size());
    proxies.get_ref<Json::array_t&>().reserve(proxies.size() + size_t(nodes.size()));
    appLog(QStringLiteral("[ClashConfigService] 📋 开始处理 %1 个节点").arg(nodes.size()));
    QList<QPair<QString, Json>> pairs;
    pairs.reserve(nodes.size());
    int skipped = 0;
    for (const auto& node : std::as_const(nodes)) {
        if (isPlaceholderNode(node)) {
            appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过信息占位节点: %1 (%2:%3)")
                       .arg(node.name, node.server)
                       .arg(node.port));
            ++skipped;
            continue;
        }
        std::optional<Json> proxy = ClashProxyMapper::toClashProxy(node);
        if (!proxy)
            continue; // the mapping logged why the core cannot run it
        appLog(logMap(*proxy, "[ClashConfigService] 节点配置: "));
        pairs.append({node.name, std::move(*proxy)});
    }
    const QHash<QString, QString> targets = co_await campusTargetsOf(pairs, campus);
    int replaced = 0;
    for (auto& [name, proxy] : pairs) {
        replaced += applyCampusTarget(proxy, targets, name);
        proxies.push_back(std::move(proxy));
        names << name;
    }
    if (skipped > 0)
        appLog(QStringLiteral("[ClashConfigService] 共跳过 %1 个信息占位节点").arg(skipped));
    if (pairs.isEmpty())
        throw NoUsableNodeError::forCount(nodes.size());
    if (anyValid(campus))
        appLog(
            QStringLiteral("[ClashConfigService] 🏫 校园网替换完成: %1/%2").arg(replaced).arg(pairs.size()));
    co_return co_await finishConfig(word, preNames, std::move(proxies), names, std::move(config));
}

QCoro::Task<QString> ClashConfigService::finishConfig(QString word, QStringList preNames, Json proxies,
                                                      QStringList nodeNames, Json config) {
    // Groups, the pre-proxy group and the rules below all use the names the proxies end up with.
    QStringList names = preNames + nodeNames;
    if (makeProxyNamesUnique(proxies, field(config, "proxy-groups"), !preNames.isEmpty(), names)) {
        nodeNames = names.mid(preNames.size());
        preNames = names.mid(0, preNames.size());
    }
    for (auto& p : proxies)
        dropNullsInPlace(p);
    config["proxies"] = std::move(proxies);
    if (const auto it = config.find("proxy-groups"); it != config.end() && !it->is_null())
        config["proxy-groups"] = ClashRulesManager::rewriteTemplateGroups(*it, nodeNames);
    if (!preNames.isEmpty())
        ClashRulesManager::addPreProxyGroup(config, preNames, firstSelectGroupName(config).value_or(word));
    config["secret"] = st(ensureControllerSecret());
    co_await mergeCustomRules(config);
    if (!preNames.isEmpty())
        ClashRulesManager::addForcedPreProxyRules(config, ConfigBuilderEnv::instance()->config());
    ClashRulesManager::injectCoreLoopbackException(config);
    sanitizeRules(config);
    enforceLoopbackOnly(config);
    keepProvidersInHome(config);
    const QString text = writeConfigText(config);
    logLengthAndEnd(text);
    co_return text;
}

QCoro::Task<> ClashConfigService::mergeCustomRules(Json& config) {
    try {
        CustomRulesService* custom = CustomRulesService::instance();
        const QStringList rules = custom->mergedRules();
        if (rules.isEmpty())
            co_return;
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
            for (const auto& r : *it)
                merged.push_back(r);
        config["rules"] = std::move(merged);
        custom->storeRulesHash();
        appLog(QStringLiteral("[ClashConfigService] 自定义规则已合并到配置"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ClashConfigService] 合并自定义规则失败: ") + errorText(e));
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
    Json out = dropNullValues(proxy);
    if (out.is_object() && !out.contains("client-fingerprint") && out.contains("reality-opts") &&
        !out["reality-opts"].is_null())
        out["client-fingerprint"] = "chrome";
    return out;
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
} // namespace

void ClashConfigService::keepProvidersInHome(Json& config) {
    const auto providers = config.find("proxy-providers");
    if (providers == config.end() || !providers->is_object())
        return;
    QSet<QString> dropped;
    for (auto it = providers->begin(); it != providers->end();) {
        const auto path = it->is_object() ? optText(*it, "path") : std::nullopt;
        if (!path || isInsideHome(st(*path))) {
            ++it;
            continue;
        }
        const QString name = q(it.key());
        if (optText(*it, "type").value_or(QString()).toLower() != QLatin1String("file")) {
            appLog(QStringLiteral("[ClashConfigService] ⚠️ proxy-provider [%1] 的 path "
                                  "不在核心目录内，已移除 path")
                       .arg(name));
            it->erase("path");
            ++it;
            continue;
        }
        appLog(QStringLiteral(
                   "[ClashConfigService] ⏭️ 跳过 path 不在核心目录内的 proxy-provider: %1")
                   .arg(name));
        dropped.insert(name);
        it = providers->erase(it);
    }
    const auto groups = config.find("proxy-groups");
    if (dropped.isEmpty() || groups == config.end() || !groups->is_array())
        return;
    for (Json& g : *groups) {
        const auto use = g.is_object() ? g.find("use") : g.end();
        if (!g.is_object() || use == g.end() || !use->is_array())
            continue;
        Json kept = Json::array();
        for (const Json& member : *use)
            if (!(member.is_string() && dropped.contains(q(member.get<std::string>()))))
                kept.push_back(member);
        if (kept.empty())
            g.erase("use");
        else
            *use = std::move(kept);
        // A group left with no member source at all is refused by the core.
        const bool listed = g.contains("proxies") && g["proxies"].is_array() && !g["proxies"].empty();
        const auto on = [&g](const char* key) {
            const auto v = g.find(key);
            return v != g.end() && (v->is_boolean() ? v->get<bool>() : v->is_number() && *v != 0);
        };
        const bool includesAll =
            on("include-all") || on("include-all-proxies") || on("include-all-providers");
        if (!g.contains("use") && !listed && !includesAll)
            g["proxies"] = Json::array({"DIRECT"});
    }
}

void ClashConfigService::logDnsState(const Json& config, const QString& phase, const QString& label) {
    const auto dns = config.find("dns");
    if (dns == config.end() || !dns->is_object()) {
        appLog(QStringLiteral("[ClashConfigService] 🌐 DNS %1 (%2): 无 dns 块").arg(phase, label));
        return;
    }
    appLog(QStringLiteral("[ClashConfigService] 🌐 DNS %1 (%2): nameserver=%3, proxy-server-nameserver=%4")
               .arg(phase, label, q(field(*dns, "nameserver").dump()),
                    q(field(*dns, "proxy-server-nameserver").dump())));
}

void ClashConfigService::applyRemoteNameservers(Json& config, const DnsConfig& remote) {
    if (!remote.enabled || (remote.nameservers.isEmpty() && remote.proxyServerNameservers.isEmpty()))
        return;
    Json dns = config.contains("dns") && config["dns"].is_object() ? config["dns"] : Json{{"enable", true}};
    auto list = [](const QStringList& l) {
        Json out = Json::array();
        for (const auto& s : l)
            out.push_back(st(s));
        return out;
    };
    if (!remote.nameservers.isEmpty()) {
        dns["nameserver"] = list(remote.nameservers);
        appLog(
            QStringLiteral("[DnsDefaults] 🔧 OSS 覆盖 dns.nameserver (%1 条)").arg(remote.nameservers.size()));
    }
    if (!remote.proxyServerNameservers.isEmpty()) {
        dns["proxy-server-nameserver"] = list(remote.proxyServerNameservers);
        appLog(QStringLiteral("[DnsDefaults] 🔧 OSS 覆盖 dns.proxy-server-nameserver (%1 条)")
                   .arg(remote.proxyServerNameservers.size()));
    }
    config["dns"] = std::move(dns);
}

void ClashConfigService::mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig) {
    const auto& remote = appConfig.dns;
    appLog(QStringLiteral("[ClashConfigService] 🔎 DNS 合并前 (%1): OSS enabled=%2, nameservers=%3, "
                          "proxyServerNameservers=%4")
               .arg(label, boolText(remote.enabled))
               .arg(remote.nameservers.size())
               .arg(remote.proxyServerNameservers.size()));
    logDnsState(config, QStringLiteral("合并前"), label);
    applyRemoteNameservers(config, remote);
    const DnsOverridesService* overrides = DnsOverridesService::instance();
    overrides->applyToConfig(config);
    logDnsState(config, QStringLiteral("合并后"), label);
}

void ClashConfigService::applyIpv6(Json& config) {
    const bool effective = g_userIpv6 || g_tunAutoIpv6;
    config["ipv6"] = effective;
    if (const auto dns = config.find("dns"); dns != config.end() && dns->is_object())
        (*dns)["ipv6"] = effective;
    appLog(QStringLiteral("[ClashConfigService] 🌐 IPv6: effective=%1 (user=%2, tunAuto=%3)")
               .arg(boolText(effective), boolText(g_userIpv6), boolText(g_tunAutoIpv6)));
}

QCoro::Task<QString> ClashConfigService::generateClashConfigWithRawProxies(Json rawProxies) {
    appLog(QStringLiteral("[ClashConfigService] 🔧 generateClashConfigWithRawProxies 开始"));
    const qsizetype given = rawProxies.is_array() ? qsizetype(rawProxies.size()) : 0;
    appLog(QStringLiteral("[ClashConfigService] 📦 原始代理数量: %1").arg(given));
    const QString word = appShortName();
    auto [config, proxies, preNames, campus] = co_await beginFromTemplate();
    QStringList names;
    if (anyValid(campus))
        appLog(QStringLiteral("[ClashConfigService] 🏫 校园网域名替换已启用，%1 条映射").arg(campus.size()));
    QList<QPair<QString, Json>> pairs;
    if (rawProxies.is_array())
        for (const auto& raw : rawProxies) {
            if (!raw.is_object())
                continue;
            const QString name = optText(raw, "name").value_or(QString());
            if (name.isEmpty() ||
                isPlaceholderNode(optText(raw, "server").value_or(QString()), field(raw, "port")) ||
                portOutOfRange(raw, name))
                continue;
            Json copy = Json::object();
            for (auto it = raw.begin(); it != raw.end(); ++it)
                if (!it->is_null())
                    copy[it.key()] = *it;
            normalizeHysteria2Auth(copy);
            if (!copy.contains("client-fingerprint") && copy.contains("reality-opts"))
                copy["client-fingerprint"] = "chrome";
            pairs.append({name, std::move(copy)});
        }
    if (pairs.isEmpty())
        throw NoUsableNodeError::forCount(given);
    const QHash<QString, QString> targets = co_await campusTargetsOf(pairs, campus);
    for (auto& [name, proxy] : pairs) {
        applyCampusTarget(proxy, targets, name);
        appLog(QStringLiteral("[ClashConfigService] 📌 节点[%1]: %2").arg(name, logMap(proxy)));
        proxies.push_back(std::move(proxy));
        names << name;
    }
    appLog(QStringLiteral("[ClashConfigService] ✅ 添加 %1 个有效代理节点").arg(pairs.size()));
    const QString text = co_await finishConfig(word, preNames, std::move(proxies), names, std::move(config));
    appLog(QStringLiteral("[ClashConfigService] ✅ 配置生成完成，长度: %1").arg(text.size()));
    co_return text;
}

QCoro::Task<QString> ClashConfigService::generateClashConfigWithProvider(HeaderList headers,
                                                                         QString fetchUrl) {
    appLog(QStringLiteral("[ClashConfigService] 🔗 generateClashConfigWithProvider 开始"));
    QString shown = redactQuery(fetchUrl);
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
    config["secret"] = st(ensureControllerSecret());
    co_await mergeCustomRules(config);
    if (!preNames.isEmpty())
        ClashRulesManager::addForcedPreProxyRules(config, appConfig);
    ClashRulesManager::injectCoreLoopbackException(config);
    sanitizeRules(config);
    enforceLoopbackOnly(config);
    const QString text = writeConfigText(config);
    appLog(QStringLiteral("[ClashConfigService] ✅ Provider 配置生成完成，长度: %1").arg(text.size()));
    logLengthAndEnd(text);
    co_return text;
}

QCoro::Task<QString> ClashConfigService::patchClashConfig(QString yamlText) {
    appLog(QStringLiteral("[ClashConfigService] 🔧 开始修补 SSPanel Clash 配置"));
    QString failure;
    try {
        Json config = ClashRulesManager::toPlainMap(Yaml::parse(yamlText), "subscription document");
        const int port = ProxyPortService::instance()->mixedPort();
        config["mixed-port"] = port;
        config.erase("port");
        config.erase("socks-port");
        config.erase("redir-port");
        appLog(QStringLiteral("[ClashConfigService] 📌 端口已修补: %1").arg(port));
        const QString controller = QStringLiteral("127.0.0.1:%1").arg(ControllerEndpoint::port());
        config["external-controller"] = st(controller);
        appLog(QStringLiteral("[ClashConfigService] 📌 external-controller 已修补: ") + controller);
        config["secret"] = st(ensureControllerSecret());
        appLog(QStringLiteral("[ClashConfigService] 📌 API 密钥已设置"));
        // Loopback only: an open proxy on every interface would let anyone on the network in.
        config["allow-lan"] = false;
        config["bind-address"] = "127.0.0.1";
        config["mode"] = "rule";
        config["log-level"] = "debug";
        config["unified-delay"] = true;
        const Json builtIn = co_await m_rules.loadBuiltInTemplate();
        if (const auto dns = builtIn.find("dns"); dns != builtIn.end() && !dns->is_null()) {
            config["dns"] = *dns;
            appLog(QStringLiteral("[ClashConfigService] 📌 DNS 配置已使用应用内置配置"));
        }
        const BuilderConfig appConfig = ConfigBuilderEnv::instance()->config();
        mergeDns(config, QStringLiteral("patchClashConfig"), appConfig);
        applyIpv6(config);
        config["tun"] = Json{{"enable", false},
                             {"stack", "gvisor"},
                             {"dns-hijack", Json::array({"any:53"})},
                             {"auto-route", true},
                             {"auto-detect-interface", true}};
        if (const auto it = config.find("proxies"); it != config.end() && it->is_array()) {
            Json& list = *it;
            QSet<QString> removed;
            qsizetype placeholders = 0;
            for (size_t i = list.size(); i-- > 0;) {
                const Json& e = list[i];
                if (!e.is_object() || !e.contains("name"))
                    continue;
                const auto server = optText(e, "server");
                if (isPlaceholderNode(server, field(e, "port"))) {
                    const QString name = jsonText(e["name"]);
                    removed.insert(name);
                    appLog(QStringLiteral(
                               "[ClashConfigService] ⏭️ patchClashConfig 跳过信息占位节点: %1 "
                               "(%2:%3)")
                               .arg(name, server.value_or(QString()), jsonText(field(e, "port"))));
                    list.erase(list.begin() + std::ptrdiff_t(i));
                    ++placeholders;
                } else if (portOutOfRange(e, jsonText(e["name"]))) {
                    removed.insert(jsonText(e["name"]));
                    list.erase(list.begin() + std::ptrdiff_t(i));
                }
            }
            for (auto& e : list)
                normalizeHysteria2Auth(e);
            const QList<CampusNetworkMapping> campus = appConfig.campusMappings;
            if (anyValid(campus)) {
                Json maps = Json::array();
                for (const auto& e : list)
                    if (e.is_object())
                        maps.push_back(e);
                const auto targets = co_await resolveCampusTargets(maps, campus);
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
            }
            for (const auto& e : list)
                if (e.is_object() && e.contains("name"))
                    appLog(QStringLiteral("[ClashConfigService] 📌 节点[%1]: %2")
                               .arg(jsonText(e["name"]), logMap(e)));
            QString kept =
                QStringLiteral("[ClashConfigService] 📌 保留原始 proxies: %1 个节点").arg(list.size());
            if (placeholders > 0)
                kept += QStringLiteral("（剔除占位 %1）").arg(placeholders);
            appLog(kept);
            if (!removed.isEmpty())
                if (const auto groups = config.find("proxy-groups");
                    groups != config.end() && groups->is_array())
                    for (auto& g : *groups) {
                        if (!g.is_object() || !g.contains("proxies") || !g["proxies"].is_array())
                            continue;
                        Json members = Json::array();
                        for (const auto& m : g["proxies"])
                            if (!(m.is_string() && removed.contains(q(m.get<std::string>()))))
                                members.push_back(m);
                        if (members.empty()) {
                            members.push_back("DIRECT");
                            appLog(QStringLiteral("[ClashConfigService] ⚠️ 组 [%1] "
                                                  "清完占位节点后为空，塞入 DIRECT 兜底")
                                       .arg(jsonText(field(g, "name"))));
                        }
                        g["proxies"] = std::move(members);
                    }
            for (auto& e : list)
                e = normalizeProxy(e);
            const QSet<QString> reserved = reservedNames(field(config, "proxy-groups"), false);
            const auto renames = CoreNames::makeUnique(list, reserved, appShortName());
            if (const auto groups = config.find("proxy-groups"); groups != config.end())
                CoreNames::remapGroupMembers(*groups, list, renames, reserved);
        }
        co_await mergeCustomRules(config);
        ClashRulesManager::injectCoreLoopbackException(config);
        sanitizeRules(config);
        enforceLoopbackOnly(config);
        keepProvidersInHome(config);
        const QString text = writeConfigText(config);
        appLog(QStringLiteral("[ClashConfigService] ✅ SSPanel 配置修补完成"));
        logLengthAndEnd(text);
        co_return text;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    appLog(QStringLiteral("[ClashConfigService] ❌ 修补配置失败: ") + failure);
    appLog(QStringLiteral("[ClashConfigService] 堆栈: <no trace>"));
    co_return yamlText;
}
