/*
 * Runs the client against local HTTP servers and checks which route a request takes, what the
 * caller gets back and what is logged. Each test builds a Fixture, sets the fake core and config
 * to pick a route (direct, through the user's proxy, or forced through the pre-proxy), then runs a
 * get to its end with runTask. Replies with an error status come back as responses, while
 * transport failures and truncated bodies arrive as NetworkUnavailableError. Request counts and
 * log texts tell the routes apart where the body would be the same.
 */
#include "net/AppHttpClient.h"
#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
struct Fixture {
    // The client is built without arguments yet follows these fakes. Declared last, it is
    // constructed after them and destroyed before them; keep that order.
    FakeCoreRouteState core;
    FakeNetworkConfig config;
    FakeSessionHooks session;
    AppHttpClient client;
    Fixture() {
        client.connectTimeoutMs = 3000;
        // forcedRoute sits through ten polls of a pre-proxy that never starts; a pause of 1 ms
        // keeps that wait short.
        client.preProxyPollMs = 1;
    }
};
} // namespace

class AppHttpClientTest : public QObject {
    Q_OBJECT
private slots:
    // The texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    void directAnswersKeepEveryStatusAndNameACharset() {
        Fixture f;
        LogCapture log;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/missing", TestResponse::text("no", 404, "text/plain"));
        // A 304 is logged with the success mark, a 404 with the warning mark, but both come back
        // as ordinary responses and neither throws.
        server.route("/same", TestResponse::text("", 304, ""));
        // The bytes c4 e3 are 你 in GBK and are not valid UTF-8, so text() can give that character
        // only by following the charset in the header.
        server.route("/gbk", TestResponse::text("\xc4\xe3", 200, "text/html; charset=gbk"));
        // With an empty content type the caller still reads text/plain; charset=utf-8. A charset
        // is added to /missing as well, whereas the gbk one is left alone.
        server.route("/bare", TestResponse::text("{}", 200, ""));
        const HttpResponse missing = runTask(f.client.get(server.url("/missing")));
        QCOMPARE(missing.statusCode, 404);
        QCOMPARE(missing.header("content-type"), QStringLiteral("text/plain; charset=utf-8"));
        QVERIFY(log.contains("[AppHttpClient] ⚠️ 直连完成: 404"));
        QCOMPARE(runTask(f.client.get(server.url("/same"))).statusCode, 304);
        QVERIFY(log.contains("[AppHttpClient] ✅ 直连完成: 304"));
        const HttpResponse gbk = runTask(f.client.get(server.url("/gbk")));
        QCOMPARE(gbk.header("content-type"), QStringLiteral("text/html; charset=gbk"));
        QCOMPARE(gbk.text(), QStringLiteral("你"));
        QCOMPARE(runTask(f.client.get(server.url("/bare"))).header("content-type"),
                 QStringLiteral("text/plain; charset=utf-8"));
        QCOMPARE(server.requests().first().header("user-agent"), f.session.agent.toUtf8());
        // The first log line is a rule of 54 double-line box characters.
        QCOMPARE(log.lines().first(), QString(54, QChar(0x2550)));
    }

    // One value stays as the server sent it, commas and blanks included; only the values of a
    // repeated header are joined, without a blank.
    void headerValuesKeepTheirText() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/r", TestResponse::text("rules")
                               .header("Date", "Tue, 15 Nov 1994 08:12:31 GMT")
                               .header("Cache-Control", "no-cache, no-store")
                               .header("Set-Cookie", "a=1; Path=/")
                               .header("Set-Cookie", "b=2"));
        const HttpResponse r = runTask(f.client.get(server.url("/r")));
        QCOMPARE(r.header("date"), QStringLiteral("Tue, 15 Nov 1994 08:12:31 GMT"));
        QCOMPARE(r.header("cache-control"), QStringLiteral("no-cache, no-store"));
        QCOMPARE(r.header("set-cookie"), QStringLiteral("a=1; Path=/,b=2"));
    }

    void userProxyRouteFallsBackToDirectOnce() {
        Fixture f;
        LogCapture log;
        TestHttpServer server, proxy;
        QVERIFY(server.listen() && proxy.listen());
        proxy.tunnelConnect = true;
        server.route("/r", TestResponse::text("rules"));
        f.core.coreRunning = true;
        f.core.port = proxy.port();
        f.config.pre = {true, true, 0}; // forced without nodes is not the forced route
        QCOMPARE(runTask(f.client.get(server.url("/r"))).body, QByteArray("rules"));
        // The body is the same on either route; the one request recorded by the proxy is what
        // shows that the request went through it.
        QCOMPARE(proxy.requests().size(), 1);
        QVERIFY(log.contains("[AppHttpClient] 代理响应: 200"));

        // Nothing listens on this port, so the proxied attempt fails and the same body has to come
        // from a direct request, which the log line confirms.
        f.core.port = TestHttpServer::unusedPort();
        QCOMPARE(runTask(f.client.get(server.url("/r"))).body, QByteArray("rules"));
        QVERIFY(log.contains("[AppHttpClient] 直连响应: 200"));
    }

    void forcedRoute() {
        Fixture f;
        LogCapture log;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/r", TestResponse::text("rules"));
        // The flags are those of the test above; the 1 in place of the 0 is what makes this the
        // forced route.
        f.config.pre = {true, true, 1};
        // Main core ready, pre-proxy down: no start, straight to direct.
        f.core.coreReady = true;
        QCOMPARE(runTask(f.client.get(server.url("/r"))).body, QByteArray("rules"));
        QCOMPARE(f.core.startCalls, 0);
        QVERIFY(
            log.contains("[AppHttpClient] ⚠️ 强制模式但前置代理未就绪，尝试直连..."));
        // A pre-proxy that never comes up: ten polls, then direct.
        f.core.coreReady = false;
        QCOMPARE(runTask(f.client.get(server.url("/r"))).body, QByteArray("rules"));
        // The ten polls follow a single start request; polling must not ask for another start.
        QCOMPARE(f.core.startCalls, 1);
        QVERIFY(log.contains("[AppHttpClient] ⚠️ 桌面前置代理启动超时"));
        // Running pre-proxy that refuses: no direct attempt.
        f.core.preProxyRunning = true;
        f.core.port = TestHttpServer::unusedPort() - 1;
        // The server is up and would answer a direct request with "rules", so only an exception
        // proves that the client did not go around the refusing pre-proxy.
        try {
            runTask(f.client.get(server.url("/r")));
            QFAIL("no error");
        } catch (const NetworkUnavailableError& e) {
            QCOMPARE(e.message, QStringLiteral("前置代理连接失败，请稍后重试。"));
            QVERIFY(!e.isCertificateError);
        }
    }

    void directFailure() {
        Fixture f;
        try {
            runTask(f.client.get(QStringLiteral("http://127.0.0.1:%1/x").arg(TestHttpServer::unusedPort())));
            QFAIL("no error");
        } catch (const NetworkUnavailableError& e) {
            QCOMPARE(e.title, QStringLiteral("网络连接失败"));
            QCOMPARE(e.message, QStringLiteral("无法连接到服务器，请检查网络设置。"));
        }
    }

    // A body shorter than its Content-Length is a failure, not a shorter document, whatever the status
    // and however the connection ended; replies that carry no body, or whose length counts the
    // compressed bytes, stand as they are.
    void bodyIsHeldAgainstItsAnnouncedLength_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status"); // 0: a failure
        // 13 of the 1000 announced bytes arrive. The status is 200, so the length is the only sign
        // that the document is incomplete.
        QTest::newRow("cut off mid-body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n"
                          "rules: [first")
            << QByteArray() << 0;
        QTest::newRow("large body cut off, connection close")
            << "HTTP/1.1 200 OK\r\nContent-Length: 900000\r\nConnection: close\r\n\r\n" +
                   QByteArray(600'000, 't')
            << QByteArray() << 0;
        // A complete 404 is returned as a response; this one has 5 of its 500 bytes and must throw
        // instead.
        QTest::newRow("error page cut off")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 500\r\nConnection: close\r\n\r\nnot f")
            << QByteArray() << 0;
        QTest::newRow("304 naming the length of the unchanged document")
            << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n")
            << QByteArray() << 304;
        // Bytes that do not compress: the packed body is longer than the unpacked one.
        QByteArray noise;
        // Multiplying by 73 modulo the prime 251 gives 64 different bytes (41, 114, 187, 9, ...),
        // so deflate finds no repeats to shorten.
        for (int i = 0; i < 64; ++i)
            noise += char((i * 73 + 41) % 251);
        // qCompress puts a four-byte length in front of the zlib stream. HTTP's deflate coding
        // expects the stream alone, so those bytes are dropped.
        const QByteArray packed = qCompress(noise).mid(4); // a zlib stream
        QTest::newRow("compressed body")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                   QByteArray::number(packed.size()) + "\r\nConnection: close\r\n\r\n" + packed
            << noise << 200;
    }
    void bodyIsHeldAgainstItsAnnouncedLength() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        Fixture f;
        LogCapture log;
        TestHttpServer server;
        QVERIFY(server.listen());
        TestResponse answer;
        answer.raw = raw;
        server.route("/r", answer);
        try {
            const HttpResponse r = runTask(f.client.get(server.url("/r")));
            // A row with status 0 has to leave through the catch below; getting here with one
            // means that a truncated body was passed to the caller.
            QVERIFY2(status != 0,
                     qPrintable("a cut-off reply was handed on: " + QString::number(r.body.size())));
            QCOMPARE(r.statusCode, status);
            QCOMPARE(r.body, body);
        } catch (const NetworkUnavailableError& e) {
            QVERIFY2(status == 0, qPrintable(e.message));
            QCOMPARE(e.message, QStringLiteral("无法连接到服务器，请检查网络设置。"));
            QVERIFY(log.contains("[AppHttpClient] ❌ 直连失败: "));
        }
    }

private:
    // An optional, so that the locale is held from initTestCase to cleanupTestCase and not for the
    // whole life of the test object.
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(AppHttpClientTest)
#include "AppHttpClientTest.moc"
