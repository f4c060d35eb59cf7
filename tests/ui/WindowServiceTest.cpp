/*
 * Tests the desktop window service with a recorded window, a controllable clock and, for one test,
 * real child processes. It covers the choice of window size, the window events that pause and
 * resume a check, and the clean-up at exit, which turns the system proxy off and then stops the
 * core. The lifecycle listener is tested on top of that: an exit request waits for the clean-up or
 * ends it at a limit. Log lines are part of what is checked, so changing their wording breaks
 * tests.
 */
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestMain.h"

#include "base/PendingEvent.h"
#include "platform/ToolRunner.h"
#include "ui/desktop/WindowService.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace {
// Writes each changing call as a line of text into a list owned by the test, so the order of calls
// can be compared. The list is held by reference and must outlive the window. Reading the display
// or the minimised flag leaves no line.
class FakeWindow : public WindowPlatform {
public:
    explicit FakeWindow(QStringList& calls) : m_calls(calls) {}
    Display primaryDisplay() const override {
        if (!display)
            throw std::runtime_error("display gone");
        return *display;
    }
    void setSize(QSizeF size) override {
        m_calls << QString("size %1x%2").arg(size.width()).arg(size.height());
    }
    void setPreventClose(bool p) override { m_calls << QString("preventClose %1").arg(p); }
    bool isMinimised() const override { return minimised; }
    void restore() override { m_calls << "restore"; }
    void show() override { m_calls << "show"; }
    void focus() override { m_calls << "focus"; }
    void hide() override { m_calls << "hide"; }
    void setSkipTaskbar(bool skip) override { m_calls << QString("skipTaskbar %1").arg(skip); }

    // A test that resets this makes primaryDisplay() throw, which plays a display that cannot be
    // read.
    std::optional<Display> display = Display{QSizeF(1920, 1080), QSizeF(1920, 1040)};
    bool minimised = false;

private:
    QStringList& m_calls;
};
} // namespace

Q_DECLARE_METATYPE(std::optional<double>)

class WindowServiceTest : public QObject {
    Q_OBJECT

private slots:
    // The expected height is the visible height less 24, held between 560 and 700. So 800 gives
    // 776, capped to 700; 724 gives exactly 700; 723 gives 699; 660 gives 636; and 500 gives 476,
    // raised to 560.
    void fitsTheScreen_data() {
        QTest::addColumn<std::optional<double>>("visible");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("tall") << std::optional<double>(800) << 700.0 << "";
        QTest::newRow("just enough") << std::optional<double>(724) << 700.0 << "";
        QTest::newRow("one short")
            << std::optional<double>(723) << 699.0
            << "[WindowService] 高 DPI 屏适配：可用高度=723，窗口高度从 700.0 收缩到 699";
        QTest::newRow("small") << std::optional<double>(660) << 636.0
                               << "[WindowService] 高 DPI 屏适配：可用高度=660，窗口高度从 700.0 收缩到 636";
        QTest::newRow("lower bound")
            << std::optional<double>(500) << 560.0
            << "[WindowService] 高 DPI 屏适配：可用高度=500，窗口高度从 700.0 收缩到 560";
        // Without a visible size the window keeps its 700, for which the display's full 900 has
        // room.
        QTest::newRow("no visible size, full height") << std::optional<double>() << 700.0 << "";
    }
    void fitsTheScreen() {
        QFETCH(std::optional<double>, visible);
        QFETCH(double, height);
        QFETCH(QString, logLine);
        QStringList calls;
        auto window = std::make_unique<FakeWindow>(calls);
        window->display = WindowPlatform::Display{
            QSizeF(1280, 900), visible ? std::optional<QSizeF>(QSizeF(1280, *visible)) : std::nullopt};
        WindowService service;
        service.setPlatform(std::move(window));
        LogCapture log;
        QCOMPARE(service.fitWindowSize(), QSizeF(400, height));
        // value(0) gives an empty string when no line matches, so the rows with an empty column
        // also check that nothing was logged about shrinking.
        QCOMPARE(log.lines().filter("高 DPI").value(0), logLine);
        QCoro::waitFor(service.init());
        // Resized only below the host's 700.
        QCOMPARE(calls.filter("size").size(), height < 700 ? 1 : 0);
        QVERIFY(calls.contains("preventClose 1"));
        QVERIFY(service.initialized());
    }

    void unreadableDisplayAndSecondInit() {
        QStringList calls;
        auto window = std::make_unique<FakeWindow>(calls);
        window->display.reset();
        WindowService service;
        service.setPlatform(std::move(window));
        LogCapture log;
        // The exception does not leave the service: the default size is used and the reason is
        // logged.
        QCOMPARE(service.fitWindowSize(), QSizeF(400, 700));
        QVERIFY(log.contains("[WindowService] 屏幕信息探测失败，使用默认尺寸: display gone"));
        QCoro::waitFor(service.init());
        QVERIFY(log.contains("[WindowService] 窗口初始化成功 (size=400x700)"));
        // Cleared so that the list afterwards holds nothing but the second init(), which must not
        // touch the window.
        calls.clear();
        QCoro::waitFor(service.init());
        QVERIFY(log.contains("[WindowService] 已初始化，跳过"));
        QCOMPARE(calls, QStringList{});
    }

    void windowEventsPauseAndResumeTheCheck() {
        QStringList calls;
        WindowService service;
        auto window = std::make_unique<FakeWindow>(calls);
        // Ownership moves to the service in the next line; this pointer lets the test change the
        // window while the service holds it.
        FakeWindow* raw = window.get();
        service.setPlatform(std::move(window));
        WindowPorts ports;
        // The ports write to the same list as the window, so the order between window calls and
        // port calls is checked too.
        ports.windowShown = [&calls] { calls << "resume"; };
        ports.windowHidden = [&calls] { calls << "pause"; };
        service.setPorts(ports);

        service.onClose();
        service.onMinimize();
        service.onBlur();
        service.onRestore();
        service.onFocus();
        // Closing hides the window and takes it off the taskbar before the check is paused,
        // instead of ending the program.
        QCOMPARE(calls, (QStringList{"hide", "skipTaskbar 1", "pause", "pause", "pause", "resume",
                                     "skipTaskbar 0", "resume"}));
        calls.clear();
        // With the window minimised, show() has to restore it first. It does not resume the check
        // itself, as the expected list contains no "resume".
        raw->minimised = true;
        service.show();
        QCOMPARE(calls, (QStringList{"restore", "show", "focus", "skipTaskbar 0"}));
    }

    void cleanupRunsOnceAndBoundsTheCoreStop() {
        FakeClock clock;
        QStringList steps;
        PendingEvent never;
        WindowService service;
        WindowPorts ports;
        ports.disableSystemProxy = [&steps]() -> QCoro::Task<> {
            steps << "proxy off";
            co_return;
        };
        // Waits on an event that is not set in this test, so the clean-up can finish only through
        // its own time limit.
        ports.stopCore = [&steps, &never]() -> QCoro::Task<> {
            steps << "core stop";
            co_await never.wait(); // hangs
        };
        ports.windowShown = [] {};
        ports.windowHidden = [] {};
        service.setPorts(ports);
        LogCapture log;

        bool done = false;
        // The references are passed as parameters because the closure is a temporary that is gone
        // after this statement; a coroutine that used captures after resuming would read a
        // destroyed object. The task is not kept, so the clean-up goes on by itself and reports
        // through the flag.
        [](WindowService& s, bool& d) -> QCoro::Task<> {
            co_await s.cleanupOnExit();
            d = true;
        }(service, done);
        // A second start (the detach after the exit request) only logs.
        QCoro::waitFor(service.cleanupOnExit());
        QVERIFY(log.contains("[WindowService] Already cleaning up, skip"));
        // One entry per step although the clean-up was started twice.
        QCOMPARE(steps, (QStringList{"proxy off", "core stop"}));
        // One millisecond before the limit the clean-up must still be waiting. Events are
        // processed so that a timer firing too early would show.
        clock.advanceMs(WindowService::kCoreStopLimitMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(!done);
        clock.advanceMs(1);
        QTRY_VERIFY(done);
        const QStringList lines = log.lines().filter("[WindowService]");
        // Drops whatever was logged before the clean-up began and then compares the full sequence.
        // The skipped second start stands in the middle because it came while the core stop was
        // hanging.
        QCOMPARE(
            lines.mid(lines.indexOf("[WindowService] Cleaning up system proxy...")),
            (QStringList{"[WindowService] Cleaning up system proxy...",
                         "[WindowService] System proxy disabled", "[WindowService] Already cleaning up, skip",
                         "[WindowService] Core shutdown timeout, skip", "[WindowService] Core shutdown"}));
    }

    // A service built outside start-up with no ports handed in (a test that forgets one) reaches no
    // app-wide object at exit: no system tool runs to turn the system proxy off.
    void missingPortsReachNoAppWideObject() {
        ScriptedToolRunner tools;
        WindowService service;
        service.setPorts({});
        LogCapture log;
        QCoro::waitFor(service.cleanupOnExit());
        // This line shows that the clean-up went past the proxy step, so the zero calls below do
        // not come from stopping early.
        QVERIFY(log.contains("[WindowService] System proxy disabled"));
        QCOMPARE(tools.calls.size(), 0);
    }

    // The exit request waits for a slow clean-up that ends within the limit, and ends one that does
    // not (here the detach's, already under way): its child is killed and its wait completes, so
    // nothing of it outlives the exit.
    void exitRequestAwaitsOrEndsTheCleanup_data() {
        QTest::addColumn<bool>("released");
        QTest::newRow("done in time") << true;
        QTest::newRow("outlasts the wait") << false;
    }
    void exitRequestAwaitsOrEndsTheCleanup() {
        QFETCH(bool, released);
        QTemporaryDir dir;
        // With sh -c the arguments after the script become $0 and $1, so the script writes its
        // process id to this path and waits for the release path.
        const QString pidFile = dir.filePath("pid");
        const QString release = dir.filePath("release");
        // A slow system tool: it notes its pid and goes on once the release file exists.
        const QStringList slowTool{
            "-c", R"(echo $$ > "$0"; while [ ! -e "$1" ]; do sleep 0.02; done; echo off)", pidFile, release};
        ProcessToolRunner runner;
        // Empty until the corresponding run has returned, so a set value shows that its wait
        // completed, however it ended.
        std::optional<ToolResult> first;
        std::optional<ToolResult> second;
        WindowService service;
        WindowPorts ports;
        ports.disableSystemProxy = [&]() -> QCoro::Task<> {
            // The limit of 60,000 ms is far beyond the test, so a run ends through the release
            // file or through endRuns(). Once the release file exists, the second run passes its
            // loop without waiting.
            first = co_await runner.run("/bin/sh", slowTool, 60000);
            second = co_await runner.run("/bin/sh", slowTool, 60000);
        };
        ports.stopCore = []() -> QCoro::Task<> { co_return; };
        ports.windowShown = [] {};
        ports.windowHidden = [] {};
        ports.endChildRuns = [&runner] { runner.endRuns(); };
        service.setPorts(ports);
        QWidget window;
        WindowLifecycleListener listener(&window, &service);
        // 60,000 ms leaves ample time for the released tool, while 200 ms is sure to run out on a
        // tool that is not released.
        listener.setExitWaitMs(released ? 60000 : 200);
        // Released once the tool runs: the clean-up is slow, and still awaited.
        QTimer releaser;
        // This timer fires only while events are processed, so the release depends on the exit
        // request keeping the event loop turning as it waits.
        QObject::connect(&releaser, &QTimer::timeout, [&] {
            if (released && QFile::exists(pidFile)) {
                QFile f(release);
                QVERIFY(f.open(QIODevice::WriteOnly));
                releaser.stop();
            }
        });
        releaser.start(5);
        LogCapture log;
        if (!released) {
            // The detach's clean-up is under way when the exit request comes.
            listener.onDetach();
            // The child must be running before the exit request, otherwise there would be no
            // process to end.
            QTRY_VERIFY(QFile::exists(pidFile));
        }
        listener.onExitRequest();

        // Checked without polling: both waits have to be over by the time onExitRequest() returns.
        QVERIFY(first && second);
        QCOMPARE(runner.runsGoing(), 0);
        QVERIFY(log.contains("[WindowService] Core shutdown"));
        if (released) {
            QVERIFY(first->ok());
            QCOMPARE(first->stdoutData, "off\n");
            QVERIFY(second->ok());
            QVERIFY(!log.contains("[WindowService] Cleanup timeout, ending it"));
        } else {
            // The ended run did start and is reported as timed out, although its own limit was not
            // reached.
            QVERIFY(first->started && first->timedOut && !first->ok());
            // The next step is refused at once rather than started after the wait.
            QVERIFY(!second->started);
            QVERIFY(log.contains("[WindowService] Cleanup timeout, ending it"));
            QFile f(pidFile);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // trimmed() removes the newline that echo adds before the number is parsed.
            const pid_t pid = pid_t(f.readAll().trimmed().toLongLong());
            QVERIFY(pid > 0);
            // Signal 0 sends nothing and merely asks whether the process exists; -1 means it is
            // gone. The check above matters because zero or a negative id would address a group of
            // processes.
            QCOMPARE(::kill(pid, 0), -1);
        }
    }

    void lifecycleLines() {
        FakeClock clock;
        QWidget window;
        WindowService service;
        LogCapture log;
        WindowLifecycleListener listener(&window, &service);
        listener.onLifecycleChanged(WindowLifecycleListener::Lifecycle::resumed);
        // 65,900 ms is logged as 65s: the duration is cut to whole seconds, not rounded.
        clock.advanceMs(65'900);
        listener.onLifecycleChanged(WindowLifecycleListener::Lifecycle::inactive);
        clock.advanceMs(3'000);
        listener.onLifecycleChanged(WindowLifecycleListener::Lifecycle::resumed);
        // The first line has neither a previous state nor a duration. After that, leaving resumed
        // reports the time in the foreground, and returning to it reports the time since becoming
        // inactive as background time.
        QCOMPARE(
            log.lines().filter("App lifecycle changed"),
            (QStringList{"[WindowService] App lifecycle changed: resumed (prev=<none>)",
                         "[WindowService] App lifecycle changed: inactive (prev=resumed) foregroundFor=65s",
                         "[WindowService] App lifecycle changed: resumed (prev=inactive) backgroundFor=3s"}));
    }
};

TELVO_TEST(WindowServiceTest)
#include "WindowServiceTest.moc"
