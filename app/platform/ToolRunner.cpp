#include "ToolRunner.h"

#include <QCoroProcess>
#include <QProcess>

#include <memory>

namespace {
ProcessToolRunner processRunner;
ToolRunner* current = &processRunner;
} // namespace

ToolRunner* ToolRunner::instance() { return current; }
void ToolRunner::setInstance(ToolRunner* runner) { current = runner ? runner : &processRunner; }

QCoro::Task<ToolResult> ProcessToolRunner::run(QString program, QStringList arguments, int timeoutMs,
                                               QByteArray stdinData) {
    ToolResult result;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    const bool started = co_await qCoro(*process).start(QIODevice::ReadWrite, std::chrono::milliseconds(timeoutMs));
    if (!started) {
        co_return result;
    }
    result.started = true;
    if (!stdinData.isEmpty())
        process->write(stdinData);
    process->closeWriteChannel();
    const bool finished = co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(timeoutMs));
    if (!finished) {
        result.timedOut = true;
        process->kill();
        co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(1000));
    }
    result.stdoutData = process->readAllStandardOutput();
    result.stderrData = process->readAllStandardError();
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    co_return result;
}
