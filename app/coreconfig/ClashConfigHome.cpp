/*
 * Confines a configuration to this machine and to the core's own directory. enforceLoopbackOnly
 * rewrites the listening addresses, while keepProvidersInHome finds providers whose path leads
 * outside the home and either strips the path or drops the provider. Dropping one has consequences
 * elsewhere, so the same pass also removes the rules and group entries that name it. Both edit the
 * given document in place and expect to see it after other steps have added their parts.
 */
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

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <functional>
#include <stdexcept>
#include <string_view>

using namespace configtext;

namespace {
using namespace std::string_view_literals;
} // namespace

// allow-lan and bind-address are changed only where they are present; absent keys are not added
// here.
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
// A purely textual test on a relative path; the file system is not consulted. An absolute path is
// refused even if it happens to point into the home.
bool isInsideHome(const std::string& path) {
    if (path.empty())
        return true; // the core picks its own file
    if (path.front() == '/')
        return false;
    // Walks the segments between slashes. For "a/../b" the segments are "a", "..", and the walk
    // stops with false; "..a/b" passes because a segment must equal ".." exactly. The last segment
    // ends at path.size(), after which start is one past it and the loop ends.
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
    // Only the document's key is lowered, so word must be given in lower case.
    return key.size() == word.size() && std::equal(key.begin(), key.end(), word.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}
// Looks at every spelling of the key, since a map may hold both "path" and "Path"; one that
// satisfies the test is enough.
bool anyKey(const Json& map, std::string_view word, const std::function<bool(const Json&)>& test) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (isKey(it.key(), word) && test(*it))
            return true;
    return false;
}
bool isOn(const Json& v) {
    // A number counts as on when it is not zero; strings and other kinds count as off.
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
        // A provider that is not an object, or has no path, is left as it stands.
        const bool outside = it->is_object() && anyKey(*it, "path", [](const Json& v) {
                                 return !isInsideHome(st(jsonText(v)));
                             });
        if (!outside) {
            ++it;
            continue;
        }
        const QString name = q(it.key());
        // A file provider has no source but its path, so it cannot survive without one. Other
        // types stay usable once the path is gone, because the core then picks its own file.
        if (!anyKey(*it, "type",
                    [](const Json& v) { return jsonText(v).toLower() == QLatin1String("file"); })) {
            appLog(QStringLiteral("[ClashConfigService] ⚠️ %1 [%2] 的 path "
                                  "不在核心目录内，已移除 path")
                       .arg(kind, name));
            // All spellings go, or a second one such as "Path" would still carry the outside
            // location.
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
    // Splitting at commas flattens the nesting: "AND,((RULE-SET,x),(DOMAIN,y)),T" gives "AND",
    // "((RULE-SET", "x)", "(DOMAIN", "y))", "T". With the brackets stripped, "RULE-SET" is
    // followed by "x", which is looked up in the set. The keyword is compared without case, the
    // provider name with it.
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
    // The list is rebuilt in its old order, because the order of rules decides which one matches
    // first.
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
    // Sub-rules are searched as well as the main list, since either may name a dropped rule set.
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
        // The iterator moves on by hand because erase returns the next position. Every spelling of
        // "use" is handled in turn.
        for (auto use = g.begin(); use != g.end();) {
            if (!isKey(use.key(), "use") || !use->is_array()) {
                ++use;
                continue;
            }
            Json kept = Json::array();
            for (const Json& member : *use)
                if (!(member.is_string() && dropped.contains(q(member.get<std::string>()))))
                    kept.push_back(member);
            // Both flags gather over all spellings: used says some provider is still named,
            // changed says something was taken out.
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
        const bool listed = anyKey(g, "proxies", [](const Json& v) {
            // A list may also be held as binary text that is already written out; it counts as
            // members when it is not empty.
            return (v.is_array() && !v.empty()) || (Yaml::isWrittenList(v) && !v.get_binary().empty());
        });
        const bool includesAll = anyKey(g, "include-all", isOn) || anyKey(g, "include-all-proxies", isOn) ||
                                 anyKey(g, "include-all-providers", isOn);
        // Only a group that lost a provider here is repaired. For example, a group with just use:
        // [p] gets proxies: [DIRECT] once p is dropped, while one that also lists a proxy or
        // includes all needs nothing.
        if (changed && !used && !listed && !includesAll)
            g["proxies"] = Json::array({"DIRECT"});
    }
}
