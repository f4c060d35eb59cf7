/*
 * Runs RootState's coroutines against in-memory ports, with no window: the sign-out on an expired
 * session, the start gate, the start-up update check and the configuration notice. Fixture holds
 * the fakes and their counters, and ports() hands out lambdas pointing back into it, so it is
 * declared before the RootState and outlives it. A test overrides single ports before it builds
 * the state, starts a task, then opens the gate or moves the fake clock to let it go on. Results
 * are read from the counters, the route stack and the captured log.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "base/PendingEvent.h"
#include "l10n/Localizations.h"
#include "ui/state/root/RootState.h"

#include <QCoroSignal>
#include <QTest>

#include <memory>

namespace {
// Keeps a stack of route ids; a sign-out waits until the test releases it.
class StackNavigator : public NavigatorPort {
public:
    // The last entry is the current route.
    QStringList stack{QStringLiteral("/")};
    // Counted apart from the stack, which looks the same after one replacement or two.
    int replaced = 0;
    // Completes at once with an empty value instead of waiting for a pop, so a caller is never
    // held by a route still on the stack.
    QCoro::Task<QVariant> push(QString route, QVariant) override {
        stack.append(route);
        co_return QVariant();
    }
    // The result is dropped. The stack must not be empty, as removeLast() does not check.
    void pop(QVariant) override { stack.removeLast(); }
    void replaceAll(QString route) override {
        ++replaced;
        stack = {route};
    }
    QString currentRoute() const override { return stack.isEmpty() ? QString() : stack.last(); }
};

// Q_OBJECT classes defined in a .cpp file need the .moc include at its end.
class Gate : public QObject {
    Q_OBJECT
public:
    // A signal has no memory: this resumes only those already waiting, so opening before the wait
    // begins would leave the waiter held.
    void open() { emit opened(); }
signals:
    void opened();
};
} // namespace

// The root's sign-out on an expired session and the start gate's check, against fakes.
class RootStateTest : public QObject {
    Q_OBJECT

    struct Fixture {
        StackNavigator navigator;
        bool navigatorGone = false;
        int userLogouts = 0;
        int authLogouts = 0;
        QStringList toasts;
        Gate logoutGate;
        bool holdLogout = false;
        bool userLogoutThrows = false;
        FakeClock clock;
        // The lambdas capture this, so a Fixture must stay where it is while a state uses its
        // ports.
        RootPorts ports() {
            RootPorts p;
            // The flag is read on each call, so a test can take the navigator away or give it back
            // while the state lives.
            p.navigator = [this]() -> NavigatorPort* { return navigatorGone ? nullptr : &navigator; };
            p.userLogout = [this]() -> QCoro::Task<> {
                // Counted before the wait and the throw, so held and failing sign-outs count too.
                ++userLogouts;
                if (holdLogout)
                    co_await awaitSignal(&logoutGate, &Gate::opened);
                // The co_await above makes this lambda a coroutine, so the exception is kept in
                // the task and reaches whoever awaits it, not whoever calls the port.
                if (userLogoutThrows)
                    throw std::runtime_error("store locked");
            };
            p.authLogout = [this]() -> QCoro::Task<> {
                ++authLogouts;
                co_return;
            };
            p.toast = [this](const QString& text) { toasts.append(text); };
            p.clock = &clock;
            return p;
        }
    };

private slots:
    void burstOfExpiredSessionsSignsOutOnce() {
        Fixture f;
        // Two routes, so the final check also shows that the whole stack was replaced and not just
        // its top.
        f.navigator.stack = {"/", "/about"};
        f.holdLogout = true;
        RootState state(f.ports());
        LogCapture log;
        // A QCoro task runs at once up to its first suspension, so this one already waits in
        // userLogout when the next two calls arrive.
        QCoro::Task<> first = state.handleTokenExpired(QStringLiteral("signed in elsewhere"));
        // These two must end while the gate is still shut, so a repeated call may neither wait for
        // the first nor start a sign-out of its own.
        runTask(state.handleTokenExpired(std::nullopt));
        runTask(state.handleTokenExpired(std::nullopt));
        QVERIFY(state.tokenExpiredHandling());
        f.logoutGate.open();
        runTask(std::move(first));
        QCOMPARE(f.userLogouts, 1);
        QCOMPARE(f.authLogouts, 1);
        QCOMPARE(f.navigator.replaced, 1);
        QCOMPARE(f.navigator.stack, QStringList{kLoginRoute});
        // Only the handled call gives a toast, with its own message; the ignored ones add nothing.
        QCOMPARE(f.toasts, QStringList{"signed in elsewhere"});
        QVERIFY(!state.tokenExpiredHandling());
        // One line per ignored call: three calls less the one handled make two.
        QCOMPARE(log.lines().count("[Main] tokenExpired 处理中，忽略重复事件"), 2);
    }

    void signOutCases_data() {
        QTest::addColumn<QString>("currentRoute");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("userLogoutThrows");
        QTest::addColumn<int>("expectedLogouts");
        QTest::addColumn<QString>("expectedToast");
        const QString expired = currentMessages().sessionExpired();
        QTest::newRow("empty message: the expired text") << "/main"
                                                         << "" << false << 1 << expired;
        // The user sign-out throws, yet one auth sign-out, the new route and the toast are still
        // expected.
        QTest::newRow("a failing user sign-out goes on") << "/main"
                                                         << "bye" << true << 1 << "bye";
        // Nothing is signed out here; the empty toast column stands for no toast at all.
        QTest::newRow("already on the sign-in page") << "/login"
                                                     << "bye" << false << 0 << "";
    }
    void signOutCases() {
        QFETCH(QString, currentRoute);
        QFETCH(QString, message);
        QFETCH(bool, userLogoutThrows);
        QFETCH(int, expectedLogouts);
        QFETCH(QString, expectedToast);
        Fixture f;
        f.navigator.stack = {currentRoute};
        f.userLogoutThrows = userLogoutThrows;
        RootState state(f.ports());
        runTask(state.handleTokenExpired(message));
        QCOMPARE(f.authLogouts, expectedLogouts);
        QCOMPARE(f.navigator.stack, QStringList{kLoginRoute});
        // An empty expectation means an empty list, so a blank toast would fail too.
        QCOMPARE(f.toasts, expectedToast.isEmpty() ? QStringList() : QStringList{expectedToast});
    }

    void missingNavigatorStopsAfterSignOutAndAllowsTheNext() {
        Fixture f;
        f.navigatorGone = true;
        RootState state(f.ports());
        LogCapture log;
        runTask(state.handleTokenExpired(std::nullopt));
        QCOMPARE(f.userLogouts, 0); // no view context for the user holder
        QCOMPARE(f.authLogouts, 1);
        QVERIFY(f.toasts.isEmpty());
        QVERIFY(log.contains("[Main] navigatorKey.currentState 为 null，无法跳转"));
        // The second call runs only if the first one cleared its handling flag on the early exit;
        // the count going from 1 to 2 shows it.
        f.navigatorGone = false;
        runTask(state.handleTokenExpired(std::nullopt));
        QCOMPARE(f.authLogouts, 2);
        QCOMPARE(f.navigator.stack, QStringList{kLoginRoute});
    }

    void gateWaitsTheMinimumEvenWhenTheAnswerIsQuick() {
        Fixture f;
        RootPorts ports = f.ports();
        ports.isLoggedIn = []() -> QCoro::Task<bool> { co_return true; };
        RootState state(std::move(ports));
        QCoro::Task<bool> check = state.checkAuth();
        // Lets the quick answer come in first, so that from here on only the clock can hold the
        // gate.
        QCoreApplication::processEvents();
        // One millisecond short of the minimum must still wait; the last one opens the gate.
        f.clock.advanceMs(RootState::kMinimumGateMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(!check.isReady());
        f.clock.advanceMs(1);
        QVERIFY(runTask(std::move(check)));
    }

    // A root given no clock opens its gate as soon as the check answers: no minimum wait, and
    // none on the app-wide clock.
    void gateWithoutAClockDoesNotWait() {
        Fixture f;
        RootPorts ports = f.ports();
        ports.clock = nullptr;
        ports.isLoggedIn = []() -> QCoro::Task<bool> { co_return true; };
        FakeClock appWide;
        RootState state(std::move(ports));
        QCoro::Task<bool> check = state.checkAuth();
        // Read before runTask, while a minimum wait would still be pending.
        QCOMPARE(appWide.pendingTimers(), 0);
        QVERIFY(runTask(std::move(check)));
    }

    void gateEndsWithTheStateWhenTheMinimumNeverPasses() {
        Fixture f;
        RootPorts ports = f.ports();
        ports.isLoggedIn = []() -> QCoro::Task<bool> { co_return true; };
        auto state = std::make_unique<RootState>(std::move(ports));
        QCoro::Task<bool> check = state->checkAuth();
        QVERIFY(!check.isReady());
        // The clock never moves, so only the destruction of the state can end this wait. The task
        // then finishes with WaitAbandoned rather than with an answer.
        state.reset();
        QVERIFY(check.isReady());
        QVERIFY_THROWS_EXCEPTION(WaitAbandoned, runTask(std::move(check)));
    }

    void gateTreatsAFailedCheckAsSignedOut() {
        Fixture f;
        RootPorts ports = f.ports();
        ports.isLoggedIn = []() -> QCoro::Task<bool> {
            // The co_return below is never reached but makes the lambda a coroutine, so the
            // exception lands in the task and not in the call.
            throw std::runtime_error("store unreadable");
            co_return true;
        };
        RootState state(std::move(ports));
        QCoro::Task<bool> check = state.checkAuth();
        // Nothing else moves the clock, so the minimum is passed before runTask waits for the end.
        f.clock.advanceMs(RootState::kMinimumGateMs);
        QCOMPARE(runTask(std::move(check)), false);
    }

    // The start-up update check completes the notice pop-ups' wait at once, unless a found update
    // has its dialog queued; then the dialog completes it when it closes.
    void startUpdateCheckCompletesTheWaitUnlessADialogIsQueued_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("gateTakesIt");
        QTest::addColumn<bool>("completed");
        QTest::newRow("no update") << false << false << true << true;
        QTest::newRow("update queued") << true << false << true << false;
        // The update is offered but refused, so no dialog will close later and the check has to
        // complete the wait itself.
        QTest::newRow("update, gate gone") << true << false << false << true;
        QTest::newRow("check fails") << false << true << true << true;
    }
    void startUpdateCheckCompletesTheWaitUnlessADialogIsQueued() {
        QFETCH(bool, found);
        QFETCH(bool, fails);
        QFETCH(bool, gateTakesIt);
        QFETCH(bool, completed);
        Fixture f;
        RootPorts ports = f.ports();
        ports.checkForUpdate = [found, fails]() -> QCoro::Task<std::optional<AvailableUpdate>> {
            if (fails)
                throw std::runtime_error("no configuration");
            co_return found
                ? std::optional<AvailableUpdate>(AvailableUpdate{"9.0", "", false, "https://h/a.deb"})
                : std::nullopt;
        };
        RootState state(std::move(ports));
        LogCapture log;
        QStringList offered;
        // The returned flag tells the state whether a dialog was queued for the update.
        runTask(state.checkForUpdateAtStart([&offered, gateTakesIt](const AvailableUpdate& update) {
            offered << update.latestVersion;
            return gateTakesIt;
        }));
        // A found update is offered exactly once, even when the offer is refused.
        QCOMPARE(offered, found ? QStringList{"9.0"} : QStringList{});
        QCOMPARE(log.contains("[VersionService] 更新检查流程完成"), completed);
        QCOMPARE(log.contains("[AuthChecker] 版本检查异常: no configuration"), fails);
        // A queued dialog completes the wait itself once it closes.
        VersionService::completeUpdateCheck();
    }

    void incompatibleConfigurationNeedsMoreThanTwoFailedSections_data() {
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("two") << QStringList{"theme", "notices"} << false;
        // Three is the first count that shows the notice, and all three names are returned.
        QTest::newRow("three") << QStringList{"theme", "notices", "dns"} << true;
    }
    void incompatibleConfigurationNeedsMoreThanTwoFailedSections() {
        QFETCH(QStringList, failed);
        QFETCH(bool, shown);
        Fixture f;
        RootPorts ports = f.ports();
        ports.failedConfigFields = [failed] { return failed; };
        RootState state(std::move(ports));
        LogCapture log;
        QCOMPARE(state.incompatibleConfigFields(), shown ? failed : QStringList{});
        // The texts can name the three sections outright, as a single row expects the notice.
        const QStringList expected =
            shown ? QStringList{"[Main] ⚠️ 检测到配置不兼容，失败字段数: 3",
                                "[Main] 失败字段: [theme, notices, dns]"}
                  : QStringList{};
        // Compares the whole log, so two failures or none must log nothing.
        QCOMPARE(log.lines(), expected);
    }
};

TELVO_TEST(RootStateTest)
#include "RootStateTest.moc"
