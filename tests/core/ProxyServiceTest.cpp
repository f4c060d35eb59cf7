/*
 * Drives ProxyService with fake collaborators and checks its state, its notifications and the
 * order of its outgoing calls. The fakes write into one Calls record per test, which also holds
 * the answers they give back, so a test can steer them without reaching into the service that owns
 * them. CoreService's native call handling is tested here too, on its own. Tests that start from a
 * given state write it straight into the service's state before the call under test.
 */
#include "core/ProxyService.h"
#include "FreshSecureStore.h"
#include "core/CoreService.h"
#include "coreconfig/ClashConfigService.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QCoroFuture>
#include <QTest>

namespace {
// Shared by reference between a test and its fakes. Declare it before the ProxyService, so that it
// is destroyed after the fakes that refer to it.
struct Calls {
    QStringList log;
    bool loggedIn = false;
    bool checkerTimer = false;
};

// Keeps its timer flag in Calls, so a test can pretend that a check was already running by setting
// checkerTimer.
class FakeChecker : public SubscriptionCheckerPort {
public:
    explicit FakeChecker(Calls& c) : m_c(c) {}
    void startPeriodicCheck(bool immediate) override {
        m_c.checkerTimer = true;
        m_c.log << (immediate ? "check:start:now" : "check:start");
    }
    void stopPeriodicCheck() override {
        m_c.checkerTimer = false;
        m_c.log << "check:stop";
    }
    bool hasTimer() const override { return m_c.checkerTimer; }

private:
    Calls& m_c;
};

// Records the calls the tests look for and answers the rest with fixed values. Its coroutines
// await nothing, so the log order is the call order.
class FakeConnection : public ConnectionManagerPort {
public:
    FakeConnection(Calls& c, ProxyService& s) : m_c(c), m_s(s) {}
    void init() override { m_c.log << "init"; }
    QCoro::Task<bool> connect(Subscription) override { co_return true; }
    QCoro::Task<bool> disconnect() override {
        m_c.log << "disconnect";
        // Writes the stopped status back into the service, as the fake has no real connection
        // whose end could do so.
        m_s.state().setStatus({ProxyState::stopped});
        co_return true;
    }
    QCoro::Task<bool> reconnect() override { co_return true; }
    QCoro::Task<> setNode(QString n) override {
        m_c.log << "node:" + n;
        co_return;
    }
    QCoro::Task<> setSelectedMode(QString) override { co_return; }
    QCoro::Task<bool> ensureCoreReady(Subscription) override { co_return true; }
    QCoro::Task<bool> startCoreSilently() override { co_return true; }
    QCoro::Task<bool> isCoreRunning() override { co_return false; }
    QCoro::Task<> handleCoreCrash() override {
        m_c.log << "crash";
        co_return;
    }
    void handleSubscriptionFailed() override {}

private:
    Calls& m_c;
    ProxyService& m_s;
};

class FakeRuntime : public CoreRuntimePort {
public:
    explicit FakeRuntime(Calls& c) : m_c(c) {}
    QCoro::Task<> stopCore() override {
        m_c.log << "core:stop";
        co_return;
    }
    void resetPreProxyAfterExternalStop() override { m_c.log << "preproxy:reset"; }
    void updateNetworkProxyConfig() override { m_c.log << "network:update"; }
    // Read at the time of the call, so loggedIn has to be set before restoreState runs.
    QCoro::Task<bool> isLoggedIn() override { co_return m_c.loggedIn; }

private:
    Calls& m_c;
};

// Each factory captures the record by reference and returns a new fake; the connection's factory
// also passes on the service, whose state that fake changes.
ProxyServiceParts fakeParts(Calls& c) {
    ProxyServiceParts parts;
    parts.subscriptionChecker = [&c](ProxyService&) { return std::make_unique<FakeChecker>(c); };
    parts.connection = [&c](ProxyService& s) { return std::make_unique<FakeConnection>(c, s); };
    parts.runtime = [&c](ProxyService&) { return std::make_unique<FakeRuntime>(c); };
    return parts;
}
} // namespace

class ProxyServiceTest : public QObject {
    Q_OBJECT
private slots:
    void init() { freshSecureStore().reset(); }

    void nativeVpnTransitions_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("heartbeat");
        QTest::addColumn<int>("notifications");
        QTest::newRow("running, native stopped")
            << int(ProxyState::running) << false << int(ProxyState::stopped) << false << 1;
        QTest::newRow("stopped, native running")
            << int(ProxyState::stopped) << true << int(ProxyState::running) << true << 1;
        QTest::newRow("error, native running")
            << int(ProxyState::error) << true << int(ProxyState::running) << true << 1;
        // Already in the reported state: no notification, and the heartbeat is not started either,
        // although the state is running.
        QTest::newRow("running, native running")
            << int(ProxyState::running) << true << int(ProxyState::running) << false << 0;
        QTest::newRow("stopped, native stopped")
            << int(ProxyState::stopped) << false << int(ProxyState::stopped) << false << 0;
    }
    void nativeVpnTransitions() {
        QFETCH(int, from);
        QFETCH(bool, running);
        Calls calls;
        ProxyService service(fakeParts(calls));
        // Set before the counter is connected, so only the native report below can be counted.
        service.state().status = {ProxyState(from)};
        int notified = 0;
        QObject::connect(&service, &ProxyService::changed, [&notified] { ++notified; });
        service.onNativeVpnStateChanged(running);
        QTEST(int(service.state().status.state), "to");
        QTEST(service.heartbeat().isRunning(), "heartbeat");
        QTEST(notified, "notifications");
    }

    // A bool reaches the callback and succeeds. Any other argument type, here the string "yes", is
    // answered with an error and not converted, and an unknown method is only logged. The callback
    // therefore sees a single value.
    void coreChannelForwardsBoolOnly() {
        CoreService core(nullptr);
        QList<bool> seen;
        core.setCallback([&seen](bool r) { seen << r; });
        LogCapture log;
        QCOMPARE(runTask(core.handleNativeCall({"onVpnStateChanged", true})).kind,
                 MethodResponse::Kind::success);
        QCOMPARE(runTask(core.handleNativeCall({"onVpnStateChanged", QString("yes")})).kind,
                 MethodResponse::Kind::error);
        runTask(core.handleNativeCall({"other", {}}));
        QCOMPARE(seen, QList<bool>{true});
        QVERIFY(log.contains("[CoreService] 未处理的 native 方法调用: other"));
    }

    void windowPauseAndResume() {
        Calls calls;
        ProxyService service(fakeParts(calls));
        service.handleWindowShown(); // no previous hide: nothing
        QVERIFY(calls.log.isEmpty());
        calls.checkerTimer = true;
        service.handleWindowHidden();
        // A second hide must not ask the checker again: its timer is off by now, and remembering
        // that would lose the restart on show.
        service.handleWindowHidden();
        service.handleWindowShown();
        service.handleWindowShown();
        QCOMPARE(calls.log, (QStringList{"check:stop", "check:start:now"}));

        // The show above switched the fake's timer back on, so both the log and the flag are
        // cleared for the second round. Hiding still calls stop there, but showing starts nothing.
        calls.log.clear();
        calls.checkerTimer = false; // a checker that was not running stays off
        service.handleWindowHidden();
        service.handleWindowShown();
        QCOMPARE(calls.log, QStringList{"check:stop"});
    }

    // Only the node and the IPv6 switch are stored; mode and TUN in the expected log line are the
    // defaults. Both passes read the same store and differ only in the login answer, which decides
    // whether the periodic check starts. It starts without an immediate check, unlike the resume
    // after a hidden window.
    void restoreState() {
        runTask(SecureStorage::write("selected_node", "HK 01"));
        runTask(SecureStorage::write("proxy_ipv6_enabled", "true"));
        for (bool loggedIn : {false, true}) {
            Calls calls;
            calls.loggedIn = loggedIn;
            ProxyService service(fakeParts(calls));
            int notified = 0;
            QObject::connect(&service, &ProxyService::changed, [&notified] { ++notified; });
            // A new capture per pass: the line about the missing login from the first pass would
            // otherwise fail the second.
            LogCapture log;
            runTask(service.restoreState());
            QCOMPARE(service.state().selectedNode, QStringLiteral("HK 01"));
            QVERIFY(service.isIpv6Enabled());
            QVERIFY(ClashConfigService::userIpv6());
            QCOMPARE(service.state().status.state, ProxyState::stopped);
            // Restoring fills in the node and the IPv6 switch without signalling a change.
            QCOMPARE(notified, 0);
            QVERIFY(log.contains("[ProxyService] 🔄 状态已恢复: 节点=HK 01, 模式=智能, TUN=false, IPv6=true"));
            QCOMPARE(calls.log, (loggedIn ? QStringList{"init", "check:start"} : QStringList{"init"}));
            QCOMPARE(log.contains("[ProxyService] 用户未登录，跳过订阅检查定时器"), !loggedIn);
        }
        // restoreState also set the process-wide switch, which the store reset in init does not
        // undo.
        ClashConfigService::setUserIpv6(false);
    }

    // The order is part of the expectation: the checker stops first, a running connection is taken
    // down while the core is still there, and the network configuration is updated last.
    void cleanupStopsCore_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");
        const QStringList tail{"core:stop", "preproxy:reset", "network:update"};
        QTest::newRow("stopped: no disconnect")
            << int(ProxyState::stopped) << (QStringList{"check:stop"} + tail);
        QTest::newRow("error: no disconnect") << int(ProxyState::error) << (QStringList{"check:stop"} + tail);
        QTest::newRow("running: disconnect first")
            << int(ProxyState::running) << (QStringList{"check:stop", "disconnect"} + tail);
    }
    void cleanupStopsCore() {
        QFETCH(int, status);
        Calls calls;
        ProxyService service(fakeParts(calls));
        service.state().status = {ProxyState(status)};
        // Readiness and the heartbeat are switched on first, so that the checks below show cleanup
        // undoing them.
        service.state().coreReady = true;
        service.heartbeat().start();
        runTask(service.cleanup());
        QTEST(calls.log, "calls");
        QVERIFY(!service.isCoreReady());
        QVERIFY(!service.heartbeat().isRunning());
        QVERIFY(!service.currentSubscription());
    }

    void resetCoreReadyAnswersWaitersFalse() {
        Calls calls;
        ProxyService service(fakeParts(calls));
        auto completer = std::make_shared<CoreReadyCompleter>();
        service.state().coreReadyCompleter = completer;
        service.state().coreReady = true;
        // Both futures are taken before the reset, like two callers already waiting for the core.
        const QFuture<bool> a = completer->future(), b = completer->future();
        service.resetCoreReady();
        // Checked ahead of result(), which would block on an unfinished future.
        QVERIFY(a.isFinished() && b.isFinished());
        QCOMPARE(a.result(), false);
        QCOMPARE(b.result(), false);
        QVERIFY(!service.state().coreReadyCompleter);
        QVERIFY(!service.isCoreReady());
    }

    void heartbeatFailureReachesCrashHandling() {
        Calls calls;
        ProxyService service(fakeParts(calls));
        service.heartbeat().start();
        // Runs one tick by hand instead of waiting for the interval. QTRY_COMPARE then keeps the
        // event loop going, so the test holds whether the crash handler runs inside the tick or
        // shortly after it.
        runTask(service.heartbeat().tick());
        QTRY_COMPARE(calls.log, QStringList{"crash"});
    }
};

TELVO_TEST(ProxyServiceTest)
#include "ProxyServiceTest.moc"
