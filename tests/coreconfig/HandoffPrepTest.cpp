#include "config/AppConfigService.h"
#include "coreconfig/DnsDefaults.h"
#include "coreconfig/ProxyConfigManager.h"
#include "coreconfig/ProxyPortService.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/OwnConfigService.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "coreconfig/Yaml.h"

namespace {
// The core's side of the hand-off, written from the frame layout alone.
QByteArray aes256(const QByteArray& key, const QByteArray& iv, const QByteArray& in, bool ctr) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(in.size() + 32, '\0');
    int n = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx, ctr ? EVP_aes_256_ctr() : EVP_aes_256_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       ctr ? reinterpret_cast<const unsigned char*>(iv.constData()) : nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + tail);
    return out;
}

QByteArray reversed(QByteArray b) {
    std::reverse(b.begin(), b.end());
    return b;
}

// Checks the key frame and returns the configuration text, or fails the test.
QByteArray openHandoff(const QByteArray& bytes) {
    const QByteArray keyFrame = bytes.left(88);
    if (!keyFrame.startsWith("OVKH") || keyFrame.mid(4, 4) != QByteArray("\x01\x20\x10\x00", 4))
        throw std::runtime_error("bad key frame header");
    const QByteArray auth = QByteArray::fromHex(BuildSettings::handoffAuthKeyHex);
    unsigned char mac[32];
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), auth.constData(), int(auth.size()),
         reinterpret_cast<const unsigned char*>(keyFrame.constData()), 56, mac, &macLen);
    if (keyFrame.mid(56) != QByteArray(reinterpret_cast<const char*>(mac), 32))
        throw std::runtime_error("bad key frame mac");
    const QByteArray key = keyFrame.mid(8, 32);
    const QByteArray iv = keyFrame.mid(40, 16);
    const QByteArray rk = reversed(key);
    const QByteArray k1 = aes256(rk, {}, reversed(iv), false);
    const QByteArray frameKey = k1 + aes256(rk, {}, k1, false);
    const QByteArray cipher = bytes.mid(88);
    if (!cipher.startsWith("ORVN"))
        throw std::runtime_error("bad cipher frame tag");
    return aes256(frameKey, cipher.mid(4, 16), cipher.mid(20), true);
}

void touch(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}
} // namespace

class HandoffPrepTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QDir(ProxyConfigManager::coreHomeDir()).removeRecursively(); }

    void bytesOpenToTheConfiguration() {
        const QByteArray text = "mixed-port: 1\nproxies:\n  - name: 节点 ✓\n    type: ss\n";
        ProxyConfigManager manager(&ProxyConfigManager::appRunValues);
        LogCapture log;
        const QByteArray first = runTask(manager.prepareHandoff(text));
        const QByteArray second = runTask(manager.prepareHandoff(text));
        const QByteArray real = ProxyConfigManager::applyProfileSettings(text);
        const qsizetype n = real.size();
        QCOMPARE(first.size(), 88 + 20 + n);
        QCOMPARE(first.mid(88, 4), QByteArray("ORVN"));
        QCOMPARE(openHandoff(first), real);
        QCOMPARE(openHandoff(second), real);
        QCOMPARE(first.left(88), second.left(88));
        QVERIFY(first.mid(92, 16) != second.mid(92, 16));
        QVERIFY(first.mid(108) != second.mid(108));
        QVERIFY(log.contains(QString("[ProxyConfigManager] 🔐 已准备 handoff 字节 %1 B (OVKH 首帧 88B + ORVN "
                                     "密文 %2B，纯内存不落盘)")
                                 .arg(first.size())
                                 .arg(20 + n)));
        QVERIFY(log.leaks({"节点"}).isEmpty());
        QVERIFY(!log.contains("未找到 proxies"));
    }

    void homeIsCleanedAndDecoyWritten() {
        FakeClock clock(1'700'000'000'123);
        const QString home = ProxyConfigManager::coreHomeDir();
        QDir().mkpath(home + "/0123456789abcdef01234567.tmp"); // a directory with a matching name stays
        QDir().mkpath(home + "/providers");
        for (const char* name : {"0123456789abcdef01234567.dat", "cache.db", "0123456789ABCDEF01234567.dat",
                                 "0123456789abcdef01234567.log", "geoip.metadb"})
            touch(home + "/" + name);
        LogCapture log;
        runTask(ProxyConfigManager::prepareHandoff("rules: []\n"));
        QStringList left = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left,
                 (QStringList{"0123456789ABCDEF01234567.dat", "0123456789abcdef01234567.log",
                              "0123456789abcdef01234567.tmp", "config.yaml", "geoip.metadb", "providers"}));
        QVERIFY(log.contains("[ProxyConfigManager] 🗑️ 清理残留: cache.db"));
        QVERIFY(log.contains(
            "[ProxyConfigManager] ⚠️ 配置中未找到 proxies 或 proxy-providers 部分！"));

        QFile decoy(home + "/config.yaml");
        QVERIFY(decoy.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(decoy.readAll());
        QCOMPARE(content, ProxyConfigManager::decoyStateText());
        QVERIFY(content.contains("\ngeneration: 1700000000123\n"));
        QVERIFY(content.endsWith("rules:\n  - MATCH,DIRECT\n"));
        QVERIFY(!content.contains("rules: []"));
        clock.advanceMs(5);
        runTask(ProxyConfigManager::prepareHandoff("rules: []\n"));
        QFile again(home + "/config.yaml");
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(again.readAll()).contains("\ngeneration: 1700000000128\n"));

        runTask(ProxyConfigManager::clearProviderCache());
        QVERIFY(!QDir(home + "/providers").exists());
        log.clear();
        runTask(ProxyConfigManager::clearProviderCache());
        QVERIFY(log.lines().isEmpty());
    }

    void unwritableHomeRaises() {
        touch(ProxyConfigManager::coreHomeDir()); // a file where the directory must be
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(ProxyConfigManager::prepareHandoff("a: 1\n")));
        QFile::remove(ProxyConfigManager::coreHomeDir());
    }

    void profileSettings_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString block =
            "\n# Orvane: 禁用 cache.db 持久化\nprofile:\n  store-selected: false\n  store-fake-ip: false\n";
        QTest::newRow("none: appended") << "a: 1\n"
                                        << "a: 1\n" + block;
        QTest::newRow("true becomes false")
            << "profile:\n  store-selected: true\n  store-fake-ip: true\nb: 2\n"
            << "profile:\n  store-selected: false\n  store-fake-ip: false\nb: 2\n";
        QTest::newRow("missing key inserted under the key")
            << "# profile: in a comment\nprofile:\n  store-selected: true\nrules: []\n"
            << "# profile: in a comment\nprofile:\n  store-fake-ip: false\n  store-selected: false\nrules: "
               "[]\n";
        QTest::newRow("multi-byte text before and inside")
            << "# 配置 🚀\nprofile:\n  store-selected: true # 记住 ✓\n  tracing: 是\n"
            << "# 配置 🚀\nprofile:\n  store-fake-ip: false\n  store-selected: false # 记住 ✓\n  tracing: "
               "是\n";
        QTest::newRow("four blanks")
            << "profile:\n    tracing: true\n"
            << "profile:\n    store-fake-ip: false\n    store-selected: false\n    tracing: true\n";
        QTest::newRow("flow style rewritten as one block")
            << "profile: {store-selected: true, tracing: true}\nrules: []\n"
            << "rules: []\n" + block + "  tracing: true\n";
        QTest::newRow("empty value rewritten") << "a: 1\nprofile:   ~\n"
                                               << "a: 1\n" + block;
    }
    void profileSettings() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QByteArray out = ProxyConfigManager::applyProfileSettings(input.toUtf8());
        QCOMPARE(out, expected.toUtf8());
        const Json root = Yaml::parse(out.toStdString());
        QCOMPARE(root["profile"]["store-selected"].get<bool>(), false);
        QCOMPARE(root["profile"]["store-fake-ip"].get<bool>(), false);
    }

    void minimalPreProxy() {
        OwnConfigService service;
        AppConfig config = AppConfig::defaults();
        config.preProxy.enabled = true;
        PreProxyNode first;
        first.name = "hk";
        first.server = "1.2.3.4";
        first.port = 443;
        first.cipher = "aes-128-gcm";
        first.password = "p\"w";
        first.extra = Json{{"plugin", "obfs"}, {"plugin-opts", Json{{"mode", "tls"}}}};
        PreProxyNode second = first;
        second.server = "5.6.7.8";
        config.preProxy.nodes = {first, second};
        service.setConfig(config);
        ScopedInstance<AppConfigService> appConfigServiceScope{&service};
        ControllerEndpoint::setOverridePort(19222);

        LogCapture log;
        const auto text =
            runTask(ProxyConfigManager(&ProxyConfigManager::appRunValues).buildMinimalPreProxyConfig());
        QVERIFY(text);
        const int port = ProxyPortService::instance()->mixedPort() + 1;
        // The run's controller secret: drawn once, the same in every configuration of the run.
        const QString secret =
            QRegularExpression("\nsecret: \"([A-Za-z0-9]{16})\"\n").match(*text).captured(1);
        QVERIFY(!secret.isEmpty());
        QString dnsList;
        for (const QString& r : DnsDefaults::fallbackResolvers())
            dnsList += "    - \"" + r + "\"\n";
        const QString expected =
            "# 最小配置 - 仅包含前置代理节点\nmixed-port: " + QString::number(port) +
            "\nexternal-controller: 127.0.0.1:19222\nsecret: \"" + secret +
            "\"\nallow-lan: false\nmode: global\nlog-level: info\n\n"
            "dns:\n  enable: true\n  listen: 127.0.0.1:1053\n  enhanced-mode: fake-ip\n"
            "  default-nameserver:\n    - \"223.5.5.5\"\n    - \"119.29.29.29\"\n"
            "  nameserver:\n" +
            dnsList + "  proxy-server-nameserver:\n" + dnsList +
            "\n"
            "proxies:\n  - name: PreProxy\n    type: ss\n    server: 1.2.3.4\n    port: 443\n    udp: true\n"
            "    plugin: obfs\n    plugin-opts:\n      mode: tls\n    cipher: aes-128-gcm\n    password: "
            "p\"w\n\n"
            "proxy-groups:\n  - name: GLOBAL\n    type: select\n    proxies:\n      - PreProxy\n      - "
            "DIRECT\n\n"
            "  - name: Orvane\n    type: select\n    proxies:\n      - PreProxy\n      - DIRECT\n\n"
            "rules:\n  - MATCH,GLOBAL\n";
        QCOMPARE(text->split('\n'), expected.split('\n'));
        QVERIFY(log.contains("[ProxyConfigManager] 📝 生成最小配置，节点: ss://1.2.3.4:443"));
        QVERIFY(log.contains(QString("[ProxyConfigManager] 📝 前置代理专用端口: %1").arg(port)));
        const Json root = Yaml::parse(*text);
        QCOMPARE(root["proxies"][0]["password"].get<std::string>(), std::string("p\"w"));
        QCOMPARE(*runTask(ProxyConfigManager(&ProxyConfigManager::appRunValues).buildMinimalPreProxyConfig()),
                 *text);
        ControllerEndpoint::clearOverridePort();
    }

    void minimalPreProxyOff_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("disabled") << false;
        QTest::newRow("enabled without nodes") << true;
    }
    void minimalPreProxyOff() {
        QFETCH(bool, enabled);
        OwnConfigService service;
        AppConfig config = AppConfig::defaults();
        config.preProxy.enabled = enabled;
        service.setConfig(config);
        ScopedInstance<AppConfigService> appConfigServiceScope{&service};
        LogCapture log;
        const auto text =
            runTask(ProxyConfigManager(&ProxyConfigManager::appRunValues).buildMinimalPreProxyConfig());
        QVERIFY(!text);
        QVERIFY(log.contains("[ProxyConfigManager] ℹ️ 前置代理未启用，跳过"));
    }
};

TELVO_TEST(HandoffPrepTest)
#include "HandoffPrepTest.moc"
