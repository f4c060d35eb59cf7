/*
 * Installs and checks the setuid-root core on macOS and stops leftover ones. The script from
 * buildInstallScript is wrapped by appleScriptFor and run through osascript, which shows the
 * administrator prompt. The installed copy is then recognised from stat output in the format of
 * statArguments, so owner, group and mode in the script have to agree with statShowsSetuidRoot.
 */
#include "platform/mac/MacCorePlatform.h"

#include "platform/ToolRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const QString appSupportDir = QStringLiteral("/Library/Application Support/io.telvo.app");
}

QString MacCorePlatform::shippedCorePath(const QString& fileName) const {
    // <bundle>/Contents/MacOS/<exe>: two levels up is Contents.
    const QString exeDir = QCoreApplication::applicationDirPath();
    // cleanPath resolves the "..": <bundle>/Contents/MacOS/../Resources/core becomes
    // <bundle>/Contents/Resources/core.
    return QDir::cleanPath(exeDir + QStringLiteral("/../Resources/") + fileName);
}

QString MacCorePlatform::installedCoreDir() const {
    return appSupportDir + QStringLiteral("/core");
}

QStringList MacCorePlatform::statArguments(const QString& path) const {
    // BSD stat takes its format with -f; the output reads like "root:admin -rwsr-x---".
    return {QStringLiteral("-f"), QStringLiteral("%Su:%Sg %Sp"), path};
}

bool MacCorePlatform::statShowsSetuidRoot(const QString& statOutput) const {
    const QString out = statOutput.trimmed();
    return (out.startsWith(QLatin1String("root:admin")) || out.startsWith(QLatin1String("root:wheel"))) &&
           out.contains(QLatin1String("rws"));
}

QString MacCorePlatform::buildInstallScript(const QString& shippedPath, const QString& installedPath) const {
    // "set -e" stops at the first failed step. The last one is exempt through "|| true": clearing
    // extended attributes may fail without making the installation count as failed.
    return QStringList{
        QStringLiteral("set -e"),
        QStringLiteral("/usr/bin/install -d -o root -g wheel -m 755 ") + shellQuote(appSupportDir),
        QStringLiteral("/usr/bin/install -d -o root -g wheel -m 755 ") + shellQuote(installedCoreDir()),
        QStringLiteral("/usr/bin/install -C -o root -g admin -m 04750 ") + shellQuote(shippedPath) +
            QLatin1Char(' ') + shellQuote(installedPath),
        QStringLiteral("/usr/bin/xattr -cr ") + shellQuote(installedPath) +
            QStringLiteral(" 2>/dev/null || true"),
    }
        .join(QStringLiteral("; "));
}

QString MacCorePlatform::appleScriptFor(const QString& script) {
    QString escaped = script;
    // Backslashes must be doubled before quotes are escaped, or the backslashes added for the
    // quotes would be doubled too and end the AppleScript string early. The script echo "a"
    // becomes echo \"a\".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("do shell script \"") + escaped +
           QStringLiteral("\" with administrator privileges");
}

QCoro::Task<CorePlatform::ElevatedRun> MacCorePlatform::runElevated(QString script) const {
    const QStringList args = {QStringLiteral("-e"), appleScriptFor(script)};
    // The five minutes also cover the time the password dialog stays open.
    const ToolResult r = co_await ToolRunner::instance()->run(QStringLiteral("osascript"), args, 300000);
    ElevatedRun run;
    run.started = r.started;
    run.exitCode = r.exitCode;
    run.stderrText = QString::fromUtf8(r.stderrData);
    // osascript has no exit code of its own for a dismissed prompt, so stderr decides. -128 is
    // AppleScript's error number for a user cancellation and also matches when the message is in
    // another language.
    run.cancelled = r.exitCode != 0 && (run.stderrText.contains(QLatin1String("User canceled")) ||
                                        run.stderrText.contains(QLatin1String("-128")));
    co_return run;
}

QCoro::Task<> MacCorePlatform::killLeftoverCores(QString corePath, QString) const {
    const QStringList args = {QFileInfo(corePath).fileName()};
    // The result is dropped: pkill also exits non-zero when no process matched, which is the usual
    // case.
    co_await ToolRunner::instance()->run(QStringLiteral("pkill"), args, 5000);
}

QStringList MacCorePlatform::portHolderArguments(int port) const {
    // -n and -P skip host and port name look-ups; the state filter leaves out mere connections
    // that use the port.
    return {QStringLiteral("-nP"), QStringLiteral("-iTCP:%1").arg(port), QStringLiteral("-sTCP:LISTEN")};
}
