#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>

// How a child run of one test class of this executable ended.
struct ProbeOutcome {
    bool finished = false; // within the time limit
    bool stopped = false;  // crashed or exited with a failure
    QString output;        // standard output and error, merged
};

// Runs `probeClass` of this test executable in a child process with `variable` set to `value`, for
// behaviour that stops the run (a fatal line) and so cannot be checked in this process.
inline ProbeOutcome runProbeClass(const QString& probeClass, const QString& variable, const QString& value) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), probeClass});
    ProbeOutcome outcome;
    outcome.finished = child.waitForFinished(60000);
    outcome.output = QString::fromUtf8(child.readAll());
    outcome.stopped = child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0;
    return outcome;
}
