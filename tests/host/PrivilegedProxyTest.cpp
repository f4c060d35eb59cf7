#include "FakeHostToolRunner.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include <BinaryMessenger.h>
#include <Elevation.h>
#include <HostChannels.h>
#include <LoginItem.h>
#include <MethodChannel.h>
#include <PrivilegedProxyChannel.h>
#include <PrivilegedScripts.h>
#include <SystemProxyCleanup.h>

#include <QProcess>
#include <QTest>

using namespace PrivilegedScripts;

namespace {
const QVariantList kBypass{"127.0.0.1", "192.168.0.0/16", "localhost", "*.local"};

QVariantMap enableArgs() {
    return {{"services", QVariantList{"Wi-Fi"}},
            {"host", "127.0.0.1"},
            {"port", 7890},
            {"socks", 7891},
            {"bypass", kBypass}};
}
QVariantMap with(QVariantMap map, const QString& key, const QVariant& value) {
    if (value.isValid())
        map.insert(key, value);
    else
        map.remove(key);
    return map;
}

DesktopUser testUser() {
    return {1000, 1001, "/home/ann", "/run/user/1000", "unix:path=/run/user/1000/bus"};
}

// Runs `script` in bash with `command` replaced by a recorder: each run gives one line of its
// arguments, each in <>.
QStringList wordsSeenBy(QString script, const QString& command) {
    script.replace(command + ' ', QStringLiteral("record "));
    script.insert(
        script.indexOf('\n') + 1,
        QStringLiteral("record() { for a in \"$@\"; do printf '<%s>' \"$a\"; done; printf '\\n'; }\n"));
    QProcess bash;
    bash.start("/bin/bash", {"-c", script});
    bash.waitForFinished(10000);
    return QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

class FakeElevation : public Elevation {
public:
    AdminRunOutcome outcome = AdminRunOutcome::success();
    QStringList scripts;
    QThread* thread = nullptr;
    AdminRunOutcome runAsAdministrator(const QString& script) override {
        scripts.append(script);
        thread = QThread::currentThread();
        return outcome;
    }
};
} // namespace

class PrivilegedProxyTest : public QObject {
    Q_OBJECT

private slots:
    // The answer given without a run: refused arguments never reach a script.
    void refusedCalls_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("code"); // empty: not implemented
        QTest::addColumn<QString>("message");
        const QString setMissing = "services/host/port/socks/bypass missing";
        const QString disableMissing = "services missing or empty";
        QTest::newRow("cleanup without arguments") << "cleanupTunRoutesElevated" << QVariant() << "bad_args"
                                                   << "arguments missing";
        QTest::newRow("unknown method without arguments") << "nope" << QVariant() << "bad_args"
                                                          << "arguments missing";
        QTest::newRow("arguments a list") << "setProxyElevated" << QVariant(QVariantList{}) << "bad_args"
                                          << "arguments missing";
        QTest::newRow("unknown method with a map") << "nope" << QVariant(QVariantMap{}) << ""
                                                   << "";
        QTest::newRow("method name case") << "SetProxyElevated" << QVariant(enableArgs()) << ""
                                          << "";
        const struct {
            const char* name;
            const char* key;
            QVariant value;
        } badSet[] = {
            {"services empty", "services", QVariantList{}},
            {"services not texts", "services", QVariantList{"Wi-Fi", 3}},
            {"services a text", "services", "Wi-Fi"},
            {"service with a line feed", "services", QVariantList{"Wi-Fi\n/bin/sh"}},
            {"service with a NUL", "services", QVariantList{QString("Wi") + QChar(0) + "Fi"}},
            {"host missing", "host", QVariant()},
            {"host empty", "host", ""},
            {"host with a command", "host", "127.0.0.1;reboot"},
            {"host with a blank", "host", "my host"},
            {"host label with a leading hyphen", "host", "-x.example"},
            {"port missing", "port", QVariant()},
            {"port a text", "port", "7890"},
            {"port a real", "port", 7890.5},
            {"port a truth value", "port", true},
            {"port zero", "port", 0},
            {"port past 65535", "port", 65536},
            {"port negative", "port", -1},
            {"socks a text", "socks", "7891"},
            {"socks past 65535", "socks", qlonglong(1) << 40},
            {"bypass missing", "bypass", QVariant()},
            {"bypass a text", "bypass", "localhost"},
            {"bypass with a quote", "bypass", QVariantList{"a'b"}},
            {"bypass with a blank", "bypass", QVariantList{"a b"}},
            {"bypass with a dollar", "bypass", QVariantList{"$(id)"}},
            {"bypass an option", "bypass", QVariantList{"-x"}},
            {"bypass empty entry", "bypass", QVariantList{""}},
        };
        for (const auto& row : badSet)
            QTest::newRow(row.name) << "setProxyElevated" << QVariant(with(enableArgs(), row.key, row.value))
                                    << "bad_args" << setMissing;
        QTest::newRow("disable without services")
            << "disableProxyElevated" << QVariant(QVariantMap{}) << "bad_args" << disableMissing;
        QTest::newRow("disable with empty services")
            << "disableProxyElevated" << QVariant(QVariantMap{{"services", QVariantList{}}}) << "bad_args"
            << disableMissing;
        QTest::newRow("disable with a number")
            << "disableProxyElevated" << QVariant(QVariantMap{{"services", QVariantList{1}}}) << "bad_args"
            << disableMissing;
        QTest::newRow("disable with a control character")
            << "disableProxyElevated" << QVariant(QVariantMap{{"services", QVariantList{"a\rb"}}})
            << "bad_args" << disableMissing;
        for (const QVariant& port : {QVariant(), QVariant("7890"), QVariant(0), QVariant(70000)})
            QTest::newRow(qPrintable("port report: " + port.toString()))
                << "setProxyPort" << QVariant(with({}, "port", port)) << "bad_args"
                << "port missing";
    }

    // The port App reports, and those of an elevated set, are kept for the shutdown clean-up; a
    // refused report adds nothing.
    void reportedPortsAreKept() {
        auto ports = std::make_shared<ReportedProxyPorts>();
        const PrivilegedProxyChannel channel(std::make_shared<FakeElevation>(), ports,
                                             PrivilegedProxyChannel::Scripts::linux, testUser());
        const auto reported = channel.prepare({"setProxyPort", QVariantMap{{"port", 6100}}});
        QVERIFY(std::get<MethodResponse>(reported).isSuccess());
        channel.prepare({"setProxyPort", QVariantMap{{"port", "6200"}}});
        channel.prepare({"setProxyElevated", enableArgs()});
        channel.prepare({"setProxyPort", QVariantMap{{"port", 6100}}});
        QCOMPARE(ports->ports(), (QList<int>{6100, 7890, 7891}));
    }
    void refusedCalls() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QString, code);
        QFETCH(QString, message);
        for (auto scripts : {PrivilegedProxyChannel::Scripts::mac, PrivilegedProxyChannel::Scripts::linux}) {
            const PrivilegedProxyChannel channel(std::make_shared<FakeElevation>(), nullptr, scripts,
                                                 testUser());
            const auto prepared = channel.prepare({method, arguments});
            const auto* response = std::get_if<MethodResponse>(&prepared);
            QVERIFY(response);
            if (code.isEmpty()) {
                QCOMPARE(int(response->kind), int(MethodResponse::Kind::notImplemented));
            } else {
                QCOMPARE(int(response->kind), int(MethodResponse::Kind::error));
                QCOMPARE(response->errorCode, code);
                QCOMPARE(response->errorMessage, message);
                QVERIFY(!response->errorDetails.isValid());
            }
        }
    }

    void acceptedCalls_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::newRow("typical") << "setProxyElevated" << QVariant(enableArgs());
        QTest::newRow("empty bypass")
            << "setProxyElevated" << QVariant(with(enableArgs(), "bypass", QVariantList{}));
        QTest::newRow("IPv6 host and 64-bit port")
            << "setProxyElevated"
            << QVariant(with(with(enableArgs(), "host", "::1"), "port", qlonglong(65535)));
        QTest::newRow("host name") << "setProxyElevated" << QVariant(with(enableArgs(), "host", "proxy.lan"));
        QTest::newRow("service with quotes, slash and brackets")
            << "setProxyElevated"
            << QVariant(with(enableArgs(), "services", QVariantList{"USB 10/100 LAN (2)", "Bob's \"Mac\""}));
        QTest::newRow("extra keys") << "setProxyElevated" << QVariant(with(enableArgs(), "extra", 1));
        QTest::newRow("disable") << "disableProxyElevated"
                                 << QVariant(QVariantMap{{"services", QVariantList{"Wi-Fi"}}});
        QTest::newRow("cleanup with keys") << "cleanupTunRoutesElevated" << QVariant(QVariantMap{{"x", 1}});
    }
    void acceptedCalls() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        const PrivilegedProxyChannel channel(std::make_shared<FakeElevation>(), nullptr,
                                             PrivilegedProxyChannel::Scripts::mac, testUser());
        const auto prepared = channel.prepare({method, arguments});
        QVERIFY(std::holds_alternative<QString>(prepared));
        QVERIFY(std::get<QString>(prepared).startsWith("#!/bin/bash\n"));
    }

    void macScriptsAsWritten() {
        const ProxySettings settings{
            {"Wi-Fi", "Bob's \"Mac\" LAN"}, "127.0.0.1", 7890, 7891, {"localhost", "*.local"}};
        const QString n = "/usr/sbin/networksetup ";
        const QString bob = "'Bob'\\''s \"Mac\" LAN'";
        QStringList expected{"#!/bin/bash", "set -e"};
        for (const QString& q : {QString("'Wi-Fi'"), bob}) {
            expected << n + "-setwebproxy " + q + " '127.0.0.1' 7890"
                     << n + "-setsecurewebproxy " + q + " '127.0.0.1' 7890"
                     << n + "-setsocksfirewallproxy " + q + " '127.0.0.1' 7891"
                     << n + "-setproxybypassdomains " + q + " 'localhost' '*.local'"
                     << n + "-setwebproxystate " + q + " on" << n + "-setsecurewebproxystate " + q + " on"
                     << n + "-setsocksfirewallproxystate " + q + " on";
        }
        QCOMPARE(macEnableScript(settings), expected.join('\n'));
        QCOMPARE(macDisableScript(settings.services),
                 QStringList({"#!/bin/bash", n + "-setwebproxystate 'Wi-Fi' off || true",
                              n + "-setsecurewebproxystate 'Wi-Fi' off || true",
                              n + "-setsocksfirewallproxystate 'Wi-Fi' off || true",
                              n + "-setwebproxystate " + bob + " off || true",
                              n + "-setsecurewebproxystate " + bob + " off || true",
                              n + "-setsocksfirewallproxystate " + bob + " off || true"})
                     .join('\n'));
        QCOMPARE(macRouteCleanupScript(),
                 "#!/bin/bash\n/sbin/route -n delete -net 224.0.0.0/4 2>/dev/null || true\n"
                 "/sbin/route -n delete -inet6 -net ff00:: 2>/dev/null || true\nexit 0");
        // With no bypass entry the line ends with the blank after the service.
        QVERIFY(macEnableScript({{"Wi-Fi"}, "127.0.0.1", 1, 2, {}})
                    .contains("-setproxybypassdomains 'Wi-Fi' \n"));
    }

    // bash itself reads every name as one unchanged word, whatever it holds.
    void namesReachTheToolUnchanged() {
        const QStringList services{"Bob's \"Mac\" LAN", "a $(touch /tmp/x) `id` \\ b", "'", "x'; reboot; '"};
        const QStringList lines =
            wordsSeenBy(macEnableScript({services, "127.0.0.1", 7890, 7891, {"*.local", "10.0.0.0/8"}}),
                        "/usr/sbin/networksetup");
        QCOMPARE(lines.size(), 7 * services.size());
        for (int i = 0; i < services.size(); ++i) {
            QCOMPARE(lines[7 * i], "<-setwebproxy><" + services[i] + "><127.0.0.1><7890>");
            QCOMPARE(lines[7 * i + 3], "<-setproxybypassdomains><" + services[i] + "><*.local><10.0.0.0/8>");
            QCOMPARE(lines[7 * i + 6], "<-setsocksfirewallproxystate><" + services[i] + "><on>");
        }
        const QStringList off = wordsSeenBy(macDisableScript(services), "/usr/sbin/networksetup");
        QCOMPARE(off.size(), 3 * services.size());
        QCOMPARE(off[3], "<-setwebproxystate><" + services[1] + "><off>");
    }

    void linuxScriptsSetTheDesktopProxyAsTheUser() {
        const QString script =
            linuxEnableScript({{"gnome"}, "127.0.0.1", 7890, 7891, {"localhost", "*.local"}}, testUser());
        QVERIFY(script.startsWith("#!/bin/bash\nset -e\n"));
        QVERIFY2(script.contains(
                     "as_user() { /usr/bin/setpriv --reuid=1000 --regid=1001 --init-groups /usr/bin/env "
                     "'HOME=/home/ann' 'XDG_RUNTIME_DIR=/run/user/1000' "
                     "'DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus' \"$@\"; }"),
                 qPrintable(script));
        const QString g = "/usr/bin/gsettings";
        QCOMPARE(
            wordsSeenBy(script, "as_user"),
            QStringList({"<" + g + "><set><org.gnome.system.proxy.http><host><'127.0.0.1'>",
                         "<" + g + "><set><org.gnome.system.proxy.http><port><7890>",
                         "<" + g + "><set><org.gnome.system.proxy.https><host><'127.0.0.1'>",
                         "<" + g + "><set><org.gnome.system.proxy.https><port><7890>",
                         "<" + g + "><set><org.gnome.system.proxy.socks><host><'127.0.0.1'>",
                         "<" + g + "><set><org.gnome.system.proxy.socks><port><7891>",
                         "<" + g + "><set><org.gnome.system.proxy><ignore-hosts><['localhost', '*.local']>",
                         "<" + g + "><set><org.gnome.system.proxy><mode><'manual'>"}));
        QVERIFY(linuxEnableScript({{"gnome"}, "h", 1, 2, {}}, testUser()).contains("ignore-hosts '@as []'"));
        QCOMPARE(wordsSeenBy(linuxDisableScript(testUser()), "as_user"),
                 QStringList({"<" + g + "><set><org.gnome.system.proxy><mode><'none'>"}));
        // An odd home directory stays one word too.
        DesktopUser odd = testUser();
        odd.home = "/home/o'neil $(id)";
        QVERIFY(linuxDisableScript(odd).contains("'HOME=/home/o'\\''neil $(id)'"));
    }

    void appleScriptElevation() {
        FakeHostToolRunner runner;
        AppleScriptElevation elevation(runner);
        const QString script = macRouteCleanupScript();
        QCOMPARE(int(elevation.runAsAdministrator(script).kind), int(AdminRunOutcome::Kind::success));
        const auto call = runner.calls().first();
        QCOMPARE(call.program, "/usr/bin/osascript");
        QCOMPARE(call.arguments.size(), 2);
        QCOMPARE(call.arguments[0], "-e");
        const QString source = call.arguments[1];
        const QString prefix = "do shell script \"echo '";
        const QString suffix = "' | /usr/bin/base64 -D | /bin/bash\" with administrator privileges";
        QVERIFY(source.startsWith(prefix) && source.endsWith(suffix));
        const QString base64 = source.mid(prefix.size(), source.size() - prefix.size() - suffix.size());
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(base64.toLatin1())), script);
        QVERIFY(!source.contains("route"));

        const struct {
            HostToolResult result;
            AdminRunOutcome::Kind kind;
            QString message;
        } cases[] = {
            {FakeHostToolRunner::exited(1, {}, "0:120: execution error: User canceled. (-128)\n"),
             AdminRunOutcome::Kind::cancelled, ""},
            {FakeHostToolRunner::exited(1, {}, "0:120: execution error: ** Error: x (14)\n"),
             AdminRunOutcome::Kind::failed, "AppleScript error 14: ** Error: x"},
            {FakeHostToolRunner::exited(1, {}, "garbage"), AdminRunOutcome::Kind::failed,
             "AppleScript error -1: Unknown AppleScript error"},
            {FakeHostToolRunner::notStarted(), AdminRunOutcome::Kind::failed, "Failed to start osascript"},
        };
        for (const auto& c : cases) {
            runner.answer = [&c](const QString&, const QStringList&) { return c.result; };
            const AdminRunOutcome outcome = elevation.runAsAdministrator(script);
            QCOMPARE(int(outcome.kind), int(c.kind));
            QCOMPARE(outcome.message, c.message);
        }
    }

    void pkexecElevation() {
        FakeHostToolRunner runner;
        PkexecElevation elevation(runner);
        QCOMPARE(int(elevation.runAsAdministrator("#!/bin/bash\nexit 0").kind),
                 int(AdminRunOutcome::Kind::success));
        QCOMPARE(runner.calls().first().program, "/usr/bin/pkexec");
        QCOMPARE(runner.calls().first().arguments, QStringList({"/bin/bash", "-c", "#!/bin/bash\nexit 0"}));
        const struct {
            HostToolResult result;
            AdminRunOutcome::Kind kind;
            QString message;
        } cases[] = {
            {FakeHostToolRunner::exited(126), AdminRunOutcome::Kind::cancelled, ""},
            {FakeHostToolRunner::exited(3, {}, "gsettings: no schema\n"), AdminRunOutcome::Kind::failed,
             "Script error 3: gsettings: no schema"},
            {FakeHostToolRunner::notStarted(), AdminRunOutcome::Kind::failed, "pkexec is not available"},
        };
        for (const auto& c : cases) {
            runner.answer = [&c](const QString&, const QStringList&) { return c.result; };
            const AdminRunOutcome outcome = elevation.runAsAdministrator("x");
            QCOMPARE(int(outcome.kind), int(c.kind));
            QCOMPARE(outcome.message, c.message);
        }
    }

    // Through the engine as App calls it: the run on a worker, one answer on the main thread.
    void channelAnswersThroughTheEngine_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << int(AdminRunOutcome::Kind::success) << ""
                                 << "";
        QTest::newRow("cancelled") << int(AdminRunOutcome::Kind::cancelled) << "cancelled"
                                   << "User cancelled authorization";
        QTest::newRow("failed") << int(AdminRunOutcome::Kind::failed) << "failed"
                                << "AppleScript error 1: no";
    }
    void channelAnswersThroughTheEngine() {
        QFETCH(int, outcome);
        QFETCH(QString, code);
        QFETCH(QString, message);
        auto elevation = std::make_shared<FakeElevation>();
        elevation->outcome = {AdminRunOutcome::Kind(outcome), "AppleScript error 1: no"};
        Engine engine;
        HostChannels::install(engine.hostMessenger(), "io.telvo.app",
                              std::make_shared<PrivilegedProxyChannel>(
                                  elevation, nullptr, PrivilegedProxyChannel::Scripts::mac, testUser()),
                              std::make_shared<LoginItem>("/x"));
        const MethodChannel app(engine.appMessenger(), "io.telvo.app/privileged_proxy");
        QThread* replyThread = nullptr;
        const QString method = "disableProxyElevated";
        const QVariant args = QVariantMap{{"services", QVariantList{"Wi-Fi"}}};
        const MethodResponse r = runTask([&]() -> QCoro::Task<MethodResponse> {
            auto call = app.invokeMethod(method, args);
            MethodResponse response = co_await std::move(call);
            replyThread = QThread::currentThread();
            co_return response;
        }());
        QCOMPARE(elevation->scripts, QStringList{macDisableScript({"Wi-Fi"})});
        QVERIFY(elevation->thread && elevation->thread != QThread::currentThread());
        QCOMPARE(replyThread, QThread::currentThread());
        if (code.isEmpty()) {
            QVERIFY(r.isSuccess());
            QCOMPARE(r.result, QVariant(true));
        } else {
            QCOMPARE(r.errorCode, code);
            QCOMPARE(r.errorMessage, message);
        }
    }

    void channelNamesFollowTheBundle() {
        QCOMPARE(HostChannels::privilegedProxyName("io.telvo.app"), "io.telvo.app/privileged_proxy");
        QCOMPARE(HostChannels::nativeTcpPingName("io.telvo.app"), "io.telvo.app/native_tcp_ping");
        QCOMPARE(HostChannels::privilegedProxyName(""), "io.orvane.app/privileged_proxy");
        QCOMPARE(HostChannels::kPowerEvents, "io.orvane.app/power_events");
    }
};

TELVO_TEST(PrivilegedProxyTest)
#include "PrivilegedProxyTest.moc"
