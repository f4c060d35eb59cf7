#include "base/ConfigHandoff.h"
#include "core/ClashApiClient.h"
#include "core/CoreController.h"
#include "core/FreshSecureStore.h"
#include "core/MihomoCoreService.h"
#include "coreconfig/BuilderFixture.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/ProxyConfigManager.h"
#include "coreconfig/Yaml.h"
#include "support/AppCoreProcess.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/StandinCore.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The credential travels in uuid whatever the type: ss, trojan and hy2 nodes carry a password
// there, vmess a real UUID. The cipher is filled in for ss alone, and params is JSON text with the
// options particular to the type.
ProxyNode node(const QString& name, const QString& type, int port, const QString& uuid,
               const char* params = "{}") {
    ProxyNode n;
    n.name = name;
    n.type = type;
    n.server = QStringLiteral("127.0.0.2"); // loopback, but not the placeholder address
    n.port = port;
    n.uuid = uuid;
    n.cipher = type == QLatin1String("ss") ? QStringLiteral("aes-128-gcm") : QString();
    n.additionalParams = NodeOptions::fromJson(Json::parse(params));
    return n;
}

// One stand-in core for a test. Made before the configuration is built, so that the builder
// writes this run's controller port.
struct CoreRun {
    // Members are built in the order declared: controller takes a reference to core, so core has
    // to stand before it.
    standin::Ports ports = standin::freePorts();
    QTemporaryDir home;
    MihomoCoreService core{appCoreProcess()};
    CoreController controller{core};
    LogCapture log;

    // Publishing the port here, before the caller has a builder generate anything, is what makes
    // the written configuration and the running core agree. The short retry delay keeps waiting
    // for the core's API from slowing the tests.
    CoreRun() {
        ControllerEndpoint::setOverridePort(ports.controller);
        core.timing.apiRetryDelayMs = 50;
        // The temporary directory becomes the core's home, so relative provider paths such as
        // providers/sub.yaml are looked up inside it.
        core.initHome(Json{{"home-dir", home.path().toStdString()}, {"version", 0}});
    }
    // The body runs before the members are destroyed, so the core stops while its home directory
    // and port override still exist. Clearing the override last keeps this run's port from
    // reaching the next test.
    ~CoreRun() {
        runTask(controller.stop());
        ControllerEndpoint::clearOverridePort();
    }
    // Empty when the core took the configuration; else why not, with the core's fatal line.
    QString start(QString text) {
        // The mixed port of this machine's user may be busy; a free one keeps the test apart.
        text.replace(QRegularExpression(QStringLiteral("(?m)^mixed-port: \\d+$")),
                     QStringLiteral("mixed-port: %1").arg(ports.mixed));
        // A refusal can arrive as returned text or as an exception. Both become a string here, so
        // callers need only check isEmpty(), and the fatal log lines add the core's own reason in
        // the exception case.
        try {
            return runTask(controller.setupConfig(ConfigHandoff::seal(text).bytes));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what()) + QLatin1Char('\n') +
                   log.lines().filter(QStringLiteral("level=fatal")).join(QLatin1Char('\n'));
        }
    }
};

// A subscription's own configuration with a port the core refuses and providers outside its home
// (keys in any case: the core reads provider and group keys without regard to case).
QString hostileSubscription() {
    // The paths cover an absolute device, an absolute file and climbing: in
    // providers/../../../etc/passwd the first .. cancels providers and the other two go above the
    // home directory. local and mine stay inside and must survive. One RULE-SET is nested in an
    // AND and has a space after its comma, so a search for the plain rule text alone would miss
    // it.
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
        "rule-providers:\n"
        "  hosts: {type: file, behavior: classical, path: /etc/hosts}\n"
        "  cached: {type: http, behavior: domain, url: \"http://127.0.0.1:1/r\", path: ../r.yaml}\n"
        "  mine: {type: file, behavior: domain, path: rules/mine.yaml}\n"
        "rules:\n"
        "  - RULE-SET,hosts,Main\n"
        "  - AND,((RULE-SET, hosts),(DOMAIN,x.example)),Main\n"
        "  - RULE-SET,cached,Main\n"
        "  - RULE-SET,mine,DIRECT\n"
        "  - MATCH,Main\n");
}
} // namespace

// Configurations the builder produced, handed to the stand-in core and driven through the
// controller with the builder's own secret.
class BuilderToCoreTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function, so entries stored by one test do not carry
    // over to the next.
    void init() { freshSecureStore().reset(); }

    void builderConfigurationRuns() {
        // Port 0 lets the system pick a free port. The listener gives the first node something to
        // connect to in the delay test; the other nodes use port 1 because they are only looked up
        // in the listing.
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        CoreRun run;
        FakeBuilderEnv env;
        ClashConfigService builder;
        // The credentials differ from node to node, so the leak check at the end can search for
        // each of them.
        const QList<ProxyNode> nodes = {node(QStringLiteral("香港 01"), QStringLiteral("ss"),
                                             reachable.serverPort(), QStringLiteral("pw-one")),
                                        node(QStringLiteral("VMess WS"), QStringLiteral("vmess"), 1,
                                             QStringLiteral("6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f"),
                                             R"({"alterId":0,"network":"ws","tls":true,"ws-path":"/ws"})"),
                                        node(QStringLiteral("Trojan"), QStringLiteral("trojan"), 1,
                                             QStringLiteral("pw-three"), R"({"sni":"t.example"})"),
                                        node(QStringLiteral("Hy2"), QStringLiteral("hy2"), 1,
                                             QStringLiteral("pw-four"), R"({"sni":"h.example"})")};
        const QString text = QString::fromUtf8(runTask(builder.generateClashConfig(nodes)));
        // Confirms that the builder used the port published by CoreRun; with another one the
        // controller calls below would not reach this core.
        QVERIFY(text.contains(QStringLiteral("127.0.0.1:%1").arg(run.ports.controller)));

        const QString refused = run.start(text);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        CoreController& controller = run.controller;
        const Json proxies = runTask(controller.getProxies());
        const std::string group = ClashConfigService::appShortName().toStdString();
        QVERIFY2(proxies.contains(group), proxies.dump().c_str());
        // The core answers with its own type names, ss as Shadowsocks and hy2 as Hysteria2, which
        // shows that it understood the nodes.
        QVERIFY(proxies["香港 01"]["type"] == "Shadowsocks");
        QVERIFY(proxies["VMess WS"]["type"] == "Vmess");
        QVERIFY(proxies["Hy2"]["type"] == "Hysteria2");
        // An empty string means that the change was accepted, so the node is also a member of the
        // main group and not merely defined.
        QCOMPARE(
            runTask(controller.changeProxy(ClashConfigService::appShortName(), QStringLiteral("香港 01"))),
            QString());
        QVERIFY(runTask(controller.testDelay(QStringLiteral("香港 01"),
                                             QStringLiteral("http://127.0.0.1/"))) >= 1);
        QCOMPARE(runTask(controller.setMode(QStringLiteral("global"))), QString());
        // This client is given neither port nor secret, so it has to find the same controller
        // through the shared settings.
        QVERIFY(runTask(ClashApiClient().getVersion()).contains(QLatin1String("1.19.2")));
        // Stopping comes before the leak check so that lines logged during shutdown are searched
        // too. An empty list means that neither the controller secret nor a node credential was
        // found in the log.
        runTask(controller.stop());
        QCOMPARE(run.log.leaks({*ClashConfigService::controllerSecret(), "pw-one",
                                "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f", "pw-three", "pw-four"}),
                 QStringList());
    }

    // Real subscriptions repeat node names and name nodes like groups or built-ins, and custom
    // rules may name a group the template lacks; the core refuses all of these outright.
    void namesAndPoliciesTheCoreWouldRefuse() {
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const int port = reachable.serverPort();
        CoreRun run;
        FakeBuilderEnv env;
        // The builder call takes no rules argument, so this service has to be installed as the
        // current instance and filled before the configuration is generated. In the second rule
        // the policy is followed by no-resolve, so the policy is not always the last field.
        CustomRulesService rules;
        ScopedInstance<CustomRulesService> customRulesServiceScope{&rules};
        runTask(rules.setLocalRules(
            QStringLiteral("DOMAIN,a.example,Streaming\nIP-CIDR,10.9.0.0/16,Gone,no-resolve")));
        ClashConfigService builder;
        const QString text = QString::fromUtf8(runTask(builder.generateClashConfig(
            {node(QStringLiteral("HK-01"), QStringLiteral("ss"), port, QStringLiteral("p")),
             node(QStringLiteral("HK-01"), QStringLiteral("ss"), port, QStringLiteral("p")),
             node(QStringLiteral("♻️ 自动选择"), QStringLiteral("ss"), port, QStringLiteral("p")),
             node(QStringLiteral("DIRECT"), QStringLiteral("ss"), port, QStringLiteral("p")),
             node(QStringLiteral("GLOBAL"), QStringLiteral("ss"), port, QStringLiteral("p"))})));

        const QString refused = run.start(text);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        const Json proxies = runTask(run.controller.getProxies());
        // The first holder of a name keeps it and a later one gets a number: two nodes called
        // HK-01 become HK-01 and HK-01 2. A node that clashes with a group or built-in is the side
        // that is renamed, so rules pointing at DIRECT keep their meaning.
        for (const char* name : {"HK-01", "HK-01 2", "♻️ 自动选择 2", "DIRECT 2", "GLOBAL 2"})
            QVERIFY2(proxies.contains(name), name);
        // Selecting the renamed node shows that the group's member list uses the new name as well
        // as the node list.
        QCOMPARE(runTask(run.controller.changeProxy(ClashConfigService::appShortName(),
                                                    QStringLiteral("HK-01 2"))),
                 QString());
    }

    // With the core fetching the subscription itself, a node of it must be selectable in the
    // main group.
    void providerNodesCanBeChosen() {
        CoreRun run;
        FakeBuilderEnv env;
        // The template has to be in place before the builder runs, since the main group comes from
        // it.
        env.templateText = fixture(QStringLiteral("template.yaml"));
        ClashConfigService builder;
        // As before every start: this run's controller port and the machine's patches.
        const QString text = QString::fromUtf8(
            ProxyConfigManager(&ProxyConfigManager::appRunValues)
                .applyTunAndDns(runTask(builder.generateClashConfigWithProvider(
                                    {{QStringLiteral("User-Agent"), QStringLiteral("clash-verge/telvo")}},
                                    QStringLiteral("http://127.0.0.1:1/sub"))),
                                QString(), false));
        // What the core would have downloaded.
        QVERIFY(
            testfiles::write(run.home.filePath(QStringLiteral("providers/sub.yaml")),
                             "proxies:\n"
                             "  - {name: JP 1, type: ss, server: 127.0.0.2, port: 1, cipher: aes-128-gcm, "
                             "password: p}\n"));
        // The provider file must be on disk before this start: JP 1 occurs only there, while the
        // configuration itself carries just the subscription's URL.
        const QString refused = run.start(text);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QCOMPARE(
            runTask(run.controller.changeProxy(ClashConfigService::appShortName(), QStringLiteral("JP 1"))),
            QString());
    }

    // The core binds outgoing traffic to the interface named at the top level only.
    void chosenInterfaceReachesTheCore() {
        CoreRun run;
        FakeBuilderEnv env;
        ClashConfigService builder;
        const QByteArray generated = runTask(builder.generateClashConfig(
            {node(QStringLiteral("N"), QStringLiteral("ss"), 1, QStringLiteral("p"))}));
        // The interface is applied in a second pass over the generated bytes. lo is the loopback
        // interface found on Linux machines, so the test needs no real network card.
        const QString text = QString::fromUtf8(ProxyConfigManager(&ProxyConfigManager::appRunValues)
                                                   .applyTunAndDns(generated, QStringLiteral("lo"), true));
        const QString refused = run.start(text);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        // Asking the running core, instead of searching the text, shows that the setting was
        // placed where the core reads it.
        const ControllerReply reply =
            runTask(run.core.http().request("GET", QStringLiteral("/configs"), {}, 5000));
        QCOMPARE(reply.status, 200);
        const Json configs = Json::parse(reply.body.toStdString());
        // With a default, a missing key becomes an empty string and fails the comparison with both
        // values printed.
        QCOMPARE(QString::fromStdString(configs.value("interface-name", std::string())),
                 QStringLiteral("lo"));
    }

    // A subscription's own configuration passed through: a port the core refuses and providers
    // reading outside its home are left out, so the core runs what remains.
    void hostileSubscriptionYamlRuns() {
        // CoreRun is not used here, so the controller port is published and cleared by hand. It
        // still has to be set before patchClashConfig() runs.
        const auto ports = standin::freePorts();
        ControllerEndpoint::setOverridePort(ports.controller);
        FakeBuilderEnv env;
        ClashConfigService builder;
        LogCapture log;
        QString text = QString::fromUtf8(runTask(builder.patchClashConfig(hostileSubscription())));
        // (?m) lets ^ and $ match at every line, so a mixed-port at the start of a line is
        // replaced while an indented key of the same name is left alone.
        text.replace(QRegularExpression(QStringLiteral("(?m)^mixed-port: \\d+$")),
                     QStringLiteral("mixed-port: %1").arg(ports.mixed));
        // Parsing the patched text back lets the checks compare whole sections. The expected
        // strings follow the key order of the subscription, because the dumps keep it.
        const Json config = Yaml::parse(text.toStdString());
        // zero and up are file providers and have nothing left without their path, so they go
        // entirely. remote can still be fetched from its url and loses only the path; local is
        // untouched.
        QCOMPARE(QString::fromStdString(config["proxy-providers"].dump()),
                 QStringLiteral(R"({"remote":{"type":"http","url":"http://127.0.0.1:1/sub","interval":3600},)"
                                R"("local":{"type":"file","path":"./providers/local.yaml"}})"));
        // The removals carry through to the groups. far (port 70000, above the limit of 65535)
        // leaves Main, Zero loses its only provider and gets DIRECT so that it is not empty, and
        // Both keeps local under the spelling Use.
        QCOMPARE(QString::fromStdString(config["proxy-groups"].dump()),
                 QStringLiteral(R"([{"name":"Main","type":"select","proxies":["ok"]},)"
                                R"({"name":"Zero","type":"select","proxies":["DIRECT"]},)"
                                R"({"name":"Both","type":"select","Use":["local"]},)"
                                R"({"name":"Remote","type":"select","use":["remote"]}])"));
        // The same split applies to rule providers: hosts is a file and goes, cached is fetched by
        // http and loses only ../r.yaml.
        QCOMPARE(
            QString::fromStdString(config["rule-providers"].dump()),
            QStringLiteral(R"({"cached":{"type":"http","behavior":"domain","url":"http://127.0.0.1:1/r"},)"
                           R"("mine":{"type":"file","behavior":"domain","path":"rules/mine.yaml"}})"));
        // A rule naming a removed provider would refer to nothing, so both the plain hosts rule
        // and the one nested in AND must be gone while the others remain.
        const QString rules = QString::fromStdString(config["rules"].dump());
        QVERIFY2(!rules.contains(QLatin1String("hosts")) &&
                     rules.contains(QLatin1String("RULE-SET,cached,Main")) &&
                     rules.contains(QLatin1String("RULE-SET,mine,DIRECT")),
                 qPrintable(rules));
        // Whatever was dropped or trimmed has to be named in the log, since entries would
        // otherwise disappear without a trace.
        for (const char* line :
             {"⏭️ 跳过 path 不在核心目录内的 rule-provider: hosts",
              "⚠️ rule-provider [cached] 的 path 不在核心目录内，已移除 path",
              "⏭️ 跳过端口超出范围的节点: far (port=70000)",
              "⏭️ 跳过 path 不在核心目录内的 proxy-provider: zero",
              "⏭️ 跳过 path 不在核心目录内的 proxy-provider: up",
              "⚠️ proxy-provider [remote] 的 path 不在核心目录内，已移除 path"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);

        // The comparisons above show what was removed; only a start shows that the core accepts
        // what is left. On failure its own output is printed.
        standin::Process core;
        QVERIFY2(core.startConfig(text), qPrintable(core.lines().join('\n')));
        ControllerEndpoint::clearOverridePort();
    }
};

TELVO_TEST(BuilderToCoreTest)
#include "BuilderToCoreTest.moc"
