#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include <QCoroTimer>
#include <QProcess>
#include <QTest>

// A class that only runs in the child started below: its first function's task never finishes.
class HungTaskProbe : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!qEnvironmentVariableIsSet("TELVO_HUNG_TASK_PROBE"))
            QSKIP("runs only inside TestRunnerTest");
    }
    void hangs() {
        runTask(
            []() -> QCoro::Task<> {
                QTimer never;
                never.setSingleShot(true);
                never.start(3'600'000);
                co_await never;
            }(),
            20);
    }
    void runsAfterTheHungOne() { QVERIFY(true); }
};
TELVO_TEST(HungTaskProbe)

// The executable's own main: a task that overruns its guard fails its function and the run goes
// on with the next function and the next class.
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
        QVERIFY2(out.contains(QStringLiteral("HungTaskProbe::hangs ended by an exception")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("PASS   : HungTaskProbe::runsAfterTheHungOne()")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("1 test classes, 1 failed test functions")), qPrintable(out));
    }
};
TELVO_TEST(TestRunnerTest)
#include "TestRunnerTest.moc"
