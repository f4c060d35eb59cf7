#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/LogCapture.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "base/AesUtil.h"
#include "net/HttpTransport.h"
#include "net/RegionDetector.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "subscription/SubscriptionService.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kLinks = "vless://u@node-a.example:443#A\nvless://u@node-b.example:443#B\n";
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

// The panel side: the address the panel hands out, the switch and a scripted server list.
class FakePorts : public SubscriptionPorts {
public:
    std::optional<QString> subscribeUrl;
    bool viaCore = false;
    ServerRateList servers;
    QList<std::optional<QString>> sentTags;

    FakePorts() {
        getSubscribe = [this]() -> QCoro::Task<ApiResult<SubscribeInfo>> {
            if (!subscribeUrl)
                co_return ApiResult<SubscribeInfo>::failure(QStringLiteral("网络错误，请稍后重试"));
            SubscribeInfo info;
            info.subscribeUrl = subscribeUrl;
            co_return ApiResult<SubscribeInfo>::success(info);
        };
        fetchServers = [this](std::optional<QString> tag) -> QCoro::Task<ServerRateList> {
            sentTags.append(tag);
            co_return ServerRateList(servers);
        };
        fetchThroughUserCore = [this]() -> QCoro::Task<bool> { co_return bool(viaCore); };
    }
};

QStringList names(const Subscription& s) {
    QStringList out;
    for (const ProxyNode& n : s.nodes)
        out << n.name;
    return out;
}

// A token-style panel configuration whose subscription lives on `origin`.
struct Fixture {
    QTemporaryDir dir;
    SecureStorage store{dir.filePath("secure.dat")};
    FakeClock clock;
    FakeCoreRouteState core;
    FakeSessionHooks session;
    ScopedAppConfig appConfig;
    FakePorts ports;
    SubscriptionService service{ports, ExtraSubsPorts()};
    TestHttpServer origin;

    Fixture() {
        secureStorageScope.emplace(&store);
        origin.listen();
        origin.route("/api/v1/client/subscribe", TestResponse::text(kLinks.toBase64()));
        ports.subscribeUrl = origin.url("/api/v1/client/subscribe?token=" + kToken);
        service.userProxyConnectMs = service.userProxyReplyMs = 3000;
        service.preProxyConnectMs = service.preProxyReplyMs = 3000;
        service.directTimeoutMs = 3000;
    }
    void configure(const std::function<void(AppConfig&)>& edit) {
        appConfig.set(ScopedAppConfig::withPanel(PanelType::v2board, edit));
    }
    Subscription fetch() { return runTask(service.getSubscription()); }
    std::optional<ScopedInstance<SecureStorage>> secureStorageScope;
};

} // namespace

class SubscriptionFetchTest : public QObject {
    Q_OBJECT
private slots:
    // Each route reaches the subscription, and a failing route falls back to the direct one.
    void routes_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("proxyFails");
        QTest::addColumn<int>("proxyIndex"); // which of the ports P, P+1 must carry the request
        for (bool fails : {false, true}) {
            const char* suffix = fails ? " falls back" : "";
            QTest::newRow(qPrintable(QStringLiteral("user core%1").arg(suffix))) << "user" << fails << 0;
            QTest::newRow(qPrintable(QStringLiteral("pre-proxy%1").arg(suffix))) << "pre" << fails << 1;
            QTest::newRow(qPrintable(QStringLiteral("main core%1").arg(suffix))) << "main" << fails << 0;
        }
        QTest::newRow("direct") << "direct" << false << -1;
    }
    void routes() {
        QFETCH(QString, route);
        QFETCH(bool, proxyFails);
        QFETCH(int, proxyIndex);
        Fixture f;
        TestHttpServer first, second;
        const quint16 p = TestHttpServer::listenOnPair(first, second);
        QVERIFY(p != 0);
        TestHttpServer* proxies[] = {&first, &second};
        for (TestHttpServer* proxy : proxies) {
            proxy->setHandler([&](const RecordedRequest& r) -> std::optional<TestResponse> {
                if (proxyFails)
                    return TestResponse::text("bad gateway", 502);
                if (r.absoluteForm && r.path == "/api/v1/client/subscribe")
                    return TestResponse::text(kLinks.toBase64());
                return TestResponse::text("not a proxy request", 400);
            });
        }
        f.core.port = p;
        if (route == "user") {
            f.ports.viaCore = true;
            // The setting moved to another port; the running core still listens on P.
            f.core.port = p + 7;
            f.core.listenPort = p;
        } else if (route == "pre") {
            f.core.preProxyRunning = true;
        } else if (route == "main") {
            f.core.preProxyRunning = true;
            f.core.coreReady = true;
        }
        f.configure({});
        const Subscription s = f.fetch();
        QCOMPARE(s.id, "sub_real");
        QCOMPARE(names(s), (QStringList{"A", "B"}));
        if (proxyIndex >= 0) {
            QCOMPARE(proxies[proxyIndex]->requests().size(), 1);
            QCOMPARE(proxies[1 - proxyIndex]->requests().size(), 0);
            QVERIFY(proxies[proxyIndex]->requests()[0].absoluteForm);
        }
        QCOMPARE(f.origin.requests().size(), (proxyIndex < 0 || proxyFails) ? 1 : 0);
        if (route == "pre")
            QCOMPARE(proxyFails ? f.core.preProxyFailures : f.core.preProxyResets, 1);
    }

    void userCoreThatDoesNotStartGoesDirect() {
        Fixture f;
        f.ports.viaCore = true;
        f.core.silentStartSucceeds = false;
        f.configure({});
        QCOMPARE(names(f.fetch()), (QStringList{"A", "B"}));
        QCOMPARE(f.core.silentStarts, 1);
        QCOMPARE(f.origin.requests().size(), 1);
    }

    // The direct fetch's log line names the region the detector holds.
    void directFetchNamesTheRegion() {
        for (const char* region : {"china", "overseas"}) {
            Fixture f;
            PreferenceStore prefs(f.dir.filePath(QStringLiteral("%1.ini").arg(region)));
            prefs.setString("detected_user_region", region);
            RegionDetector detector(&prefs);
            // The detection that start-up queues finds nothing here and keeps the stored region.
            const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(TestHttpServer::unusedPort());
            detector.domesticUrls = detector.foreignUrls = {closed};
            ScopedInstance<RegionDetector> regionScope{&detector};
            detector.init();
            f.configure({});
            LogCapture log;
            QCOMPARE(names(f.fetch()), (QStringList{"A", "B"}));
            QVERIFY2(log.contains(QStringLiteral("region=%1").arg(region)), region);
        }
    }

    // Custom subscription hosts first (the remembered good one ahead), then API hosts not yet
    // tried, then the address itself with the caller's headers.
    void hostOrder() {
        Fixture f;
        TestHttpServer customA, customB, api;
        QVERIFY(customA.listen() && customB.listen() && api.listen());
        customA.route("/api/v1/client/subscribe", TestResponse::text("oops", 500));
        // Placeholder entries only: counts as a failure.
        customB.route("/api/v1/client/subscribe", TestResponse::text("vless://u@127.0.0.1:443#expire\n"));
        api.route("/api/v1/client/subscribe", TestResponse::text("", 200));
        // Hosts are compared without ports: the API server goes by the other loopback name.
        const QString apiUrl = "http://localhost:" + QString::number(api.port());
        f.configure([&](AppConfig& c) {
            c.apiSettings.urls = {apiUrl, f.origin.baseUrl()};
            c.apiSettings.subscriptionUrls = {customA.baseUrl() + "/", customB.baseUrl()};
            c.customHeaders = {CustomHeader{"X-Provider", "p1", CustomHeaderScope::subscription}};
        });
        const Subscription s = f.fetch();
        QCOMPARE(names(s), (QStringList{"A", "B"}));
        QCOMPARE(customA.requests().size(), 1);
        QCOMPARE(customB.requests().size(), 1);
        QCOMPARE(api.requests().size(), 1); // the origin's host is not tried as an API host
        QCOMPARE(f.origin.requests().size(), 1);
        QCOMPARE(f.origin.requests()[0].header("X-Provider"), "p1");
        QVERIFY(!f.service.lastGoodSubscriptionAddress());

        // A custom host that works is remembered and asked first next time, even if another would work.
        customA.clearRoutes();
        customA.route("/api/v1/client/subscribe", TestResponse::text(kLinks));
        customB.clearRoutes();
        customB.route("/api/v1/client/subscribe", TestResponse::text(kLinks));
        for (int round = 0; round < 4; ++round)
            f.fetch();
        const QString good = *f.service.lastGoodSubscriptionAddress();
        TestHttpServer& goodServer = good == customA.baseUrl() ? customA : customB;
        TestHttpServer& other = good == customA.baseUrl() ? customB : customA;
        const qsizetype otherBefore = other.requests().size();
        goodServer.clearRequests();
        f.fetch();
        QCOMPARE(goodServer.requests().size(), 1);
        QCOMPARE(other.requests().size(), otherBefore);
    }

    // The API host's path goes out encrypted under the middleware path with its IV in "X-IV", and
    // the encrypted reply is decrypted with that IV.
    void middlewarePathAndEncryptedReply() {
        Fixture f;
        const QString key = "0123456789abcdef";
        f.configure([&](AppConfig& c) {
            c.apiSettings.urls = {f.origin.baseUrl()};
            c.apiSettings.key = key;
        });
        QString plainPath;
        f.origin.setHandler([&](const RecordedRequest& r) -> std::optional<TestResponse> {
            const QString iv = QString::fromLatin1(r.header("X-IV"));
            if (!r.path.startsWith("/ez/") || iv.size() != 16)
                return TestResponse::text("expected the middleware path", 400);
            const QString inner = QString::fromUtf8(QByteArray::fromBase64(r.path.mid(4).toUtf8()));
            plainPath = AesUtil::decrypt(inner, key, iv);
            return TestResponse::text(AesUtil::encrypt(QString::fromLatin1(kLinks), key, iv).toUtf8())
                .header("x-encrypted", "1");
        });
        LogCapture log;
        const Subscription s = f.fetch();
        QCOMPARE(names(s), (QStringList{"A", "B"}));
        QCOMPARE(plainPath, "/sub/api/v1/client/subscribe?token=" + kToken);
        QVERIFY(f.origin.requests()[0].query.isEmpty());
        QCOMPARE(log.leaks({kToken, key}), QStringList());
    }

    // A failed refresh keeps the last good text, the stored copy and the nodes; unknown figures
    // stay unknown.
    void storedCopyAfterFailure() {
        Fixture f;
        f.configure({});
        const Subscription first = f.fetch();
        QCOMPARE(first.id, "sub_real");
        QVERIFY(!first.expireDate.isValid());
        QVERIFY(!first.trafficLimit && !first.trafficUsed);
        const std::optional<QString> goodText = f.service.cachedConfig();
        QVERIFY(goodText);

        // A reply without nodes replaces neither the text in use nor the stored copy.
        f.origin.clearRoutes();
        f.origin.route("/api/v1/client/subscribe", TestResponse::text("<html>maintenance</html>"));
        Subscription again = f.fetch();
        QCOMPARE(again.id, "sub_cached");
        QCOMPARE(names(again), (QStringList{"A", "B"}));
        QCOMPARE(f.service.cachedConfig(), goodText);
        QVERIFY(!again.expireDate.isValid() && !again.trafficLimit);
        QCOMPARE(again.fetchUrl, first.fetchUrl);

        // The server is gone: still the stored copy; a direct 204 is a failure too.
        f.origin.close();
        QCOMPARE(f.fetch().id, "sub_cached");

        // Without a stored copy the failure reaches the caller (the home screen counts it), never an
        // empty subscription.
        f.service.clearCache();
        QTRY_VERIFY(!runTask(SecureStorage::read("subscription_cached_config")));
        bool failed = false;
        try {
            f.fetch();
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void directStatusAndErrorPages_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: the body is the text
        QTest::newRow("204") << 204 << QByteArray("text/plain") << QByteArray() << "HTTP 204";
        QTest::newRow("short 403 page")
            << 200 << QByteArray("text/html") << QByteArray("<title>403 Forbidden</title>")
            << "CDN error page (HTTP 200 but HTML error: 28 bytes)";
        const QByteArray longPage = "<title>403</title>" + QByteArray(2000, 'x');
        QTest::newRow("long 403 page") << 200 << QByteArray("text/html") << longPage << "";
        QTest::newRow("nginx page as text")
            << 200 << QByteArray("text/plain") << QByteArray("nginx</center>") << "";
    }
    void directStatusAndErrorPages() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        Fixture f;
        f.configure({});
        TestResponse r = TestResponse::text(body, status, contentType);
        f.origin.route("/page", r);
        try {
            const QString text = runTask(f.service.fetchDirect(f.origin.url("/page"), {}));
            QVERIFY(error.isEmpty());
            QCOMPARE(text, QString::fromUtf8(body));
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    void serverRates() {
        Fixture f;
        f.configure({});
        f.ports.servers.kind = ServerRateList::Kind::list;
        f.ports.servers.rates = {{"A", 1.5}};
        f.ports.servers.tag = "W/\"1\"";
        Subscription s = f.fetch();
        QCOMPARE(s.nodes[0].rate, std::optional<double>(1.5));
        QCOMPARE(s.nodes[1].rate, std::nullopt);
        // Unreachable list: the older rates stay; the tag goes back with the next request.
        f.ports.servers.kind = ServerRateList::Kind::failed;
        s = f.fetch();
        QCOMPARE(s.nodes[0].rate, std::optional<double>(1.5));
        QCOMPARE(f.ports.sentTags.last(), std::optional<QString>("W/\"1\""));
        f.service.clearCache();
        f.fetch();
        QCOMPARE(f.ports.sentTags.last(), std::nullopt);
    }

    void loopbackCertificateHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("exempt");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("LOCALHOST") << "LOCALHOST" << true;
        QTest::newRow("longer name") << "localhost.example.com" << false;
        QTest::newRow("address prefix") << "127.0.0.1.example.com" << false;
        QTest::newRow("other loopback") << "127.0.0.2" << false;
        QTest::newRow("panel") << "panel.example" << false;
    }
    void loopbackCertificateHosts() {
        QFETCH(QString, host);
        QFETCH(bool, exempt);
        QCOMPARE(isLoopbackCertificateHost(host), exempt);
    }

    // The direct route verifies the certificate of a loopback server; the pre-proxy client accepts it.
    void certificatesOnTheRoutes() {
        Fixture f;
        TestCa ca;
        TestHttpServer tls;
        QVERIFY(tls.listenTls(ca));
        tls.route("/s", TestResponse::text(kLinks));
        f.configure({});
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(f.service.fetchDirect(tls.url("/s"), {})));
        TestHttpServer first, second;
        const quint16 p = TestHttpServer::listenOnPair(first, second);
        second.tunnelConnect = true;
        f.core.port = p;
        f.core.preProxyRunning = true;
        QCOMPARE(runTask(f.service.fetchViaPreProxy(tls.url("/s"), {})), QString::fromLatin1(kLinks));
    }
};

TELVO_TEST(SubscriptionFetchTest)
#include "SubscriptionFetchTest.moc"
