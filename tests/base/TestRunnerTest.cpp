#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <QProcess>
#include <QTest>
#include <cstdio>

// What a task waits on that belongs to its test function, as a reply or a process does: it wakes the
// task when the function's frame goes.
struct FrameBound {
    std::coroutine_handle<> waiting;
    ~FrameBound() {
        if (waiting)
            waiting.resume();
    }
    struct Wait {
        FrameBound* bound;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> h) { bound->waiting = h; }
        void await_resume() {}
    };
    Wait wait() { return {this}; }
};

// A class that only runs in the child started below: its first function's task never finishes.
class HungTaskProbe : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!qEnvironmentVariableIsSet("TELVO_HUNG_TASK_PROBE"))
            QSKIP("runs only inside TestRunnerTest");
    }
    void hangs() {
        // The task waits on an object of this function: unwinding the function would wake it on a
        // frame that is gone.
        FrameBound wake;
        runTask(
            [](FrameBound& bound) -> QCoro::Task<> {
                co_await bound.wait();
                std::fprintf(stderr, "woke after its function was gone\n");
            }(wake),
            20);
    }
    void runsAfterTheHungOne() { QVERIFY(true); }
};
TELVO_TEST(HungTaskProbe)

// The executable's own main: a task that overruns its guard fails its function, nothing of that
// function unwinds under it, and the run goes on with the next function and the next class.
class TestRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void hungTaskFailsOnlyItsFunction() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TELVO_HUNG_TASK_PROBE"), QStringLiteral("1"));
        // The hung task's frame is left behind on purpose: under the leak checker the child would
        // report it and end with the checker's exit code.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty() ? QStringLiteral("detect_leaks=0")
                                                                  : asan + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-class"), QStringLiteral("HungTaskProbe")});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(out));
        QCOMPARE(child.exitCode(), 1);
        QVERIFY2(out.contains(QStringLiteral("HungTaskProbe::hangs ended: a task did not finish in time")),
                 qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("woke after its function was gone")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("PASS   : HungTaskProbe::runsAfterTheHungOne()")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("1 test classes, 1 failed test functions")), qPrintable(out));
    }
};
TELVO_TEST(TestRunnerTest)
#include "TestRunnerTest.moc"
