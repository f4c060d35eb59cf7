/*
 * Runs child processes in two ways. spawnProcess starts one and hands it back as a ChildProcess,
 * whose owner follows it through signals and ends it by destroying it. ProcessToolRunner::run
 * instead sees a child through to its end, with a limit on each wait, and returns its collected
 * output. Its runs are listed in m_runs so that endRuns can kill them at quit and wake their
 * waiting coroutines.
 */
#include "platform/ToolRunner.h"

#include "base/PendingEvent.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {} // namespace

// QProcess behind the ChildProcess interface.
class QProcessChild : public ChildProcess {
public:
    explicit QProcessChild(std::unique_ptr<QProcess> process) : m_process(std::move(process)) {
        // The unique_ptr is the owner; a QObject parent would delete the process a second time.
        m_process->setParent(nullptr);
        connect(m_process.get(), &QProcess::readyReadStandardOutput, this,
                [this]() { emit stdoutData(m_process->readAllStandardOutput()); });
        connect(m_process.get(), &QProcess::readyReadStandardError, this,
                [this]() { emit stderrData(m_process->readAllStandardError()); });
        // Only write errors are passed on. A failed start is reported by spawnProcess, and a crash
        // arrives through finished.
        connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::WriteError)
                emit stdinFailed(m_process->errorString());
        });
        connect(m_process.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            // Output still buffered belongs before the exit.
            if (const QByteArray out = m_process->readAllStandardOutput(); !out.isEmpty())
                emit stdoutData(out);
            if (const QByteArray err = m_process->readAllStandardError(); !err.isEmpty())
                emit stderrData(err);
            // A crash is reported as a negative code: code 9 becomes -9, while an ordinary exit
            // with 9 stays 9.
            m_exitCode = status == QProcess::CrashExit ? -code : code;
            // Set before the signal, so a receiver that calls isRunning or waitForExit already
            // sees the child as ended.
            m_exited = true;
            emit exited(m_exitCode);
        });
    }
    ~QProcessChild() override {
        // Disconnected first, so that the kill below does not emit signals from an object being
        // destroyed. The wait then blocks for up to a second to let the child be reaped.
        disconnect(m_process.get(), nullptr, this, nullptr);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }

    qint64 pid() const override { return m_process->processId(); }
    bool isRunning() const override { return !m_exited && m_process->state() != QProcess::NotRunning; }
    // True means that QProcess took the bytes into its buffer, not that the child has read them;
    // finishStdin waits for the buffer to drain.
    bool writeStdin(const QByteArray& data) override {
        return m_process->state() == QProcess::Running && m_process->write(data) == data.size();
    }
    // The limit applies to each round of writing, not to the whole: with 1000 ms, three rounds of
    // 800 ms take 2400 ms and still succeed. The QPointer is checked after each wait because this
    // object, and the process with it, may be destroyed meanwhile.
    QCoro::Task<bool> finishStdin(int timeoutMs) override {
        QPointer<QProcess> process = m_process.get();
        while (process && process->bytesToWrite() > 0 && process->state() == QProcess::Running) {
            const auto written =
                co_await qCoro(process.data()).waitForBytesWritten(std::chrono::milliseconds(timeoutMs));
            if (!written)
                co_return false;
        }
        if (!process || process->state() != QProcess::Running)
            co_return false;
        process->closeWriteChannel();
        co_return true;
    }
    void terminate() override { signal(SIGTERM); }
    void kill() override { signal(SIGKILL); }
    QCoro::Task<bool> waitForExit(int timeoutMs) override {
        if (m_exited || m_process->state() == QProcess::NotRunning)
            co_return true;
        QPointer<QProcessChild> self(this);
        co_await qCoro(this, &ChildProcess::exited, std::chrono::milliseconds(timeoutMs));
        // The flag decides, not the reason for waking, so a time-out gives false unless the exit
        // was seen. If the object was destroyed during the wait the answer is true, and no member
        // is touched.
        co_return !self || self->m_exited;
    }
    QString errorString() const override { return m_process->errorString(); }

private:
    void signal(int sig) {
        const qint64 id = m_process->processId();
        // An id of 0 must not reach ::kill, which would signal the app's own process group. After
        // the exit the id may belong to another process.
        if (id > 0 && !m_exited)
            ::kill(pid_t(id), sig);
    }

    std::unique_ptr<QProcess> m_process;
    bool m_exited = false;
    int m_exitCode = 0;
};

// On failure `process` stays null and the error fields are filled in; on success the child belongs
// to the result.
QCoro::Task<SpawnResult> spawnProcess(QString program, QStringList arguments,
                                      QMap<QString, QString> environment) {
    SpawnResult result;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The given variables are laid over the inherited environment: a name that exists is replaced
    // and the others stay.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process->setProcessEnvironment(env);
#ifdef Q_OS_LINUX
    // Should the app die without its quit path (SIGKILL, a crash), the child is sent SIGTERM
    // instead of running on without a parent. The signal follows the thread that started the
    // child, so it is only asked for from the main thread, whose end is the process's end.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // Taken before the fork, for the child to compare with. If the app was process 4200 and
        // has died, the child's getppid no longer returns 4200.
        const pid_t parent = ::getpid();
        // Runs in the child between fork and exec, where only async-signal-safe calls are allowed,
        // so nothing here may allocate, lock or use Qt.
        process->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent already gone before the request took hold.
            if (::getppid() != parent)
                ::_exit(127);
        });
    }
#endif
    process->start(QIODevice::ReadWrite);
    const bool started = co_await qCoro(*process).waitForStarted(std::chrono::milliseconds(30000));
    if (!started) {
        result.error = process->errorString();
        result.errorCode = int(process->error());
        co_return result;
    }
    result.process = std::make_unique<QProcessChild>(std::move(process));
    co_return result;
}

// These children are not entered in m_runs, so endRuns does not reach them.
QCoro::Task<SpawnResult> ToolRunner::spawn(QString program, QStringList arguments,
                                           QMap<QString, QString> environment) {
    return spawnProcess(std::move(program), std::move(arguments), std::move(environment));
}

std::unique_ptr<ToolRunner> ToolRunner::systemBackend() {
    return std::make_unique<ProcessToolRunner>();
}

// One child of `run`, and the wait under way on it.
struct ProcessToolRunner::Run {
    QProcess process;
    PendingEvent* stage = nullptr;
    bool ended = false;        // ended at quit
    bool killedAtQuit = false; // it was still going then

    // Until `settled` holds, the time is up or the run is ended at quit. The process's signals resume
    // the wait from the event loop, never inside the process's own signal.
    QCoro::Task<> waitUntil(int timeoutMs, std::function<bool()> settled) {
        // The state is tested before connecting, since a signal that was already emitted would not
        // come again.
        if (ended || settled())
            co_return;
        PendingEvent event;
        // Several sources can fire for one wait, such as errorOccurred and finished for a crash,
        // but the event is fired once.
        auto fire = [&event] {
            if (!event.fired())
                event.fire();
        };
        QObject::connect(&process, &QProcess::started, &event, fire, Qt::QueuedConnection);
        QObject::connect(&process, &QProcess::finished, &event, fire, Qt::QueuedConnection);
        QObject::connect(&process, &QProcess::errorOccurred, &event, fire, Qt::QueuedConnection);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &event, fire);
        // A negative limit is treated as 0 and expires at the next turn of the event loop.
        limit.start(std::max(0, timeoutMs));
        stage = &event;
        // Only this frame and endRuns fire it, so it is never abandoned.
        co_await event.wait();
        // The event dies with this frame, so the pointer that endRuns uses is cleared first.
        stage = nullptr;
    }
};

ProcessToolRunner::ProcessToolRunner() = default;

ProcessToolRunner::~ProcessToolRunner() {
    endRuns();
}

void ProcessToolRunner::endRuns() {
    // Set before a waiter is resumed, so that a new run it starts returns at once with `started`
    // false.
    m_ended = true;
    // A copy, because a resumed run erases itself from m_runs while the loops are still going. It
    // also keeps each Run alive until they end.
    const std::vector<std::shared_ptr<Run>> runs = m_runs;
    for (const std::shared_ptr<Run>& run : runs) {
        run->ended = true;
        if (run->process.state() != QProcess::NotRunning) {
            run->killedAtQuit = true;
            run->process.kill();
            run->process.waitForFinished(1000);
        }
    }
    // Every child is gone before any waiter goes on: what they run next is refused at once.
    for (const std::shared_ptr<Run>& run : runs) {
        if (run->stage)
            run->stage->fire();
    }
}

// A result with `started` false means that the child did not start or that the runner had ended.
// Each wait has its own limit: a timeoutMs of 5000 allows 5000 ms to start, 5000 ms to run and
// 1000 ms after the kill, about 11 seconds in all.
QCoro::Task<ToolResult> ProcessToolRunner::run(QString program, QStringList arguments, int timeoutMs,
                                               QByteArray stdinData) {
    ToolResult result;
    if (m_ended)
        co_return result;
    auto run = std::make_shared<Run>();
    m_runs.push_back(run);
    // Takes the run off the list on each way out, early returns and exceptions included.
    const auto forget = qScopeGuard([this, run] { std::erase(m_runs, run); });
    QProcess& process = run->process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
    co_await run->waitUntil(timeoutMs, [&process] { return process.state() != QProcess::Starting; });
    // Still starting after the time-out: the process's destruction kills what was forked.
    if (process.state() == QProcess::Starting || process.error() == QProcess::FailedToStart)
        co_return result;
    result.started = true;
    if (!stdinData.isEmpty())
        process.write(stdinData);
    // Qt closes the channel after the buffered data is written. It is closed without input too, so
    // a tool that reads to the end of stdin does not wait forever.
    process.closeWriteChannel();
    auto over = [&process] { return process.state() == QProcess::NotRunning; };
    co_await run->waitUntil(timeoutMs, over);
    if (!over()) {
        result.timedOut = true;
        process.kill();
        co_await run->waitUntil(1000, over);
    }
    // By now such a child is no longer running, so the check above did not mark it; without this
    // flag the kill would look like a crash of its own.
    if (run->killedAtQuit)
        result.timedOut = true;
    result.stdoutData = process.readAllStandardOutput();
    result.stderrData = process.readAllStandardError();
    // A child that was killed or crashed gets -1, and the output it wrote before that is still
    // returned.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return result;
}
