/*
 * Runs one child process until it ends or its time is up, then collects what it printed. A program
 * that cannot be started returns the untouched default result, with started false and exit code
 * -1.
 */
#include "HostToolRunner.h"

#include <QProcess>

HostToolResult ProcessHostToolRunner::run(const QString& program, const QStringList& arguments, int timeoutMs,
                                          const QByteArray& stdinData) {
    HostToolResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.started = true;
    if (!stdinData.isEmpty())
        process.write(stdinData);
    // Nothing may wait on a prompt reading from us.
    process.closeWriteChannel();
    // Starting and finishing each get the full timeoutMs, so a run can last longer than that
    // value.
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        // The short wait lets the killed child go away before its output is read.
        process.kill();
        process.waitForFinished(1000);
    }
    result.stdoutData = process.readAllStandardOutput();
    result.stderrData = process.readAllStandardError();
    // After a time-out the exit code stays -1, which a crash gives too; timedOut tells them apart.
    if (!result.timedOut)
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}
