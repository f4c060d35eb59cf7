/*
 * Exercises the panel API layer from request building to parsed result: headers, URLs, path
 * encryption, failover between endpoints, and the turning of replies into data or a user-facing
 * message. Tests of pure logic call the function directly or feed parseResponse a hand-made reply,
 * while the others send requests to a local server through a Fixture. Its fake config supplies the
 * endpoint list and records which endpoints were marked as failed or reset, and its fake session
 * counts sign-outs. The request counts matter as much as the results, since they show when a
 * request was repeated and when it was not.
 */
#include "net/BaseApi.h"

#include "net/HttpErrorTexts.h"
#include "net/Middleware.h"
#include "net/NetworkService.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/NetworkFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QTest>

#include <openssl/evp.h>

namespace {
// The base class is constructed first, so service exists by the time api takes its address;
// start() runs once both are in place.
struct Fixture : NetworkFixture {
    BaseApi api{&service};
    Fixture() { start(); }
};

// Builds a response without any network traffic. The header key is written in lower case, and an
// empty contentType leaves the header out altogether.
HttpResponse reply(int status, const QByteArray& body, const QString& contentType = "application/json") {
    HttpResponse r;
    r.statusCode = status;
    r.body = body;
    if (!contentType.isEmpty())
        r.headers["content-type"] = contentType;
    return r;
}

// Independent decryption of a middleware path: Base64 -> Base64 -> AES-256-CBC.
QString decryptPath(const QString& outer, const QString& key, const QString& iv) {
    const QByteArray inner = QByteArray::fromBase64(outer.toLatin1());
    const QByteArray cipher = QByteArray::fromBase64(inner);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate may write up to one block more than its input length, hence the 16 spare
    // bytes.
    QByteArray out(cipher.size() + 16, '\0');
    int len = 0, total = 0;
    // OpenSSL takes no lengths here: it reads 32 bytes of key and 16 of IV from the bare pointers,
    // so shorter strings would be read past their end. The IV is used as its 16 hex characters,
    // not as the 8 bytes they spell. The temporary byte arrays live until the call returns.
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.toUtf8().constData()),
                       reinterpret_cast<const unsigned char*>(iv.toLatin1().constData()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(cipher.constData()), int(cipher.size()));
    // The final call reuses len, so the first count is saved. For "/user/info", 10 characters
    // padded to one 16-byte block, the update holds the block back and total is 0; the final call
    // then delivers the 10 bytes.
    total = len;
    // The final step fails when the padding is wrong, as a wrong key or IV usually makes it. The
    // marker returned then matches no expected path, so the caller's comparison fails with a
    // readable value.
    const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? QString::fromUtf8(out.left(total + len)) : QStringLiteral("<bad>");
}

// Exactly 32 ASCII characters, the key size of AES-256; the middleware test makes it one shorter
// and one longer to switch encryption off.
const QString kKey = QStringLiteral("0123456789abcdefghijklmnopqrstuv");
} // namespace

class BaseApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    void headers() {
        Fixture f;
        LogCapture log;
        f.session.token = "Bearer tok";
        f.config.customHeaders = {{"X-Site", "s1"}, {"Accept", "*/*"}};
        // Three sources meet here: the built-in headers, the config's custom ones and this call's
        // extras. A name already present keeps its position and takes the later value, so Accept
        // stays second and Authorization fourth, while X-Site and X-Extra are appended in that
        // order.
        HttpHeaders h =
            runTask(f.api.jsonHeaders({{"X-Extra", "e"}, {"Authorization", "override"}}, QString("0a1b")));
        QCOMPARE(h.names(),
                 QStringList({"Content-Type", "Accept", "User-Agent", "Authorization", "X-Site", "X-Extra"}));
        QCOMPARE(*h.value("Accept"), QStringLiteral("*/*")); // a later entry replaces in place
        QCOMPARE(*h.value("Authorization"), QStringLiteral("override"));
        QCOMPARE(*h.value("User-Agent"), f.session.agent);
        QVERIFY(!h.contains("X-IV")); // middleware off
        QVERIFY(log.contains("[BaseApi] 📋 注入自定义请求头(scope=all): X-Site, Accept"));
        // The log names the custom headers but must not show their values.
        QVERIFY(log.leaks({"s1"}).isEmpty());

        f.config.type = "ppanel";
        f.config.mwKey = kKey;
        // The session token is still set from above, yet plainHeaders must leave Authorization
        // out. The IV passed in now appears as X-IV because a valid middleware key is configured,
        // and the ppanel type adds Login-Type.
        h = runTask(f.api.plainHeaders(QString("00112233aabbccdd")));
        QCOMPARE(h.names(),
                 QStringList({"Content-Type", "Accept", "User-Agent", "X-IV", "Login-Type", "X-Site"}));
        QCOMPARE(*h.value("Login-Type"), QStringLiteral("desktop"));
        QVERIFY(!h.containsIgnoringCase("authorization"));
    }

    void buildUrl_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("mwPath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        // The base ends in a slash and the path already carries api/v1; the result has one slash
        // at the join and the prefix once.
        QTest::newRow("v2board slash base") << "v2board"
                                            << "https://p.io/"
                                            << ""
                                            << ""
                                            << "api/v1/user/info"
                                            << "https://p.io/api/v1/user/info";
        // The default prefix depends on the panel type: /v1 for ppanel, /api/v1 for v2board.
        QTest::newRow("ppanel") << "ppanel"
                                << "https://p.io"
                                << ""
                                << ""
                                << "v1/public/user/info"
                                << "https://p.io/v1/public/user/info";
        // The caller's version is removed and the panel's own put in its place, so /v2 turns into
        // /v1.
        QTest::newRow("ppanel v2 stripped") << "ppanel"
                                            << "https://p.io"
                                            << ""
                                            << ""
                                            << "/v2/user/info"
                                            << "https://p.io/v1/user/info";
        QTest::newRow("custom prefix") << "xboard"
                                       << "https://p.io"
                                       << "/custom"
                                       << ""
                                       << "/v2/user/info"
                                       << "https://p.io/custom/user/info";
        // A configured prefix wins over the type's default, and api/v2 is removed before it even
        // though neither panel default contains v2.
        QTest::newRow("custom prefix ppanel") << "ppanel"
                                              << "https://p.io"
                                              << "/custom"
                                              << ""
                                              << "api/v2/user/info"
                                              << "https://p.io/custom/user/info";
        QTest::newRow("sspanel no prefix") << "sspanelMetron"
                                           << "https://p.io"
                                           << ""
                                           << ""
                                           << "/user/info"
                                           << "https://p.io/user/info";
        // Stripping api/v1 leaves /v1/x, and the default prefix gives /api/v1/v1/x. A second round
        // of stripping would lose a segment that belongs to the path.
        QTest::newRow("only one prefix stripped") << "v2board"
                                                  << "https://p.io"
                                                  << ""
                                                  << ""
                                                  << "api/v1/v1/x"
                                                  << "https://p.io/api/v1/v1/x";
        QTest::newRow("slashes folded") << "v3board"
                                        << "https://p.io"
                                        << ""
                                        << ""
                                        << "//user//plan"
                                        << "https://p.io/api/v1/user/plan";
        // With no middleware path configured, the default /ez path is treated like any API path
        // and goes under the panel's prefix.
        QTest::newRow("default ez under prefix") << "v2board"
                                                 << "https://p.io"
                                                 << ""
                                                 << ""
                                                 << "/ez/QUJD"
                                                 << "https://p.io/api/v1/ez/QUJD";
        // A path under the configured middleware path follows the base directly, without the panel
        // prefix, and its Base64 slashes and padding stay as they are.
        QTest::newRow("middleware path kept") << "v2board"
                                              << "https://p.io"
                                              << ""
                                              << "/mw"
                                              << "/mw/QUJD/x=="
                                              << "https://p.io/mw/QUJD/x==";
    }
    void buildUrl() {
        QFETCH(QString, type);
        QFETCH(QString, base);
        QFETCH(QString, prefix);
        QFETCH(QString, mwPath);
        QFETCH(QString, path);
        QFETCH(QString, url);
        Fixture f;
        f.config.type = type;
        f.config.urls = {base};
        f.config.pathPrefix = prefix;
        f.config.mwPath = mwPath;
        // The key is set for each row, yet the expected URLs stay readable: buildUrl only places
        // the path it is given, and the encryption belongs to Middleware::preparePath.
        f.config.mwKey = kKey;
        QCOMPARE(f.api.buildUrl(path), url);
    }

    void middleware() {
        // The Middleware functions take no config argument but follow this fake's mwKey and
        // mwPath, so it has to stay alive while they run.
        FakeNetworkConfig config;
        for (const char* p : {"/api/v1/user/info", "api/v1/user/info"})
            QCOMPARE(Middleware::toWebPath(p), QStringLiteral("/user/info"));
        QCOMPARE(Middleware::toWebPath("v1/public/user/info"), QStringLiteral("/public/user/info"));
        // Unlike buildUrl, toWebPath leaves a v2 prefix in place; the server would see it inside
        // the decrypted path.
        QCOMPARE(Middleware::toWebPath("/api/v2/x"), QStringLiteral("/api/v2/x"));

        // Keys of 31, 33 and 0 characters. Anything but 32 turns encryption off: the path comes
        // back unchanged and iv stays empty, with no error raised.
        for (const QString& key : {kKey.left(31), kKey + "w", QString()}) {
            config.mwKey = key;
            const auto p = Middleware::preparePath("api/v1/user/info");
            QVERIFY(!p.iv);
            QCOMPARE(p.path, QStringLiteral("api/v1/user/info"));
        }
        config.mwKey = kKey;
        // The same path is prepared twice because the IV must be fresh on each call; a repeated
        // one would make equal paths encrypt to equal text.
        const auto a = Middleware::preparePath("api/v1/user/info");
        const auto b = Middleware::preparePath("api/v1/user/info");
        QVERIFY(a.iv && b.iv && *a.iv != *b.iv && a.path != b.path);
        // CBC needs a 16-byte IV, and here the bytes are lower-case hex characters, so the value
        // can travel in a header as it is.
        static const QRegularExpression hex16("^[0-9a-f]{16}$");
        QVERIFY(hex16.match(*a.iv).hasMatch());
        QVERIFY(a.path.startsWith("/ez/"));
        // Cuts off the four characters of "/ez/" to leave the outer Base64 layer. Under it lies a
        // second layer, and only then the cipher text, which CBC makes a whole number of 16-byte
        // blocks.
        const QString outer = a.path.mid(4);
        const QByteArray inner = QByteArray::fromBase64(outer.toLatin1());
        QVERIFY(QByteArray::fromBase64(inner).size() % 16 == 0);
        QCOMPARE(decryptPath(outer, kKey, *a.iv), QStringLiteral("/user/info"));
        config.mwPath = "/gate";
        QVERIFY(Middleware::preparePath("v1/x").path.startsWith("/gate/"));
    }

    void parseResponse_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("success");
        // Holds the dumped data for rows that succeed and the message for the others. The code
        // column is compared on failure only, so successful rows put 0 there.
        QTest::addColumn<QString>("dataOrMessage");
        QTest::addColumn<int>("code");
        QTest::newRow("data object") << 200 << QByteArray(R"({"data":{"id":7}})") << "application/json"
                                     << "" << true << R"({"id":7})" << 0;
        // A null data member counts as absent, and the converter receives the whole document
        // instead.
        QTest::newRow("data null gives whole")
            << 200 << QByteArray(R"({"data":null,"x":1})") << "application/json"
            << "" << true << R"({"data":null,"x":1})" << 0;
        // A top-level list has no data member and is passed on whole; the text/plain type does not
        // stop it from being parsed as JSON.
        QTest::newRow("list") << 200 << QByteArray("[1,2]") << "text/plain"
                              << "" << true << "[1,2]" << 0;
        // A 201 with an empty object is reported as a failure. When an operation name is given, it
        // goes in front of the text, followed by 失败 and a full-width colon.
        QTest::newRow("201 without message") << 201 << QByteArray("{}") << "application/json"
                                             << "下单" << false << "下单失败：请求失败 (201)" << 201;
        QTest::newRow("401 message") << 401 << QByteArray(R"({"message":"token bad"})") << "application/json"
                                     << "" << false << "token bad" << 401;
        QTest::newRow("403 without message") << 403 << QByteArray("{}") << "application/json"
                                             << "" << false << "登录已过期，请重新登录" << 403;
        // Of several validation errors the user sees one, the first message of the field.
        QTest::newRow("422 first error")
            << 422 << QByteArray(R"({"errors":{"email":["bad one","bad two"]}})") << "application/json"
            << "" << false << "bad one" << 422;
        QTest::newRow("422 empty errors") << 422 << QByteArray(R"({"errors":{}})") << "application/json"
                                          << "" << false << "验证失败" << 422;
        // The same status as the JSON 403 above, but an HTML page from the web server says nothing
        // about the session. It is reported as 502 with a text about changing routes, so that it
        // is not taken for an expired sign-in.
        QTest::newRow("nginx 403 page")
            << 403 << QByteArray("<html><center>nginx</center></html>") << "text/html"
            << "" << false << "服务器访问被拒绝，正在切换线路重试" << 502;
        // The change to 502 does not extend to a 404: an nginx page with that status keeps its
        // code and the usual text.
        QTest::newRow("nginx page on 404")
            << 404 << QByteArray("<html><center>nginx</center></html>") << "text/html"
            << "" << false << "接口不存在，请检查服务器配置" << 404;
        // A Cloudflare page is told apart from the nginx one by its content and gets its own text
        // and code 503, though both arrive as a 403 in HTML.
        QTest::newRow("cloudflare 403")
            << 403 << QByteArray("<html>just a moment... cloudflare</html>") << "text/html"
            << "" << false << cloudflareChallengeText() << 503;
        // The code stays 200 although the result is a failure, so callers must go by isSuccess()
        // and not by the status code.
        QTest::newRow("2xx invalid json") << 200 << QByteArray("<html>") << "application/json"
                                          << "登录" << false << "登录失败：服务器返回了无效的数据格式" << 200;
        QTest::newRow("500 invalid json") << 500 << QByteArray("oops") << "application/json"
                                          << "" << false << "服务器内部错误" << 500;
        // The body parses, but a list has no message member to read; the text for the status is
        // used, just as for a body that does not parse.
        QTest::newRow("500 list json") << 500 << QByteArray("[]") << "application/json"
                                       << "" << false << "服务器内部错误" << 500;
    }
    void parseResponse() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, operation);
        QFETCH(bool, success);
        QFETCH(QString, dataOrMessage);
        QFETCH(int, code);
        FakeNetworkConfig config;
        // parseResponse works on the reply it is handed, so this needs no started fixture or
        // server.
        BaseApi api(NetworkService::instance());
        // An empty column stands for no operation at all; such rows expect the message without a
        // prefix.
        const std::optional<QString> op =
            operation.isEmpty() ? std::nullopt : std::optional<QString>(operation);
        const auto r = api.parseResponse<Json>(
            reply(status, body, contentType), [](const Json& j) { return j; }, op);
        QCOMPARE(r.isSuccess(), success);
        if (success) {
            QCOMPARE(json::dump(*r.data()), dataOrMessage);
        } else {
            QCOMPARE(*r.message(), dataOrMessage);
            QCOMPARE(*r.statusCode(), code);
        }
    }

    void converterErrorsAndBoolReplies() {
        FakeNetworkConfig config;
        BaseApi api(NetworkService::instance());
        // get<int>() throws on the string "x". parseResponse has to catch that and report bad data
        // under the operation's name, so that a converter may throw without the caller having to
        // handle it.
        const auto r = api.parseResponse<int>(
            reply(200, R"({"data":"x"})"), [](const Json& j) { return j.get<int>(); },
            QString("获取用户信息"));
        QCOMPARE(*r.message(), QStringLiteral("获取用户信息失败：服务器返回了无效的数据格式"));
        // Success comes from the reply, not from the value in it: data set to false still counts
        // as a success.
        QVERIFY(api.parseBoolResponse(reply(200, R"({"data":false})")).isSuccess());
        QCOMPARE(*api.parseBoolResponse(reply(400, R"({"message":"no"})")).message(), QStringLiteral("no"));
        QCOMPARE(*api.parseBoolResponse(reply(502, "bad", "text/html")).message(),
                 QStringLiteral("服务器网关错误，请稍后再试"));
        // A 204 has no body to parse and so ends as invalid data, not as a success.
        QCOMPARE(*api.parseBoolResponse(reply(204, "")).message(),
                 QStringLiteral("服务器返回了无效的数据格式"));
    }

    void failoverOverSevenFailingEndpoints() {
        Fixture f;
        LogCapture log;
        TestHttpServer server;
        QVERIFY(server.listen(7));
        for (int i = 0; i < 7; ++i)
            f.config.urls.append(server.baseUrl(i));
        server.route("/api/v1/user/info", TestResponse::text("bad gateway", 502));
        const HttpResponse r = runTask(f.api.get("api/v1/user/info"));
        QCOMPARE(r.statusCode, 502);
        // One attempt plus four retries, so endpoints 0 to 4 are asked and the last two are not.
        // The log below therefore ends with retry #4 on baseUrl(4), each asked endpoint is
        // recorded as failed in order, and the selection returns to the first one.
        QCOMPARE(server.requests().size(), 5);
        QCOMPARE(f.config.failures, f.config.urls.mid(0, 5));
        QCOMPARE(f.config.apiBaseUrl(), f.config.urls.first());
        QVERIFY(log.contains("[BaseApi] 所有端点均失败，复位到起点: " + f.config.urls.first()));
        QVERIFY(log.contains("[BaseApi.GET] URL: " + server.baseUrl(4) + "/api/v1/user/info (重试 #4)"));
    }

    // A 404 alone does not show whether the endpoint or the path is at fault. Once another
    // endpoint answers the same path, the first one is known to be the problem and is marked; if
    // all of them say 404, none is.
    void routeFailuresAreMarkedOnlyAfterASuccess() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen(3));
        f.config.urls = {server.baseUrl(0), server.baseUrl(1)};
        // The last argument ties an answer to one endpoint of the server; without it, as for
        // /api/v1/y below, the route holds for all of them.
        server.route("/api/v1/x", TestResponse::text("nope", 404), 0);
        server.route("/api/v1/x", TestResponse::json(R"({"data":{"ok":true}})"), 1);
        const HttpResponse r = runTask(f.api.get("/api/v1/x"));
        const auto result = f.api.parseResponse<bool>(r, [](const Json& j) { return j["ok"].get<bool>(); });
        QVERIFY(result.isSuccess() && *result.data());
        QCOMPARE(f.config.failures, QStringList{server.baseUrl(0)});

        Fixture g;
        g.config.urls = {server.baseUrl(0), server.baseUrl(2)};
        server.route("/api/v1/y", TestResponse::text("nope", 404));
        QCOMPARE(runTask(g.api.get("/api/v1/y")).statusCode, 404);
        QVERIFY(g.config.failures.isEmpty());
    }

    void singleEndpointAndTransportFailover() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen());
        f.config.urls = {server.baseUrl()};
        server.route("/api/v1/a", TestResponse::text("", 503));
        QCOMPARE(runTask(f.api.get("api/v1/a")).statusCode, 503);
        QCOMPARE(server.requests().size(), 1);
        // With a single endpoint there is nowhere to go: the 503 is returned after one request,
        // the failure is still recorded, but no reset takes place.
        QCOMPARE(f.config.failures, QStringList{server.baseUrl()});
        QVERIFY(f.config.resets.isEmpty());

        // A dead first endpoint: the next one answers, for a GET and for a POST that never left.
        Fixture g;
        LogCapture log;
        // Nothing listens on the first address, so the connection is refused before any data is
        // sent. That is why even a POST may be repeated on the next endpoint here, unlike after a
        // gateway error.
        g.config.urls = {QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort()),
                         server.baseUrl()};
        server.route("POST", "/api/v1/passport/auth/login", TestResponse::json(R"({"data":{"token":"t"}})"));
        const HttpResponse r =
            runTask(g.api.post("passport/auth/login", Json{{"email", "a@b.c"}, {"password", "pw1"}}, false));
        QCOMPARE(r.statusCode, 200);
        QVERIFY(log.contains("[BaseApi] ⚠️ 连接失败 ("));
        // The request body holds the password and must not show up in the log, even when a failed
        // connection is logged.
        QVERIFY(log.leaks({"pw1"}).isEmpty());
        QVERIFY(!server.requests().last().hasHeader("authorization"));
    }

    void postIsNotSentToAnotherEndpointAfterAGatewayError() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen(2));
        f.config.urls = {server.baseUrl(0), server.baseUrl(1)};
        server.route("POST", "/api/v1/user/order/save", TestResponse::text("bad gateway", 502), 0);
        server.route("POST", "/api/v1/user/order/save", TestResponse::json(R"({"data":1})"), 1);
        // A 502 leaves open whether the order was already saved behind the gateway. Sending the
        // POST again could place it twice, so the error goes back to the caller although the
        // second endpoint would have answered.
        QCOMPARE(runTask(f.api.post("user/order/save", Json{{"plan_id", 1}})).statusCode, 502);
        QCOMPARE(server.requests().size(), 1);
        // A 404 proves nothing was done there: the POST goes on to the next endpoint.
        server.route("POST", "/api/v1/user/order/save", TestResponse::text("", 404), 0);
        QCOMPARE(runTask(f.api.post("user/order/save", Json{{"plan_id", 1}})).statusCode, 200);
        // One request from the first POST and two from the second, which got a 404 and then its
        // answer.
        QCOMPARE(server.requests().size(), 3);
    }

    void unauthorizedEndsTheSessionOnce() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen());
        f.config.urls = {server.baseUrl()};
        f.session.token = "Bearer t";
        server.route("/api/v1/user/info", TestResponse::json(R"({"message":"expired"})", 401));
        server.route("/api/v1/passport/auth/login",
                     TestResponse::json(R"({"message":"wrong password"})", 401));
        // A 401 on sign-in means wrong credentials, not an expired session: the server's message
        // reaches the user and the sign-out count stays at 0.
        const HttpResponse wrong = runTask(f.api.post("passport/auth/login", Json{{"email", "a"}}, false));
        QCOMPARE(*f.api.parseBoolResponse(wrong, QString("登录")).message(),
                 QStringLiteral("wrong password"));
        QCOMPARE(f.session.signOuts, 0);
        const HttpResponse r = runTask(f.api.get("user/info"));
        QCOMPARE(*f.api.parseResponse<Json>(r, [](const Json& j) { return j; }).message(),
                 QStringLiteral("expired"));
        // The sign-out may follow the reply with a delay, so the check keeps the event loop
        // running until the count reaches 1 or time runs out.
        QTRY_COMPARE(f.session.signOuts, 1);
    }

    // With the middleware on the sign-in path travels encrypted; its 401 is still a wrong password.
    void unauthorizedSignInThroughTheMiddlewareKeepsTheSession() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen());
        f.config.urls = {server.baseUrl()};
        f.config.mwKey = kKey;
        f.session.token = "Bearer t";
        // Each request has a fresh IV and therefore a different encrypted path, so no fixed route
        // can match. The handler answers everything under the middleware prefix with the same 401.
        server.setHandler([](const RecordedRequest& r) -> std::optional<TestResponse> {
            if (r.path.startsWith("/api/v1/ez/"))
                return TestResponse::json(R"({"message":"no"})", 401);
            return std::nullopt;
        });
        runTask(f.api.post("passport/auth/login", Json{{"email", "a"}}, false));
        runTask(f.api.post("passport/comm/sendEmailVerify", Json{{"email", "a"}}, false));
        // Both requests did reach the server and got a 401, so the zero sign-outs below are not
        // the result of calls that never left.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(f.session.signOuts, 0);
        // The server sees the same kind of path and gives the same answer as before; only the path
        // before encryption differs, and the decision to sign out has to rest on that one.
        runTask(f.api.get("user/info"));
        QTRY_COMPARE(f.session.signOuts, 1);
    }

    void ppanelRequestWithMiddlewareReachesTheServer() {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen());
        // The trailing slash on the base must not show up twice in the path, or the handler's
        // /v1/ez/ test would not match.
        f.config.urls = {server.baseUrl() + "/"};
        f.config.type = "ppanel";
        f.config.mwKey = kKey;
        server.setHandler([](const RecordedRequest& r) -> std::optional<TestResponse> {
            if (r.path.startsWith("/v1/ez/"))
                return TestResponse::json(R"({"data":{"email":"u@x"}})");
            return std::nullopt;
        });
        const HttpResponse r = runTask(f.api.get("v1/public/user/info"));
        const auto user =
            f.api.parseResponse<QString>(r, [](const Json& j) { return json::toQString(j["email"]); });
        QCOMPARE(*user.data(), QStringLiteral("u@x"));
        const RecordedRequest& seen = server.requests().first();
        // The IV the server receives in the header must be the very one the path was encrypted
        // with; decrypting with it checks that the two belong together.
        const QString iv = QString::fromLatin1(seen.header("x-iv"));
        QCOMPARE(seen.header("login-type"), QByteArray("desktop"));
        // Beyond the seven characters of /v1/ez/ lies the encrypted part. It decrypts to the path
        // without v1, since toWebPath removes the prefix before encryption.
        QCOMPARE(decryptPath(seen.path.mid(int(qstrlen("/v1/ez/"))), kKey, iv),
                 QStringLiteral("/public/user/info"));
    }

private:
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(BaseApiTest)
#include "BaseApiTest.moc"
