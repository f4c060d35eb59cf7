#pragma once

#include "base/AppWide.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Every child process the app runs goes through here: a program and its arguments, never a shell.
struct ToolResult {
    bool started = false;  // false: the program could not be started at all
    bool timedOut = false; // killed after the time-out
    int exitCode = -1;
    QByteArray stdoutData;
    QByteArray stderrData;

    bool ok() const { return started && !timedOut && exitCode == 0; }
};

// A long-running child (the proxy core): its pipes stay open, output arrives as it is written.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    virtual qint64 pid() const = 0;
    virtual bool isRunning() const = 0;
    // Queues bytes for standard input; false when the pipe is already broken.
    virtual bool writeStdin(const QByteArray& data) = 0;
    // Waits until the queued bytes have reached the pipe, then closes it; false on failure.
    virtual QCoro::Task<bool> finishStdin(int timeoutMs) = 0;
    virtual void terminate() = 0; // SIGTERM
    virtual void kill() = 0;      // SIGKILL
    // True when the child exited within the time (or had already exited).
    virtual QCoro::Task<bool> waitForExit(int timeoutMs) = 0;
    virtual QString errorString() const = 0;

signals:
    void stdoutData(const QByteArray& data);
    void stderrData(const QByteArray& data);
    // The exit code, or -n when signal n ended the child.
    void exited(int exitCode);
    // Writing to standard input failed after the write had been queued.
    void stdinFailed(const QString& error);
};

struct SpawnResult {
    std::unique_ptr<ChildProcess> process; // null when the program could not be started
    QString error;
    int errorCode = 0;
};

class ToolRunner : public AppWide<ToolRunner> {
public:
    // The runner of real processes, which start-up installs.
    static std::unique_ptr<ToolRunner> systemBackend();
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "ToolRunner";
    virtual ~ToolRunner() = default;
    virtual QCoro::Task<ToolResult> run(QString program, QStringList arguments, int timeoutMs = 30000,
                                        QByteArray stdinData = {}) = 0;
    // Starts a child that keeps running; `environment` is added to the app's own (replacing
    // inherited values). No shell, no working directory.
    virtual QCoro::Task<SpawnResult> spawn(QString program, QStringList arguments,
                                           QMap<QString, QString> environment);
    // At quit, once nothing will turn the event loop again: kills every child of `run` still going
    // and ends its wait at once (a timed-out result), and later runs fail without starting. No
    // awaiting frame is left behind the exit.
    virtual void endRuns() {}
};

class ProcessToolRunner : public ToolRunner {
public:
    ProcessToolRunner();
    ~ProcessToolRunner() override;
    QCoro::Task<ToolResult> run(QString program, QStringList arguments, int timeoutMs = 30000,
                                QByteArray stdinData = {}) override;
    void endRuns() override;
    int runsGoing() const { return int(m_runs.size()); }

private:
    struct Run;
    std::vector<std::shared_ptr<Run>> m_runs;
    bool m_ended = false;
};

// The process behind ToolRunner::spawn, for runners that wrap the real one.
QCoro::Task<SpawnResult> spawnProcess(QString program, QStringList arguments,
                                      QMap<QString, QString> environment);
