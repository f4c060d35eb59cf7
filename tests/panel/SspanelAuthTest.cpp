/*
 * Drives the sign-in, registration and e-mail code calls against a fake panel and checks what they
 * return, send and log. Each test builds its own fixture, scripts an answer or changes a switch on
 * the fake site, runs the coroutine call to its end, and then compares the result with the
 * requests the site recorded. Data-driven tests pair a slot with a "_data" slot that supplies its
 * rows. The last test goes one level up, through the account service, to show that the cookie is
 * stored and that a lost session clears the user. A Chinese locale is set for the whole class,
 * because the expected texts depend on it.
 */
#include "SspanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "auth/AuthService.h"
#include "net/HttpErrorTexts.h"
#include "panel/CommApi.h"
#include "panel/UserApi.h"
#include "panel/sspanel/SSPanelMetronAuthApi.h"

#include <QTest>

// Lets a TestResponse travel in a QVariant, which QTest's data columns and QFETCH need.
Q_DECLARE_METATYPE(TestResponse)

// Sign-in, registration and the e-mail code against the fake SSPanel-Metron site.
class SspanelAuthTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Ends the locale scope with the last test instead of leaving it to the destructor of the test
    // object.
    void cleanupTestCase() { m_locale.reset(); }
    void signInGivesSessionCookie() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        runTask(f.tokens.saveSessionCookie("uid=99; key=stale")); // never sent to the sign-in page
        LogCapture log;
        const SspanelAuthResult r = runTask(f.api<SSPanelMetronAuthApi>().login(kSsEmail, kSsPassword));
        QVERIFY(r.success);
        QCOMPARE(r.message.value_or(QString()), QStringLiteral("登录成功"));
        // The cookie is one string of name=value pairs joined by "; ", so six pairs means five
        // separators. PHPSESSID has to come first and uid second.
        const QStringList pairs = r.cookie.value_or(QString()).split("; ");
        QCOMPARE(pairs.size(), 6);
        QVERIFY(pairs[0].startsWith("PHPSESSID=") && pairs[1].startsWith("uid="));
        // The comparison covers the order of the fields as well as their names, so reordering the
        // form breaks it.
        QCOMPARE(f.formKeys("/auth/login"), QStringList({"email", "passwd", "remember_me"}));
        QVERIFY(!f.panel.requestsTo("/auth/login").first().hasHeader("Cookie"));
        // Collects the password and the value of each cookie pair. section('=', 1) takes
        // everything after the first equals sign, so a value that itself contains "=" is searched
        // for whole.
        QStringList secrets{kSsPassword};
        for (const QString& pair : pairs)
            secrets.append(pair.section('=', 1));
        secrets.removeAll(QStringLiteral("1")); // the uid is no secret, and too short to look for
        QVERIFY2(log.leaks(secrets).isEmpty(), qPrintable(log.leaks(secrets).join('\n')));
    }

    // The rows run with a single configured URL, so a failure that would otherwise move on to the
    // next URL ends here and its text reaches the user.
    void signInFailures_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << TestResponse() << "邮箱或者密码错误";
        // The same redirect on a signed-in call means a lost session. During sign-in there is no
        // session to lose, so it reads as a plain failed request.
        TestResponse redirect = TestResponse::text("", 302);
        redirect.header("Location", "/auth/login");
        QTest::newRow("redirect not followed") << redirect << "请求失败 (302)";
        QTest::newRow("cloudflare") << TestResponse::text("<title>Just a moment...</title> cloudflare", 403)
                                    << cloudflareChallengeText();
        // The reply says success, but theme is not a session cookie. Without a session the sign-in
        // must still fail.
        QTest::newRow("no session cookie")
            << TestResponse::json(R"({"ret":1,"msg":"ok"})").header("Set-Cookie", "theme=dark; path=/")
            << "未获取到 Session Cookie";
        QTest::newRow("JSON list") << TestResponse::json("[1]") << "数据解析错误，请稍后重试";
        QTest::newRow("bad JSON") << TestResponse::json("{ret:") << "数据解析错误，请稍后重试";
        QTest::newRow("html, one URL")
            << TestResponse::text("<html>err</html>", 200, "text/html") << "服务器返回了 HTML 页面";
        QTest::newRow("dropped, one URL") << TestResponse::dropped() << "网络错误，请稍后重试";
    }
    void signInFailures() {
        QFETCH(TestResponse, reply);
        QFETCH(QString, message);
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        // The wrong-password row carries a default reply. A reply that is 200, empty and not
        // dropped is not scripted, so there the fake panel checks the password itself.
        if (reply.status != 200 || !reply.body.isEmpty() || reply.drop)
            f.panel.script("POST", "/auth/login", reply);
        const auto password =
            QTest::currentDataTag() == QLatin1String("wrong password") ? "nope" : kSsPassword;
        const SspanelAuthResult r = runTask(f.api<SSPanelMetronAuthApi>().login(kSsEmail, password));
        // A failed sign-in hands out no cookie, so a caller cannot store half a session.
        QVERIFY(!r.success && !r.cookie);
        QCOMPARE(r.message.value_or(QString()), message);
        // No session existed, so none of these failures may be announced as an expired one.
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    // Which first answers move a sign-in or a registration on to the next URL. A registration
    // whose reply came back at all may have created the account: only a transport failure moves.
    void urlSwitchRule_data() {
        // Rows that switch carry an empty message, because the text then comes from the second URL
        // and is not compared.
        QTest::addColumn<bool>("registration");
        QTest::addColumn<TestResponse>("first");
        QTest::addColumn<bool>("switches");
        QTest::addColumn<QString>("message");
        // With status 200 it is the body that gives this page away, not the status code.
        const TestResponse page = TestResponse::text("<!DOCTYPE html><html>502</html>", 200, "text/html");
        QTest::newRow("sign-in, HTML page") << false << page << true << QString();
        QTest::newRow("sign-in, dropped") << false << TestResponse::dropped() << true << QString();
        // JSON that arrived but has the wrong shape still proves the panel answered, so the
        // sign-in stays on this URL. A 500 with a JSON body is treated alike.
        QTest::newRow("sign-in, JSON list")
            << false << TestResponse::json("[]") << false << "数据解析错误，请稍后重试";
        QTest::newRow("sign-in, 500") << false << TestResponse::json("{}", 500) << false << "服务器内部错误";
        QTest::newRow("registration, dropped") << true << TestResponse::dropped() << true << QString();
        QTest::newRow("registration, JSON list")
            << true << TestResponse::json("[]") << false << "数据解析错误，请稍后重试";
        // Here ret is the text "1" instead of a number. The account may exist by now, so the call
        // reports a parse error and does not send the form again.
        QTest::newRow("registration, bad member")
            << true << TestResponse::json(R"({"ret":"1"})") << false << "数据解析错误，请稍后重试";
        QTest::newRow("registration, HTML page") << true << page << false << "服务器返回了 HTML 页面";
    }
    void urlSwitchRule() {
        QFETCH(bool, registration);
        QFETCH(TestResponse, first);
        QFETCH(bool, switches);
        QFETCH(QString, message);
        // Two ports give two configured URLs: index 0 gets the scripted answer, index 1 behaves
        // like a normal panel.
        SspanelFixture f(2);
        f.panel.addAccount(kSsEmail, kSsPassword);
        const QString path = registration ? QStringLiteral("/auth/register") : QStringLiteral("/auth/login");
        // The final 0 ties the answer to the first port. Scripting both ports would make the rows
        // that switch fail on the second URL too.
        f.panel.script("POST", path, first, -1, 0);
        SSPanelMetronAuthApi api = f.api<SSPanelMetronAuthApi>();
        const SspanelAuthResult r =
            registration ? runTask(api.registerAccount("bob@example.com", {}, {}, "bob", "bob-password-1"))
                         : runTask(api.login(kSsEmail, kSsPassword));
        QCOMPARE(r.success, switches);
        QCOMPARE(r.message.value_or(QString()), switches ? r.message.value_or(QString()) : message);
        // A switch outlasts the call: the configuration points at the URL that answered, so later
        // requests start there.
        QCOMPARE(f.netConfig.apiBaseUrl(), f.panel.baseUrl(switches ? 1 : 0));
        // Counts what reached the second port. Exactly one request is expected after a switch and
        // none otherwise, so a form sent twice would show up here.
        int onSecond = 0;
        for (const auto& request : f.panel.requestsTo(path))
            onSecond += request.portIndex == 1 ? 1 : 0;
        QCOMPARE(onSecond, switches ? 1 : 0);
    }

    // Every attempt fails on the wire: one per configured URL, then the network text.
    void everyUrlFails() {
        // Replaces the fixture's URL with three ports on which nothing listens, so no server can
        // count the attempts. They are counted from the log, which is why the capture starts
        // before the call.
        SspanelFixture f;
        f.netConfig.urls = {QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort()),
                            QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort()),
                            QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort())};
        LogCapture log;
        const SspanelAuthResult r = runTask(f.api<SSPanelMetronAuthApi>().login(kSsEmail, kSsPassword));
        QCOMPARE(r.message.value_or(QString()), QStringLiteral("网络错误，请稍后重试"));
        int attempts = 0;
        for (const QString& line : log.lines())
            attempts += line.contains("[SSPanelMetronAuthApi] Login: ") ? 1 : 0;
        QCOMPARE(attempts, 3);
    }

    // Covers three outcomes in a row on one panel: registered with a session, registered without
    // one, and refused. The switches set on the fake panel stay on for the calls after them.
    void registration() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        SSPanelMetronAuthApi api = f.api<SSPanelMetronAuthApi>();
        const auto r =
            runTask(api.registerAccount("bob@example.com", QString(), QString(), "bob", "bob-password-1"));
        QVERIFY(r.success && r.cookie && r.cookie->contains("uid="));
        // Both codes are empty here, and their fields are left out of the form rather than sent
        // empty. The second registration below adds code and emailcode at the end.
        QCOMPARE(f.formKeys("/auth/register"), QStringList({"name", "email", "passwd", "repasswd"}));
        f.panel.setsCookieOnRegister = false;
        f.panel.emailVerify = true;
        const auto noCookie = runTask(api.registerAccount("carol@example.com", f.panel.emailCode,
                                                          QStringLiteral("INV1"), "carol", "carol-password"));
        // The account was created, as the lookup below shows, but without a cookie nobody is
        // signed in. The result is therefore no success, and its text asks the user to sign in.
        QVERIFY(!noCookie.success);
        QCOMPARE(noCookie.message.value_or(QString()), QStringLiteral("注册成功，请登录"));
        QCOMPARE(f.formKeys("/auth/register"),
                 QStringList({"name", "email", "passwd", "repasswd", "code", "emailcode"}));
        QVERIFY(f.panel.account("carol@example.com"));
        // E-mail verification is still on and no code is given, yet the answer is about the taken
        // address, so the fake panel looks at the address before the code.
        const auto taken = runTask(api.registerAccount(kSsEmail, {}, {}, "alice", "whatever-pass"));
        QCOMPARE(taken.message.value_or(QString()), QStringLiteral("邮箱已经被注册了"));
    }

    // Sends the code first through the panel's own client and then through the shared one. Two
    // requests to the same path show that both end at the same endpoint.
    void emailCode() {
        SspanelFixture f;
        const auto sent = runTask(f.api<SSPanelMetronAuthApi>().sendEmailCode("bob@example.com"));
        QVERIFY(sent.success && *sent.data);
        QCOMPARE(sent.message.value_or(QString()), QStringLiteral("验证码发送成功，请查收邮件。"));
        // The registration screen goes through CommApi like on every panel.
        CommApi comm(f.network.get(), &f.tokens, f.appConfig.service());
        QVERIFY(runTask(comm.sendEmailCode("bob@example.com", "register")).isSuccess());
        QCOMPARE(f.panel.requestsTo("/auth/send").size(), 2);
        f.panel.script("POST", "/auth/send", TestResponse::text("<html></html>", 200, "text/html"));
        QCOMPARE(
            runTask(f.api<SSPanelMetronAuthApi>().sendEmailCode("x@example.com")).message.value_or(QString()),
            QStringLiteral("服务器返回了 HTML 页面"));
    }

    // The account service on an SSPanel-Metron panel, through the real clients.
    void accountServiceSignsInAndLoadsUser() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        // The four clean-up callbacks do nothing, two of them as coroutines, because this test
        // looks at the account service alone.
        SessionCleanup cleanup{[]() -> QCoro::Task<> { co_return; }, [] {},
                               []() -> QCoro::Task<> { co_return; }, [] {}};
        UserApi userApi(f.network.get(), &f.tokens, f.appConfig.service());
        // Declared after the objects whose addresses it receives, so it is destroyed before them.
        AuthService auth(&f.tokens, &userApi, &cleanup);
        QCOMPARE(runTask(auth.login(kSsEmail, "wrong")).message.value_or(QString()),
                 QStringLiteral("邮箱或者密码错误"));
        QVERIFY(runTask(auth.login(kSsEmail, kSsPassword)).success);
        // Reads the stored cookie back from the secure store that the fixture installed, which
        // shows that the service saved the session and did not just return it.
        QVERIFY(runTask(SecureStorage::read("secure_sspanel_session_cookie"))
                    .value_or(QString())
                    .contains("key="));
        const auto user = runTask(auth.getCurrentUser());
        QVERIFY(user);
        QCOMPARE(user->email, kSsEmail);
        QCOMPARE(user->planId, std::optional<qint64>(1));
        QCOMPARE(user->balance, std::optional<qint64>(5000));
        // 100 GiB is 107374182400 bytes. Starting with a qint64 keeps the product out of 32-bit
        // int, where it would overflow.
        QCOMPARE(user->transferEnable, qint64(100) * 1024 * 1024 * 1024);
        // A lost session drops the cached user.
        f.panel.expireSessions();
        // With true the call asks the panel again instead of returning the user loaded above,
        // which is how it notices the expired session.
        QVERIFY(!runTask(auth.getCurrentUser(true)));
        QVERIFY(!auth.cachedUser());
        QCOMPARE(f.tokenExpiredCount(), 1);
        // The password change of the user facade.
        f.signIn(kSsEmail);
        // The new password comes first and the old one second; swapping them would still compile,
        // as both are strings.
        QCOMPARE(runTask(userApi.changePassword("new-password-1", "wrong")).message().value_or(QString()),
                 QStringLiteral("旧密码错误"));
        QVERIFY(runTask(userApi.changePassword("new-password-1", kSsPassword)).isSuccess());
        QCOMPARE(f.panel.account(kSsEmail)->password, QStringLiteral("new-password-1"));
    }

private:
    // Optional, so that the scope can begin in initTestCase instead of when the test object is
    // built.
    std::optional<ScopedAppLocale> m_locale;
};

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file and not in
// a header.
TELVO_TEST(SspanelAuthTest)
#include "SspanelAuthTest.moc"
