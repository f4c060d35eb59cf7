/*
 * Tests the node page from its plain functions up to the whole page in a Navigator. Most tests set
 * what the scripted delays, groups and connection behind a real ProxyService will answer, open a
 * NodeSelectionState through Fixture, run one of its tasks and read back the toasts, the popped
 * results and the recorded calls. The painting tests put a NodeListView over that state and
 * compare grabbed images, often with a second list opened afterwards. The animation clock, the
 * theme, the locale and the thread pool belong to the whole process, so a test that changes one
 * has to put it back for the tests after it.
 */
#include "UiFakes.h"
#include "core/MihomoCoreService.h"
#include "core/ProxyService.h"
#include "core/ProxyTunManager.h"
#include "l10n/Localizations.h"
#include "support/AppCoreProcess.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScriptedProxyParts.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestMain.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/ConnectionSettingsCard.h"
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/state/HomeScreenProvider.h"
#include "ui/state/home/ConnectionSettingsState.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QCoroFuture>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace nodelist;

using namespace nodefakes;

namespace {
ProxyNode node(const QString& name, const QString& server = QStringLiteral("hk.example.net")) {
    ProxyNode n;
    n.name = name;
    n.type = QStringLiteral("ss");
    n.server = server;
    n.port = 443;
    return n;
}

// Keeps the toasts in order and counts the hides apart from them, so a test can tell that the
// loading toast was taken down as well as what was shown after it.
struct RecordingToasts : ToastSink {
    QList<QPair<ToastKind, QString>> shown;
    int hidden = 0;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    void hideToast() override { ++hidden; }
    QStringList texts() const {
        QStringList out;
        for (const auto& t : shown)
            out << t.second;
        return out;
    }
};

// The page's ports, answered from plain fields. The functions read those fields when called, so a
// test may change signedIn or next after the page is open and the next refresh sees it.
struct FakeNodePorts : NodeSelectionPorts {
    bool signedIn = true;
    Subscription next;
    DelayTestConfig config;
    QList<int> waits;
    FakeNodePorts() {
        hasCurrentUser = [this]() -> QCoro::Task<bool> { co_return bool(signedIn); };
        getSubscription = [this]() -> QCoro::Task<Subscription> { co_return Subscription(next); };
        delayTestConfig = [this] { return config; };
        // Records the requested time and finishes at once, so a test can check the delay without
        // living through it.
        wait = [this](int ms) -> QCoro::Task<> {
            waits << ms;
            co_return;
        };
    }
    // The functions above capture this. A copy would carry functions that still read the fields of
    // the object it was copied from.
    FakeNodePorts(const FakeNodePorts&) = delete;
};

// One page with everything it depends on. The page refers to the proxy, navigator, toasts and
// ports, so it is declared last and goes first on destruction.
struct Fixture {
    ScriptedProxy scripted;
    RecordingConnection* connection;
    ScriptedDelays* delays;
    ScriptedGroups* groups;
    ProxyService* proxy;
    FakeNavigator nav;
    RecordingToasts toasts;
    FakeNodePorts ports;
    std::unique_ptr<NodeSelectionState> page;
    // Members are initialised in the order they are declared, so scripted has to stay the first:
    // the pointers after it are read out of it. Each fixture starts with "HK 1" in use in smart
    // mode.
    explicit Fixture(std::function<std::unique_ptr<ProxyTunManager>(ProxyService&)> tun = {})
        : scripted(std::move(tun)), connection(scripted.connection), delays(scripted.delays),
          groups(scripted.groups), proxy(scripted.service.get()) {
        proxy->state().selectedNode = QStringLiteral("HK 1");
        proxy->state().selectedMode = NodeSelectionState::kModeSmart;
    }
    // Takes the current node from the service at the time of the call, so a test that wants
    // another one sets it first. A second call replaces the page and ends the reference returned
    // before. The page is not started here: a test that depends on service notifications calls
    // start() itself.
    NodeSelectionState& open(bool usable = true, QList<ProxyNode> nodes = {node("HK 1"), node("JP 1")}) {
        NodeSelectionArgs args;
        args.subscription.nodes = nodes;
        args.currentNode = proxy->selectedNode();
        args.subscriptionUsable = usable;
        page = std::make_unique<NodeSelectionState>(*proxy, args, nav, toasts, &ports);
        return *page;
    }
};
// TUN switching over a core that is never started; the setuid install answers `install`.
std::function<std::unique_ptr<ProxyTunManager>(ProxyService&)> idleTun(CoreInstallResult install) {
    return [install](ProxyService& s) {
        // One core for all fixtures, made at the first use and kept until the process ends, so no
        // manager can outlive it.
        static auto* const idleCore = new MihomoCoreService(appCoreProcess());
        TunCollaborators with;
        with.connect = [](Subscription) -> QCoro::Task<bool> { co_return true; };
        with.stopCore = []() -> QCoro::Task<> { co_return; };
        with.corePath = [] { return std::optional<QString>(); };
        with.installCore = [install]() -> QCoro::Task<CoreInstallResult> { co_return install; };
        with.core = idleCore;
        return std::make_unique<ProxyTunManager>(s.state(), std::move(with));
    };
}
// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // Installs itself as an event filter on the widget. It writes through a reference, so the
    // counter passed in has to outlive this object.
    PaintCounter(QWidget* widget, int& paints) : m_paints(paints) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++m_paints;
        // False lets the event go on to the widget; returning true would swallow the paint that is
        // being counted.
        return false;
    }

private:
    int& m_paints;
};
// Keeps the global thread pool's only thread busy, as a machine with every core taken would:
// a paint that hands pieces to that pool waits until the guard lets the thread go.
class BusyPaintPool {
public:
    // Waits for running work before cutting the pool to one thread, so that thread is free to take
    // the blocking task. The task holds it until a permit arrives or 20 seconds pass, and records
    // which of the two happened: true for the permit, false for the timeout.
    BusyPaintPool() : m_was(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([gate = m_gate, freed = m_freed] {
            *freed = gate->tryAcquire(1, 20000); // only against a hang
        });
    }
    // Lets the thread go; whether it was still held (nothing had waited out the guard).
    bool release() {
        // The permit ends the task, and waiting for the pool makes sure the flag is written before
        // it is read. If a paint had waited for the thread, the task would have timed out first
        // and the answer would be false.
        m_gate->release();
        QThreadPool::globalInstance()->waitForDone();
        return *m_freed;
    }
    // Gives a permit again in case release() was never called, as when a check fails in between.
    // After release() the extra permit has no taker and changes nothing. The old thread count
    // comes back only once the pool is idle.
    ~BusyPaintPool() {
        m_gate->release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_was);
    }

private:
    int m_was;
    // Shared with the task on the pool's thread, which keeps its own references to the semaphore
    // and the flag.
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic_bool> m_freed = std::make_shared<std::atomic_bool>(false);
};
} // namespace

class NodeSelectionTest : public QObject {
    Q_OBJECT
private slots:
    // Expected texts are read from currentMessages(), so the language has to be settled before the
    // first test. Tests that switch it return to English when they end.
    void initTestCase() { setCurrentAppLocale(AppLocale(QStringLiteral("en"))); }

    // The walk starts at the group's own choice and goes on while the name reached has a choice of
    // its own. With A to B and B to C the answer is C, as C has none. An empty choice further
    // along ends the walk at the group holding it, while a first group with no choice gives an
    // empty string. Cycles have to end too: A to B to A answers A.
    void resolveSelection_data() {
        QTest::addColumn<QVariantMap>("selections");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no selection") << QVariantMap{{"B", "x"}} << "A"
                                      << "";
        QTest::newRow("empty selection") << QVariantMap{{"A", ""}} << "A"
                                         << "";
        QTest::newRow("a node") << QVariantMap{{"A", "HK"}} << "A"
                                << "HK";
        QTest::newRow("chain to a node") << QVariantMap{{"A", "B"}, {"B", "C"}} << "A"
                                         << "C";
        QTest::newRow("group without choice") << QVariantMap{{"A", "B"}, {"B", ""}} << "A"
                                              << "B";
        QTest::newRow("two-group cycle") << QVariantMap{{"A", "B"}, {"B", "A"}} << "A"
                                         << "A";
        QTest::newRow("self cycle") << QVariantMap{{"A", "A"}} << "A"
                                    << "A";
        QVariantMap chain;
        for (int i = 0; i < 10; ++i)
            chain.insert(QStringLiteral("G%1").arg(i), QStringLiteral("G%1").arg(i + 1));
        // G0's own choice and eight further steps: the walk stops at G9, one short of G10.
        QTest::newRow("stops after eight hops") << chain << "G0"
                                                << "G9";
        chain.remove(QStringLiteral("G9"));
        // Replaces G8's old choice. G0 gives G1, seven more steps reach G8 and the eighth reaches
        // "node", so this is the longest chain that still resolves fully.
        chain.insert(QStringLiteral("G8"), QStringLiteral("node"));
        QTest::newRow("eight hops reach a node") << chain << "G0"
                                                 << "node";
    }
    void resolveSelection() {
        QFETCH(QVariantMap, selections);
        QFETCH(QString, group);
        QFETCH(QString, expected);
        // The test table carries a QVariantMap, while the function takes a map of plain strings.
        QMap<QString, QString> map;
        for (auto it = selections.begin(); it != selections.end(); ++it)
            map.insert(it.key(), it.value().toString());
        QCOMPARE(NodeSelectionState::resolveSelection(map, group), expected);
    }

    // In the first row only Games and Media remain: the entry selector, the flag-named group, the
    // URLTest group, the empty selector, GLOBAL itself and the plain proxies all drop out. GLOBAL
    // lists Games first, so it comes before Media although the answer has them the other way
    // round. The entry's name also leaves the member lists, which turns ["Proxy","JP"] into
    // ["JP"].
    void buildGroups_data() {
        QTest::addColumn<QString>("proxies");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("firstMembers");
        // The first selector is the core's own entry; GLOBAL's order comes first.
        QTest::newRow("exclusions and GLOBAL order")
            << R"({"Proxy":{"type":"Selector","all":["自动选择","HK"],"now":"HK"},
                  "Media":{"type":"Selector","all":["Proxy","HK","JP"],"now":"Proxy"},
                  "Games":{"type":"Select","all":["Proxy","JP"]},
                  "🇭🇰 香港节点":{"type":"Selector","all":["HK"]},
                  "自动选择":{"type":"URLTest","all":["HK","JP"],"now":"HK"},
                  "Empty":{"type":"Selector","all":[]},
                  "DIRECT":{"type":"Direct"},
                  "GLOBAL":{"type":"Selector","all":["Games","Media","Proxy"]},
                  "HK":{"type":"Shadowsocks"}})"
            << QStringList{"Games", "Media"} << QStringList{"JP"};
        // Types match in lower case too. With no GLOBAL there is nothing to sort by, so B and C
        // stay as they came, and B's members lose the entry's name.
        QTest::newRow("no GLOBAL keeps answer order")
            << R"({"Proxy":{"type":"Selector","all":["A"]},"B":{"type":"selector","all":["Proxy","A"],"now":"A"},
                  "C":{"type":"selector","all":["A"]}})"
            << QStringList{"B", "C"} << QStringList{"A"};
        QTest::newRow("not a map") << "[1,2]" << QStringList{} << QStringList{};
    }
    void buildGroups() {
        QFETCH(QString, proxies);
        QFETCH(QStringList, names);
        QFETCH(QStringList, firstMembers);
        const QList<ProxyGroupRecord> records =
            NodeSelectionState::buildGroups(Json::parse(proxies.toStdString()));
        QStringList got;
        for (const ProxyGroupRecord& r : records)
            got << r.name;
        QCOMPARE(got, names);
        // Only the first group's members are compared, and the row without groups has no first one
        // to read.
        if (!records.isEmpty())
            QCOMPARE(records.first().all, firstMembers);
    }

    // Saved choices apply to side groups; the main group shows the user's node, resolved.
    void loadGroupsOverridesMainGroup() {
        Fixture f;
        f.groups->proxies = Json::parse(R"({
            "Proxy":{"type":"Selector","all":["Main","HK 1"],"now":"Main"},
            "Main":{"type":"Selector","all":["Proxy","自动选择","HK 1","JP 1"],"now":"自动选择"},
            "Media":{"type":"Selector","all":["Proxy","Main","JP 1"],"now":"Main"},
            "自动选择":{"type":"URLTest","all":["HK 1","JP 1"],"now":"JP 1"}})");
        f.groups->mainGroup = QStringLiteral("Main");
        // Three kinds of saved choice: one for a side group, which applies; one for the main
        // group, which the user's node overrides; and one for a group the core no longer has,
        // which must not create a group.
        f.groups->selections = {{"Media", "JP 1"}, {"Main", "JP 1"}, {"Gone", "x"}};
        NodeSelectionState& page = f.open();
        runTask(page.loadProxyGroups());
        QCOMPARE(page.groups().size(), 2);
        const ProxyGroupRecord& main = page.groups()[0];
        QCOMPARE(main.name, QStringLiteral("Main"));
        // The user's node wins over the core's answer and the saved main choice.
        QCOMPARE(main.now, QStringLiteral("HK 1"));
        QCOMPARE(main.displayNow, QStringLiteral("HK 1"));
        QCOMPARE(page.groups()[1].now, QStringLiteral("JP 1"));
        // A successful load also writes the groups to the cache, which the page falls back on when
        // the core gives no answer.
        QVERIFY(f.groups->cache.size() == 2);
        QVERIFY(!page.isLoadingGroups());

        // No override when the user's pick is a group: the main group shows what it resolves to.
        f.proxy->state().selectedNode = QStringLiteral("自动选择");
        // The user's pick is now a URLTest group. The main group names that group as its choice,
        // and displayNow follows it one step to the node it has settled on, "JP 1".
        runTask(page.loadProxyGroups());
        QCOMPARE(page.groups()[0].now, QStringLiteral("自动选择"));
        QCOMPARE(page.groups()[0].displayNow, QStringLiteral("JP 1"));
    }

    // A reply naming every node of a large subscription, read as the controller's client reads it:
    // the groups come out as for a small one, and the diagnostic line names the first entries only.
    void loadGroupsOfALargeReply() {
        // The reply is handed over as raw bytes instead of a parsed value, so the test covers the
        // reading as well as the grouping.
        Fixture f;
        constexpr int nodes = 3000;
        Json members = Json::array({"自动选择"});
        // The first selector is the configuration's entry point, kept out of the bar.
        Json proxies = {{"Proxy", {{"type", "Selector"}, {"all", {"Main", "HK 1"}}, {"now", "Main"}}}};
        for (int i = 1; i <= nodes; ++i) {
            const std::string name = "HK " + std::to_string(i);
            members.push_back(name);
            proxies[name] = {{"type", "Shadowsocks"}, {"name", name}, {"history", Json::array()}};
        }
        proxies["Main"] = {{"type", "Selector"}, {"all", members}, {"now", "HK 2"}};
        proxies["Media"] = {{"type", "Selector"}, {"all", {"Main", "HK 1"}}, {"now", "Main"}};
        f.groups->reply = QByteArray::fromStdString(Json{{"proxies", proxies}}.dump());
        f.groups->mainGroup = QStringLiteral("Main");
        f.groups->selections = {{"Media", "HK 1"}};
        LogCapture log;
        NodeSelectionState& page = f.open();
        runTask(page.loadProxyGroups());
        QCOMPARE(page.groups().size(), 2);
        QCOMPARE(page.groups()[0].name, QStringLiteral("Main"));
        // The 3000 nodes and the automatic group's name at the head of the list.
        QCOMPARE(page.groups()[0].all.size(), nodes + 1);
        QCOMPARE(page.groups()[0].now, QStringLiteral("HK 1"));
        QCOMPARE(page.groups()[1].now, QStringLiteral("HK 1"));
        // Only Media had a saved choice and the core answers "HK 2" for the main group, so this
        // entry can come only from the user's own node.
        QCOMPARE(page.groupSelections().value(QStringLiteral("Main")), QStringLiteral("HK 1"));
        QCOMPARE(f.groups->cache.size(), size_t(2));
        QVERIFY(!page.isLoadingGroups());
        QStringList keyLines;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("[NodeSelection][diag] proxies.keys=[")))
                keyLines << line;
        QCOMPARE(keyLines.size(), 1);
        // Three thousand names could not fit in 1000 characters, so the limit proves the list was
        // cut short. The line must still give the full count: 3000 nodes and the three groups make
        // 3003 keys.
        QVERIFY2(keyLines[0].size() < 1000, qPrintable(keyLines[0].left(200)));
        QVERIFY(keyLines[0].contains(QStringLiteral("HK 1, ")));
        QVERIFY(keyLines[0].contains(QString::number(nodes + 3)));
    }

    // An empty answer falls back to the cache, with the saved choices on top.
    void loadGroupsFromCache() {
        Fixture f;
        // The second entry has no name and has to be skipped without losing the first, which is
        // why one group is expected. Its cached "HK 1" then gives way to the saved "JP 1".
        f.groups->cache =
            Json::parse(R"([{"name":"Media","all":["HK 1","JP 1"],"now":"HK 1","displayNow":"HK 1"},
                                          {"bad":1}])");
        f.groups->selections = {{"Media", "JP 1"}};
        LogCapture log;
        NodeSelectionState& page = f.open();
        runTask(page.loadProxyGroups());
        QCOMPARE(page.groups().size(), 1);
        QCOMPARE(page.groups()[0].now, QStringLiteral("JP 1"));
        QVERIFY(log.contains(QStringLiteral("[NodeSelection] 从缓存加载了 1 个策略组")));

        f.groups->cache = Json::array();
        Fixture empty;
        NodeSelectionState& bare = empty.open();
        runTask(bare.loadProxyGroups());
        QVERIFY(bare.groups().isEmpty());
        QVERIFY(!bare.isLoadingGroups());
    }

    // The columns are the member tapped, the node the page then shows, and what the service is
    // asked to select. A selector resolves to its current node: Media leads to "HK 1", which is
    // already in use, so nothing is sent.
    void mainGroupPick_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("picks");
        QTest::newRow("node") << "JP 1"
                              << "JP 1" << QStringList{"JP 1"};
        // The core names the kinds "URLTest" and "Fallback": both mean the automatic choice.
        QTest::newRow("url-test group") << "Auto"
                                        << "自动选择" << QStringList{"自动选择"};
        QTest::newRow("fallback group") << "Backup"
                                        << "自动选择" << QStringList{"自动选择"};
        QTest::newRow("selector group") << "Media"
                                        << "HK 1" << QStringList{};
    }
    // A pick in the main group selects its node without waiting, and holds it while the
    // service catches up: notifications in between do not flip the page back.
    void mainGroupPick() {
        QFETCH(QString, member);
        QFETCH(QString, selected);
        QFETCH(QStringList, picks);
        Fixture f;
        f.groups->proxies = Json::parse(R"({
            "Main":{"type":"Selector","all":["Auto","Backup","Media","HK 1","JP 1"],"now":"HK 1"},
            "Media":{"type":"Selector","all":["HK 1","JP 1"],"now":"HK 1"},
            "Auto":{"type":"URLTest","all":["HK 1","JP 1"],"now":"HK 1"},
            "Backup":{"type":"Fallback","all":["HK 1","JP 1"],"now":"JP 1"}})");
        f.groups->mainGroup = QStringLiteral("Main");
        // The gate holds the service's node change open. It has to exist before the pick, so that
        // the page can be looked at while the service still reports the old node.
        f.connection->nodeGate = std::make_shared<QPromise<void>>();
        f.connection->nodeGate->start();
        NodeSelectionState& page = f.open();
        // Subscribes the page to the service. Without it the notification further down would never
        // reach the page and the check after it would prove nothing.
        page.start();
        runTask(page.loadProxyGroups());
        // Returns although the gate is still closed, which shows that the switch does not wait for
        // the service. The selection and the request are already visible in the next lines.
        runTask(page.switchGroupMember(QStringLiteral("Main"), member));
        QCOMPARE(page.selectedNode(), selected);
        QCOMPARE(f.connection->nodesSelected, picks);
        QCOMPARE(f.toasts.texts().last(), QStringLiteral("Main → ") + member);
        // A pick in a group leaves the page open, unlike a pick in the node list, which closes it
        // with a result.
        QVERIFY(f.nav.popped.isEmpty());
        QVERIFY(!page.expandedGroup());

        // A notification before the service took the node: the page keeps its pick.
        f.proxy->state().notify();
        QCOMPARE(page.selectedNode(), selected);
        f.connection->nodeGate->finish();
        // Lets the coroutine waiting at the gate run on. Only then does the service hold the node
        // and the page drop its pending pick.
        QCoreApplication::processEvents();
        QCOMPARE(f.proxy->selectedNode(), picks.isEmpty() ? QStringLiteral("HK 1") : picks.first());
        QVERIFY(!page.pendingNode());
        QCOMPARE(page.selectedNode(), selected);
    }

    // When the core refuses the switch, the group must go on showing the member really in use,
    // with an error toast instead of the new name.
    void failedGroupSwitchKeepsNow() {
        Fixture f;
        f.groups->proxies = Json::parse(R"({"Proxy":{"type":"Selector","all":["Media"]},
                                            "Media":{"type":"Selector","all":["HK 1","JP 1"],"now":"HK 1"}})");
        f.groups->switchResult = false;
        NodeSelectionState& page = f.open();
        runTask(page.loadProxyGroups());
        QCOMPARE(page.groups().size(), 1);
        runTask(page.switchGroupMember(QStringLiteral("Media"), QStringLiteral("JP 1")));
        QCOMPARE(page.groups()[0].now, QStringLiteral("HK 1"));
        QCOMPARE(f.toasts.shown.last().first, ToastKind::error);
    }

    // The automatic choice: the fastest measured node, 0 ms included, ties to the first listed.
    void autoSelectedNode_data() {
        // A delay of -1 is a failed test and never competes, while 0 is a real reading and beats
        // 80. When every measured node has failed, the choice falls back on the one the core's
        // automatic group reports.
        QTest::addColumn<QVariantMap>("delays");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fastest") << QVariantMap{{"HK 1", 120}, {"JP 1", 80}} << "JP 1";
        QTest::newRow("zero counts") << QVariantMap{{"HK 1", 0}, {"JP 1", 80}} << "HK 1";
        QTest::newRow("failures skipped") << QVariantMap{{"HK 1", -1}, {"JP 1", 300}} << "JP 1";
        QTest::newRow("tie to first") << QVariantMap{{"HK 1", 50}, {"JP 1", 50}} << "HK 1";
        QTest::newRow("all failed: the core's group") << QVariantMap{{"HK 1", -1}} << "JP 1";
    }
    void autoSelectedNode() {
        QFETCH(QVariantMap, delays);
        QFETCH(QString, expected);
        Fixture f;
        for (auto it = delays.begin(); it != delays.end(); ++it)
            f.delays->delays.insert(it.key(), it.value().toInt());
        // The core names "JP 1" in every row. The rows that expect "HK 1" therefore show that
        // measured delays go before the core's own answer.
        f.groups->proxies = Json::parse(R"({"♻️ 自动选择":{"type":"URLTest","now":"JP 1"}})");
        NodeSelectionState& page = f.open();
        runTask(page.loadAutoSelectedNode());
        QCOMPARE(page.autoSelectedNode().value_or(QString()), expected);
    }

    // The end of a batch test, seen at a notification, reloads the automatic node once.
    void batchEndRefreshesAutoNode() {
        Fixture f;
        // Holds the batch open so that the page can be examined in the middle of a test. The task
        // below is kept in a variable and awaited only after the gate opens.
        f.delays->gate = std::make_shared<QPromise<void>>();
        f.delays->gate->start();
        NodeSelectionState& page = f.open();
        page.start();
        QCoro::Task<> test = page.runLatencyTest();
        QVERIFY(page.isBatchTesting());
        QCOMPARE(f.toasts.shown.last().first, ToastKind::loading);
        // Results are already there, and "JP 1" is the faster, but a notification during the batch
        // must not set the automatic node yet.
        f.delays->delays = {{"HK 1", 90}, {"JP 1", 40}};
        f.proxy->state().notify(); // progress: still testing
        QVERIFY(!page.autoSelectedNode());

        // A second tap while it runs only logs.
        LogCapture log;
        runTask(page.runLatencyTest());
        QVERIFY(log.contains(QStringLiteral("[NodeSelection] 已在测试中，跳过")));
        QCOMPARE(f.delays->batches, 1);

        f.delays->gate->finish();
        runTask(std::move(test));
        QCOMPARE(f.toasts.hidden, 1);
        // The page learns that the batch is over from this notification: it last saw testing under
        // way and now sees it finished. That change triggers the reload, and 40 ms beats 90 ms.
        f.proxy->state().notify();
        QCOMPARE(page.autoSelectedNode().value_or(QString()), QStringLiteral("JP 1"));
        QVERIFY(log.contains(QStringLiteral("[NodeSelection] 延迟测试完成，更新自动选择的节点...")));
    }

    // Two ways to get no results. With an unusable subscription the batch never starts, and the
    // single toast says why. With a failing batch the loading toast is hidden first and the
    // failure shown after it.
    void latencyTestOutcomes() {
        Fixture f;
        NodeSelectionState& locked = f.open(false);
        runTask(locked.runLatencyTest());
        QCOMPARE(f.toasts.texts(), QStringList{currentMessages().delayTestUnavailable()});
        QCOMPARE(f.delays->batches, 0);

        Fixture g;
        g.delays->result = false;
        NodeSelectionState& page = g.open();
        runTask(page.runLatencyTest());
        QCOMPARE(g.toasts.hidden, 1);
        QCOMPARE(g.toasts.texts().last(), currentMessages().delayTestFailed());
    }

    // Closing hands back the subscription alone, so the caller can tell that no node was chosen. A
    // pick adds the node and the mode, and also asks the service for the node. Both results land
    // in the same list, so last() reads the newest.
    void resultMaps() {
        Fixture f;
        NodeSelectionState& page = f.open();
        page.close();
        QVariantMap closed = f.nav.popped.last().toMap();
        QCOMPARE(closed.keys(), QStringList{"subscription"});
        QCOMPARE(closed.value("subscription").value<Subscription>().nodes.size(), 2);

        runTask(page.handleNodeSelected(QStringLiteral("JP 1")));
        const QVariantMap picked = f.nav.popped.last().toMap();
        QCOMPARE(picked.value("node").toString(), QStringLiteral("JP 1"));
        QCOMPARE(picked.value("mode").toString(), NodeSelectionState::kModeSmart);
        QVERIFY(picked.contains("subscription"));
        QCOMPARE(f.connection->nodesSelected, QStringList{"JP 1"});
    }

    void titles() {
        Fixture f;
        f.proxy->state().selectedNode = QString();
        NodeSelectionState& empty = f.open();
        QCOMPARE(empty.title(), currentMessages().nodeSelectionTitle());

        Fixture g;
        g.proxy->state().selectedNode = NodeSelectionState::kAutoSelect;
        // Built by hand because open() would supply two nodes. With an empty subscription the
        // model still has one row, the automatic choice.
        NodeSelectionArgs args;
        args.currentNode = NodeSelectionState::kAutoSelect;
        NodeSelectionState page(*g.proxy, args, g.nav, g.toasts, &g.ports);
        QCOMPARE(page.title(), NodeSelectionState::kAutoSelect);
        g.delays->delays = {{"x", 10}};
        QCOMPARE(page.model()->rowCount(), 1);
    }

    // Choosing the mode already in use sends nothing, so the list of sent modes stays empty until
    // the change to global. The log line carries the core's word for the mode, not the page's
    // label.
    void modeChange() {
        Fixture f;
        NodeSelectionState& page = f.open();
        page.start();
        LogCapture log;
        runTask(page.onModeChanged(NodeSelectionState::kModeSmart));
        QVERIFY(f.connection->modes.isEmpty());
        runTask(page.onModeChanged(NodeSelectionState::kModeGlobal));
        QCOMPARE(f.connection->modes, QStringList{NodeSelectionState::kModeGlobal});
        QVERIFY(log.contains(QStringLiteral("[NodeSelection] Clash 模式: global")));
        // The service reports another mode: the page follows.
        f.proxy->state().selectedMode = NodeSelectionState::kModeDirect;
        f.proxy->state().notify();
        QCOMPARE(page.selectedMode(), NodeSelectionState::kModeDirect);
        QCOMPARE(NodeSelectionState::modeLabel(page.selectedMode()), currentMessages().modeDirectHint());
    }

    void refresh() {
        Fixture f;
        NodeSelectionState& page = f.open();
        // The first entry sits at a loopback address and so becomes the information row. That
        // gives five rows: information, automatic choice and three nodes. The toast counts all
        // four entries received, the information one included.
        f.ports.next.nodes = {node("Info", "127.0.0.1"), node("SG 1"), node("SG 2"), node("SG 3")};
        runTask(page.refreshSubscription());
        QCOMPARE(page.model()->rowCount(), 5);
        QCOMPARE(page.model()->kindAt(0), NodeListModel::RowKind::packageInfo);
        QCOMPARE(page.model()->kindAt(1), NodeListModel::RowKind::autoSelect);
        QCOMPARE(f.toasts.texts().last(), currentMessages().nodesRefreshed(4));
        // One wait of the set length was asked for after the refresh, ahead of the automatic
        // latency test. The fake port made it end at once.
        QCOMPARE(f.ports.waits, QList<int>{NodeSelectionState::kAutoTestDelayMs});
        QVERIFY(!page.isRefreshing());

        f.ports.signedIn = false;
        runTask(page.refreshSubscription());
        QCOMPARE(f.toasts.texts().last(), currentMessages().pleaseLoginFirst());
        f.ports.signedIn = true;
        // An empty answer is reported but not applied: the five rows of the last good refresh stay
        // on the page.
        f.ports.next.nodes.clear();
        runTask(page.refreshSubscription());
        QCOMPARE(f.toasts.texts().last(), currentMessages().noAvailableNodes());
        QCOMPARE(page.model()->rowCount(), 5);
    }

    // A refresh that brings the nodes shown again, by name and in order, updates the rows in place:
    // the list keeps its laid-out rows and its scroll position and shows the new details. Any other
    // list is shown afresh, with its rows found by name.
    void refreshKeepsSameRows_data() {
        QTest::addColumn<QList<ProxyNode>>("next");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("gone");
        QList<ProxyNode> shown;
        for (int i = 0; i < 60; ++i)
            shown << node(QStringLiteral("Node %1").arg(i));
        // Every node gets a new rate and server here, and the lists below all start from this one.
        // Each row thus also checks that the new details arrive, whether the list was updated in
        // place or reset.
        QList<ProxyNode> rated = shown;
        for (ProxyNode& n : rated) {
            n.rate = 2;
            n.server = QStringLiteral("sg.example.net");
        }
        QList<ProxyNode> renamed = rated;
        renamed[30].name = QStringLiteral("Node 30b");
        QList<ProxyNode> reordered = rated;
        // The same names in another order. Updating in place would leave rows 10 and 11 under the
        // wrong names, so order counts as well as names.
        reordered.swapItemsAt(10, 11);
        QList<ProxyNode> withInfo = rated;
        withInfo.prepend(node(QStringLiteral("Expires 2027-01-01"), QStringLiteral("127.0.0.1")));
        QList<ProxyNode> shorter = rated.mid(0, 59);
        QTest::newRow("same names, new details") << rated << true << QString();
        QTest::newRow("a node renamed") << renamed << false << QStringLiteral("Node 30");
        QTest::newRow("two nodes swapped") << reordered << false << QString();
        QTest::newRow("an information entry added") << withInfo << false << QString();
        QTest::newRow("the last node gone") << shorter << false << QStringLiteral("Node 59");
    }
    // Applies one refresh to a scrolled list and counts the model's resets: none for an update in
    // place, exactly one otherwise.
    void refreshKeepsSameRows() {
        QFETCH(QList<ProxyNode>, next);
        QFETCH(bool, inPlace);
        QFETCH(QString, gone);
        Fixture f;
        QList<ProxyNode> shown;
        for (int i = 0; i < 60; ++i)
            shown << node(QStringLiteral("Node %1").arg(i));
        NodeSelectionState& page = f.open(true, shown);
        NodeListView list(page);
        list.resize(400, 400);
        list.show();
        list.doItemsLayout();
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
        const int scrolled = list.verticalScrollBar()->value();
        // A list resting at the top would keep its position even through a reset, so the test
        // needs a real offset to start from.
        QVERIFY(scrolled > 0);
        QSignalSpy resets(page.model(), &QAbstractItemModel::modelReset);

        f.ports.next.nodes = next;
        runTask(page.refreshSubscription());
        list.doItemsLayout();
        QCOMPARE(resets.size(), inPlace ? 0 : 1);
        if (inPlace)
            QCOMPARE(list.verticalScrollBar()->value(), scrolled);
        const NodeListModel& model = *page.model();
        QCOMPARE(model.realNodes().size() + model.infoEntries().size(), next.size());
        for (const ProxyNode& n : next) {
            // Information entries are not nodes and have no row to be found by name; the count
            // above already covers them.
            if (isPlaceholderNode(n))
                continue;
            const int row = model.rowOfNode(n.name);
            // Row 0 is the automatic choice or the information entry, so a node found there would
            // be as wrong as one not found at all.
            QVERIFY2(row > 0, qPrintable(n.name));
            QCOMPARE(model.nodeAt(row)->name, n.name);
            QCOMPARE(model.nodeAt(row)->server, n.server);
            QCOMPARE(model.nodeAt(row)->rate, n.rate);
        }
        if (!gone.isEmpty())
            QCOMPARE(model.rowOfNode(gone), -1);
        QCOMPARE(page.subscription().nodes.size(), next.size());
    }

    // Each band includes its lower limit and stops short of the next: 99 is still in the first
    // colour and 100 is in the second, and the same holds at 200, 300 and 500. A failed test is
    // grey instead of counting as a very small delay.
    void latencyColours_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("failed") << -1 << QColor(0x9E9E9E);
        QTest::newRow("0") << 0 << QColor(0x22C55E);
        QTest::newRow("99") << 99 << QColor(0x22C55E);
        QTest::newRow("100") << 100 << QColor(0x84CC16);
        QTest::newRow("199") << 199 << QColor(0x84CC16);
        QTest::newRow("200") << 200 << QColor(0xEAB308);
        QTest::newRow("299") << 299 << QColor(0xEAB308);
        QTest::newRow("300") << 300 << QColor(0xF97316);
        QTest::newRow("499") << 499 << QColor(0xF97316);
        QTest::newRow("500") << 500 << QColor(0xEF4444);
    }
    void latencyColours() {
        QFETCH(int, ms);
        QFETCH(QColor, colour);
        // Compared as plain RGB values, so the way a QColor was built does not matter.
        QCOMPARE(latencyColor(ms).rgb(), colour.rgb());
    }

    // The latency label is never cut: in every locale "Timeout" and a long reading fit the slot,
    // which stays inside the tile before the check mark, on both sides of a mirrored row.
    void latencyLabelFits_data() {
        QTest::addColumn<QString>("locale");
        for (const AppLocale& locale : supportedLocales())
            QTest::newRow(qPrintable(locale.toString())) << locale.toString();
    }
    void latencyLabelFits() {
        QFETCH(QString, locale);
        // The app's fonts have to be registered before anything is measured, or the widths would
        // belong to a substitute face.
        registerAppFonts();
        setCurrentAppLocale(AppLocale(locale));
        const QRectF tile(16, 4, 368, NodeRowDelegate::kTileHeight);
        const QFontMetricsF fm(NodeRowDelegate::latencyFont());
        for (const QString& label : {currentMessages().timeout(), QStringLiteral("12345ms")}) {
            // The room kept at the end of the tile: 14 px on a plain row and 40 px where the check
            // mark is drawn.
            for (const qreal trailing : {14.0, 40.0}) {
                for (const bool rtl : {false, true}) {
                    const QRectF slot = NodeRowDelegate::latencySlot(tile, trailing, label, rtl);
                    QVERIFY2(fm.horizontalAdvance(label) <= slot.width(), qPrintable(label));
                    QVERIFY(tile.contains(slot));
                    // In a mirrored row the end of the tile is its left side, so the gap is
                    // measured from there. It must equal the reserved room exactly in both
                    // directions.
                    const qreal end = rtl ? slot.left() - tile.left() : tile.right() - slot.right();
                    QCOMPARE(end, trailing);
                }
            }
        }
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
    }

    // Each row notes on the list what it had to cut (the gallery and the end-to-end journeys read
    // the notes): a name too long for its row stays noted until that row is painted whole, whatever
    // the other rows paint; a "Timeout" that fits is not noted.
    void rowsNoteWhatTheyCut() {
        registerAppFonts();
        Fixture f;
        // 65 characters: too long for a 400 px list but short enough for a 1200 px one. The same
        // row is therefore first cut and later painted whole by resizing alone.
        const QString longName = QStringLiteral("Node ") + QString(60, u'x');
        f.delays->delays = {{QStringLiteral("HK 1"), -1}, {longName, -1}};
        NodeSelectionState& page = f.open(true, {node("HK 1"), node(longName), node("JP 1")});
        NodeListView list(page);
        list.resize(400, 400);
        list.show();
        list.doItemsLayout();
        // The notes are written while painting. A grab forces that paint, so each check on the
        // property needs one after the latest change.
        list.grab();
        QCOMPARE(list.property("telvoCutText").toString(), longName);
        list.resize(1200, 400);
        list.doItemsLayout();
        list.grab();
        QCOMPARE(list.property("telvoCutText").toString(), QString());

        // A refresh that drops the cut row takes its note with it.
        list.resize(400, 400);
        list.doItemsLayout();
        list.grab();
        QCOMPARE(list.property("telvoCutText").toString(), longName);
        Subscription refreshed;
        refreshed.nodes = {node("HK 1"), node("JP 1")};
        // The dropped row will never be painted again and so cannot withdraw its own note. The
        // change in the model has to do that.
        page.model()->setSubscription(refreshed);
        list.doItemsLayout();
        list.grab();
        QCOMPARE(list.property("telvoCutText").toString(), QString());
    }

    // A new latency on an open page fades in and ends fully drawn: the list repaints while the fade
    // runs and after it, without anything else touching the page.
    void newLatencyFadesInFully() {
        registerAppFonts();
        AnimationClock::shared().setManual(true);
        const auto manual = qScopeGuard([] { AnimationClock::shared().setManual(false); });
        Fixture f;
        // This value is painted once before the change, so that 480 counts as a new reading and
        // starts a fade.
        f.delays->delays = {{QStringLiteral("JP 1"), 120}};
        NodeSelectionState& page = f.open();
        NodeListView list(page);
        list.resize(400, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.doItemsLayout();
        list.viewport()->repaint();

        f.delays->delays = {{QStringLiteral("JP 1"), 480}};
        // Tells the list that the delays have changed. The repaint after it draws the new label
        // for the first time, at the start of its fade.
        emit page.changed();
        list.viewport()->repaint();
        int paints = 0;
        // Attached only now, so the paints above are not counted and whatever follows comes from
        // the fade itself.
        PaintCounter counter(list.viewport(), paints);
        AnimationClock::shared().jumpToEnd();
        QCoreApplication::processEvents();
        QVERIFY2(paints > 0, "nothing repainted the list when the fade ended");

        // What the list shows is the label at full strength, as a list opened now draws it.
        NodeListView fresh(page);
        fresh.resize(list.size());
        fresh.show();
        fresh.doItemsLayout();
        QCOMPARE(list.viewport()->grab().toImage(), fresh.viewport()->grab().toImage());
    }

    // A row's drawn look is kept between paints; whatever it shows that changes (its latency, the
    // choice, the theme, the language) shows at the next paint, as a list opened now draws it.
    void keptRowLooksFollowChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("latency") << "latency";
        QTest::newRow("choice") << "choice";
        QTest::newRow("theme") << "theme";
        QTest::newRow("language") << "language";
    }
    void keptRowLooksFollowChanges() {
        QFETCH(QString, change);
        registerAppFonts();
        AnimationClock::shared().setManual(true);
        const bool wasDark = AppTheme::current().dark;
        // Runs on every way out, a failed check included, so a changed theme, language or manual
        // clock does not leak into the next test.
        const auto restore = qScopeGuard([wasDark] {
            AnimationClock::shared().setManual(false);
            AppTheme::install(AppTheme::build(ThemeConfig(), wasDark));
            setCurrentAppLocale(AppLocale(QStringLiteral("en")));
        });
        Fixture f;
        f.delays->delays = {{QStringLiteral("JP 1"), 120}, {QStringLiteral("HK 1"), 90}};
        NodeSelectionState& page = f.open();
        NodeListView list(page);
        list.resize(400, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.doItemsLayout();
        // The first grab draws and keeps the rows' looks. The comparison after it proves that
        // drawing from them gives the same picture, without which the later inequality would mean
        // little.
        const QImage before = list.viewport()->grab().toImage();
        // Painted again unchanged, the kept looks draw the same rows.
        QCOMPARE(list.viewport()->grab().toImage(), before);

        if (change == QLatin1String("latency")) {
            // Only "JP 1" changes and "HK 1" keeps its 90 ms, so the difference in the picture
            // comes from a single row.
            f.delays->delays = {{QStringLiteral("JP 1"), 480}, {QStringLiteral("HK 1"), 90}};
        } else if (change == QLatin1String("choice")) {
            runTask(page.handleNodeSelected(QStringLiteral("JP 1")));
            QCOMPARE(page.selectedNode(), QStringLiteral("JP 1"));
        } else if (change == QLatin1String("theme")) {
            AppTheme::install(AppTheme::build(ThemeConfig(), !wasDark));
        } else {
            setCurrentAppLocale(AppLocale(QStringLiteral("ar")));
            // Changing the locale does not turn this widget round by itself, so the direction is
            // set with it. The reference list below copies it.
            list.setLayoutDirection(Qt::RightToLeft);
        }
        emit page.changed();
        // This grab starts whatever animations the change brings. The clock then jumps to their
        // end, so the next grab shows the final look and not a frame in between.
        list.viewport()->grab();
        AnimationClock::shared().jumpToEnd();
        QCoreApplication::processEvents();
        const QImage after = list.viewport()->grab().toImage();
        // Without this, a list that ignored the change altogether could only be caught by the
        // comparison with a fresh one. Here it fails with a message that says so.
        QVERIFY2(after != before, "the rows still show what they showed before the change");

        NodeListView fresh(page);
        fresh.setLayoutDirection(list.layoutDirection());
        fresh.resize(list.size());
        fresh.show();
        fresh.doItemsLayout();
        QCOMPARE(after, fresh.viewport()->grab().toImage());
    }

    // A name with neither a flag nor a known place draws nothing where the flag goes, as the home
    // card leaves an empty box; a place name without an emoji still finds its flag.
    void rowFlagFromTheName() {
        registerAppFonts();
        Fixture f;
        NodeSelectionState& page = f.open(true, {node("Backup 01"), node("香港 01")});
        NodeListView list(page);
        list.resize(400, 400);
        list.show();
        list.doItemsLayout();
        const QImage shot = list.viewport()->grab().toImage();
        // Counts the different colours inside a row's 24 px flag box, which starts 14 px into the
        // tile. Two pixels are left out on each side to keep clear of the edges. The scaling maps
        // widget coordinates to image pixels: on a screen with ratio 2, a 400 px viewport gives an
        // 800 px image and x = 30 is read at 60.
        const auto coloursInFlagBox = [&](const char* name) {
            const QRect row = list.visualRect(page.model()->index(page.model()->rowOfNode(name), 0));
            const QRectF tile =
                QRectF(row).adjusted(spacing().wide, spacing().tight, -spacing().wide, -spacing().tight);
            const QRect box = QRectF(tile.left() + 14, tile.center().y() - 12, 24, 24).toAlignedRect();
            QSet<QRgb> colours;
            for (int y = box.top() + 2; y < box.bottom() - 2; ++y)
                for (int x = box.left() + 2; x < box.right() - 2; ++x)
                    colours.insert(shot.pixel(x * shot.width() / list.viewport()->width(),
                                              y * shot.height() / list.viewport()->height()));
            return colours.size();
        };
        // A single colour means that only the tile's own background is there. A drawn flag has
        // many, and the limit of four leaves room for differences between emoji fonts.
        QCOMPARE(coloursInFlagBox("Backup 01"), 1);
        QVERIFY(coloursInFlagBox("香港 01") > 4);
    }

    // A scroll repaints every visible row each frame. Once drawn, a row's look is blitted: its
    // tile does not go to the raster engine's thread pool, so the frame never waits for a thread.
    void rowsRepaintWithoutThePaintPool() {
        registerAppFonts();
        Fixture f;
        f.delays->delays = {{QStringLiteral("JP 1"), 120}};
        NodeSelectionState& page = f.open(true, {node("HK 1"), node("JP 1"), node("🇸🇬 SG 1")});
        NodeListView list(page);
        list.resize(400, 400);
        list.show();
        list.doItemsLayout();
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        // Calls the delegate directly on an image, with no widget paint in between, so that only
        // the rows' own drawing is timed against the blocked pool. The black fill wipes the
        // previous pass before the rows are drawn again.
        const auto paintRows = [&] {
            frame.fill(Qt::black);
            QPainter p(&frame);
            for (int row = 0; row < list.model()->rowCount(); ++row) {
                const QModelIndex index = list.model()->index(row, 0);
                QStyleOptionViewItem option;
                option.initFrom(list.viewport());
                option.widget = &list;
                option.rect = list.visualRect(index);
                list.rowDelegate()->paint(&p, option, index);
            }
        };
        // The first pass draws the looks with the pool free. Only the second, with the pool's
        // single thread taken, must do without it.
        paintRows();
        const QImage first = frame;
        BusyPaintPool pool;
        paintRows();
        QVERIFY2(pool.release(), "a row's paint waited for the thread pool");
        // Skipping the pool is not enough: the kept looks must also give the same pixels as the
        // first drawing.
        QCOMPARE(frame, first);
    }

    // The automatic choice's title, chosen (bold, with the check mark) beside its node's "Timeout",
    // in the window's width: a line that mixes scripts takes the taller fallback face's height, so
    // the title's two lines are measured as laid out, not as two of the Latin face's lines.
    void autoTitleShowsWhole_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("autoNode");
        QTest::newRow("ar") << "ar"
                            << "Demo Tokyo";
        QTest::newRow("ar, long name") << "ar"
                                       << "Demo Singapore Premium";
        QTest::newRow("vi, flag") << "vi"
                                  << "🇭🇰 Hong Kong 01";
        QTest::newRow("fa") << "fa"
                            << "Demo Frankfurt";
        QTest::newRow("en") << "en"
                            << "Demo Tokyo";
    }
    void autoTitleShowsWhole() {
        QFETCH(QString, locale);
        QFETCH(QString, autoNode);
        registerAppFonts();
        setCurrentAppLocale(AppLocale(locale));
        const auto restore = qScopeGuard([] { setCurrentAppLocale(AppLocale(QStringLiteral("en"))); });
        Fixture f;
        f.proxy->state().selectedNode = NodeSelectionState::kAutoSelect;
        // Both nodes have failed, so no measured delay can pick the automatic node and it comes
        // from the core's group below. The failure also puts "Timeout" beside the title, which
        // leaves it the least room.
        f.delays->delays = {{autoNode, -1}, {QStringLiteral("HK 1"), -1}};
        f.groups->proxies =
            Json::parse(QStringLiteral(R"({"♻️ 自动选择":{"type":"URLTest","now":"%1"}})")
                            .arg(autoNode)
                            .toStdString());
        NodeSelectionState& page = f.open(true, {node("HK 1"), node(autoNode)});
        runTask(page.loadAutoSelectedNode());
        QCOMPARE(page.autoSelectedNode().value_or(QString()), autoNode);
        NodeListView list(page);
        // Arabic and Persian are laid out right to left, as the app would show them. The widget
        // does not take this from the locale.
        list.setLayoutDirection(locale == "ar" || locale == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
        list.resize(400, 400);
        list.show();
        list.doItemsLayout();
        list.grab();
        // (A node row elides a name longer than its tile, by design; the automatic title may not.)
        const QString cut = list.property("telvoCutText").toString();
        // Looks for the title alone among the noted texts, since other rows may have cut a long
        // name.
        QVERIFY2(!cut.contains(currentMessages().autoSelectResult(autoNode)), qPrintable(cut));
    }

    // A rate of 1 keeps the colour passed in, a lower one is green and a higher one orange. The
    // text drops needless decimals, so 2.0 reads "2x" and 1.5 stays "1.5x".
    void rates_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("1") << 1.0 << "1x" << QColor(Qt::gray);
        QTest::newRow("0.5") << 0.5 << "0.5x" << QColor(0x22C55E);
        QTest::newRow("2") << 2.0 << "2x" << QColor(0xF97316);
        QTest::newRow("1.5") << 1.5 << "1.5x" << QColor(0xF97316);
    }
    void rates() {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(rateText(rate), text);
        QCOMPARE(rateColor(rate, Qt::gray), colour);
    }

    // The TUN switch: the PPPoE check runs before turning on without an interface, its dialog's
    // answer sets the interface, and a failure shows the user's text in the app's language.
    void tunSwitchWithPppoe_data() {
        QTest::addColumn<QByteArray>("ifaces");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("use");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("interfaceAfter");
        // Two PPP links, of which only the first is offered: the rows expect a single question,
        // about ppp0. The loopback and Ethernet entries never raise one.
        const QByteArray two = "1: lo: <LOOPBACK>\n3: ppp0: <POINTOPOINT>\n4: ppp1: <POINTOPOINT>\n";
        QTest::newRow("use ppp0") << two << "" << true << QStringList{"ppp0"} << "ppp0";
        // Declining is not cancelling. TUN still turns on, only without a fixed interface.
        QTest::newRow("skip") << two << "" << false << QStringList{"ppp0"} << "";
        QTest::newRow("no ppp") << QByteArray("1: lo: <LOOPBACK>\n2: eth0: <UP>\n") << "" << true
                                << QStringList{} << "";
        QTest::newRow("interface already set") << two << "eth9" << true << QStringList{} << "eth9";
    }
    void tunSwitchWithPppoe() {
        QFETCH(QByteArray, ifaces);
        QFETCH(QString, preset);
        QFETCH(bool, use);
        QFETCH(QStringList, asked);
        QFETCH(QString, interfaceAfter);
        ScriptedToolRunner tools;
        // The matcher accepts whatever command is run, so the interface listing is the answer no
        // matter which tool is asked for it.
        tools.on([](const QString&, const QStringList&) { return true; },
                 ScriptedToolRunner::success(ifaces));
        Fixture f(idleTun(CoreInstallResult::upToDate));
        f.proxy->state().tunInterfaceName = preset;
        QStringList shown;
        ConnectionSettingsState::Ports ports;
        // Stands in for the dialog: it notes which interface was offered and gives the row's
        // answer at once.
        ports.askUsePppoe = [&shown, use](QString name) -> QCoro::Task<bool> {
            shown << name;
            co_return bool(use);
        };
        ConnectionSettingsState card(*f.proxy, f.toasts, ports);
        // toggleTun answers with the state after the switch: true here because TUN is now on,
        // false for the second call because it is off again.
        QCOMPARE(runTask(card.toggleTun()), true);
        QCOMPARE(shown, asked);
        QVERIFY(f.proxy->isTunEnabled());
        QCOMPARE(f.proxy->tunInterfaceName(), interfaceAfter);
        // Turning off never checks.
        QCOMPARE(runTask(card.toggleTun()), false);
        QCOMPARE(shown, asked);
        QVERIFY(f.toasts.shown.isEmpty());
    }

    void tunSwitchFailureIsShown() {
        ScriptedToolRunner tools;
        // The install step reports that the user cancelled. The switch must then stay off, and the
        // one toast must say so in the app's language.
        Fixture f(idleTun(CoreInstallResult::userCancelled));
        ConnectionSettingsState card(*f.proxy, f.toasts, {});
        QCOMPARE(runTask(card.toggleTun()), false);
        QVERIFY(!f.proxy->isTunEnabled());
        QCOMPARE(f.toasts.texts(), QStringList{currentMessages().authorizationCancelled()});
        // A failure without a message of its own falls back on the general text, so the core's
        // Chinese wording never reaches the user.
        QCOMPARE(ConnectionSettingsState::tunErrorText(QStringLiteral("TUN 核心安装失败")),
                 currentMessages().tunSwitchFailed());
    }

    // The highlight lies under the current option, mirrored right to left; direct mode has none.
    void modeSelectorHighlight_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<int>("option"); // -1: no option highlighted
        QTest::newRow("smart") << NodeSelectionState::kModeSmart << false << 0;
        QTest::newRow("global") << NodeSelectionState::kModeGlobal << false << 1;
        QTest::newRow("global rtl") << NodeSelectionState::kModeGlobal << true << 1;
        QTest::newRow("direct") << NodeSelectionState::kModeDirect << false << -1;
        QTest::newRow("direct rtl") << NodeSelectionState::kModeDirect << true << -1;
    }
    void modeSelectorHighlight() {
        QFETCH(QString, mode);
        QFETCH(bool, rtl);
        QFETCH(int, option);
        AnimationClock::shared().setManual(true);
        ModeSelector selector;
        selector.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        selector.resize(280, 40);
        selector.setMode(mode);
        // The highlight slides to its option, so the clock has to run out before its final
        // rectangle can be compared.
        AnimationClock::shared().jumpToEnd();
        const QRectF box(selector.rect());
        if (option < 0) {
            // Direct mode has no option in the selector. Its highlight rests wholly outside the
            // box, where it cannot be seen in either direction.
            QVERIFY(!box.intersects(selector.highlightRect()));
        } else {
            QCOMPARE(selector.highlightRect(), selector.optionRect(option));
            QVERIFY(box.contains(selector.highlightRect()));
        }
        // A tap on the current option still reaches the handler (which ignores an unchanged mode).
        QStringList picked;
        connect(&selector, &ModeSelector::picked, this, [&picked](const QString& m) { picked << m; });
        QTest::mouseClick(&selector, Qt::LeftButton, {},
                          selector.optionRect(option < 0 ? 0 : option).center().toPoint());
        // The options and kModes share one order, so the index of the option tapped also names the
        // mode reported. With direct mode current, the tap goes to the first option instead.
        QCOMPARE(picked, QStringList{ConnectionSettingsState::kModes[option < 0 ? 0 : option]});
        AnimationClock::shared().setManual(false);
    }

    // The page on screen: the lazy list's rows, a tap picks a node, the card switches the mode and
    // its TUN switch opens the PPPoE dialog before switching.
    void pageOnScreen() {
        AnimationClock::shared().setManual(true);
        ScriptedToolRunner tools;
        tools.on([](const QString&, const QStringList&) { return true; },
                 ScriptedToolRunner::success("3: ppp0: <POINTOPOINT>\n"));
        Fixture f(idleTun(CoreInstallResult::upToDate));
        AppServices services;
        services.proxy = f.proxy;
        Navigator nav(services);
        registerNodeSelectionRoutes(nav);
        nav.resize(400, 700);
        nav.show();
        Subscription sub;
        for (int i = 0; i < 50; ++i)
            sub.nodes << node(QStringLiteral("Node %1").arg(i));
        // The task ends only when the page closes, carrying its result. It is kept here and
        // awaited after the last tap.
        QCoro::Task<QVariant> pushed = nav.push(QString::fromLatin1(noderoutes::page),
                                                QVariantMap{{"subscription", QVariant::fromValue(sub)},
                                                            {"currentNode", "HK 1"},
                                                            {"subscriptionUsable", true}});
        // Finishes the page's entrance, so the taps below meet the widgets at their final places.
        AnimationClock::shared().jumpToEnd();
        auto* view = nav.findChild<NodeSelectionView*>();
        QVERIFY(view);
        QTRY_VERIFY(view->list()->isVisible());
        // The fifty nodes and the automatic choice above them.
        QCOMPARE(view->list()->model()->rowCount(), 51);

        // Mode: the global option goes to the service.
        ModeSelector* modes = view->settingsCard()->modeSelector();
        QTest::mouseClick(modes, Qt::LeftButton, {}, modes->optionRect(1).center().toPoint());
        QTRY_COMPARE(f.connection->modes, QStringList{NodeSelectionState::kModeGlobal});

        // TUN: the PPPoE dialog comes first; "Use" sets the interface, then TUN turns on.
        QTest::mouseClick(view->settingsCard()->tunSwitch(), Qt::LeftButton);
        AnimationClock::shared().jumpToEnd();
        QAbstractButton* useButton = nullptr;
        // The check for PPP links is asynchronous and the dialog opens after it, so the button is
        // polled for. Until it is pressed, TUN must still be off.
        QTRY_VERIFY(
            (useButton = nav.findChild<QAbstractButton*>(QStringLiteral("connectionCard.pppoe.button1"))));
        QVERIFY(!f.proxy->isTunEnabled());
        useButton->click();
        QTRY_VERIFY(f.proxy->isTunEnabled());
        QCOMPARE(f.proxy->tunInterfaceName(), QStringLiteral("ppp0"));
        QTRY_VERIFY(view->settingsCard()->tunSwitch()->isOn());

        // A tap on the third node row picks it and closes the page with the choice.
        const QRect row = view->list()->visualRect(view->list()->model()->index(3, 0));
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, row.center());
        const QVariant result = runTask(std::move(pushed));
        QCOMPARE(result.toMap().value("node").toString(), QStringLiteral("Node 2"));
        // The result carries the mode chosen earlier on the same page, not the smart mode it was
        // opened with.
        QCOMPARE(result.toMap().value("mode").toString(), NodeSelectionState::kModeGlobal);
        AnimationClock::shared().setManual(false);
    }
};

TELVO_TEST(NodeSelectionTest)
#include "NodeSelectionTest.moc"
