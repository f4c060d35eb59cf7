#include "core/ControllerEndpoint.h"
#include "core/FreshSecureStore.h"
#include "core/ProxyPortService.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ProxyConfigManager.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <openssl/evp.h>

namespace {
// The core's side of the hand-off, written from the frame layout alone: reversed key and IV texts,
// the derived key from two AES-256 block encryptions, then counter mode from the frame's IV.
QByteArray aesBlock(const QByteArray& key, const QByteArray& block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(32, 0);
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(block.constData()), int(block.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out.left(16);
}
QByteArray independentOpen(const QByteArray& handoff) {
    QByteArray keyText = QByteArray(BuildSettings::aesKeyText), ivText = QByteArray(BuildSettings::aesIvText);
    std::reverse(keyText.begin(), keyText.end());
    std::reverse(ivText.begin(), ivText.end());
    const QByteArray first = aesBlock(keyText, ivText);
    const QByteArray key = first + aesBlock(keyText, first);
    const QByteArray frame = handoff.mid(88);
    const QByteArray iv = frame.mid(4, 16), data = frame.mid(20);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size() + 16, 0);
    int len = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out.left(len);
}
} // namespace

class ConfigPatchTest : public QObject {
    Q_OBJECT
private slots:
    void init() { freshSecureStore().reset(); }

    void controllerAndPort_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString c = QString::number(ControllerEndpoint::port());
        QTest::newRow("quoted 9090") << "mixed-port: 6910\nexternal-controller: '127.0.0.1:9090'\n"
                                     << "mixed-port: 6910\nexternal-controller: 127.0.0.1:" + c + "\n";
        QTest::newRow("forced") << "mixed-port: 6910\nexternal-controller: 0.0.0.0:9999\n"
                                << "mixed-port: 6910\nexternal-controller: 127.0.0.1:" + c + "\n";
        QTest::newRow("current kept with quotes")
            << "mixed-port: 6910\nexternal-controller: \"127.0.0.1:" + c + "\"\n"
            << "mixed-port: 6910\nexternal-controller: \"127.0.0.1:" + c + "\"\n";
        QTest::newRow("port added") << "mode: rule\n"
                                    << "mixed-port: 6910\nmode: rule\n";
        QTest::newRow("port replaced") << "mixed-port: 7890 # mine\n"
                                       << "mixed-port: 6910 # mine\n";
    }
    void controllerAndPort() {
        QFETCH(QString, input);
        QTEST(ProxyConfigManager::normalizeMixedPort(ProxyConfigManager::normalizeController(input)),
              "expected");
    }

    void routeExcludes() {
        QCOMPARE(ProxyConfigManager::routeExcludeCidrs(
                     {" 1.2.3.4 ", "1.2.3.4/32", "::1", "10.0.0.0/8", "bad", ""}),
                 (QStringList{"1.2.3.4/32", "::1/128", "10.0.0.0/8"}));
    }

    void tunPatches_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QString>("iface");
        QTest::addColumn<QString>("expected");
        QTest::newRow("existing block, tun on, interface, excludes")
            << "# mine\ntun:\n  enable: false\n  stack: system\n  device: utun3\n  auto-route: false\n  "
               "route-exclude-address: [1.1.1.1/32]\n  interface-name: old\ndns:\n  enable: true\n"
            << true << "en\"0"
            << "# mine\ntun:\n  enable: true\n  auto-detect-interface: false\n  interface-name: \"en\\\"0\"\n"
               "  dns-hijack:\n    - any:53\n  stack: gvisor\n  auto-route: true\n  route-exclude-address:\n"
               "    - 1.2.3.4/32\ndns:\n  enable: true\n";
        QTest::newRow("existing block, tun off drops excludes")
            << "tun:\n  enable: true\n  dns-hijack:\n    - any:53\n  route-exclude-address:\n    - "
               "9.9.9.9/32\n"
            << false << ""
            << "tun:\n  enable: false\n  auto-detect-interface: true\n  auto-route: true\n  stack: gvisor\n"
               "  dns-hijack:\n    - any:53\n";
        QTest::newRow("first key not enable: nothing inserted")
            << "tun:\n  stack: system\n  enable: true\n  device: utun9\n  auto-route: false\n"
            << true << ""
            << "tun:\n  stack: gvisor\n  enable: true\n  auto-route: true\n"
               "  route-exclude-address:\n    - 1.2.3.4/32\n";
        QTest::newRow("flow style rewritten")
            << "mode: rule\ntun: {enable: true, stack: system}\nrules: []\n"
            << false << "en0"
            << "mode: rule\nrules: []\n\n# TUN 配置（自动添加）\ntun:\n  enable: false\n  stack: gvisor\n"
               "  auto-route: true\n  auto-detect-interface: false\n  interface-name: \"en0\"\n  "
               "dns-hijack:\n"
               "    - any:53\n";
        QTest::newRow("appended with excludes") << "mode: rule\n"
                                                << true << ""
                                                << "mode: rule\n\n# TUN 配置（自动添加）\ntun:\n  enable: "
                                                   "true\n  stack: gvisor\n  auto-route: true\n"
                                                   "  auto-detect-interface: true\n  dns-hijack:\n    - "
                                                   "any:53\n  route-exclude-address:\n    - 1.2.3.4/32\n";
    }
    void tunPatches() {
        QFETCH(QString, input);
        QFETCH(bool, tun);
        QFETCH(QString, iface);
        QTEST(ProxyConfigManager::patchTunBlock(input, tun, iface, QStringList{"1.2.3.4"}), "expected");
    }

    void dnsPatches_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QString>("expected");
        QTest::newRow("only blocked fallbacks")
            << "dns:\n  enable: true\n  fallback:\n    - 8.8.8.8\n    - 'tls://1.1.1.1:853'\n  "
               "fallback-filter:\n"
               "    geoip: true\n  nameserver:\n    - 223.5.5.5\nrules: []\n"
            << false << "dns:\n  enable: true\n  nameserver:\n    - 223.5.5.5\nrules: []\n";
        QTest::newRow("one usable fallback kept")
            << "dns:\n  fallback:\n    - https://dns.google/dns-query\n    - 114.114.114.114 # ok\n"
            << false << "dns:\n  fallback:\n    - 114.114.114.114 # ok\n";
        QTest::newRow("flow fallback untouched") << "dns:\n  fallback: [8.8.8.8]\n"
                                                 << false << "dns:\n  fallback: [8.8.8.8]\n";
        QTest::newRow("redir-host kept") << "dns:\n  enable: false\n  enhanced-mode: redir-host\n"
                                         << true << "dns:\n  enable: false\n  enhanced-mode: redir-host\n";
        QTest::newRow("fake-ip completed")
            << "dns:\n  enable: false\n  enhanced-mode: fake-ip\nx: 1\n"
            << true
            << "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: "
               "198.18.0.1/16\nx: 1\n";
        QTest::newRow("mode added")
            << "dns:\n  enable: true\n"
            << true << "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n";
    }
    void dnsPatches() {
        QFETCH(QString, input);
        QFETCH(bool, tun);
        QTEST(ProxyConfigManager::patchDns(input, tun, DnsConfig{}), "expected");
    }

    void fallbackDnsBlock() {
        DnsConfig dns;
        dns.enabled = true;
        dns.nameservers = {"10.0.0.53"};
        const QString out = ProxyConfigManager::patchDns("mode: rule\n", false, dns);
        QVERIFY(out.startsWith("mode: rule\n\n# DNS 配置（自动添加）\ndns:\n  enable: true\n"));
        QVERIFY(out.contains("  listen: 127.0.0.1:1053\n"));
        QVERIFY(out.contains("  proxy-server-nameserver:\n    - \"223.5.5.5\"\n    - \"119.29.29.29\"\n    - "
                             "\"https://doh.pub/dns-query\"\n    - \"https://dns.alidns.com/dns-query\"\n"));
        QVERIFY(out.endsWith("  nameserver:\n    - \"10.0.0.53\"\n"));
    }

    void removeKeyKeepsSiblings() {
        QCOMPARE(ProxyConfigManager::removeYamlKey("a:\n  k:\n    - 1\n\n    - 2\n  j: 3\n", "k"),
                 QStringLiteral("a:\n  j: 3\n"));
    }

    void profile_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("appended")
            << "mode: rule\n"
            << "mode: rule\n\n# Orvane: 禁用 cache.db 持久化\nprofile:\n  store-selected: false\n"
               "  store-fake-ip: false\n";
        QTest::newRow("patched") << "profile:\n  store-selected: true\nmode: rule\n"
                                 << "profile:\n  store-fake-ip: false\n  store-selected: false\nmode: rule\n";
        QTest::newRow("flow style replaced") << "profile: {store-selected: true}\nmode: rule\n"
                                             << "mode: rule\n\n# Orvane: 禁用 cache.db 持久化\nprofile:\n  "
                                                "store-selected: false\n  store-fake-ip: false\n";
    }
    void profile() {
        QFETCH(QString, input);
        QTEST(ProxyConfigManager::applyProfileSettings(input), "expected");
    }

    void handoffRoundTrip() {
        const QString home = ProxyConfigManager::coreHomeDir();
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        for (const char* name :
             {"0123456789abcdef01234567.dat", "cache.db", "0123456789ABCDEF01234567.dat", "config.yaml"}) {
            QFile f(home + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QDir().mkpath(home + "/abcdefabcdefabcdefabcdef.bin");
        const QString config = "mixed-port: 6910\nproxies:\n  - name: 香港\n    password: s3cret-pass\n";
        LogCapture log;
        ProxyConfigManager manager;
        const QByteArray a = runTask(manager.prepareHandoff(config));
        const QByteArray b = runTask(manager.prepareHandoff(config));
        const QByteArray real = ProxyConfigManager::applyProfileSettings(config).toUtf8();
        QCOMPARE(a.size(), 88 + 20 + real.size());
        QCOMPARE(a.left(4), QByteArray("OVKH"));
        QCOMPARE(a.mid(88, 4), QByteArray("ORVN"));
        QCOMPARE(a.left(88), b.left(88));
        QVERIFY(a.mid(92) != b.mid(92));
        QCOMPARE(independentOpen(a), real);
        QCOMPARE(log.leaks({"s3cret-pass", "香港"}), QStringList());
        QVERIFY(!QFile::exists(home + "/0123456789abcdef01234567.dat"));
        QVERIFY(!QFile::exists(home + "/cache.db"));
        QVERIFY(QFile::exists(home + "/0123456789ABCDEF01234567.dat"));
        QVERIFY(QDir(home + "/abcdefabcdefabcdefabcdef.bin").exists());
        QFile decoy(home + "/config.yaml");
        QVERIFY(decoy.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(decoy.readAll());
        QVERIFY(text.startsWith("# local state cache (do not edit manually)\nversion: 1\ngeneration: "));
        QVERIFY(!text.contains("s3cret-pass"));

        QDir().mkpath(home + "/providers/x");
        runTask(manager.clearProviderCache());
        QVERIFY(!QDir(home + "/providers").exists());
    }

    void minimalPreProxy() {
        ProxyPortService ports;
        ProxyPortService::setInstance(&ports);
        PreProxyConfig pre;
        QVERIFY(!ProxyConfigManager::minimalPreProxyText(pre, DnsConfig{}));
        pre.enabled = true;
        QVERIFY(!ProxyConfigManager::minimalPreProxyText(pre, DnsConfig{}));
        pre.nodes = {
            PreProxyNode::fromJson(Json::parse("{\"name\":\"R1\",\"server\":\"1.2.3.4\",\"port\":443,"
                                               "\"cipher\":\"aes-128-gcm\",\"password\":\"pw\"}")),
            PreProxyNode::fromJson(Json::parse("{\"name\":\"R2\",\"server\":\"5.6.7.8\",\"port\":443}"))};
        const QString text = *ProxyConfigManager::minimalPreProxyText(pre, DnsConfig{});
        ProxyPortService::setInstance(nullptr);
        QVERIFY(text.startsWith(
            "# 最小配置 - 仅包含前置代理节点\nmixed-port: 6911\nallow-lan: false\nmode: global\n"));
        QVERIFY(text.contains(QStringLiteral("external-controller: 127.0.0.1:%1\nsecret: \"%2\"\n")
                                  .arg(ControllerEndpoint::port())
                                  .arg(*ClashConfigService::controllerSecret())));
        QVERIFY(text.contains(
            "proxies:\n  - name: PreProxy\n    type: ss\n    server: 1.2.3.4\n    port: 443\n"));
        QVERIFY(!text.contains("5.6.7.8"));
        QVERIFY(text.contains("  nameserver:\n    - \"223.5.5.5\"\n    - \"119.29.29.29\"\n    - "
                              "\"https://doh.pub/dns-query\""));
        QVERIFY(text.endsWith("rules:\n  - MATCH,GLOBAL\n"));
    }
};

TELVO_TEST(ConfigPatchTest)
#include "ConfigPatchTest.moc"
