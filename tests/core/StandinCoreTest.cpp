#include "support/StandinCore.h"
#include "base/ConfigHandoff.h"
#include "base/Json.h"
#include "core/ControllerHttp.h"
#include "core/MihomoCoreService.h"
#include "support/AsyncTest.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QCoroAbstractSocket>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Compares a JSON value and shows it when it differs.
#define JCOMPARE(actual, expected) QVERIFY2(Json(actual) == Json(expected), Json(actual).dump().c_str())

namespace {
const QString secret = QStringLiteral("t0p-secret");

struct Reply {
    int status = 0;
    Json body;
};

Reply call(int port, const QByteArray& method, const QString& path, const QByteArray& body = {},
           const QString& bearer = secret) {
    ControllerHttp http;
    ControllerEndpoint::Headers headers = {{"Content-Type", "application/json"}};
    if (!bearer.isNull())
        headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
    const ControllerReply r = runTask(
        http.send(method, QStringLiteral("http://127.0.0.1:%1").arg(port) + path, headers, body, 10000));
    Reply out;
    out.status = r.status;
    if (!r.body.isEmpty())
        out.body = Json::parse(r.body.toStdString(), nullptr, false);
    return out;
}

// Sends a request through the mixed port (the target server runs in this process, so every wait
// goes through the event loop) and returns all that came back.
QCoro::Task<QByteArray> exchange(QNetworkProxy::ProxyType type, int mixedPort, int targetPort,
                                 QByteArray request) {
    QTcpSocket socket;
    socket.setProxy(type == QNetworkProxy::NoProxy
                        ? QNetworkProxy(QNetworkProxy::NoProxy)
                        : QNetworkProxy(type, QStringLiteral("127.0.0.1"), quint16(mixedPort)));
    socket.connectToHost(QStringLiteral("127.0.0.1"),
                         quint16(type == QNetworkProxy::NoProxy ? mixedPort : targetPort));
    if (!co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(5000)))
        co_return "connect failed: " + socket.errorString().toUtf8();
    socket.write(request);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState &&
           co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(5000)))
        reply += socket.readAll();
    co_return reply + socket.readAll();
}

QByteArray fetchThrough(QNetworkProxy::ProxyType type, int mixedPort, int targetPort,
                        const QByteArray& path) {
    return runTask(exchange(type, mixedPort, targetPort,
                            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}
} // namespace

// The stand-in core as a real process, fed with frames from the app's own hand-off code.
class StandinCoreTest : public QObject {
    Q_OBJECT
private slots:
    void clientAcceptsTheBuiltCore() {
        QProcess v;
        v.start(standin::corePath(), {QStringLiteral("-v")});
        QVERIFY(v.waitForFinished(5000));
        const QString line = QString::fromUtf8(v.readAllStandardOutput()).trimmed();
        QVERIFY2(line.startsWith(QLatin1String("OrvaneCore stand-in 1.19.2 linux ")), qPrintable(line));
        QCOMPARE(MihomoCoreService::versionFromOutput(line),
                 std::optional<QString>(QStringLiteral("1.19.2")));
        const auto invalid = runTask(
            MihomoCoreService::validateCoreExecutable(standin::corePath(), MihomoCoreService::machineArch()));
        QVERIFY2(!invalid, qPrintable(invalid.value_or(QString())));
    }

    void refusesBadHandoff_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QString good = standin::config(standin::freePorts(), secret, 1);
        const QByteArray sealed = ConfigHandoff::seal(good).bytes;
        QByteArray tampered = sealed;
        tampered[60] = char(tampered[60] ^ 0x01);
        QByteArray otherMaterial = sealed;
        otherMaterial[10] = char(otherMaterial[10] ^ 0x01); // key material changed, HMAC not
        const QByteArray foreignKey =
            OrvaneHandoff::buildKeyFrame(QString::fromLatin1(BuildSettings::aesKeyText),
                                         QString::fromLatin1(BuildSettings::aesIvText), QByteArray(32, 'x')) +
            OrvaneCrypto::encryptString(good);
        QTest::newRow("empty") << QByteArray() << "empty hand-off";
        QTest::newRow("plain yaml") << good.toUtf8() << "missing key frame";
        QTest::newRow("tampered mac") << tampered << "authentication failed";
        QTest::newRow("tampered key material") << otherMaterial << "authentication failed";
        QTest::newRow("foreign auth key") << foreignKey << "authentication failed";
        QTest::newRow("key frame only") << sealed.left(88) << "missing cipher frame";
        QTest::newRow("short cipher") << sealed.left(88 + 10) << "cipher frame too short";
        QTest::newRow("bad yaml") << ConfigHandoff::seal(QStringLiteral("mixed-port: [1\n")).bytes << "yaml";
        QTest::newRow("unknown member")
            << ConfigHandoff::seal(
                   good.replace(QStringLiteral("      - DIRECT\n"), QStringLiteral("      - nope\n")))
                   .bytes
            << "'nope' not found";
        QTest::newRow("rule target") << ConfigHandoff::seal(
                                            standin::config({1, 2}, secret, 1) +
                                            QStringLiteral("  - IP-CIDR,1.2.3.4/32,no-resolve\n"))
                                            .bytes
                                     << "proxy [no-resolve] not found";
    }
    void refusesBadHandoff() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        standin::Process core;
        QVERIFY(!core.start(bytes));
        QVERIFY(core.waitForExit());
        QCOMPARE(core.exitCode(), 1);
        const QStringList fatal = core.lines().filter(QStringLiteral("level=fatal"));
        QCOMPARE(fatal.size(), 1);
        QVERIFY2(fatal[0].contains(QLatin1String("msg=\"parse config error: ")), qPrintable(fatal[0]));
        QVERIFY2(fatal[0].contains(reason), qPrintable(fatal[0]));
        QVERIFY(!fatal[0].contains(QLatin1String("pw-secret")));
    }

    void controllerChecksTheSecret() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening at: 127.0.0.1:")));
        const Reply ok = call(ports.controller, "GET", QStringLiteral("/version"));
        QCOMPARE(ok.status, 200);
        JCOMPARE(ok.body["version"], "1.19.2");
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/version"), {}, QString()).status, 401);
        QCOMPARE(
            call(ports.controller, "GET", QStringLiteral("/proxies"), {}, QStringLiteral("wrong")).status,
            401);
        // Nothing the core printed names the secret or a node credential.
        for (const QString& line : core.lines()) {
            QVERIFY(!line.contains(secret));
            QVERIFY(!line.contains(QLatin1String("pw-secret")));
        }
        QVERIFY(QDir(core.home()).entryList(QDir::Files).isEmpty());
    }

    void proxiesGroupsAndSelection() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const Json proxies = call(ports.controller, "GET", QStringLiteral("/proxies")).body["proxies"];
        JCOMPARE(proxies["节点 A"]["type"], "Shadowsocks");
        JCOMPARE(proxies["closed"]["type"], "Vmess");
        JCOMPARE(proxies["DIRECT"]["type"], "Direct");
        JCOMPARE(proxies["REJECT"]["type"], "Reject");
        JCOMPARE(proxies["telvo"]["type"], "Selector");
        JCOMPARE(proxies["auto"]["type"], "URLTest");
        JCOMPARE(proxies["telvo"]["all"], Json::array({"节点 A", "closed", "DIRECT"}));
        JCOMPARE(proxies["telvo"]["now"], "节点 A");
        JCOMPARE(proxies["GLOBAL"]["type"], "Selector");
        QVERIFY(proxies["GLOBAL"]["all"].size() == 6);

        const QString group = QStringLiteral("/proxies/telvo");
        QCOMPARE(call(ports.controller, "PUT", group, R"({"name":"closed"})").status, 204);
        JCOMPARE(call(ports.controller, "GET", group).body["now"], "closed");
        QCOMPARE(call(ports.controller, "PUT", group, R"({"name":"nope"})").status, 400);
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/auto"), R"({"name":"closed"})").status,
            400);
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/missing"), R"({"name":"closed"})").status,
            404);
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/GLOBAL"), R"({"name":"telvo"})").status,
            204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/GLOBAL")).body["now"], "telvo");
        // Names are percent-decoded path segments.
        JCOMPARE(
            call(ports.controller, "GET", QStringLiteral("/proxies/%E8%8A%82%E7%82%B9%20A")).body["name"],
            "节点 A");
    }

    void configurationMayDefineItsOwnGlobalGroup() {
        const auto ports = standin::freePorts();
        const QString global = QStringLiteral("proxy-groups:\n  - name: GLOBAL\n    type: select\n"
                                              "    proxies:\n      - closed\n      - DIRECT\n");
        QString text = standin::config(ports, secret, 1);
        text.replace(QStringLiteral("proxy-groups:\n"), global);
        standin::Process core;
        QVERIFY2(core.startConfig(text), qPrintable(core.lines().join('\n')));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const Json own = call(ports.controller, "GET", QStringLiteral("/proxies/GLOBAL")).body;
        JCOMPARE(own["all"], Json::array({"closed", "DIRECT"}));
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/GLOBAL"), R"({"name":"DIRECT"})").status,
            204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/GLOBAL")).body["now"], "DIRECT");

        // Declared twice is still a duplicate.
        QString twice = standin::config(ports, secret, 1);
        twice.replace(QStringLiteral("proxy-groups:\n"),
                      global + global.mid(QStringLiteral("proxy-groups:\n").size()));
        standin::Process refused;
        QVERIFY(!refused.startConfig(twice));
        QVERIFY(
            refused.lines().join('\n').contains(QStringLiteral("proxy group GLOBAL: the duplicate name")));
    }

    void delayIsATcpConnectToTheNode() {
        QTcpServer node;
        QVERIFY(node.listen(QHostAddress::LocalHost, 0));
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, node.serverPort())));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const QString query = QStringLiteral("/delay?url=http%3A%2F%2F127.0.0.1%2F&timeout=2000");
        const Reply reached =
            call(ports.controller, "GET", QStringLiteral("/proxies/%E8%8A%82%E7%82%B9%20A") + query);
        QCOMPARE(reached.status, 200);
        QVERIFY(reached.body["delay"].get<int>() >= 1);
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/closed") + query).status, 503);
        // A group is measured through its selected proxy.
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/telvo") + query).status, 200);
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/missing") + query).status, 404);
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/closed/delay?url=x")).status, 400);
        const Json history = call(ports.controller, "GET", QStringLiteral("/proxies/closed")).body["history"];
        QCOMPARE(history.size(), size_t(1));
    }

    void mixedPortCarriesHttpAndSocks() {
        TestHttpServer target;
        QVERIFY(target.listen());
        target.route("GET", QStringLiteral("/hello"), TestResponse::text("hello through the core"));
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:")));

        for (const auto type : {QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy}) {
            const QByteArray reply = fetchThrough(type, ports.mixed, target.port(), "/hello");
            QVERIFY2(reply.contains("hello through the core"),
                     (QByteArray::number(type) + reply).constData());
        }
        // Absolute-URI HTTP goes out in origin form without the proxy headers.
        const QByteArray reply =
            runTask(exchange(QNetworkProxy::NoProxy, ports.mixed, 0,
                             "GET http://127.0.0.1:" + QByteArray::number(target.port()) +
                                 "/hello?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Proxy-Connection: keep-alive\r\n\r\n"));
        QVERIFY2(reply.contains("hello through the core"), reply.constData());
        QVERIFY(target.waitForRequests(3));
        const RecordedRequest last = target.requests().last();
        QVERIFY(!last.absoluteForm);
        QCOMPARE(last.queryValue(QStringLiteral("x")), QStringLiteral("1"));
        QVERIFY(!last.hasHeader("Proxy-Connection"));

        const Json connections = call(ports.controller, "GET", QStringLiteral("/connections")).body;
        QVERIFY(connections["uploadTotal"].get<qint64>() > 0);
        QVERIFY(connections["downloadTotal"].get<qint64>() > 0);
        QCOMPARE(call(ports.controller, "DELETE", QStringLiteral("/connections")).status, 204);

        // A target that refuses: 502 for HTTP.
        const QByteArray refused = runTask(exchange(
            QNetworkProxy::NoProxy, ports.mixed, 0,
            "GET http://127.0.0.1:" + QByteArray::number(standin::freePort()) + "/ HTTP/1.1\r\n\r\n"));
        QVERIFY2(refused.startsWith("HTTP/1.1 502"), refused.constData());
    }

    void configsModeAndTun() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        QCOMPARE(call(ports.controller, "PATCH", QStringLiteral("/configs"), R"({"mode":"global"})").status,
                 204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/configs")).body["mode"], "global");
        QCOMPARE(call(ports.controller, "PATCH", QStringLiteral("/configs"), R"({"mode":"sideways"})").status,
                 400);
        QCOMPARE(
            call(
                ports.controller, "PATCH", QStringLiteral("/configs"),
                R"({"tun":{"enable":true,"stack":"gvisor","auto-route":true},"interface-name":"","ipv6":true})")
                .status,
            204);
        QVERIFY(core.waitForLine(QStringLiteral("[TUN] Tun adapter listening at: Meta(")));
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/configs")).body["tun"]["enable"], true);
        QCOMPARE(
            call(ports.controller, "PATCH", QStringLiteral("/configs"), R"({"tun":{"enable":false}})").status,
            204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/configs")).body["tun"]["enable"], false);
        // A configuration payload replaces proxies and groups in memory.
        const QString next =
            standin::config(ports, secret, 1).replace(QStringLiteral("telvo"), QStringLiteral("renamed"));
        const QByteArray put = QByteArray::fromStdString(Json{{"payload", next.toStdString()}}.dump());
        const Reply replaced = call(ports.controller, "PUT", QStringLiteral("/configs"), put);
        QVERIFY2(replaced.status == 204, replaced.body.dump().c_str());
        QVERIFY(
            call(ports.controller, "GET", QStringLiteral("/proxies")).body["proxies"].contains("renamed"));
        const QByteArray bad = QByteArray::fromStdString(Json{{"payload", "proxies: [1"}}.dump());
        QCOMPARE(call(ports.controller, "PUT", QStringLiteral("/configs"), bad).status, 400);
    }

    void faultSwitches_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expectLine");
        QTest::addColumn<int>("expectExit"); // 999: keeps running
        QTest::newRow("crash code") << "STANDIN_CORE_CRASH_AFTER_MS"
                                    << "50"
                                    << ""
                                    << "" << 2;
        QTest::newRow("controller bind error")
            << "STANDIN_CORE_CONTROLLER_BIND_ERROR"
            << "1"
            << ""
            << "level=error msg=\"External controller listen error: listen tcp " << 999;
        QTest::newRow("tun refusal") << "STANDIN_CORE_TUN_REFUSE"
                                     << "operation not permitted"
                                     << "tun:\n  enable: true\n"
                                     << "Start TUN listening error: operation not permitted" << 999;
        QTest::newRow("tun from the configuration") << ""
                                                    << ""
                                                    << "tun:\n  enable: true\n  device: utun7\n"
                                                    << "[TUN] Tun adapter listening at: utun7(" << 999;
        QTest::newRow("noise") << "STANDIN_CORE_NOISE_LINES"
                               << "12"
                               << ""
                               << "stand-in noise line 12" << 999;
        QTest::newRow("slow readiness") << "STANDIN_CORE_READY_DELAY_MS"
                                        << "300"
                                        << ""
                                        << "RESTful API listening" << 999;
    }
    void faultSwitches() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, extra);
        QFETCH(QString, expectLine);
        QFETCH(int, expectExit);
        const auto ports = standin::freePorts();
        QMap<QString, QString> env;
        if (!variable.isEmpty())
            env.insert(variable, value);
        if (variable == QLatin1String("STANDIN_CORE_CRASH_AFTER_MS"))
            env.insert(QStringLiteral("STANDIN_CORE_STDERR"), QStringLiteral("goroutine trouble"));
        standin::Process core(env);
        QVERIFY(core.startConfig(standin::config(ports, secret, 1, extra)));
        if (variable == QLatin1String("STANDIN_CORE_READY_DELAY_MS"))
            QVERIFY(core.lines().filter(QStringLiteral("RESTful API listening")).isEmpty());
        if (!expectLine.isEmpty())
            QVERIFY2(core.waitForLine(expectLine), qPrintable(core.lines().join('\n')));
        if (expectExit == 999) {
            QVERIFY(core.running());
            return;
        }
        QVERIFY(core.waitForExit());
        QCOMPARE(core.exitCode(), expectExit);
        QVERIFY(core.stderrData().contains("goroutine trouble"));
    }

    void crashBySignalAndFatalLine() {
        const auto ports = standin::freePorts();
        standin::Process aborting({{"STANDIN_CORE_CRASH_AFTER_MS", "0"}, {"STANDIN_CORE_CRASH_SIGNAL", "6"}});
        aborting.startConfig(standin::config(ports, secret, 1));
        QVERIFY(aborting.waitForExit());
        QCOMPARE(aborting.exitCode(), -6);
        standin::Process fatal({{"STANDIN_CORE_CRASH_AFTER_MS", "0"}, {"STANDIN_CORE_CRASH_FATAL", "boom"}});
        fatal.startConfig(standin::config(standin::freePorts(), secret, 1));
        QVERIFY(fatal.waitForExit());
        QCOMPARE(fatal.lines().filter(QStringLiteral("level=fatal msg=\"boom\"")).size(), 1);
    }

    void sigtermClosesAndExitsZero() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        core.process().terminate();
        QVERIFY(core.waitForExit(5000));
        QCOMPARE(core.exitCode(), 0);
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, quint16(ports.controller)));
    }

    void ignoredSigtermStillDiesOnKill() {
        standin::Process core({{"STANDIN_CORE_IGNORE_SIGTERM", "1"}});
        QVERIFY(core.startConfig(standin::config(standin::freePorts(), secret, 1)));
        core.process().terminate();
        QVERIFY(!core.waitForExit(300));
        core.process().kill();
        QVERIFY(core.waitForExit(5000));
        QCOMPARE(core.exitCode(), -9);
    }
};

TELVO_TEST(StandinCoreTest)
#include "StandinCoreTest.moc"
