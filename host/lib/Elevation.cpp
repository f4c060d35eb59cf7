/*
 * Runs a script with administrator rights through osascript or pkexec and reduces the outcome to
 * success, cancelled or failed. Both classes leave the process to the HostToolRunner and test its
 * result in the same order: not started, timed out, then the exit code, which means something only
 * after the first two are ruled out. The time-out covers the time the prompt stays open as well as
 * the script's own run.
 */
#include "Elevation.h"

#include "HostToolRunner.h"

#include <QRegularExpression>

QString AppleScriptElevation::appleScriptSource(const QString& script) {
    // Base64 has no quotes or backslashes, so the script needs no escaping, neither for the
    // AppleScript string nor for the shell's single quotes. The script "id" travels as 'aWQ='. The
    // pipeline's exit status is that of its last command, the bash that runs the script.
    const QString base64 = QString::fromLatin1(script.toUtf8().toBase64());
    return QStringLiteral("do shell script \"echo '") + base64 +
           QStringLiteral("' | /usr/bin/base64 -D | /bin/bash\" with administrator privileges");
}

AdminRunOutcome AppleScriptElevation::outcomeOfError(const QString& errorOutput) {
    // The dot also matches line breaks, which keeps a message of several lines whole, and the
    // anchor at the end picks the last bracketed number. "execution error: User canceled. (-128)"
    // yields the message "User canceled." and the number -128.
    static const QRegularExpression form(QStringLiteral("execution error: (.*) \\((-?\\d+)\\)\\s*$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(errorOutput);
    const int number = m.hasMatch() ? m.captured(2).toInt() : -1;
    const QString message = m.hasMatch() ? m.captured(1) : QStringLiteral("Unknown AppleScript error");
    // -128 is AppleScript's number for a prompt the user cancelled. Output that does not match the
    // form gets -1 above and so counts as a failure.
    if (number == -128)
        return AdminRunOutcome::cancelled();
    return AdminRunOutcome::failed(QStringLiteral("AppleScript error %1: %2").arg(number).arg(message));
}

AdminRunOutcome AppleScriptElevation::runAsAdministrator(const QString& script) {
    const HostToolResult r = m_runner.run(QStringLiteral("/usr/bin/osascript"),
                                          {QStringLiteral("-e"), appleScriptSource(script)}, m_timeoutMs);
    if (!r.started)
        return AdminRunOutcome::failed(QStringLiteral("Failed to start osascript"));
    if (r.timedOut)
        return AdminRunOutcome::failed(QStringLiteral("AppleScript timed out"));
    if (r.exitCode == 0)
        return AdminRunOutcome::success();
    return outcomeOfError(QString::fromUtf8(r.stderrData));
}

AdminRunOutcome PkexecElevation::runAsAdministrator(const QString& script) {
    // The script is a single argument after -c, so no quoting is needed on the way to bash.
    const HostToolResult r =
        m_runner.run(QString::fromLatin1(kPkexec),
                     {QStringLiteral("/bin/bash"), QStringLiteral("-c"), script}, m_timeoutMs);
    if (!r.started)
        return AdminRunOutcome::failed(QStringLiteral("pkexec is not available"));
    if (r.timedOut)
        return AdminRunOutcome::failed(QStringLiteral("Elevated script timed out"));
    switch (r.exitCode) {
    case 0:
        return AdminRunOutcome::success();
    case 126:
        return AdminRunOutcome::cancelled();
    case 127:
        return AdminRunOutcome::failed(QStringLiteral("pkexec could not authorize: ") +
                                       QString::fromUtf8(r.stderrData).trimmed());
    default:
        // The error text is filled in last, so a "%1" inside it is not taken for a placeholder.
        // Exit code 3 with "no such file" gives "Script error 3: no such file".
        return AdminRunOutcome::failed(QStringLiteral("Script error %1: %2")
                                           .arg(r.exitCode)
                                           .arg(QString::fromUtf8(r.stderrData).trimmed()));
    }
}
