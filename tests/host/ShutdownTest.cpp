/*
 * Tests what becomes of the desktop's proxy settings when the host shuts down, and how the real
 * Telvo process starts and ends. The quick tests give a clean-up a FakeHostToolRunner, whose
 * answer function plays gsettings or networksetup, and then compare the argument lists it
 * recorded. The slower ones run real tools and the real program against a temporary home, with the
 * environment from gsettingsEnv(). The clean-up tests share one idea: the ports held in
 * ReportedProxyPorts decide whether a proxy found on the desktop counts as the app's own.
 */
#include "FakeHostToolRunner.h"
#include "core/SystemProxyService.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/LogService.h"
#include "platform/PrivilegedChannel.h"
#include "platform/linux/LinuxNetworkSetup.h"
#include "support/AsyncTest.h"
#include "support/ScopedEnv.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include <BinaryMessenger.h>
#include <HostChannels.h>
#include <LoginItem.h>
#include <LogindPowerEvents.h>
#include <PrivilegedProxyChannel.h>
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

// Lets a test data column carry a HostToolResult, as networksetupListing_data() needs. The macro
// has to stand at global scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(HostToolResult)

namespace {
const QString kNetworksetup = "/usr/sbin/networksetup";
// A networksetup reply for a proxy that is on and points at port 7890. It counts as the app's only
// in a test that also reports 7890.
const QByteArray kOurs = "Enabled: Yes\nServer: 127.0.0.1\nPort: 7890\n";

// The runs expected for one service when all three of its proxies are the app's: every read first,
// then every switch-off. The order matters, because networksetupListing() compares the whole
// sequence.
QStringList macRuns(const QString& service) {
    return {"-getwebproxy|" + service,
            "-getsecurewebproxy|" + service,
            "-getsocksfirewallproxy|" + service,
            "-setwebproxystate|" + service + "|off",
            "-setsecurewebproxystate|" + service + "|off",
            "-setsocksfirewallproxystate|" + service + "|off"};
}
// Flattens each argument list to one string, so that {"get", "a", "b"} becomes "get|a|b" and a
// failed comparison prints readable lines. The calls keep their order.
QStringList joined(const QList<QStringList>& lists) {
    QStringList out;
    for (const QStringList& l : lists)
        out.append(l.join('|'));
    return out;
}
// Builds the shared set of ports as if the app had reported them one after another. An empty list
// stands for a run in which it set no proxy.
std::shared_ptr<ReportedProxyPorts> reported(QList<int> ports) {
    auto r = std::make_shared<ReportedProxyPorts>();
    for (int p : ports)
        r->add(p);
    return r;
}
// The desktop's answers to the seven reads of the clean-up.
std::function<HostToolResult(const QString&, const QStringList&)> desktop(QByteArray mode, QByteArray host,
                                                                          QByteArray port) {
    // Captures by copy, since the returned function is called after desktop() has returned. Only
    // the last argument of a read is looked at, so the proxies of all schemes give the same host
    // and port.
    return [=](const QString&, const QStringList& args) {
        // Anything but a read succeeds without changing the answers: after a switch-off the mode
        // still reads as before.
        if (args.first() != "get")
            return FakeHostToolRunner::exited(0);
        const QString key = args.last();
        return FakeHostToolRunner::exited(0, key == "mode" ? mode : key == "host" ? host : port);
    };
}
// Keeps only the runs that change something: "set|" is how a joined gsettings write begins, "-set"
// a networksetup one. Tests that care about the outcome can thus ignore how many reads led to it.
QStringList setsOf(const FakeHostToolRunner& runner) {
    QStringList out;
    for (const QString& line : joined(runner.argumentLists()))
        if (line.startsWith("set|") || line.startsWith("-set"))
            out.append(line);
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
        // appStarted() looks for the logs under this directory, so the two paths have to change
        // together.
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("GSETTINGS_BACKEND", "keyfile");
        // Lets the started program run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    // Runs the real gsettings and returns its trimmed output. String values keep the quotes the
    // tool prints, which is why callers compare with "'manual'" and not "manual". The exit code
    // becomes -1 when the program cannot be started, so a missing tool differs from a successful
    // run.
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
    // False both when gsettings is not installed (-1) and when it does not know the schema (a
    // non-zero status). Callers then skip the test rather than fail it.
    static bool haveDesktopSchema(const QProcessEnvironment& env) {
        int code = 0;
        gsettings(env, {"list-keys", "org.gnome.system.proxy"}, &code);
        return code == 0;
    }

    // Tells from the app's own log that it is up. The log files are encrypted, so each is
    // decrypted before the search. As long as the directory or the line does not exist the answer
    // is false, which lets callers poll it.
    static bool appStarted(const QString& home) {
        const QString logsDir = home + "/data/io.telvo.app/logs";
        for (const QFileInfo& f : QDir(logsDir).entryInfoList({"app_*.log"}, QDir::Files)) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly) &&
                LogService::readDecrypted(file.readAll()).contains("[Main] 🎉 runApp 开始"))
                return true;
        }
        return false;
    }

private slots:
    // The web engine and its hundred-odd libraries wait for the first support page: a started app
    // has App mapped and none of the engine.
    void startLoadsNoWebEngine() {
        QTemporaryDir home;
        QProcess telvo;
        telvo.setProcessEnvironment(gsettingsEnv(home.path()));
        telvo.setProcessChannelMode(QProcess::MergedChannels);
        telvo.start(QStringLiteral(TELVO_BIN_DIR "/Telvo"), {});
        QVERIFY2(telvo.waitForStarted(10000), qPrintable(telvo.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(appStarted(home.path()) || telvo.state() != QProcess::Running, 20000);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(telvo.processId()));
        const bool opened = maps.open(QIODevice::ReadOnly);
        // Read while the process is alive, because its /proc entry goes away with it. The checks
        // wait until it has been stopped, so a failed one does not return early with the program
        // still running.
        const QByteArray mapped = opened ? maps.readAll() : QByteArray();
        ::kill(pid_t(telvo.processId()), SIGTERM);
        if (!telvo.waitForFinished(15000))
            telvo.kill();
        QVERIFY(opened);
        // The ".so" belongs to the search: without it, libAppWeb.so alone would satisfy this check
        // too.
        QVERIFY(mapped.contains("/libApp.so"));
        QVERIFY(!mapped.contains("libQt6WebEngineCore"));
        QVERIFY(!mapped.contains("/libAppWeb.so"));
    }

    void networksetupListing_data() {
        QTest::addColumn<HostToolResult>("listing");
        QTest::addColumn<QStringList>("services");
        QTest::newRow("header and disabled service dropped")
            << FakeHostToolRunner::exited(0, "An asterisk (*) denotes that a network service is disabled.\n"
                                             "Wi-Fi\nEthernet\n*Bluetooth PAN\n")
            << QStringList{"Wi-Fi", "Ethernet"};
        // A listing that ran but named no service yields no service at all; the fallback list is
        // kept for a listing that could not be had or read.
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
        // Only the listing varies between rows. Each read then reports the app's proxy, while each
        // switch-off fails with status 1. As macRuns() still expects all three switch-offs for
        // every service, a failed one must not end the clean-up.
        runner.answer = [&](const QString&, const QStringList& args) {
            if (args == QStringList{"-listallnetworkservices"})
                return listing;
            return args.first().startsWith("-get") ? FakeHostToolRunner::exited(0, kOurs)
                                                   : FakeHostToolRunner::exited(1);
        };
        NetworksetupCleanup cleanup(runner, reported({7890}));
        cleanup.cleanupSystemProxy();
        QStringList expected{"-listallnetworkservices"};
        for (const QString& s : services)
            expected += macRuns(s);
        QCOMPARE(joined(runner.argumentLists()), expected);
        for (const auto& call : runner.calls()) {
            QCOMPARE(call.program, kNetworksetup);
            // No run may start with a zero or negative time-out, which would mean the time left
            // was used up, nor with more than the limit for one run.
            QVERIFY(call.timeoutMs > 0 && call.timeoutMs <= SystemProxyCleanup::kRunTimeoutMs);
        }
    }

    // Only what points at 127.0.0.1 and a port App reported is switched off: the user's own proxy,
    // and any proxy when App reported none, stay as they are.
    void onlyTheAppsProxyIsSwitchedOff_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<bool>("switchedOff");
        // Some rows end the values with a newline, as the tool prints them, and some do not: both
        // must read the same. The port on the desktop is 7890 in every row, so the ports column
        // alone decides whether it matches.
        QTest::newRow("manual, ours")
            << QByteArray("'manual'\n") << QByteArray("'127.0.0.1'\n") << QList<int>{7890} << true;
        QTest::newRow("manual, an earlier port of this run")
            << QByteArray("'manual'") << QByteArray("'127.0.0.1'") << QList<int>{6100, 7890} << true;
        QTest::newRow("manual, another port")
            << QByteArray("'manual'") << QByteArray("'127.0.0.1'") << QList<int>{6100} << false;
        QTest::newRow("manual, another host")
            << QByteArray("'manual'") << QByteArray("'10.0.0.5'") << QList<int>{7890} << false;
        QTest::newRow("automatic") << QByteArray("'auto'") << QByteArray("'127.0.0.1'") << QList<int>{7890}
                                   << false;
        QTest::newRow("no port reported")
            << QByteArray("'manual'") << QByteArray("'127.0.0.1'") << QList<int>{} << false;
    }
    void onlyTheAppsProxyIsSwitchedOff() {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, host);
        QFETCH(QList<int>, ports);
        QFETCH(bool, switchedOff);
        FakeHostToolRunner runner;
        runner.answer = desktop(mode, host, "7890\n");
        GsettingsCleanup(runner, reported(ports)).cleanupSystemProxy();
        QCOMPARE(setsOf(runner),
                 switchedOff ? QStringList{"set|org.gnome.system.proxy|mode|'none'"} : QStringList{});
        // With no port reported nothing could be the app's, so not even a read is run.
        if (ports.isEmpty())
            QCOMPARE(runner.calls().size(), 0);

        // The same check on macOS, proxy by proxy.
        FakeHostToolRunner mac;
        const QByteArray ours =
            "Enabled: Yes\nServer: " + host.mid(1, host.indexOf('\'', 1) - 1) + "\nPort: 7890\n";
        mac.answer = [&](const QString&, const QStringList& args) {
            if (args == QStringList{"-listallnetworkservices"})
                return FakeHostToolRunner::exited(0, "Wi-Fi\n");
            // Three proxies, three cases: the web proxy is the row's, the secure one has the right
            // host but the unreported port 3128, and the read of the SOCKS one fails. At most the
            // first may be switched off.
            if (args.first() == "-getwebproxy")
                return FakeHostToolRunner::exited(0, ours);
            if (args.first() == "-getsecurewebproxy")
                return FakeHostToolRunner::exited(0, "Enabled: Yes\nServer: 127.0.0.1\nPort: 3128\n");
            return FakeHostToolRunner::exited(args.first().startsWith("-get") ? 1 : 0);
        };
        NetworksetupCleanup(mac, reported(ports)).cleanupSystemProxy();
        const bool ourHost = host.contains("127.0.0.1") && !ports.isEmpty() && ports.contains(7890);
        QCOMPARE(setsOf(mac), ourHost ? QStringList{"-setwebproxystate|Wi-Fi|off"} : QStringList{});
    }

    // When the tool cannot be started nothing is known about the proxy, so no write may be tried.
    void gsettingsMissing() {
        FakeHostToolRunner runner;
        runner.answer = [](const QString&, const QStringList&) { return FakeHostToolRunner::notStarted(); };
        GsettingsCleanup(runner, reported({7890})).cleanupSystemProxy();
        QCOMPARE(setsOf(runner), QStringList{});
    }

    // A tool that never returns holds the clean-up up for one run's time-out at most, and the
    // deadline ends it even when every run would wait.
    void cleanupIsBounded() {
        QTemporaryDir bin;
        QFile tool(bin.path() + "/hang");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\nexec sleep 60\n");
        // Closed before it is run: the text has to reach the file, and Linux refuses to execute a
        // file that is open for writing.
        tool.close();
        tool.setPermissions(tool.permissions() | QFile::ExeOwner);
        // Every run of the clean-up becomes the hanging tool.
        class HangingRunner : public HostToolRunner {
        public:
            explicit HangingRunner(QString tool) : m_tool(std::move(tool)) {}
            HostToolResult run(const QString&, const QStringList&, int timeoutMs,
                               const QByteArray&) override {
                // Swaps the program and its arguments but passes the time-out on, so the limits
                // measured are the ones the clean-up itself chose.
                return m_real.run(m_tool, {}, timeoutMs);
            }
            ProcessHostToolRunner m_real;
            QString m_tool;
        };
        HangingRunner runner(tool.fileName());
        // The last argument sets the deadline to 3000 ms. The check below allows twice that for
        // slow machines, still far less than the 60 seconds a single run of the script would take.
        GsettingsCleanup cleanup(runner, reported({7890}), 3000);
        QElapsedTimer timer;
        timer.start();
        cleanup.cleanupSystemProxy();
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
    }

    void registersOnce() {
        FakeHostToolRunner runner;
        runner.answer = desktop("'manual'", "'127.0.0.1'", "7890");
        // A connection name that was never opened gives a disconnected bus, so no real power-off
        // can reach the test and the signal is emitted by hand.
        LogindPowerEvents noBus(QDBusConnection(QStringLiteral("no bus")));
        QVERIFY(!noBus.isWatching());
        ShutdownHandler handler(std::make_unique<GsettingsCleanup>(runner, reported({7890})));
        handler.registerNotifications(&noBus);
        handler.registerNotifications(&noBus);
        QVERIFY(handler.isRegistered());
        emit noBus.willPowerOff();
        // Were the second registration to connect again and repeat the clean-up, there would be 16
        // calls, as the fake goes on answering 'manual'.
        QCOMPARE(runner.calls().size(), 8); // seven reads, one switch-off
    }

    // App reports its port over the real channel when it sets the desktop proxy; the host's
    // clean-up then clears that proxy in the real gsettings, and a proxy of another program stays.
    void reportedProxyIsClearedAtShutdown() {
        QTemporaryDir home;
        const QProcessEnvironment env = gsettingsEnv(home.path());
        if (!haveDesktopSchema(env))
            QSKIP("gsettings or the desktop proxy schema is missing (scripts/deps.sh installs them)");
        // Sets the same store for this process, whose own tool runs are not given env. Otherwise
        // they would work on other settings than the ones gsettings(env, ...) reads back.
        const ScopedEnv keyfile(
            {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", env.value("XDG_CONFIG_HOME")}});
        Engine engine;
        // The channel and the clean-up below share this object: what the app reports through the
        // first is what the second goes by.
        auto ports = std::make_shared<ReportedProxyPorts>();
        HostChannels::install(engine.hostMessenger(), "io.telvo.app",
                              std::make_shared<PrivilegedProxyChannel>(nullptr, ports),
                              std::make_shared<LoginItem>("/x"));
        PrivilegedChannel app(engine.appMessenger());
        // Each scope is declared after the object it refers to, so on leaving the test it is
        // destroyed first and no instance pointer outlives its object.
        ScopedInstance<PrivilegedChannel> privilegedChannelScope{&app};
        LinuxNetworkSetup setup;
        ScopedInstance<NetworkSetup> networkSetupScope{&setup};
        ProxyPortService portService;
        runTask(portService.load());
        ScopedInstance<ProxyPortService> proxyPortServiceScope{&portService};

        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy", "mode"}), "'manual'");
        // Exactly one port, the one in use: the list would differ if nothing had arrived over the
        // channel.
        QCOMPARE(ports->ports(), QList<int>{portService.mixedPort()});
        ProcessHostToolRunner runner;
        GsettingsCleanup cleanup(runner, ports);
        cleanup.cleanupSystemProxy();
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy", "mode"}), "'none'");

        // Plays another program by changing the ports alone. The host stays as enabling the proxy
        // left it, so the port is what must tell the two apart.
        for (const char* scheme : {"http", "https", "socks"})
            gsettings(env, {"set", QStringLiteral("org.gnome.system.proxy.") + scheme, "port", "3128"});
        gsettings(env, {"set", "org.gnome.system.proxy", "mode", "manual"});
        cleanup.cleanupSystemProxy();
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    }

    void quitSignalEndsCleanlyAndLeavesAForeignProxy_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void quitSignalEndsCleanlyAndLeavesAForeignProxy() {
        QFETCH(int, signalNumber);
        QTemporaryDir home;
        const QProcessEnvironment env = gsettingsEnv(home.path());
        if (!haveDesktopSchema(env))
            QSKIP("gsettings or the desktop proxy schema is missing (scripts/deps.sh installs them)");
        // Set up before the program starts, with the local host and port 7890, so that it looks as
        // much like the app's proxy as it can.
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
        QTRY_VERIFY_WITH_TIMEOUT(appStarted(home.path()) || telvo.state() != QProcess::Running, 20000);
        // The wait above also ends when the program has died, so this tells the two outcomes apart
        // before a signal is sent to the process id.
        QVERIFY2(telvo.state() == QProcess::Running, telvo.readAll().constData());
        ::kill(pid_t(telvo.processId()), signalNumber);
        const bool ended = telvo.waitForFinished(15000);
        if (!ended)
            telvo.kill();
        const QByteArray output = telvo.readAll();
        // A process ended by the signal's default action would show up as CrashExit. A normal exit
        // with 0 means the signal was handled and the event loop left in order.
        QVERIFY2(ended && telvo.exitStatus() == QProcess::NormalExit && telvo.exitCode() == 0,
                 output.constData());
        // App set no proxy in this run, so the one at 7890 is another program's and stays.
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy", "mode"}), "'manual'");
        QCOMPARE(gsettings(env, {"get", "org.gnome.system.proxy.http", "port"}), "7890");
    }
};

TELVO_TEST(ShutdownTest)
#include "ShutdownTest.moc"
