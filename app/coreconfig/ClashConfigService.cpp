/*
 * Builds the configuration for a list of parsed nodes and holds the stages that the other
 * generators share. generateClashConfig starts from the merged template and the pre-proxy nodes,
 * then takes one of two ways. Without campus targets the nodes are written straight to YAML in
 * slices and spliced into the document; with them they stay JSON until the targets have been
 * probed and applied. Both ways meet in finishSteps, whose order of group, rule and loopback edits
 * matters. Settings reach the finishing worker as a FinishInputs snapshot, and the last reusable
 * result stays in m_lastFromNodes.
 */
#include "coreconfig/ClashConfigService.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Slices.h"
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
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

using namespace configtext;
using namespace clashconfigparts;

QString ClashConfigService::appShortName() {
    // The leading colons select the free function; without them the method would call itself.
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
    // Setting the same value again returns early, so listeners hear only real changes.
    if (g_userIpv6 == on)
        return;
    g_userIpv6 = on;
    // Emitted after the flag is stored, so a directly connected listener already reads the new
    // value. Both IPv6 flags share this signal.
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

NoUsableNodeError NoUsableNodeError::forCount(qsizetype given) {
    return NoUsableNodeError(
        QStringLiteral("订阅无可用节点（原始 %1 条，有效 0 条），请联系服务商检查订阅内容")
            .arg(given)
            .toStdString());
}

// Gives a name as it will read in the finished text, where joinedWithAppWord makes the same
// replacement. Name comparisons made before that point need this form.
QString ClashConfigService::resolvedName(const QString& name) {
    if (!name.contains(QLatin1String("$app_name")))
        return name;
    QString out = name;
    return out.replace(QLatin1String("$app_name"), appShortName());
}

bool ClashConfigService::makeProxyNamesUnique(Json& proxies, const Json& groups, bool withPreProxyGroup,
                                              QStringList& names) {
    const auto renames =
        CoreNames::makeUnique(proxies, reservedNames(groups, withPreProxyGroup), appShortName());
    // The index of a rename counts proxies, so it fits names only when both have the same length.
    // Otherwise names stays as it was, though the result still reports the renames.
    if (names.size() == qsizetype(proxies.size()))
        for (const auto& r : renames)
            names[r.index] = r.to;
    return !renames.isEmpty();
}

namespace {
constexpr std::string_view kAppWordToken = "$app_name";

// The pieces of a configuration's text in one buffer of the final size, the short app word in place
// of "$app_name": the megabytes are copied once, into memory that is touched once. Every piece is
// UTF-8 already (each text comes from a QString or the YAML reader), so nothing is decoded.
QByteArray joinedWithAppWord(std::span<const std::string_view> pieces) {
    const QByteArray word = appShortName().toUtf8();
    const std::string_view replacement(word.constData(), size_t(word.size()));
    size_t bytes = 0;
    for (const std::string_view piece : pieces) {
        bytes += piece.size();
        // Corrects the size for each token found: "name: $app_name" has 15 bytes, and with a word
        // of 4 bytes it counts as 15 - 9 + 4 = 10. The piece's size is added first, so the
        // subtraction cannot go below zero.
        for (size_t at = piece.find(kAppWordToken); at != std::string_view::npos;
             at = piece.find(kAppWordToken, at + kAppWordToken.size()))
            bytes = bytes - kAppWordToken.size() + replacement.size();
    }
    // The buffer starts uninitialized, so the second pass must fill exactly the bytes counted by
    // the first. Both search each piece by itself, which means a token has to lie wholly inside
    // one piece.
    QByteArray out(qsizetype(bytes), Qt::Uninitialized);
    char* end = out.data();
    for (const std::string_view piece : pieces) {
        size_t copied = 0;
        for (size_t at = piece.find(kAppWordToken); at != std::string_view::npos;
             at = piece.find(kAppWordToken, copied)) {
            end = std::copy(piece.begin() + std::ptrdiff_t(copied), piece.begin() + std::ptrdiff_t(at), end);
            end = std::copy(replacement.begin(), replacement.end(), end);
            copied = at + kAppWordToken.size();
        }
        // Copies what follows the last token, or the whole piece when it has none.
        end = std::copy(piece.begin() + std::ptrdiff_t(copied), piece.end(), end);
    }
    return out;
}
} // namespace

QByteArray ClashConfigService::writeConfigText(const Json& config) {
    return writeConfigText(config, {});
}

// Writes the document and puts the ready-made proxy texts where the slot marker stands: text
// before it, the items in order, text after it. The views in items must stay valid until this
// returns.
QByteArray ClashConfigService::writeConfigText(const Json& config, std::span<const std::string_view> items) {
    const std::string text = Yaml::write(config);
    if (items.empty()) {
        const std::string_view whole(text);
        return joinedWithAppWord({&whole, 1});
    }
    const size_t slot = text.find(Yaml::kItemsSlot);
    // Items without a marker in the document would be lost from the output, so this ends in an
    // exception instead.
    if (slot == std::string::npos)
        throw std::logic_error("written proxies without their place");
    const std::string_view all(text);
    // The pieces are views into text and the caller's buffers; nothing is copied until the join,
    // which happens while text still exists.
    std::vector<std::string_view> pieces;
    pieces.reserve(items.size() + 2);
    pieces.push_back(all.substr(0, slot));
    pieces.insert(pieces.end(), items.begin(), items.end());
    pieces.push_back(all.substr(slot + Yaml::kItemsSlot.size()));
    return joinedWithAppWord(pieces);
}

// Removes null members of objects at every depth, but keeps nulls in arrays so that positions do
// not shift: {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}. An object that ends up
// empty stays.
void ClashConfigService::dropNullsInPlace(Json& value) {
    if (value.is_object()) {
        auto& entries = value.get_ref<Json::object_t&>();
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.is_null()) {
                // erase returns the following entry, so the loop must not advance again.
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

// Follows the same rules as dropNullsInPlace, but leaves its input alone and builds a copy.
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
    // DNS and IPv6 settings are applied after the remote merge, so that they work on the combined
    // template and the merge cannot overwrite them.
    mergeDns(base, QStringLiteral("_loadAndMergeTemplate"), ConfigBuilderEnv::instance()->config());
    applyIpv6(base);
    co_return base;
}

// Appends one entry per pre-proxy node and returns the names in the same order. Callers pass an
// empty list, which puts these entries ahead of all subscription nodes; finishConfig depends on
// that.
QStringList ClashConfigService::addPreProxyNodes(Json& proxies, const BuilderConfig& appConfig) {
    QStringList names;
    if (!appConfig.preProxy.enabled || appConfig.preProxy.nodes.isEmpty())
        return names;
    for (const auto& node : appConfig.preProxy.nodes) {
        const QString name = QStringLiteral("🔒 ") + node.name;
        Json entry = node.toJson();
        // Replaces the name that toJson wrote, so the entry and the returned list carry the same
        // prefixed name.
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

// The pre-proxy entries are kept apart from the document here; finishConfig puts them into it
// together with the nodes.
QCoro::Task<ClashConfigService::TemplateStart> ClashConfigService::beginFromTemplate() {
    TemplateStart start;
    start.config = co_await loadAndMergeTemplate();
    start.config["mixed-port"] = ProxyPortService::instance()->mixedPort();
    start.proxies = Json::array();
    start.preNames = addPreProxyNodes(start.proxies, ConfigBuilderEnv::instance()->config());
    start.campus = co_await loadCampusConfig();
    co_return start;
}

namespace {
// An information placeholder is left out, counted in `skipped`.
bool skippedAsPlaceholder(const ProxyNode& node, int& skipped) {
    if (!isPlaceholderNode(node))
        return false;
    appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过信息占位节点: %1 (%2:%3)")
               .arg(node.name, node.server)
               .arg(node.port));
    ++skipped;
    return true;
}

constexpr const char* kNodeLinePrefix = "[ClashConfigService] 节点配置: ";

// The core entry of a node that is no placeholder, without empty values; none for a node the core
// cannot run (the mapping logged why).
std::optional<Json> mappedEntry(const ProxyNode& node, bool logNodes) {
    std::optional<Json> proxy = ClashProxyMapper::toClashProxy(node);
    if (!proxy)
        return std::nullopt;
    ClashConfigService::dropNullsInPlace(*proxy);
    if (logNodes)
        appLog(configlog::proxyMap(*proxy, kNodeLinePrefix));
    return proxy;
}

// As above; none for a placeholder too.
std::optional<Json> coreEntryOf(const ProxyNode& node, bool logNodes, int& skipped) {
    if (skippedAsPlaceholder(node, skipped))
        return std::nullopt;
    return mappedEntry(node, logNodes);
}
} // namespace

ClashConfigService::BuiltProxies ClashConfigService::mapNodes(const QList<ProxyNode>& nodes,
                                                              const QList<CampusNetworkMapping>& campus) {
    return mapNodes(nodes, 0, nodes.size(), campus);
}

// Handles the nodes from `from` up to but not including `to`, so neighbouring slices can share a
// bound. Each pair keeps the node's own name beside its entry, and nodes that give no entry have
// no pair.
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
        std::optional<Json> proxy = coreEntryOf(node, logNodes, built.skipped);
        if (!proxy)
            continue;
        // The candidate is read from the entry, so this must come before the entry is moved into
        // pairs.
        if (campusOn)
            campustargets::addCandidate(built.campusCandidates, *proxy, campus);
        built.pairs.append({node.name, std::move(*proxy)});
    }
    return built;
}

namespace {
// Slices of a thousand nodes or more: smaller ones would not pay for the hand-offs. Each slice also
// makes its nodes' log lines: at 10,000 nodes eight slices write them in about half the time of four.
constexpr qsizetype kSliceNodes = 1250;

// `work(from, to)` over a large list in slices on several workers at once, then `join(all, part,
// parts)` in list order; the slices' log lines come in list order, as if done in one go.
template <typename Result, typename Work, typename Join>
Result inSlices(qsizetype count, const Work& work, const Join& join) {
    const int slices = sliceCount(count, kSliceNodes);
    // With fewer than two slices the work runs right here and join is not called.
    if (slices < 2)
        return work(0, count);
    // Each slice ends where the next begins, so no node is lost or taken twice when the division
    // leaves a remainder: 5000 nodes in 3 slices give 0-1666, 1666-3333 and 3333-5000.
    std::vector<Result> parts =
        runInSlices(slices, [&](int k) { return work(count * k / slices, count * (k + 1) / slices); });
    // The first part becomes the result and the others are joined to it in rising order, which
    // preserves the order of the nodes.
    Result all = std::move(parts[0]);
    for (size_t k = 1; k < parts.size(); ++k)
        join(all, parts[k], parts);
    return all;
}
} // namespace

ClashConfigService::BuiltProxies
ClashConfigService::mapNodesInSlices(const QList<ProxyNode>& nodes,
                                     const QList<CampusNetworkMapping>& campus) {
    // QList shares its data implicitly, so capturing the list by value copies no nodes.
    const auto work = [nodes, campus](qsizetype from, qsizetype to) {
        return mapNodes(nodes, from, to, campus);
    };
    return inSlices<BuiltProxies>(nodes.size(), work,
                                  [&nodes](BuiltProxies& all, BuiltProxies& part, const auto&) {
                                      all.pairs.reserve(nodes.size());
                                      all.pairs.append(std::move(part.pairs));
                                      for (auto& candidate : part.campusCandidates)
                                          all.campusCandidates.push_back(std::move(candidate));
                                      all.skipped += part.skipped;
                                  });
}

namespace {
// The proxy list is a key of the top-level map: its items start two spaces in.
constexpr int kProxyItemIndent = 2;
} // namespace

// Writes the nodes of one range as YAML list items. starts, coreNames and names stay parallel:
// index k in each belongs to the k-th written entry, and a skipped node appears in none of them.
// The start offsets count from the beginning of this slice's text.
ClashConfigService::WrittenProxies ClashConfigService::writeNodes(const QList<ProxyNode>& nodes,
                                                                  qsizetype from, qsizetype to) {
    WrittenProxies out;
    const size_t count = size_t(to - from);
    out.starts.reserve(count);
    out.coreNames.reserve(count);
    out.names.reserve(to - from);
    const bool logNodes = appLogEnabled();
    // The usual forms are written straight from the node, their logged lines too; one buffer
    // serves every line of the slice.
    std::string line;
    if (logNodes)
        line.reserve(512);
    for (qsizetype i = from; i < to; ++i) {
        const ProxyNode& node = nodes[i];
        if (skippedAsPlaceholder(node, out.skipped))
            continue;
        // Taken before either writer runs, and recorded only once an entry has really been
        // written.
        const size_t start = out.text.size();
        if (logNodes)
            line.assign(kNodeLinePrefix);
        // A returned name means the entry was written directly. Without one, the node goes through
        // the JSON mapping below, which may still reject it.
        std::optional<std::string> written =
            ClashProxyMapper::writeEntry(out.text, node, kProxyItemIndent, logNodes ? &line : nullptr);
        if (written) {
            if (logNodes)
                appLogUtf8(line);
            out.coreNames.push_back(std::move(*written));
        } else {
            std::optional<Json> proxy = mappedEntry(node, logNodes);
            if (!proxy)
                continue;
            Yaml::appendItem(out.text, *proxy, kProxyItemIndent);
            Json& name = (*proxy)["name"];
            // The name may be moved out because the entry has already been written. A name that is
            // not a string is kept as its JSON text, so a number 12 becomes "12".
            out.coreNames.push_back(name.is_string() ? std::move(name.get_ref<std::string&>()) : name.dump());
        }
        out.starts.push_back(start);
        // One buffer for the slice, sized by its first entry: not grown by doubling.
        if (out.starts.size() == 1)
            out.text.reserve(out.text.size() * (count + count / 4) + 256);
        out.names << node.name;
    }
    return out;
}

ClashConfigService::WrittenProxies ClashConfigService::writeNodesInSlices(const QList<ProxyNode>& nodes) {
    const auto work = [nodes](qsizetype from, qsizetype to) { return writeNodes(nodes, from, to); };
    return inSlices<WrittenProxies>(
        nodes.size(), work, [](WrittenProxies& all, WrittenProxies& part, const auto& slices) {
            // Room for every slice's entries at the first join.
            if (all.laterSlices.empty()) {
                size_t entries = 0;
                for (const auto& slice : slices)
                    entries += slice.starts.size();
                all.laterSlices.reserve(slices.size());
                all.starts.reserve(entries);
                all.coreNames.reserve(entries);
                all.names.reserve(qsizetype(entries));
            }
            // The slice's text is kept as it is: the finished text is where it is copied to.
            size_t offset = all.text.size();
            // Adds up all text that comes before this slice, so that starts count as if the slices
            // were one text: after a first text of 100 bytes and a later one of 50, a start of 10
            // becomes 160.
            for (const std::string& earlier : all.laterSlices)
                offset += earlier.size();
            for (const size_t start : part.starts)
                all.starts.push_back(offset + start);
            // The text is moved only after the offsets were worked out; the next slice's offset
            // then includes it.
            all.laterSlices.push_back(std::move(part.text));
            std::move(part.coreNames.begin(), part.coreNames.end(), std::back_inserter(all.coreNames));
            all.names += part.names;
            all.skipped += part.skipped;
        });
}

namespace {
// Whether two node lists make the same configuration: every field of every node equal. A reload of
// the same subscription gives an equal list of its own, so this is not only the shared data.
bool sameNodes(const QList<ProxyNode>& a, const QList<ProxyNode>& b) {
    // A field added to the node must be compared below.
    static_assert(sizeof(ProxyNode) == 6 * sizeof(QString) + alignof(QString) + sizeof(NodeOptions) +
                                           sizeof(std::optional<double>),
                  "compare every field of ProxyNode");
    if (a.size() != b.size())
        return false;
    // The sizes are equal at this point, so one shared buffer means the same nodes, and the walk
    // over the list can be skipped.
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const ProxyNode &x = a[i], &y = b[i];
        if (x.port != y.port || x.name != y.name || x.server != y.server || x.type != y.type ||
            x.uuid != y.uuid || x.cipher != y.cipher || x.id != y.id || x.rate != y.rate ||
            !(x.additionalParams == y.additionalParams))
            return false;
    }
    return true;
}
} // namespace

QCoro::Task<QByteArray> ClashConfigService::generateClashConfig(QList<ProxyNode> nodes) {
    auto [config, proxies, preNames, campus] = co_await beginFromTemplate();
    const qsizetype given = nodes.size();
    appLog(QStringLiteral("[ClashConfigService] 📋 开始处理 %1 个节点").arg(given));
    // Campus targets come from probes and the forced pre-proxy rules from the remote settings:
    // only a configuration without either is taken again.
    const bool reusable = !campustargets::anyValid(campus) && preNames.isEmpty();
    if (reusable && m_lastFromNodes) {
        // There is no co_await from here to the return below, so no other coroutine on this thread
        // can replace m_lastFromNodes while last refers to it.
        const FinishInputs now = finishInputs();
        const LastFromNodes& last = *m_lastFromNodes;
        // Everything that went into the earlier text is compared, the template and pre-proxy list
        // included. The short values come first and the nodes last, so a changed setting is
        // noticed without walking the whole list.
        if (last.word == now.word && last.secret == now.secret && last.customRules == now.customRules &&
            last.customRulesHash == now.customRulesHash && last.config == config && last.proxies == proxies &&
            sameNodes(last.nodes, nodes)) {
            appLog(QStringLiteral(
                "[ClashConfigService] ♻️ 节点与设置未变，沿用上次生成的配置"));
            // A reused configuration contains the same custom rules, so their hash is stored just
            // as after a fresh build.
            recordCustomRules(now, last.done);
            co_return QByteArray(last.done.text);
        }
    }
    // The old result is dropped before the build starts, so nothing is left to reuse if this one
    // fails.
    m_lastFromNodes.reset();
    // The inputs are copied now because nodes, config and proxies are moved away below. keepMade
    // adds the settings and the result later.
    std::optional<LastFromNodes> made;
    if (reusable)
        made = LastFromNodes{nodes, config, proxies, {}, {}, {}, {}, {}};
    // Without campus targets the entries are final once mapped: they are written as they are made.
    if (!campustargets::anyValid(campus)) {
        // The tasks are locals: the compiler mishandles temporaries inside a co_await expression.
        // A line per node: they are written while the configuration is finished.
        auto writing = runOnWorkerLogBehind([nodes = std::move(nodes)] { return writeNodesInSlices(nodes); });
        WrittenProxies written = co_await std::move(writing);
        // Read after the nodes have been written, so a setting changed during that wait still
        // counts. The same snapshot is used for finishing and for the reuse record.
        const FinishInputs in = finishInputs();
        auto finishing = runOnWorker([in, given, written = std::move(written), preNames = std::move(preNames),
                                      proxies = std::move(proxies), config = std::move(config)]() mutable {
            if (written.skipped > 0)
                appLog(QStringLiteral("[ClashConfigService] 共跳过 %1 个信息占位节点").arg(written.skipped));
            if (written.names.isEmpty())
                throw NoUsableNodeError::forCount(given);
            return finishConfig(in, std::move(preNames), std::move(proxies), std::move(written),
                                std::move(config));
        });
        Finished done = co_await std::move(finishing);
        keepMade(in, done, std::move(made));
        co_return done.text;
    }
    // Campus targets change entries after mapping, so this way keeps them as JSON instead of
    // writing them at once.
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
        // The pairs were emptied by moves but still count as elements, so size and isEmpty remain
        // meaningful until the clear below.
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
    // made is empty on this way, because a valid campus mapping rules out reuse; the call just
    // records the custom rules.
    keepMade(in, done, std::move(made));
    co_return done.text;
}

void ClashConfigService::keepMade(const FinishInputs& in, const Finished& done,
                                  std::optional<LastFromNodes> made) {
    // Comes before the check on made, since the hash has to be stored even when the result is not
    // kept for reuse.
    recordCustomRules(in, done);
    if (!made)
        return;
    made->word = in.word;
    made->secret = in.secret;
    made->customRules = in.customRules;
    made->customRulesHash = in.customRulesHash;
    made->done = done;
    m_lastFromNodes = std::move(made);
}

// Collects in one place what finishing needs from the services, so that the worker is handed plain
// values. It also makes sure that a controller secret exists.
ClashConfigService::FinishInputs ClashConfigService::finishInputs() {
    FinishInputs in;
    in.word = appShortName();
    in.secret = ensureControllerSecret();
    const CustomRulesService* custom = CustomRulesService::instance();
    in.customRules = custom->mergedRules();
    // Without rules the hash keeps its default. It is not stored then, because merging an empty
    // list reports false.
    if (!in.customRules.isEmpty())
        in.customRulesHash = custom->rulesHash();
    in.appConfig = ConfigBuilderEnv::instance()->config();
    return in;
}

void ClashConfigService::recordCustomRules(const FinishInputs& in, const Finished& done) {
    // A merge that failed, or had nothing to do, leaves the stored hash as it was.
    if (done.customRulesMerged)
        CustomRulesService::instance()->storeRulesHash(in.customRulesHash);
}

// Finishes a configuration whose node entries are still JSON. proxies must hold the pre-proxy
// entries first and the nodes after them, in the order of preNames and nodeNames, because renames
// are carried over by index.
ClashConfigService::Finished ClashConfigService::finishConfig(const FinishInputs& in, QStringList preNames,
                                                              Json proxies, QStringList nodeNames,
                                                              Json config) {
    // Groups, the pre-proxy group and the rules below all use the names the proxies end up with.
    QStringList names = preNames + nodeNames;
    if (makeProxyNamesUnique(proxies, field(config, "proxy-groups"), !preNames.isEmpty(), names)) {
        // Splits the renamed list again at the old border: with 2 pre-proxy names, 0 and 1 go back
        // to preNames and the rest to nodeNames.
        nodeNames = names.mid(preNames.size());
        preNames = names.mid(0, preNames.size());
    }
    names.clear();
    // The node entries come without empty values: only the pre-proxy ones are left to clean.
    for (qsizetype i = 0; i < preNames.size() && i < qsizetype(proxies.size()); ++i)
        dropNullsInPlace(proxies[size_t(i)]);
    // Placed in the document before finishSteps runs, which is why no separate name list is
    // passed: mergeCustomRules reads the names from these entries.
    config["proxies"] = std::move(proxies);
    return finishSteps(in, std::move(preNames), nodeNames, nullptr, std::move(config));
}

// Finishes a configuration whose nodes are already YAML text. Duplicate names are settled on a
// list of names alone, then patched into the text, and the text itself goes to the writer as views
// instead of through the document.
ClashConfigService::Finished ClashConfigService::finishConfig(const FinishInputs& in, QStringList preNames,
                                                              Json proxies, WrittenProxies nodes,
                                                              Json config) {
    // Divides the index range: a rename below pre belongs to a JSON entry, one from pre on to the
    // written entry at index - pre.
    const size_t pre = proxies.size();
    std::vector<std::string> all;
    all.reserve(pre + nodes.coreNames.size());
    for (const Json& p : proxies) {
        const Json& name = field(p, "name");
        all.push_back(name.is_string() ? name.get<std::string>() : name.dump());
    }
    std::move(nodes.coreNames.begin(), nodes.coreNames.end(), std::back_inserter(all));
    nodes.coreNames = {};
    QStringList names = preNames + nodes.names;
    nodes.names.clear();
    // Works on the names as the core will see them; the new ones are read back from all further
    // down.
    const QList<CoreNames::Rename> renames = CoreNames::makeUnique(
        all, reservedNames(field(config, "proxy-groups"), !preNames.isEmpty()), appShortName());
    if (!renames.isEmpty() && names.size() == qsizetype(all.size())) {
        for (const auto& r : renames)
            names[r.index] = r.to;
        preNames = names.mid(0, preNames.size());
    }
    // A renamed node entry gets its new name in its first lines; the rest of the text is kept. Names
    // repeat rarely: only then are the slices joined into one text to rename in.
    if (std::any_of(renames.cbegin(), renames.cend(),
                    [pre](const auto& r) { return size_t(r.index) >= pre; }) &&
        !nodes.laterSlices.empty()) {
        // The start offsets refer to the joined text, so the slices must be put together before
        // any entry is cut out of it.
        size_t bytes = nodes.text.size();
        for (const std::string& slice : nodes.laterSlices)
            bytes += slice.size();
        nodes.text.reserve(bytes);
        // Each slice gives up its memory as soon as it has been appended.
        for (std::string& slice : nodes.laterSlices)
            nodes.text += std::exchange(slice, std::string());
        nodes.laterSlices.clear();
    }
    std::string renamed;
    size_t copied = 0;
    // The new text is built from front to back, with copied marking how far the old one has been
    // used. This relies on the renames coming in rising index order.
    for (const auto& r : renames) {
        if (size_t(r.index) < pre) {
            proxies[size_t(r.index)]["name"] = all[size_t(r.index)];
            continue;
        }
        const size_t k = size_t(r.index) - pre;
        const size_t start = nodes.starts[k];
        const size_t end = k + 1 < nodes.starts.size() ? nodes.starts[k + 1] : nodes.text.size();
        const std::string_view entry = std::string_view(nodes.text).substr(start, end - start);
        // The name is either the item's first key or a later one on a line of its own. The line
        // break and exact indent in the second form keep "server-name: " or a deeper "name: " from
        // matching.
        constexpr std::string_view first = "  - name: ", inner = "\n    name: ";
        size_t at = std::string_view::npos;
        if (entry.substr(0, first.size()) == first)
            at = start + first.size();
        else if (const size_t found = entry.find(inner); found != std::string_view::npos)
            at = start + found + inner.size();
        if (at == std::string_view::npos)
            throw std::logic_error("proxy entry without its name");
        if (renamed.empty())
            renamed.reserve(nodes.text.size() + 64 * size_t(renames.size()));
        // Takes over everything up to the old name, writes the new one, then goes on at the line
        // end: "  - name: A" turns into "  - name: B", and the lines below it stay as they are.
        renamed.append(nodes.text, copied, at - copied);
        Yaml::appendScalarText(renamed, all[size_t(r.index)]);
        copied = nodes.text.find('\n', at);
    }
    // Zero means that no written entry was renamed, so the text can stay. Otherwise the part
    // behind the last rename is still missing from the new text.
    if (copied > 0) {
        renamed.append(nodes.text, copied);
        nodes.text = std::move(renamed);
    }
    for (Json& p : proxies)
        dropNullsInPlace(p);
    std::string preText;
    for (const Json& p : proxies)
        Yaml::appendItem(preText, p, kProxyItemIndent);
    // The entries are not copied into the document, nor joined: the finished text is written around
    // their pieces.
    std::vector<std::string_view> items;
    // The order is pre-proxy entries, first slice, later slices, which matches names. The views
    // point into preText and nodes, both of which live until finishSteps has returned.
    items.reserve(nodes.laterSlices.size() + 2);
    for (const std::string_view piece : {std::string_view(preText), std::string_view(nodes.text)})
        if (!piece.empty())
            items.push_back(piece);
    for (const std::string& slice : nodes.laterSlices)
        if (!slice.empty())
            items.push_back(slice);
    // The marker is set exactly when items has a piece. writeConfigText would throw if it had
    // pieces without a marker, and with no pieces it does not look for one.
    config["proxies"] =
        Yaml::writtenItems(items.empty() ? std::string() : std::string(Yaml::kItemsSlot), kProxyItemIndent);
    const QStringList nodeNames = names.mid(preNames.size());
    // The document holds no entries to read names from here, so the list is handed over for the
    // custom rules.
    return finishSteps(in, std::move(preNames), nodeNames, &names, std::move(config), items);
}

// The shared last stage; proxies must already be in config, as entries or as the slot for items.
// proxyNames is null when the names can be read from those entries.
ClashConfigService::Finished ClashConfigService::finishSteps(const FinishInputs& in, QStringList preNames,
                                                             const QStringList& nodeNames,
                                                             const QStringList* proxyNames, Json config,
                                                             std::span<const std::string_view> items) {
    // The template's groups receive the node names only. The pre-proxy group follows afterwards,
    // so the rewrite does not touch it and the first select group is looked up in the rewritten
    // list.
    if (const auto it = config.find("proxy-groups"); it != config.end() && !it->is_null())
        *it =
            ClashRulesManager::rewriteTemplateGroups(*it, nodeNames, ClashRulesManager::MemberLists::written);
    if (!preNames.isEmpty())
        ClashRulesManager::addPreProxyGroup(config, preNames, firstSelectGroupName(config).value_or(in.word));
    config["secret"] = st(in.secret);
    Finished done;
    done.customRulesMerged = proxyNames ? mergeCustomRules(config, in.customRules, *proxyNames)
                                        : mergeCustomRules(config, in.customRules);
    if (!preNames.isEmpty())
        ClashRulesManager::addForcedPreProxyRules(config, in.appConfig);
    ClashRulesManager::injectCoreLoopbackException(config);
    // Runs after the custom, forced and loopback rules are in, so that it sees the complete list.
    sanitizeRules(config);
    enforceLoopbackOnly(config);
    keepProvidersInHome(config);
    // Writing comes after every change to the document, since the text is not touched again.
    // config is handed off for release only after this.
    done.text = writeConfigText(config, items);
    configlog::lengthAndEnd(done.text);
    // Tearing down the document of 10,000 proxies costs as much as writing it: nobody waits for it.
    releaseOnWorker(std::move(config));
    return done;
}

void ClashConfigService::logDnsState(const Json& config, const QString& phase, const QString& label) {
    configdns::logState(config, phase, label);
}

void ClashConfigService::applyRemoteNameservers(Json& config, const DnsConfig& remote) {
    configdns::applyRemoteNameservers(config, remote);
}

void ClashConfigService::mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig) {
    // Takes the overrides the service holds at this moment; the overload below works with entries
    // supplied by the caller instead.
    configdns::merge(config, label, appConfig, DnsOverridesService::instance()->entries());
}

void ClashConfigService::mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig,
                                  const DnsOverridesService::Entries& overrides) {
    configdns::merge(config, label, appConfig, overrides);
}

void ClashConfigService::applyIpv6(Json& config) {
    // Uses the flags as they are stored now. A later change reaches the configuration only when
    // the template is loaded again.
    configdns::applyIpv6(config, g_userIpv6, g_tunAutoIpv6);
}

void ClashConfigService::applyIpv6(Json& config, bool user, bool tunAuto) {
    configdns::applyIpv6(config, user, tunAuto);
}
