/*
 * Builds finished configuration text from proxies that arrive as JSON entries, or from a
 * subscription address that the core fetches itself. Raw entries are cleaned on a worker, probed
 * for campus targets, then joined to the pre-proxy nodes in a second worker step that ends in
 * finishConfig. The provider path has no node entries to map, so it runs its own closing steps
 * directly in the coroutine. Both paths take the secret and custom rules from finishInputs, and
 * store the rules hash through recordCustomRules once the rules have been merged.
 */
#include "coreconfig/ClashConfigService.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "coreconfig/CampusTargets.h"
#include "coreconfig/ClashConfigParts.h"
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

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <functional>
#include <stdexcept>
#include <string_view>

using namespace configtext;
using namespace clashconfigparts;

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
        // A repeated header overwrites the value but keeps the first spelling: "User-Agent" with
        // a, then "user-agent" with b, leaves "User-Agent": ["b"].
        map[spelling.value(key)] = Json::array({st(value)});
    }
    return map;
}
} // namespace

// Brings both spellings of the type to one form and folds auth into password: {type: hy2, auth: x}
// becomes {type: hysteria2, password: x}. Entries of another type, and values that are not
// objects, are left untouched.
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
    // A filled password wins over auth, and auth is removed in either case. The removal comes last
    // because auth is still read just above.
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
    // The nulls must be gone by now: contains() is also true for a key that holds null, so a null
    // client-fingerprint would otherwise block the default.
    if (proxy.is_object() && !proxy.contains("client-fingerprint") && proxy.contains("reality-opts"))
        proxy["client-fingerprint"] = "chrome";
}

// Takes the list by value so that entries can be moved out of it. Anything but an array gives an
// empty result, which the caller turns into NoUsableNodeError.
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
        // These checks read raw, so they have to come before its values are moved out. An entry
        // without a name is dropped here too.
        if (name.isEmpty() ||
            isPlaceholderNode(optText(raw, "server").value_or(QString()), field(raw, "port")) ||
            portOutOfRange(raw, name))
            continue;
        // The entry is ours: its values move, only the empty ones go; then the same repairs and
        // checks as every other path.
        Json proxy = std::move(raw);
        normalizeProxyInPlace(proxy);
        normalizeHysteria2Auth(proxy);
        // The entry is judged after both repairs, so a hy2 entry that carries just auth is checked
        // as hysteria2 with a password.
        if (const QString problem = ClashProxyMapper::entryProblem(proxy); !problem.isEmpty()) {
            appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过核心无法运行的节点: %1 (%2)")
                       .arg(name, problem));
            continue;
        }
        // The candidate is taken from proxy before the entry is moved into pairs.
        if (campusOn)
            campustargets::addCandidate(built.campusCandidates, proxy, campus);
        built.pairs.append({name, std::move(proxy)});
    }
    return built;
}

QCoro::Task<QByteArray> ClashConfigService::generateClashConfigWithRawProxies(Json rawProxies) {
    appLog(QStringLiteral("[ClashConfigService] 🔧 generateClashConfigWithRawProxies 开始"));
    // Counted before the list is moved to the worker. It includes entries that cleaning will drop,
    // and it is the number shown when none remains.
    const qsizetype given = rawProxies.is_array() ? qsizetype(rawProxies.size()) : 0;
    appLog(QStringLiteral("[ClashConfigService] 📦 原始代理数量: %1").arg(given));
    auto [config, proxies, preNames, campus] = co_await beginFromTemplate();
    if (campustargets::anyValid(campus))
        appLog(QStringLiteral("[ClashConfigService] 🏫 校园网域名替换已启用，%1 条映射").arg(campus.size()));
    // campus is copied because targetsOf needs it again below, while the raw list is not used
    // again and can be moved.
    auto cleaning = runOnWorker([raw = std::move(rawProxies), campus = campus]() mutable {
        return cleanRawProxies(std::move(raw), campus);
    });
    BuiltProxies built = co_await std::move(cleaning);
    // Stops before any probing starts when cleaning left nothing.
    if (built.pairs.isEmpty())
        throw NoUsableNodeError::forCount(given);
    auto probing = campustargets::targetsOf(std::move(built.campusCandidates), campus);
    QHash<QString, QString> targets = co_await std::move(probing);
    // Gathered before the hand-off, so the worker uses one snapshot of the secret, rules and
    // settings, and recordCustomRules later stores the hash belonging to those same rules.
    const FinishInputs in = finishInputs();
    auto finishing = runOnWorker([in, targets = std::move(targets), pairs = std::move(built.pairs),
                                  preNames = std::move(preNames), proxies = std::move(proxies),
                                  config = std::move(config)]() mutable {
        const bool logNodes = appLogEnabled();
        QStringList names;
        names.reserve(pairs.size());
        // proxies already holds the pre-proxy nodes. The cleaned nodes go behind them, because
        // finishConfig expects the order of preNames followed by names.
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
        // The entries were moved out above, so just empty shells are left. Their count had to be
        // logged before this.
        pairs.clear();
        Finished finished =
            finishConfig(in, std::move(preNames), std::move(proxies), std::move(names), std::move(config));
        if (appLogEnabled())
            appLog(QStringLiteral("[ClashConfigService] ✅ 配置生成完成，长度: %1")
                       .arg(configlog::textLength(finished.text)));
        return finished;
    });
    Finished done = co_await std::move(finishing);
    // Reached only when finishing succeeded, so a failed run stores no hash.
    recordCustomRules(in, done);
    co_return done.text;
}

QCoro::Task<QByteArray> ClashConfigService::generateClashConfigWithProvider(HeaderList headers,
                                                                            QString fetchUrl) {
    appLog(QStringLiteral("[ClashConfigService] 🔗 generateClashConfigWithProvider 开始"));
    // Only this redacted and shortened form is logged; the provider entry below gets the full
    // address.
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
    // Done before the group and the forced rules are added, since both refer to the pre-proxy
    // nodes by the names in preNames, which this call updates.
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
    // The template's groups are rewritten before the pre-proxy group is added, so that group does
    // not pass through the rewrite.
    if (const auto it = config.find("proxy-groups"); it != config.end() && !it->is_null())
        config["proxy-groups"] = ClashRulesManager::rewriteGroupsForProvider(*it);
    if (!preNames.isEmpty())
        ClashRulesManager::addPreProxyGroup(config, preNames, firstSelectGroupName(config).value_or(word));
    // Small without node entries: it is finished here.
    const FinishInputs in = finishInputs();
    config["secret"] = st(in.secret);
    Finished done;
    // This overload reads the known names from config["proxies"], so the pre-proxy nodes must
    // already be in place there.
    done.customRulesMerged = mergeCustomRules(config, in.customRules);
    recordCustomRules(in, done);
    // From here the steps follow the order of finishSteps: forced rules after custom ones, then
    // the loopback exception, and sanitizing once the list holds them all.
    if (!preNames.isEmpty())
        ClashRulesManager::addForcedPreProxyRules(config, appConfig);
    ClashRulesManager::injectCoreLoopbackException(config);
    sanitizeRules(config);
    enforceLoopbackOnly(config);
    const QByteArray text = writeConfigText(config);
    if (appLogEnabled())
        appLog(QStringLiteral("[ClashConfigService] ✅ Provider 配置生成完成，长度: %1")
                   .arg(configlog::textLength(text)));
    configlog::lengthAndEnd(text);
    co_return text;
}
