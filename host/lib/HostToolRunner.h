#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The host's child processes: a program and its arguments, never a shell. Runs block their thread
// (the host calls them on workers, or at shutdown where nothing else is left to do), and every run
// is bounded by its time-out.
struct HostToolResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray stdoutData;
    QByteArray stderrData;
};

class HostToolRunner {
public:
    virtual ~HostToolRunner() = default;
    // Safe to call from any thread; standard input is closed after `stdinData`.
    virtual HostToolResult run(const QString& program, const QStringList& arguments, int timeoutMs,
                               const QByteArray& stdinData = {}) = 0;
};

class ProcessHostToolRunner : public HostToolRunner {
public:
    HostToolResult run(const QString& program, const QStringList& arguments, int timeoutMs,
                       const QByteArray& stdinData = {}) override;
};
