/*
 * Builds the rule template a proxy configuration starts from, then reshapes its groups and rules
 * for the nodes at hand. The template comes from a packaged asset, or from a small hard-coded one
 * if that fails, and remote templates fetched over HTTP can be merged onto it. Only template
 * loading uses instance state: the parsed asset, the source list, the merged remote result and its
 * replace flag, all but the first reset by a changed source list. The static methods work on the
 * JSON passed in. Several of them prepend rules, and because the core takes the first rule that
 * matches, their call order decides which rule wins.
 */
#include "coreconfig/ClashRulesManager.h"

#include "base/AppLog.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"

#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// These two convert between the UTF-8 text held in Json and Qt's UTF-16 strings. Text is compared
// and split as QString and goes back to UTF-8 when stored.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& q) {
    return q.toStdString();
}

// An entry such as "/HK|SG/" is a pattern between slashes. The minimum of three characters rules
// out "/" (one slash that both starts and ends the text) and "//", whose empty pattern would match
// every node name.
bool isRegexEntry(const QString& entry) {
    return entry.size() >= 3 && entry.startsWith(QLatin1Char('/')) && entry.endsWith(QLatin1Char('/'));
}

} // namespace

// Groups are tried in template order, so their order decides which one becomes the main group.
// Entries that are not maps are passed over, and a select group with a missing, empty or non-text
// name does not count. rewriteGroupsForProvider picks its main group by the same test, so the two
// must be changed together.
std::optional<QString> firstSelectGroupName(const Json& config) {
    const auto it = config.find("proxy-groups");
    if (it == config.end() || !it->is_array())
        return std::nullopt;
    for (const auto& g : *it) {
        if (!g.is_object())
            continue;
        const auto type = g.find("type");
        const auto name = g.find("name");
        if (type != g.end() && jsonText(*type) == QStringLiteral("select") && name != g.end() &&
            name->is_string() && !name->get<std::string>().empty())
            return q(name->get<std::string>());
    }
    return std::nullopt;
}

// Copies the value and hands the copy to the overload below, so the caller's document stays
// intact.
Json ClashRulesManager::toPlainMap(const Json& value, const char* what) {
    return toPlainMap(Json(value), what);
}

Json ClashRulesManager::toPlainMap(Json&& value, const char* what) {
    if (!value.is_object())
        throw std::runtime_error(std::string(what) + " is not a map");
    // The type check comes before the move, so a value that is refused is still whole when the
    // exception leaves. After a successful return the argument is moved from.
    return std::move(value);
}

// Parses the packaged template once and serves copies of it afterwards. When reading or parsing
// fails, the fallback template is returned but not stored in m_builtIn, so the next call tries the
// asset again.
QCoro::Task<Json> ClashRulesManager::loadBuiltInTemplate() {
    // QCoro moves a co_returned lvalue, so cached values go out as explicit copies.
    if (m_builtIn)
        co_return Json(*m_builtIn);
    QString error;
    try {
        const QString text =
            co_await ConfigBuilderEnv::instance()->loadAsset(QStringLiteral("assets/data/r.dat"));
        Json map = toPlainMap(Yaml::parse(text), "rule template");
        // Stored before the return because co_return moves `map` away; the other order would leave
        // nothing to cache.
        m_builtIn = map;
        appLog(QStringLiteral("[ClashConfigService] 内置规则模板加载成功"));
        co_return map;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    appLog(QStringLiteral("[ClashConfigService] 加载内置规则模板失败: ") + error);
    co_return fallbackTemplate();
}

// A minimal template that works without the asset. The ports are read at the time of the call, and
// since loadBuiltInTemplate does not cache this result, a later fallback picks up changed ports.
Json ClashRulesManager::fallbackTemplate() {
    Json t = Json::object();
    t["mixed-port"] = ProxyPortService::instance()->mixedPort();
    // Loopback only: nothing in the client shares the proxy with the network.
    t["allow-lan"] = false;
    t["mode"] = "rule";
    t["log-level"] = "info";
    t["external-controller"] = s(QStringLiteral("127.0.0.1:%1").arg(ControllerEndpoint::port()));
    t["dns"] =
        Json{{"enable", true}, {"ipv6", false}, {"nameserver", Json::array({"223.5.5.5", "119.29.29.29"})}};
    t["proxies"] = Json::array();
    Json main = Json::object();
    // The same "$app_name" text is the policy of the MATCH rule below. Both must stay equal, or
    // the last rule would point at a group that does not exist.
    main["name"] = "$app_name";
    main["type"] = "select";
    // An empty member list is not an empty group here: rewriteTemplateGroups and
    // rewriteGroupsForProvider both read it as a request for all the nodes.
    main["proxies"] = Json::array();
    Json autoSelect = Json::object();
    autoSelect["name"] = s(kAutoSelectGroup);
    autoSelect["type"] = "url-test";
    autoSelect["url"] = s(connectivityCheckUrl());
    autoSelect["interval"] = 1800;
    autoSelect["lazy"] = false;
    autoSelect["proxies"] = Json::array();
    t["proxy-groups"] = Json::array({main, autoSelect});
    // Order matters, since MATCH accepts whatever reaches it and a rule placed after it would not
    // be consulted.
    t["rules"] = Json::array({"GEOIP,CN,DIRECT", "MATCH,$app_name"});
    return t;
}

// Fetches the sources in list order and folds them into one template. The non-rule keys come from
// a single source: the last replace source that loaded or, without one, the first source that
// loaded. Rules are gathered from several sources, high priority before low. A source that fails
// is logged and skipped, and the result is nullopt only when there are no sources or none could be
// used.
QCoro::Task<std::optional<Json>> ClashRulesManager::loadRemoteTemplates() {
    appLog(QStringLiteral("[ClashConfigService] 🔍 检查远程规则模板..."));
    QStringList shown;
    for (const auto& src : m_sources)
        shown << QStringLiteral("%1(%2/%3)").arg(src.url, src.mode, src.priority);
    appLog(QStringLiteral("[ClashConfigService] 📍 远程配置列表: [%1]").arg(shown.join(QStringLiteral(", "))));
    if (m_sources.isEmpty()) {
        appLog(QStringLiteral("[ClashConfigService] ⚠️ 未配置远程规则 URL，使用内置模板"));
        co_return std::nullopt;
    }
    // Holds until setRuleSources receives a different list, so repeated builds do not fetch again.
    if (m_mergedRemote) {
        appLog(QStringLiteral("[ClashConfigService] ✅ 使用缓存的合并规则模板"));
        co_return std::optional<Json>(m_mergedRemote);
    }
    // Two lists keep the priorities apart while `seen` spans both, so a rule already taken as high
    // is not added again as low. The source that brings a rule first therefore decides its place.
    QStringList high, low;
    QSet<QString> seen;
    std::optional<Json> base;
    bool replace = false;
    // The loop suspends at each download, and setRuleSources may replace m_sources meanwhile.
    // Iterating over a copy keeps `src` valid across the co_await.
    const QList<ClashRulesConfig> sources = m_sources;
    for (const auto& src : sources) {
        QString failure;
        try {
            appLog(QStringLiteral("[ClashConfigService] 🌐 正在从远程加载: %1 (mode=%2, priority=%3)")
                       .arg(src.url, src.mode, src.priority));
            const HttpTextReply reply = co_await ConfigBuilderEnv::instance()->httpGet(src.url);
            appLog(QStringLiteral("[ClashConfigService] 📥 HTTP 状态码: %1").arg(reply.status));
            if (reply.status != 200) {
                appLog(QStringLiteral("[ClashConfigService] ❌ 加载失败: HTTP %1").arg(reply.status));
                continue;
            }
            const Json tmpl = toPlainMap(Yaml::parse(reply.body), "remote template");
            // Absent or null rules count as none, while another non-list value throws. That
            // happens before the shared lists are touched, so a malformed source leaves what
            // earlier sources gave as it was.
            std::optional<Json> rules;
            if (const auto it = tmpl.find("rules"); it != tmpl.end() && !it->is_null()) {
                if (!it->is_array())
                    throw std::runtime_error("rules is not a list");
                rules = *it;
            }
            // Replace discards what earlier sources gave, but later sources still add to it. With
            // A (merge, rule a), B (replace, rule b) and C (merge, low, rule c), B becomes the
            // base, `high` holds b and `low` holds c, giving b, c.
            if (src.mode.compare(QStringLiteral("replace"), Qt::CaseInsensitive) == 0) {
                appLog(QStringLiteral("[ClashConfigService] 🔄 Replace 模式: 清空已有规则，使用此模板"));
                replace = true;
                high.clear();
                low.clear();
                seen.clear();
                if (rules)
                    for (const auto& r : *rules) {
                        // The template's list is taken whole and in order, into `high` whatever
                        // the source's priority. `seen` is filled only so that later merge sources
                        // do not repeat these rules.
                        seen.insert(jsonText(r));
                        high.append(jsonText(r));
                    }
                appLog(QStringLiteral("[ClashConfigService] 📦 Replace 规则数: %1")
                           .arg(rules ? rules->size() : 0));
                base = tmpl;
            } else {
                // Later merge sources contribute rules only; their DNS settings, groups and other
                // keys are not used once a base exists.
                if (!base)
                    base = tmpl;
                const bool isLow = src.priority.compare(QStringLiteral("low"), Qt::CaseInsensitive) == 0;
                if (rules) {
                    int added = 0;
                    for (const auto& r : *rules) {
                        const QString t = jsonText(r);
                        if (seen.contains(t))
                            continue;
                        seen.insert(t);
                        (isLow ? low : high).append(t);
                        ++added;
                    }
                    appLog(QStringLiteral("[ClashConfigService] 📦 从 %1 新增 %2 条规则 (priority=%3)")
                               .arg(src.url)
                               .arg(added)
                               .arg(src.priority));
                }
            }
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (!failure.isEmpty())
            appLog(QStringLiteral("[ClashConfigService] ❌ 加载 %1 失败: %2").arg(src.url, failure));
    }
    // Nothing is cached on this path, so the next call downloads again.
    if (!base)
        co_return std::nullopt;
    Json merged = *base;
    Json allRules = Json::array();
    for (const auto& r : high + low)
        allRules.push_back(s(r));
    // Overwrites the base's own rules, which are already among the collected ones. The key is set
    // even when no source had rules, so the merged template has a list here, possibly an empty
    // one.
    merged["rules"] = allRules;
    m_mergedRemote = merged;
    // Set together with the cached template, because replaceFlag() has to describe the same merge
    // that m_mergedRemote holds.
    m_replace = replace;
    appLog(QStringLiteral("[ClashConfigService] 📦 远程 DNS 配置:"));
    if (const auto dns = merged.find("dns"); dns != merged.end() && dns->is_object())
        if (const auto psn = dns->find("proxy-server-nameserver"); psn != dns->end())
            appLog(QStringLiteral("[ClashConfigService]   ✅ proxy-server-nameserver: ") + q(psn->dump()));
    const auto groups = merged.find("proxy-groups");
    appLog(QStringLiteral("[ClashConfigService] 📦 远程代理组数量: %1")
               .arg(groups != merged.end() && groups->is_array() ? groups->size() : 0));
    appLog(QStringLiteral("[ClashConfigService] 📦 合并后规则数量: %1 (高优先: %2, 低优先: %3)")
               .arg(high.size() + low.size())
               .arg(high.size())
               .arg(low.size()));
    appLog(QStringLiteral("[ClashConfigService] ✅ 远程规则模板加载成功"));
    co_return merged;
}

// Lays `remote` over `base` key by key. Maps found on both sides are merged recursively, so a
// remote "dns" with one key keeps the other built-in ones. Anything else from the remote
// overwrites, including lists such as "proxy-groups", which are not joined. "rules" is the
// exception when both sides hold a list: with built-in A, B and remote C, the result is C, A, B
// when merging and C alone when replacing.
Json ClashRulesManager::mergeTemplate(const Json& base, const Json& remote, bool replace) {
    Json out = base;
    for (auto it = remote.begin(); it != remote.end(); ++it) {
        const auto existing = out.find(it.key());
        if (it.key() == "rules" && it->is_array() && existing != out.end() && existing->is_array()) {
            // Built-in policy names are brought to upper case on the remote side only; the rules
            // in `base` are carried over as written.
            Json remoteRules = Json::array();
            for (const auto& r : *it)
                remoteRules.push_back(
                    r.is_string() ? Json(s(normalizeRulePolicyCase(q(r.get<std::string>())))) : r);
            const size_t m = existing->size();
            if (!replace) {
                // Remote rules go first so that they win over built-in ones matching the same
                // traffic. It also keeps them ahead of a closing built-in MATCH, behind which they
                // would have no effect.
                Json combined = remoteRules;
                for (const auto& r : *existing)
                    combined.push_back(r);
                appLog(QStringLiteral("[ClashConfigService] 🔀 合并 rules: 远程 %1 条 + 内置 %2 条")
                           .arg(remoteRules.size())
                           .arg(m));
                out["rules"] = std::move(combined);
            } else if (!remoteRules.empty()) {
                appLog(QStringLiteral(
                           "[ClashConfigService] 🔄 Replace rules: 使用远程 %1 条规则（跳过内置 %2 条）")
                           .arg(remoteRules.size())
                           .arg(m));
                out["rules"] = std::move(remoteRules);
            } else {
                // An empty remote list does not wipe the built-in rules, even in replace mode.
                // `out` began as a copy of `base`, so leaving it alone keeps them.
                appLog(QStringLiteral(
                           "[ClashConfigService] ⚠️ Replace rules: 远程规则为空，保留内置 %1 "
                           "条规则作为兜底")
                           .arg(m));
            }
        } else if (it->is_object() && existing != out.end() && existing->is_object()) {
            out[it.key()] = mergeTemplate(*existing, *it, replace);
        } else {
            out[it.key()] = *it;
        }
    }
    return out;
}

// Looks at the third field, where a rule with a type and a value has its policy: "DOMAIN,a.com,
// reject" becomes "DOMAIN,a.com,REJECT". Other policies are group or node names, whose case
// matters, so such a rule is returned exactly as it came, spaces included.
QString ClashRulesManager::normalizeRulePolicyCase(const QString& rule) {
    QStringList fields = rule.split(QLatin1Char(','));
    if (fields.size() < 3)
        return rule;
    const QString policy = fields[2].trimmed().toLower();
    if (policy == QStringLiteral("reject") || policy == QStringLiteral("direct") ||
        policy == QStringLiteral("reject-drop") || policy == QStringLiteral("pass")) {
        fields[2] = fields[2].trimmed().toUpper();
        return fields.join(QLatin1Char(','));
    }
    return rule;
}

// Sources without a URL are dropped before the comparison, so adding or removing such entries does
// not count as a change.
void ClashRulesManager::setRuleSources(const QList<ClashRulesConfig>& sources) {
    QList<ClashRulesConfig> kept;
    for (const auto& src : sources)
        if (!src.url.isEmpty())
            kept.append(src);
    // The size check comes first and `same` guards the loop, so m_sources is not indexed past its
    // end. Order is part of the comparison because it affects the merge.
    bool same = kept.size() == m_sources.size();
    for (qsizetype i = 0; same && i < kept.size(); ++i)
        same = kept[i].url == m_sources[i].url && kept[i].mode == m_sources[i].mode &&
               kept[i].priority == m_sources[i].priority;
    if (same)
        return;
    // A new list makes the cached merge and its replace flag stale, so all three change together.
    // For an unchanged list the early return above keeps the downloaded result.
    m_sources = kept;
    m_mergedRemote.reset();
    m_replace = false;
}

// These three group types test their members' delay. With lazy on, the core leaves out the tests
// while a group is unused; writing false keeps them running. A value the template already sets is
// respected, and other group types are left alone.
void ClashRulesManager::ensureLazyDefault(Json& group) {
    const auto type = group.find("type");
    if (type == group.end() || !type->is_string())
        return;
    const std::string& t = type->get_ref<const std::string&>();
    if ((t == "url-test" || t == "fallback" || t == "load-balance") && !group.contains("lazy"))
        group["lazy"] = false;
}

// `entry` must still have its slashes, as checked by isRegexEntry, because the first and last
// characters are cut off here. The search ignores case and is not anchored: "/hk/" matches "Node
// HK 01". An invalid pattern matches nothing instead of raising an error.
bool ClashRulesManager::matchesGroupRegex(const QString& entry, const QString& name) {
    // Per thread: groups are rewritten on workers too.
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.find(entry);
    if (it == cache.end())
        it = cache.insert(entry, QRegularExpression(entry.mid(1, entry.size() - 2),
                                                    QRegularExpression::CaseInsensitiveOption));
    return it->isValid() && it->match(name).hasMatch();
}

namespace {
// A group's members: the texts listed, then (when `thenNodes`) every node in order but those at the
// positions in `skipped`.
struct GroupMembers {
    // Views, not copies: the texts belong to rewriteTemplateGroups, and its storage must neither
    // move nor end while a GroupMembers is in use.
    std::vector<std::string_view> listed;
    bool thenNodes = false;
    // Filled only when node names are unique. A node whose position is here is already named in
    // `listed`, so skipping it avoids a repeat without losing it.
    std::unordered_set<size_t> skipped;
};

// Every node name as a written list line, made once for all the groups that name every node.
class NodeLines {
public:
    // Keeps a reference, so the node list must outlive this object and must not change after the
    // first call of all().
    explicit NodeLines(const std::vector<std::string>& nodes) : m_nodes(nodes) {}
    // Built on first use, so a template in which no group takes the complete node list does not
    // pay for it.
    const std::string& all() {
        if (!m_made) {
            size_t bytes = 0;
            for (const auto& n : m_nodes)
                bytes += n.size() + 1;
            // The extra eighth leaves room for names that grow when written as YAML scalars: 800
            // bytes of names and line ends reserve 900. It is only an estimate, and the string
            // still grows if it falls short.
            m_all.reserve(bytes + bytes / 8);
            for (const auto& n : m_nodes) {
                Yaml::appendScalarText(m_all, n);
                m_all += '\n';
            }
            m_made = true;
        }
        return m_all;
    }

private:
    const std::vector<std::string>& m_nodes;
    std::string m_all;
    bool m_made = false;
};

// Produces the same members in the same order in either form: the listed ones, then the nodes not
// skipped. The written form saves creating a JSON string per member, but suits only a
// configuration whose member lists are not read again.
Json memberValue(const GroupMembers& members, const std::vector<std::string>& nodes, NodeLines& lines,
                 bool written) {
    if (!written) {
        Json list = Json::array();
        auto& items = list.get_ref<Json::array_t&>();
        items.reserve(members.listed.size() + (members.thenNodes ? nodes.size() : 0));
        for (const auto m : members.listed)
            items.emplace_back(std::string(m));
        if (members.thenNodes)
            for (size_t i = 0; i < nodes.size(); ++i)
                if (!members.skipped.count(i))
                    items.emplace_back(nodes[i]);
        return list;
    }
    std::string text;
    for (const auto m : members.listed) {
        Yaml::appendScalarText(text, std::string(m));
        text += '\n';
    }
    if (members.thenNodes) {
        // With nothing skipped, the shared block is appended in one go. Otherwise the lines are
        // made again one by one, because the block cannot leave out single nodes.
        if (members.skipped.empty()) {
            text += lines.all();
        } else {
            for (size_t i = 0; i < nodes.size(); ++i)
                if (!members.skipped.count(i)) {
                    Yaml::appendScalarText(text, nodes[i]);
                    text += '\n';
                }
        }
    }
    return Yaml::writtenList(std::move(text));
}
} // namespace

// Works in two passes because a group may name another that comes later: the first collects
// members and the names of usable groups, the second drops members that name nothing. With nodes
// HK1 and SG1, a group listing DIRECT, SG1 and an unknown name ends as DIRECT, SG1, HK1, while one
// listing only "/hk/" ends as HK1. Groups that are not maps, names that are not text and member
// lists of a wrong type throw.
Json ClashRulesManager::rewriteTemplateGroups(const Json& groups, const QStringList& nodeNames,
                                              MemberLists form) {
    std::vector<std::string> nodes;
    nodes.reserve(size_t(nodeNames.size()));
    for (const auto& n : nodeNames)
        nodes.push_back(s(n));
    // Views into `nodes`, which stays unchanged from here on: each name and its first position.
    std::unordered_map<std::string_view, size_t> nodeAt;
    nodeAt.reserve(nodes.size());
    // emplace keeps the first position when a name repeats, so the map ends up smaller than the
    // list. The size comparison below relies on this to detect duplicates.
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeAt.emplace(nodes[i], i);
    const bool nodesUnique = nodeAt.size() == nodes.size();
    // Policies that can be named as members without being defined in the template. Node names are
    // not added here; nodeAt answers for them.
    std::unordered_set<std::string> known = {"DIRECT", "REJECT", "PASS"};
    // The texts the groups list, behind the members' views (a deque: its texts never move).
    std::deque<std::string> listed;
    std::vector<std::pair<Json, GroupMembers>> firstPass;
    for (const auto& raw : groups) {
        Json g = toPlainMap(raw, "proxy group");
        const auto nameIt = g.find("name");
        if (nameIt != g.end() && !nameIt->is_string() && !nameIt->is_null())
            throw std::runtime_error("proxy group name is not a text");
        const std::string name = nameIt != g.end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
        ensureLazyDefault(g);
        const auto proxiesIt = g.find("proxies");
        GroupMembers members;
        // Without a list the group takes the nodes whole, and there are no listed members they
        // could repeat. An empty list goes the longer way below and ends with the same members.
        if (proxiesIt == g.end() || proxiesIt->is_null()) {
            members.thenNodes = true;
            known.insert(name);
            firstPass.emplace_back(std::move(g), std::move(members));
            continue;
        }
        if (!proxiesIt->is_array())
            throw std::runtime_error("proxy group members are not a list");
        // Members as views into `nodes` or `listed`, so the node names are copied once, into the
        // group.
        std::vector<std::string_view> entries;
        bool hasRegex = false;
        for (const auto& entry : *proxiesIt) {
            const QString e = jsonText(entry);
            if (isRegexEntry(e)) {
                hasRegex = true;
                // A pattern is expanded in place, so its matches stand where the entry stood among
                // the listed members, in node order.
                for (qsizetype i = 0; i < nodeNames.size(); ++i)
                    if (matchesGroupRegex(e, nodeNames[i]))
                        entries.push_back(nodes[size_t(i)]);
            } else {
                entries.push_back(listed.emplace_back(s(e)));
            }
        }
        std::unordered_set<std::string_view> added;
        bool holdsUsable = false;
        // Keeps the first occurrence of a member, which matters when a node is listed by name and
        // also matches a pattern, or matches two patterns. DIRECT, REJECT and nodes make the group
        // usable on their own; names of other groups do not count, since those may turn out to be
        // empty.
        const auto add = [&](std::string_view m) {
            if (!added.insert(m).second)
                return;
            holdsUsable = holdsUsable || nodeAt.count(m) || m == "DIRECT" || m == "REJECT";
            members.listed.push_back(m);
        };
        for (const auto m : entries)
            add(m);
        // One pattern is enough to limit the group to what it lists and matches. Only a group
        // without patterns gets the remaining nodes appended.
        if (!hasRegex) {
            if (nodesUnique) {
                // The nodes follow whole, but for those the list already names.
                members.thenNodes = true;
                for (const auto m : members.listed)
                    if (const auto at = nodeAt.find(m); at != nodeAt.end())
                        members.skipped.insert(at->second);
            } else {
                // With repeated node names a position no longer stands for a name, so the nodes go
                // through `add` one by one and repeats fall out there.
                for (const auto& n : nodes)
                    add(n);
            }
        }
        // A pattern group that found no node and lists neither DIRECT nor REJECT is not made
        // known, so the second pass drops references to it.
        if (!hasRegex || holdsUsable)
            known.insert(name);
        firstPass.emplace_back(std::move(g), std::move(members));
    }
    Json out = Json::array();
    NodeLines lines(nodes);
    for (auto& [g, members] : firstPass) {
        GroupMembers kept;
        kept.thenNodes = members.thenNodes;
        kept.skipped = std::move(members.skipped);
        // Node names pass this test without exception, so the nodes recorded in `skipped` are
        // still present in `listed` after filtering.
        for (const auto m : members.listed)
            if (nodeAt.count(m) || m == "DIRECT" || m == "REJECT" || known.count(std::string(m)))
                kept.listed.push_back(m);
        const auto nameIt = g.find("name");
        const std::string name = nameIt != g.end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
        // For two nodes, with DIRECT and one of those nodes listed, this is 2 + (2 - 1) = 3. The
        // subtraction cannot go below zero, because `skipped` holds distinct positions within
        // `nodes`.
        const size_t count = kept.listed.size() + (kept.thenNodes ? nodes.size() - kept.skipped.size() : 0);
        if (count == 0) {
            known.erase(name);
            continue;
        }
        g["proxies"] = memberValue(kept, nodes, lines, form == MemberLists::written);
        out.push_back(std::move(g));
    }
    return out;
}

// Counterpart of rewriteTemplateGroups for when the nodes come from a provider named
// "subscription" and are not known here. Instead of expanding patterns it leaves the matching to
// the core, through "use" and "filter". It also takes two passes, so that a group can refer to one
// defined after it.
Json ClashRulesManager::rewriteGroupsForProvider(const Json& groups) {
    std::unordered_set<std::string> known = {"DIRECT", "REJECT", "PASS", "REJECT-DROP", "COMPATIBLE"};
    std::vector<Json> firstPass;
    bool mainSeen = false;
    for (const auto& raw : groups) {
        Json g = toPlainMap(raw, "proxy group");
        ensureLazyDefault(g);
        const auto nameIt = g.find("name");
        const std::string name = nameIt != g.end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
        const auto proxiesIt = g.find("proxies");
        QStringList filters;
        Json explicitMembers = Json::array();
        const bool hasList = proxiesIt != g.end() && proxiesIt->is_array();
        if (hasList)
            for (const auto& entry : *proxiesIt) {
                const QString e = jsonText(entry);
                if (isRegexEntry(e))
                    filters << e.mid(1, e.size() - 2);
                else
                    explicitMembers.push_back(s(e));
            }
        if (!hasList || proxiesIt->empty()) {
            g.erase("proxies");
            g["use"] = Json::array({"subscription"});
        } else if (!filters.isEmpty()) {
            g["use"] = Json::array({"subscription"});
            // The patterns lose their slashes and become alternatives of a single expression:
            // "/HK/" and "/SG/" give the filter "HK|SG". Entries without slashes stay in "proxies"
            // beside it.
            g["filter"] = s(filters.join(QLatin1Char('|')));
            if (explicitMembers.empty())
                g.erase("proxies");
            else
                g["proxies"] = explicitMembers;
        }
        // The main group is where a node is chosen: it must hold the provider's nodes, or the
        // core refuses every choice as "proxy not exist".
        const auto type = g.find("type");
        if (!mainSeen && !name.empty() && type != g.end() && jsonText(*type) == QStringLiteral("select")) {
            mainSeen = true;
            // A main group that lists only fixed members keeps them and gains the provider as
            // well. If it already has "use", with or without a filter, that stays.
            if (!g.contains("use"))
                g["use"] = Json::array({"subscription"});
        }
        known.insert(name);
        firstPass.push_back(std::move(g));
    }
    Json out = Json::array();
    for (auto& g : firstPass) {
        const auto nameIt = g.find("name");
        const std::string name = nameIt != g.end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
        const bool usesProvider = g.contains("use");
        Json kept = Json::array();
        if (const auto p = g.find("proxies"); p != g.end() && p->is_array())
            for (const auto& m : *p)
                if (known.count(s(jsonText(m))))
                    kept.push_back(m);
        if (usesProvider) {
            // A provider group may lose all its named members and still have nodes, so only the
            // empty list is removed and the group stays. A group without a provider has nothing
            // left in that case and is dropped below.
            if (g.contains("proxies")) {
                if (kept.empty())
                    g.erase("proxies");
                else
                    g["proxies"] = kept;
            }
            out.push_back(std::move(g));
        } else if (kept.empty()) {
            known.erase(name);
        } else {
            g["proxies"] = kept;
            out.push_back(std::move(g));
        }
    }
    return out;
}

// Puts a fallback group in front of the others. Its type is not "select", so firstSelectGroupName
// still finds the same main group afterwards. A missing or malformed group list is replaced by one
// holding just this group.
void ClashRulesManager::addPreProxyGroup(Json& config, const QStringList& names,
                                         const QString& fallbackGroup) {
    // Moved out and back: the groups may name ten thousand nodes each.
    Json groups = Json::array();
    // From here until the list is put back, config's "proxy-groups" holds a moved-from value and
    // must not be read.
    if (const auto it = config.find("proxy-groups"); it != config.end() && it->is_array())
        groups = std::move(*it);
    Json members = Json::array();
    for (const auto& n : names)
        members.push_back(s(n));
    // A fallback group uses the first member that responds, so order is preference: names A and B
    // with fallback group G give A, B, G, DIRECT. Direct access is the last resort.
    members.push_back(s(fallbackGroup));
    members.push_back("DIRECT");
    Json group = Json::object();
    group["name"] = s(kPreProxyGroup);
    group["type"] = "fallback";
    group["proxies"] = members;
    group["url"] = s(connectivityCheckUrl());
    group["interval"] = 1800;
    group["lazy"] = false;
    groups.insert(groups.begin(), group);
    config["proxy-groups"] = std::move(groups);
    appLog(QStringLiteral("[ClashConfigService] ✅ 添加前置代理组: 🔒 前置代理 (fallback, 兜底: %1)")
               .arg(fallbackGroup));
}

std::optional<std::pair<qsizetype, qsizetype>> ClashRulesManager::policySpan(const QString& rule) {
    const qsizetype lastComma = rule.lastIndexOf(QLatin1Char(','));
    if (lastComma < 0)
        return std::nullopt;
    // A rule ending in an option ("...,Orvane,no-resolve") carries its policy in the field before.
    const QString last = rule.mid(lastComma + 1).trimmed();
    if (last.compare(QStringLiteral("no-resolve"), Qt::CaseInsensitive) == 0 ||
        last.compare(QStringLiteral("src"), Qt::CaseInsensitive) == 0) {
        const qsizetype before = rule.lastIndexOf(QLatin1Char(','), lastComma - 1);
        // Another comma must come before the policy field. In "GEOIP,CN,no-resolve" the field
        // ahead of the option is the value, not a policy, so the rule counts as having none.
        if (before < 0 || rule.lastIndexOf(QLatin1Char(','), before - 1) < 0)
            return std::nullopt;
        return std::pair{before + 1, lastComma - before - 1};
    }
    return std::pair{lastComma + 1, rule.size() - lastComma - 1};
}

// Lets a custom rule name its policy loosely. With main group "Main", "DOMAIN,a.com,proxy" becomes
// "DOMAIN,a.com,Main", and "direct" becomes "DIRECT". Other policies keep their case and lose only
// surrounding spaces. A trailing option survives, since just the span is replaced, and a rule
// without a policy field is returned unchanged.
QString ClashRulesManager::mapCustomRulePolicy(const QString& rule, const QString& mainGroup) {
    const auto span = policySpan(rule);
    if (!span)
        return rule;
    const QString policy = rule.mid(span->first, span->second).trimmed();
    const QString upper = policy.toUpper();
    QString mapped = policy;
    if (upper == QStringLiteral("PROXY") || upper == QStringLiteral("ORVANE"))
        mapped = mainGroup;
    else if (upper == QStringLiteral("DIRECT") || upper == QStringLiteral("REJECT") ||
             upper == QStringLiteral("REJECT-DROP") || upper == QStringLiteral("PASS"))
        mapped = upper;
    return rule.left(span->first) + mapped + rule.mid(span->first + span->second);
}

QString ClashRulesManager::ensureKnownPolicy(const QString& rule, const QString& mainGroup,
                                             const QSet<QString>& known) {
    const auto span = policySpan(rule);
    if (!span)
        return rule;
    const QString policy = rule.mid(span->first, span->second).trimmed();
    // The policy is resolved before the lookup because `known` holds resolved names; a policy
    // still written with "$app_name" would otherwise be taken for an unknown one.
    if (known.contains(ClashConfigService::resolvedName(policy)))
        return rule;
    // A policy that names nothing makes the core refuse the whole configuration.
    const QString mapped = rule.left(span->first) + mainGroup + rule.mid(span->first + span->second);
    appLog(
        QStringLiteral("[ClashConfigService] ⚠️ 自定义规则策略 [%1] 不存在，改用主组: %2")
            .arg(policy, mapped));
    return mapped;
}

// Sends the client's own service hosts through the pre-proxy group when that is forced. The rules
// name kPreProxyGroup as their policy, so the configuration also needs the group that
// addPreProxyGroup creates.
void ClashRulesManager::addForcedPreProxyRules(Json& config, const BuilderConfig& appConfig) {
    if (!appConfig.preProxy.forced) {
        appLog(QStringLiteral("[ClashConfigService] 非强制模式，不添加前置代理规则"));
        return;
    }
    QStringList rules;
    QSet<QString> hosts;
    // Turns an address into at most one rule per host, so two API URLs on the same host give a
    // single rule. An address without a scheme, such as "example.com/x", parses as a path with no
    // host and is left out. DOMAIN-SUFFIX covers the host and its subdomains.
    auto add = [&](const QString& address) {
        if (address.isEmpty())
            return;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid()) {
            appLog(QStringLiteral("[ClashConfigService] 解析 URL 失败: ") + address);
            return;
        }
        const QString host = url.host();
        if (host.isEmpty() || hosts.contains(host))
            return;
        hosts.insert(host);
        rules << QStringLiteral("DOMAIN-SUFFIX,%1,%2").arg(host, kPreProxyGroup);
    };
    for (const auto& u : appConfig.apiUrls)
        add(u);
    appLog(QStringLiteral("[ClashConfigService] 📍 API 域名已添加"));
    for (const auto& src : appConfig.clashRulesUrls)
        add(src.url);
    appLog(QStringLiteral("[ClashConfigService] 📍 Clash 规则源域名已添加"));
    // Download hosts are added for all three platforms, whichever one is running. A platform
    // without an address yields an empty text, which `add` ignores.
    for (const char* platform : {"android", "macos", "windows"})
        add(appConfig.downloads.value(QString::fromLatin1(platform)));
    appLog(QStringLiteral("[ClashConfigService] 📍 更新下载域名已添加"));
    for (const char* host :
         {"https://github.com", "https://raw.githubusercontent.com", "https://objects.githubusercontent.com"})
        add(QString::fromLatin1(host));
    appLog(QStringLiteral("[ClashConfigService] 📍 GitHub（地理数据库）域名已添加"));
    if (!appConfig.chatwootBaseUrl.isEmpty()) {
        add(appConfig.chatwootBaseUrl);
        appLog(QStringLiteral("[ClashConfigService] 📍 Chatwoot 域名已添加"));
    }
    add(QStringLiteral("https://client.crisp.chat"));
    add(QStringLiteral("https://relay.crisp.chat"));
    if (rules.isEmpty())
        return;
    // The new rules go before the existing ones, so a broader rule in the template cannot claim
    // these hosts first.
    Json all = Json::array();
    for (const auto& r : rules)
        all.push_back(s(r));
    if (const auto it = config.find("rules"); it != config.end() && it->is_array())
        for (const auto& r : *it)
            all.push_back(r);
    config["rules"] = std::move(all);
    appLog(QStringLiteral("[ClashConfigService] ✅ 添加 %1 条前置代理规则").arg(rules.size()));
    for (const auto& r : rules)
        appLog(QStringLiteral("[ClashConfigService]   - ") + r);
}

// Asks for the CPU the program runs on, not the one it was built for. An architecture outside the
// two families gives nullopt, and then no process name is formed and no loopback exception is
// added.
std::optional<QString> ClashRulesManager::coreArchitecture() {
    const QString arch = QSysInfo::currentCpuArchitecture().toLower();
    if (arch.contains(QStringLiteral("arm64")) || arch.contains(QStringLiteral("aarch64")))
        return QStringLiteral("arm64");
    if (arch.contains(QStringLiteral("x86_64")) || arch.contains(QStringLiteral("amd64")) ||
        arch.contains(QStringLiteral("x64")))
        return QStringLiteral("amd64");
    return std::nullopt;
}

std::optional<QString> ClashRulesManager::coreProcessName() {
    const auto arch = coreArchitecture();
    if (!arch)
        return std::nullopt;
    return QStringLiteral("OrvaneCore_") + *arch;
}

// Makes the core's own connections go out directly. Were they captured and matched against the
// proxy rules, they could be fed back into the core and loop. Calling it again adds nothing.
void ClashRulesManager::injectCoreLoopbackException(Json& config) {
    const auto name = coreProcessName();
    // The name becomes one field of a comma-separated rule, so a comma or space in it would change
    // how the rule is read. Such a name leaves the configuration untouched.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (!name || name->isEmpty() || !safe.match(*name).hasMatch())
        return;
    Json rules = config.contains("rules") && config["rules"].is_array() ? config["rules"] : Json::array();
    // The closing comma makes the whole name match, so a rule for a longer process name with the
    // same beginning does not count. The policy is not compared: an existing rule for this process
    // stays in force whatever it says.
    const QString prefix = QStringLiteral("process-name,") + name->toLower() + QLatin1Char(',');
    for (const auto& r : rules)
        if (r.is_string() && q(r.get<std::string>()).toLower().startsWith(prefix))
            return;
    const QString rule = QStringLiteral("PROCESS-NAME,%1,DIRECT").arg(*name);
    // Placed first so that no other rule can match the core before it. addForcedPreProxyRules also
    // prepends, so whichever of the two runs last has its rules on top.
    rules.insert(rules.begin(), s(rule));
    config["rules"] = std::move(rules);
    appLog(QStringLiteral("[ClashRulesManager] ✅ 注入 core 回环例外: ") + rule);
}
