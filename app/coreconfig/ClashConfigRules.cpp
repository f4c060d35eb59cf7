/*
 * Edits the rules and groups of a configuration map in place so that they refer to things that
 * exist and parse as intended. mergeCustomRules puts the user's rules ahead of those already
 * there, and its result decides whether the caller stores their hash. sanitizeRules has to run
 * after that merge, so that custom rules also get a missing prefix length. dropDanglingReferences
 * first collects the defined names, then filters group members and finally checks the rules
 * against the same set.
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

// Collects the names from the entries in config["proxies"]. When the proxies are already written
// text, the map holds no entries to read, so finishSteps passes the names to the other overload
// instead.
bool ClashConfigService::mergeCustomRules(Json& config, const QStringList& rules) {
    if (rules.isEmpty())
        return false;
    QStringList names;
    if (const auto proxies = config.find("proxies"); proxies != config.end() && proxies->is_array())
        for (const auto& p : *proxies)
            if (p.is_object() && p.contains("name"))
                names << jsonText(p["name"]);
    return mergeCustomRules(config, rules, names);
}

// Returns true once config["rules"] has been replaced by the merged list. An empty rule list or a
// caught exception gives false, and the exception is logged rather than passed on.
bool ClashConfigService::mergeCustomRules(Json& config, const QStringList& rules,
                                          const QStringList& proxyNames) {
    if (rules.isEmpty())
        return false;
    try {
        appLog(QStringLiteral("[ClashConfigService] 加载 %1 条自定义规则").arg(rules.size()));
        // The first select group is the policy handed to the mapping below as the main one;
        // without such a group the short app name takes its place.
        const QString main = firstSelectGroupName(config).value_or(appShortName());
        // Rules may name built-ins, groups and the configuration's own proxies (not provider ones).
        QSet<QString> known = reservedNames(field(config, "proxy-groups"), false);
        // "$app_name" is replaced in the final text only at the very end, so the names are entered
        // here as they will read there.
        for (const QString& name : proxyNames)
            known.insert(resolvedName(name));
        // The core acts on the first rule that matches, so custom rules must precede the
        // template's to win. With a custom DOMAIN,a.com,DIRECT in front, a later template rule for
        // a.com no longer takes effect.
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
    // The address part admits no slash, so a rule that already has a prefix does not match. The
    // last group takes the whole remainder, policy and options together.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(IP-CIDR6|IP6-CIDR|IP-CIDR)\\s*,\\s*([^,\\s/]+)\\s*,\\s*(.+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(rule);
    if (!m.hasMatch())
        return rule;
    const QString type = m.captured(1), address = m.captured(2);
    // Either a 6 in the type or a colon in the address selects 128, so a colon address under plain
    // IP-CIDR gets /128 as well.
    const int prefix =
        (!type.toUpper().contains(QLatin1Char('6')) && !address.contains(QLatin1Char(':'))) ? 32 : 128;
    // The remainder is filled in last, so a percent sign followed by a digit in a policy name is
    // not taken for a place marker.
    return QStringLiteral("%1,%2/%3,%4").arg(type, address).arg(prefix).arg(m.captured(3));
}

// The result has the same length and order as the input, which sanitizeRules needs to put each
// text back. The number counts the rules whose text changed.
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
    // Remembers where each text came from, since entries that are not strings are passed over: for
    // string, object, string the positions are 0 and 2, and the second fixed text goes back to 2.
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
    // Both lists are read in full before any group is filtered, because a group may name another
    // one that stands later in the list.
    for (const char* list : {"proxies", "proxy-groups"})
        if (const auto it = config.find(list); it != config.end() && it->is_array())
            for (const Json& e : *it)
                if (e.is_object() && e.contains("name"))
                    known.insert(jsonText(e["name"]));
    // A missing map gives an empty set, so each string reference to it then counts as undefined.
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
            // Keeps the order of the remaining members and leaves entries that are not strings
            // alone. Both calls below share the dropped flag.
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
            // Only a group emptied by this pass gets DIRECT: [gone] without "use" becomes
            // [DIRECT], while a group that still has a provider, or that arrived empty, is left as
            // it is.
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
        // Needs at least three parts, as in "RULE-SET,ads,REJECT". The type is compared without
        // regard to case, the set's name exactly.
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
                // Only the span of the policy is replaced, so whatever follows it, such as
                // no-resolve, survives: with main group Main, "DOMAIN,a.com,Gone" becomes
                // "DOMAIN,a.com,Main".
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
