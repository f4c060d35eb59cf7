#include "config/AppConfigService.h"
#include "coreconfig/DnsDefaults.h"
#include "coreconfig/ProxyConfigManager.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/YamlQuote.h"
#include "support/LogCapture.h"
#include "support/OwnConfigService.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include <QTest>

#include "coreconfig/Yaml.h"

namespace {
constexpr int kControllerPort = 19123;

QString fill(QString text) {
    text.replace("{M}", QString::number(ProxyPortService::instance()->mixedPort()));
    text.replace("{P}", QString::number(kControllerPort));
    text.replace("{DNS}", DnsDefaults::fallbackBlock(DnsConfig{}));
    return text;
}

const QString kAppendedTunOff =
    "\n# TUN 配置（自动添加）\ntun:\n  enable: false\n  stack: gvisor\n  auto-route: true\n"
    "  auto-detect-interface: true\n  dns-hijack:\n    - any:53\n";

// A subscription's own YAML with a block-style tun block, a comment that ends it and a dns block.
const QString kBlockTun = "mixed-port: {M}\n"
                          "external-controller: '127.0.0.1:9090'\n"
                          "tun:\n"
                          "  enable: true\n"
                          "  stack: system\n"
                          "  device: utun9\n"
                          "  auto-route: false\n"
                          "  auto-detect-interface: false\n"
                          "  interface-name: \"en1\"\n"
                          "  route-exclude-address:\n"
                          "    - 10.0.0.0/8\n"
                          "  mtu: 9000\n"
                          "# comment kept\n"
                          "dns:\n"
                          "  enable: true\n"
                          "  enhanced-mode: fake-ip\n";
const QString kBlockTunHead = "mixed-port: {M}\nexternal-controller: 127.0.0.1:{P}\n";
const QString kBlockTunTail = "# comment kept\ndns:\n  enable: true\n  enhanced-mode: fake-ip\n";

Json parse(const QString& text) {
    return Yaml::parse(text);
}
Json parse(const QByteArray& text) {
    return Yaml::parse(text.toStdString());
}
} // namespace

class ConfigPatchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ControllerEndpoint::setOverridePort(kControllerPort); }
    void cleanupTestCase() { ControllerEndpoint::clearOverridePort(); }

    void applyTunAndDns_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("iface");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");

        QTest::newRow("bare text gains port, tun and dns")
            << "proxies: []\n"
            << "" << false << QStringList{"1.2.3.4"}
            << "mixed-port: {M}\nproxies: []\n" + kAppendedTunOff + "{DNS}";

        QTest::newRow("block tun, TUN off: rewritten, no exclusions")
            << kBlockTun << "" << false << QStringList{"1.2.3.4"}
            << kBlockTunHead +
                   "tun:\n  enable: false\n  auto-detect-interface: true\n  dns-hijack:\n    - any:53\n"
                   "  stack: gvisor\n  auto-route: true\n  mtu: 9000\n" +
                   kBlockTunTail;

        // The core reads the interface at the top level, never inside tun.
        QTest::newRow("block tun, TUN on with interface and exclusions")
            << kBlockTun << "en0" << true << QStringList{"1.2.3.4", " 5.6.7.8 ", "1.2.3.4/32", "bad"}
            << kBlockTunHead +
                   "tun:\n  enable: true\n  auto-detect-interface: false\n"
                   "  dns-hijack:\n    - any:53\n  stack: gvisor\n  auto-route: true\n  mtu: 9000\n"
                   "  route-exclude-address:\n    - 1.2.3.4/32\n    - 5.6.7.8/32\n"
                   "interface-name: \"en0\"\n"
                   "# comment kept\ndns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: "
                   "198.18.0.1/16\n";

        QTest::newRow("first tun key not enable: switch and keys still written")
            << "mixed-port: {M}\ntun:\n  stack: system\n  enable: true\n  device: x\n  auto-route: false\n"
               "  interface-name: en1\n  route-exclude-address: [1.1.1.1/32]\ndns:\n  enable: true\n"
            << "" << false << QStringList{}
            << "mixed-port: {M}\ntun:\n  stack: gvisor\n  enable: false\n  auto-detect-interface: true\n"
               "  dns-hijack:\n    - any:53\n  auto-route: true\ndns:\n  enable: true\n";

        QTest::newRow("comment first in the tun block")
            << "mixed-port: {M}\ntun:\n  # from the provider\n  enable: false\ndns:\n  enable: true\n"
               "  enhanced-mode: redir-host\n"
            << "en0" << true << QStringList{"1.2.3.4"}
            << "mixed-port: {M}\ntun:\n  # from the provider\n  enable: true\n  auto-detect-interface: "
               "false\n"
               "  dns-hijack:\n    - any:53\n  auto-route: true\n  stack: gvisor\n"
               "  route-exclude-address:\n    - 1.2.3.4/32\ninterface-name: \"en0\"\n"
               "dns:\n  enable: true\n  enhanced-mode: redir-host\n";

        // Positions in the text are bytes: text of several bytes a character before and inside the
        // blocks keeps every patch in its place.
        QTest::newRow("multi-byte text around and inside the blocks")
            << "# 订阅 🚀\nmixed-port: 7890\nproxies:\n  - {name: \"🇭🇰 香港 01\", type: ss}\n"
               "external-controller: 0.0.0.0:9999 # 控制器\ntun:\n  # 来自服务商 ✓\n  enable: false\n"
               "dns:\n  enable: true\n  # 解析 ✓\n  fallback:\n    - 8.8.8.8\n"
               "    - https://doh.pub/dns-query # 国内\nrules:\n  - MATCH,🚀 节点选择\n"
            << "en0" << true << QStringList{"1.2.3.4"}
            << "# 订阅 🚀\nmixed-port: {M}\nproxies:\n  - {name: \"🇭🇰 香港 01\", type: ss}\n"
               "external-controller: 127.0.0.1:{P}\ntun:\n  # 来自服务商 ✓\n  enable: true\n"
               "  auto-detect-interface: false\n  dns-hijack:\n    - any:53\n  auto-route: true\n"
               "  stack: gvisor\n  route-exclude-address:\n    - 1.2.3.4/32\ninterface-name: \"en0\"\n"
               "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n  # 解析 ✓\n"
               "  fallback:\n    - https://doh.pub/dns-query # 国内\nrules:\n  - MATCH,🚀 节点选择\n";

        QTest::newRow("tun block without enable gains one")
            << "mixed-port: {M}\ntun: # ours\n  # stack first\n  stack: system\ndns:\n  enable: false\n"
            << "" << false << QStringList{}
            << "mixed-port: {M}\ntun: # ours\n  enable: false\n  auto-detect-interface: true\n"
               "  dns-hijack:\n    - any:53\n  auto-route: true\n  # stack first\n  stack: gvisor\n"
               "dns:\n  enable: false\n";

        QTest::newRow("scalar tun value replaced by the full block")
            << "mixed-port: {M}\ntun: ~\ndns:\n  enable: false\n"
            << "" << false << QStringList{} << "mixed-port: {M}\ndns:\n  enable: false\n" + kAppendedTunOff;

        QTest::newRow("flow tun replaced by the full block; dns completed for fake-ip")
            << "mixed-port: {M}\ntun: {enable: true, stack: system}\ndns:\n  enable: true\n"
            << "" << true << QStringList{}
            << "mixed-port: {M}\ndns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: "
               "198.18.0.1/16\n\n"
               "# TUN 配置（自动添加）\ntun:\n  enable: true\n  stack: gvisor\n  auto-route: true\n"
               "  auto-detect-interface: true\n  dns-hijack:\n    - any:53\n";

        QTest::newRow("redir-host kept with TUN on")
            << "mixed-port: {M}\ntun:\n  enable: false\n  stack: gvisor\n  auto-route: true\n  dns-hijack:\n"
               "    - any:53\ndns:\n  enable: false\n  enhanced-mode: redir-host\n"
            << "" << true << QStringList{}
            << "mixed-port: {M}\ntun:\n  enable: true\n  auto-detect-interface: true\n  stack: gvisor\n"
               "  auto-route: true\n  dns-hijack:\n    - any:53\ndns:\n  enable: false\n  enhanced-mode: "
               "redir-host\n";

        QTest::newRow("sanitised and completed dns block, TUN on")
            << "mixed-port: {M}\ntun:\n  enable: true\n  dns-hijack: [any:53]\ndns:\n  enable: false\n  "
               "fallback:\n"
               "    - 8.8.8.8\n  fallback-filter:\n    geoip: true\n"
            << "" << true << QStringList{}
            << "mixed-port: {M}\ntun:\n  enable: true\n  auto-detect-interface: true\n  auto-route: true\n"
               "  stack: gvisor\n  dns-hijack: [any:53]\n"
               "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n";

        QTest::newRow("four-blank indentation is kept for inserted keys")
            << "mixed-port: {M}\ntun:\n    enable: true\n    stack: system\ndns:\n    enable: false\n"
            << "en0" << true << QStringList{"::1"}
            << "mixed-port: {M}\ntun:\n    enable: true\n    auto-detect-interface: false\n"
               "    dns-hijack:\n      - any:53\n    auto-route: true\n    stack: gvisor\n"
               "    route-exclude-address:\n      - ::1/128\ninterface-name: \"en0\"\n"
               "dns:\n    enable: true\n    enhanced-mode: fake-ip\n    fake-ip-range: 198.18.0.1/16\n";
    }
    void applyTunAndDns() {
        QFETCH(QString, input);
        QFETCH(QString, iface);
        QFETCH(bool, tun);
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        ProxyConfigManager manager(&ProxyConfigManager::appRunValues);
        const QByteArray out = manager.applyTunAndDns(fill(input).toUtf8(), iface, tun, addresses);
        QCOMPARE(out, fill(expected).toUtf8());
        // Every result must stay loadable by the core.
        const Json root = parse(out);
        QVERIFY(root["tun"].is_object());
        QVERIFY(root["dns"].is_object());
    }

    void topLevelBlock_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::newRow("at start, ended by a comment") << "tun:\n  a: 1\n\n# c\nb: 2\n" << 0 << 13;
        QTest::newRow("later, to the end") << "x: tun:\n  tun: 1\ntun:\n  a: 1" << 17 << 28;
        QTest::newRow("longer key is another key") << "tun-x:\n  a: 1\n" << -1 << -1;
        QTest::newRow("value on the key line") << "a: 1\ntun:{x}\nb: 1\n" << 5 << 9;
        // Offsets are bytes; a line led by a wide blank (U+3000) goes on with the block.
        QTest::newRow("multi-byte text before and inside") << "名: 🚀\ntun:\n  a: 香港\n\u3000b\nc: 1\n"
                                                           << 10 << 32;
    }
    void topLevelBlock() {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        const auto span = ProxyConfigManager::findTopLevelBlock(text.toUtf8(), "tun");
        QCOMPARE(span ? int(span->first) : -1, start);
        QCOMPARE(span ? int(span->second) : -1, end);
    }

    void controller_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("default address in quotes")
            << "external-controller: '127.0.0.1:9090'\n"
            << "external-controller: 127.0.0.1:{P}\n"
            << "[ProxyConfigManager] ✅ external-controller 端口已替换为 {P}";
        QTest::newRow("other address forced")
            << "a: 1\nexternal-controller: 0.0.0.0:9999\nb: 2\n"
            << "a: 1\nexternal-controller: 127.0.0.1:{P}\nb: 2\n"
            << "[ProxyConfigManager] 🔧 已强制替换 external-controller 为 {P}";
        QTest::newRow("current port keeps its quotes")
            << "external-controller: \"127.0.0.1:{P}\"\n"
            << "external-controller: \"127.0.0.1:{P}\"\n"
            << "[ProxyConfigManager] ✅ external-controller 已是 {P}，无需替换";
        QTest::newRow("longer port is not the current one")
            << "external-controller: 127.0.0.1:{P}7\n"
            << "external-controller: 127.0.0.1:{P}\n"
            << "[ProxyConfigManager] 🔧 已强制替换 external-controller 为 {P}";
        QTest::newRow("no controller") << "mode: rule\n"
                                       << "mode: rule\n"
                                       << "";
    }
    void controller() {
        QFETCH(QString, input);
        QFETCH(QString, logLine);
        QFETCH(QString, expected);
        input = fill(input);
        expected = fill(expected);
        LogCapture log;
        QCOMPARE(ProxyConfigManager(&ProxyConfigManager::appRunValues).normalizeController(input.toUtf8()),
                 expected.toUtf8());
        if (logLine.isEmpty())
            QVERIFY(log.lines().isEmpty());
        else
            QVERIFY(log.contains(fill(logLine)));
    }

    void mixedPort() {
        ProxyConfigManager m(&ProxyConfigManager::appRunValues);
        QCOMPARE(m.normalizeMixedPort("mode: rule\n"), fill("mixed-port: {M}\nmode: rule\n").toUtf8());
        QCOMPARE(m.normalizeMixedPort(fill("mixed-port: {M}\n").toUtf8()),
                 fill("mixed-port: {M}\n").toUtf8());
        LogCapture log;
        QCOMPARE(m.normalizeMixedPort("a: 1\nmixed-port: 7890\nb: 2\n"),
                 fill("a: 1\nmixed-port: {M}\nb: 2\n").toUtf8());
        QVERIFY(log.contains(fill("[ProxyConfigManager] mixed-port 7890 -> {M}")));
    }

    void routeExcludeCidrs() {
        QCOMPARE(ProxyConfigManager::routeExcludeCidrs({" 1.2.3.4 ", "1.2.3.4/32", "::1", "10.0.0.0/8", "bad",
                                                        "", "1.2.3", "fe80::1%en0", "2001:db8::/32"}),
                 (QStringList{"1.2.3.4/32", "::1/128", "10.0.0.0/8", "2001:db8::/32"}));
    }

    void interfaceNameAtTopLevel_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("tun");
        QTest::newRow("append-full") << "mixed-port: 1\ninterface-name: eth9\n" << true;
        QTest::newRow("patch-existing, last block without a line break")
            << "mixed-port: 1\ninterface-name: eth9\ntun:\n  enable: true\n  interface-name: en1" << true;
        QTest::newRow("TUN off: no interface")
            << "mixed-port: 1\ninterface-name: eth9\ntun:\n  enable: true\n"
            << false;
        QTest::newRow("TUN off: first, repeated and last lines")
            << "interface-name: a\nmixed-port: 1\ninterface-name: b\ntun:\n  enable: true\ninterface-name: c"
            << false;
    }
    void interfaceNameAtTopLevel() {
        QFETCH(QString, input);
        QFETCH(bool, tun);
        const QString name = "en\"0\\x\nstack: system";
        const QByteArray out =
            ProxyConfigManager(&ProxyConfigManager::appRunValues).applyTunAndDns(input.toUtf8(), name, tun);
        const Json root = parse(out);
        QVERIFY2(!root["tun"].contains("interface-name"), qPrintable(out));
        QCOMPARE(root["tun"]["stack"].get<std::string>(), std::string("gvisor"));
        QCOMPARE(root["tun"]["auto-detect-interface"].get<bool>(), false);
        if (tun) {
            QVERIFY(out.contains("\ninterface-name: \"en\\\"0\\\\x\\nstack: system\"\n"));
            QCOMPARE(QString::fromStdString(root["interface-name"].get<std::string>()), name);
        } else {
            QVERIFY2(!out.contains("interface-name"), qPrintable(out));
        }
    }

    void quoteYamlStringEscapes() {
        QCOMPARE(quoteYamlString("a\\b\"c"), QString("\"a\\\\b\\\"c\""));
        QCOMPARE(quoteYamlString(QString("t\tn\nr\rz") + QChar(0) + QChar(0x1b)),
                 QString("\"t\\tn\\nr\\rz\\x00\\x1b\""));
        QCOMPARE(
            QString::fromStdString(parse("k: " + quoteYamlString("ä ✓ \x7f#: '"))["k"].get<std::string>()),
            QString("ä ✓ \x7f#: '"));
    }

    void sanitizer_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("only blocked: fallback and filter removed")
            << "dns:\n  enable: true\n  fallback:\n    - 8.8.8.8\n    - 'tls://1.1.1.1:853'\n  "
               "fallback-filter:\n"
               "    geoip: true\n    ipcidr:\n      - 240.0.0.0/4\n  nameserver:\n    - 223.5.5.5\nrules:\n  "
               "- MATCH,DIRECT\n"
            << "dns:\n  enable: true\n  nameserver:\n    - 223.5.5.5\nrules:\n  - MATCH,DIRECT\n";
        QTest::newRow("one usable kept with its key")
            << "dns:\n  fallback:\n    # mine\n    - https://DNS.Google/dns-query\n    - "
               "https://doh.pub/dns-query # ok\n"
               "  listen: 127.0.0.1:53\n"
            << "dns:\n  fallback:\n    # mine\n    - https://doh.pub/dns-query # ok\n  listen: "
               "127.0.0.1:53\n";
        QTest::newRow("flow list untouched") << "dns:\n  fallback: [8.8.8.8]\n"
                                             << "dns:\n  fallback: [8.8.8.8]\n";
        QTest::newRow("no dns block") << "fallback:\n  - 8.8.8.8\n"
                                      << "fallback:\n  - 8.8.8.8\n";
    }
    void sanitizer() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ProxyConfigManager(&ProxyConfigManager::appRunValues).sanitizeDnsFallback(input.toUtf8()),
                 expected.toUtf8());
    }

    void blockedResolver() {
        QVERIFY(ProxyConfigManager::isBlockedResolver("\"Quad9.net\""));
        QVERIFY(ProxyConfigManager::isBlockedResolver("https://cloudflare-dns.com/dns-query"));
        QVERIFY(!ProxyConfigManager::isBlockedResolver("223.5.5.5 # 8.8.8.8"));
        QVERIFY(!ProxyConfigManager::isBlockedResolver("''"));
        QCOMPARE(DnsDefaults::blockedResolverMarkers().size(), 12);
    }

    void removeYamlKey() {
        QCOMPARE(
            ProxyConfigManager::removeYamlKey("a:\n  fallback:\n    - x\n\n    - y\n  b: 1\n", "fallback"),
            QString("a:\n  b: 1\n"));
        QCOMPARE(ProxyConfigManager::removeYamlKey("a.b:\n  - x\naxb: 1\n", "a.b"), QString("axb: 1\n"));
    }

    void fallbackBlockUsesConfiguredLists() {
        DnsConfig dns;
        dns.enabled = true;
        dns.nameservers = {"1.2.3.4"};
        LogCapture log;
        const QString block = DnsDefaults::fallbackBlock(dns);
        QString fallbackLines;
        for (const QString& r : DnsDefaults::fallbackResolvers())
            fallbackLines += "    - \"" + r + "\"\n";
        QVERIFY(block.contains("  proxy-server-nameserver:\n" + fallbackLines +
                               "  nameserver:\n    - \"1.2.3.4\"\n"));
        QVERIFY(block.startsWith("\n# DNS 配置（自动添加）\ndns:\n  enable: true\n"));
        QVERIFY(log.contains(
            "[DnsDefaults] 🌐 兜底 DNS 块生成: nameserver=custom(1), proxy-server-nameserver=fallback(4)"));
        QVERIFY(parse(block)["dns"]["default-nameserver"].is_array());
    }

    void dnsBlockFromRemoteConfigWhenMissing() {
        OwnConfigService service;
        AppConfig config = AppConfig::defaults();
        config.dns.enabled = true;
        config.dns.proxyServerNameservers = {"tls://9.8.7.6"};
        service.setConfig(config);
        ScopedInstance<AppConfigService> appConfigServiceScope{&service};
        const QByteArray out =
            ProxyConfigManager(&ProxyConfigManager::appRunValues).patchDns("mixed-port: 1\n", false);
        QVERIFY(out.contains(
            "  proxy-server-nameserver:\n    - \"tls://9.8.7.6\"\n  nameserver:\n    - \"223.5.5.5\"\n"));
    }

    void tunBlockIsDumpedButNothingElse() {
        LogCapture log;
        ProxyConfigManager(&ProxyConfigManager::appRunValues)
            .applyTunAndDns("mixed-port: 1\nproxies:\n  - {name: a, password: s3cret}\n", "", true);
        QVERIFY(log.contains(
            "[ProxyConfigManager] [tun-dump:append-full] 字段存在性: device=false, auto-route=true, "
            "stack=true, mtu=false, auto-detect-interface=true"));
        QVERIFY(log.contains("----- 最终 tun 块开始 -----\ntun:\n  enable: true\n"));
        QVERIFY(log.leaks({"s3cret"}).isEmpty());
    }
};

TELVO_TEST(ConfigPatchTest)
#include "ConfigPatchTest.moc"
