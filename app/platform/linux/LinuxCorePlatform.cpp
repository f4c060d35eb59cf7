/*
 * Installs a setuid-root copy of the core, checks that copy and stops cores left running.
 * buildInstallScript writes the text that runElevated hands to a root shell, and
 * statShowsSetuidRoot reads the format that statArguments asks for. The group ties the two ends
 * together: its id goes into the script and its name into the check, so owner, group and mode must
 * change in both places at once.
 */
#include "platform/linux/LinuxCorePlatform.h"

#include "platform/ToolRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
const QString libDir = QStringLiteral("/usr/local/lib/io.telvo.app");
// pkexec: 126 when the user dismissed the prompt, 127 when not authorised.
constexpr int pkexecDismissed = 126;
} // namespace

LinuxCorePlatform::LinuxCorePlatform() : m_groupId(uint(::getgid())) {
    // getgrgid returns null for a group without an entry; the name then stays empty, while the
    // numeric id is still set.
    if (const group* g = ::getgrgid(::getgid()))
        m_groupName = QString::fromLocal8Bit(g->gr_name);
}

QString LinuxCorePlatform::shippedCorePath(const QString& fileName) const {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;
}

QString LinuxCorePlatform::installedCoreDir() const {
    return libDir + QStringLiteral("/core");
}

QStringList LinuxCorePlatform::statArguments(const QString& path) const {
    return {QStringLiteral("-c"), QStringLiteral("%U:%G %A"), path};
}

bool LinuxCorePlatform::statShowsSetuidRoot(const QString& statOutput) const {
    // "root:<group> -rwsr-x---": root-owned, setuid, the user's group may run it, others may not.
    const QString out = statOutput.trimmed();
    // The mode is the last field, ten characters as in "-rwsr-x---": 1 to 3 are the owner's, 4 to
    // 6 the group's, 7 to 9 the others'. Mode 04750 from the install script gives exactly this
    // text.
    const QString mode = out.section(QLatin1Char(' '), -1);
    return out.startsWith(QStringLiteral("root:") + m_groupName + QLatin1Char(' ')) && mode.size() == 10 &&
           mode.mid(1, 3) == QLatin1String("rws") && mode.at(6) == QLatin1Char('x') &&
           !mode.mid(7).contains(QLatin1Char('x')) && !mode.mid(7).contains(QLatin1Char('w'));
}

QString LinuxCorePlatform::buildInstallScript(const QString& shippedPath,
                                              const QString& installedPath) const {
    // The steps are joined with "; ", so without "set -e" a failed step would not stop the next
    // ones. Both directories are named because install -d applies the owner and mode to the
    // directories it is given, not to parents it creates on the way. Paths go through shellQuote
    // since they become shell text.
    return QStringList{
        QStringLiteral("set -e"),
        QStringLiteral("/usr/bin/install -d -o root -g root -m 755 ") + shellQuote(libDir),
        QStringLiteral("/usr/bin/install -d -o root -g root -m 755 ") + shellQuote(installedCoreDir()),
        QStringLiteral("/usr/bin/install -o root -g ") + shellQuote(QString::number(m_groupId)) +
            QStringLiteral(" -m 04750 ") + shellQuote(shippedPath) + QLatin1Char(' ') +
            shellQuote(installedPath),
    }
        .join(QStringLiteral("; "));
}

QCoro::Task<CorePlatform::ElevatedRun> LinuxCorePlatform::runElevated(QString script) const {
    const QStringList args = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
    // pkexec gets the whole script as one argument of sh -c. The five minutes include the time the
    // user spends at the password prompt.
    const ToolResult r = co_await ToolRunner::instance()->run(QStringLiteral("pkexec"), args, 300000);
    ElevatedRun run;
    run.started = r.started;
    run.exitCode = r.exitCode;
    run.stderrText = r.started ? QString::fromUtf8(r.stderrData) : QStringLiteral("pkexec is not available");
    // Exit code 127 is not a cancellation: it stays an ordinary failure with its stderr text.
    run.cancelled = r.started && r.exitCode == pkexecDismissed;
    co_return run;
}

// A process counts when the file name of its executable equals the core's and the argument after
// its first "-d" is `homeDir`. Processes whose link or command line can't be read are passed over.
QList<qint64> LinuxCorePlatform::findLeftoverCores(const QString& corePath, const QString& homeDir,
                                                   const QString& procRoot) {
    QList<qint64> found;
    const QString fileName = QFileInfo(corePath).fileName();
    const qint64 self = qint64(::getpid());
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        QString exe = QFileInfo(procRoot + QLatin1Char('/') + entry + QStringLiteral("/exe")).symLinkTarget();
        // Linux adds this ten-character suffix to the link when the file was removed or replaced,
        // as after an update; the old core must still be recognised.
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        if (exe.isEmpty() || QFileInfo(exe).fileName() != fileName)
            continue;
        QFile cmdline(procRoot + QLatin1Char('/') + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // Arguments in cmdline are separated by NUL bytes, so a path with blanks stays whole.
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        const int at = int(args.indexOf("-d"));
        // cleanPath on both sides makes "/home/u/x/" and "/home/u/x" equal.
        if (at >= 0 && at + 1 < args.size() &&
            QDir::cleanPath(QString::fromLocal8Bit(args[at + 1])) == QDir::cleanPath(homeDir))
            found.append(pid);
    }
    return found;
}

QCoro::Task<> LinuxCorePlatform::killLeftoverCores(QString corePath, QString homeDir) const {
    // Only cores of this app's home: a core another program or test runs elsewhere stays untouched.
    for (const qint64 pid : findLeftoverCores(corePath, homeDir))
        ::kill(pid_t(pid), SIGTERM);
    // SIGTERM has only been sent here; the processes may still be shutting down when the caller
    // resumes.
    co_return;
}

QStringList LinuxCorePlatform::portHolderArguments(int port) const {
    // No header, listening TCP sockets, numeric ports, with the owning process; the filter is one
    // argument, such as "sport = :7890".
    return {QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(port)};
}
