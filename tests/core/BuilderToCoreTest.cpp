#include "core/ClashApiClient.h"
#include "core/ControllerEndpoint.h"
#include "core/CoreController.h"
#include "core/MihomoCoreService.h"
#include "coreconfig/BuilderFixture.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/Yaml.h"
#include "shell/ConfigHandoff.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
ProxyNode node(const QString& name, const QString& type, int port, const QString& uuid,
               const char* params = "{}") {
    ProxyNode n;
    n.name = name;
    n.type = type;
    n.server = QStringLiteral("127.0.0.2"); // loopback, but not the placeholder address
    n.port = port;
    n.uuid = uuid;
    n.cipher = type == QLatin1String("ss") ? QStringLiteral("aes-128-gcm") : QString();
    n.additionalParams = Json::parse(params);
    return n;
}

// A subscription's own configuration with a port the core refuses and providers outside its home
// (keys in any case: the core reads provider and group keys without regard to case).
QString hostileSubscription() {
    return QStringLiteral(
        "mixed-port: 7890\n"
        "proxies:\n"
        "  - {name: ok, type: ss, server: 127.0.0.2, port: 8388, cipher: aes-128-gcm, password: pw}\n"
        "  - {name: far, type: ss, server: 127.0.0.2, port: 70000, cipher: aes-128-gcm, password: pw}\n"
        "proxy-providers:\n"
        "  zero: {type: file, path: /dev/zero}\n"
        "  up: {Type: file, PATH: providers/../../../etc/passwd}\n"
        "  remote: {type: http, url: \"http://127.0.0.1:1/sub\", path: /tmp/elsewhere.yaml, interval: 3600}\n"
        "  local: {type: file, path: ./providers/local.yaml}\n"
        "proxy-groups:\n"
        "  - {name: Main, type: select, proxies: [ok, far]}\n"
        "  - {name: Zero, type: select, use: [zero]}\n"
        "  - {name: Both, type: select, Use: [up, local]}\n"
        "  - {name: Remote, type: select, use: [remote]}\n"
        "rules:\n"
        "  - MATCH,Main\n");
}
} // namespace

// A configuration the builder produced, handed to the stand-in core and driven through the
// controller with the builder's own secret.
class BuilderToCoreTest : public QObject {
    Q_OBJECT
private slots:
    void builderConfigurationRuns() {
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const auto ports = standin::freePorts();
        ControllerEndpoint::setOverridePort(ports.controller);
        FakeBuilderEnv env;
        ClashConfigService builder;
        const QList<ProxyNode> nodes = {node(QStringLiteral("香港 01"), QStringLiteral("ss"),
                                             reachable.serverPort(), QStringLiteral("pw-one")),
                                        node(QStringLiteral("VMess WS"), QStringLiteral("vmess"), 1,
                                             QStringLiteral("6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f"),
                                             R"({"alterId":0,"network":"ws","tls":true,"ws-path":"/ws"})"),
                                        node(QStringLiteral("Trojan"), QStringLiteral("trojan"), 1,
                                             QStringLiteral("pw-three"), R"({"sni":"t.example"})"),
                                        node(QStringLiteral("Hy2"), QStringLiteral("hy2"), 1,
                                             QStringLiteral("pw-four"), R"({"sni":"h.example"})")};
        QString text = runTask(builder.generateClashConfig(nodes));
        // The mixed port of this machine's user may be busy; a free one keeps the test apart.
        text.replace(QRegularExpression(QStringLiteral("(?m)^mixed-port: \\d+$")),
                     QStringLiteral("mixed-port: %1").arg(ports.mixed));
        QVERIFY(text.contains(QStringLiteral("127.0.0.1:%1").arg(ports.controller)));

        QTemporaryDir home;
        MihomoCoreService core;
        core.timing.apiRetryDelayMs = 50;
        core.initHome(Json{{"home-dir", home.path().toStdString()}, {"version", 0}});
        CoreController controller(&core);
        LogCapture log;
        QCOMPARE(runTask(controller.setupConfig(ConfigHandoff::seal(text).bytes)), QString());
        const Json proxies = runTask(controller.getProxies());
        const std::string group = ClashConfigService::appShortName().toStdString();
        QVERIFY2(proxies.contains(group), proxies.dump().c_str());
        QVERIFY(proxies["香港 01"]["type"] == "Shadowsocks");
        QVERIFY(proxies["VMess WS"]["type"] == "Vmess");
        QVERIFY(proxies["Hy2"]["type"] == "Hysteria2");
        QCOMPARE(
            runTask(controller.changeProxy(ClashConfigService::appShortName(), QStringLiteral("香港 01"))),
            QString());
        QVERIFY(runTask(controller.testDelay(QStringLiteral("香港 01"),
                                             QStringLiteral("http://127.0.0.1/"))) >= 1);
        QCOMPARE(runTask(controller.setMode(QStringLiteral("global"))), QString());
        QVERIFY(runTask(ClashApiClient().getVersion()).contains(QLatin1String("1.19.2")));
        runTask(controller.stop());
        QCOMPARE(log.leaks({*ClashConfigService::controllerSecret(), "pw-one",
                            "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f", "pw-three", "pw-four"}),
                 QStringList());
        ControllerEndpoint::clearOverridePort();
    }

    // A subscription's own configuration passed through: a port the core refuses and providers
    // reading outside its home are left out, so the core runs what remains.
    void hostileSubscriptionYamlRuns() {
        const auto ports = standin::freePorts();
        ControllerEndpoint::setOverridePort(ports.controller);
        FakeBuilderEnv env;
        ClashConfigService builder;
        LogCapture log;
        QString text = runTask(builder.patchClashConfig(hostileSubscription()));
        text.replace(QRegularExpression(QStringLiteral("(?m)^mixed-port: \\d+$")),
                     QStringLiteral("mixed-port: %1").arg(ports.mixed));
        const Json config = Yaml::parse(text.toStdString());
        QCOMPARE(QString::fromStdString(config["proxy-providers"].dump()),
                 QStringLiteral(R"({"remote":{"type":"http","url":"http://127.0.0.1:1/sub","interval":3600},)"
                                R"("local":{"type":"file","path":"./providers/local.yaml"}})"));
        QCOMPARE(QString::fromStdString(config["proxy-groups"].dump()),
                 QStringLiteral(R"([{"name":"Main","type":"select","proxies":["ok"]},)"
                                R"({"name":"Zero","type":"select","proxies":["DIRECT"]},)"
                                R"({"name":"Both","type":"select","Use":["local"]},)"
                                R"({"name":"Remote","type":"select","use":["remote"]}])"));
        for (const char* line :
             {"⏭️ 跳过端口超出范围的节点: far (port=70000)",
              "⏭️ 跳过 path 不在核心目录内的 proxy-provider: zero",
              "⏭️ 跳过 path 不在核心目录内的 proxy-provider: up",
              "⚠️ proxy-provider [remote] 的 path 不在核心目录内，已移除 path"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);

        standin::Process core;
        QVERIFY2(core.startConfig(text), qPrintable(core.lines().join('\n')));
        ControllerEndpoint::clearOverridePort();
    }
};

TELVO_TEST(BuilderToCoreTest)
#include "BuilderToCoreTest.moc"
