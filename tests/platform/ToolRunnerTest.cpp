/*
 * Runs real /bin/sh children through ProcessToolRunner and checks the ToolResult for a normal
 * exit, a program that cannot start, a timeout and an end forced from outside. The hanging script
 * writes its own pid to a file, so a test can see that the child is up and later ask the kernel
 * whether it is gone. The record coroutine lets two runs be in flight while the test function
 * carries on.
 */
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "platform/ToolRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace {
// A tool that notes its pid in `pidFile` and then never ends by itself.
QStringList hangingTool(const QString& pidFile) {
    // With sh -c the argument after the script becomes $0, so the path needs no quoting inside the
    // script text.
    return {"-c", R"(echo $$ > "$0"; while :; do sleep 1; done)", pidFile};
}

pid_t pidIn(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toLongLong()) : 0;
}

// The argument list is taken by value and the result slot is shared, because the coroutine goes on
// after the caller's temporary list is gone.
QCoro::Task<> record(ToolRunner& runner, QStringList arguments,
                     std::shared_ptr<std::optional<ToolResult>> out) {
    ToolResult r = co_await runner.run("/bin/sh", arguments, 60000);
    *out = r;
}
} // namespace

class ToolRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void runsAToolAndTimesOutASlowOne() {
        ProcessToolRunner runner;
        const ToolResult done = runTask(runner.run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}));
        QVERIFY(done.started && !done.timedOut);
        QCOMPARE(done.exitCode, 3);
        QCOMPARE(done.stdoutData, "out\n");
        QCOMPARE(done.stderrData, "err\n");
        const ToolResult missing = runTask(runner.run("/nonexistent/tool", {}));
        QVERIFY(!missing.started);
        QTemporaryDir dir;
        const ToolResult slow = runTask(runner.run("/bin/sh", hangingTool(dir.filePath("pid")), 1000));
        QVERIFY(slow.started && slow.timedOut && !slow.ok());
        QCOMPARE(runner.runsGoing(), 0);
    }

    // At quit every child still going is killed and its wait ends at once; nothing starts after.
    // Going out of scope ends the runs the same way.
    void endingRunsKillsTheChildrenAndEndsTheirWaits_data() {
        QTest::addColumn<bool>("byDestruction");
        QTest::newRow("endRuns") << false;
        QTest::newRow("runner destroyed") << true;
    }
    void endingRunsKillsTheChildrenAndEndsTheirWaits() {
        QFETCH(bool, byDestruction);
        QTemporaryDir dir;
        auto runner = std::make_unique<ProcessToolRunner>();
        QList<std::shared_ptr<std::optional<ToolResult>>> results;
        QStringList pidFiles;
        for (int i = 0; i < 2; ++i) {
            pidFiles << dir.filePath(QString("pid%1").arg(i));
            results << std::make_shared<std::optional<ToolResult>>();
            record(*runner, hangingTool(pidFiles.last()), results.last());
        }
        QTRY_VERIFY(QFile::exists(pidFiles[0]) && QFile::exists(pidFiles[1]));
        QCOMPARE(runner->runsGoing(), 2);
        if (byDestruction) {
            runner.reset();
        } else {
            runner->endRuns();
            QCOMPARE(runner->runsGoing(), 0);
            const ToolResult later = runTask(runner->run("/bin/sh", {"-c", "exit 0"}));
            QVERIFY(!later.started);
        }
        for (int i = 0; i < 2; ++i) {
            // No event loop turns between reset() and this check, so the runner's destructor must
            // itself resume both waits.
            QVERIFY(results[i]->has_value());
            QVERIFY((*results[i])->started && (*results[i])->timedOut);
            const pid_t pid = pidIn(pidFiles[i]);
            QVERIFY(pid > 0);
            // Signal 0 delivers nothing and just looks the pid up. A killed child that nobody had
            // reaped would still be found and give 0.
            QCOMPARE(::kill(pid, 0), -1);
        }
    }
};

TELVO_TEST(ToolRunnerTest)
#include "ToolRunnerTest.moc"
