#include "config/RemoteConfigLoader.h"
#include "base/AesUtil.h"
#include "config/AppConfigService.h"
#include "config/ProtectedContent.h"
#include "net/UserAgentService.h"
#include "platform/DeviceInfo.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A fresh store, loader and user agent per test; the loader's waits are driven by the test.
const Clock& realClock() {
    static const Clock clock;
    return clock;
}

struct Fixture {
    QTemporaryDir dir;
    SecureStorage store{dir.path() + QStringLiteral("/.secure_storage.dat")};
    RemoteConfigLoader loader;
    QList<int> pauses;
    QPromise<void> budgetGate;
    explicit Fixture(const Clock& clock = realClock()) : loader(clock) {
        secureStorageScope.emplace(&store);
        loader.setPassPause([this](int ms) -> QCoro::Task<> {
            pauses << ms;
            co_return;
        });
        // The budget never runs out unless a test says so; it ends, unused, with the fixture.
        budgetGate.start();
        loader.setBudgetTimer([this](int) -> QCoro::Task<> {
            const QFuture<void> gate = budgetGate.future();
            co_await gate;
        });
        loader.setUserAgentProvider([] { return QStringLiteral("telvo/9.9 (Linux; Test)"); });
        loader.setDnsConfigProvider([] { return DnsConfig(); });
        loader.settings().objectStorageUrls.clear();
        loader.settings().builtinDohResolvers.clear();
    }
    ~Fixture() {
        budgetGate.finish();
        QCoreApplication::processEvents();
        secureStorageScope.reset();
    }
    std::optional<ScopedInstance<SecureStorage>> secureStorageScope;
};

QString fetchError(RemoteConfigLoader& loader, const QString& url,
                   std::optional<int> timeoutMs = std::nullopt) {
    try {
        runTask(loader.fetchText(url, timeoutMs));
        return QStringLiteral("<no error>");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QString protect(const QString& plain, const QString& key, const QString& iv) {
    return AesUtil::encrypt(plain, key, iv);
}

DnsConfig dnsWith(bool enabled, QStringList bootstrap) {
    DnsConfig d;
    d.enabled = enabled;
    d.appBootstrapDns = std::move(bootstrap);
    return d;
}

class FakeDevice : public DeviceInfo {
public:
    QString model;
    QString osName() const override { return QStringLiteral("macOS"); }
    QCoro::Task<QString> modelIdentifier() override {
        if (model.isEmpty())
            throw std::runtime_error("no model");
        const QString m = model; // QCoro moves a co_returned non-const lvalue
        co_return m;
    }
};
} // namespace

Q_DECLARE_METATYPE(TestResponse)

class RemoteConfigLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void fetchStatusClasses_data();
    void fetchStatusClasses();
    void fetchCharsets_data();
    void fetchCharsets();
    void temporaryFailureLifetime();
    void fetchTimesOutAndOverHttps();
    void dohAnswers_data();
    void dohAnswers();
    void dohResolverChoice();
    void protectedConfig();
    void assetDecoder();
    void parseConfigText();
    void startupFallbackChain();
    void startupBudget();
    void unparsableBucketIsSkippedForTheRun();
    void configHashFollowsEveryChange();
    void userAgent();
};

void RemoteConfigLoaderTest::fetchStatusClasses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("permanent");
    QTest::newRow("404 permanent") << 404 << true;
    QTest::newRow("403 permanent") << 403 << true;
    QTest::newRow("408 temporary") << 408 << false;
    QTest::newRow("429 temporary") << 429 << false;
    QTest::newRow("503 temporary") << 503 << false;
    QTest::newRow("204 temporary") << 204 << false;
}

void RemoteConfigLoaderTest::fetchStatusClasses() {
    QFETCH(int, status);
    QFETCH(bool, permanent);
    Fixture f;
    LogCapture log;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/c.json", TestResponse::text("x", status));
    const QString url = server.url("/c.json");
    QCOMPARE(fetchError(f.loader, url), QStringLiteral("Exception: HTTP %1").arg(status));
    QVERIFY(f.loader.failedUrls().contains(url));
    QCOMPARE(f.loader.failedUrls()[url].permanent, permanent);
    // The second fetch is answered from the failure cache, without a request.
    QCOMPARE(fetchError(f.loader, url), QStringLiteral("URL 失败缓存命中: Exception: HTTP %1").arg(status));
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(log.contains(QStringLiteral("[Config] ⏭️ 跳过已知失败的 URL: %1 (%2)")
                             .arg(url, permanent ? QStringLiteral("永久") : QStringLiteral("暂时"))));
    f.loader.clearTemporaryFailures();
    QCOMPARE(f.loader.failedUrls().contains(url), permanent);
}

void RemoteConfigLoaderTest::fetchCharsets_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    const QByteArray utf8 = QStringLiteral("{\"n\":\"订阅\"}").toUtf8();
    QTest::newRow("json without charset")
        << QByteArray("application/json") << utf8 << QStringLiteral("{\"n\":\"订阅\"}");
    // Valid UTF-8 without a charset is read as UTF-8 whatever the type says.
    QTest::newRow("octet-stream utf-8")
        << QByteArray("application/octet-stream") << utf8 << QStringLiteral("{\"n\":\"订阅\"}");
    QTest::newRow("latin-1 bytes") << QByteArray("text/plain") << QByteArray("caf\xe9")
                                   << QStringLiteral("café");
    QTest::newRow("named charset") << QByteArray("text/plain; charset=iso-8859-1") << QByteArray("\xe9t\xe9")
                                   << QStringLiteral("été");
}

void RemoteConfigLoaderTest::fetchCharsets() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    Fixture f;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/doc", TestResponse::text(body, 200, contentType));
    QCOMPARE(runTask(f.loader.fetchText(server.url("/doc"))), text);
    QCOMPARE(server.requests().value(0).header("User-Agent"), QByteArray("telvo/9.9 (Linux; Test)"));
}

void RemoteConfigLoaderTest::temporaryFailureLifetime() {
    FakeClock clock;
    Fixture f(clock);
    LogCapture log;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/c.json", TestResponse::text("down", 503));
    const QString url = server.url("/c.json");
    fetchError(f.loader, url);
    clock.advanceMs(299'999);
    QVERIFY(fetchError(f.loader, url).startsWith(QStringLiteral("URL 失败缓存命中")));
    QCOMPARE(server.requests().size(), 1);
    clock.advanceMs(1);
    QCOMPARE(fetchError(f.loader, url), QStringLiteral("Exception: HTTP 503"));
    QCOMPARE(server.requests().size(), 2);
    f.loader.clearFailureCache();
    QVERIFY(log.contains(QStringLiteral("[Config] 🗑️ 清除 URL 失败缓存 (1 个 URL)")));
    QVERIFY(f.loader.failedUrls().isEmpty());
}

void RemoteConfigLoaderTest::fetchTimesOutAndOverHttps() {
    Fixture f;
    LogCapture log;
    TestHttpServer plain;
    QVERIFY(plain.listen());
    TestResponse slow = TestResponse::text("late");
    slow.delayMs = 3000;
    plain.route("/slow", slow);
    plain.route("/drop", TestResponse::dropped());
    QVERIFY(fetchError(f.loader, plain.url("/slow"), 200).contains(QStringLiteral("timed out")));
    QVERIFY(!f.loader.failedUrls()[plain.url("/slow")].permanent);
    QVERIFY(fetchError(f.loader, plain.url("/drop")) != QStringLiteral("<no error>"));
    QVERIFY(!f.loader.failedUrls()[plain.url("/drop")].permanent);

    TestCa ca;
    TestHttpServer tls;
    QVERIFY(tls.listenTls(ca));
    tls.route("/c.json", TestResponse::json("{\"panelType\":\"xboard\"}"));
    // Not trusted: the certificate is verified and the fetch fails.
    QVERIFY(fetchError(f.loader, tls.url("/c.json")) != QStringLiteral("<no error>"));
    f.loader.clearFailureCache();
    const auto trust = ca.trustInThisProcess();
    QCOMPARE(runTask(f.loader.fetchText(tls.url("/c.json"))), QStringLiteral("{\"panelType\":\"xboard\"}"));
}

void RemoteConfigLoaderTest::dohAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("line");
    QTest::newRow("split record") << QByteArray(R"({"Answer":[{"type":16,"data":"\"abc\" \"def\""}]})")
                                  << "abcdef"
                                  << "[Config] ✅ DNS TXT 记录获取成功，长度: 6";
    QTest::newRow("two records") << QByteArray(
                                        R"({"Answer":[{"type":16,"data":"x"},{"type":16,"data":"\"y\""}]})")
                                 << "xy"
                                 << "";
    QTest::newRow("only cname") << QByteArray(R"({"Answer":[{"type":5,"data":"a.example."}]})") << "<error>"
                                << "[Config] ⚠️ 未找到 TXT 类型记录";
    QTest::newRow("empty answer") << QByteArray(R"({"Status":0})") << "<error>"
                                  << "[Config] ⚠️ DNS TXT 记录为空";
    QTest::newRow("data not text") << QByteArray(R"({"Answer":[{"type":16,"data":5}]})") << "<error>"
                                   << "[Config] ❌ DoH 查询失败";
    QTest::newRow("not json") << QByteArray("<html>") << "<error>"
                              << "[Config] ❌ DoH 查询失败";
}

void RemoteConfigLoaderTest::dohAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    QFETCH(QString, line);
    Fixture f;
    LogCapture log;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/dns-query", TestResponse::json(answer));
    f.loader.settings().builtinDohResolvers = {server.url("/dns-query")};
    QString got;
    try {
        got = runTask(f.loader.queryDnsTxt(QStringLiteral("cfg.example.net")));
    } catch (const std::exception& e) {
        got = QStringLiteral("<error>");
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("所有 DoH 服务均失败，无法获取 DNS TXT 记录: cfg.example.net"));
    }
    QCOMPARE(got, result);
    if (!line.isEmpty())
        QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
    const RecordedRequest req = server.requests().value(0);
    QCOMPARE(req.queryValue("name"), QStringLiteral("cfg.example.net"));
    QCOMPARE(req.queryValue("type"), QStringLiteral("TXT"));
    QCOMPARE(req.header("Accept"), QByteArray("application/dns-json"));
}

void RemoteConfigLoaderTest::dohResolverChoice() {
    Fixture f;
    LogCapture log;
    TestHttpServer builtin, custom;
    QVERIFY(builtin.listen(2));
    QVERIFY(custom.listen());
    builtin.route("/dns-query", TestResponse::text("busy", 500), 0);
    builtin.route("/dns-query", TestResponse::json(R"({"Answer":[{"type":16,"data":"b"}]})"), 1);
    custom.route("/q", TestResponse::json(R"({"Answer":[{"type":16,"data":"c"}]})"));
    f.loader.settings().builtinDohResolvers = {builtin.url("/dns-query", 0), builtin.url("/dns-query", 1)};
    const QString customUrl = custom.url("/q").replace(QLatin1String("http://"), QLatin1String("HTTPS://"));

    // Disabled dns section: the built-in pair; the first answering 500 is logged and passed over.
    f.loader.setDnsConfigProvider([&] { return dnsWith(false, {custom.url("/q")}); });
    QCOMPARE(runTask(f.loader.queryDnsTxt(QStringLiteral("n"))), QStringLiteral("b"));
    QVERIFY(
        log.contains(QStringLiteral("[Config] 🔎 DoH 查询 TXT(n): hardcoded(2) [DnsConfig.enabled=false]")));
    QVERIFY(log.contains(
        QStringLiteral("[Config] ❌ DoH 查询失败 (%1): HTTP 500").arg(builtin.url("/dns-query", 0))));

    // The built-in entries are whole https URLs of JSON endpoints; AliDNS serves JSON only at /resolve.
    const QStringList shipped = RemoteConfigLoaderSettings::builtinResolvers();
    QCOMPARE(shipped.size(), 2);
    for (const QString& resolver : shipped) {
        const QUrl url(resolver);
        QVERIFY2(url.scheme() == "https" && url.path().size() > 1, qPrintable(resolver));
        if (url.host() == "dns.alidns.com")
            QCOMPARE(url.path(), QStringLiteral("/resolve"));
    }

    // Enabled: only https entries (tested in lower case) are resolvers; this one is plain http.
    f.loader.setDnsConfigProvider([&] {
        return dnsWith(true, {custom.url("/q"), QStringLiteral("udp://1.1.1.1")});
    });
    log.clear();
    QCOMPARE(runTask(f.loader.queryDnsTxt(QStringLiteral("n"))), QStringLiteral("b"));
    QVERIFY(log.contains(QStringLiteral("hardcoded(2)")));
    QVERIFY(!log.contains(QStringLiteral("DnsConfig.enabled=false")));

    // A capitalised scheme is still a DoH entry, but a capitalised location is a DNS name.
    QCOMPARE(dnsWith(true, {customUrl}).dohServers(), QStringList{customUrl});
    log.clear();
    f.loader.setDnsConfigProvider([&] { return dnsWith(false, {}); });
    QCOMPARE(runTask(f.loader.fetchText(QStringLiteral("HTTPS://cfg.example.net"))), QStringLiteral("b"));
    QVERIFY(log.contains(QStringLiteral("[Config] 🔍 检测到 DNS TXT 记录格式: HTTPS://cfg.example.net")));
}

void RemoteConfigLoaderTest::protectedConfig() {
    LogCapture log;
    const QString doc = QStringLiteral("{\"panelType\":\"ppanel\"}");
    const QString builtin = protect(doc, AesUtil::builtinAesKey(), AesUtil::builtinAesIv());
    QCOMPARE(decodeProtectedConfig(builtin), std::optional<QString>(doc));
    QCOMPARE(protectedcontent::tryDecrypt(QStringLiteral("\n") + builtin + QStringLiteral("\r\n"),
                                          AesUtil::builtinAesKey(), AesUtil::builtinAesIv()),
             std::optional<QString>(doc));
    const QString fallback = protect(doc, protectedcontent::fallbackKey(), protectedcontent::fallbackIv());
    log.clear();
    QCOMPARE(decodeProtectedConfig(fallback), std::optional<QString>(doc));
    QVERIFY(log.contains(QStringLiteral("[Config] 🔄 自定义 key 解密失败，回退尝试默认 key...")));
    log.clear();
    QCOMPARE(decodeProtectedConfig(QStringLiteral("not-base64!")), std::optional<QString>());
    QCOMPARE(log.lines().filter(QStringLiteral("[Config] ⚠️ 解密尝试失败: ")).size(), 2);
    QVERIFY(log.contains(QStringLiteral("[Config] ❌ 默认 key/iv 也无法解密")));
    QVERIFY(log.contains(QStringLiteral("[Config] ❌ 所有 key/iv 都无法解密，将降级到本地配置")));
    QVERIFY(log.leaks({AesUtil::builtinAesKey(), AesUtil::builtinAesIv(), protectedcontent::fallbackKey(),
                       protectedcontent::fallbackIv()})
                .isEmpty());
}

void RemoteConfigLoaderTest::assetDecoder() {
    LogCapture log;
    const QString yaml = QStringLiteral("  \nmixed-port: 7890\n");
    QCOMPARE(AssetDecoder::decodeIfProtected(yaml), yaml);
    for (const char* plain :
         {"", "{}", "[1]", "<html>", "# c", "---", "proxies:", "port: 1", "dns:", "rules:"})
        QVERIFY2(AssetDecoder::looksPlain(QString::fromLatin1(plain)), plain);
    QVERIFY(!AssetDecoder::looksPlain(QStringLiteral("Zm9v")));
    const QString rules = QStringLiteral("{\"rules\":[]}");
    const QString fallback = protect(rules, protectedcontent::fallbackKey(), protectedcontent::fallbackIv());
    QCOMPARE(AssetDecoder::decodeIfProtected(QStringLiteral("\n") + fallback + QStringLiteral("\n")), rules);
    QVERIFY(log.contains(QStringLiteral("[AssetDecoder] 🔄 自定义 key 解密失败，回退尝试默认 key...")));
    QVERIFY(log.contains(QStringLiteral("[AssetDecoder] ✅ 使用默认 key 解密成功")));
    QCOMPARE(AssetDecoder::decodeIfProtected(QStringLiteral(" garbage ")), QStringLiteral("garbage"));
    QVERIFY(log.contains(QStringLiteral("[AssetDecoder] ❌ 所有 key 都无法解密，返回原内容")));
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             AssetDecoder::loadText(QStringLiteral("assets/data/missing.dat")));
}

void RemoteConfigLoaderTest::parseConfigText() {
    Fixture f;
    LogCapture log;
    AppConfig c =
        f.loader.parseConfigText(QStringLiteral("  "
                                                "{\"panelType\":\"xboard\",\"preProxy\":{\"nodes\":[{"
                                                "\"server\":\"s\",\"port\":1,\"password\":\"pp-secret\"}]},"
                                                "\"customHeaders\":[{\"key\":\"X-K\",\"value\":\"hv-secret\"}"
                                                "],\"notices\":7,\"campusNetwork\":\"cn\"}"));
    QCOMPARE(c.panelType, PanelType::xboard);
    QCOMPARE(f.loader.lastFailedFields(), QStringList{"notices"});
    QVERIFY(f.loader.lastRawConfig() && f.loader.lastRawConfig()->contains("customHeaders"));
    for (const char* line :
         {"[Config] ✓ 解析为明文 JSON 成功",
          "[Config] JSON keys: [panelType, preProxy, customHeaders, notices, campusNetwork]",
          "[Config] campusNetwork 存在: true", "[Config] campusNetwork 值: \"cn\"",
          "[Config] preProxy 存在: true", "[Config] 📋 自定义请求头: 1 个", "[Config]   - X-K (scope: all)",
          "[Config] ⚠️ 失败字段: [notices]"})
        QVERIFY2(log.lines().contains(QString::fromUtf8(line)), line);
    QVERIFY(log.leaks({"pp-secret", "hv-secret"}).isEmpty());

    const QString protectedDoc = protect(QStringLiteral("{\"panelType\":\"ppanel\"}"),
                                         AesUtil::builtinAesKey(), AesUtil::builtinAesIv());
    QCOMPARE(f.loader.parseConfigText(protectedDoc).panelType, PanelType::ppanel);
    // Broken JSON that looks plain goes on to the protected form, then fails.
    QVERIFY_THROWS_EXCEPTION(std::exception, f.loader.parseConfigText(QStringLiteral("{broken")));
    QVERIFY(log.contains(QStringLiteral("[Config] ✗ 配置解析失败")));
    // A document nested 100,000 levels deep is refused before anything copies it, plain or protected.
    const QString deep = "{\"panelType\":\"xboard\",\"x\":" + QString("[").repeated(100000) +
                         QString("]").repeated(100000) + "}";
    log.clear();
    QVERIFY_THROWS_EXCEPTION(std::exception, f.loader.parseConfigText(deep));
    QVERIFY(log.contains(QStringLiteral("JSON 解析失败: JSON nested deeper than 256 levels")));
    QVERIFY_THROWS_EXCEPTION(std::exception, f.loader.parseConfigText(protect(deep, AesUtil::builtinAesKey(),
                                                                              AesUtil::builtinAesIv())));
}

void RemoteConfigLoaderTest::startupFallbackChain() {
    Fixture f;
    LogCapture log;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/c.json", TestResponse::json("{\"panelType\":\"v3board\"}"));
    const QString dead = QStringLiteral("http://127.0.0.1:%1/c.json").arg(TestHttpServer::unusedPort());
    f.loader.settings().objectStorageUrls = {dead, server.url("/c.json")};

    // The first bucket refuses; the second answers in the same pass and becomes the last good copy.
    AppConfig c = runTask(f.loader.load());
    QCOMPARE(c.panelType, PanelType::v3board);
    QVERIFY(f.pauses.isEmpty());
    QCOMPARE(runTask(SecureStorage::read("oss_config_last_good")),
             std::optional<QString>("{\"panelType\":\"v3board\"}"));

    // Both down: three passes with two pauses, temporary failures cleared, then the last good copy.
    server.close();
    log.clear();
    c = runTask(f.loader.load());
    QCOMPARE(c.panelType, PanelType::v3board);
    QCOMPARE(f.pauses, (QList<int>{1000, 1000}));
    QVERIFY(log.contains(QStringLiteral("[Config] OSS 不可达，使用上次成功的 OSS 配置兜底")));
    QCOMPARE(log.lines().filter(QStringLiteral("[Config] 尝试从 OSS 加载: ") + dead).size(), 3);

    // No copy either: the packaged asset.
    runTask(f.loader.clearLastGood());
    log.clear();
    c = runTask(f.loader.load());
    QVERIFY(log.contains(QStringLiteral("[Config] 无 OSS 缓存，降级到打包本地配置")));
    QVERIFY(log.contains(QStringLiteral("[Config] 从本地文件加载: assets/data/c.dat")));
    QVERIFY(c.i18n.enabled);
}

void RemoteConfigLoaderTest::startupBudget() {
    Fixture f;
    LogCapture log;
    TestHttpServer server;
    QVERIFY(server.listen());
    TestResponse stuck = TestResponse::json("{}");
    stuck.delayMs = 20000;
    server.route("/c.json", stuck);
    f.loader.settings().objectStorageUrls = {server.url("/c.json")};
    // The budget runs out once object storage has been asked.
    int budget = 0;
    f.loader.setBudgetTimer([&server, &budget](int ms) -> QCoro::Task<> {
        budget = ms;
        if (server.requests().isEmpty())
            co_await qCoro(&server, &TestHttpServer::requestReceived);
    });
    runTask(SecureStorage::write("oss_config_last_good", "{\"panelType\":\"xboard\"}"));
    const AppConfig c = runTask(f.loader.load());
    QCOMPARE(c.panelType, PanelType::xboard);
    QCOMPARE(budget, 15000);
    QVERIFY(log.contains(QStringLiteral("[Config] init OSS 总预算 15s 到，转兜底")));
}

void RemoteConfigLoaderTest::unparsableBucketIsSkippedForTheRun() {
    Fixture f;
    LogCapture log;
    TestHttpServer server;
    QVERIFY(server.listen(2));
    server.route("/c.json", TestResponse::text("neither json nor protected"), 0);
    server.route("/c.json", TestResponse::json("{\"panelType\":\"sspanel\"}"), 1);
    f.loader.settings().objectStorageUrls = {server.url("/c.json", 0), server.url("/c.json", 1)};
    QCOMPARE(runTask(f.loader.loadFromObjectStorage())->panelType, PanelType::sspanelMetron);
    QVERIFY(f.loader.failedUrls()[server.url("/c.json", 0)].permanent);
    server.clearRequests();
    QCOMPARE(runTask(f.loader.loadFromObjectStorage())->panelType, PanelType::sspanelMetron);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].portIndex, 1);
}

void RemoteConfigLoaderTest::configHashFollowsEveryChange() {
    QCOMPARE(configHash(QString()), QString());
    // Texts of equal length whose sampled positions agree still differ in their fingerprint.
    const QString a = QStringLiteral("{\"a\":\"xxxxxxxx1xxxxxxx\"}");
    const QString b = QStringLiteral("{\"a\":\"xxxxxxxx2xxxxxxx\"}");
    QVERIFY(configHash(a) != configHash(b));
    QCOMPARE(configHash(a), configHash(QString(a)));
    QCOMPARE(configHash(a).size(), 64);
}

void RemoteConfigLoaderTest::userAgent() {
    LogCapture log;
    FakeDevice device;
    ScopedInstance<DeviceInfo> deviceInfoScope{&device};
    UserAgentService ua;
    ua.version = [] { return QStringLiteral("2.1.0"); };
    QString custom = QStringLiteral("Partner/7");
    ua.customUserAgent = [&] { return custom; };
    QCOMPARE(ua.userAgent(), QStringLiteral("telvo/1.0.0"));
    QVERIFY(!ua.cachedUserAgent());

    device.model = QStringLiteral("Mac14,2");
    QCOMPARE(runTask(ua.getUserAgent()), QStringLiteral("telvo/2.1.0 (macOS; Mac14,2) Partner/7"));
    custom = QStringLiteral("Later/1");
    QCOMPARE(runTask(ua.getUserAgent()), QStringLiteral("telvo/2.1.0 (macOS; Mac14,2) Partner/7"));
    QCOMPARE(ua.userAgent(), QStringLiteral("telvo/2.1.0 (macOS; Mac14,2) Partner/7"));
    QVERIFY(log.contains(
        QStringLiteral("[UserAgentService] User-Agent: telvo/2.1.0 (macOS; Mac14,2) Partner/7")));

    UserAgentService plain;
    plain.version = [] { return QStringLiteral("2.1.0"); };
    plain.customUserAgent = [] { return QString(); };
    QCOMPARE(runTask(plain.getUserAgent()), QStringLiteral("telvo/2.1.0 (macOS; Mac14,2)"));

    device.model.clear();
    UserAgentService failing;
    QCOMPARE(runTask(failing.getUserAgent()), QStringLiteral("telvo/1.0.0"));
    QVERIFY(log.contains(QStringLiteral("[UserAgentService] Failed to get User-Agent: no model")));
    device.model = QStringLiteral("Mac14,2");
    QCOMPARE(runTask(failing.getUserAgent()), QStringLiteral("telvo/1.0.0"));
}

TELVO_TEST(RemoteConfigLoaderTest)
#include "RemoteConfigLoaderTest.moc"
