/*
 * Checks how errors, slow frames, heartbeats and host power events are reported, by looking at
 * captured log lines, counters and report files. An error that reaches a hook must show up in
 * three places: the exception counter, the log and a CrashReporter file. Frame timings feed
 * FrameMonitor's counts, which the next heartbeat prints and resets. The counters are shared by
 * the whole process, so tests either clear them first or compare with a value read beforehand.
 */
#include "base/Async.h"
#include "diagnostics/CrashReporter.h"
#include "diagnostics/ErrorHooks.h"
#include "diagnostics/FrameMonitor.h"
#include "diagnostics/Heartbeat.h"
#include "diagnostics/PowerEvent.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include <BinaryMessenger.h>
#include <MethodChannel.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {
// A frame of the given build and raster milliseconds.
FrameTiming frame(qint64 number, qint64 buildMs, qint64 rasterMs) {
    // The two spans lie end to end, so the total is build plus raster. With buildMs 199 the build
    // span is 199999 us, which must still read as 199 ms; 1500 and 600 give 2100999 us, reported
    // as total=2100ms.
    FrameTiming f;
    f.frameNumber = number;
    f.buildStartUs = 1000;
    f.buildEndUs = 1000 + buildMs * 1000 + 999; // sub-millisecond parts round down
    f.rasterStartUs = f.buildEndUs;
    f.rasterEndUs = f.rasterStartUs + rasterMs * 1000;
    return f;
}
// The text of the first report file under <supportDir>/crashes.
QString firstReport(const QString& supportDir) {
    // With no report file, value(0) gives an empty name, the open fails and the result is empty
    // text, so the caller's contains check fails instead of this helper crashing.
    const QDir crashes(supportDir + "/crashes");
    QFile f(crashes.filePath(crashes.entryList(QDir::Files).value(0)));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
} // namespace

class DiagnosticsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<LogCapture> m_log;

private slots:
    void init() {
        m_clock = std::make_unique<FakeClock>();
        m_log = std::make_unique<LogCapture>();
        // The counts are static. Taking them here discards what earlier tests left, so tests can
        // expect absolute numbers.
        FrameMonitor::takeCounts();
    }
    void cleanup() {
        m_log.reset();
        m_clock.reset();
    }

    void frameworkErrorsAreCountedLoggedAndFiled() {
        QTemporaryDir dir;
        CrashReporter reporter(dir.path());
        runTask(reporter.init());
        // onFrameworkError gets no reporter as an argument, so it has to find this one through the
        // scope object.
        ScopedInstance<CrashReporter> crashReporterScope{&reporter};
        const int before = Heartbeat::exceptionCount;

        // This known key event message is dropped outright: no count, no report, no [Main] line.
        onFrameworkError(
            {"QtCriticalMsg", "A KeyDownEvent is dispatched, but the state shows", {}, "widgets", {}});
        QCOMPARE(Heartbeat::exceptionCount, before);
        QCOMPARE(reporter.writtenCount(), 0);
        QVERIFY(m_log->lines().filter("[Main]").isEmpty());

        onFrameworkError(
            {"QtCriticalMsg", "paint device busy", QString("#0 paint"), "qt.gui", QString("w.cpp:10")});
        QCOMPARE(Heartbeat::exceptionCount, before + 1);
        QVERIFY(m_log->contains("[Main] Qt 框架错误: paint device busy"));
        QVERIFY(m_log->contains("[Main] 堆栈: #0 paint"));
        QCOMPARE(reporter.writtenCount(), 1);
        const QString report = firstReport(dir.path());
        QVERIFY(report.contains(
            "Source:   QtFrameworkError\nExtras:\n  library = qt.gui\n  context = w.cpp:10\n"));

        // Credentials in Qt's text reach neither the log nor the report.
        onFrameworkError({"QtCriticalMsg",
                          "reply failed: https://p.example/api/v1/user?token=tok-in-url-99",
                          QString("#0 Authorization: Bearer tok-in-header-99"),
                          "qt.network",
                          {}});
        QVERIFY(m_log->contains(
            "[Main] Qt 框架错误: reply failed: https://p.example/api/v1/user?token=[REDACTED]"));
        QVERIFY2(m_log->leaks({"tok-in-url-99", "tok-in-header-99"}).isEmpty(),
                 qPrintable(m_log->lines().join('\n')));

        // Qt's own critical messages arrive through the installed handler.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        // Installing nullptr is how the current handler is read, since Qt hands back the previous
        // one. It goes straight back in, so the framework handler is installed on top of the
        // test's own.
        qInstallMessageHandler(testHandler);
        installFrameworkErrorHandler();
        qCritical("backing store lost");
        qInstallMessageHandler(testHandler);
        // Three errors so far: paint device, failed reply, backing store. On the UI thread the
        // message is handled inside qCritical, with no turn of the event loop.
        QCOMPARE(Heartbeat::exceptionCount, before + 3);
        QVERIFY(m_log->contains("[Main] Qt 框架错误: backing store lost"));

        // A worker thread's critical message is filed on the UI thread, not on the worker.
        installFrameworkErrorHandler();
        std::thread worker([] { qCritical("worker socket failed"); });
        // Joining first means the message is raised while the framework handler is in place. The
        // handler is then swapped out before events run, so the queued report must not depend on
        // it still being installed.
        worker.join();
        qInstallMessageHandler(testHandler);
        QCOMPARE(Heartbeat::exceptionCount, before + 3);
        QVERIFY(!m_log->contains("worker socket failed"));
        QCoreApplication::processEvents();
        QCOMPARE(Heartbeat::exceptionCount, before + 4);
        QVERIFY(m_log->contains("[Main] Qt 框架错误: worker socket failed"));
    }

    // An error that escapes a task nobody waits on is logged, counted and filed as a platform error.
    void detachedTaskErrorsAreCountedAndFiled() {
        QTemporaryDir dir;
        CrashReporter reporter(dir.path());
        runTask(reporter.init());
        ScopedInstance<CrashReporter> crashReporterScope{&reporter};
        installDetachedErrorHandler();
        const int before = Heartbeat::exceptionCount;

        startDetached(QStringLiteral("[Test] 后台任务失败: "), []() -> QCoro::Task<> {
            // The throw comes after a suspension point, so no caller may be left to catch it. The
            // QTRY loop below keeps processing events until the count moves or five seconds pass.
            co_await delayMs(0);
            throw std::out_of_range("index 7 past the end");
        });
        QTRY_COMPARE_WITH_TIMEOUT(Heartbeat::exceptionCount, before + 1, 5000);
        QVERIFY(m_log->contains("[Test] 后台任务失败: index 7 past the end"));
        QCOMPARE(crashErrorOf(std::make_exception_ptr(std::out_of_range("x"))).typeName,
                 QStringLiteral("std::out_of_range"));
        QCOMPARE(reporter.writtenCount(), 1);
        const QString report = firstReport(dir.path());
        // Error follows Source directly, so a platform error files no Extras block, unlike the
        // framework error above.
        QVERIFY2(report.contains("Source:   " + CrashReporter::platformSource +
                                 "\n\nError:\n  index 7 past "
                                 "the end\n"),
                 qPrintable(report));

        // A task that completes reports nothing.
        startDetached(QStringLiteral("[Test] 后台任务失败: "), []() -> QCoro::Task<> { co_return; });
        QCoreApplication::processEvents();
        QCOMPARE(Heartbeat::exceptionCount, before + 1);
        setDetachedErrorHook({});
    }

    void slowFramesAreThrottledPerKind() {
        FrameMonitor monitor;
        monitor.onFrameTimings({frame(10, 900, 900)}); // warm-up frames are ignored
        QVERIFY(m_log->lines().isEmpty());
        // Frame 100 is logged at once. Frames 101 and 102 arrive at the same instant and 103 at
        // 999 ms, so three are held back; 104 arrives at 1000 ms, is logged and carries "+3
        // suppressed".
        monitor.onFrameTimings({frame(100, 250, 0), frame(101, 300, 0), frame(102, 210, 0)});
        m_clock->advanceMs(999);
        monitor.onFrameTimings({frame(103, 220, 0)});
        m_clock->advanceMs(1);
        monitor.onFrameTimings({frame(104, 230, 10)});
        QCOMPARE(m_log->lines(), QStringList({"[FrameMonitor] BUILD slow: build=250ms raster=0ms frame=100",
                                              "[FrameMonitor] BUILD slow: build=230ms raster=10ms frame=104 "
                                              "(+3 suppressed)"}));
        // Suppressed frames still count: 100 to 104 make 5, without warm-up frame 10.
        QCOMPARE(FrameMonitor::counts.slowBuild, 5);
    }

    void frameKinds_data() {
        QTest::addColumn<qint64>("build");
        QTest::addColumn<qint64>("raster");
        QTest::addColumn<QStringList>("lines");
        // 1500 + 600 = 2100 ms makes the frame extreme, and that one line replaces the BUILD and
        // RASTER lines. The next row totals only 850 ms, so both parts are reported separately.
        QTest::newRow("extreme only")
            << qint64(1500) << qint64(600)
            << QStringList{"[FrameMonitor] EXTREME long frame: total=2100ms build=1500ms "
                           "raster=600ms frame=200"};
        QTest::newRow("build and raster")
            << qint64(250) << qint64(600)
            << QStringList{"[FrameMonitor] BUILD slow: build=250ms raster=600ms frame=200",
                           "[FrameMonitor] RASTER slow: raster=600ms build=250ms frame=200"};
        QTest::newRow("below thresholds") << qint64(199) << qint64(499) << QStringList{};
    }
    void frameKinds() {
        QFETCH(qint64, build);
        QFETCH(qint64, raster);
        QFETCH(QStringList, lines);
        FrameMonitor monitor;
        monitor.onFrameTimings({frame(200, build, raster)});
        QCOMPARE(m_log->lines(), lines);
    }

    void heartbeatLine() {
        FrameMonitor monitor;
        // Frame 300 must count as extreme alone; frame 301 counts once as build and once as
        // raster. Together they give one of each kind.
        monitor.onFrameTimings({frame(300, 2500, 0), frame(301, 300, 700)});
        const int beats = Heartbeat::beatCount;
        Heartbeat::beat();
        Heartbeat::beat();
        QCOMPARE(Heartbeat::beatCount, beats + 2);
        const QRegularExpression re(
            "^\\[Heartbeat\\] #(\\d+) uptime=\\d+s rss=(\\d+\\.\\dMB) maxRss=(\\d+\\.\\dMB) exceptions=\\d+ "
            "longFrames\\(build=(\\d+) raster=(\\d+) extreme=(\\d+)\\)$");
        const QStringList beatsLogged = m_log->lines().filter("[Heartbeat]");
        QCOMPARE(beatsLogged.size(), 2);
        const auto first = re.match(beatsLogged[0]);
        const auto second = re.match(beatsLogged[1]);
        QVERIFY2(first.hasMatch(), qPrintable(beatsLogged[0]));
        QVERIFY2(second.hasMatch(), qPrintable(beatsLogged[1]));
        // The text is three captured counts side by side, build, raster and extreme. The first
        // beat took them, so the second prints zeros.
        QCOMPARE(first.captured(4) + first.captured(5) + first.captured(6), QStringLiteral("111"));
        QCOMPARE(second.captured(4) + second.captured(5) + second.captured(6), QStringLiteral("000"));
    }

    void formatMegabytesTable() {
        QCOMPARE(formatMegabytes(50LL * 1024 * 1024), QStringLiteral("50.0MB"));
        QCOMPARE(formatMegabytes(1572864), QStringLiteral("1.5MB"));
        // Zero and negative sizes print as N/A, not as 0.0MB.
        QCOMPARE(formatMegabytes(0), QStringLiteral("N/A"));
        QCOMPARE(formatMegabytes(-5), QStringLiteral("N/A"));
    }

    void powerEventsFromTheHost() {
        Engine engine;
        PowerEvent::registerListener(engine.appMessenger());
        PowerEvent::registerListener(engine.appMessenger()); // first call only
        QCOMPARE(m_log->lines().filter("[PowerEvent] listener 已注册").size(), 1);
        MethodChannel host(engine.hostMessenger(), PowerEvent::channelName);
        const MethodResponse r = runTask(host.invokeMethod("powerEvent", QStringLiteral("willSleep")));
        QVERIFY(r.isSuccess());
        QVERIFY(!r.result.isValid());
        runTask(host.invokeMethod("powerEvent"));
        runTask(host.invokeMethod("somethingElse", QStringLiteral("x")));
        // mid(1) skips the registration line. A missing argument is logged as <null>, and an
        // unknown method name leaves no line.
        QCOMPARE(m_log->lines().filter("[PowerEvent]").mid(1),
                 QStringList({"[PowerEvent] willSleep", "[PowerEvent] <null>"}));
    }
};

TELVO_TEST(DiagnosticsTest)
#include "DiagnosticsTest.moc"
