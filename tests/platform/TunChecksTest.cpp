/*
 * Feeds canned ifconfig, ip, route and netstat style output to the tunnel checks and compares
 * their verdicts, for the mac and the Linux backend alike. PlatformFixture puts the chosen backend
 * in place, ScriptedToolRunner answers its commands, and CountingPrivileged takes the calls that
 * would need elevated rights, so nothing on the host is run or changed. These must exist before
 * the check under test runs, since the checks are static calls that are handed no platform, runner
 * or channel.
 */
#include "core/TunSystemChecks.h"
#include "platform/PrivilegedChannel.h"
#include "platform/linux/LinuxTunPlatform.h"
#include "platform/mac/MacTunPlatform.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
// Any name other than "mac" yields the Linux backend, so a mistyped platform in a data row would
// quietly run as Linux.
std::unique_ptr<TunPlatform> backend(const QString& name) {
    if (name == QLatin1String("mac"))
        return std::make_unique<MacTunPlatform>();
    return std::make_unique<LinuxTunPlatform>();
}

// The scope is declared after the platform it points to, so it is destroyed first and no longer
// refers to the backend when that is freed. It is filled in the constructor body, once both
// members exist.
struct PlatformFixture {
    std::unique_ptr<TunPlatform> platform;
    explicit PlatformFixture(const QString& name) : platform(backend(name)) {
        tunPlatformScope.emplace(platform.get());
    }
    std::optional<ScopedInstance<TunPlatform>> tunPlatformScope;
};

// Notes the name of each method invoked and replies at once with `answer`, which a test may change
// between calls. The scope member comes last, so it ends before the other members are destroyed.
class CountingPrivileged : public PrivilegedChannel {
public:
    CountingPrivileged() : PrivilegedChannel(nullptr) {}
    QCoro::Task<MethodResponse> invoke(QString method, QVariantMap) override {
        methods.append(method);
        co_return answer;
    }
    MethodResponse answer = MethodResponse::success(true);
    QStringList methods;

private:
    ScopedInstance<PrivilegedChannel> m_scope{this};
};
} // namespace

// Lets a ToolResult travel through QVariant, which QTest data columns and QFETCH rely on.
Q_DECLARE_METATYPE(ToolResult)

class TunChecksTest : public QObject {
    Q_OBJECT
private slots:
    void verify_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("device");
        QTest::addColumn<ToolResult>("address");
        QTest::addColumn<ToolResult>("route");
        QTest::addColumn<bool>("carries");
        using T = ScriptedToolRunner;
        const ToolResult macAddr = T::success("utun4: flags=8051<UP>\n\tinet 198.18.0.1 --> 198.18.0.1\n");
        const ToolResult linuxAddr =
            T::success("7: utun4: <POINTOPOINT>\n    inet 198.18.0.1/30 scope global\n");
        QTest::newRow("mac: carries")
            << "mac"
            << "utun4" << macAddr << T::success("   route to: 1.1.1.1\n  interface: utun4\n") << true;
        // The name must match as a whole: "utun10" contains "utun1", so a plain substring search
        // would report true here.
        QTest::newRow("mac: utun1 is not utun10")
            << "mac"
            << "utun1" << macAddr << T::success("  interface: utun10\n  flags: <UP>\n") << false;
        // "inet6" begins with "inet", so the IPv4 address test must not accept it as a prefix. The
        // route does name utun4, which leaves the address as the sole reason for false.
        QTest::newRow("mac: only inet6") << "mac"
                                         << "utun4" << T::success("\tinet6 fe80::1 prefixlen 64\n")
                                         << T::success("interface: utun4\n") << false;
        QTest::newRow("mac: no device") << "mac"
                                        << "utun4" << T::failure(1) << T::success() << false;
        QTest::newRow("mac: route fails") << "mac"
                                          << "utun4" << macAddr << T::failure(1) << false;
        QTest::newRow("linux: carries")
            << "linux"
            << "utun4" << linuxAddr << T::success("1.1.1.1 dev utun4 src 198.18.0.1 uid 1000\n    cache\n")
            << true;
        QTest::newRow("linux: utun1 is not utun10")
            << "linux"
            << "utun1" << linuxAddr << T::success("1.1.1.1 dev utun10 src 198.18.0.1\n") << false;
        // The name is the very last text, with no space or newline behind it, so the end of the
        // output has to count as the end of the name.
        QTest::newRow("linux: device at the end")
            << "linux"
            << "utun4" << linuxAddr << T::success("1.1.1.1 dev utun4") << true;
        // The tunnel has its address, yet the route leaves through eth0: an address alone does not
        // mean the device carries traffic.
        QTest::newRow("linux: through the uplink")
            << "linux"
            << "utun4" << linuxAddr << T::success("1.1.1.1 via 10.0.0.1 dev eth0 src 10.0.0.2\n") << false;
        QTest::newRow("linux: no ip") << "linux"
                                      << "utun4" << ToolResult{} << T::success() << false;
    }
    void verify() {
        QFETCH(QString, platform);
        QFETCH(QString, device);
        QFETCH(ToolResult, address);
        QFETCH(ToolResult, route);
        QFETCH(bool, carries);
        PlatformFixture fx(platform);
        ScriptedToolRunner tools;
        // The commands come from the backend itself, so the scripted replies fit whatever program
        // and arguments it picks. The two replies are registered separately because one verdict
        // needs both outputs.
        const ToolCommand a = fx.platform->addressCommand(device);
        const ToolCommand r = fx.platform->routeCommand();
        tools.onExact(a.program, a.arguments, address);
        tools.onExact(r.program, r.arguments, route);
        QCOMPARE(runTask(TunOsVerifier::verify(device)), carries);
    }

    // Pins the literal mac commands, which the table-driven tests cannot do because they script
    // whatever command the backend returns.
    void macCommands() {
        MacTunPlatform mac;
        QCOMPARE(mac.addressCommand("utun4"), (ToolCommand{"/sbin/ifconfig", {"utun4"}}));
        QCOMPARE(mac.routeCommand(), (ToolCommand{"/sbin/route", {"-n", "get", "1.1.1.1"}}));
        QCOMPARE(mac.routeTableCommand(), (ToolCommand{"/usr/sbin/netstat", {"-rn", "-f", "inet"}}));
    }

    void leftoverRoutes_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("cleaned");
        QTest::newRow("mac: utun multicast")
            << "mac" << QByteArray("224.0.0/4  link#22  UmCS  utun3\n") << true;
        QTest::newRow("mac: long form") << "mac" << QByteArray("  224.0.0.0/4 link#22 UmCS utun0 \n") << true;
        QTest::newRow("mac: on en0") << "mac" << QByteArray("224.0.0/4 link#6 UmCS en0\n") << false;
        // Without a fourth field there is no interface name, so the route cannot be put down to a
        // tunnel and is left alone.
        QTest::newRow("mac: three fields") << "mac" << QByteArray("224.0.0.0/4 link#22 UmCS\n") << false;
        // Here the destination is the second word, after the route type, so a parser that expects
        // it first would miss this line.
        QTest::newRow("linux: local table")
            << "linux" << QByteArray("multicast 224.0.0.0/4 dev utun3 table local proto kernel scope link\n")
            << true;
        QTest::newRow("linux: main table")
            << "linux" << QByteArray("224.0.0.0/4 dev utun0 scope link\n") << true;
        QTest::newRow("linux: on eth0")
            << "linux" << QByteArray("224.0.0.0/4 dev eth0 scope link\n") << false;
    }
    void leftoverRoutes() {
        QFETCH(QString, platform);
        QFETCH(QByteArray, table);
        QFETCH(bool, cleaned);
        PlatformFixture fx(platform);
        ScriptedToolRunner tools;
        CountingPrivileged host;
        const ToolCommand t = fx.platform->routeTableCommand();
        tools.onExact(t.program, t.arguments, ScriptedToolRunner::success(table));
        QCOMPARE(runTask(MacOsRouteCleaner::cleanIfNeeded()), cleaned);
        // A leftover route leads to exactly one elevated call, and a clean table to none, so the
        // user is not asked for rights without need.
        QCOMPARE(host.methods, cleaned ? QStringList{"cleanupTunRoutesElevated"} : QStringList());
    }

    // Both kinds of refusal give false without throwing, but they are logged differently:
    // "cancelled" as the user's choice, an unimplemented method as an ignored failure.
    void routeCleanupRefused() {
        PlatformFixture fx("linux");
        ScriptedToolRunner tools;
        CountingPrivileged host;
        tools.fallback = ScriptedToolRunner::success("224.0.0.0/4 dev utun0 scope link\n");
        LogCapture log;
        host.answer = MethodResponse::error("cancelled");
        QVERIFY(!runTask(MacOsRouteCleaner::cleanIfNeeded()));
        QVERIFY(log.contains("[MacOsRouteCleaner] 用户取消了路由清理授权"));
        host.answer = MethodResponse::notImplemented();
        // Shows that the route is still detected, so the false that follows comes from the refused
        // cleanup and not from an empty result.
        QVERIFY(runTask(MacOsRouteCleaner::hasLeftoverMulticastRoutes()));
        QVERIFY(!runTask(MacOsRouteCleaner::cleanIfNeeded()));
        QVERIFY2(log.contains("[MacOsRouteCleaner] 路由清理异常(忽略): "),
                 qPrintable(log.lines().join("\n")));
    }

    void pppoe_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("names");
        // Names count only at the start of a line. The indented ppp9 belongs to the block above it
        // and is skipped, leaving ppp0 and ppp1.
        QTest::newRow("mac") << "mac"
                             << QByteArray("lo0: flags\nppp0: flags=8051\n  ppp9: indented\nppp1: flags\n")
                             << QStringList{"ppp0", "ppp1"};
        // The index in front and the "@eth0" link suffix are both cut off: "5: ppp12@eth0:"
        // becomes ppp12.
        QTest::newRow("linux") << "linux"
                               << QByteArray("1: lo: <LOOPBACK>\n4: ppp0: <POINTOPOINT> mtu 1492\n"
                                             "5: ppp12@eth0: <POINTOPOINT>\n")
                               << QStringList{"ppp0", "ppp12"};
        QTest::newRow("none") << "linux" << QByteArray("1: lo: <LOOPBACK>\n") << QStringList();
    }
    void pppoe() {
        QFETCH(QString, platform);
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, names);
        PlatformFixture fx(platform);
        ScriptedToolRunner tools;
        // The fallback answers whatever listing command the backend chooses, so this test checks
        // the parsing and not the command line.
        tools.fallback = ScriptedToolRunner::success(listing);
        QCOMPARE(runTask(NetworkInterfaceUtils::detectPppoeInterface()), names);
    }
};
TELVO_TEST(TunChecksTest)

#include "TunChecksTest.moc"
