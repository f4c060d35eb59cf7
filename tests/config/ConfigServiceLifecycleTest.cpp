#include "base/AesUtil.h"
#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"
#include "config/CampusNetwork.h"
#include "config/ConfigNeighbours.h"
#include "config/RemoteConfigLoader.h"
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
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
class FakePanelState : public PanelStatePort {
public:
    int tokenClears = 0, subscriptionClears = 0, siteClears = 0, cacheClears = 0;
    bool failToken = false;
    QCoro::Task<> clearToken() override {
        ++tokenClears;
        if (failToken)
            throw std::runtime_error("token store broken");
        co_return;
    }
    QCoro::Task<> clearPpanelSubscriptionState() override {
        ++subscriptionClears;
        co_return;
    }
    void clearPpanelSiteConfig() override { ++siteClears; }
    void clearPanelCaches() override { ++cacheClears; }
};

const Clock& realClock() {
    static const Clock clock;
    return clock;
}

// A fresh store, loader, endpoint manager and service; object storage is the local server.
struct World {
    QTemporaryDir dir;
    SecureStorage store{dir.path() + QStringLiteral("/.secure_storage.dat")};
    RemoteConfigLoader loader;
    ApiEndpointManager endpoints;
    AppConfigService service{&loader, &endpoints};
    FakePanelState panel;
    TestHttpServer oss;
    QList<int> retryWaits;

    explicit World(const Clock& clock = realClock()) : loader(clock), endpoints(clock) {
        secureStorageScope.emplace(&store);
        panelStatePortScope.emplace(&panel);
        oss.listen();
        loader.settings().objectStorageUrls = {oss.url("/c.json")};
        loader.settings().builtinDohResolvers = {oss.url("/dns-query")};
        loader.setPassPause([](int) -> QCoro::Task<> { co_return; });
        loader.setDnsConfigProvider([] { return DnsConfig(); });
        loader.setUserAgentProvider([] { return QStringLiteral("telvo/test"); });
        service.setRetryDelay([this](int ms) -> QCoro::Task<> {
            retryWaits << ms;
            co_return;
        });
        endpoints.setLatencyProbe([](QString) -> QCoro::Task<std::optional<int>> { co_return 10; });
    }
    ~World() {
        panelStatePortScope.reset();
        secureStorageScope.reset();
    }
    void serve(const QByteArray& doc) { oss.route("/c.json", TestResponse::json(doc)); }
    void adopt(const QByteArray& doc) {
        const Json raw = *json::parse(doc);
        service.adopt(AppConfig::fromJson(raw), raw);
    }
    std::optional<ScopedInstance<SecureStorage>> secureStorageScope;
    std::optional<ScopedInstance<PanelStatePort>> panelStatePortScope;
};

// Waits on the event loop until the condition holds (a guard, not a timing).
bool eventually(const std::function<bool()>& condition, int guardMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < guardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}
} // namespace

class ConfigServiceLifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void endpointChoice_data();
    void endpointChoice();
    void endpointFailures();
    void endpointCacheAndSwitching();
    void endpointHeadMeasurement();
    void refreshMerge_data();
    void refreshMerge();
    void refreshUnchangedAndClearAllCache();
    void panelUrlChange();
    void packagedFallbackIsNoPanelChange();
    void storeFailuresAreNotReportedAsDone();
    void initializeWholeLifecycle();
    void sectionLoaders();
    void quickLinkRetries();
    void campusProbe();
    void fullFailoverAndExtraRefresh();
    void campusLoadOnDemand();
};

void ConfigServiceLifecycleTest::endpointChoice_data() {
    QTest::addColumn<QList<int>>("latencies");        // -1: no answer
    QTest::addColumn<QList<int>>("failedSecondsAgo"); // -1: never
    QTest::addColumn<int>("chosen");
    QTest::newRow("tie goes to the earlier") << QList<int>{120, 80, 80} << QList<int>{-1, -1, -1} << 1;
    QTest::newRow("fastest failed recently") << QList<int>{120, 80, 90} << QList<int>{-1, 300, -1} << 2;
    QTest::newRow("all failed recently") << QList<int>{120, 80, 90} << QList<int>{60, 300, 500} << 1;
    QTest::newRow("failure 601 s ago is forgotten")
        << QList<int>{120, 80, 90} << QList<int>{-1, 601, -1} << 1;
    QTest::newRow("600 s exactly still counts") << QList<int>{120, 80, 90} << QList<int>{-1, 600, -1} << 2;
    QTest::newRow("only one answers") << QList<int>{-1, -1, 300} << QList<int>{-1, -1, -1} << 2;
}

void ConfigServiceLifecycleTest::endpointChoice() {
    QFETCH(QList<int>, latencies);
    QFETCH(QList<int>, failedSecondsAgo);
    QFETCH(int, chosen);
    FakeClock clock;
    World w(clock);
    LogCapture log;
    const QStringList urls{"https://a", "https://b", "https://c"};
    for (int i = 0; i < urls.size(); ++i) {
        if (failedSecondsAgo[i] < 0)
            continue;
        clock.setMs(1'800'000'000'000 - failedSecondsAgo[i] * 1000LL);
        w.endpoints.markRecentFailure(urls[i]);
    }
    clock.setMs(1'800'000'000'000);
    w.endpoints.setLatencyProbe([&](QString url) -> QCoro::Task<std::optional<int>> {
        const int ms = latencies[urls.indexOf(url)];
        co_return ms < 0 ? std::nullopt : std::optional<int>(ms);
    });
    runTask(w.endpoints.testEndpoints(urls));
    QCOMPARE(w.endpoints.currentUrl(), std::optional<QString>(urls[chosen]));
    QCOMPARE(runTask(SecureStorage::read("selected_api_url")), std::optional<QString>(urls[chosen]));
    const bool allFailed = !failedSecondsAgo.contains(-1) && !failedSecondsAgo.contains(601);
    QCOMPARE(log.contains(QStringLiteral("全部端点近期均故障过")), allFailed);
    if (failedSecondsAgo[1] == 601)
        QVERIFY(!w.endpoints.isRecentlyFailed(urls[1]));
}

void ConfigServiceLifecycleTest::endpointFailures() {
    World w;
    LogCapture log;
    w.endpoints.setLatencyProbe([](QString) -> QCoro::Task<std::optional<int>> { co_return std::nullopt; });
    int callbacks = 0;
    runTask(w.endpoints.testEndpoints({"https://a", "https://b"}, [&]() -> QCoro::Task<> {
        ++callbacks;
        co_return;
    }));
    QCOMPARE(callbacks, 1);
    QVERIFY(!w.endpoints.currentUrl());
    QVERIFY(log.contains(QStringLiteral("[ApiEndpointManager] 🔄 Triggering failover callback...")));
    runTask(w.endpoints.testEndpoints({"https://a", "https://b"}));
    QCOMPARE(w.endpoints.currentUrl(), std::optional<QString>("https://a"));
    QVERIFY(log.contains(QStringLiteral("[ApiEndpointManager] Using first URL as fallback: https://a")));
    runTask(w.endpoints.testEndpoints({"https://only"}));
    QCOMPARE(w.endpoints.currentUrl(), std::optional<QString>("https://only"));
    QCOMPARE(runTask(SecureStorage::read("selected_api_url")), std::optional<QString>("https://a"));
}

void ConfigServiceLifecycleTest::endpointCacheAndSwitching() {
    FakeClock clock;
    World w(clock);
    LogCapture log;
    runTask(w.endpoints.saveSelection("https://b"));
    clock.advanceSeconds(23 * 3600);
    QCOMPARE(runTask(w.endpoints.loadCachedSelection({"https://a", "https://b"})),
             std::optional<QString>("https://b"));
    QCOMPARE(runTask(w.endpoints.loadCachedSelection({"https://a"})), std::optional<QString>());
    QVERIFY(
        log.contains(QStringLiteral("[ApiEndpointManager] Cached API not in current config, will re-test")));
    clock.advanceSeconds(3600);
    QCOMPARE(runTask(w.endpoints.loadCachedSelection({"https://b"})), std::optional<QString>("https://b"));
    clock.advanceMs(1);
    QCOMPARE(runTask(w.endpoints.loadCachedSelection({"https://b"})), std::optional<QString>());
    QVERIFY(log.contains(QStringLiteral("[ApiEndpointManager] Cached API expired, will re-test")));

    const QStringList abc{"A", "B", "C"};
    QCOMPARE(w.endpoints.switchToNext(abc, "C"), std::optional<QString>("A"));
    QCOMPARE(w.endpoints.switchToNext(abc, "X"), std::optional<QString>("A"));
    QCOMPARE(w.endpoints.switchToNext({"A"}, "A"), std::optional<QString>());
    QCOMPARE(w.endpoints.currentUrl(), std::optional<QString>("A"));

    runTask(w.endpoints.clearCachedSelection());
    QVERIFY(!w.endpoints.currentUrl());
    QCOMPARE(runTask(SecureStorage::read("selected_api_time")), std::optional<QString>());
}

void ConfigServiceLifecycleTest::endpointHeadMeasurement() {
    World w;
    LogCapture log;
    TestHttpServer api;
    QVERIFY(api.listen(2));
    api.route("HEAD", "/", TestResponse::text("", 405), 0);
    api.route("HEAD", "/", TestResponse::text("", 503), 1);
    w.endpoints.customHeaders = [] { return QMap<QString, QString>{{"X-Tenant", "t1"}}; };
    QVERIFY(runTask(w.endpoints.measureLatency(api.baseUrl(0))).has_value());
    QVERIFY(!runTask(w.endpoints.measureLatency(api.baseUrl(1))).has_value());
    QCOMPARE(api.requests().value(0).method, QByteArray("HEAD"));
    QCOMPARE(api.requests().value(0).path, QStringLiteral("/"));
    QCOMPARE(api.requests().value(0).header("X-Tenant"), QByteArray("t1"));
    const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort());
    QVERIFY(!runTask(w.endpoints.measureLatency(dead)).has_value());
    QVERIFY(log.contains(QStringLiteral("[ApiEndpointManager] Latency test failed for ") + dead));
}

// In force, then a refresh brings the new document: which sections survive.
void ConfigServiceLifecycleTest::refreshMerge_data() {
    QTest::addColumn<QByteArray>("inForce");
    QTest::addColumn<QByteArray>("fetched");
    QTest::addColumn<QString>("expected");
    QTest::newRow("remote theme keeps the loaded colours")
        << QByteArray(R"({"theme":{"primary":"#111"}})")
        << QByteArray(R"({"theme":"https://t/x","panelType":"xboard"})")
        << "theme=#111 panel=PanelType.xboard";
    QTest::newRow("new theme colours win") << QByteArray(R"({"theme":{"primary":"#111"}})")
                                           << QByteArray(R"({"theme":{"primary":"#222"}})") << "theme=#222";
    QTest::newRow("newer update info is adopted")
        << QByteArray(R"({"updateInfo":{"latestVersion":"1.0"}})")
        << QByteArray(R"({"updateInfo":{"latestVersion":"2.0"}})") << "update=2.0";
    QTest::newRow("empty update info keeps the old")
        << QByteArray(R"({"updateInfo":{"latestVersion":"1.0"}})")
        << QByteArray(R"({"updateInfo":"https://u"})") << "update=1.0";
    QTest::newRow("changed sspanel section is adopted")
        << QByteArray(R"({"sspanelMetronConfig":{"register":{"emailVerify":true}}})")
        << QByteArray(R"({"sspanelMetronConfig":{"register":{"inviteForce":true}}})")
        << "sspanel=verify:false,force:true";
    QTest::newRow("empty sspanel section keeps the old")
        << QByteArray(R"({"sspanelMetronConfig":{"register":{"emailVerify":true}}})")
        << QByteArray(R"({"sspanelMetronConfig":"https://s"})") << "sspanel=verify:true,force:false";
    QTest::newRow("enabled i18n stays")
        << QByteArray(R"({"i18n":{"enabled":true,"supportedLocales":["en"]}})")
        << QByteArray(R"({"panelType":"v3board"})") << "i18n=true:en";
}

void ConfigServiceLifecycleTest::refreshMerge() {
    QFETCH(QByteArray, inForce);
    QFETCH(QByteArray, fetched);
    QFETCH(QString, expected);
    World w;
    LogCapture log;
    w.adopt(inForce);
    w.serve(fetched);
    runTask(w.service.silentRefresh());
    const auto c = w.service.configInForce();
    QStringList got;
    for (const QString& part : expected.split(' ')) {
        const QString key = part.section('=', 0, 0);
        if (key == "theme")
            got << "theme=" + c->theme.primary.value_or("none");
        else if (key == "panel")
            got << "panel=" + panelTypeText(c->panelType);
        else if (key == "update")
            got << "update=" + c->updateInfo.latestVersion;
        else if (key == "sspanel")
            got << QStringLiteral("sspanel=verify:%1,force:%2")
                       .arg(c->sspanelMetronConfig.register_.emailVerify ? "true" : "false",
                            c->sspanelMetronConfig.register_.inviteForce ? "true" : "false");
        else if (key == "i18n")
            got << QStringLiteral("i18n=%1:%2")
                       .arg(c->i18n.enabled ? "true" : "false", c->i18n.supportedLocales.join(','));
    }
    QCOMPARE(got.join(' '), expected);
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] ✅ Config updated from OSS (in-memory)!")));
}

void ConfigServiceLifecycleTest::refreshUnchangedAndClearAllCache() {
    World w;
    LogCapture log;
    w.serve(R"({"panelType":"xboard","quickLinks":[{"name":"q","url":"https://q"}]})");
    runTask(w.service.initialize());
    QVERIFY(w.service.isInitialized());
    QVERIFY(!w.service.currentHash().isEmpty());
    // Same serialised configuration, new raw document: only the raw object and failures move.
    w.serve(R"({"panelType":"xboard","quickLinks":"https://elsewhere","features":{"coupon":"x"}})");
    const auto before = w.service.configInForce();
    runTask(w.service.silentRefresh());
    QVERIFY(
        log.contains(QStringLiteral("[AppConfigService] ℹ️ Config unchanged (hash match), skip update")));
    QCOMPARE(w.service.configInForce(), before);
    QCOMPARE(json::dump(w.service.rawConfig()["quickLinks"]), QStringLiteral("\"https://elsewhere\""));
    QCOMPARE(w.service.failedFields(), QStringList{"features"});

    runTask(w.service.clearAllCache());
    QVERIFY(w.service.currentHash().isEmpty());
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] 🗑️ All cache cleared")));
    QCOMPARE(runTask(SecureStorage::read("oss_config_last_good")), std::optional<QString>());
    log.clear();
    runTask(w.service.silentRefresh());
    QVERIFY(
        log.contains(QStringLiteral("[AppConfigService] 🔄 Hash changed! Updating config (in-memory)...")));
    QVERIFY(w.service.configInForce() != before);
}

void ConfigServiceLifecycleTest::panelUrlChange() {
    World w;
    LogCapture log;
    w.adopt(R"({"apiSettings":{"urls":["https://old"]}})");
    runTask(w.service.checkPanelUrlChange());
    QCOMPARE(w.panel.tokenClears, 0);
    QCOMPARE(runTask(SecureStorage::read("last_panel_url")), std::optional<QString>("https://old"));

    for (const char* key :
         {"subscription_cached_config", "subscription_cached_fetch_url", "subscription_cached_headers"})
        runTask(SecureStorage::write(key, "x"));
    w.adopt(R"({"apiSettings":{"urls":["https://new","https://other"]}})");
    w.panel.failToken = true; // each clearing step runs even when one before it fails
    runTask(w.service.checkPanelUrlChange());
    QCOMPARE(w.panel.tokenClears, 1);
    QCOMPARE(w.panel.subscriptionClears, 1);
    QCOMPARE(w.panel.siteClears, 1);
    QCOMPARE(w.panel.cacheClears, 1);
    QVERIFY(log.contains(
        QStringLiteral("[AppConfigService] ⚠️ Panel URL changed: https://old → https://new")));
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] clearToken failed: token store broken")));
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] ✅ Login credentials cleared")));
    for (const char* key :
         {"subscription_cached_config", "subscription_cached_fetch_url", "subscription_cached_headers"})
        QCOMPARE(runTask(SecureStorage::read(key)), std::optional<QString>());

    runTask(w.service.checkPanelUrlChange());
    QCOMPARE(w.panel.tokenClears, 1);
}

// Object storage down and no last good copy: the packaged document names a placeholder panel. It
// neither signs the user out nor replaces the stored panel, so the real one comes back unchanged.
void ConfigServiceLifecycleTest::packagedFallbackIsNoPanelChange() {
    World w;
    LogCapture log;
    const QStringList cacheKeys{"subscription_cached_config", "subscription_cached_fetch_url",
                                "subscription_cached_headers"};
    runTask(SecureStorage::write("last_panel_url", "https://panel.example"));
    for (const QString& key : cacheKeys)
        runTask(SecureStorage::write(key, "x"));
    w.oss.route("/c.json", TestResponse::text("down", 503));
    runTask(w.service.initialize());
    QVERIFY(log.contains(QStringLiteral("[Config] 从本地文件加载: assets/data/c.dat")));
    QCOMPARE(w.service.apiUrls(), QStringList{"https://api.invalid"});
    QVERIFY(!log.contains(QStringLiteral("Panel URL changed")));
    QCOMPARE(w.panel.tokenClears, 0);
    QCOMPARE(runTask(SecureStorage::read("last_panel_url")), std::optional<QString>("https://panel.example"));
    for (const QString& key : cacheKeys)
        QCOMPARE(runTask(SecureStorage::read(key)), std::optional<QString>("x"));

    w.loader.clearFailureCache();
    w.oss.clearRoutes();
    w.serve(R"({"apiSettings":{"urls":["https://panel.example"]}})");
    runTask(w.service.silentRefresh());
    QCOMPARE(w.service.apiUrls(), QStringList{"https://panel.example"});
    QCOMPARE(w.panel.tokenClears, 0);
    QVERIFY(!log.contains(QStringLiteral("Panel URL changed")));
}

// A store that cannot be written: the endpoint choice says it was not saved, and clearing the
// caches does not claim it cleared them.
void ConfigServiceLifecycleTest::storeFailuresAreNotReportedAsDone() {
    World w;
    LogCapture log;
    // The store's folder is a file: nothing can be written below it.
    const QString blocker = w.dir.filePath("blocked");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SecureStorage broken(blocker + "/.secure_storage.dat");
    ScopedInstance<SecureStorage> secureStorageScope{&broken};
    runTask(w.endpoints.saveSelection("https://a"));
    QVERIFY(log.contains(QStringLiteral("[ApiEndpointManager] Error saving cached API: ")));
    runTask(w.service.clearAllCache());
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] Error clearing all cache: ")));
    QVERIFY(!log.contains(QStringLiteral("All cache cleared")));
}

void ConfigServiceLifecycleTest::initializeWholeLifecycle() {
    World w;
    LogCapture log;
    TestCa ca;
    TestHttpServer tls;
    QVERIFY(tls.listenTls(ca));
    const auto trust = ca.trustInThisProcess();
    TestHttpServer api;
    QVERIFY(api.listen(2));
    api.route("HEAD", "/", TestResponse::text("", 200));
    const QByteArray doc =
        QString::fromUtf8(R"({"apiSettings":{"urls":["%1","%2"]},"updateInfo":"%3",
        "theme":"%4","quickLinks":[{"name":"q","url":"https://q"}]})")
            .arg(api.baseUrl(0), api.baseUrl(1), tls.url("/update.json"), tls.url("/theme.json"))
            .toUtf8();
    tls.route("/c.json", TestResponse::json(doc));
    tls.route("/update.json", TestResponse::json(R"({"latestVersion":"3.1.0"})"));
    tls.route("/theme.json", TestResponse::json(R"({"primary":"#ABCDEF"})"));
    w.loader.settings().objectStorageUrls = {tls.url("/c.json")};
    w.endpoints.setLatencyProbe({}); // real HEAD requests
    int themeNotices = 0;
    w.service.onThemeChanged = [&] { ++themeNotices; };

    runTask(w.service.initialize());
    QVERIFY(w.service.isInitialized());
    QCOMPARE(w.service.apiUrls().size(), 2);
    QVERIFY(w.service.apiBaseUrl() == api.baseUrl(0) || w.service.apiBaseUrl() == api.baseUrl(1));
    QCOMPARE(api.requests().size(), 2);
    QCOMPARE(w.service.quickLinks().size(), 1);
    QVERIFY(runTask(w.service.waitForUpdateInfo(10000)));
    QCOMPARE(w.service.updateInfo().latestVersion, QStringLiteral("3.1.0"));
    QVERIFY(eventually([&] { return themeNotices == 1; }));
    QCOMPARE(w.service.themeConfig().primary, std::optional<QString>("#ABCDEF"));
    QCOMPARE(runTask(SecureStorage::read("last_panel_url")), std::optional<QString>(api.baseUrl(0)));

    // A second start reuses the stored endpoint without measuring.
    AppConfigService second{&w.loader, &w.endpoints};
    api.clearRequests();
    runTask(second.initialize());
    QVERIFY(api.requests().isEmpty());
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] ✅ Using cached API: ")));
    runTask(second.initialize());
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] Already initialized, skipping...")));
    QVERIFY(eventually([&] {
        return log.contains(
            QStringLiteral("[AppConfigService] ℹ️ Config unchanged (hash match), skip update"));
    }));
}

void ConfigServiceLifecycleTest::sectionLoaders() {
    World w;
    LogCapture log;
    const QString enc =
        AesUtil::encrypt(QString::fromUtf8(R"({"enabled":true,"sources":[{"id":"e","url":"https://e"}]})"),
                         AesUtil::builtinAesKey(), AesUtil::builtinAesIv());
    w.oss.route("/theme.json", TestResponse::text("gone", 404));
    w.oss.route("/dns-query",
                TestResponse::json(R"({"Answer":[{"type":16,"data":"{\"primary\":\"#0F0\"}"}]})"));
    w.oss.route("/update.json", TestResponse::json(R"({"latestVersion":""})"));
    w.oss.route("/ss.json", TestResponse::json(R"({"subscription":{"enabled":true,"domain":"d"}})"));
    w.oss.route("/extra.txt", TestResponse::text(enc.toUtf8()));
    w.adopt(QString::fromUtf8(R"({"theme":"%1, theme.example","updateInfo":{"url":"%2"},
        "sspanelMetronConfig":"%3","extraSubscriptions":"%4?token=sekret&x=1"})")
                .arg(w.oss.url("/theme.json"), w.oss.url("/update.json"), w.oss.url("/ss.json"),
                     w.oss.url("/extra.txt"))
                .toUtf8());
    int themeNotices = 0;
    w.service.onThemeChanged = [&] { ++themeNotices; };
    w.service.runLoadingPass();
    QVERIFY(runTask(w.service.waitForUpdateInfo(10000)));
    QVERIFY(w.service.updateInfo().latestVersion.isEmpty());
    QVERIFY(eventually([&] { return themeNotices == 1 && w.service.extraSubscriptionsConfig().enabled; }));
    QCOMPARE(w.service.themeConfig().primary, std::optional<QString>("#0F0"));
    QVERIFY(log.contains(QStringLiteral("[RemoteConfigLoader] ✗ URL 请求失败: HTTP 404")));
    QCOMPARE(w.service.extraSubscriptionsConfig().sources.value(0).id, QStringLiteral("e"));
    QVERIFY(eventually([&] { return w.oss.requestsTo("/ss.json").size() == 1; }));
    QVERIFY(eventually(
        [&] { return log.contains(QStringLiteral("[SSPanelConfig] ✓ 检测到明文 JSON，直接解析")); }));
    QVERIFY(!w.service.configInForce()
                 ->sspanelMetronConfig.subscription.enabled); // only subscription settings: not adopted
    QVERIFY(log.leaks({"sekret"}).isEmpty());

    // A one-shot signal: a second completion is ignored, a new pass gets a new signal.
    const auto first = w.service.updateInfoSignal();
    QVERIFY(first->isCompleted());
    first->complete();
    w.service.runLoadingPass();
    QVERIFY(w.service.updateInfoSignal() != first);
}

void ConfigServiceLifecycleTest::quickLinkRetries() {
    World w;
    LogCapture log;
    w.oss.route("/links.json", TestResponse::text("down", 503));
    w.adopt(QString::fromUtf8(R"({"quickLinks":"%1","extraSubscriptions":{"enabled":true}})")
                .arg(w.oss.url("/links.json"))
                .toUtf8());
    w.service.loadQuickLinks();
    QVERIFY(eventually(
        [&] { return log.contains(QStringLiteral("[QuickLinks] ❌ 3 次重试均失败，跳过快捷链接显示")); }));
    QCOMPARE(w.retryWaits, (QList<int>{2000, 4000}));
    QCOMPARE(log.lines().filter(QStringLiteral("[QuickLinks] ⚠️ 第 ")).size(), 3);
    QVERIFY(w.service.quickLinks().isEmpty());

    // A quick-link object of the wrong kind does not stop the rest of the pass.
    w.adopt(R"({"quickLinks":{"url":5}})");
    log.clear();
    w.service.runLoadingPass();
    QVERIFY(eventually([&] { return log.contains(QStringLiteral("[ExtraSubs] 无远程配置源，跳过加载")); }));
}

void ConfigServiceLifecycleTest::campusProbe() {
    FakeClock clock;
    LogCapture log;
    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost));
    const int port = listening.serverPort();
    CampusProbe probe(clock, CampusProbe::over(*TcpReachability::instance()));
    // 127.0.0.3 has nothing on this port; 127.0.0.1 answers.
    const auto found = runTask(probe.probe({" 127.0.0.3 ", "", "127.0.0.1"}, "node.example", port));
    QCOMPARE(found, std::optional<QString>("127.0.0.1"));
    QVERIFY(log.contains(QStringLiteral(
        "[NativeTcpPing] ⚠️ MissingPluginException：native handler 未注册，降级 OS socket")));
    QVERIFY(log.contains(QStringLiteral("[CampusProbe]   ✅ 127.0.0.1 可达")));

    // Within 300 s the cached target answers without a test; a target no longer listed is dropped.
    int tests = 0;
    probe.reachable = [&](QString, int) -> QCoro::Task<bool> {
        ++tests;
        co_return false;
    };
    clock.advanceSeconds(200);
    QCOMPARE(runTask(probe.probe({"127.0.0.3", "127.0.0.1"}, "node.example", port)),
             std::optional<QString>("127.0.0.1"));
    QCOMPARE(tests, 0);
    QCOMPARE(runTask(probe.probe({"127.0.0.3"}, "node.example", port)), std::optional<QString>());
    QCOMPARE(tests, 1);
    QVERIFY(!probe.cache.contains(QStringLiteral("node.example:%1").arg(port)));
    QVERIFY(log.contains(
        QStringLiteral("[CampusProbe] ⚠️ node.example 全部候选不可达，返回 null")));

    // The first to prove reachable wins, not the first listed.
    auto slowDone = std::make_shared<bool>(false);
    // A promise, not a timer: awaiting QTimer::timeout through a signal binds its private tag to null.
    QPromise<void> gate;
    gate.start();
    probe.reachable = [&](QString target, int) -> QCoro::Task<bool> {
        if (target == QLatin1String("slow")) {
            const QFuture<void> opened = gate.future();
            co_await opened;
            *slowDone = true;
        }
        co_return true;
    };
    const auto winner = runTask(probe.probe({"slow", "fast"}, "h2", 443));
    QCOMPARE(winner, std::optional<QString>("fast"));
    gate.finish();
    QVERIFY(eventually([&] { return *slowDone; }));
}

void ConfigServiceLifecycleTest::fullFailoverAndExtraRefresh() {
    World w;
    LogCapture log;
    w.adopt(
        R"({"theme":{"primary":"#111"},"extraSubscriptions":{"enabled":true,"sources":[{"id":"old","url":"https://o"}]}})");
    int themeNotices = 0;
    w.service.onThemeChanged = [&] { ++themeNotices; };

    // Full refresh: object storage unreachable keeps everything.
    w.oss.close();
    runTask(w.service.refreshFromOss());
    QVERIFY(log.contains(
        QStringLiteral("[AppConfigService] ℹ️ 刷新未拿到 OSS 内容，保持当前配置")));
    QVERIFY(w.oss.listen());
    w.loader.settings().objectStorageUrls = {w.oss.url("/c.json")};
    w.oss.route("/extra.json", TestResponse::text("", 500));
    w.serve(QString::fromUtf8(R"({"theme":"https://t.invalid","extraSubscriptions":"%1"})")
                .arg(w.oss.url("/extra.json"))
                .toUtf8());
    runTask(w.service.refreshFromOss());
    QCOMPARE(w.service.themeConfig().primary, std::optional<QString>("#111"));
    QCOMPARE(w.service.extraSubscriptionsConfig().sources.value(0).id, QStringLiteral("old"));
    QVERIFY(w.service.configInForce()->extraSubscriptionsSource->isRemote());
    QCOMPARE(themeNotices, 1);

    // Before a subscription fetch: the fetched remote source is taken, the section in force kept.
    w.oss.route("/extra.json",
                TestResponse::json(R"({"enabled":true,"sources":[{"id":"new","url":"https://n"}]})"));
    runTask(w.service.refreshExtraSubscriptions());
    QCOMPARE(w.service.extraSubscriptionsConfig().sources.value(0).id, QStringLiteral("new"));
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] ✅ 订阅前额外订阅刷新完成")));

    // Every endpoint fails: the failover refresh reloads and ends on the first URL.
    w.serve(R"({"apiSettings":{"urls":["https://a","https://b"]}})");
    w.adopt(R"({"apiSettings":{"urls":["https://a","https://b"]}})");
    w.endpoints.setLatencyProbe([](QString) -> QCoro::Task<std::optional<int>> { co_return std::nullopt; });
    runTask(w.service.selectApiEndpoint(true));
    QVERIFY(log.contains(QStringLiteral("[AppConfigService] ✅ Failover: OSS config refreshed (in-memory)")));
    QCOMPARE(w.service.apiBaseUrl(), QStringLiteral("https://a"));
    QCOMPARE(log.lines().filter(QStringLiteral("Triggering failover callback")).size(), 1);
}

void ConfigServiceLifecycleTest::campusLoadOnDemand() {
    World w;
    LogCapture log;
    ScopedInstance<AppConfigService> appConfigServiceScope{&w.service};
    w.oss.route("/campus.json",
                TestResponse::json(R"({"mappings":[{"domain":"s.example","targets":["10.9.0.1"]}]})"));
    w.adopt(QString::fromUtf8(R"({"campusNetwork":"%1","deviceLimit":{"enabled":true}})")
                .arg(w.oss.url("/campus.json"))
                .toUtf8());
    QVERIFY(!w.service.hasCampusMappings());
    const CampusNetworkConfig c = runTask(CampusNetwork::loadConfig());
    QCOMPARE(c.mappings.value(0).targets, QStringList{"10.9.0.1"});
    QVERIFY(w.service.hasCampusMappings());
    QVERIFY(w.service.deviceLimit().enabled);
    QVERIFY(log.contains(QStringLiteral("[CampusNetwork] ✅ 同步加载成功: 1 条映射")));
    QVERIFY(log.contains(QStringLiteral("[CampusNetwork]   s.example → 10.9.0.1")));
    runTask(CampusNetwork::loadConfig());
    QVERIFY(log.contains(QStringLiteral("[CampusNetwork] 使用已加载的配置: 1 条映射")));
    QCOMPARE(w.oss.requestsTo("/campus.json").size(), 1);
    // Fetched through the service's own loader, not the app-wide one.
    QCOMPARE(w.oss.requestsTo("/campus.json").value(0).header("User-Agent"), QByteArray("telvo/test"));
}

TELVO_TEST(ConfigServiceLifecycleTest)
#include "ConfigServiceLifecycleTest.moc"
