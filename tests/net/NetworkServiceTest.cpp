#include "net/NetworkService.h"
#include "base/FormatBytes.h"
#include "l10n/Localizations.h"
#include "net/BaseApi.h"
#include "net/HttpErrorTexts.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/NetworkFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"
#include "support/TricklingServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

Q_DECLARE_METATYPE(ProxyActionTag)

namespace {
using Fixture = NetworkFixture;

template <typename E> QString errorOf(QCoro::Task<HttpResponse> task, E* out = nullptr) {
    try {
        runTask(std::move(task));
    } catch (const E& e) {
        if (out)
            *out = e;
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}
// A panel whose reply never ends: after its head it keeps sending JSON-looking bytes as fast as the
// client reads them, without a length.
class EndlessServer : public QObject {
public:
    EndlessServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                              "{\"data\":[");
                auto* timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer]() {
                    if (socket->state() != QAbstractSocket::ConnectedState)
                        timer->stop(); // the client hung up
                    else if (socket->bytesToWrite() < 64 * 1024)
                        socket->write(QByteArray(8 * 1024, ' '));
                });
                timer->start(0);
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + path;
    }

private:
    QTcpServer m_server;
};

QByteArray jsonOfSize(qint64 bytes) {
    return "{\"data\":\"" + QByteArray(bytes - 11, 'x') + "\"}";
}
// A panel's long list: `count` records, each of them a small object.
QByteArray longList(int count, int status = 200) {
    QByteArray body = status == 200 ? "{\"data\":[" : "{\"message\":\"refused\",\"errors\":[";
    for (int i = 0; i < count; ++i)
        body += (i ? "," : "") + QByteArrayLiteral("{\"id\":") + QByteArray::number(i) + ",\"name\":\"node " +
                QByteArray::number(i) + "\",\"token\":\"secret\"}";
    return body + "]}";
}

bool onUiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Counts the parses of reply bodies and the frees of the documents parsed on a worker while it
// lives, and notes whether one of either ran on the UI thread.
class ParseWatch {
public:
    ParseWatch() {
        s_parses = 0;
        s_onUiThread = false;
        s_frees = 0;
        s_freedOnUiThread = false;
        setReplyParseWatcher([](qsizetype) {
            ++s_parses;
            if (::onUiThread())
                s_onUiThread = true;
        });
        setReplyFreeWatcher([] {
            if (::onUiThread())
                s_freedOnUiThread = true;
            ++s_frees;
        });
    }
    ~ParseWatch() {
        setReplyParseWatcher(nullptr);
        setReplyFreeWatcher(nullptr);
    }
    int parses() const { return s_parses; }
    bool onUiThread() const { return s_onUiThread; }
    int frees() const { return s_frees; }
    bool freedOnUiThread() const { return s_freedOnUiThread; }

private:
    static inline std::atomic<int> s_parses{0};
    static inline std::atomic<bool> s_onUiThread{false};
    static inline std::atomic<int> s_frees{0};
    static inline std::atomic<bool> s_freedOnUiThread{false};
};
} // namespace

class NetworkServiceTest : public QObject {
    Q_OBJECT
private slots:
    void routeTable_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("nodes");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("coreReady");
        QTest::addColumn<bool>("preRunning");
        QTest::addColumn<bool>("allowFallback");
        QTest::addColumn<int>("port"); // 0 = none
        QTest::addColumn<ProxyActionTag>("tag");
        const int p = 6100;
        QTest::newRow("off, core ready")
            << false << 0 << false << true << false << true << p << ProxyActionTag::mainCore;
        QTest::newRow("off, core down")
            << false << 0 << true << false << true << false << 0 << ProxyActionTag::direct;
        QTest::newRow("enabled without nodes")
            << true << 0 << true << true << false << true << p << ProxyActionTag::mainCore;
        QTest::newRow("forced, core ready")
            << true << 2 << true << true << false << false << p << ProxyActionTag::mainCore;
        QTest::newRow("forced, core down")
            << true << 2 << true << false << true << false << 0 << ProxyActionTag::forcedStartCore;
        QTest::newRow("on, core ready")
            << true << 1 << false << true << true << true << p << ProxyActionTag::mainCore;
        QTest::newRow("on, pre running")
            << true << 1 << false << false << true << true << p + 1 << ProxyActionTag::preProxyRunning;
        QTest::newRow("on, nothing runs")
            << true << 1 << false << false << false << true << 0 << ProxyActionTag::startPreProxyThenSwitch;
    }
    void routeTable() {
        QFETCH(bool, enabled);
        QFETCH(int, nodes);
        QFETCH(bool, forced);
        QFETCH(bool, coreReady);
        QFETCH(bool, preRunning);
        QFETCH(bool, allowFallback);
        QFETCH(int, port);
        QFETCH(ProxyActionTag, tag);
        const ProxyDecision d = decideRoute({enabled, forced, nodes}, coreReady, preRunning, 6100);
        QCOMPARE(d.allowFallback, allowFallback);
        QCOMPARE(d.port.value_or(0), port);
        QCOMPARE(d.tag, tag);
    }

    void decisionOutcomes() {
        {
            Fixture f;
            LogCapture log;
            f.config.initialized = false;
            f.start();
            QVERIFY(log.contains("[NetworkService] ⏳ 配置尚未加载"));
            QVERIFY(!f.service.allowFallback());
            QVERIFY(!f.service.routePort());
        }
        {
            Fixture f; // forced pre-proxy that does not start: direct, fallback allowed
            f.config.pre = {true, true, 1};
            f.start();
            QCOMPARE(f.core.startCalls, 1);
            QVERIFY(f.service.allowFallback());
            QVERIFY(!f.service.routePort());
        }
        {
            Fixture f; // background start failing: stays direct, fallback withdrawn
            LogCapture log;
            f.config.pre = {true, false, 1};
            f.start();
            QVERIFY(log.contains("⚠️ 前置代理启动失败，保持直连"));
            QVERIFY(!f.service.allowFallback());
        }
        {
            Fixture f; // background start working: switches to P + 1
            f.config.pre = {true, false, 1};
            f.core.startSucceeds = true;
            f.start();
            QCOMPARE(f.service.routePort().value_or(0), f.core.port + 1);
            QVERIFY(f.service.allowFallback());
        }
        {
            Fixture f;
            LogCapture log;
            f.config.pre = {true, false, 0};
            f.core.coreReady = true;
            f.start();
            QVERIFY(
                log.contains("⚠️ PreProxy 未启用但主核心已就绪，使用主核心端口兜底"));
            QCOMPARE(f.service.routePort().value_or(0), f.core.port);
        }
    }

    void requestsTravelTheMainCoreRoute() {
        Fixture f;
        LogCapture log;
        TestHttpServer origin, proxy;
        QVERIFY(origin.listen() && proxy.listen());
        proxy.tunnelConnect = true;
        origin.route("/api/v1/user/info", TestResponse::json(R"({"data":1})"));
        f.core.port = proxy.port();
        f.core.coreReady = true;
        f.start();
        const HttpResponse r =
            runTask(f.service.get(origin.url("/api/v1/user/info?token=abc"), {{"X-A", "1"}}));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.header("content-type"), QStringLiteral("application/json; charset=utf-8"));
        QCOMPARE(proxy.requests().size(), 1);
        QVERIFY(proxy.requests().first().absoluteForm);
        const RecordedRequest& seen = origin.requests().first();
        QCOMPARE(seen.header("content-type"), QByteArray("application/json"));
        QCOMPARE(seen.header("x-a"), QByteArray("1"));
        QCOMPARE(seen.header("user-agent"), f.session.agent.toUtf8()); // not an agent of Qt's own
    }

    void deadProxyFallsBackToDirect() {
        Fixture f;
        LogCapture log;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.route("/x", TestResponse::text("ok"));
        f.core.port = TestHttpServer::unusedPort();
        f.core.coreReady = true;
        f.start();
        const HttpResponse r = runTask(f.service.get(origin.url("/x"), {}));
        QCOMPARE(r.body, QByteArray("ok"));
        QVERIFY(log.contains("[NetworkFallbackExecutor] 🔄 回退直连..."));
        QVERIFY(log.contains("[NetworkFallbackExecutor] ✅ 直连成功"));
        QCOMPARE(origin.requests().first().header("user-agent"), f.session.agent.toUtf8());
    }

    void forcedRouteSwitchesPreProxyNode() {
        Fixture f;
        LogCapture log;
        TestHttpServer origin, dead, preProxy;
        QVERIFY(origin.listen());
        origin.route("/x", TestResponse::text("via node"));
        const quint16 p = TestHttpServer::listenOnPair(dead, preProxy);
        QVERIFY(p != 0);
        dead.close(); // P refuses: the main core is gone
        preProxy.tunnelConnect = true;
        f.core.port = p;
        f.core.coreReady = true;
        f.core.switchSucceeds = true;
        f.config.pre = {true, true, 2};
        f.start();
        QVERIFY(!f.service.allowFallback()); // forced: the chain is still allowed
        const HttpResponse r = runTask(f.service.get(origin.url("/x"), {}));
        QCOMPARE(r.body, QByteArray("via node"));
        QCOMPARE(f.core.switchCalls, 1);
        QCOMPARE(preProxy.requests().size(), 1);
        QVERIFY(log.contains("[NetworkFallbackExecutor] ✅ 切换前置代理节点后请求成功"));
    }

    void forcedRouteSwitchesApiBase() {
        Fixture f;
        LogCapture log;
        TestHttpServer backup;
        QVERIFY(backup.listen());
        backup.route("/api/v1/user/info", TestResponse::json(R"({"data":{}})"));
        const QString deadBase = QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort());
        f.core.port = TestHttpServer::unusedPort();
        f.core.coreReady = true;
        f.config.pre = {true, true, 1};
        f.config.urls = {deadBase, backup.baseUrl()};
        f.start();
        const HttpResponse r = runTask(f.service.get(deadBase + "/api/v1/user/info", {}));
        QCOMPARE(r.statusCode, 200);
        QVERIFY(log.contains("[NetworkFallbackExecutor] 🔄 切换API重试 (#1): " + backup.baseUrl() +
                             "/api/v1/user/info"));
        QVERIFY(log.contains("[NetworkFallbackExecutor] ✅ 切换API成功: " + backup.baseUrl()));
        QCOMPARE(f.config.apiBaseUrl(), backup.baseUrl()); // the working base stays current
    }

    // Configured bases written with and without a trailing "/" still give a well-formed retry URL.
    void apiSwitchKeepsTheUrlWellFormedAcrossTrailingSlashes() {
        Fixture f;
        LogCapture log;
        TestHttpServer backup;
        QVERIFY(backup.listen());
        backup.route("/api/v1/user/info", TestResponse::json(R"({"data":{}})"));
        const QString deadBase = QStringLiteral("http://127.0.0.1:%1/").arg(TestHttpServer::unusedPort());
        f.core.port = TestHttpServer::unusedPort();
        f.core.coreReady = true;
        f.config.pre = {true, true, 1};
        f.config.urls = {deadBase, backup.baseUrl()};
        f.start();
        const HttpResponse r = runTask(f.service.get(deadBase + "api/v1/user/info", {}));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(backup.requestsTo("/api/v1/user/info").size(), 1);
        QVERIFY(log.contains("[NetworkFallbackExecutor] 🔄 切换API重试 (#1): " + backup.baseUrl() +
                             "/api/v1/user/info"));
    }

    void everyRouteFailing() {
        const ScopedAppLocale chinese(AppLocale::fromTag(QStringLiteral("zh_CN")));
        Fixture f;
        LogCapture log;
        f.core.port = TestHttpServer::unusedPort();
        f.core.coreReady = true;
        f.config.urls = {"http://127.0.0.1:1"};
        f.config.pre = {true, true, 1};
        f.start();
        NetworkUnavailableError err("", "", false);
        const QString text = errorOf<NetworkUnavailableError>(
            f.service.get(QStringLiteral("http://127.0.0.1:%1/x").arg(TestHttpServer::unusedPort()), {}),
            &err);
        QCOMPARE(err.title, QStringLiteral("网络连接失败"));
        QVERIFY(!err.isCertificateError);
        QVERIFY(log.contains("[NetworkFallbackExecutor] ❌ 所有前置代理节点不可达，准备降级"));
        QVERIFY(log.contains("[NetworkFallbackExecutor] ℹ️ 无备用 API 地址，跳过切换"));
        QVERIFY(log.contains("[NetworkFallbackExecutor] ⚠️ 用户代理未运行，跳过"));
        QVERIFY(f.service.healthManager().degraded() == false);
    }

    void emptyGatewayAnswerEntersTheChain() {
        Fixture f;
        TestHttpServer origin, proxy;
        QVERIFY(origin.listen() && proxy.listen());
        origin.route("/empty", TestResponse::text("direct"));
        origin.route("/full", TestResponse::text("direct"));
        proxy.route("/empty", TestResponse::text("", 502, ""));
        proxy.route("/full", TestResponse::text("upstream says no", 502));
        f.core.port = proxy.port();
        f.core.coreReady = true;
        f.start();
        QCOMPARE(runTask(f.service.get(origin.url("/empty"), {}, false)).body, QByteArray("direct"));
        const HttpResponse full = runTask(f.service.get(origin.url("/full"), {}, false));
        QCOMPARE(full.statusCode, 502);
        QCOMPARE(full.body, QByteArray("upstream says no"));
    }

    void postIsNotResentAfterItMayHaveArrived() {
        Fixture f;
        TestHttpServer origin, proxy;
        QVERIFY(origin.listen() && proxy.listen());
        proxy.tunnelConnect = true;
        origin.route("POST", "/p", TestResponse::dropped());
        origin.route("GET", "/g", TestResponse::dropped());
        f.core.port = proxy.port();
        f.core.coreReady = true;
        f.start();
        NetworkError err("");
        errorOf<NetworkError>(f.service.post(origin.url("/p"), Json{{"a", 1}}, {}), &err);
        QVERIFY(err.mayHaveReachedServer());
        QCOMPARE(origin.requestsTo("/p").size(), 1);
        // One the caller calls repeatable goes on to the direct route like a GET.
        const auto viaProxy = proxy.requestsTo("/p").size();
        errorOf<NetworkUnavailableError>(
            f.service.post(origin.url("/p"), Json{{"a", 1}}, {}, Repeatable::yes));
        QCOMPARE(proxy.requestsTo("/p").size(), viaProxy + 1);
        QCOMPARE(origin.requestsTo("/p").size(), 3);
        // A GET is repeated, also directly (Qt itself repeats it on a closed connection too).
        errorOf<NetworkUnavailableError>(f.service.get(origin.url("/g"), {}));
        const auto direct = origin.requestsTo("/g").size() - proxy.requestsTo("/g").size();
        QVERIFY(direct >= 1);
    }

    void replyCutOffMidBodyIsNotASuccess() {
        Fixture f;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        TestResponse cut;
        cut.raw =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"data\":";
        origin.route("POST", "/p", cut);
        f.start();
        NetworkError err("");
        QCOMPARE(errorOf<NetworkError>(f.service.post(origin.url("/p"), Json{{"a", 1}}, {}), &err),
                 currentMessages().connectionFailedUnknown());
        QVERIFY(err.mayHaveReachedServer());
        QCOMPARE(origin.requestsTo("/p").size(), 1);
    }

    // A reply past the limit is refused with the user's text before it is read whole, however it
    // comes (announced, or never ending); one under it is parsed once for all its readers.
    void hostileRepliesAreCutOffAndReadOnce() {
        Fixture f;
        f.service.maxReplyBytes = 64 * 1024;
        f.service.totalTimeoutMs = 60000; // the size ends the endless reply, not the clock
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.route("/big", TestResponse::json(jsonOfSize(100 * 1024)));
        origin.route("POST", "/big", TestResponse::json(jsonOfSize(100 * 1024)));
        origin.route("/small", TestResponse::json(R"({"data":{"a":1}})"));
        EndlessServer endless;
        f.start();
        const QString tooLarge = currentMessages().panelReplyTooLarge(formatBytes(64 * 1024));
        QCOMPARE(errorOf<NetworkError>(f.service.get(origin.url("/big"), {})), tooLarge);
        QCOMPARE(errorOf<NetworkError>(f.service.get(endless.url("/user/info"), {})), tooLarge);
        NetworkError err("");
        QCOMPARE(errorOf<NetworkError>(f.service.post(origin.url("/big"), Json::object(), {}), &err),
                 tooLarge);
        QVERIFY(err.mayHaveReachedServer());
        QCOMPARE(origin.requestsTo("/big").size(), 2);
        // A loop of redirects says so, in the current locale.
        TestResponse loop = TestResponse::text("", 302);
        loop.header("Location", "/loop");
        origin.route("/loop", loop);
        QCOMPARE(errorOf<NetworkError>(f.service.get(origin.url("/loop"), {})),
                 currentMessages().redirectLoop());

        const HttpResponse small = runTask(f.service.get(origin.url("/small"), {}));
        QVERIFY(!small.parsedJson);
        QCOMPARE(small.json()->at("data").at("a").get<int>(), 1);
        // Every copy reads the one document.
        const HttpResponse copy = small;
        QCOMPARE(copy.json().has_value(), true);
        QCOMPARE(&*copy.json(), &*small.json());
    }

    // A large reply, accepted or refused, is parsed once and off the UI thread: the status checks,
    // the log and the converter all read that one document.
    void largeReplyIsParsedOnceOnAWorker() {
        Fixture f;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        const QByteArray list = longList(90000);
        QVERIFY(list.size() > 4 * 1024 * 1024);
        origin.route("/list", TestResponse::json(list));
        origin.route("/refused", TestResponse::json(longList(90000, 422), 422));
        f.start();
        BaseApi api(&f.service);
        LogCapture log;
        {
            ParseWatch watch;
            std::optional<HttpResponse> reply = runTask(f.service.get(origin.url("/list"), {}));
            const auto count = api.parseResponse<size_t>(*reply, [](const Json& j) { return j.size(); });
            QCOMPARE(*count.data(), size_t(90000));
            QCOMPARE(watch.parses(), 1);
            QVERIFY(!watch.onUiThread());
            // Freeing the document takes about as long as parsing it: the last reader's drop leaves
            // that to a worker too.
            reply.reset();
            QTRY_COMPARE(watch.frees(), 1);
            QVERIFY(!watch.freedOnUiThread());
        }
        {
            ParseWatch watch;
            const HttpResponse reply = runTask(f.service.get(origin.url("/refused"), {}));
            QCOMPARE(reply.statusCode, 422);
            const auto refused = api.parseResponse<size_t>(reply, [](const Json& j) { return j.size(); });
            QCOMPARE(*refused.message(), QStringLiteral("refused"));
            QCOMPARE(watch.parses(), 1);
            QVERIFY(!watch.onUiThread());
        }
        // The log names the size of such a body instead of walking it.
        QVERIFY(
            log.contains(QStringLiteral("Error Response Body: (%1 bytes)").arg(longList(90000, 422).size())));
        QVERIFY(!log.contains("secret"));
    }

    void postIsRetriedWhenItNeverLeft() {
        Fixture f;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.route("POST", "/p", TestResponse::json("{}"));
        f.core.port = TestHttpServer::unusedPort(); // the proxy refuses: nothing was sent
        f.core.coreReady = true;
        f.start();
        QCOMPARE(runTask(f.service.post(origin.url("/p"), Json{{"a", 1}}, {})).statusCode, 200);
        QCOMPARE(origin.requestsTo("/p").size(), 1);
        QCOMPARE(origin.requests().first().body, QByteArray(R"({"a":1})"));
    }

    void unauthorizedSignsOutOncePerBurst() {
        Fixture f;
        LogCapture log;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        for (const char* path : {"/api/v1/user/info", "/API/V1/Passport/Auth/login",
                                 "/api/v1/guest/comm/config", "/v1/auth/login"})
            origin.route(path, TestResponse::json(R"({"message":"no"})", 401));
        f.session.token = "Bearer t";
        f.session.gate = std::make_shared<QPromise<void>>();
        f.session.gate->start();
        f.start();
        // Sign-in and guest paths never end the session.
        for (const char* path :
             {"/API/V1/Passport/Auth/login", "/api/v1/guest/comm/config", "/v1/auth/login"})
            QCOMPARE(runTask(f.service.get(origin.url(path), {})).statusCode, 401);
        QCOMPARE(f.session.signOuts, 0);
        QVERIFY(log.contains("[NetworkService] 401 on auth path, skipping logout"));
        // Redirects off: a 401 is an ordinary reply.
        QCOMPARE(runTask(f.service.get(origin.url("/api/v1/user/info"), {}, false)).statusCode, 401);
        QCOMPARE(f.session.signOuts, 0);
        // Two 401s while the sign-out runs: one sign-out.
        const HttpResponse r1 = runTask(f.service.get(origin.url("/api/v1/user/info"), {}));
        const HttpResponse r2 = runTask(f.service.get(origin.url("/api/v1/user/info"), {}));
        QVERIFY(r1.unauthorizedReported && r2.unauthorizedReported);
        QCOMPARE(f.session.signOuts, 1);
        QCOMPARE(f.session.lastMessage, sessionExpiredText());
        f.session.gate->finish();
        QTRY_VERIFY(log.contains("[NetworkService] 已退出登录"));
        // After the sign-out the session is gone: a late 401 changes nothing.
        runTask(f.service.get(origin.url("/api/v1/user/info"), {}));
        QCOMPARE(f.session.signOuts, 1);
    }

    // Redirects are followed, but the session's headers never travel to another host.
    void redirectsKeepTheSessionOnItsOrigin() {
        Fixture f;
        TestHttpServer panel, other;
        QVERIFY(panel.listen() && other.listen());
        panel.route("/moved", TestResponse::text("", 302).header("Location", "/here"));
        panel.route("/here", TestResponse::text("same origin"));
        panel.route("/away", TestResponse::text("", 302).header("Location", other.url("/end").toUtf8()));
        other.route("/end", TestResponse::text("other host"));
        f.start();
        const HttpHeaders session{{"Authorization", "Bearer secret"}, {"Cookie", "uid=1"}};
        QCOMPARE(runTask(f.service.get(panel.url("/moved"), session)).body, QByteArray("same origin"));
        QCOMPARE(panel.requestsTo("/here").first().header("authorization"), QByteArray("Bearer secret"));
        const HttpResponse refused = runTask(f.service.get(panel.url("/away"), session));
        QCOMPARE(refused.statusCode, 302);
        QVERIFY(other.requests().isEmpty());
        // Without the session the redirect to another host is followed.
        QCOMPARE(runTask(f.service.get(panel.url("/away"), {})).body, QByteArray("other host"));
        QVERIFY(!other.requests().first().hasHeader("authorization"));
    }

    // A 307 or 308 asks for the same request again: where the redirect is followed the body goes
    // along, where it is not (redirects off, or the session would leave its host) the answer is
    // returned.
    void bodyRequestsAnswered307Or308_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherHost");
        QTest::addColumn<int>("expected");
        QTest::newRow("post 307 followed") << "post" << 307 << false << 200;
        QTest::newRow("post 308 followed to another host") << "post" << 308 << true << 200;
        QTest::newRow("put 307 followed") << "put" << 307 << false << 200;
        QTest::newRow("put 308, redirects off") << "putNoFollow" << 308 << false << 308;
        QTest::newRow("form post 307, redirects off") << "form" << 307 << false << 307;
        QTest::newRow("session never leaves its host") << "postWithSession" << 307 << true << 307;
    }
    void bodyRequestsAnswered307Or308() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(bool, otherHost);
        QFETCH(int, expected);
        Fixture f;
        TestHttpServer panel, other;
        QVERIFY(panel.listen() && other.listen());
        TestHttpServer& target = otherHost ? other : panel;
        panel.route("/old", TestResponse::text("", status).header("Location", target.url("/new").toUtf8()));
        target.route("/new", TestResponse::json(R"({"data":"arrived"})"));
        f.start();
        const QString url = panel.url("/old");
        const Json body{{"amount", 5}};
        HttpResponse r;
        try {
            if (call == "post")
                r = runTask(f.service.post(url, body, {}));
            else if (call == "postWithSession")
                r = runTask(f.service.post(url, body, {{"Authorization", "Bearer t"}}));
            else if (call == "put")
                r = runTask(f.service.put(url, body, {}));
            else if (call == "putNoFollow")
                r = runTask(f.service.put(url, body, {}, false));
            else
                r = runTask(f.service.postFormData(url, Json{{"amount", 5}}, {}));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(r.statusCode, expected);
        QCOMPARE(panel.requestsTo("/old").size(), 1);
        const auto arrived = target.requestsTo("/new");
        if (expected == 200) {
            QCOMPARE(arrived.size(), 1);
            QCOMPARE(arrived.first().method, panel.requestsTo("/old").first().method);
            QCOMPARE(arrived.first().body, QByteArray(R"({"amount":5})"));
            QCOMPARE(r.body, QByteArray(R"({"data":"arrived"})"));
        } else {
            QVERIFY(arrived.isEmpty());
            QCOMPARE(r.header("location"), target.url("/new"));
        }
    }

    // The rewind a 307 allows is for that answer only: a connection that closes at the new place
    // does not send the POST a third time.
    void redirectedPostIsNotRepeatedUnseen() {
        Fixture f;
        TestHttpServer panel;
        QVERIFY(panel.listen());
        panel.route("/old", TestResponse::text("", 307).header("Location", "/new"));
        panel.route("/new", TestResponse::dropped());
        f.start();
        NetworkError err("");
        errorOf<NetworkError>(f.service.post(panel.url("/old"), Json{{"amount", 5}}, {}), &err);
        QVERIFY(err.mayHaveReachedServer());
        QCOMPARE(panel.requestsTo("/new").size(), 1);
    }

    void routeChangeLetsRequestsInFlightFinish() {
        Fixture f;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        TestResponse slow = TestResponse::text("done");
        slow.delayMs = 300;
        origin.route("/slow", slow);
        f.start();
        const HttpResponse r = runTask([&]() -> QCoro::Task<HttpResponse> {
            auto pending = f.service.get(origin.url("/slow"), {});
            f.service.applyProxy(true, TestHttpServer::unusedPort()); // new requests would fail
            HttpResponse done = co_await std::move(pending);
            co_return done;
        }());
        QCOMPARE(r.body, QByteArray("done"));
    }

    // A service torn down while its request is on the wire ends that request with an error
    // instead of resuming into the gone service.
    void serviceGoneWhileARequestRuns() {
        TestHttpServer origin;
        QVERIFY(origin.listen());
        TestResponse slow = TestResponse::text("done");
        slow.delayMs = 200;
        origin.route("/slow", slow);
        auto f = std::make_unique<Fixture>();
        f->start();
        QCoro::Task<HttpResponse> pending = f->service.get(origin.url("/slow"), {});
        f.reset();
        QCOMPARE(errorOf<NetworkError>(std::move(pending)), currentMessages().networkErrorShort());
    }

    void timeoutsAndCertificates() {
        Fixture f;
        f.service.receiveTimeoutMs = 200;
        TestCa ca, otherCa;
        auto trust = ca.trustInThisProcess();
        TestHttpServer slow, wrongCert;
        QVERIFY(slow.listen() && wrongCert.listenTls(otherCa));
        TestResponse late = TestResponse::text("late");
        late.delayMs = 3000;
        slow.route("/slow", late);
        wrongCert.route("/x", TestResponse::text("x"));
        f.start();
        QCOMPARE(errorOf<NetworkError>(f.service.get(slow.url("/slow"), {})),
                 currentMessages().requestTimedOut());
        // A panel that never goes quiet for long is bounded by the whole call's deadline.
        TricklingServer trickle(50);
        f.service.totalTimeoutMs = 400;
        f.start();
        QElapsedTimer stopwatch;
        stopwatch.start();
        QCOMPARE(errorOf<NetworkError>(f.service.get(trickle.url("/user/info"), {})),
                 currentMessages().requestTimedOut());
        QVERIFY2(stopwatch.elapsed() < 1800, qPrintable(QString::number(stopwatch.elapsed())));
        NetworkUnavailableError err("", "", false);
        errorOf<NetworkUnavailableError>(f.service.get(wrongCert.url("/x"), {}), &err);
        QVERIFY(err.isCertificateError);
        QCOMPARE(err.message, certificateMessage());
        // Through the chain: the direct attempt failing on the certificate names it at the end.
        f.core.port = TestHttpServer::unusedPort();
        f.core.coreReady = true;
        f.start();
        errorOf<NetworkUnavailableError>(f.service.get(wrongCert.url("/x"), {}), &err);
        QCOMPARE(err.title, certificateTitle());
        QVERIFY(err.isCertificateError);
    }

    void putAndFormPosts() {
        Fixture f;
        LogCapture log;
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.route("PUT", "/moved", TestResponse::text("", 302).header("Location", "/elsewhere"));
        origin.route("PUT", "/fail", TestResponse::text("oops", 500));
        origin.route("POST", "/form", TestResponse::text("", 302).header("Location", "/user"));
        f.start();
        QCOMPARE(runTask(f.service.putText(origin.url("/moved"), "a=1", {}, false)).statusCode, 302);
        QCOMPARE(runTask(f.service.put(origin.url("/fail"), Json{{"x", 1}}, {})).statusCode, 500);
        const HttpResponse r = runTask(f.service.postFormData(
            origin.url("/form"), Json{{"email", "a b@c"}, {"passwd", "s3cret&"}}, {{"Cookie", "uid=1"}}));
        QCOMPARE(r.statusCode, 302);
        const RecordedRequest form = origin.requestsTo("/form").first();
        QCOMPARE(form.body, QByteArray("email=a%20b%40c&passwd=s3cret%26"));
        QCOMPARE(form.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(form.header("accept"), QByteArray("application/json"));
        QVERIFY(log.contains("[postFormData] Status: 302"));
        QVERIFY(log.leaks({"s3cret", "uid=1"}).isEmpty());
    }

    void healthCheck() {
        Fixture f;
        LogCapture log;
        TestHttpServer origin, mainCore, preProxy;
        QVERIFY(origin.listen());
        origin.route("/generate_204", TestResponse::text("", 204, ""));
        const quint16 p = TestHttpServer::listenOnPair(mainCore, preProxy);
        QVERIFY(p != 0);
        preProxy.tunnelConnect = true;
        f.core.port = p;
        f.config.probe = origin.url("/generate_204");
        f.start();
        NetworkHealthManager& health = f.service.healthManager();
        health.start();
        health.start();
        QCOMPARE(log.lines().filter("启动健康检查").size(), 1);
        QVERIFY(health.timerActive());
        runTask(health.check()); // pre-proxy not running: stays degraded
        QVERIFY(log.contains("[NetworkHealthManager] 🔍 健康检查: 前置代理内核未运行"));
        QVERIFY(health.degraded() && health.timerActive());
        f.core.preProxyRunning = true;
        runTask(health.check());
        QVERIFY(!health.degraded() && !health.timerActive());
        QCOMPARE(f.service.routePort().value_or(0), p + 1);
        QCOMPARE(preProxy.requests().size(), 1);
    }

    // A probe still under way when a new route decision stops the check must not route the shared
    // client back through the pre-proxy afterwards.
    void stoppedHealthCheckLeavesTheNewRouteAlone() {
        Fixture f;
        TestHttpServer mainCore, preProxy;
        const quint16 p = TestHttpServer::listenOnPair(mainCore, preProxy);
        QVERIFY(p != 0);
        TestResponse slow = TestResponse::text("", 204, "");
        slow.delayMs = 300;
        preProxy.route("/generate_204", slow); // answers the probe it is sent as a proxy
        f.core.port = p;
        f.core.preProxyRunning = true;
        f.config.probe = QStringLiteral("http://probe.invalid/generate_204");
        f.start();
        NetworkHealthManager& health = f.service.healthManager();
        health.start();
        runTask([&]() -> QCoro::Task<> {
            QCoro::Task<> probe = health.check();
            f.service.updateProxyConfig(); // direct: nothing runs, no pre-proxy configured
            co_await std::move(probe);
        }());
        QCOMPARE(preProxy.requests().size(), 1);
        QVERIFY(!health.degraded());
        QCOMPARE(f.service.routePort(), std::optional<int>());
    }
};

TELVO_TEST(NetworkServiceTest)
#include "NetworkServiceTest.moc"
