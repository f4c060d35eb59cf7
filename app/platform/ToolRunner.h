#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

// Every child process the app runs goes through here: a program and its arguments, never a shell.
struct ToolResult {
    bool started = false;  // false: the program could not be started at all
    bool timedOut = false; // killed after the time-out
    int exitCode = -1;
    QByteArray stdoutData;
    QByteArray stderrData;

    bool ok() const { return started && !timedOut && exitCode == 0; }
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    virtual QCoro::Task<ToolResult> run(QString program, QStringList arguments, int timeoutMs = 30000,
                                        QByteArray stdinData = {}) = 0;

    static ToolRunner* instance();
    // Installs a runner (nullptr restores the process runner). The caller keeps ownership.
    static void setInstance(ToolRunner* runner);
};

class ProcessToolRunner : public ToolRunner {
public:
    QCoro::Task<ToolResult> run(QString program, QStringList arguments, int timeoutMs = 30000,
                                QByteArray stdinData = {}) override;
};
