#include "core/CoreInstaller.h"
#include "core/MihomoCoreService.h"
#include "platform/linux/LinuxCorePlatform.h"
#include "platform/mac/MacCorePlatform.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

Q_DECLARE_METATYPE(ToolResult)

namespace {
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}
QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray elf(quint16 machine, char data = 1) {
    QByteArray h = QByteArray("\x7f"
                              "ELF\x02",
                              5) +
                   data + QByteArray(12, '\0');
    return h + (data == 2 ? QByteArray(1, char(machine >> 8)) + char(machine & 0xff) : le16(machine)) +
           QByteArray(40, '\0');
}
QByteArray machoThin(quint32 cputype) {
    return QByteArray("\xcf\xfa\xed\xfe", 4) + le32(cputype) + QByteArray(24, 0);
}
QByteArray machoFat(const QList<quint32>& cputypes, int declared = -1) {
    QByteArray h =
        QByteArray("\xca\xfe\xba\xbe", 4) + be32(declared < 0 ? quint32(cputypes.size()) : quint32(declared));
    for (quint32 c : cputypes)
        h += be32(c) + QByteArray(16, '\0');
    return h;
}
QByteArray pe(quint16 machine, quint16 subsystemMajor = 6) {
    QByteArray h = QByteArray("MZ") + QByteArray(58, '\0') + le32(64);
    h += QByteArray("PE\0\0", 4) + le16(machine) + QByteArray(66, '\0') + le16(subsystemMajor) +
         QByteArray(20, 0);
    return h;
}

// The macOS backend with its installed copy in a temporary directory.
class TempMacPlatform : public MacCorePlatform {
public:
    explicit TempMacPlatform(QString dir) : m_dir(std::move(dir)) {}
    QString installedCoreDir() const override { return m_dir; }

private:
    QString m_dir;
};

using PlatformScope = ScopedInstance<CorePlatform>;
} // namespace

class CoreExecutableTest : public QObject {
    Q_OBJECT
private slots:
    void headerChecks_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("error"); // empty: valid
        QTest::newRow("elf amd64") << elf(62) << "linux"
                                   << "amd64"
                                   << "";
        QTest::newRow("elf big-endian arm64") << elf(183, 2) << "linux"
                                              << "arm64"
                                              << "";
        QTest::newRow("elf other arch") << elf(183) << "linux"
                                        << "amd64"
                                        << "ELF machine mismatch: actual=arm64, expected=amd64";
        QTest::newRow("elf unknown machine") << elf(0x99) << "linux"
                                             << "amd64"
                                             << "unknown ELF e_machine: 0x99";
        QTest::newRow("elf bad data") << elf(62, 3) << "linux"
                                      << "amd64"
                                      << "invalid ELF ei_data: 3";
        QTest::newRow("elf short") << elf(62).left(12) << "linux"
                                   << "amd64"
                                   << "file too small for ELF header";
        QTest::newRow("script") << QByteArray("#!/bin/sh\n") << "linux"
                                << "amd64"
                                << "format mismatch: file is unknown, expected elf for linux";
        QTest::newRow("three bytes") << QByteArray("\x7f"
                                                   "EL")
                                     << "linux"
                                     << "amd64"
                                     << "format mismatch: file is unknown, expected elf for linux";
        QTest::newRow("macho thin") << machoThin(16777228) << "darwin"
                                    << "arm64"
                                    << "";
        QTest::newRow("macho thin other") << machoThin(16777228) << "darwin"
                                          << "amd64"
                                          << "Mach-O arch mismatch: actual=arm64, expected=amd64";
        QTest::newRow("macho cputype") << machoThin(0x99) << "darwin"
                                       << "arm64"
                                       << "unknown Mach-O cputype: 0x99";
        QTest::newRow("fat second entry") << machoFat({16777228, 16777223}) << "darwin"
                                          << "amd64"
                                          << "";
        QTest::newRow("fat no match") << machoFat({16777223}) << "darwin"
                                      << "arm64"
                                      << "Mach-O fat arch mismatch: expected arm64";
        QTest::newRow("fat 17") << machoFat({16777223}, 17) << "darwin"
                                << "amd64"
                                << "implausible fat arch count: 17";
        QTest::newRow("fat 0") << machoFat({}, 0) << "darwin"
                               << "amd64"
                               << "implausible fat arch count: 0";
        QTest::newRow("fat truncated") << machoFat({16777228}, 2) << "darwin"
                                       << "amd64"
                                       << "fat header truncated";
        QTest::newRow("elf for darwin") << elf(62) << "darwin"
                                        << "amd64"
                                        << "format mismatch: file is elf, expected macho for darwin";
        QTest::newRow("pe amd64") << pe(34404) << "windows"
                                  << "amd64"
                                  << "";
        QTest::newRow("pe unknown") << pe(0x1c) << "windows"
                                    << "amd64"
                                    << "unknown PE machine: 0x001C";
        QTest::newRow("pe other") << pe(43620) << "windows"
                                  << "amd64"
                                  << "PE machine mismatch: actual=arm64 (0xAA64), expected=amd64";
        QTest::newRow("pe subsystem") << pe(34404, 11) << "windows"
                                      << "amd64"
                                      << "PE MajorSubsystemVersion=11 > 10";
        QTest::newRow("pe offset") << pe(34404).left(70) << "windows"
                                   << "amd64"
                                   << "PE header offset out of range: 64";
        QTest::newRow("unknown os") << elf(62) << "beos"
                                    << "amd64"
                                    << "unknown expected OS: beos";
    }
    void headerChecks() {
        QFETCH(QByteArray, header);
        QFETCH(QString, os);
        QFETCH(QString, arch);
        QFETCH(QString, error);
        QCOMPARE(MihomoCoreService::validateCoreHeader(header, os, arch).value_or(QString()), error);
    }

    void sizeBoundary() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OrvaneCore_amd64"));
        auto write = [&](qint64 size) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray body = elf(62);
            body.resize(size, '\0');
            f.write(body);
        };
        write(1048575);
        QCOMPARE(runTask(MihomoCoreService::validateCoreExecutable(path, QStringLiteral("amd64"))),
                 std::optional<QString>(QStringLiteral("file too small: 1048575 bytes (min 1048576)")));
        write(1048576);
        QCOMPARE(runTask(MihomoCoreService::validateCoreExecutable(path, QStringLiteral("amd64"))),
                 std::optional<QString>());
        QCOMPARE(runTask(MihomoCoreService::validateCoreExecutable(dir.filePath("missing"),
                                                                   QStringLiteral("amd64"))),
                 std::optional<QString>(QStringLiteral("file not found: ") + dir.filePath("missing")));
    }

    void architectureAndVersion() {
        QCOMPARE(MihomoCoreService::archFromMachine(QStringLiteral("aarch64")), QStringLiteral("arm64"));
        QCOMPARE(MihomoCoreService::archFromMachine(QStringLiteral("arm64\n")), QStringLiteral("arm64"));
        QCOMPARE(MihomoCoreService::archFromMachine(QStringLiteral("x86_64")), QStringLiteral("amd64"));
        QCOMPARE(MihomoCoreService::archFromMachine(QString()), QStringLiteral("amd64"));
        QVERIFY(MihomoCoreService::coreFileName().startsWith(QLatin1String("OrvaneCore_")));
        const QList<QPair<QString, QString>> versions = {
            {"Mihomo Meta v1.19.2 darwin arm64 with go1.24.0", "1.19.2"},
            {"OrvaneCore stand-in 1.19.2 linux amd64", "1.19.2"},
            {"v1.18.10", "1.18.10"},
            {"version 1.19", ""},
            {"build1.2.3", ""},
            {"", ""}};
        for (const auto& [output, version] : versions)
            QCOMPARE(MihomoCoreService::versionFromOutput(output).value_or(QString()), version);
    }

    void installedCopyIsUsedOnlyWhenCurrent_data() {
        QTest::addColumn<QString>("stat");
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<bool>("usable");
        QTest::newRow("setuid, same version") << "root:wheel -rwsr-x---"
                                              << "Mihomo Meta v1.19.2 darwin" << true;
        QTest::newRow("admin group") << "root:admin -rwsr-x---"
                                     << "1.19.2" << true;
        QTest::newRow("other version") << "root:wheel -rwsr-x---"
                                       << "v1.19.3" << false;
        QTest::newRow("setuid lost") << "root:wheel -rwxr-x---"
                                     << "1.19.2" << false;
        QTest::newRow("user-owned") << "me:staff -rwsr-x---"
                                    << "1.19.2" << false;
        QTest::newRow("no version") << "root:wheel -rwsr-x---"
                                    << "" << false;
    }
    void installedCopyIsUsedOnlyWhenCurrent() {
        QFETCH(QString, stat);
        QFETCH(QString, installedVersion);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        TempMacPlatform platform(dir.path());
        PlatformScope scope(&platform);
        ScriptedToolRunner tools;
        const QString installed = dir.filePath(QStringLiteral("OrvaneCore_arm64"));
        QFile(installed).open(QIODevice::WriteOnly);
        tools.onExact(QStringLiteral("stat"), {"-f", "%Su:%Sg %Sp", installed},
                      ScriptedToolRunner::success(stat.toUtf8()));
        tools.onExact(installed, {"-v"}, ScriptedToolRunner::success(installedVersion.toUtf8()));
        tools.onExact(QStringLiteral("/app/OrvaneCore_arm64"), {"-v"},
                      ScriptedToolRunner::success("v1.19.2\n"));
        QCOMPARE(runTask(MihomoCoreService::isInstalledCoreUsable(QStringLiteral("/app/OrvaneCore_arm64"),
                                                                  installed)),
                 usable);
    }

    void macInstallScriptAndPrompt() {
        MacCorePlatform mac;
        const QString shipped =
            QStringLiteral("/Applications/Tel'vo.app/Contents/Resources/OrvaneCore_arm64");
        const QString installed =
            QStringLiteral("/Library/Application Support/io.telvo.app/core/OrvaneCore_arm64");
        const QString script = mac.buildInstallScript(shipped, installed);
        QCOMPARE(
            script,
            QStringLiteral(
                "set -e; "
                "/usr/bin/install -d -o root -g wheel -m 755 '/Library/Application Support/io.telvo.app'; "
                "/usr/bin/install -d -o root -g wheel -m 755 '/Library/Application "
                "Support/io.telvo.app/core'; "
                "/usr/bin/install -C -o root -g admin -m 04750 "
                "'/Applications/Tel'\\''vo.app/Contents/Resources/OrvaneCore_arm64' "
                "'/Library/Application Support/io.telvo.app/core/OrvaneCore_arm64'; "
                "/usr/bin/xattr -cr '/Library/Application Support/io.telvo.app/core/OrvaneCore_arm64' "
                "2>/dev/null || true"));
        QCOMPARE(MacCorePlatform::appleScriptFor(QStringLiteral("echo \"a\\b\"")),
                 QStringLiteral("do shell script \"echo \\\"a\\\\b\\\"\" with administrator privileges"));

        PlatformScope scope(&mac);
        ScriptedToolRunner tools;
        QTemporaryFile core;
        QVERIFY(core.open());
        tools.onProgram(QStringLiteral("osascript"), ScriptedToolRunner::success());
        tools.onProgram(QStringLiteral("stat"), ScriptedToolRunner::success("root:admin -rwsr-x--- \n"));
        CoreInstaller installer(mac);
        QCOMPARE(runTask(installer.ensureInstalled(core.fileName(), QStringLiteral("OrvaneCore_arm64"))),
                 CoreInstallResult::installed);
        const auto osa = std::find_if(tools.calls.begin(), tools.calls.end(),
                                      [](const auto& c) { return c.program == QLatin1String("osascript"); });
        QVERIFY(osa != tools.calls.end());
        QCOMPARE(osa->arguments,
                 QStringList({QStringLiteral("-e"), MacCorePlatform::appleScriptFor(mac.buildInstallScript(
                                                        core.fileName(), installed))}));
    }

    void quotedPathsReachTheShellUnchanged() {
        for (const QString& path :
             {QStringLiteral("/tmp/it's here/core"), QStringLiteral("/tmp/$(touch x) `y` \"z\";")}) {
            QProcess sh;
            sh.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuote(path)});
            QVERIFY(sh.waitForFinished(5000));
            QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), path);
        }
    }

    void installOutcomes_data() {
        QTest::addColumn<ToolResult>("prompt");
        QTest::addColumn<QByteArray>("statAfter");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("cancelled") << ScriptedToolRunner::failure(1, "execution error: User canceled. (-128)")
                                   << QByteArray() << int(CoreInstallResult::userCancelled)
                                   << "[CoreInstaller] 用户取消授权";
        QTest::newRow("script failed")
            << ScriptedToolRunner::failure(1, "install: bad") << QByteArray()
            << int(CoreInstallResult::failed) << "[CoreInstaller] ❌ 授权脚本失败 exit=1 stderr=install: bad";
        QTest::newRow("no setuid after")
            << ScriptedToolRunner::success() << QByteArray("root:admin -rwxr-x---")
            << int(CoreInstallResult::failed) << "[CoreInstaller] ❌ 安装脚本退出 0 但目标 setuid 校验未通过";
        QTest::newRow("no osascript") << ToolResult() << QByteArray() << int(CoreInstallResult::failed)
                                      << "[CoreInstaller] ❌ 授权脚本失败 exit=-1";
    }
    void installOutcomes() {
        QFETCH(ToolResult, prompt);
        QFETCH(QByteArray, statAfter);
        QFETCH(int, expected);
        QFETCH(QString, logLine);
        MacCorePlatform mac;
        PlatformScope scope(&mac);
        ScriptedToolRunner tools;
        LogCapture log;
        tools.onProgram(QStringLiteral("osascript"), prompt);
        tools.onProgram(QStringLiteral("stat"), ScriptedToolRunner::success(statAfter));
        QTemporaryFile core;
        QVERIFY(core.open());
        CoreInstaller installer(mac);
        QCOMPARE(int(runTask(installer.ensureInstalled(core.fileName(), QStringLiteral("OrvaneCore_arm64")))),
                 expected);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    }

    void upToDateAndNotAFile() {
        QTemporaryDir dir;
        TempMacPlatform platform(dir.path());
        PlatformScope scope(&platform);
        ScriptedToolRunner tools;
        LogCapture log;
        const QString installed = dir.filePath(QStringLiteral("OrvaneCore_arm64"));
        QFile(installed).open(QIODevice::WriteOnly);
        QTemporaryFile core;
        QVERIFY(core.open());
        tools.onProgram(QStringLiteral("stat"), ScriptedToolRunner::success("root:wheel -rwsr-x---"));
        tools.on([](const QString&, const QStringList& a) { return a == QStringList{"-v"}; },
                 ScriptedToolRunner::success("v1.19.2"));
        CoreInstaller installer(platform);
        QCOMPARE(runTask(installer.ensureInstalled(core.fileName(), QStringLiteral("OrvaneCore_arm64"))),
                 CoreInstallResult::upToDate);
        QVERIFY(std::none_of(tools.calls.begin(), tools.calls.end(),
                             [](const auto& c) { return c.program == QLatin1String("osascript"); }));
        QCOMPARE(runTask(installer.ensureInstalled(dir.path(), QStringLiteral("OrvaneCore_arm64"))),
                 CoreInstallResult::failed);
        QVERIFY(log.contains(QStringLiteral("[CoreInstaller] ❌ bundle 路径不是 regular file: ") + dir.path() +
                             QStringLiteral(" (directory)")));
    }

    void linuxInstallThroughPkexec() {
        LinuxCorePlatform linuxPlatform(QStringLiteral("staff"), 20);
        QCOMPARE(linuxPlatform.buildInstallScript(
                     QStringLiteral("/opt/telvo/OrvaneCore_amd64"),
                     QStringLiteral("/usr/local/lib/io.telvo.app/core/OrvaneCore_amd64")),
                 QStringLiteral(
                     "set -e; /usr/bin/install -d -o root -g root -m 755 '/usr/local/lib/io.telvo.app'; "
                     "/usr/bin/install -d -o root -g root -m 755 '/usr/local/lib/io.telvo.app/core'; "
                     "/usr/bin/install -o root -g '20' -m 04750 '/opt/telvo/OrvaneCore_amd64' "
                     "'/usr/local/lib/io.telvo.app/core/OrvaneCore_amd64'"));
        const QList<QPair<QString, bool>> stats = {{"root:staff -rwsr-x---", true},
                                                   {"root:staff -rwsr-xr-x", false},
                                                   {"root:staff -rwsr-x--x", false},
                                                   {"root:wheel -rwsr-x---", false},
                                                   {"me:staff -rwsr-x---", false},
                                                   {"root:staff -rwxr-x---", false},
                                                   {"", false}};
        for (const auto& [out, ok] : stats)
            QVERIFY2(linuxPlatform.statShowsSetuidRoot(out) == ok, qPrintable(out));
        QCOMPARE(linuxPlatform.statArguments(QStringLiteral("/x")), QStringList({"-c", "%U:%G %A", "/x"}));

        PlatformScope scope(&linuxPlatform);
        ScriptedToolRunner tools;
        QTemporaryFile core;
        QVERIFY(core.open());
        CoreInstaller installer(linuxPlatform);
        tools.onProgram(QStringLiteral("pkexec"), ScriptedToolRunner::failure(126));
        QCOMPARE(runTask(installer.ensureInstalled(core.fileName(), QStringLiteral("OrvaneCore_amd64"))),
                 CoreInstallResult::userCancelled);
        const auto& call = tools.calls.last();
        QCOMPARE(call.program, QStringLiteral("pkexec"));
        QCOMPARE(call.arguments.mid(0, 2), QStringList({"/bin/sh", "-c"}));
        QVERIFY(call.arguments[2].contains(shellQuote(core.fileName())));
        ScriptedToolRunner none; // pkexec missing: not started
        QCOMPARE(runTask(installer.ensureInstalled(core.fileName(), QStringLiteral("OrvaneCore_amd64"))),
                 CoreInstallResult::failed);
    }
};

TELVO_TEST(CoreExecutableTest)
#include "CoreExecutableTest.moc"
