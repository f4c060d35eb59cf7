/*
 * Drives the node selection page: the chosen node and mode, the policy groups, latency tests and
 * the subscription refresh. start() connects to the proxy service and launches two loads, one for
 * the groups and one for the node behind the automatic choice; later change signals from the
 * service bring node and mode back in line and repeat these loads when needed. Groups come from
 * the core's reply merged with the saved choices, or from the cache when the core gives nothing.
 * The coroutines can outlive the page, so after a suspension they test a guarded pointer before
 * touching members, and m_disposed tells a closed page that still exists from an open one. Large
 * replies and node lists are processed and released on a worker to keep the UI thread free.
 */
#include "ui/state/home/NodeSelectionState.h"

#include "auth/AuthService.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/CountryFlags.h"
#include "ui/state/HomeScreenProvider.h"
#include "ui/theme/AppTheme.h"

#include <QCoroTimer>
#include <QHash>
#include <QTimer>

#include <climits>

namespace {
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// A string is returned without the quotes that dump() would add, null becomes empty, and other
// values keep their JSON text, so the number 5 gives "5".
QString jsonText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_null())
        return {};
    return QString::fromStdString(v.dump());
}
// Lower case lets "Selector" and "selector" compare equal. An entry without a type gives an empty
// text, which matches none of the group types.
QString lowerType(const Json& entry) {
    if (!entry.is_object() || !entry.contains("type"))
        return {};
    return jsonText(entry["type"]).toLower();
}
// The controller's groups as the page keeps them, before the saved choices are applied.
struct GroupScan {
    QMap<QString, QString> types;
    QMap<QString, QString> selections;
    QList<ProxyGroupRecord> records;
};

// The diagnostic line names the first entries of a reply only: it lists every node otherwise.
constexpr int kLoggedKeys = 20;
// Replies up to this many entries are scanned at once; larger ones on a worker.
constexpr size_t kInlineScanEntries = 256;

GroupScan scanGroups(const Json& proxies);

// These are matched as parts of a name, not as whole names: buildGroups() leaves out a group whose
// name contains one of them.
const QStringList& hiddenGroupWords() {
    static const QStringList words = {
        QStringLiteral("自动选择"),   QStringLiteral("故障转移"), QStringLiteral("负载均衡"),
        QStringLiteral("香港节点"),   QStringLiteral("台湾节点"), QStringLiteral("日本节点"),
        QStringLiteral("新加坡节点"), QStringLiteral("美国节点"), QStringLiteral("其他节点")};
    return words;
}
} // namespace

Json ProxyGroupRecord::toJson() const {
    Json members = Json::array();
    for (const QString& m : all)
        members.push_back(m.toStdString());
    return Json{{"name", name.toStdString()},
                {"all", members},
                {"now", now.toStdString()},
                {"displayNow", displayNow.toStdString()}};
}

// Only the name is required. Each key is tested before it is read, because operator[] on a const
// object must not be given a missing key. A record without "displayNow" shows its "now", and one
// without a member array gets no members.
std::optional<ProxyGroupRecord> ProxyGroupRecord::fromJson(const Json& v) {
    if (!v.is_object() || !v.contains("name"))
        return std::nullopt;
    ProxyGroupRecord r;
    r.name = jsonText(v["name"]);
    if (v.contains("all") && v["all"].is_array())
        for (const Json& m : v["all"])
            r.all << jsonText(m);
    r.now = v.contains("now") ? jsonText(v["now"]) : QString();
    r.displayNow = v.contains("displayNow") ? jsonText(v["displayNow"]) : r.now;
    return r;
}

namespace {
// The pointer is a parameter, so it is copied into the coroutine frame; the port lambdas below
// merely start these coroutines and return the task. A missing service counts as signed out here
// and as an empty subscription in the next function.
QCoro::Task<bool> hasUser(const AppServices* services) {
    if (!services->auth)
        co_return false;
    const std::optional<User> user = co_await services->auth->getCurrentUser();
    co_return user.has_value();
}
QCoro::Task<Subscription> subscriptionOf(const AppServices* services) {
    if (!services->subscription)
        co_return Subscription();
    const Subscription s = co_await services->subscription->getSubscription();
    co_return s;
}
} // namespace

NodeSelectionPorts NodeSelectionPorts::app(const AppServices& services) {
    // The lambdas keep this pointer, so the services have to outlive the ports. They look up the
    // single services at call time, not now.
    const AppServices* s = &services;
    NodeSelectionPorts ports;
    ports.hasCurrentUser = [s] { return hasUser(s); };
    ports.clearSubscriptionCache = [s] {
        if (s->subscription)
            s->subscription->clearCache();
    };
    ports.getSubscription = [s] { return subscriptionOf(s); };
    ports.delayTestConfig = [s] { return s->config ? s->config->delayTestConfig() : DelayTestConfig(); };
    // Without a configuration, or with the option unset, the type and the rate are shown and the
    // package information stays collapsed.
    ports.showNodeType = [s] { return !s->config || s->config->features().showNodeType.value_or(true); };
    ports.showNodeRate = [s] { return !s->config || s->config->features().showNodeRate.value_or(true); };
    ports.expandPackageInfo = [s] {
        return s->config && s->config->features().expandPackageInfo.value_or(false);
    };
    return ports;
}

QCoro::Task<> NodeSelectionPorts::waitMs(int ms) {
    // The timer lives in the coroutine frame and so survives the suspension, while the event loop
    // goes on running.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}

NodeSelectionState::NodeSelectionState(ProxyService& proxy, NodeSelectionArgs args, NavigatorPort& navigator,
                                       ToastSink& toasts, NodeSelectionPorts* ports, QObject* parent)
    : QObject(parent), m_proxy(proxy), m_navigator(navigator), m_toasts(toasts),
      m_ownPorts(ports ? nullptr : std::make_unique<NodeSelectionPorts>()),
      m_ports(ports ? ports : m_ownPorts.get()), m_model(new NodeListModel(this)),
      m_currentNode(std::move(args.currentNode)), m_usable(args.subscriptionUsable),
      m_subscription(std::move(args.subscription)) {
    // m_ports is initialised from m_ownPorts, so the class has to declare m_ownPorts first. Ports
    // passed in are not owned and must outlive this object; without them a default set is created
    // and owned here.
    m_selectedNode = m_proxy.selectedNode();
    m_selectedMode = m_proxy.selectedMode();
    // When the service still says automatic but the caller came with a particular node, the
    // caller's node is shown.
    if (m_selectedNode == kAutoSelect && m_currentNode != kAutoSelect)
        m_selectedNode = m_currentNode;
    m_model->setSubscription(m_subscription);
}

NodeSelectionState::~NodeSelectionState() {
    dispose();
}

void NodeSelectionState::start() {
    m_watch = QObject::connect(&m_proxy, &ProxyService::changed, this, [this] { onProxyServiceChanged(); });
    startDetached(QStringLiteral("[NodeSelection] 获取自动选择节点失败: "),
                  [this] { return loadAutoSelectedNode(); });
    startDetached(QStringLiteral("[NodeSelection] 加载策略组失败: "), [this] { return loadProxyGroups(); });
}

void NodeSelectionState::dispose() {
    if (m_disposed)
        return;
    appLog(QStringLiteral("[NodeSelection] dispose() 被调用"));
    m_disposed = true;
    QObject::disconnect(m_watch);
    // A loading toast must not stay up after the page has closed. The flag is cleared with it, so
    // a test that ends later finds nothing to hide.
    hideTestingToast();
}

void NodeSelectionState::redraw() {
    if (m_disposed)
        return;
    // The rows read delays, flags and the choice when they paint: the list repaints on changed().
    // A model-wide dataChanged would make the list lay out every row again, in batches for a long
    // list, and a tap landing before the batch reached its row would find no row.
    emit changed();
}

QString NodeSelectionState::title() const {
    const S& s = currentMessages();
    // While the automatic choice is active and its real node is known, the title names that node.
    // Until then it shows the selection itself, or the general title when the selection is empty.
    if (m_selectedNode == kAutoSelect && m_autoSelectedNode)
        return s.autoSelectResult(*m_autoSelectedNode);
    return m_selectedNode.isEmpty() ? s.nodeSelectionTitle() : m_selectedNode;
}

bool NodeSelectionState::isBatchTesting() const {
    return m_proxy.isTestingDelays();
}
QHash<QString, int> NodeSelectionState::displayedDelays() const {
    return m_proxy.displayedDelays();
}
QSet<QString> NodeSelectionState::testingNodes() const {
    return m_proxy.testingNodes();
}
bool NodeSelectionState::latencyTestEnabled() const {
    return m_ports->delayTestConfig().enabled;
}
bool NodeSelectionState::singleNodeTestEnabled() const {
    return m_ports->delayTestConfig().singleNodeEnabled;
}

QString NodeSelectionState::modeLabel(const QString& mode) {
    const S& s = currentMessages();
    if (mode == kModeGlobal)
        return s.modeGlobalHint();
    if (mode == kModeDirect)
        return s.modeDirectHint();
    return s.modeSmartHint();
}

QColor NodeSelectionState::modeColor(const QString& mode) {
    const AppTheme& t = AppTheme::current();
    if (mode == kModeGlobal)
        return t.configured(&ThemeConfig::decorPurple);
    if (mode == kModeDirect)
        return t.configured(&ThemeConfig::delaySlow);
    return t.configured(&ThemeConfig::primary);
}

QString NodeSelectionState::coreMode(const QString& mode) {
    if (mode == kModeGlobal)
        return QStringLiteral("global");
    if (mode == kModeDirect)
        return QStringLiteral("direct");
    // A mode other than global or direct counts as rule mode, in line with the fallbacks in
    // modeLabel() and modeColor().
    return QStringLiteral("rule");
}

QString NodeSelectionState::resolveSelection(const QString& group) const {
    return resolveSelection(m_groupSelections, group);
}

// Follows a chain of groups to its end. With Main -> Auto and Auto -> N1, asking for Main moves
// from Auto to N1, which has no selection of its own and is returned. A group that has no
// selection gives an empty text.
QString NodeSelectionState::resolveSelection(const QMap<QString, QString>& selections, const QString& group) {
    QString q = selections.value(group);
    if (q.isEmpty())
        return {};
    // Starting with the group itself makes a loop end: with A -> B and B -> A, asking for A visits
    // B, comes back to A and returns A. The hop limit bounds very long chains as well.
    QSet<QString> visited{group};
    for (int hop = 0; hop < kMaxSelectionHops; ++hop) {
        if (!selections.contains(q) || visited.contains(q))
            return q;
        visited.insert(q);
        const QString next = selections.value(q);
        // A group on the way with an empty choice is returned by its own name, being the last
        // thing known.
        if (next.isEmpty())
            return q;
        q = next;
    }
    return q;
}

QList<ProxyGroupRecord> NodeSelectionState::buildGroups(const Json& proxies) {
    QList<ProxyGroupRecord> records;
    if (!proxies.is_object())
        return records;
    // An ordered object finds a key by walking its entries: look each name up in one index instead.
    std::optional<QString> firstSelector;
    // The index holds pointers into the reply, so they are valid only while `proxies` is alive and
    // unchanged, which covers this call.
    QHash<QString, const Json*> entries;
    entries.reserve(int(proxies.size()));
    for (auto it = proxies.begin(); it != proxies.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        entries.insert(key, &it.value());
        // The first selector in the reply's own order gets no record below and is also taken out
        // of the other groups' member lists.
        if (!firstSelector && lowerType(it.value()) == QStringLiteral("selector"))
            firstSelector = key;
    }
    QStringList order;
    QSet<QString> seen;
    // The first mention of a name fixes its place; later ones are ignored.
    const auto add = [&](const QString& name) {
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            order << name;
        }
    };
    if (const Json* global = entries.value(QStringLiteral("GLOBAL"));
        global && global->is_object() && global->contains("all") && (*global)["all"].is_array())
        for (const Json& m : (*global)["all"])
            add(jsonText(m));
    // Adds what GLOBAL did not list. If GLOBAL lists B, A and the keys are GLOBAL, A, B, C, the
    // order becomes B, A, GLOBAL, C.
    for (auto it = proxies.begin(); it != proxies.end(); ++it)
        add(QString::fromStdString(it.key()));

    static const QStringList builtins = {QStringLiteral("GLOBAL"), QStringLiteral("DIRECT"),
                                         QStringLiteral("REJECT")};
    for (const QString& name : order) {
        const Json* found = entries.value(name);
        // GLOBAL may list a name that has no entry of its own.
        if (!found)
            continue;
        const Json& entry = *found;
        const QString t = lowerType(entry);
        // Only groups with a manual choice get a record. Groups that test or balance by themselves
        // still reach the type map in scanGroups().
        if (t != QStringLiteral("selector") && t != QStringLiteral("select"))
            continue;
        if (name == firstSelector || builtins.contains(name))
            continue;
        if (std::any_of(hiddenGroupWords().begin(), hiddenGroupWords().end(),
                        [&](const QString& w) { return name.contains(w); }))
            continue;
        ProxyGroupRecord r;
        r.name = name;
        if (entry.contains("all") && entry["all"].is_array())
            for (const Json& m : entry["all"])
                r.all << jsonText(m);
        // Done before the check for an empty list, so a group whose only member was the first
        // selector is dropped.
        if (firstSelector)
            r.all.removeOne(*firstSelector);
        r.now = entry.contains("now") ? jsonText(entry["now"]) : QString();
        if (!r.all.isEmpty())
            records << r;
    }
    return records;
}

namespace {
GroupScan scanGroups(const Json& proxies) {
    // May run on a worker, so it must read nothing but its argument and constants, and no state of
    // the page.
    QStringList keys;
    for (auto it = proxies.begin(); it != proxies.end() && keys.size() < kLoggedKeys; ++it)
        keys << QString::fromStdString(it.key());
    // A reply of 300 entries logs 20 names followed by the total of 300.
    if (proxies.size() > size_t(keys.size()))
        keys << QStringLiteral("…(%1 entries)").arg(proxies.size());
    appLog(QStringLiteral("[NodeSelection][diag] proxies.keys=[%1]").arg(keys.join(QStringLiteral(", "))));
    GroupScan scan;
    static const QStringList groupTypes = {QStringLiteral("selector"), QStringLiteral("select"),
                                           QStringLiteral("url-test"), QStringLiteral("fallback"),
                                           QStringLiteral("load-balance")};
    for (auto it = proxies.begin(); it != proxies.end(); ++it) {
        // The core reports "URLTest" and "LoadBalance" where the configuration says "url-test"
        // and "load-balance": both spellings are the same kind of group.
        QString t = lowerType(it.value());
        if (t == QStringLiteral("urltest"))
            t = QStringLiteral("url-test");
        else if (t == QStringLiteral("loadbalance"))
            t = QStringLiteral("load-balance");
        // Plain nodes stop here. The keys of the type map therefore answer whether a name is a
        // group, which onGroupMemberPicked() relies on.
        if (!groupTypes.contains(t))
            continue;
        const QString name = QString::fromStdString(it.key());
        scan.types.insert(name, t);
        const QString now = it.value().contains("now") ? jsonText(it.value()["now"]) : QString();
        // A group without a current choice gets no entry, so resolveSelection() stops at its name.
        if (!now.isEmpty())
            scan.selections.insert(name, now);
    }
    scan.records = NodeSelectionState::buildGroups(proxies);
    return scan;
}
} // namespace

// Only the main group shows the end of its chain; the others show their direct choice. With Main
// -> Auto -> N1 the main group displays N1 while its `now` remains Auto. It reads
// m_groupSelections, so callers have to update that map first.
void NodeSelectionState::setDisplayNow(QList<ProxyGroupRecord>& records) const {
    for (ProxyGroupRecord& r : records) {
        if (m_mainGroup && r.name == *m_mainGroup) {
            const QString resolved = resolveSelection(r.name);
            r.displayNow = resolved.isEmpty() ? r.now : resolved;
        } else {
            r.displayNow = r.now;
        }
    }
}

void NodeSelectionState::onProxyServiceChanged() {
    appLog(QStringLiteral("[NodeSelection] _onProxyServiceChanged called, mounted=") + boolText(!m_disposed));
    if (m_disposed)
        return;
    bool dirty = false;
    if (m_proxy.selectedMode() != m_selectedMode) {
        appLog(QStringLiteral("[NodeSelection] _onProxyServiceChanged: 同步模式 %1 -> %2")
                   .arg(m_selectedMode, m_proxy.selectedMode()));
        m_selectedMode = m_proxy.selectedMode();
        dirty = true;
    }
    const QString serviceNode = m_proxy.selectedNode();
    if (serviceNode == m_selectedNode) {
        // The service has reached the node chosen through the main group, so there is nothing left
        // to wait for.
        if (m_pendingNode && *m_pendingNode == serviceNode)
            m_pendingNode.reset();
    } else if (m_pendingNode && *m_pendingNode == m_selectedNode) {
        // The service has not caught up with the node chosen through the main group yet.
        appLog(
            QStringLiteral("[NodeSelection] _onProxyServiceChanged: 跳过同步，service 还在追赶 panel 期望 ") +
            *m_pendingNode);
        if (dirty)
            emit changed();
        // Example: B was picked while the service still reports A. Taking A over would make the
        // page jump back, so B stays until the service reports it. m_wasTesting is left as it was,
        // so a test that has ended is still noticed by the next notification that gets past this
        // point.
        return;
    } else {
        appLog(QStringLiteral("[NodeSelection] _onProxyServiceChanged: 同步节点 %1 -> %2")
                   .arg(m_selectedNode, serviceNode));
        m_selectedNode = serviceNode;
        dirty = true;
        // The main group's current choice is derived from the service's node, so the groups are
        // loaded again. If a load is already running, this call returns at once.
        startDetached(QStringLiteral("[NodeSelection] 加载策略组失败: "),
                      [this] { return loadProxyGroups(); });
    }
    const bool testing = m_proxy.isTestingDelays();
    // True only on the change from testing to idle, when the new delays can decide the automatic
    // node.
    if (m_wasTesting && !testing) {
        appLog(QStringLiteral("[NodeSelection] 延迟测试完成，更新自动选择的节点..."));
        startDetached(QStringLiteral("[NodeSelection] 获取自动选择节点失败: "),
                      [this] { return loadAutoSelectedNode(); });
        startDetached(QStringLiteral("[NodeSelection] 加载策略组失败: "),
                      [this] { return loadProxyGroups(); });
    }
    m_wasTesting = testing;
    // Delays and test flags change on every notification: the rows repaint either way.
    Q_UNUSED(dirty);
    redraw();
}

// Loads the groups in steps: ask the core, scan the reply, merge the saved choices, put the
// selected node into the main group, store the result in the cache and publish it. The loading
// flag admits one run at a time, so a path that ends with the object alive has to clear it,
// directly or through takeCachePath().
QCoro::Task<> NodeSelectionState::loadProxyGroups() {
    if (m_isLoadingGroups)
        co_return;
    m_isLoadingGroups = true;
    redraw();
    // The object may be deleted during a suspension. This pointer lives in the coroutine frame and
    // has to be tested before m_disposed or another member is read, which is why it comes first in
    // the conditions below.
    QPointer<NodeSelectionState> self(this);
    bool failed = false;
    try {
        Json proxies = co_await m_proxy.getProxyGroups();
        if (!self || m_disposed) {
            if (self)
                m_isLoadingGroups = false;
            co_return;
        }
        if (!proxies.is_object() || proxies.empty()) {
            appLog(QStringLiteral("[NodeSelection] 内核无数据，尝试加载缓存的策略组"));
            // Clears the loading flag itself, so this path just returns.
            co_await takeCachePath(QStringLiteral("[NodeSelection] 从缓存加载了 %1 个策略组"));
            co_return;
        }
        // A reply lists every node of the subscription: a large one is scanned on a worker, and
        // only the merge with the saved choices stays here.
        const bool large = proxies.size() > kInlineScanEntries;
        // The worker and this coroutine share one immutable reply instead of copying it. A reply
        // of 256 entries is still scanned here; from 257 on the worker does it.
        auto reply = std::make_shared<const Json>(std::move(proxies));
        GroupScan scan;
        if (large) {
            auto scanning = runOnWorker([reply] { return scanGroups(*reply); });
            scan = co_await std::move(scanning);
        } else {
            scan = scanGroups(*reply);
        }
        if (!self || m_disposed) {
            if (self)
                m_isLoadingGroups = false;
            co_return;
        }
        // Needs the reply, so it comes before the reply is handed over for release.
        m_mainGroup = m_proxy.findMainGroupName(*reply);
        if (large)
            releaseOnWorker(std::move(reply));
        appLog(
            QStringLiteral(
                "[NodeSelection][diag] mainProxyGroupName=%1, _selectedNode=%2, service.selectedNode=%3")
                .arg(m_mainGroup.value_or(QStringLiteral("null")), m_selectedNode, m_proxy.selectedNode()));
        m_groupSelections = std::move(scan.selections);
        m_groupTypes = std::move(scan.types);
        QList<ProxyGroupRecord> list = std::move(scan.records);

        const QMap<QString, QString> selections = co_await m_proxy.loadGroupSelections();
        // Only deletion stops the work here. With a closed page the run goes on, so that the cache
        // is still written; the page's own group list is left alone further down.
        if (!self)
            co_return;
        // A saved choice wins over the core's current one as long as it is still a member of the
        // group. The main group is skipped because the selected node decides it below.
        for (ProxyGroupRecord& r : list) {
            if (m_mainGroup && r.name == *m_mainGroup)
                continue;
            const QString saved = selections.value(r.name);
            if (!saved.isEmpty() && r.all.contains(saved)) {
                r.now = saved;
                m_groupSelections.insert(r.name, saved);
            }
        }

        const QString user = m_proxy.selectedNode();
        // The selected node replaces the main group's choice only if it is a real node: with N1
        // selected the group's `now` becomes N1, while with the automatic choice, or with the name
        // of a group that has a selection, the core's own answer stands.
        const bool mainSet = m_mainGroup.has_value(), userSet = !user.isEmpty(),
                   notAuto = user != kAutoSelect, notGroup = !m_groupSelections.contains(user);
        appLog(QStringLiteral(
                   "[NodeSelection][diag] override check: mainNotNull=%1, userNotEmpty=%2, notAutoUI=%3, "
                   "userNotAGroup=%4, mainName=%5, userSelected=%6")
                   .arg(boolText(mainSet), boolText(userSet), boolText(notAuto), boolText(notGroup),
                        m_mainGroup.value_or(QStringLiteral("null")), user));
        if (mainSet && userSet && notAuto && notGroup) {
            m_groupSelections.insert(*m_mainGroup, user);
            // The main group may have no record, since buildGroups() leaves some groups out. The
            // selection map is updated regardless, and this flag serves the log line.
            bool found = false;
            for (ProxyGroupRecord& r : list)
                if (r.name == *m_mainGroup) {
                    r.now = user;
                    found = true;
                    break;
                }
            appLog(QStringLiteral("[NodeSelection][diag] 主组 override 生效: %1.now=%2, foundInGroups=%3")
                       .arg(*m_mainGroup, user, boolText(found)));
        } else {
            appLog(QStringLiteral("[NodeSelection][diag] 主组 override 未生效"));
        }
        // Has to follow both merges, because it resolves the main group through the selections
        // they changed.
        setDisplayNow(list);
        // The main group's record lists every node: the stored form of a large one is made on a
        // worker, once for each of the two calls that keep it.
        const auto stored = [list] {
            // Works on the captured copy of the list alone and reads no member, so it can run on a
            // worker while the page goes away.
            Json doc = Json::array();
            for (const ProxyGroupRecord& r : list)
                doc.push_back(r.toJson());
            return std::pair<Json, Json>(doc, doc);
        };
        // The cache is the service's and is kept even when the page closes meanwhile (the page may go
        // while the worker runs, so the service is taken first).
        ProxyService& proxy = m_proxy;
        std::pair<Json, Json> docs;
        if (large) {
            auto making = runOnWorker(stored);
            docs = co_await std::move(making);
        } else {
            docs = stored();
        }
        // Both calls use the service and the local documents only, so no check of the page is
        // needed before them.
        co_await proxy.cacheGroupData(std::move(docs.first));
        co_await proxy.cleanExpiredGroupSelections(std::move(docs.second));
        if (!self)
            co_return;
        // Cleared for a closed page too, while the groups are published just for an open one.
        m_isLoadingGroups = false;
        if (!m_disposed) {
            m_groups = list;
            redraw();
            appLog(QStringLiteral("[NodeSelection] 加载了 %1 个策略组").arg(list.size()));
        }
        co_return;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[NodeSelection] 加载策略组失败: ") + errorText(e));
        // co_await is not allowed inside a catch handler, so the failure is noted here and the
        // cache is tried after the block.
        failed = true;
    }
    if (failed && self) {
        if (m_disposed) {
            m_isLoadingGroups = false;
            co_return;
        }
        co_await takeCachePath(QStringLiteral("[NodeSelection] 从缓存恢复了 %1 个策略组"));
    }
}

// Fills the groups from the cache when the core gave nothing usable. It is called with the loading
// flag set and clears it when the object still exists. `logLine` needs a %1 for the number of
// groups.
QCoro::Task<> NodeSelectionState::takeCachePath(QString logLine) {
    QPointer<NodeSelectionState> self(this);
    const Json cached = co_await m_proxy.loadCachedGroupData();
    if (!self)
        co_return;
    QList<ProxyGroupRecord> records;
    if (cached.is_array())
        for (const Json& v : cached)
            if (auto r = ProxyGroupRecord::fromJson(v))
                records << *r;
    // With nothing in the cache the groups already on the page stay as they are.
    if (records.isEmpty()) {
        m_isLoadingGroups = false;
        redraw();
        co_return;
    }
    const QMap<QString, QString> selections = co_await m_proxy.loadGroupSelections();
    if (!self)
        co_return;
    // The selections are rebuilt from the cached records alone. The main group's name and the
    // group types are not part of the cache and keep their values from the last reply.
    m_groupSelections.clear();
    for (ProxyGroupRecord& r : records) {
        const QString saved = selections.value(r.name);
        // A saved choice that has left the group is ignored and the cached one is kept. Unlike the
        // merge after a live reply, this covers the main group too.
        if (!saved.isEmpty() && r.all.contains(saved))
            r.now = saved;
        m_groupSelections.insert(r.name, r.now);
    }
    setDisplayNow(records);
    m_isLoadingGroups = false;
    if (m_disposed)
        co_return;
    m_groups = records;
    redraw();
    appLog(logLine.arg(records.size()));
}

// Finds the node behind the automatic choice. Measured delays are tried first, as they need no
// request; the core is asked when there are none or when no listed node has a valid one.
QCoro::Task<> NodeSelectionState::loadAutoSelectedNode() {
    QPointer<NodeSelectionState> self(this);
    try {
        const QHash<QString, int> delays = m_proxy.displayedDelays();
        if (!delays.isEmpty()) {
            // The hash has no order of its own: scan in the subscription's order so ties pick the
            // first listed node. A measured 0 ms is a real answer, only failures (below 0) are out.
            std::optional<QString> best;
            int bestMs = INT_MAX;
            for (const ProxyNode& n : m_model->realNodes()) {
                const auto it = delays.constFind(n.name);
                // With A = 80, B = -1 and C = 80 the result is A: B is a failure, and the strict
                // comparison keeps the earlier of two equal delays.
                if (it != delays.constEnd() && *it >= 0 && *it < bestMs) {
                    best = n.name;
                    bestMs = *it;
                }
            }
            if (best && !m_disposed) {
                m_autoSelectedNode = best;
                redraw();
                appLog(QStringLiteral("[NodeSelection] 自动选择的实际节点（从延迟缓存）: %1 (%2ms)")
                           .arg(*best)
                           .arg(bestMs));
                co_return;
            }
        }
        Json proxies = co_await m_proxy.getProxyGroups();
        if (!self || m_disposed || !proxies.is_object()) {
            releaseOnWorker(std::move(proxies));
            co_return;
        }
        // The list names every node of a large subscription: searched and torn down on a worker.
        auto finding = runOnWorker([proxies = std::move(proxies)] {
            // A group whose name contains the automatic choice's label is preferred; only without
            // one does the first self-testing or fallback group count. Both need a "now" entry.
            const Json* found = nullptr;
            for (auto it = proxies.begin(); it != proxies.end() && !found; ++it)
                if (QString::fromStdString(it.key()).contains(kAutoSelect) && it.value().is_object() &&
                    it.value().contains("now"))
                    found = &it.value();
            // Both spellings are listed because the raw type is compared here, without the mapping
            // that scanGroups() applies.
            static const QStringList autoTypes = {QStringLiteral("url-test"), QStringLiteral("urltest"),
                                                  QStringLiteral("fallback")};
            for (auto it = proxies.begin(); it != proxies.end() && !found; ++it)
                if (autoTypes.contains(lowerType(it.value())) && it.value().contains("now"))
                    found = &it.value();
            // Returns a text of its own, since `found` points into the reply that is destroyed
            // with this lambda.
            return found ? jsonText((*found)["now"]) : QString();
        });
        const QString now = co_await std::move(finding);
        if (!self || m_disposed)
            co_return;
        // Without an answer the node found earlier stays in the title.
        if (!now.isEmpty()) {
            m_autoSelectedNode = now;
            redraw();
            appLog(QStringLiteral("[NodeSelection] 自动选择的实际节点: ") + now);
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[NodeSelection] 获取自动选择节点失败: ") + errorText(e));
    }
}

QCoro::Task<> NodeSelectionState::handleNodeSelected(QString name) {
    if (m_disposed)
        co_return;
    QPointer<NodeSelectionState> self(this);
    appLog(QStringLiteral("[NodeSelection][diag] _handleNodeSelected start: nodeName=%1, _selectedNode=%2, "
                          "service.selectedNode=%3")
               .arg(name, m_selectedNode, m_proxy.selectedNode()));
    // The choice is shown before it is saved, so the page reacts to the tap at once. `name` is
    // passed by value and stays valid across the suspension.
    m_selectedNode = name;
    redraw();
    // The service outlives the page; the page may be closed by the time the save is done.
    ProxyService& proxy = m_proxy;
    co_await proxy.selectNode(name);
    appLog(QStringLiteral("[NodeSelection][diag] setSelectedNode done: nodeName=%1, service.selectedNode=%2")
               .arg(name, proxy.selectedNode()));
    appLog(QStringLiteral("[NodeSelection] 节点已保存: ") + name);
    // If the page closed during the save, the choice is kept by the service but there is no page
    // left to pop.
    if (!self || m_disposed)
        co_return;
    m_navigator.pop(QVariantMap{{QStringLiteral("node"), name},
                                {QStringLiteral("mode"), m_selectedMode},
                                {QStringLiteral("subscription"), QVariant::fromValue(m_subscription)}});
}

void NodeSelectionState::close() {
    // Leaves without a choice, so node and mode are absent from the result. The subscription is
    // still returned, because a refresh may have replaced it.
    m_navigator.pop(QVariantMap{{QStringLiteral("subscription"), QVariant::fromValue(m_subscription)}});
}

// Asks the service first and changes the page only on success; on failure the group keeps its old
// member and an error toast appears. Both names are passed by value because they are used after
// the suspension.
QCoro::Task<> NodeSelectionState::switchGroupMember(QString group, QString member) {
    QPointer<NodeSelectionState> self(this);
    appLog(QStringLiteral("[NodeSelection] 点击策略: %1 -> %2").arg(group, member));
    const bool ok = co_await m_proxy.switchGroupNode(group, member);
    appLog(QStringLiteral("[NodeSelection] 切换结果: ") + boolText(ok));
    if (!self || m_disposed)
        co_return;
    if (ok) {
        onGroupMemberPicked(group, member);
        m_toasts.showToast(ToastKind::plain, group + QStringLiteral(" → ") + member);
    } else {
        m_toasts.showToast(ToastKind::error, currentMessages().switchFailedNotConnected());
    }
}

void NodeSelectionState::onGroupMemberPicked(const QString& group, const QString& member) {
    std::optional<QString> target;
    // A pick in the main group also decides the selected node. A plain node becomes the selection
    // itself, a testing, fallback or balancing group stands for the automatic choice, and a
    // selector group leaves the selection unchanged. Picks in other groups do not touch it.
    if (m_mainGroup && group == *m_mainGroup) {
        const QString t = m_groupTypes.value(member);
        if (!m_groupTypes.contains(member))
            target = member;
        else if (t == QStringLiteral("url-test") || t == QStringLiteral("fallback") ||
                 t == QStringLiteral("load-balance"))
            target = kAutoSelect;
    }
    for (ProxyGroupRecord& r : m_groups)
        if (r.name == group)
            r.now = member;
    m_groupSelections.insert(group, member);
    if (target) {
        m_selectedNode = *target;
        // Set before the service is told below, so that notifications still carrying the old node
        // do not undo the pick in onProxyServiceChanged().
        m_pendingNode = target;
    }
    // Comes after the selection map has the new member, since the main group's display is resolved
    // through it.
    setDisplayNow(m_groups);
    m_expandedGroup.reset();
    redraw();
    if (target) {
        const QString node = *target;
        startDetached(QStringLiteral("[NodeSelection] 选择节点失败: "),
                      [this, node] { return m_proxy.selectNode(node); });
    }
}

void NodeSelectionState::hideTestingToast() {
    // Hides only a toast this page put up, so a call without a running test does not take down
    // someone else's message.
    if (!m_testingToastShown)
        return;
    m_toasts.hideToast();
    m_testingToastShown = false;
}

QCoro::Task<> NodeSelectionState::runLatencyTest() {
    const S& s = currentMessages();
    if (!m_usable) {
        m_toasts.showToast(ToastKind::plain, s.delayTestUnavailable());
        co_return;
    }
    // Only one batch test runs at a time, whoever started it, as the state is the service's.
    if (m_proxy.isTestingDelays()) {
        appLog(QStringLiteral("[NodeSelection] 已在测试中，跳过"));
        co_return;
    }
    QPointer<NodeSelectionState> self(this);
    appLog(QStringLiteral("[NodeSelection] 触发延迟测试，节点数: %1").arg(m_subscription.nodes.size()));
    if (!m_disposed) {
        m_toasts.showToast(ToastKind::loading, s.testingSpeed());
        m_testingToastShown = true;
    }
    bool r = false;
    try {
        r = co_await m_proxy.testDelays(m_subscription.nodes);
    } catch (...) {
        // The loading toast has to go on failure as well; the exception then travels on to the
        // caller.
        if (self)
            hideTestingToast();
        throw;
    }
    if (!self)
        co_return;
    hideTestingToast();
    // A closed page reports no failure. Its toast was already taken down by dispose(), so the call
    // above did nothing in that case.
    if (!m_disposed && !r)
        m_toasts.showToast(ToastKind::error, currentMessages().delayTestFailed());
}

void NodeSelectionState::testNode(const QString& name) {
    if (!m_usable || !singleNodeTestEnabled())
        return;
    for (const ProxyNode& n : m_subscription.nodes)
        if (n.name == name) {
            // Copied because a refresh may replace the subscription while the test runs. If a name
            // occurs twice, the first node is tested.
            const ProxyNode node = n;
            startDetached(QStringLiteral("[NodeSelection] 单节点测速失败: "),
                          [this, node]() -> QCoro::Task<> { co_await m_proxy.testNodeDelay(node); });
            return;
        }
}

// Fetches the subscription anew, swaps the nodes in, prepares the core with them and then reloads
// the groups and schedules a test. The flag lets one refresh run at a time.
QCoro::Task<> NodeSelectionState::refreshSubscription() {
    if (m_isRefreshing)
        co_return;
    QPointer<NodeSelectionState> self(this);
    m_isRefreshing = true;
    redraw();
    appLog(QStringLiteral("[NodeSelection] 开始刷新订阅..."));
    try {
        const bool signedIn = co_await m_ports->hasCurrentUser();
        if (!self)
            co_return;
        if (!signedIn) {
            if (!m_disposed)
                m_toasts.showToast(ToastKind::plain, currentMessages().pleaseLoginFirst());
        } else {
            // Comes before the request, which could otherwise be answered from the cache.
            m_ports->clearSubscriptionCache();
            const Subscription s = co_await m_ports->getSubscription();
            if (!self)
                co_return;
            // An empty result does not replace the nodes shown; the user gets a message instead.
            if (!m_disposed && !s.nodes.isEmpty()) {
                // Splitting and indexing 10,000 nodes takes the UI thread milliseconds: a worker
                // does it, and compares the names with the rows shown.
                auto splitting =
                    runOnWorker([s, shown = m_model->rows()] { return NodeListModel::split(s, shown); });
                NodeListModel::Rows rows = co_await std::move(splitting);
                if (!self)
                    co_return;
                if (m_disposed) {
                    releaseOnWorker(std::move(rows));
                    co_return;
                }
                // The subscription and the rows change together with no suspension between them,
                // so testNode() finds the nodes that the list shows.
                Subscription previous = std::exchange(m_subscription, s);
                NodeListModel::Rows shown = m_model->setRows(std::move(rows));
                // The previous nodes go on a worker, and with them the rows that showed them.
                releaseOnWorker(std::make_pair(std::move(previous), std::move(shown)));
                redraw();
                // These results belong to the previous nodes and would otherwise show up on new
                // ones with the same names.
                m_proxy.clearDelays();
                CountryFlagResolver::clearCaches();
                appLog(QStringLiteral("[NodeSelection] 重新初始化内核配置..."));
                // The group load and the latency test below work through the core, so it must have
                // the new nodes first.
                co_await m_proxy.ensureCoreReady(s);
                if (!self || m_disposed)
                    co_return;
                m_toasts.showToast(ToastKind::success, currentMessages().nodesRefreshed(int(s.nodes.size())));
                startDetached(QStringLiteral("[NodeSelection] 加载策略组失败: "),
                              [this] { return loadProxyGroups(); });
                startDetached(QStringLiteral("[NodeSelection] 自动测速失败: "),
                              [this, self, s]() -> QCoro::Task<> {
                                  // The page may close or be deleted during the wait, so the state
                                  // is tested again before the test begins. The nodes come from
                                  // the captured subscription.
                                  co_await m_ports->wait(kAutoTestDelayMs);
                                  if (self && !m_disposed)
                                      co_await m_proxy.testDelays(s.nodes, true);
                              });
            } else if (!m_disposed) {
                m_toasts.showToast(ToastKind::plain, currentMessages().noAvailableNodes());
            }
        }
    } catch (const std::exception& e) {
        // A failure after the swap, such as in preparing the core, leaves the new nodes on the
        // page and still reports the refresh as failed.
        appLog(QStringLiteral("[NodeSelection] 刷新订阅失败: ") + errorText(e));
        if (self && !m_disposed)
            m_toasts.showToast(ToastKind::error, currentMessages().refreshFailed());
    }
    // Reached after success, an empty result, a missing user and a failure alike, so the refresh
    // indicator ends in each case while the page is open.
    if (self && !m_disposed) {
        m_isRefreshing = false;
        redraw();
    }
}

QCoro::Task<> NodeSelectionState::onModeChanged(QString mode) {
    if (mode == m_selectedMode || m_disposed)
        co_return;
    QPointer<NodeSelectionState> self(this);
    const QString old = m_selectedMode;
    // Set before the service is called, so its change signal finds the same mode and has nothing
    // to take over.
    m_selectedMode = mode;
    redraw();
    const QString line(40, QLatin1Char('='));
    appLog(line);
    appLog(QStringLiteral("[NodeSelection] 模式切换: %1 -> %2").arg(old, mode));
    appLog(QStringLiteral("[NodeSelection] Clash 模式: ") + coreMode(mode));
    appLog(QStringLiteral("[NodeSelection] 调用 ProxyService.setSelectedMode(%1)...").arg(mode));
    try {
        co_await m_proxy.setSelectedMode(mode);
        appLog(self && !m_disposed ? QStringLiteral("[NodeSelection] ProxyService 模式已保存并同步")
                                   : QStringLiteral("[NodeSelection] 页面已销毁，模式已保存但不更新 UI"));
    } catch (const std::exception& e) {
        // The page keeps the new mode for now; the next notification brings it back in line with
        // whatever mode the service holds.
        appLog(QStringLiteral("[NodeSelection] 模式切换失败: ") + errorText(e));
    }
    appLog(line);
}

void NodeSelectionState::toggleGroups() {
    m_groupsExpanded = !m_groupsExpanded;
    // Closing the section also closes the open group, so the section comes back with its groups
    // collapsed.
    if (!m_groupsExpanded)
        m_expandedGroup.reset();
    emit changed();
}

void NodeSelectionState::openGroup(const QString& name) {
    // At most one group is open: a second tap on it closes it, and a tap on another moves the
    // expansion there.
    if (m_expandedGroup == name)
        m_expandedGroup.reset();
    else
        m_expandedGroup = name;
    emit changed();
}
