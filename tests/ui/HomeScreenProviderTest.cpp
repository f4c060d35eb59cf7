/*
 * Tests the home screen's state holder on a scripted proxy, subscription source and clock, with no
 * core or network. A call to toggle or load runs until it meets a gate, so a test can look at the
 * state halfway and then let it finish. Changes reach the holder by two ways: notifications of the
 * proxy state, which drive the connection and the automatic node, and the subscription event bus.
 * The last two tests check static choices, the fastest node and the automatic group, on plain
 * data.
 */
#include "ui/state/HomeScreenProvider.h"
#include "HomeFakes.h"
#include "core/ProxyService.h"
#include "shell/AppServices.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using Delays = QList<QPair<QString, int>>;

namespace {
// The holder is declared last and so destroyed first, while the bus, the ports and the proxy
// service it was given pointers to are still alive.
struct Fixture : ScriptedProxy {
    SubscriptionEventBus bus;
    FakePorts ports;
    std::unique_ptr<HomeScreenProvider> home;
    Fixture() {
        ports.subscription.nodes = {node("HK 1"), node("Info", "127.0.0.1"), node("JP 1")};
        AppServices services;
        services.proxy = proxy.get();
        services.subscriptionEvents = &bus;
        services.clock = &clock;
        home = std::make_unique<HomeScreenProvider>(services, &ports);
    }
};
} // namespace

class HomeScreenProviderTest : public QObject {
    Q_OBJECT
private slots:
    // A connect that takes 200 ms keeps the button busy for the rest of the second.
    void toggleLastsAtLeastOneSecond() {
        Fixture f;
        // The connect moves the fake clock by 200 ms, so the toggle asks for the remaining 1000 -
        // 200 = 800. The gate then holds that wait open for the checks that follow.
        f.connection->takesMs = 200;
        f.ports.gate = std::make_shared<QPromise<void>>();
        f.ports.gate->start();
        QCoro::Task<bool> toggle = f.home->toggleConnection(f.ports.subscription);
        QVERIFY(f.home->isToggling());
        QVERIFY(!f.home->isDisconnecting());
        QCOMPARE(f.ports.waits, QList<int>{800});
        QVERIFY(!f.home->isConnected()); // the intermediate running state does not flip the button
        // The first toggle is still held, so this one has to answer false at once. If it waited
        // for the first, the test would never reach the line that opens the gate.
        QVERIFY(!runTask(f.home->toggleConnection(f.ports.subscription))); // a second press
        f.ports.gate->finish();
        QVERIFY(runTask(std::move(toggle)));
        QVERIFY(f.home->isConnected());
        QVERIFY(!f.home->isToggling());

        // A slow disconnect waits no longer.
        f.connection->takesMs = 1500;
        f.ports.gate.reset();
        QVERIFY(runTask(f.home->toggleConnection(f.ports.subscription)));
        // The disconnect took 1500 ms, past the minimum of 1000, so no wait was requested and the
        // list still has just the 800 of the connect.
        QCOMPARE(f.ports.waits, QList<int>{800});
        QVERIFY(!f.home->isConnected());
    }

    void refusedConnectLeavesTheFlag() {
        Fixture f;
        // The connection then reports failure and never sets the running state. The toggle passes
        // that answer on, and the button has to be released all the same.
        f.connection->answer = false;
        QVERIFY(!runTask(f.home->toggleConnection(f.ports.subscription)));
        QVERIFY(!f.home->isConnected());
        QVERIFY(!f.home->isToggling());
    }

    // The session ends while the connect runs and takes the home screen's holder with it: the
    // connect's end touches nothing of it.
    void holderGoneWhileConnecting() {
        Fixture f;
        // Destroys the holder from inside its own connect. The coroutine goes on after that and
        // still returns the connection's answer, but has to notice that its object is gone before
        // it touches a member or asks for the rest of the second.
        f.connection->whileConnecting = [&] { f.home.reset(); };
        QVERIFY(runTask(f.home->toggleConnection(f.ports.subscription)));
        QVERIFY(!f.home);
        QVERIFY(f.ports.waits.isEmpty());
    }

    void nodeChoice_data() {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("selected");
        // Expected calls to the connection's node selection: empty when the stored choice stands,
        // one entry when it has to be changed.
        QTest::addColumn<QStringList>("selectCalls");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("remembered node")
            << true << "JP 1"
            << "JP 1" << QStringList{} << "[HomeScreenProvider] 恢复上次选择的节点: JP 1";
        // The automatic choice is not in the node list, yet it must not be taken for a node that
        // has disappeared.
        QTest::newRow("remembered automatic")
            << true << "自动选择"
            << "自动选择" << QStringList{} << "[HomeScreenProvider] 恢复上次选择的节点: 自动选择";
        // The name is still in the subscription, so a search by name alone would restore an entry
        // that is no real server.
        QTest::newRow("information entry")
            << true << "Info"
            << "自动选择" << QStringList{"自动选择"}
            << "[HomeScreenProvider] 上次节点 Info 是信息占位节点，回退到自动选择";
        QTest::newRow("gone") << true << "SG 9"
                              << "自动选择" << QStringList{"自动选择"}
                              << "[HomeScreenProvider] 上次节点 SG 9 已不存在，回退到自动选择";
        // JP 1 exists and would be usable, but with remembering switched off the choice goes back
        // to automatic.
        QTest::newRow("not remembered")
            << false << "JP 1"
            << "自动选择" << QStringList{"自动选择"} << "[HomeScreenProvider] 成功加载 3 个节点";
    }
    void nodeChoice() {
        QFETCH(bool, remember);
        QFETCH(QString, last);
        QFETCH(QString, selected);
        QFETCH(QStringList, selectCalls);
        QFETCH(QString, logLine);
        Fixture f;
        f.ports.remember = remember;
        // Set before the load, as the choice left over from the last run; the load decides whether
        // it stands.
        f.proxy->state().selectedNode = last;
        QSignalSpy changed(f.home.get(), &HomeScreenProvider::changed);
        LogCapture log;
        runTask(f.home->loadSubscription());
        QCOMPARE(f.home->selectedNode(), selected);
        QCOMPARE(f.connection->nodesSelected, selectCalls);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        QVERIFY(f.home->subscription());
        QVERIFY(!f.home->isLoading());
        QVERIFY(changed.count() >= 1);
        // A held subscription with nodes is not fetched again, so the count of loads stays at 1.
        runTask(f.home->loadSubscription()); // nodes held: nothing to do
        QCOMPARE(f.ports.loads, 1);
    }

    void emptySubscriptionIsNotKept() {
        Fixture f;
        f.ports.subscription.nodes.clear();
        runTask(f.home->loadSubscription());
        QCOMPARE(f.home->selectedNode(), QString());
        QVERIFY(!f.home->subscription());
        // An empty result is not held, so this call asks the source again, unlike the second load
        // in the test above, and the count reaches 2.
        runTask(f.home->loadSubscription());
        QCOMPARE(f.ports.loads, 2);
    }

    void disposedHolderTellsNobody() {
        Fixture f;
        QSignalSpy changed(f.home.get(), &HomeScreenProvider::changed);
        int refreshes = 0;
        f.home->onSubscriptionChanged = [&] { ++refreshes; };
        f.bus.fire(SubscriptionEventType::purchased);
        f.bus.fire(SubscriptionEventType::tokenExpired);
        // Two events were fired, but only one refresh may result. The retry stops as soon as the
        // count is 1; a late second call would be caught by the last comparison.
        QTRY_COMPARE(refreshes, 1);
        // After this a load, a status change and a further event each try to wake the holder.
        // Events are processed before the counts are read, so that a queued delivery cannot go
        // unseen.
        f.home->dispose();
        runTask(f.home->loadSubscription());
        f.proxy->state().setStatus({ProxyState::running});
        f.bus.fire(SubscriptionEventType::updated);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(refreshes, 1);
    }

    // A latency test that ends while the automatic group is selected (core stopped) shows the new
    // fastest node, the first of equal delays in the subscription's order.
    void autoNodeFollowsAFinishedTest() {
        Fixture f;
        f.ports.remember = false;
        runTask(f.home->loadSubscription());
        QCOMPARE(f.home->selectedNode(), HomeScreenProvider::kAutoSelect);
        // The holder has to see the test running before it can see it end, so each of the two
        // states gets its own notification.
        f.delays->testing = true;
        f.proxy->state().notify();
        QVERIFY(!f.home->autoSelectedNode());
        f.delays->testing = false;
        // JP 1 and HK 1 tie at 80. The delays sit in a hash without a dependable order, so the tie
        // is settled by the subscription, where HK 1 comes first. The -1 of Info is no result.
        f.delays->delays = {{"JP 1", 80}, {"HK 1", 80}, {"Info", -1}};
        f.proxy->state().notify();
        QTRY_COMPARE(f.home->autoSelectedNode().value_or(QString()), QStringLiteral("HK 1"));
    }

    // Connected on the automatic group without a usable delay, every notification asks the core
    // which node the group uses, and a batch latency test notifies after each group of 20. While
    // the core's answer is on its way, later asks share it rather than each reading its whole proxy
    // list again; once it has come, the next notification asks afresh.
    void autoNodeAsksShareTheCoresAnswer() {
        Fixture f;
        f.ports.remember = false;
        runTask(f.home->loadSubscription());
        QCOMPARE(f.home->selectedNode(), HomeScreenProvider::kAutoSelect);
        f.groups->proxies = Json::parse(R"({"♻️ 自动选择":{"type":"URLTest","now":"JP 1"}})");
        QPromise<void> answer;
        answer.start();
        f.groups->held = answer.future();
        f.delays->testing = true;
        // The -1 is no usable delay, so the node cannot be picked from the results and the core
        // has to be asked.
        f.delays->delays = {{"JP 1", -1}};
        f.proxy->state().setStatus({ProxyState::running});
        f.proxy->state().notify();
        // Taken after the status change and the notification, as either may have started the read.
        // From here on the count must not grow while the answer is held.
        const int first = f.groups->reads;
        QVERIFY(first >= 1);
        for (int i = 0; i < 25; ++i)
            f.proxy->state().notify();
        QCOMPARE(f.groups->reads, first);
        answer.finish();
        QTRY_COMPARE(f.home->autoSelectedNode().value_or(QString()), QStringLiteral("JP 1"));
        // The held future is finished by now, so this read returns without waiting. Exactly one
        // more shows that the old answer was not kept for good.
        f.proxy->state().notify();
        QTRY_COMPARE(f.groups->reads, first + 1);
    }

    void fastest_data() {
        QTest::addColumn<Delays>("delays");
        QTest::addColumn<QString>("fastest");
        QTest::newRow("first of the ties") << Delays{{"a", 120}, {"b", -1}, {"c", 80}, {"d", 80}} << "c";
        // Zero is no measurement either: only delays above 0 compete, and without one there is no
        // fastest node.
        QTest::newRow("no positive delay") << Delays{{"a", 0}, {"b", -1}} << "";
    }
    void fastest() {
        QFETCH(Delays, delays);
        QFETCH(QString, fastest);
        QCOMPARE(HomeScreenProvider::fastestNode(delays).value_or(QString()), fastest);
    }

    void autoGroup_data() {
        QTest::addColumn<QByteArray>("groups");
        QTest::addColumn<QString>("now");
        // Both groups could qualify, Speed by its type and the other by its name. The name
        // decides, even though its type is Selector.
        QTest::newRow("name before type")
            << QByteArray(
                   R"({"Speed":{"type":"URLTest","now":"x"},"♻️ 自动选择":{"type":"Selector","now":"y"}})")
            << "y";
        // Without a matching name the type counts: Fallback is an automatic kind, Selector is not.
        QTest::newRow("type")
            << QByteArray(R"({"Main":{"type":"Selector","now":"x"},"Best":{"type":"Fallback","now":"z"}})")
            << "z";
        // Proxy is passed over because it has no current node, so GLOBAL supplies it.
        QTest::newRow("well-known name with a now")
            << QByteArray(R"({"Proxy":{"type":"Selector"},"GLOBAL":{"type":"Selector","now":"g"}})") << "g";
        QTest::newRow("none") << QByteArray(R"({"Main":{"type":"Selector","now":"x"}})") << "";
    }
    void autoGroup() {
        QFETCH(QByteArray, groups);
        QFETCH(QString, now);
        const auto group = HomeScreenProvider::findAutoGroup(Json::parse(groups.toStdString()));
        // A missing group and a group without a current node both read as an empty string here.
        QCOMPARE(group ? QString::fromStdString(group->value("now", std::string())) : QString(), now);
    }
};

TELVO_TEST(HomeScreenProviderTest)
#include "HomeScreenProviderTest.moc"
