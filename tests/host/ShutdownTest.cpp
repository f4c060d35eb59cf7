#include "FakeHostToolRunner.h"
#include "diagnostics/LogService.h"
#include "support/TestMain.h"

#include <LogindPowerEvents.h>
#include <ShutdownHandler.h>
#include <SystemProxyCleanup.h>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

Q_DECLARE_METATYPE(HostToolResult)

namespace {
const QString kNetworksetup = "/usr/sbin/networksetup";

QStringList offRuns(const QString& service) {
    return {"-setwebproxystate|" + service + "|off", "-setsecurewebproxystate|" + service + "|off",
            "-setsocksfirewallproxystate|" + service + "|off"};
}
QStringList joined(const QList<QStringList>& lists) {
    QStringList out;
    for (const QStringList& l : lists)
        out.append(l.join('|'));
    return out;
}
} // namespace

class ShutdownTest : public QObject {
    Q_OBJECT

    static QProcessEnvironment gsettingsEnv(const QString& home) {
        // The keyfile backend keeps the settings in a file under the test's home, shared by every
        // process that is given it; nothing of the machine's desktop settings is read or written.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    static QString gsettings(const QProcessEnvironment& env, const QStringList& args,
                             int* exitCode = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("gsettings", args);
        p.waitForFinished(10000);
        if (exitCode)
            *exitCode = p.error() == QProcess::FailedToStart ? -1 : p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private slots:
    void networksetupListing_data() {
        QTest::addColumn<HostToolResult>("listing");
        QTest::addColumn<QStringList>("services");
        QTest::newRow("header and disabled service dropped")
            << FakeHostToolRunner::exited(0, "An asterisk (*) denotes that a network service is disabled.\n"
                                             "Wi-Fi\nEthernet\n*Bluetooth PAN\n")
            << QStringList{"Wi-Fi", "Ethernet"};
        QTest::newRow("no usable line")
            << FakeHostToolRunner::exited(0, "An asterisk (*) denotes...\n\n") << QStringList{};
        QTest::newRow("exit status not read")
            << FakeHostToolRunner::exited(4, "Wi-Fi\n") << QStringList{"Wi-Fi"};
        QTest::newRow("cannot start")
            << FakeHostToolRunner::notStarted() << NetworksetupCleanup::fallbackServices();
        QTest::newRow("not UTF-8") << FakeHostToolRunner::exited(0, "Wi-Fi\n\xff\xfe\n")
                                   << NetworksetupCleanup::fallbackServices();
    }
    void networksetupListing() {
        QFETCH(HostToolResult, listing);
        QFETCH(QStringList, services);
        FakeHostToolRunner runner;
        runner.answer = [&](const QString&, const QStringList& args) {
            return args == QStringList{"-listallnetworkservices"} ? listing : FakeHostToolRunner::exited(1);
        };
        NetworksetupCleanup cleanup(runner);
        cleanup.cleanupSystemProxy();
        QStringList expected{"-listallnetworkservices"};
        for (const QString& s : services)
            expected += offRuns(s);
        QCOMPARE(joined(runner.argumentLists()), expected);
        for (const auto& call : runner.calls()) {
            QCOMPARE(call.program, kNetworksetup);
            QVERIFY(call.timeoutMs > 0 && call.timeoutMs <= SystemProxyCleanup::kRunTimeoutMs);
        }
    }

    void gsettingsSwitchesOnlyAManualProxyOff_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("switchedOff");
        QTest::newRow("manual") << QByteArray("'manual'\n") << true;
        QTest::newRow("automatic") << QByteArray("'auto'\n") << false;
        QTest::newRow("none") << QByteArray("'none'\n") << false;
        QTest::newRow("no gsettings") << QByteArray() << false;
    }
    void gsettingsSwitchesOnlyAManualProxyOff() {
        QFETCH(QByteArray, mode);
        QFETCH(bool, switchedOff);
        FakeHostToolRunner runner;
        runner.answer = [&](const QString&, const QStringList& args) {
            if (mode.isEmpty())
                return FakeHostToolRunner::notStarted();
            return args.first() == "get" ? FakeHostToolRunner::exited(0, mode)
                                         : FakeHostToolRunner::exited(0);
        };
        GsettingsCleanup(runner).cleanupSystemProxy();
        QStringList expected{"get|org.gnome.system.proxy|mode"};
        if (switchedOff)
            expected << "set|org.gnome.system.proxy|mode|none";
        QCOMPARE(joined(runner.argumentLists()), expected);
    }

    // A tool that never returns holds the clean-up up for one run's time-out at most, and the
    // deadline ends it even when every run would wait.
    void cleanupIsBounded() {
        QTemporaryDir bin;
        QFile tool(bin.path() + "/hang");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\nexec sleep 60\n");
        tool.close();
        tool.setPermissions(tool.permissions() | QFile::ExeOwner);
        class HangingCleanup : public SystemProxyCleanup {
        public:
            HangingCleanup(HostToolRunner& r, QString tool)
                : SystemProxyCleanup(r, 3000), m_tool(std::move(tool)) {}
            QStringList networkServices() override { return {"a", "b", "c", "d"}; }
            void disableProxyForService(const QString&) override { run(m_tool, {}); }
            QString m_tool;
        };
        ProcessHostToolRunner runner;
        HangingCleanup cleanup(runner, tool.fileName());
        QElapsedTimer timer;
        timer.start();
        cleanup.cleanupSystemProxy();
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
    }

    void registersOnce() {
        FakeHostToolRunner runner;
        runner.answer = [](const QString&, const QStringList&) {
            return FakeHostToolRunner::exited(0, "'manual'");
        };
        LogindPowerEvents noBus(QDBusConnection(QStringLiteral("no bus")));
        QVERIFY(!noBus.isWatching());
        ShutdownHandler handler(std::make_unique<GsettingsCleanup>(runner));
        handler.registerNotifications(&noBus);
        handler.registerNotifications(&noBus);
        QVERIFY(handler.isRegistered());
        emit noBus.willPowerOff();
        QCOMPARE(runner.calls().size(), 2); // one get, one set
    }

    void sigtermClearsTheSystemProxy() {
        QTemporaryDir home;
        const QProcessEnvironment env = gsettingsEnv(home.path());
        int code = 0;
        gsettings(env, {"list-keys", "org.gnome.system.proxy"}, &code);
        if (code != 0)
            QSKIP("gsettings or the desktop proxy schema is missing (scripts/deps.sh installs them)");
        gsettings(env, {"set", "org.gnome.system.proxy.http", "host", "127.0.0.1"});
        gsettings(env, {"set", "org.gnome.system.proxy.http", "port", "7890"});
        gsettings(env, {"set", "org.gnome.system.proxy", "mode", "manual"});
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy", "mode"}), "'manual'");

        QProcess telvo;
        telvo.setProcessEnvironment(env);
        telvo.setProcessChannelMode(QProcess::MergedChannels);
        telvo.start(QStringLiteral(TELVO_BIN_DIR "/Telvo"), {});
        QVERIFY2(telvo.waitForStarted(10000), qPrintable(telvo.errorString()));
        // Running once App has logged its start, well past the host's signal set-up.
        const QString logsDir = home.path() + "/data/io.telvo.app/logs";
        auto started = [&] {
            for (const QFileInfo& f : QDir(logsDir).entryInfoList({"app_*.log"}, QDir::Files)) {
                QFile file(f.filePath());
                if (file.open(QIODevice::ReadOnly) &&
                    LogService::readDecrypted(file.readAll()).contains("[Main] 🎉 runApp 开始"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(started() || telvo.state() != QProcess::Running, 20000);
        QVERIFY2(telvo.state() == QProcess::Running, telvo.readAll().constData());
        ::kill(pid_t(telvo.processId()), SIGTERM);
        const bool ended = telvo.waitForFinished(15000);
        if (!ended)
            telvo.kill();
        const QByteArray output = telvo.readAll();
        QVERIFY2(ended && telvo.exitStatus() == QProcess::NormalExit && telvo.exitCode() == 0,
                 output.constData());
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy", "mode"}), "'none'");
        // Only switched off: the address stays for the next time.
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy.http", "host"}), "'127.0.0.1'");
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy.http", "port"}), "7890");
    }
};

TELVO_TEST(ShutdownTest)
#include "ShutdownTest.moc"
