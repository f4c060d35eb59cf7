#include "core/CoreWarningBus.h"
#include "core/SystemProxyService.h"
#include "coreconfig/ProxyPortService.h"
#include "platform/PrivilegedChannel.h"
#include "platform/linux/LinuxNetworkSetup.h"
#include "platform/mac/MacNetworkSetup.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScopedInstance.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<SystemProxyFailureReason>)
Q_DECLARE_METATYPE(MethodResponse)
Q_DECLARE_METATYPE(ToolResult)

namespace {
const QString kNs = QStringLiteral("/usr/sbin/networksetup");

// The host's side of the administrator channel, answering from a script.
class ScriptedPrivileged : public PrivilegedChannel {
public:
    ScriptedPrivileged() : PrivilegedChannel(nullptr) {}
    QCoro::Task<MethodResponse> invoke(QString method, QVariantMap arguments) override {
        if (method == QLatin1String("setProxyPort")) {
            reportedPorts.append(arguments.value("port").toInt());
            co_return MethodResponse::success(true);
        }
        calls.append({method, arguments});
        co_return answer;
    }
    MethodResponse answer = MethodResponse::notImplemented();
    QList<QPair<QString, QVariantMap>> calls; // the elevated runs
    QList<int> reportedPorts;

private:
    ScopedInstance<PrivilegedChannel> m_scope{this};
};

// The port the system proxy points at, and the backend under test.
struct ProxyFixture {
    ProxyPortService ports;
    std::unique_ptr<NetworkSetup> setup;
    explicit ProxyFixture(std::unique_ptr<NetworkSetup> backend) : setup(std::move(backend)) {
        runTask(ports.load());
        proxyPortServiceScope.emplace(&ports);
        networkSetupScope.emplace(setup.get());
        SystemProxyService::lastFailureReason.reset();
    }
    ~ProxyFixture() {
        networkSetupScope.reset();
        proxyPortServiceScope.reset();
    }
    QString port() const { return QString::number(ports.mixedPort()); }
    std::optional<ScopedInstance<ProxyPortService>> proxyPortServiceScope;
    std::optional<ScopedInstance<NetworkSetup>> networkSetupScope;
};

QStringList argsOf(const ScriptedToolRunner& tools, const QString& program) {
    QStringList out;
    for (const auto& c : tools.calls)
        if (c.program == program)
            out.append(c.arguments.join(QLatin1Char(' ')));
    return out;
}

const QByteArray kTwoServices =
    "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\nEthernet\n";

// Runs `gsettings get` against the test's keyfile backend.
QString gsettingsGet(const QString& schema, const QString& key) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    p.waitForFinished(5000);
}
} // namespace

class SystemProxyTest : public QObject {
    Q_OBJECT
private slots:
    void macServiceList_data() {
        QTest::addColumn<ToolResult>("listing");
        QTest::addColumn<QStringList>("services");
        QTest::newRow("disabled and other tools' services skipped")
            << ScriptedToolRunner::success("note line\nWi-Fi\n*Ethernet\nClash Monitor\nThunderbolt Bridge\n"
                                           "ShadowRocket VPN\nSTASH\n\n")
            << QStringList{"Wi-Fi", "Thunderbolt Bridge"};
        QTest::newRow("lines kept untrimmed")
            << ScriptedToolRunner::success("note\n USB LAN \n") << QStringList{" USB LAN "};
        QTest::newRow("failed listing") << ScriptedToolRunner::failure(1) << QStringList{"Wi-Fi"};
        QTest::newRow("networksetup missing") << ToolResult{} << QStringList{"Wi-Fi"};
    }
    void macServiceList() {
        QFETCH(ToolResult, listing);
        QFETCH(QStringList, services);
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        tools.onExact(kNs, {"-listallnetworkservices"}, listing);
        QCOMPARE(runTask(SystemProxyService::listNetworkServices()), services);
    }

    void macEnableRunsEachStepForEveryService() {
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success(kTwoServices));
        tools.fallback = ScriptedToolRunner::success();
        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        const QString p = fx.port();
        const QString bypass =
            "127.0.0.1 192.168.0.0/16 10.0.0.0/8 172.16.0.0/12 localhost *.local *.sentry.io";
        QCOMPARE(argsOf(tools, kNs),
                 (QStringList{
                     "-listallnetworkservices", "-setwebproxy Wi-Fi 127.0.0.1 " + p,
                     "-setsecurewebproxy Wi-Fi 127.0.0.1 " + p, "-setsocksfirewallproxy Wi-Fi 127.0.0.1 " + p,
                     "-setwebproxy Ethernet 127.0.0.1 " + p, "-setsecurewebproxy Ethernet 127.0.0.1 " + p,
                     "-setsocksfirewallproxy Ethernet 127.0.0.1 " + p,
                     "-setproxybypassdomains Wi-Fi " + bypass, "-setproxybypassdomains Ethernet " + bypass,
                     "-setwebproxystate Wi-Fi on", "-setsecurewebproxystate Wi-Fi on",
                     "-setsocksfirewallproxystate Wi-Fi on", "-setwebproxystate Ethernet on",
                     "-setsecurewebproxystate Ethernet on", "-setsocksfirewallproxystate Ethernet on"}));
        // The bypass entries are separate arguments, never one joined word.
        QCOMPARE(tools.calls[7].arguments.size(), 9);
        QCOMPARE(SystemProxyService::lastFailureReason, std::nullopt);
    }

    void macEnableFailures_data() {
        QTest::addColumn<int>("wifiCode");
        QTest::addColumn<QByteArray>("wifiErr");
        QTest::addColumn<int>("ethernetCode");
        QTest::addColumn<MethodResponse>("elevated");
        QTest::addColumn<QByteArray>("groups");
        QTest::addColumn<bool>("result");
        QTest::addColumn<std::optional<SystemProxyFailureReason>>("reason");
        QTest::addColumn<int>("elevatedCalls");
        QTest::addColumn<int>("warning"); // -1: none
        using R = SystemProxyFailureReason;
        const auto none = MethodResponse::notImplemented();
        QTest::newRow("one of two set: partial success")
            << 0 << QByteArray() << 1 << none << QByteArray() << true << std::optional<R>() << 0 << -1;
        QTest::newRow("rights lock, password given")
            << 14 << QByteArray("  \n") << 14 << MethodResponse::success(true) << QByteArray() << true
            << std::optional<R>() << 1 << -1;
        QTest::newRow("rights lock, password dismissed")
            << 14 << QByteArray() << 14 << MethodResponse::error("cancelled") << QByteArray() << false
            << std::optional(R::userCancelledElevation) << 1 << -1;
        QTest::newRow("rights lock, no host handler, admin user")
            << 14 << QByteArray() << 14 << none << QByteArray("staff admin everyone\n") << false
            << std::optional(R::needsRootElevation) << 1 << int(CoreWarningType::macSystemProxyNeedsRoot);
        QTest::newRow("rights lock, host failed, not admin")
            << 14 << QByteArray() << 14 << MethodResponse::error("failed", "x")
            << QByteArray("staff administrators\n") << false << std::optional(R::notMacAdminUser) << 1
            << int(CoreWarningType::macSystemProxyNoAdmin);
        QTest::newRow("14 and 8: no such service") << 14 << QByteArray() << 8 << none << QByteArray() << false
                                                   << std::optional(R::invalidNetworkService) << 0 << -1;
        QTest::newRow("14 with a message and 1: unknown")
            << 14 << QByteArray("denied") << 1 << none << QByteArray() << false << std::optional(R::unknown)
            << 0 << -1;
    }
    void macEnableFailures() {
        QFETCH(int, wifiCode);
        QFETCH(QByteArray, wifiErr);
        QFETCH(int, ethernetCode);
        QFETCH(MethodResponse, elevated);
        QFETCH(QByteArray, groups);
        QFETCH(bool, result);
        QFETCH(std::optional<SystemProxyFailureReason>, reason);
        QFETCH(int, elevatedCalls);
        QFETCH(int, warning);
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        ScriptedPrivileged host;
        host.answer = elevated;
        QSignalSpy warnings(CoreWarningBus::instance(), &CoreWarningBus::warningRaised);
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success(kTwoServices));
        tools.onExact("/usr/bin/id", {"-Gn"}, ScriptedToolRunner::success(groups));
        auto failing = [](const QString& service) {
            return [service](const QString&, const QStringList& a) {
                return a.size() > 1 && a[1] == service && a[0].startsWith("-set") &&
                       a[0] != "-setproxybypassdomains";
            };
        };
        if (wifiCode)
            tools.on(failing("Wi-Fi"), ScriptedToolRunner::failure(wifiCode, wifiErr));
        if (ethernetCode)
            tools.on(failing("Ethernet"), ScriptedToolRunner::failure(ethernetCode));
        tools.fallback = ScriptedToolRunner::success();

        QCOMPARE(runTask(SystemProxyService::enableSystemProxy()), result);
        // The host learns the port before anything is set, whatever the outcome.
        QCOMPARE(host.reportedPorts, QList<int>{fx.ports.mixedPort()});
        QCOMPARE(SystemProxyService::lastFailureReason, reason);
        QCOMPARE(host.calls.size(), elevatedCalls);
        if (elevatedCalls) {
            QCOMPARE(host.calls[0].first, QStringLiteral("setProxyElevated"));
            const QVariantMap args = host.calls[0].second;
            QCOMPARE(args.value("services").toStringList(), (QStringList{"Wi-Fi", "Ethernet"}));
            QCOMPARE(args.value("host").toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(args.value("port").toInt(), fx.ports.mixedPort());
            QCOMPARE(args.value("socks").toInt(), fx.ports.mixedPort());
            QCOMPARE(args.value("bypass").toStringList(), SystemProxyService::bypassDomains());
        }
        QTest::qWait(0);
        QCOMPARE(warnings.size(), warning < 0 ? 0 : 1);
        if (warning >= 0)
            QCOMPARE(int(warnings.first().first().value<CoreWarning>().type), warning);
    }

    // Only a proxy that still points at this app's port is switched off.
    void macDisableLeavesTheUsersOwnProxy() {
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success(kTwoServices));
        const QByteArray ours = "Enabled: Yes\nServer: 127.0.0.1\nPort: " + fx.port().toUtf8() + "\n";
        tools.onExact(kNs, {"-getwebproxy", "Wi-Fi"}, ScriptedToolRunner::success(ours));
        tools.onExact(kNs, {"-getsecurewebproxy", "Wi-Fi"},
                      ScriptedToolRunner::success("Enabled: Yes\nServer: 127.0.0.1\nPort: 3128\n"));
        tools.onExact(
            kNs, {"-getsocksfirewallproxy", "Wi-Fi"},
            ScriptedToolRunner::success("Enabled: No\nServer: 127.0.0.1\nPort: " + fx.port().toUtf8()));
        tools.onExact(
            kNs, {"-getwebproxy", "Ethernet"},
            ScriptedToolRunner::success("Enabled: Yes\nServer: proxy.corp\nPort: " + fx.port().toUtf8()));
        tools.on([](const QString&, const QStringList& a) { return a[0].startsWith("-get"); },
                 ScriptedToolRunner::failure(1));
        tools.fallback = ScriptedToolRunner::success();
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QStringList switched;
        for (const QString& line : argsOf(tools, kNs))
            if (line.contains("state"))
                switched.append(line);
        QCOMPARE(switched, QStringList{"-setwebproxystate Wi-Fi off"});
    }

    void macDisableRetriesElevatedOnTheRightsLock() {
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        ScriptedPrivileged host;
        host.answer = MethodResponse::error("cancelled");
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success("note\nWi-Fi\n"));
        tools.on([](const QString&, const QStringList& a) { return a[0].startsWith("-get"); },
                 ScriptedToolRunner::success("Enabled: Yes\nServer: 127.0.0.1\nPort: " + fx.port().toUtf8()));
        tools.fallback = ScriptedToolRunner::failure(14);
        LogCapture log;
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].first, QStringLiteral("disableProxyElevated"));
        QCOMPARE(host.calls[0].second.value("services").toStringList(), QStringList{"Wi-Fi"});
        QVERIFY(log.contains("用户取消关闭授权"));
        QCOMPARE(SystemProxyService::lastFailureReason, std::nullopt);
    }

    // The desktop's real proxy setting, in a keyfile of a temporary home.
    void linuxSetsAndClearsTheDesktopProxy() {
        QTemporaryDir config;
        const ScopedEnv keyfile({{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config.path()}});
        ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
        const QString schema = LinuxNetworkSetup::kSchema;

        QCOMPARE(runTask(SystemProxyService::listNetworkServices()), QStringList{"gnome"});
        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'manual'"));
        for (const char* scheme : {"http", "https", "socks"}) {
            QCOMPARE(gsettingsGet(schema + '.' + scheme, "host"), QStringLiteral("'127.0.0.1'"));
            QCOMPARE(gsettingsGet(schema + '.' + scheme, "port"), fx.port());
        }
        QCOMPARE(gsettingsGet(schema, "ignore-hosts"),
                 QStringLiteral("['127.0.0.1', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/12', 'localhost', "
                                "'*.local', '*.sentry.io']"));
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'none'"));

        // A manual proxy of the user's own stays on.
        for (const char* scheme : {"http", "https", "socks"}) {
            gsettingsSet(schema + '.' + scheme, "host", "'10.0.0.5'");
            gsettingsSet(schema + '.' + scheme, "port", "3128");
        }
        gsettingsSet(schema, "mode", "'manual'");
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'manual'"));
    }

    // Switching off touches the desktop's proxy only while one of its three addresses is this app's
    // (loopback at the app's port); "ours" stands for that port in the table.
    void linuxDisableOnlyOurs_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("ports"); // http, https, socks
        QTest::addColumn<QString>("mode");
        QTest::newRow("all ours") << "127.0.0.1" << QStringList{"ours", "ours", "ours"} << "'none'";
        QTest::newRow("only socks ours") << "127.0.0.1" << QStringList{"3128", "3128", "ours"} << "'none'";
        QTest::newRow("loopback, another port")
            << "127.0.0.1" << QStringList{"3128", "3128", "1080"} << "'manual'";
        QTest::newRow("our port, another host")
            << "10.0.0.5" << QStringList{"ours", "ours", "ours"} << "'manual'";
    }
    void linuxDisableOnlyOurs() {
        QFETCH(QString, host);
        QFETCH(QStringList, ports);
        QFETCH(QString, mode);
        QTemporaryDir config;
        const ScopedEnv keyfile({{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config.path()}});
        ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
        const QString schema = LinuxNetworkSetup::kSchema;
        const QStringList schemes{"http", "https", "socks"};
        for (int i = 0; i < schemes.size(); ++i) {
            gsettingsSet(schema + '.' + schemes[i], "host", "'" + host + "'");
            gsettingsSet(schema + '.' + schemes[i], "port", ports[i] == "ours" ? fx.port() : ports[i]);
        }
        gsettingsSet(schema, "mode", "'manual'");
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(gsettingsGet(schema, "mode"), mode);
    }

    void linuxWithoutADesktopProxySaysSo_data() {
        QTest::addColumn<ToolResult>("probe");
        QTest::addColumn<QString>("line");
        QTest::newRow("no gsettings") << ToolResult{} << "未找到 gsettings，无法设置系统代理";
        QTest::newRow("no schema") << ScriptedToolRunner::failure(1, "No such schema") << "无法设置系统代理";
        ToolResult memory = ScriptedToolRunner::success("'none'\n");
        memory.stderrData =
            "GLib-GIO-Message: Using the 'memory' GSettings backend.  Your settings will not be saved";
        QTest::newRow("no desktop session") << memory << "没有桌面会话";
    }
    void linuxWithoutADesktopProxySaysSo() {
        QFETCH(ToolResult, probe);
        QFETCH(QString, line);
        ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
        ScriptedToolRunner tools;
        tools.onProgram("gsettings", probe);
        LogCapture log;
        QVERIFY(!runTask(SystemProxyService::enableSystemProxy()));
        QVERIFY(log.contains(line));
        QVERIFY(log.contains("无可用网络服务，跳过代理设置"));
        QCOMPARE(tools.calls.size(), 1); // nothing was set
    }
};
TELVO_TEST(SystemProxyTest)

#include "SystemProxyTest.moc"
