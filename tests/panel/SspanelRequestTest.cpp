/*
 * Tests the layer beneath the panel clients: which headers survive a redirect, how a reply becomes
 * a result, how paths and bodies are built and how cookies are picked out. Some tests call the
 * functions directly with hand-made replies, others run real requests against small local servers
 * and then read what those servers received. The fixture supplies the token service and the event
 * bus, through which a lost session is announced. Several tests depend on that announcement coming
 * once for each saved session.
 */
#include "SspanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "net/HttpErrorTexts.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"

#include <QTest>

namespace {
// Builds a reply without any network. Callers write header names in lower case.
HttpResponse reply(int status, const QByteArray& body, QMap<QString, QString> headers = {}) {
    HttpResponse r;
    r.statusCode = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}
// Serves as the parser for parseResponse and hands its input back, so a test can see which part of
// the reply was chosen. A null pointer, meaning no payload, becomes the text "none".
Json whole(const Json* payload) {
    return payload ? *payload : Json("none");
}
} // namespace

Q_DECLARE_METATYPE(HttpResponse)

// The request layer of the SSPanel-Metron clients: redirects, cookies, reply rules.
class SspanelRequestTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    // Two separate decisions for each hop: the cookie may follow to a subdomain of the first host,
    // while custom headers need the same host. The scheme matters to the cookie alone.
    void hopRules_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("cookie");
        QTest::addColumn<bool>("custom");
        QTest::newRow("same host") << "https://panel.example.com/a"
                                   << "https://panel.example.com/b" << true << true;
        QTest::newRow("host case") << "https://Panel.Example.com/a"
                                   << "https://panel.example.com/b" << true << true;
        // cdn.example.com lies under example.com, so the cookie goes along and the provider's
        // headers do not. The next row shows that the reverse direction, up to the parent, gets
        // neither.
        QTest::newRow("own subdomain") << "https://example.com/a"
                                       << "https://cdn.example.com/b" << true << false;
        QTest::newRow("parent domain") << "https://panel.example.com/a"
                                       << "https://example.com/b" << false << false;
        QTest::newRow("sibling") << "https://a.example.com/a"
                                 << "https://b.example.com/b" << false << false;
        // The text "badexample.com" ends in "example.com", but no dot stands before it. A bare
        // suffix comparison would send the cookie to a foreign host.
        QTest::newRow("suffix lookalike") << "https://example.com/a"
                                          << "https://badexample.com/b" << false << false;
        QTest::newRow("other host") << "https://panel.example.com/a"
                                    << "https://evil.test/b" << false << false;
        // The host is unchanged, so the custom headers stay, but the cookie must not travel
        // unencrypted.
        QTest::newRow("https to http") << "https://panel.example.com/a"
                                       << "http://panel.example.com/b" << false << true;
        QTest::newRow("http to https") << "http://panel.example.com/a"
                                       << "https://panel.example.com/b" << true << true;
    }
    void hopRules() {
        QFETCH(QString, first);
        QFETCH(QString, next);
        QFETCH(bool, cookie);
        QFETCH(bool, custom);
        // The arguments are the first URL, the URL that redirects and the next one. Passing the
        // first URL twice describes the first hop of a chain.
        const SspanelHopRule rule = sspanelHopRule(QUrl(first), QUrl(first), QUrl(next));
        QCOMPARE(rule.keepCookie, cookie);
        QCOMPARE(rule.keepCustomHeaders, custom);
        // Once a hop went over TLS, the cookie never goes back to plain HTTP.
        QVERIFY(!sspanelHopRule(QUrl("http://a.test/"), QUrl("https://a.test/"), QUrl("http://a.test/x"))
                     .keepCookie);
    }

    // Four redirects are followed; the fifth comes back and reads as a failed request.
    void redirectChainStopsAfterFour() {
        SspanelFixture f;
        TestHttpServer hops;
        QVERIFY(hops.listen());
        f.netConfig.urls = {hops.baseUrl()};
        // Lays out six redirects, one more than the client reaches, so the chain ends at the
        // client's limit and not at a missing route.
        for (int i = 0; i < 6; ++i) {
            TestResponse r = TestResponse::text("", 302);
            r.header("Location", QStringLiteral("/hop%1").arg(i + 1).toUtf8());
            hops.route(i == 0 ? QStringLiteral("/getusershops") : QStringLiteral("/hop%1").arg(i), r);
        }
        SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
        const HttpResponse last = runTask(api.get("getusershops"));
        // The five requests are the start and /hop1 to /hop4. The answer of /hop4 comes back
        // unfollowed, so its Location is /hop5.
        QCOMPARE(hops.requests().size(), 5);
        QCOMPARE(last.header("location"), QStringLiteral("/hop5"));
        QCOMPARE(api.parseResponse<Json>(last, &whole).message.value_or(QString()),
                 QStringLiteral("请求失败 (302)"));
    }

    // Relative locations resolve against the redirecting URL; the cookie and the custom headers
    // stay off another host and come back with the first host.
    void redirectsAcrossHosts() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        f.netConfig.customHeaders.set("X-Provider-Key", "provider-secret");
        TestHttpServer site;
        QVERIFY(site.listen());
        const QString other = QStringLiteral("http://localhost:%1").arg(site.port());
        f.netConfig.urls = {site.url("/panel")};
        // The blanks around the location are trimmed. From /panel/user/a/b the directory is
        // /panel/user/a/, so "../c" leads to /panel/user/c.
        site.route("/panel/user/a/b", TestResponse::text("", 302).header("Location", " ../c "));
        site.route("/panel/user/c",
                   TestResponse::text("", 301).header("Location", (other + "/away").toUtf8()));
        site.route("/away", TestResponse::text("", 302).header("Location", site.url("/panel/back").toUtf8()));
        site.route("/panel/back", TestResponse::json(R"({"ret":1,"data":{"ok":true}})"));
        SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
        const HttpResponse r = runTask(api.get("/user/a/b"));
        QCOMPARE(r.statusCode, 200);
        // In order: the start, the relative hop, the visit to localhost, and the return to the
        // first host.
        const auto& seen = site.requests();
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen[1].path, QStringLiteral("/panel/user/c"));
        QCOMPARE(seen[2].header("Host"), QStringLiteral("localhost:%1").arg(site.port()).toUtf8());
        QVERIFY(seen[1].hasHeader("Cookie") && seen[1].hasHeader("X-Provider-Key"));
        QVERIFY(!seen[2].hasHeader("Cookie") && !seen[2].hasHeader("X-Provider-Key"));
        // The cookie is back after the detour, so hosts are compared with the first URL and a
        // header left out once is not lost for the rest of the chain.
        QVERIFY(seen[3].hasHeader("Cookie") && seen[3].hasHeader("X-Provider-Key"));
    }

    void httpsToHttpDropsCookie() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        TestCa ca;
        // Kept in a local until the test ends, because the requests to the TLS server need the
        // test CA to be trusted.
        auto trust = ca.trustInThisProcess();
        TestHttpServer tls;
        TestHttpServer plain;
        QVERIFY(tls.listenTls(ca) && plain.listen());
        f.netConfig.urls = {tls.baseUrl()};
        // The first hop stays on TLS and keeps the cookie; the second goes to the plain server,
        // which must see the request but no cookie.
        tls.route("/user/x", TestResponse::text("", 302).header("Location", tls.url("/user/y").toUtf8()));
        tls.route("/user/y", TestResponse::text("", 302).header("Location", plain.url("/user/z").toUtf8()));
        plain.route("/user/z", TestResponse::json(R"({"ret":1})"));
        SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
        QCOMPARE(runTask(api.get("/user/x")).statusCode, 200);
        QCOMPARE(tls.requests().size(), 2);
        QVERIFY(tls.requests()[1].hasHeader("Cookie"));
        QCOMPARE(plain.requests().size(), 1);
        QVERIFY(!plain.requests()[0].hasHeader("Cookie"));
    }

    // Both forms of a lost session end the same way, and overlapping calls tell the user once
    // until a new session is saved.
    void lostSessionIsBroadcastOnce() {
        // The two calls meet the loss in different forms, a JSON code and a redirect, and must
        // give the same flags but one event between them.
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        f.panel.expireSessions();
        SSPanelMetronUserApi api(f.network.get(), &f.tokens);
        const auto info = runTask(api.getUserInfo()); // 200 {"ret": -1}
        QVERIFY(info.sessionInvalid && !info.softFailure);
        QCOMPARE(info.message.value_or(QString()), QStringLiteral("登录已过期，请重新登录"));
        const auto logs = runTask(api.getTrafficLogs()); // 302 to /auth/login, not followed
        QVERIFY(logs.sessionInvalid && !logs.softFailure);
        // The login page was never requested: the redirect itself is the signal, and following it
        // would give an HTML page instead.
        QCOMPARE(f.panel.requestsTo("/auth/login").size(), 0);
        QCOMPARE(f.tokenExpiredCount(), 1);
        // Saving a new session allows the next announcement. The count runs on from before, so the
        // second loss makes it 2.
        f.signIn(kSsEmail);
        f.panel.expireSessions();
        QVERIFY(runTask(api.getInviteInfo()).sessionInvalid);
        QCOMPARE(f.tokenExpiredCount(), 2);
    }

    // Each row is one finished reply that must fail. Flag 1 also broadcasts the loss, while flag 2
    // marks the result as invalid without broadcasting.
    void replyRules_data() {
        QTest::addColumn<HttpResponse>("reply");
        QTest::addColumn<bool>("requireLogin");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("flags"); // 0 none, 1 hard session loss, 2 soft
        const QString invalid = QStringLiteral("服务器返回了无效的数据格式");
        QTest::newRow("401 with JSON")
            << reply(401, R"({"ret":1})") << false << "登录已过期，请重新登录" << 1;
        // A bare -1 is a hard loss even with requireLogin set. With a message of its own, as in
        // the next row, it is an ordinary failure that shows the panel's text.
        QTest::newRow("bare ret -1") << reply(200, R"({"ret":-1})") << true << "登录已过期，请重新登录" << 1;
        QTest::newRow("ret -1 with msg")
            << reply(200, R"({"ret":-1,"msg":"无权限"})") << false << "无权限" << 0;
        // The location is recognised despite the blanks, the capitals and the query after the
        // path.
        QTest::newRow("login redirect") << reply(302, "", {{"location", " /Auth/Login?from=x "}}) << false
                                        << "登录已过期，请重新登录" << 1;
        QTest::newRow("406") << reply(406, "") << false << "请求失败 (406)" << 0;
        QTest::newRow("501") << reply(501, "") << false << "服务器错误 (501)，请稍后再试" << 0;
        QTest::newRow("403") << reply(403, "") << false << "访问被拒绝（403），请稍后再试" << 0;
        QTest::newRow("empty") << reply(200, "") << false << "响应为空" << 0;
        QTest::newRow("html after blanks") << reply(200, "\n  <!DOCTYPE html><html></html>") << false
                                           << "服务器返回了 HTML 页面，请检查服务器配置" << 0;
        // The capitals matter: this body is not taken for an HTML page and falls through to the
        // text for invalid data.
        QTest::newRow("lower-case doctype") << reply(200, "<!doctype html>") << false << invalid << 0;
        QTest::newRow("ret as text") << reply(200, R"({"ret":"1"})") << false << invalid << 0;
        QTest::newRow("msg as number") << reply(200, R"({"ret":0,"msg":5})") << false << invalid << 0;
        // ret 0 without a message is a plain failure. The next row sends the same body with
        // requireLogin, and it becomes a soft session loss.
        QTest::newRow("ret 0") << reply(200, R"({"ret":0})") << false << "请求失败" << 0;
        QTest::newRow("ret 0 soft") << reply(200, R"({"ret":0})") << true << "登录已过期，请重新登录" << 2;
        QTest::newRow("ret 0 msg soft")
            << reply(200, R"({"ret":0,"msg":"请先登录"})") << true << "请先登录" << 2;
        const QByteArray page = "<html><title>Just a moment...</title>cloudflare</html>";
        // With status 200 the challenge page counts as Cloudflare's only if the headers say so
        // too; the row after it lacks them and reads as HTML. With status 403 the body is enough.
        QTest::newRow("cloudflare 200")
            << reply(200, page, {{"server", "cloudflare"}}) << false << cloudflareChallengeText() << 0;
        QTest::newRow("cf page without cf headers")
            << reply(200, page) << false << "服务器返回了 HTML 页面，请检查服务器配置" << 0;
        QTest::newRow("cloudflare 403") << reply(403, page) << false << cloudflareChallengeText() << 0;
    }
    void replyRules() {
        QFETCH(HttpResponse, reply);
        QFETCH(bool, requireLogin);
        QFETCH(QString, message);
        QFETCH(int, flags);
        SspanelFixture f;
        SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
        const auto r = api.parseResponse<Json>(reply, &whole, std::nullopt, requireLogin);
        QVERIFY(!r.success);
        QCOMPARE(r.message.value_or(QString()), message);
        // Both kinds of loss set sessionInvalid, so a caller has to look at softFailure to tell
        // them apart.
        QCOMPARE(r.sessionInvalid, flags != 0);
        QCOMPARE(r.softFailure, flags == 2);
        QCOMPARE(f.tokenExpiredCount(), flags == 1 ? 1 : 0);
    }

    // Shows what the parser receives. A null data member is passed over for the whole object,
    // which is why "x" can be read, while a named member that is absent gives the parser a null
    // pointer.
    void payloadChoice() {
        SspanelFixture f;
        SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
        const HttpResponse nullData = reply(200, R"({"ret":1,"msg":"好","data":null,"x":2})");
        const auto r = api.parseResponse<Json>(nullData, &whole);
        QVERIFY(r.success);
        QVERIFY((*r.data)["x"] == Json(2));
        QCOMPARE(r.message.value_or(QString()), QStringLiteral("好"));
        QVERIFY(*api.parseResponse<Json>(nullData, &whole, QStringLiteral("info")).data == Json("none"));
        QVERIFY(*api.parseResponse<Json>(reply(200, R"({"ret":1,"data":[1]})"), &whole).data ==
                Json::array({1}));
    }

    // The prefix is added unless the path already is the prefix or continues it with a slash. So
    // "/panel/user" stays as it is, but "/panelx" becomes "/panel/panelx".
    void pathsAndBodies() {
        SspanelFixture f;
        SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
        QCOMPARE(api.prefixPath("getuserinfo"), QStringLiteral("/getuserinfo"));
        f.netConfig.pathPrefix = "/panel";
        QCOMPARE(api.prefixPath("user/info"), QStringLiteral("/panel/user/info"));
        QCOMPARE(api.prefixPath("/panel/user"), QStringLiteral("/panel/user"));
        QCOMPARE(api.prefixPath("/panel"), QStringLiteral("/panel"));
        QCOMPARE(api.prefixPath("/panelx"), QStringLiteral("/panel/panelx"));
        // An empty object gives an empty body. A space becomes %20 and not a plus sign, a real
        // plus becomes %2B, and é is written as its two UTF-8 bytes, %C3%A9.
        QCOMPARE(SSPanelMetronBaseApi::encodePutBody(Json::object()), QByteArray());
        QCOMPARE(SSPanelMetronBaseApi::encodePutBody(Json{{"content", "a b+c"}, {"k", "(*)!~é"}}),
                 QByteArray("content=a%20b%2Bc&k=(*)!~%C3%A9"));
    }

    void cookieHarvest() {
        // Several cookies share one header value, split by commas, but the expiry date has a comma
        // of its own after "Thu". The split must not cut there.
        const HttpResponse signIn = reply(
            200, "{}",
            {{"set-cookie", "phpsessid=abc; path=/, uid=7; expires=Thu, 01-Jan-2099 00:00:00 GMT; path=/, "
                            "theme=dark, uid=8"}});
        // The session name matches in any case and is written in capitals, the later uid=8
        // replaces uid=7, and theme and the attributes are dropped.
        QCOMPARE(SSPanelMetronBaseApi::extractCookies(signIn).value_or(QString()),
                 QStringLiteral("PHPSESSID=abc; uid=8"));
        QVERIFY(
            !SSPanelMetronBaseApi::extractCookies(reply(200, "{}", {{"set-cookie", "theme=dark; path=/"}})));
        QVERIFY(!SSPanelMetronBaseApi::extractCookies(reply(200, "{}")));
        // A null string stays recognisable in the log, while a real value is replaced whole, so
        // not even its length shows.
        QCOMPARE(redactForLog(QString()), QStringLiteral("null"));
        QCOMPARE(redactForLog("uid=1"), QStringLiteral("[REDACTED]"));
    }

private:
    // Holds the locale from initTestCase to cleanupTestCase, so the expected texts do not depend
    // on the machine's own language.
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(SspanelRequestTest)
#include "SspanelRequestTest.moc"
