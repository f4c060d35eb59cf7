/*
 * Drives the tray service against recorded ports and a clock the tests move by hand, so debounce
 * and watchdog times are checked to the millisecond without waiting. FakeTray keeps what the
 * service sends to the desktop, and QuitRecorder logs the steps of quitting in order. Before each
 * test init builds a new proxy service whose core installation is refused at once, and cleanup
 * drops it again. Where work finishes through the event loop, the tests poll with QTRY macros or
 * process events before they assert. The last test uses the real Qt tray platform to check how
 * long a replaced menu lives.
 */
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "base/Clock.h"
#include "base/PendingEvent.h"
#include "config/AppConfigService.h"
#include "core/CoreController.h"
#include "core/PreProxyService.h"
#include "core/ProxyService.h"
#include "core/ProxyTunManager.h"
#include "coreconfig/ProxyPortService.h"
#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "net/NetworkService.h"
#include "platform/LaunchAtStartupService.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "ui/tray/TrayPlatform.h"
#include "ui/tray/TrayService.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Tests hand it over with new, do not delete it themselves, and read it through a raw pointer only
// while the service is in scope.
class FakeTray : public TrayPlatform {
public:
    bool isAvailable() const override { return available; }
    void setIcon(const QString& path) override { icons << path; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setContextMenu(const QList<TrayMenuItem>& menu) override { menus << menu; }
    void popUpContextMenu() override { ++popUps; }

    bool available = true;
    QStringList icons;
    QString toolTip;
    // Keeps every menu sent, not just the latest, so a test can count the sends as well as compare
    // the last one.
    QList<QList<TrayMenuItem>> menus;
    int popUps = 0;
};

// Records the order of the quit steps; the core stop hangs until released.
struct QuitRecorder {
    QStringList steps;
    PendingEvent never; // firing it releases the stop
    bool hangStop = false;

    // The lambdas point back at this recorder, so it must outlive the service that holds them; the
    // tests declare it first for that reason. The launch service is not set here but in
    // TrayServiceTest::ports.
    TrayPorts ports() {
        TrayPorts p;
        p.disableSystemProxy = [this]() -> QCoro::Task<> {
            steps << "proxy off";
            co_return;
        };
        // The coroutine reaches the recorder through the lambda object, not through a copy in its
        // own frame. The lambda must therefore still exist when a hanging stop is released and
        // writes its last step.
        p.stopCore = [this]() -> QCoro::Task<> {
            steps << "core stop";
            if (hangStop)
                co_await never.wait();
            steps << "core stopped";
        };
        // Only notes the exit code, so the test runs on afterwards and can see whether a second
        // exit follows.
        p.exitProcess = [this](int status) { steps << QString("exit %1").arg(status); };
        p.showWindow = [this] { steps << "show"; };
        return p;
    }
};
} // namespace

class TrayServiceTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before each test function and each data row, so a change one test makes to
    // the proxy state does not reach the next.
    void init() {
        // No engine here: the launch-at-login query fails fast and answers off.
        m_launch = std::make_unique<LaunchAtStartupService>(*Clock::instance(), nullptr);
        // Switching TUN on asks for the setuid core; here that is refused at once instead of
        // starting the system's elevation prompt.
        ProxyServiceParts parts = ProxyServiceParts::standard(m_services, nullptr, {});
        // Replaces only the factory for the TUN part. The manager it builds works on the state of
        // the service passed in and keeps the app's other collaborators; just the install step is
        // swapped.
        parts.tun = [this](ProxyService& s) {
            TunCollaborators with = TunCollaborators::app(m_services.controller, m_services.installer);
            with.installCore = []() -> QCoro::Task<CoreInstallResult> {
                co_return CoreInstallResult::userCancelled;
            };
            return std::make_unique<ProxyTunManager>(s.state(), std::move(with));
        };
        m_proxy = std::make_unique<ProxyService>(std::move(parts));
    }
    // Runs after the test function has returned, so its local TrayService is already gone and
    // nothing there still uses these two. They go in the reverse order of init.
    void cleanup() {
        m_proxy.reset();
        m_launch.reset();
    }

    void burstOfChangesGivesOneRebuild() {
        FakeClock clock;
        auto* tray = new FakeTray;
        QuitRecorder recorder;
        TrayService service(tray, *m_proxy, clock, ports(recorder));
        QSignalSpy sent(&service, &TrayService::menuSent);

        // Changes come at 0, 7, ... 133 ms, and the clock stands at 140 ms after the loop. Each
        // must restart the wait, which makes the rebuild due at 133 + 200 = 333 ms.
        for (int i = 0; i < 20; ++i) {
            service.onProxyStateChanged();
            clock.advanceMs(7);
        }
        // Lets anything already queued run first, so that a count of zero means nothing was sent,
        // not that it was still on its way.
        QCoreApplication::processEvents();
        QCOMPARE(sent.count(), 0);
        // Twenty changes leave one timer: a new change replaces the waiting one instead of adding
        // to it.
        QCOMPARE(clock.pendingTimers(), 1);
        // 200 ms after the last change, not after the first.
        clock.advanceMs(TrayService::kRebuildDebounceMs - 8);
        // Now at 140 + 192 = 332 ms: well past 200 ms after the first change, but 1 ms short for
        // the last.
        QCoreApplication::processEvents();
        QCOMPARE(sent.count(), 0);
        clock.advanceMs(1);
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(tray->menus.size(), 1);
        // A long further wait shows that the timer fired once and does not repeat.
        clock.advanceMs(5000);
        QCoreApplication::processEvents();
        QCOMPARE(sent.count(), 1);

        // Stopped: the grey icon, made once, with the product name as its tooltip.
        QCOMPARE(tray->icons.size(), 1);
        QVERIFY(tray->icons.first().endsWith("tray_icon_gray.png"));
        QCOMPARE(tray->toolTip, "Telvo");
        // The proxy service holds no nodes here, so the submenu has just the entry without a
        // click.
        QCOMPARE(tray->menus.first()[2].submenu.size(), 1);
        QCOMPARE(tray->menus.first()[2].submenu.first().action, TrayAction::none);
    }

    void quitEndsWithinTheWatchdogWhenTheCoreHangs() {
        FakeClock clock;
        QuitRecorder recorder;
        recorder.hangStop = true;
        TrayService service(new FakeTray, *m_proxy, clock, ports(recorder));
        LogCapture log;

        service.quit();
        // Waits until quitting has reached the hanging stop. The clock must not move before that,
        // or the order of the steps would not be certain.
        QTRY_COMPARE(recorder.steps, (QStringList{"proxy off", "core stop"}));
        clock.advanceMs(TrayService::kQuitWatchdogMs - 1);
        QCoreApplication::processEvents();
        QCOMPARE(recorder.steps.size(), 2);
        // The next check does not poll, so the exit has to happen inside this call, when the timer
        // falls due.
        clock.advanceMs(1);
        // The system proxy was cleared before the watchdog ended the process.
        QCOMPARE(recorder.steps, (QStringList{"proxy off", "core stop", "exit 0"}));
        QVERIFY(log.contains("[TrayService] 保底强制退出"));

        // A stop that ends after all does not end the process a second time.
        recorder.never.fire();
        QTRY_COMPARE(recorder.steps.last(), "core stopped");
        QCoreApplication::processEvents();
        QCOMPARE(recorder.steps.filter("exit").size(), 1);
    }

    void quitWithoutHangExitsOnceAndDropsTheWatchdog() {
        FakeClock clock;
        QuitRecorder recorder;
        TrayService service(new FakeTray, *m_proxy, clock, ports(recorder));
        LogCapture log;
        service.quit();
        QTRY_COMPARE(recorder.steps, (QStringList{"proxy off", "core stop", "core stopped", "exit 0"}));
        QVERIFY(log.contains("[TrayService] 系统代理已禁用"));
        QVERIFY(log.contains("[TrayService] 内核已关闭"));
        QVERIFY(log.contains("[TrayService] 退出应用"));
        // For this to prove anything, the jump has to be longer than kQuitWatchdogMs. A watchdog
        // still armed would then add a second exit and its log line.
        clock.advanceMs(10'000);
        QCOMPARE(recorder.steps.filter("exit").size(), 1);
        QVERIFY(!log.contains("[TrayService] 保底强制退出"));
    }

    void clicksRunTheirItemsOnly() {
        FakeClock clock;
        auto* tray = new FakeTray;
        QuitRecorder recorder;
        TrayService service(tray, *m_proxy, clock, ports(recorder));
        QSignalSpy sent(&service, &TrayService::menuSent);
        service.onProxyStateChanged();
        clock.advanceMs(TrayService::kRebuildDebounceMs);
        // The first menu must exist before the clicks below, because they take their ids from
        // service.menu().
        QTRY_COMPARE(sent.count(), 1);

        // "No nodes" has no click; an unknown id does nothing.
        service.handleMenuClick(service.menu()[2].submenu.first().id);
        service.handleMenuClick(999);
        QCOMPARE(recorder.steps, QStringList{});
        // Entry 0 is Panel. One new step, and no other, shows that the two clicks before it had no
        // effect.
        service.handleMenuClick(service.menu()[0].id);
        QCOMPARE(recorder.steps, QStringList{"show"});
        // A checkbox click sends the kept menu again, whatever the desktop ticked meanwhile: a
        // refused switch rebuilds the menu with TUN still off, and the desktop gets that one back.
        const int sentBefore = tray->menus.size();
        // Position 6 counts separators: Panel, separator, nodes, proxy, separator, mode, TUN. The
        // id is read just before the click because a rebuild may have replaced the menu.
        service.handleMenuClick(service.menu()[6].id); // TUN
        // Neither the clock nor the event loop runs between the click and this check, so both
        // sends happen within handleMenuClick. That depends on init refusing the core installation
        // at once.
        QCOMPARE(tray->menus.size(), sentBefore + 2);
        QCOMPARE(tray->menus.last(), service.menu());
        QVERIFY(!service.menu()[6].checked);
    }

    void noTrayOnThisDesktop() {
        FakeClock clock;
        auto* tray = new FakeTray;
        tray->available = false;
        QuitRecorder recorder;
        TrayService service(tray, *m_proxy, clock, ports(recorder));
        LogCapture log;
        // With no tray available init must still finish, leaving a log line and no menu, instead
        // of waiting or failing.
        runTaskVoid(service.init());
        QVERIFY(log.contains("[TrayService] 系统托盘不可用，仅通过窗口使用"));
        QVERIFY(tray->menus.isEmpty());
    }

    // The nodes come from the connection the tray was given, placeholders left out.
    void listsTheNodesOfItsConnection() {
        // Two full nodes and one with nothing but a name go in. The list must keep the order of
        // the first two and drop the third.
        FakeClock clock;
        QuitRecorder recorder;
        Subscription subscription;
        for (const char* name : {"Tokyo", "Osaka"}) {
            ProxyNode node;
            node.name = QString::fromLatin1(name);
            node.type = QStringLiteral("ss");
            node.server = QStringLiteral("203.0.113.9");
            node.port = 8388;
            subscription.nodes << node;
        }
        // Type, server and port are left unset, which is what sets this entry apart from a node
        // that can be used.
        ProxyNode info;
        info.name = QStringLiteral("Expires 2027-01-01");
        subscription.nodes << info;
        // Set before the tray service is created, so the list can come only from the proxy service
        // it is given.
        m_proxy->state().subscription = subscription;
        TrayService service(new FakeTray, *m_proxy, clock, ports(recorder));
        runTaskVoid(service.loadNodes());
        QCOMPARE(service.trayNodeNames(), (QStringList{"Tokyo", "Osaka"}));
    }

    // A tick-box entry asks for a new menu while its own action is still delivering the click: the
    // menu that owns that action lives until the click is over, then goes.
    void tickBoxEntryOutlivesItsOwnClick_data() {
        QTest::addColumn<QString>("path"); // labels from the top of the menu, '/' between
        // Labels are taken from the current language, the one the menu is built in, so the paths
        // match on any system. A label containing '/' would be split in two by entry().
        const S& s = currentMessages();
        QTest::newRow("enable proxy") << s.enableProxy();
        QTest::newRow("global mode") << s.mode() + "/" + s.modeGlobal();
        QTest::newRow("TUN") << "TUN " + s.mode();
        QTest::newRow("launch at startup") << s.launchAtStartup();
    }
    void tickBoxEntryOutlivesItsOwnClick() {
        QFETCH(QString, path);
        // Needed before init(), since a test machine may have no tray and init would then build no
        // menu. The override is static and outlasts this test, so it is taken back once init is
        // done.
        QtTrayPlatform::overrideAvailability(true);
        FakeClock clock;
        QuitRecorder recorder;
        auto* platform = new QtTrayPlatform;
        TrayService service(platform, *m_proxy, clock, ports(recorder));
        runTaskVoid(service.init());
        QtTrayPlatform::overrideAvailability(std::nullopt);
        QVERIFY(platform->contextMenu());

        // These pointers turn null when their object is destroyed, which lets the test watch the
        // old menu and its action without touching freed memory.
        QPointer<QMenu> menu = platform->contextMenu();
        QPointer<QAction> action = entry(menu, path);
        QVERIFY2(action && action->isCheckable(), qPrintable(path));
        // Starts false because a deleted action would no longer call the lambda below; the flag
        // then stays false and the test fails.
        bool stillThere = false;
        // Qt calls slots in the order they were connected, so this one runs after those attached
        // while the menu was built, when the request for a new menu may already have been made.
        // The direct connection keeps it inside trigger().
        connect(
            action, &QAction::triggered, this, [&] { stillThere = !menu.isNull() && !action.isNull(); },
            Qt::DirectConnection);
        action->trigger();
        QVERIFY(stillThere);
        QVERIFY(menu && action);
        // The new menu arrives through the event loop, so this polls until the platform holds a
        // different one.
        QTRY_VERIFY(platform->contextMenu() != menu);
        // Carries out pending deleteLater() calls now. Without it the old menu could still be
        // waiting for deletion when the next line looks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(menu.isNull());
        QCOMPARE(platform->contextMenu()->objectName(), "tray.menu");
    }

private:
    // Follows the labels one level at a time: for "Mode/Global" it finds Mode, steps into its
    // submenu and finds Global there. A missing label, a null menu or an entry without a submenu
    // in mid-path gives null.
    static QAction* entry(QMenu* menu, const QString& path) {
        QAction* found = nullptr;
        for (const QString& label : path.split(u'/')) {
            found = nullptr;
            for (QAction* a : menu ? menu->actions() : QList<QAction*>())
                if (a->text() == label)
                    found = a;
            if (!found)
                return nullptr;
            menu = found->menu();
        }
        return found;
    }
    // The pointer is borrowed from m_launch, so ports made here are good only until cleanup().
    TrayPorts ports(QuitRecorder& recorder) {
        TrayPorts p = recorder.ports();
        p.launchAtStartup = m_launch.get();
        return p;
    }
    static void runTaskVoid(QCoro::Task<> task) {
        bool done = false;
        // The lambda is a temporary and is gone after this statement, so it captures nothing: the
        // task is moved into a parameter, which lives in the coroutine frame.
        [](QCoro::Task<> t, bool& d) -> QCoro::Task<> {
            co_await std::move(t);
            d = true;
        }(std::move(task), done);
        // Runs the event loop until the task has set the flag, which turns an asynchronous call
        // into a blocking one for the tests.
        QTRY_VERIFY(done);
    }
    std::unique_ptr<LaunchAtStartupService> m_launch;
    // The app's own services, as start-up hands them to the proxy service.
    PreProxyService m_preProxy{CoreController::instance(), [] { return PreProxyConfig(); },
                               [] { return DnsConfig(); }};
    // Members are initialised in the order they are declared, so m_preProxy has to stand above
    // this one, which takes it as an argument.
    ProxyAppServices m_services{*CoreController::instance(),
                                *AppConfigService::instance(),
                                *Clock::instance(),
                                *TokenService::instance(),
                                *SubscriptionEventBus::instance(),
                                *NetworkService::instance(),
                                m_preProxy,
                                *ProxyPortService::instance(),
                                *CoreInstaller::instance()};
    // Declared last and so destroyed first, before the services it was built from.
    std::unique_ptr<ProxyService> m_proxy;
};

TELVO_TEST(TrayServiceTest)
#include "TrayServiceTest.moc"
