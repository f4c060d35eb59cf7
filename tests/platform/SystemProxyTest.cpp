/*
 * Runs SystemProxyService's switch-on, switch-off and service listing over the Mac and Linux
 * backends. The Mac cases, and Linux ones that need a tool to fail, answer external commands from
 * a ScriptedToolRunner; the other Linux cases let gsettings work on a private desktop and read the
 * values back. A ProxyFixture comes before any call to the service, since it loads the port and
 * puts the backend in place. The user's own settings pass from switch-on to switch-off in the
 * KeptProxySettings record, which outlives a fixture, so two fixtures in a row act as two runs of
 * the app.
 */
#include "HostToolRunner.h"
#include "SystemProxyCleanup.h"
#include "core/CoreWarningBus.h"
#include "core/SystemProxyService.h"
#include "coreconfig/ProxyPortService.h"
#include "platform/PrivilegedChannel.h"
#include "platform/linux/LinuxNetworkSetup.h"
#include "platform/mac/MacNetworkSetup.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/PrivateDesktopSettings.h"
#include "support/ScopedEnv.h"
#include "support/ScopedInstance.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// QTest keeps table cells in QVariant, so a type used in addColumn and QFETCH has to be declared
// as a metatype first.
Q_DECLARE_METATYPE(std::optional<SystemProxyFailureReason>)
Q_DECLARE_METATYPE(MethodResponse)
Q_DECLARE_METATYPE(ToolResult)

namespace {
const QString kNs = QStringLiteral("/usr/sbin/networksetup");

// The host's side of the administrator channel, answering from a script.
class ScriptedPrivileged : public PrivilegedChannel {
public:
    ScriptedPrivileged() : PrivilegedChannel(nullptr) {}
    // Port reports are answered and recorded apart from everything else. That leaves calls holding
    // just the elevated runs, so a test can count them without subtracting the report that comes
    // with a switch-on.
    QCoro::Task<MethodResponse> invoke(QString method, QVariantMap arguments) override {
        if (method == QLatin1String("setProxyPort")) {
            reportedPorts.append(arguments.value("port").toInt());
            co_return MethodResponse::success(true);
        }
        calls.append({method, arguments});
        co_return answer;
    }
    // Until a test sets it, the reply is that of a host with no handler for the method.
    MethodResponse answer = MethodResponse::notImplemented();
    QList<QPair<QString, QVariantMap>> calls; // the elevated runs
    QList<int> reportedPorts;

private:
    // Declared last, so it is built after the reply and the lists and destroyed before them: the
    // object is not registered while those members are gone.
    ScopedInstance<PrivilegedChannel> m_scope{this};
};

// The port the system proxy points at, and the backend under test.
struct ProxyFixture {
    ProxyPortService ports;
    std::unique_ptr<NetworkSetup> setup;
    // A fresh fixture starts with nothing kept of a user's settings; the next run of the same
    // machine (`fresh` false) finds what the last one kept.
    explicit ProxyFixture(std::unique_ptr<NetworkSetup> backend, bool fresh = true)
        : setup(std::move(backend)) {
        // The port is loaded before the service is put in scope, so nothing can ask for it too
        // early. This order is also why the two scopes are optionals filled here and not plain
        // members.
        runTask(ports.load());
        proxyPortServiceScope.emplace(&ports);
        networkSetupScope.emplace(setup.get());
        // This is static and survives from one test to the next; a reason left by an earlier
        // failure would break the checks for nullopt.
        SystemProxyService::lastFailureReason.reset();
        if (fresh)
            KeptProxySettings().remove();
    }
    // The scopes go in the reverse of the order they were set up, while the port service and
    // backend they point at still exist. The record on disk is left alone, which lets a later
    // fixture find it.
    ~ProxyFixture() {
        networkSetupScope.reset();
        proxyPortServiceScope.reset();
    }
    // Text, because the port is compared with command arguments and with what gsettings prints.
    QString port() const { return QString::number(ports.mixedPort()); }
    std::optional<ScopedInstance<ProxyPortService>> proxyPortServiceScope;
    std::optional<ScopedInstance<NetworkSetup>> networkSetupScope;
};

// Keeps the order of the calls, so a comparison checks the sequence too. Joining with spaces hides
// where one argument ends and the next begins; a test that cares about that must look at the
// recorded arguments themselves.
QStringList argsOf(const ScriptedToolRunner& tools, const QString& program) {
    QStringList out;
    for (const auto& c : tools.calls)
        if (c.program == program)
            out.append(c.arguments.join(QLatin1Char(' ')));
    return out;
}

// The first line is the tool's own notice and never a service, so this listing yields two
// services, Wi-Fi and Ethernet, in that order.
const QByteArray kTwoServices =
    "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\nEthernet\n";

// Returns the value as gsettings prints it: strings keep their single quotes, as in 'manual',
// while numbers are bare. Expected values have to be written in the same form.
QString gsettingsGet(const QString& schema, const QString& key) {
    return PrivateDesktopSettings::get(schema, key);
}
// The value must be in that same notation, quotes included. The result tells whether the write
// went through; a test that relies on the starting state should check it.
bool gsettingsSet(const QString& schema, const QString& key, const QString& value) {
    return PrivateDesktopSettings::set(schema, key, value);
}
} // namespace

class SystemProxyTest : public QObject {
    Q_OBJECT
private slots:
    void macServiceList_data() {
        QTest::addColumn<ToolResult>("listing");
        QTest::addColumn<QStringList>("services");
        // Of the eight lines, the first goes as the notice, the starred one as disabled, three for
        // carrying the name of another proxy tool and the last as blank. Two services remain.
        QTest::newRow("disabled and other tools' services skipped")
            << ScriptedToolRunner::success("note line\nWi-Fi\n*Ethernet\nClash Monitor\nThunderbolt Bridge\n"
                                           "ShadowRocket VPN\nSTASH\n\n")
            << QStringList{"Wi-Fi", "Thunderbolt Bridge"};
        // The name is later handed back to networksetup as an argument, so its outer spaces are
        // part of it: a trimmed name would no longer be the one listed.
        QTest::newRow("lines kept untrimmed")
            << ScriptedToolRunner::success("note\n USB LAN \n") << QStringList{" USB LAN "};
        // When the listing can't be had, by a bad exit or because the tool did not start, the
        // answer is the single service Wi-Fi and not an empty list.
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
        // Answers whatever has no rule of its own. The reads of the current settings therefore
        // succeed with empty output, and every set succeeds.
        tools.fallback = ScriptedToolRunner::success();
        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        const QString p = fx.port();
        const QString bypass =
            "127.0.0.1 192.168.0.0/16 10.0.0.0/8 172.16.0.0/12 localhost *.local *.sentry.io";
        // The order matters. All the reads come first, because after the first set the user's own
        // values are gone. Addresses and bypass lists follow for both services, and the switches
        // come last, so no proxy is turned on before its address is in place. Call 15, after one
        // listing, eight reads and six addresses, is the first bypass call: option, service and
        // seven entries make the 9 arguments checked below.
        QCOMPARE(argsOf(tools, kNs), (QStringList{"-listallnetworkservices",
                                                  "-getwebproxy Wi-Fi",
                                                  "-getsecurewebproxy Wi-Fi",
                                                  "-getsocksfirewallproxy Wi-Fi",
                                                  "-getproxybypassdomains Wi-Fi",
                                                  "-getwebproxy Ethernet",
                                                  "-getsecurewebproxy Ethernet",
                                                  "-getsocksfirewallproxy Ethernet",
                                                  "-getproxybypassdomains Ethernet",
                                                  "-setwebproxy Wi-Fi 127.0.0.1 " + p,
                                                  "-setsecurewebproxy Wi-Fi 127.0.0.1 " + p,
                                                  "-setsocksfirewallproxy Wi-Fi 127.0.0.1 " + p,
                                                  "-setwebproxy Ethernet 127.0.0.1 " + p,
                                                  "-setsecurewebproxy Ethernet 127.0.0.1 " + p,
                                                  "-setsocksfirewallproxy Ethernet 127.0.0.1 " + p,
                                                  "-setproxybypassdomains Wi-Fi " + bypass,
                                                  "-setproxybypassdomains Ethernet " + bypass,
                                                  "-setwebproxystate Wi-Fi on",
                                                  "-setsecurewebproxystate Wi-Fi on",
                                                  "-setsocksfirewallproxystate Wi-Fi on",
                                                  "-setwebproxystate Ethernet on",
                                                  "-setsecurewebproxystate Ethernet on",
                                                  "-setsocksfirewallproxystate Ethernet on"}));
        // The bypass entries are separate arguments, never one joined word.
        QCOMPARE(tools.calls[15].arguments.size(), 9);
        // A full success leaves no reason behind.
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
        // One service that took the settings is enough for success: Ethernet's exit code 1 leads
        // to no elevated run, no reason and no warning.
        QTest::newRow("one of two set: partial success")
            << 0 << QByteArray() << 1 << none << QByteArray() << true << std::optional<R>() << 0 << -1;
        // Exit code 14 from both services with nothing but white space on stderr counts as the
        // rights lock, and only that leads to an elevated run. If the host then succeeds, the
        // whole switch-on does.
        QTest::newRow("rights lock, password given")
            << 14 << QByteArray("  \n") << 14 << MethodResponse::success(true) << QByteArray() << true
            << std::optional<R>() << 1 << -1;
        // The user said no, so there is a reason for the caller but no warning on the bus.
        QTest::newRow("rights lock, password dismissed")
            << 14 << QByteArray() << 14 << MethodResponse::error("cancelled") << QByteArray() << false
            << std::optional(R::userCancelledElevation) << 1 << -1;
        // With the elevated run unavailable, the user's groups decide between the two reasons.
        // Here admin is one of them, so the account could do it with root rights.
        QTest::newRow("rights lock, no host handler, admin user")
            << 14 << QByteArray() << 14 << none << QByteArray("staff admin everyone\n") << false
            << std::optional(R::needsRootElevation) << 1 << int(CoreWarningType::macSystemProxyNeedsRoot);
        // The group must match as a whole word: administrators contains admin but does not make
        // the user one. A host error other than cancelled is treated like a missing handler.
        QTest::newRow("rights lock, host failed, not admin")
            << 14 << QByteArray() << 14 << MethodResponse::error("failed", "x")
            << QByteArray("staff administrators\n") << false << std::optional(R::notMacAdminUser) << 1
            << int(CoreWarningType::macSystemProxyNoAdmin);
        // One code that is not 14 rules out the rights lock, so no password is asked for, and the
        // 8 settles the reason.
        QTest::newRow("14 and 8: no such service") << 14 << QByteArray() << 8 << none << QByteArray() << false
                                                   << std::optional(R::invalidNetworkService) << 0 << -1;
        // A message on stderr also rules out the lock, even with code 14. Neither that nor the 1
        // has a reason of its own, so the result is unknown.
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
        // The spy has to be connected before the switch-on, since it records only what is raised
        // after that.
        QSignalSpy warnings(CoreWarningBus::instance(), &CoreWarningBus::warningRaised);
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success(kTwoServices));
        tools.onExact("/usr/bin/id", {"-Gn"}, ScriptedToolRunner::success(groups));
        // Builds a rule for one service's address and switch commands. Bypass commands are left
        // out and fall through to success, so the exit codes in the table come from the proxies
        // alone. The service name is captured by copy because the rule is used after this call has
        // returned.
        auto failing = [](const QString& service) {
            return [service](const QString&, const QStringList& a) {
                return a.size() > 1 && a[1] == service && a[0].startsWith("-set") &&
                       a[0] != "-setproxybypassdomains";
            };
        };
        // Code 0 adds no rule, so that service's commands reach the fallback and succeed. Only
        // Wi-Fi can carry a stderr text; Ethernet fails without one.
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
            // One elevated run covers both services and carries everything the unprivileged
            // commands would have set, with the same port for web and SOCKS.
            QCOMPARE(host.calls[0].first, QStringLiteral("setProxyElevated"));
            const QVariantMap args = host.calls[0].second;
            QCOMPARE(args.value("services").toStringList(), (QStringList{"Wi-Fi", "Ethernet"}));
            QCOMPARE(args.value("host").toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(args.value("port").toInt(), fx.ports.mixedPort());
            QCOMPARE(args.value("socks").toInt(), fx.ports.mixedPort());
            QCOMPARE(args.value("bypass").toStringList(), SystemProxyService::bypassDomains());
        }
        // Gives the event loop a turn, so a warning that was queued arrives before the count.
        // Without it a row with -1 could pass although a warning was on its way.
        QTest::qWait(0);
        QCOMPARE(warnings.size(), warning < 0 ? 0 : 1);
        // The spy is empty in the rows with -1, and first() on an empty list is not allowed.
        if (warning >= 0)
            QCOMPARE(int(warnings.first().first().value<CoreWarning>().type), warning);
    }

    // Only a proxy that still points at this app's port is switched off.
    void macDisableLeavesTheUsersOwnProxy() {
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success(kTwoServices));
        // All three lines have to match for a proxy to count as ours. The answers below each break
        // one: the secure proxy has another port, SOCKS is not enabled, and Ethernet's web proxy
        // has another server.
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
        // Takes the reads without an exact answer, such as Ethernet's secure and SOCKS proxies. A
        // proxy that can't be read must be left as it is, not switched off on suspicion.
        tools.on([](const QString&, const QStringList& a) { return a[0].startsWith("-get"); },
                 ScriptedToolRunner::failure(1));
        tools.fallback = ScriptedToolRunner::success();
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        // Only the on and off commands have state in their name, so this drops the listing and the
        // reads and leaves what was really switched.
        QStringList switched;
        for (const QString& line : argsOf(tools, kNs))
            if (line.contains("state"))
                switched.append(line);
        QCOMPARE(switched, QStringList{"-setwebproxystate Wi-Fi off"});
    }

    // Each service's own proxies and bypass list, read before ours are set, come back on the
    // switch-off where ours are still set.
    void macRestoresEachServicesOwnSettings() {
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success("note\nWi-Fi\n"));
        // The last line also contains the word Enabled, with a 0. The proxy must still be kept as
        // on, which the restore below shows by switching it on again.
        tools.onExact(kNs, {"-getwebproxy", "Wi-Fi"},
                      ScriptedToolRunner::success("Enabled: Yes\nServer: proxy.corp\nPort: 3128\n"
                                                  "Authenticated Proxy Enabled: 0\n"));
        // Switched off but with an address: both facts have to be kept.
        tools.onExact(kNs, {"-getsecurewebproxy", "Wi-Fi"},
                      ScriptedToolRunner::success("Enabled: No\nServer: proxy.corp\nPort: 3129\n"));
        // No server at all, so there is no address that could be put back later.
        tools.onExact(kNs, {"-getsocksfirewallproxy", "Wi-Fi"},
                      ScriptedToolRunner::success("Enabled: No\nServer: \nPort: 0\n"));
        tools.onExact(kNs, {"-getproxybypassdomains", "Wi-Fi"},
                      ScriptedToolRunner::success("*.corp\nintranet\n"));
        tools.fallback = ScriptedToolRunner::success();
        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        // The record must be written by the time the switch-on returns; if the app ended now, it
        // would be the only copy of the user's settings.
        QVERIFY(KeptProxySettings().load());

        // Now ours is what the reads show.
        ScriptedToolRunner after;
        // This second runner takes over from here and starts with no recorded calls, so the sets
        // collected below belong to the switch-off alone.
        after.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success("note\nWi-Fi\n"));
        after.on([](const QString&, const QStringList& a) { return a[0].startsWith("-get"); },
                 ScriptedToolRunner::success("Enabled: Yes\nServer: 127.0.0.1\nPort: " + fx.port().toUtf8()));
        after.fallback = ScriptedToolRunner::success();
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QStringList sets;
        for (const QString& line : argsOf(after, kNs))
            if (line.startsWith("-set"))
                sets.append(line);
        // The web proxy gets its address back and is on. The secure one gets its address too,
        // though it ends up off. SOCKS had no server, so it is only switched off. The two bypass
        // entries replace ours.
        QCOMPARE(sets,
                 (QStringList{"-setwebproxy Wi-Fi proxy.corp 3128", "-setwebproxystate Wi-Fi on",
                              "-setsecurewebproxy Wi-Fi proxy.corp 3129", "-setsecurewebproxystate Wi-Fi off",
                              "-setsocksfirewallproxystate Wi-Fi off",
                              "-setproxybypassdomains Wi-Fi *.corp intranet"}));
        // Once everything is back the record has to go, or a later switch-off would bring these
        // values back over newer ones.
        QVERIFY(!KeptProxySettings().load());
    }

    void macDisableRetriesElevatedOnTheRightsLock() {
        ProxyFixture fx(std::make_unique<MacNetworkSetup>());
        ScriptedToolRunner tools;
        ScriptedPrivileged host;
        host.answer = MethodResponse::error("cancelled");
        tools.onExact(kNs, {"-listallnetworkservices"}, ScriptedToolRunner::success("note\nWi-Fi\n"));
        // The reads must show our address, otherwise the switch-off finds nothing of ours and
        // never reaches the lock.
        tools.on([](const QString&, const QStringList& a) { return a[0].startsWith("-get"); },
                 ScriptedToolRunner::success("Enabled: Yes\nServer: 127.0.0.1\nPort: " + fx.port().toUtf8()));
        // Code 14 with empty stderr is the rights lock, here met by the commands that switch off.
        tools.fallback = ScriptedToolRunner::failure(14);
        LogCapture log;
        // Dismissed, the proxy stays on: the switch-off reports that it failed.
        QVERIFY(!runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].first, QStringLiteral("disableProxyElevated"));
        QCOMPARE(host.calls[0].second.value("services").toStringList(), QStringList{"Wi-Fi"});
        QVERIFY(log.contains("用户取消关闭授权"));
        // A dismissed password on the way out is logged but sets no failure reason, unlike the
        // same answer during a switch-on.
        QCOMPARE(SystemProxyService::lastFailureReason, std::nullopt);
    }

    // The desktop's real proxy setting, through dconf on a session bus of the test's own.
    void linuxSetsAndClearsTheDesktopProxy() {
        PrivateDesktopSettings desktop;
        // A failed check returns from the test, so nothing further is set unless the private
        // desktop is up. No scripted runner is in place here: the service runs the real gsettings.
        QVERIFY(desktop.ready());
        ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
        const QString schema = LinuxNetworkSetup::kSchema;

        // The Linux backend has no list of network services; the desktop stands in as a single one
        // called gnome.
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
        // One address of ours is enough. The mode is a single setting for all three, so the user's
        // two other addresses go quiet with it.
        QTest::newRow("only socks ours") << "127.0.0.1" << QStringList{"3128", "3128", "ours"} << "'none'";
        QTest::newRow("loopback, another port")
            << "127.0.0.1" << QStringList{"3128", "3128", "1080"} << "'manual'";
        // The port by itself proves nothing; the host must be loopback as well.
        QTest::newRow("our port, another host")
            << "10.0.0.5" << QStringList{"ours", "ours", "ours"} << "'manual'";
    }
    void linuxDisableOnlyOurs() {
        QFETCH(QString, host);
        QFETCH(QStringList, ports);
        QFETCH(QString, mode);
        PrivateDesktopSettings desktop;
        QVERIFY(desktop.ready());
        // Built before the desktop is filled, because the table's ours is replaced by this
        // fixture's port. Being fresh, it also leaves no record, so the switch-off can only set
        // the mode to 'none' and has nothing to restore.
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

    // The user's own desktop proxy comes back whole after ours, by every hand-back: the disconnect,
    // the next start after a killed run, the host's shutdown. Changed by the user meanwhile, it stays.
    void linuxKeepsAndRestoresTheUsersProxy_data() {
        QTest::addColumn<QString>("handBack");
        QTest::addColumn<bool>("pac");
        // Each way is run from a manual proxy and from an automatic one, which makes ten rows.
        for (const char* way :
             {"disconnect", "next start", "connect after a kill", "host shutdown", "changed meanwhile"}) {
            QTest::newRow(qPrintable(QStringLiteral("manual, ") + way)) << QString::fromLatin1(way) << false;
            QTest::newRow(qPrintable(QStringLiteral("auto, ") + way)) << QString::fromLatin1(way) << true;
        }
    }
    void linuxKeepsAndRestoresTheUsersProxy() {
        QFETCH(QString, handBack);
        QFETCH(bool, pac);
        PrivateDesktopSettings desktop;
        QVERIFY(desktop.ready());
        const QString schema = LinuxNetworkSetup::kSchema;
        // A plain name is a key of the main schema; two words are a child schema and its key. The
        // list covers more than the current mode uses, so a value lost in an idle setting is
        // noticed too.
        const QStringList keys{"mode",       "autoconfig-url", "ignore-hosts", "http host",
                               "http port",  "https host",     "https port",   "socks host",
                               "socks port", "ftp host",       "ftp port"};
        const auto all = [&] {
            QStringList values;
            for (const QString& k : keys) {
                // For example, http port splits into http and port and is read as port from the
                // schema ending in .http, while mode stays one part and is read from the main
                // schema.
                const QStringList parts = k.split(' ');
                values << (parts.size() == 1 ? gsettingsGet(schema, k)
                                             : gsettingsGet(schema + '.' + parts[0], parts[1]));
            }
            return values;
        };
        // Distinct values go into every setting before the switch-on, so one that is not restored
        // differs from the snapshot.
        for (const char* scheme : {"http", "https", "socks", "ftp"}) {
            QVERIFY(gsettingsSet(schema + '.' + scheme, "host", QStringLiteral("'proxy.corp.example'")));
            QVERIFY(gsettingsSet(schema + '.' + scheme, "port", QStringLiteral("3128")));
        }
        QVERIFY(gsettingsSet(schema, "ignore-hosts", "['intranet.example', '10.1.0.0/16']"));
        QVERIFY(gsettingsSet(schema, "autoconfig-url", "'http://wpad.corp.example/proxy.pac'"));
        QVERIFY(gsettingsSet(schema, "mode", pac ? "'auto'" : "'manual'"));
        const QStringList before = all();

        {
            // The inner block is one run of the app. At its end the fixture goes away, but the
            // desktop settings and the record stay, just as they would after a kill.
            ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
            QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
            QCOMPARE(gsettingsGet(schema + ".http", "host"), QStringLiteral("'127.0.0.1'"));
            // Ours is a manual proxy even where the user had an automatic one, so the auto rows
            // also need their mode restored.
            QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'manual'"));
            if (handBack == "disconnect") {
                QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
            } else if (handBack == "changed meanwhile") {
                // The user turns the proxy off while our addresses are still stored. The mode is
                // then theirs, and the switch-off must neither restore the old one nor keep the
                // record.
                QVERIFY(gsettingsSet(schema, "mode", "'none'"));
                QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
                QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'none'"));
                // Nothing is kept any more: a later hand-back has nothing of the old to put back.
                QVERIFY(!KeptProxySettings().load());
                // The desktop is meant to differ from the snapshot in this case, so the comparison
                // below does not apply.
                return;
            } else if (handBack == "host shutdown") {
                ProcessHostToolRunner runner;
                // The host side has no port service to ask. It recognises our proxy by the ports
                // reported to it, so the port must be added before the cleanup runs.
                auto reported = std::make_shared<ReportedProxyPorts>();
                reported->add(fx.ports.mixedPort());
                GsettingsCleanup(runner, reported).cleanupSystemProxy();
            }
            // "next start": the run is killed here, with ours still set.
        }
        if (handBack == "next start" || handBack == "connect after a kill") {
            QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'manual'"));
            // Passing false keeps the record of the killed run; a fresh fixture would delete it
            // and with it the user's settings.
            ProxyFixture nextRun(std::make_unique<LinuxNetworkSetup>(), false);
            // Connecting again finds our own dead proxy set: that is not the user's to keep.
            if (handBack == "connect after a kill")
                QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
            QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        }
        QCOMPARE(all(), before);
        QVERIFY(!KeptProxySettings().load());

        // A second connect after the restore keeps the same settings again.
        ProxyFixture again(std::make_unique<LinuxNetworkSetup>());
        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(all(), before);
    }

    // The app ended between writing the HTTP host and its port: the user's own proxy shows
    // 127.0.0.1 with the user's port 3128. What still holds any field of ours gets the user's
    // settings back, by the next start and by the host's shutdown alike; the record is the user's.
    void linuxRestoresAfterEndingBetweenHostAndPort_data() {
        QTest::addColumn<QString>("handBack");
        QTest::newRow("next start") << "next start";
        QTest::newRow("host shutdown") << "host shutdown";
    }
    void linuxRestoresAfterEndingBetweenHostAndPort() {
        QFETCH(QString, handBack);
        PrivateDesktopSettings desktop;
        QVERIFY(desktop.ready());
        const QString schema = LinuxNetworkSetup::kSchema;
        for (const char* scheme : {"http", "https", "socks"}) {
            QVERIFY(gsettingsSet(schema + '.' + scheme, "host", QStringLiteral("'proxy.corp.example'")));
            QVERIFY(gsettingsSet(schema + '.' + scheme, "port", QStringLiteral("3128")));
        }
        QVERIFY(gsettingsSet(schema, "mode", "'manual'"));
        // Kept outside the block, because the host's cleanup needs the port after the fixture that
        // loaded it is gone.
        int mixedPort = 0;
        {
            ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
            mixedPort = fx.ports.mixedPort();
            // Every setting goes to the desktop until the first port: there the run ends.
            ScriptedToolRunner tools;
            // Commands the rule accepts go to the real gsettings. A port command, with set first
            // and port as its third argument, is refused and fails, so the host is written and the
            // port is not. value() gives an empty string for a missing argument, so short commands
            // are fine.
            tools.passThrough([](const QString&, const QStringList& a) {
                return !(a.value(0) == "set" && a.value(2) == "port");
            });
            QVERIFY(!runTask(SystemProxyService::enableSystemProxy()));
        }
        // The desktop now shows a mix of both proxies. By address alone it would not count as
        // ours: linuxDisableOnlyOurs leaves loopback at 3128 untouched. Only the record tells the
        // two cases apart.
        QCOMPARE(gsettingsGet(schema + ".http", "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettingsGet(schema + ".http", "port"), QStringLiteral("3128"));
        const QFileInfo record(KeptProxySettings::defaultPath());
        QVERIFY(record.exists());
        // Read now, because the hand-back deletes the file. The check at the end uses this copy.
        const QFileDevice::Permissions recordMode = record.permissions();
        if (handBack == "next start") {
            ProxyFixture nextRun(std::make_unique<LinuxNetworkSetup>(), false);
            QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        } else {
            ProcessHostToolRunner runner;
            auto reported = std::make_shared<ReportedProxyPorts>();
            reported->add(mixedPort);
            GsettingsCleanup(runner, reported).cleanupSystemProxy();
        }
        // All three are checked, although only the HTTP host is known to have been overwritten:
        // the restore must not damage the others.
        for (const char* scheme : {"http", "https", "socks"}) {
            QCOMPARE(gsettingsGet(schema + '.' + scheme, "host"), QStringLiteral("'proxy.corp.example'"));
            QCOMPARE(gsettingsGet(schema + '.' + scheme, "port"), QStringLiteral("3128"));
        }
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'manual'"));
        QVERIFY(!KeptProxySettings().load());
        // The record held the user's settings: for the user's eyes only.
        QCOMPARE(recordMode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                               QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    // A switch-off that does not go through is reported, and what was kept stays for the next try.
    void linuxFailedSwitchOffIsReported() {
        ProxyFixture fx(std::make_unique<LinuxNetworkSetup>());
        ScriptedToolRunner tools;
        // The scripted reads show our port, so the switch-off has something to do and gets as far
        // as the failing set.
        tools.desktopProxyReadsAt(fx.ports.mixedPort());
        tools.on([](const QString&, const QStringList& a) { return a.value(0) == "set"; },
                 ScriptedToolRunner::failure(1, "dconf: permission denied"));
        // Saved after the fixture is built, since a fresh one removes the record.
        KeptProxySettings().save({{"gnome", {"'manual'"}}});
        LogCapture log;
        QVERIFY(!runTask(SystemProxyService::disableSystemProxy()));
        QVERIFY(log.contains("代理禁用失败(gnome)"));
        QVERIFY(KeptProxySettings().load());
        // The failed switch-off keeps the record and the fixture's destructor does not touch it,
        // so the test clears it itself.
        KeptProxySettings().remove();
    }

    void linuxWithoutADesktopProxySaysSo_data() {
        QTest::addColumn<ToolResult>("probe");
        QTest::addColumn<QString>("line");
        QTest::newRow("no gsettings") << ToolResult{} << "未找到 gsettings，无法设置系统代理";
        QTest::newRow("no schema") << ScriptedToolRunner::failure(1, "No such schema") << "无法设置系统代理";
        // The probe exits with success here, so the exit code is not enough. Only stderr tells
        // that the memory backend is in use, where a setting would be lost as soon as the
        // gsettings process ends.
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
        // Every gsettings call gets the same answer, whatever its arguments, so the first one
        // already settles the outcome.
        tools.onProgram("gsettings", probe);
        LogCapture log;
        QVERIFY(!runTask(SystemProxyService::enableSystemProxy()));
        QVERIFY(log.contains(line));
        // Two lines are expected: the particular cause from the table and then this general one,
        // saying that no service was available and the proxy was skipped.
        QVERIFY(log.contains("无可用网络服务，跳过代理设置"));
        QCOMPARE(tools.calls.size(), 1); // nothing was set
    }
};
// The include that follows brings in the code moc generates for the class above; a Q_OBJECT class
// defined in a source file needs it there.
TELVO_TEST(SystemProxyTest)

#include "SystemProxyTest.moc"
