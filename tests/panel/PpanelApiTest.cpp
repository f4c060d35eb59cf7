/*
 * Drives asynchronous panel calls to completion with runTask and checks both what the caller
 * receives and which requests reached the server. Most tests build their own PpanelFixture, so
 * accounts, tokens, site settings and recorded requests start fresh in each, while the app locale
 * and the CommApi panel configuration cache outlive a single test. A test usually prepares
 * accounts or scripted replies first, signs in where the route needs a token, makes the call, then
 * inspects the result, the last body and the request count. Functions ending in _data fill tables
 * whose rows feed the test of the same name. Pure mapping rules, such as choosing a subscription
 * or forming its address, are tested without a server.
 */
#include "PpanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "panel/CommApi.h"
#include "panel/InviteApi.h"
#include "panel/TicketApi.h"
#include "panel/ppanel/PpanelPorts.h"
#include "panel/ppanel/PpanelShopApi.h"

#include <QSignalSpy>
#include <QTest>

// Lets QVariant hold a TestResponse, which QTest::addColumn and QFETCH need in order to carry
// whole replies through the data tables.
Q_DECLARE_METATYPE(TestResponse)

namespace {
const QString kEmail = QStringLiteral("pat@example.com");
const QString kPassword = QStringLiteral("correct-horse");
constexpr qint64 kNow = 1'800'000'000; // seconds, the fixture's clock
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
const QString kUserInfo = QStringLiteral("/v1/public/user/info");

// Builds a reply whose body is sent exactly as written, for bodies that are malformed or oddly
// typed. The status comes first here, whereas TestResponse::text takes the body first.
TestResponse raw(int status, const QByteArray& body, const QByteArray& type = "application/json") {
    TestResponse r = TestResponse::text(body, status, type);
    return r;
}
} // namespace

// The PPanel client against the fake PPanel server: the envelope rules, the sign-in flows, the
// user and subscription mapping, the site configuration and the facades' PPanel branches.
class PpanelApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Ends the scoped locale while the test object is still running its slots, rather than leaving
    // that to the destructor.
    void cleanupTestCase() { m_locale.reset(); }
    // Qt Test calls this before envelope() and then runs that test once per row. In the expected
    // columns an empty message means that none was set, and -1 means that no status code was set.
    void envelope_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        // The operation's name starts the fallback messages, so a row expecting label + "失败" shows
        // that the server gave no text of its own.
        const QString label = QStringLiteral("获取用户信息");
        QTest::newRow("code 0") << FakePpanelServer::envelope(0, nullptr, Json{{"id", 7}}) << true << ""
                                << -1;
        // A whole number written as a floating-point value still counts as a success code, so the
        // check must compare by number and not by JSON integer type.
        QTest::newRow("code 200.0") << raw(200, R"({"code":200.0,"data":{"id":7}})") << true << "" << -1;
        // The same 200 as a string is refused, even though data is present. No msg exists, so the
        // fallback message is used.
        QTest::newRow("code as text")
            << raw(200, R"({"code":"200","data":{"id":7}})") << false << label + "失败" << 200;
        // Without a code the reply is a failure even when it has a data object, and the server's
        // msg is still shown.
        QTest::newRow("no code") << raw(200, R"({"msg":"nope","data":{}})") << false << "nope" << 200;
        QTest::newRow("msg null falls back to message")
            << raw(200, R"({"code":500,"msg":null,"message":"x"})") << false << "x" << 200;
        // A msg that is not a string is turned into text rather than dropped: 7 becomes "7".
        QTest::newRow("numeric msg") << raw(200, R"({"code":1,"msg":7})") << false << "7" << 200;
        // When an HTTP error carries a readable envelope, the server's own msg wins over a generic
        // text for the status.
        QTest::newRow("HTTP 500 with JSON")
            << raw(500, R"({"code":500,"msg":"boom"})") << false << "boom" << 500;
        QTest::newRow("HTML 200") << raw(200, "<html>hi</html>", "text/html") << false
                                  << label + "失败：服务器返回了无效的数据格式" << 200;
        // A body that is not JSON gets its message from the HTTP status: 502 gives the gateway
        // text, while the 200 row above gives the invalid format text.
        QTest::newRow("HTML 502") << raw(502, QByteArray(300, 'x'), "text/html") << false
                                  << label + "失败：服务器网关错误，请稍后再试" << 502;
        // This is valid JSON but not an object, so it has its own message, distinct from the one
        // for a body that cannot be parsed.
        QTest::newRow("JSON list") << raw(200, "[1,2]") << false << label + "失败：响应格式错误" << 200;
        // A success code is not enough for this call: getUserInfo needs data. The sendCode table
        // has the opposite rule for a call that needs none.
        QTest::newRow("data null") << FakePpanelServer::envelope(200, "ok") << false
                                   << label + "失败：服务器返回了无效的数据格式" << 200;
        // The panel's own code 40003 reaches the caller as status 401, and an empty msg is
        // replaced by the expired sign-in text.
        QTest::newRow("expired code, empty msg")
            << FakePpanelServer::envelope(40003, "") << false << "登录已过期，请重新登录" << 401;
    }
    // Optional values are flattened with value_or to match the table, so an unset message and an
    // empty one compare equal here.
    void envelope() {
        QFETCH(TestResponse, reply);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(int, status);
        PpanelFixture f;
        f.panel.script("GET", kUserInfo, reply);
        const auto r = runTask(f.api().getUserInfo());
        QCOMPARE(r.isSuccess(), success);
        QCOMPARE(r.message().value_or(QString()), message);
        QCOMPARE(r.statusCode().value_or(-1), status);
    }

    // These four panel codes must all be treated as the end of the session; the code itself
    // becomes the row name.
    void sessionEndCodesSignOutOnce_data() {
        QTest::addColumn<int>("code");
        for (int code : {40002, 40003, 40004, 40005})
            QTest::newRow(qPrintable(QString::number(code))) << code;
    }
    // Makes two failing calls on one session. Both must report 401 to their callers, but the
    // expiry may be announced once, or the user would be signed out again for each request that
    // was still to fail.
    void sessionEndCodesSignOutOnce() {
        QFETCH(int, code);
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("", kUserInfo, FakePpanelServer::envelope(code, "会话已失效"));
        auto api = f.api();
        const auto first = runTask(api.getUserInfo());
        const auto second = runTask(api.getUserInfo());
        QCOMPARE(first.statusCode().value_or(-1), 401);
        // A non-empty msg from the panel is kept, unlike the empty one in envelope_data, which is
        // replaced.
        QCOMPARE(first.message().value_or(QString()), QStringLiteral("会话已失效"));
        QCOMPARE(second.statusCode().value_or(-1), 401);
        QCOMPARE(f.tokenExpiredCount(), 1);
    }

    // Signing in is a call made without a token, so a session-end code in its reply says nothing
    // about the stored session. The user is signed in beforehand so that a wrongly announced
    // expiry would be counted.
    void guestCallEndsNoSession() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("POST", "/v1/auth/login", FakePpanelServer::envelope(40002, "bad"));
        const auto r = runTask(f.api().login(kEmail, kPassword));
        QVERIFY(!r.isSuccess());
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    // Follows the whole sign-in: AuthService posts the credentials, stores the returned token,
    // loads the user with it and caches the mapped result.
    void signInThroughAuthService() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        // Capture has to begin before the sign-in, because the later leak check covers what was
        // logged from here on.
        LogCapture log;
        const AuthResult r = runTask(f.auth->login(kEmail, kPassword));
        QVERIFY2(r.success, qPrintable(r.message.value_or(QString())));
        const auto requests = f.panel.requestsTo("/v1/auth/login");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Login-Type"), QByteArray("desktop"));
        QVERIFY(!requests.first().hasHeader("Authorization"));
        // Whole objects are compared, so an additional key in the request would fail as surely as
        // a missing one.
        QVERIFY(f.lastBody("/v1/auth/login") ==
                Json({{"email", kEmail.toStdString()}, {"password", kPassword.toStdString()}}));
        const QString token = f.panel.account(kEmail)->token;
        QCOMPARE(runTask(f.tokens.getToken()).value_or(QString()), token);
        // The user load carries the token exactly as given, without a scheme word.
        QCOMPARE(f.panel.requestsTo(kUserInfo).last().header("Authorization"), token.toUtf8());
        const auto user = f.auth->cachedUser();
        QVERIFY(user);
        QCOMPARE(user->email, kEmail);
        QCOMPARE(user->planId.value_or(0), 1);
        // The fixture account's plan ends 30 days after its clock: 1,800,000,000 + 2,592,000 =
        // 1,802,592,000 seconds.
        QCOMPARE(user->expiredAt.value_or(0), kNow + 30 * 86400);
        QCOMPARE(user->transferEnable, 100 * kGiB);
        // 10 GiB used out of 100 GiB, with the expiry still ahead, is what makes canUseService()
        // true on the next line.
        QCOMPARE(user->usedTraffic(), 10 * kGiB);
        QVERIFY(user->canUseService());
        QVERIFY(log.leaks({kPassword, token}).isEmpty());

        // A refused sign-in passes on the panel's own message rather than a general one.
        const AuthResult wrong = runTask(f.auth->login(kEmail, QStringLiteral("nope")));
        QVERIFY(!wrong.success);
        QCOMPARE(wrong.message.value_or(QString()), QStringLiteral("密码错误"));
    }

    // Registers without a code, then with one, and resets the password of the account just
    // created, so the order of the calls matters.
    void registrationAndReset() {
        PpanelFixture f;
        auto api = f.api();
        auto r = runTask(api.registerAccount("new@example.com", "long-password", QString(), QString()));
        QVERIFY(!r.isSuccess()); // the panel wants a code
        // Empty code and invite strings are left out of the body altogether instead of being sent
        // as empty values.
        QVERIFY(f.lastBody("/v1/auth/register") ==
                Json({{"email", "new@example.com"}, {"password", "long-password"}}));
        r = runTask(
            api.registerAccount("new@example.com", "long-password", f.panel.emailCode, QString("INV1")));
        QVERIFY(r.isSuccess());
        // Registration already returns a token, so the caller does not have to sign in separately
        // to obtain one.
        QVERIFY(!r.data()->token.isEmpty());
        QCOMPARE(f.lastBody("/v1/auth/register").value("invite", ""), "INV1");

        const auto reset = runTask(api.resetPassword("new@example.com", f.panel.emailCode, "other-password"));
        QVERIFY(reset.isSuccess());
        // Reads the server's account directly, which proves that the reset took effect there and
        // did not just return success.
        QCOMPARE(f.panel.account("new@example.com")->password, QStringLiteral("other-password"));
        const auto badCode = runTask(api.resetPassword("new@example.com", "000000", "x-password"));
        QCOMPARE(badCode.message().value_or(QString()), QStringLiteral("验证码错误"));
    }

    // An empty TestResponse in the reply column leaves the route to the fake server's own
    // handling; the other rows script a reply. The type column is the number the panel expects for
    // the scene: 1 for register, 2 for reset.
    void sendCode_data() {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("success");
        QTest::newRow("register") << "register" << TestResponse() << 1 << true;
        QTest::newRow("reset") << "reset" << TestResponse() << 2 << true;
        // Sending a code returns nothing that the caller needs, so null data under a success code
        // is still a success.
        QTest::newRow("data null") << "register" << FakePpanelServer::envelope(200, "ok") << 1 << true;
        // The envelope reports success here while data.status denies it. The inner status decides,
        // whether it is written as 0 or as false.
        QTest::newRow("status 0 is a failure")
            << "register" << FakePpanelServer::envelope(200, "ok", Json{{"status", 0}}) << 1 << false;
        QTest::newRow("status false is a failure")
            << "reset" << FakePpanelServer::envelope(200, "ok", Json{{"status", false}}) << 2 << false;
    }
    void sendCode() {
        QFETCH(QString, scene);
        QFETCH(TestResponse, reply);
        QFETCH(int, type);
        QFETCH(bool, success);
        PpanelFixture f;
        // Scripting the empty reply would replace the server's normal answer, so it is skipped for
        // those rows.
        if (!reply.body.isEmpty())
            f.panel.script("POST", "/v1/common/send_code", reply);
        CommApi comm(f.network.get(), &f.tokens, f.appConfig.service(), &f.site);
        const auto r = runTask(comm.sendEmailCode(kEmail, scene));
        QCOMPARE(r.isSuccess(), success);
        QVERIFY(f.lastBody("/v1/common/send_code") ==
                Json({{"email", kEmail.toStdString()}, {"type", type}}));
        // The envelope's msg is "ok" in the failing rows and would mislead the user, so a fixed
        // failure text is expected instead.
        if (!success)
            QCOMPARE(r.message().value_or(QString()), QStringLiteral("发送验证码失败"));
    }

    void userMapping() {
        const Json data = {
            {"id", 9},
            {"auth_methods", Json::array({Json{{"auth_type", "mobile"}, {"auth_identifier", "+1"}},
                                          Json{{"auth_type", "email"}, {"auth_identifier", ""}},
                                          Json{{"auth_type", "email"}, {"auth_identifier", "b@x.y"}}})},
            {"balance", 10.7},
            {"refer_code", "ABC"},
            {"created_at", 1'700'000'000'123LL},
            {"enable_trade_notify", true},
            {"enable_login_notify", 1}};
        const User u = PpanelUserApi::parseUser(data);
        QCOMPARE(u.email, QStringLiteral("b@x.y"));
        // The fraction is cut off, not rounded: 10.7 becomes 10, where rounding would give 11.
        QCOMPARE(u.balance.value_or(0), 10);
        // The panel sends milliseconds and User keeps seconds: 1,700,000,000,123 / 1000 gives
        // 1,700,000,000.
        QCOMPARE(u.createdAt.value_or(0), 1'700'000'000);
        QVERIFY(u.enableTradeNotify);
        // A flag has to be a JSON boolean to be switched on; the number 1 reads as false.
        QVERIFY(!u.enableLoginNotify);
        // An id given as text makes the mapping throw, so callers of parseUser must be ready for
        // an exception.
        QVERIFY_THROWS_EXCEPTION(std::exception, PpanelUserApi::parseUser(Json{{"id", "9"}}));
    }

    // A subscription is judged on two points, not expired and traffic left; the higher score wins
    // and a tie goes to the later expiry. An expiry of 0 never expires and a traffic of 0 is
    // unlimited.
    void subscriptionChoice_data() {
        QTest::addColumn<Json>("list");
        QTest::addColumn<int>("picked"); // the "id" of the chosen entry
        const qint64 future = (kNow + 86400) * 1000, later = (kNow + 2 * 86400) * 1000,
                     past = (kNow - 86400) * 1000;
        // Builds one list entry with expire in milliseconds, as the panel sends it, and counts all
        // used traffic as download.
        auto e = [](int id, qint64 expire, qint64 traffic, qint64 used) {
            return Json{
                {"id", id}, {"expire_time", expire}, {"traffic", traffic}, {"upload", 0}, {"download", used}};
        };
        // In the tie-break the expiry is compared as a plain number, so 0 for "never" ranks below
        // a real date and entry 2 wins.
        QTest::newRow("unlimited unlimited vs later expiry: both valid, later wins")
            << Json::array({e(1, 0, 0, 0), e(2, future, 5 * kGiB, 0)}) << 2;
        // Each entry meets one of the two conditions. This also needs the conversion to seconds:
        // compared in milliseconds, entry 1 would look unexpired, meet both conditions and win.
        QTest::newRow("expired with traffic vs used up: tie, later expiry wins")
            << Json::array({e(1, past, 5 * kGiB, 0), e(2, future, 5 * kGiB, 5 * kGiB)}) << 2;
        // One point each again, but entry 2 has expiry 0, which is not greater than the past date
        // of entry 1, so the first is kept.
        QTest::newRow("tie against never-expires: the earlier stays")
            << Json::array({e(1, past, 5 * kGiB, 0), e(2, 0, 5 * kGiB, 5 * kGiB)}) << 1;
        // With equal scores and equal dates nothing replaces the first entry, so the panel's list
        // order settles it.
        QTest::newRow("full tie: the earlier stays")
            << Json::array({e(1, future, 0, 0), e(2, future, 0, 0)}) << 1;
        // The later date counts in a tie alone: entry 1 meets both conditions, while entry 2 has
        // used 1 GiB of its 1 GiB.
        QTest::newRow("valid beats later but exhausted")
            << Json::array({e(1, future, 0, 0), e(2, later, kGiB, kGiB)}) << 1;
        QTest::newRow("milliseconds compared as seconds")
            << Json::array({e(1, past, 0, 0), e(2, future, 0, 0)}) << 2;
    }
    void subscriptionChoice() {
        QFETCH(Json, list);
        QFETCH(int, picked);
        // The clock is passed in as seconds, which keeps the choice independent of the real time.
        const auto best = PpanelUserApi::pickBestSubscription(Json{{"list", list}}, kNow);
        QVERIFY(best);
        QCOMPARE(best->value("id", 0), picked);
    }

    // Checks the automatic choice between two subscriptions, then the user's own choice, and that
    // the chosen one overwrites the limits in the merged user.
    void getSubscribeAndMerge() {
        PpanelFixture f;
        auto& account = f.panel.addAccount(kEmail, kPassword);
        // A second subscription that never expires and has no traffic limit, first in the list.
        const auto unlimited = f.panel.addSubscription(account, 0, 0);
        // Moving the new subscription to the front shows that the dated one is later picked by its
        // expiry and not by its place in the list.
        std::swap(account.subscriptions.front(), account.subscriptions.back());
        f.signIn(kEmail);
        // The spy is attached after the sign-in, so changes made while signing in are not counted.
        QSignalSpy pick(&f.subscriptions, &PpanelSubscriptionState::changes);

        const auto info = runTask(f.api().getSubscribe());
        QVERIFY(info.isSuccess());
        // Both valid; the dated one has the greater expiry.
        QCOMPARE(info.data()->expiredAt.value_or(0), kNow + 30 * 86400);
        // The plan states its traffic in GiB, 100, whereas User::transferEnable holds bytes, 100 *
        // kGiB in the sign-in test. Mixing the two would be wrong by a factor of 1,073,741,824.
        QCOMPARE(info.data()->plan->transferEnable, 100);
        QCOMPARE(info.data()->planName.value_or(QString()), QStringLiteral("Standard"));

        const auto both = runTask(f.api().getSubscribeWithUser());
        QVERIFY(both.isSuccess());
        // Waits for the notification, since it may arrive after the call itself has finished.
        QTRY_COMPARE(pick.count(), 1);
        QCOMPARE(f.subscriptions.entries().size(), 2);
        // Choosing the unlimited one: never expired, never exhausted.
        runTask(f.subscriptions.select(unlimited.id));
        const auto chosen = runTask(f.api().getSubscribeWithUser());
        const User& u = chosen.data()->user;
        // The fallback -1 separates a stored 0, meaning never expires, from an expiry that was not
        // set. In User the 0 is kept.
        QCOMPARE(u.expiredAt.value_or(-1), 0);
        QCOMPARE(u.transferEnable, 0);
        QVERIFY(!u.isExpired());
        QVERIFY(u.hasTrafficLeft());
        // SubscribeInfo expresses the same state differently from User: no expiry at all instead
        // of 0.
        QVERIFY(!chosen.data()->subscribeInfo.expiredAt);
        QCOMPARE(chosen.data()->subscribeInfo.token.value_or(QString()), unlimited.token);
        // Neither the selection nor loading the same list again adds a notification, so listeners
        // are not woken for unchanged entries.
        QCOMPARE(pick.count(), 1);
        // The site names no subscription domain: its subscribe path is served by the API host.
        QCOMPARE(chosen.data()->subscribeInfo.subscribeUrl.value_or(QString()),
                 f.panel.baseUrl() + QStringLiteral("/api/subscribe?token=") + unlimited.token);
    }

    // A client reads the site settings it was built with, never the app-wide ones: the address of
    // the subscription comes from the fixture's settings though other settings are in place.
    void clientsReadTheSiteSettingsTheyAreGiven() {
        PpanelFixture f;
        auto& account = f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const QString token = account.subscriptions.front().token;
        PpanelSiteConfig elsewhere(f.network.get(), &f.tokens);
        elsewhere.subscribeDomain = QStringLiteral("elsewhere.example");
        elsewhere.subscribePath = QStringLiteral("/s");
        ScopedInstance<PpanelSiteConfig> elsewhereScope{&elsewhere};
        // Changed before the client is used, so the expected address can come from this object
        // alone.
        f.site.subscribePath = QStringLiteral("/mine");

        const auto info = runTask(f.api().getSubscribe());
        QVERIFY(info.isSuccess());
        QCOMPARE(info.data()->subscribeUrl.value_or(QString()),
                 f.panel.baseUrl() + QStringLiteral("/mine?token=") + token);
        // The same must hold for a client reached through the facade, not just for one built
        // directly.
        const auto viaFacade = runTask(f.userApi->getSubscribe());
        QCOMPARE(viaFacade.data()->subscribeUrl, info.data()->subscribeUrl);
    }

    // The user record loads but the subscription list comes back as a gateway page. The combined
    // call still succeeds with the account data and leaves the plan unset, so a broken list does
    // not keep the user out.
    void subscribeListThatCannotBeRead() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("GET", "/v1/public/user/subscribe",
                       TestResponse::text("<html>oops</html>", 502, "text/html"));
        const auto r = runTask(f.api().getSubscribeWithUser());
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->user.email, kEmail);
        QVERIFY(!r.data()->user.planId);
        // A default SubscribeInfo, rather than a partly filled one, stands for "nothing known".
        QVERIFY(r.data()->subscribeInfo == SubscribeInfo());
    }

    // Covers three ways to form the address. With pan the token becomes the leftmost host label;
    // otherwise a path gives path?token=; without a path the API base serves its own route.
    // Domains may be written with or without scheme and trailing slash.
    void subscribeUrlForms_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("pan");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("url"); // "" for none; "<base>" stands for the API base
        QTest::newRow("empty token") << "sub.example.com"
                                     << "/s" << true << ""
                                     << "";
        QTest::newRow("host form") << "https://sub.example.com/"
                                   << "" << true << "abc123"
                                   << "https://abc123.sub.example.com/";
        // The host form comes out as https even when the domain was given with http; the path form
        // below keeps the given scheme.
        QTest::newRow("host form from http") << "http://sub.example.com"
                                             << "" << true << "abc"
                                             << "https://abc.sub.example.com/";
        for (const char* hostile : {"evil.com/", "a@evil.com", "a?x", "a#x", "evil.com:80", "a\\b"})
            QTest::newRow(qPrintable(QStringLiteral("host form refuses %1").arg(hostile)))
                << "sub.example.com"
                << "" << true << hostile << "";
        // Trimming the slash leaves an empty domain, so even with pan set the API base is used.
        QTest::newRow("host form with nothing left") << "/"
                                                     << "" << true << "abc"
                                                     << "<base>/v1/subscribe/config?token=abc";
        // Supplies what the settings lack: https as the scheme and the slash before "sub", without
        // doubling the one after the domain.
        QTest::newRow("path form") << "sub.example.com/"
                                   << "sub" << false << "abc"
                                   << "https://sub.example.com/sub?token=abc";
        QTest::newRow("path form keeps scheme and trailing slash") << "http://sub.example.com"
                                                                   << "/s/" << false << "abc"
                                                                   << "http://sub.example.com/s/?token=abc";
        // In the query the token is percent-encoded instead of refused; a bare & or # would cut it
        // short at "a" or "a&b=c".
        QTest::newRow("path form encodes") << "sub.example.com"
                                           << "/s" << false << "a&b=c#d"
                                           << "https://sub.example.com/s?token=a%26b%3Dc%23d";
        // A domain without a path is not used: the built-in route exists on the API host.
        QTest::newRow("base form") << "sub.example.com"
                                   << "" << false << "abc"
                                   << "<base>/v1/subscribe/config?token=abc";
        QTest::newRow("path on the API host") << ""
                                              << "api/subscribe" << false << "abc"
                                              << "<base>/api/subscribe?token=abc";
        QTest::newRow("base form encodes") << ""
                                           << "" << false << "x/../y?z"
                                           << "<base>/v1/subscribe/config?token=x%2F..%2Fy%3Fz";
    }
    // Needs no server, since the address is computed from settings alone. The site object holds
    // pointers to network and tokens and is declared after them, so it is destroyed first.
    void subscribeUrlForms() {
        QFETCH(QString, domain);
        QFETCH(QString, path);
        QFETCH(bool, pan);
        QFETCH(QString, token);
        QFETCH(QString, url);
        FakeNetworkConfig net;
        // The configured address ends in a slash while the expected base has none, so each base
        // row also checks that slashes are not doubled.
        net.urls = {QStringLiteral("https://api.example.com/")};
        NetworkService network;
        TokenService tokens;
        PpanelSiteConfig site(&network, &tokens);
        site.subscribeDomain = domain;
        site.subscribePath = path;
        site.panDomain = pan;
        LogCapture log;
        const auto made = site.subscribeUrl(token);
        url.replace(QStringLiteral("<base>"), QStringLiteral("https://api.example.com"));
        QCOMPARE(made.value_or(QString()), url);
        if (!token.isEmpty())
            QVERIFY(log.leaks({token}).isEmpty());
    }

    // Feeds loosely written settings and checks both the cleaned values and that overlapping loads
    // share one request.
    void siteConfigLoads() {
        PpanelFixture f;
        // A symbol of blanks alone counts as missing, so the default ¥ is expected below.
        f.panel.siteConfig["currency"]["currency_symbol"] = "  ";
        // A number is not accepted as a boolean, so panDomain stays false.
        f.panel.siteConfig["subscribe"]["pan_domain"] = 1;
        f.panel.siteConfig["subscribe"]["subscribe_domain"] = " sub.example.com ";
        const QFuture<void> a = f.site.ensureLoaded();
        const QFuture<void> b = f.site.ensureLoaded();
        // The futures are handed over as parameters because a coroutine copies those into its own
        // frame, while captures would stay in the lambda object.
        runTask([](QFuture<void> x, QFuture<void> y) -> QCoro::Task<> {
            co_await x;
            co_await y;
        }(a, b));
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 1);
        QVERIFY(!f.panel.requestsTo("/v1/common/site/config").first().hasHeader("Authorization"));
        QVERIFY(f.site.loaded());
        QCOMPARE(f.site.currencySymbol, QStringLiteral("¥"));
        QVERIFY(!f.site.panDomain);
        QCOMPARE(f.site.subscribeDomain, QStringLiteral("sub.example.com"));
        QCOMPARE(f.site.siteHost, QStringLiteral("panel.example.test"));
        QCOMPARE(f.site.referralPercentage, 20);
        // Once loaded, a further ensureLoaded() completes without asking the server again.
        runTask([](QFuture<void> x) -> QCoro::Task<> { co_await x; }(f.site.ensureLoaded()));
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 1);
    }

    // Clears the settings while a reply is on its way. The late reply belongs to an earlier
    // generation and must not overwrite what was loaded after the clear.
    void siteConfigClearDuringLoad() {
        PpanelFixture f;
        TestResponse slow = FakePpanelServer::envelope(200, "ok", f.panel.siteConfig);
        // The delay keeps the first request open while clear() runs and lets the second load
        // finish before it.
        slow.delayMs = 300;
        f.panel.script("GET", "/v1/common/site/config", slow, 1);
        LogCapture log;
        const QFuture<void> first = f.site.ensureLoaded();
        f.site.clear();
        // After the clear the old load no longer counts as pending; otherwise the next
        // ensureLoaded() would join it and receive nothing.
        QVERIFY(!f.site.isLoadPending());
        // A load started after the clear is shared and applies its own reply.
        const QFuture<void> second = f.site.ensureLoaded();
        runTask([](QFuture<void> x) -> QCoro::Task<> { co_await x; }(second));
        QVERIFY(f.site.loaded());
        // The first future still has to finish although its reply is discarded, or anyone waiting
        // on it would hang.
        runTask([](QFuture<void> x) -> QCoro::Task<> { co_await x; }(first));
        QVERIFY(log.contains(QStringLiteral("[PpanelSiteConfig] 代次失配，丢弃响应（gen 0 → 1）")));
        QVERIFY(f.site.loaded());
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 2);
    }

    // A failed load is not remembered, so the next ensureLoaded() sends a new request. The first
    // failure is an error envelope, the second a value of the wrong type.
    void siteConfigFailureRetries() {
        PpanelFixture f;
        f.panel.script("GET", "/v1/common/site/config", FakePpanelServer::envelope(500, "busy"), 1);
        f.panel.siteConfig["invite"]["referral_percentage"] = "ten"; // the second reply cannot be applied
        LogCapture log;
        // The future finishes normally on failure too; callers learn the outcome from loaded().
        runTask([](QFuture<void> x) -> QCoro::Task<> { co_await x; }(f.site.ensureLoaded()));
        QVERIFY(log.contains(QStringLiteral("[PpanelSiteConfig] 加载失败: busy")));
        QVERIFY(!f.site.loaded());
        runTask([](QFuture<void> x) -> QCoro::Task<> { co_await x; }(f.site.ensureLoaded()));
        QVERIFY(log.contains(QStringLiteral("[PpanelSiteConfig] 加载异常: ")));
        QVERIFY(!f.site.loaded());
        // Fields are applied one after another, so some can already hold new values while loaded()
        // is still false.
        QCOMPARE(f.site.siteHost, QStringLiteral("panel.example.test")); // applied before the error
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 2);
    }

    // Changes the password and the notification flags, reading both back from the server to prove
    // that they were stored.
    void settings() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        LogCapture log;
        auto r =
            runTask(f.userApi->changePassword(QStringLiteral("new-secret-1"), QStringLiteral("ignored")));
        QVERIFY(r.isSuccess());
        const auto put = f.panel.requestsTo("/v1/public/user/password");
        QCOMPARE(put.size(), 1);
        QCOMPARE(put.first().method, QByteArray("PUT"));
        // The second argument of changePassword does not reach this panel: the body carries the
        // new password alone.
        QVERIFY(f.lastBody("/v1/public/user/password") == Json({{"password", "new-secret-1"}}));
        QCOMPARE(f.panel.account(kEmail)->password, QStringLiteral("new-secret-1"));
        r = runTask(f.userApi->changePassword(QStringLiteral("x"), QString()));
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("密码太短"));
        // The logged status is 200 because the refusal came inside an envelope on a successful
        // HTTP reply.
        QVERIFY(
            log.contains(QStringLiteral("[PpanelUserApi] ❌ changePassword 失败 (status=200, msg=密码太短)")));
        QVERIFY(log.leaks({QStringLiteral("new-secret-1")}).isEmpty());

        r = runTask(f.api().updateNotifySettings(true, false, true, false));
        QVERIFY(r.isSuccess());
        // Flags that are false are sent as well, so switching one off is stated and not left to a
        // missing key.
        QVERIFY(f.lastBody("/v1/public/user/notify") == Json({{"enable_balance_notify", true},
                                                              {"enable_login_notify", false},
                                                              {"enable_subscribe_notify", true},
                                                              {"enable_trade_notify", false}}));
        const auto user = runTask(f.api().getUserInfo());
        QVERIFY(user.data()->enableBalanceNotify && user.data()->enableSubscribeNotify);
        QVERIFY(!user.data()->enableLoginNotify);
    }

    // Maps the site configuration to a PanelConfig and then checks the cache. The cache is static
    // and survives the CommApi object, so it is cleared before and after to keep other tests
    // apart.
    void panelConfigFromSiteConfig() {
        PpanelFixture f;
        CommApi::clearPanelConfigCache();
        f.panel.siteConfig["auth"]["email"]["enable_domain_suffix"] = true;
        // The list is split by line, trimmed, freed of the leading @ and lower-cased, and the
        // blank line is dropped, giving mail.example.com and plain.org.
        f.panel.siteConfig["auth"]["email"]["domain_suffix_list"] = " @Mail.Example.COM\n\nplain.org";
        f.panel.siteConfig["auth"]["email"]["enable_verify"] = 1;
        // A negative interval makes no sense as a waiting time and is raised to 0.
        f.panel.siteConfig["verify_code"]["verify_code_interval"] = -5;
        f.panel.siteConfig["verify"]["enable_login_verify"] = true;
        f.panel.siteConfig["auth"]["register"]["stop_register"] = true;
        CommApi comm(f.network.get(), &f.tokens, f.appConfig.service(), &f.site);
        const auto r = runTask(comm.getPanelConfig());
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->emailWhitelist, QStringList({"mail.example.com", "plain.org"}));
        QVERIFY(!r.data()->isEmailVerify);
        // stop_register has the opposite sense of isRegister, so true in the settings gives false
        // here.
        QVERIFY(!r.data()->isRegister);
        QVERIFY(r.data()->loginVerify);
        QCOMPARE(r.data()->verifyCodeInterval, 0);
        QCOMPARE(r.data()->appUrl.value_or(QString()), QStringLiteral("panel.example.test"));
        // Cached: no second request; another panel URL drops it.
        runTask(comm.getPanelConfig());
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 1);
        f.appConfig.set(ScopedAppConfig::withPanel(PanelType::ppanel, [&](AppConfig& c) {
            c.apiSettings.urls = {f.panel.baseUrl() + QStringLiteral("/other")};
        }));
        runTask(comm.getPanelConfig());
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 2);
        // A configuration that cannot be mapped is a failure, not an escaping error, and is not kept.
        CommApi::clearPanelConfigCache();
        f.panel.siteConfig["site"]["site_name"] = 12;
        const auto bad = runTask(comm.getPanelConfig());
        QCOMPARE(bad.message().value_or(QString()),
                 QStringLiteral("获取面板配置失败：服务器返回了无效的数据格式"));
        runTask(comm.getPanelConfig());
        // Two requests from before plus one for each failed mapping make four, which proves that a
        // failure is asked for again.
        QCOMPARE(f.panel.requestsTo("/v1/common/site/config").size(), 4);
        CommApi::clearPanelConfigCache();
    }

    // Checks the defaults and the tolerance of PanelConfig::fromJson: registration open, no
    // whitelist and 60 seconds when the keys are absent.
    void tokenStylePanelConfig_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("isRegister");
        QTest::addColumn<QStringList>("whitelist");
        QTest::addColumn<int>("interval");
        QTest::newRow("defaults") << QByteArray("{}") << true << QStringList() << 60;
        // The number 0 closes registration, suffixes are lower-cased, and 30.9 is cut to 30.
        QTest::newRow("closed, listed, 30.9")
            << QByteArray(
                   R"({"is_register":0,"email_whitelist_suffix":["A.com","b.ORG"],"verify_code_interval":30.9})")
            << false << QStringList({"a.com", "b.org"}) << 30;
        // Unlike the number 0, a JSON false does not close registration, and a whitelist that is
        // not an array is treated as empty.
        QTest::newRow("false stays open, text list ignored")
            << QByteArray(R"({"is_register":false,"email_whitelist_suffix":"a.com"})") << true
            << QStringList() << 60;
    }
    void tokenStylePanelConfig() {
        QFETCH(QByteArray, data);
        QFETCH(bool, isRegister);
        QFETCH(QStringList, whitelist);
        QFETCH(int, interval);
        const PanelConfig c = PanelConfig::fromJson(*json::parse(data));
        QCOMPARE(c.isRegister, isRegister);
        QCOMPARE(c.emailWhitelist, whitelist);
        QCOMPARE(c.verifyCodeInterval, interval);
    }

    // Covers the commission calls of InviteApi on this panel: transfer is refused locally,
    // withdrawal takes the whole balance, and the overview joins user and site data.
    void commissionRoutes() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        InviteApi invites(f.network.get(), &f.tokens, f.appConfig.service(), &f.site);
        setCurrentAppLocale(AppLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        // No transfer route on PPanel: a plain localised failure, and nothing is sent.
        const int before = f.panel.server().requests().size();
        const auto transfer = runTask(invites.transfer(500));
        QVERIFY(!transfer.isSuccess());
        QCOMPARE(transfer.message().value_or(QString()), QStringLiteral("当前面板不支持此操作"));
        QCOMPARE(f.panel.server().requests().size(), before);
        // The same refusal in another language shows that the text is looked up at the time of the
        // call. The locale is set back afterwards because the texts that follow are Chinese.
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
        QCOMPARE(runTask(invites.transfer(500)).message().value_or(QString()),
                 QStringLiteral("This panel does not offer this operation"));
        setCurrentAppLocale(AppLocale(QStringLiteral("zh"), QStringLiteral("CN")));

        // The caller gives no amount: the account's full commission of 3500 is sent, and method
        // and account are joined as "method: account".
        const auto withdraw =
            runTask(invites.withdraw(QStringLiteral("支付宝"), QStringLiteral("pat@alipay")));
        QVERIFY(withdraw.isSuccess());
        QVERIFY(f.lastBody("/v1/public/user/commission_withdraw") ==
                Json({{"amount", 3500}, {"content", "支付宝: pat@alipay"}}));
        // Nothing left: the panel would record an empty withdrawal, so none is asked for.
        QCOMPARE(f.panel.account(kEmail)->commission, 0);
        // The balance is now 0, so the call fails and the number of recorded withdrawals stays at
        // one.
        const auto empty = runTask(invites.withdraw(QString(), QStringLiteral("pat@alipay")));
        QVERIFY(!empty.isSuccess());
        QCOMPARE(f.panel.withdrawals().size(), 1);

        const auto info = runTask(invites.fetch());
        QVERIFY(info.isSuccess());
        QCOMPARE(info.data()->commissionRate, 20); // the site's percentage stands in for the user's 0
        QCOMPARE(info.data()->invitedCount.value_or(-1), 2);
        QCOMPARE(info.data()->codes.value(0).code, f.panel.account(kEmail)->referCode);
        // A user record that failed is a failure, not zeros.
        f.panel.script("GET", kUserInfo, FakePpanelServer::envelope(40002, "Token 无效"));
        const auto expired = runTask(invites.fetch());
        QVERIFY(!expired.isSuccess());
        QCOMPARE(expired.statusCode().value_or(-1), 401);
    }

    // Prices an order, places one, and checks the failure paths for a bad coupon, a mistyped
    // payment id and a missing order number.
    void shopRoutes() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        PpanelShopApi shop(f.network.get(), &f.tokens);
        // The preview prices as the server does: the 3-month tier (90 %) first, then 10 % off that,
        // each step truncated; Stripe adds its 3 % fee on what is left.
        const auto coupon = runTask(shop.checkCoupon(1, 3, -1, QStringLiteral("SAVE10")));
        QVERIFY(coupon.isSuccess());
        // The base price of 1500 gives 4500 for three months, 4050 after the tier, a discount of
        // 405 and 3645 to pay.
        QCOMPARE(coupon.data()->couponDiscount, 405);
        QCOMPARE(coupon.data()->amount, 3645);
        QVERIFY(f.lastBody("/v1/public/order/pre") ==
                Json({{"subscribe_id", 1}, {"quantity", 3}, {"payment", -1}, {"coupon", "SAVE10"}}));
        // One month at 1500 less 500 leaves 1000; the 3 % fee is taken on that, not on the full
        // price, and adds 30.
        const auto fee = runTask(shop.checkCoupon(1, 1, 4, QStringLiteral("FIVE")));
        QCOMPARE(fee.data()->couponDiscount, 500);
        QCOMPARE(fee.data()->amount, 1000 + 30);
        const auto bad = runTask(shop.checkCoupon(1, 1, std::nullopt, QStringLiteral("NOPE")));
        QCOMPARE(bad.message().value_or(QString()), QStringLiteral("优惠券无效"));
        // A method id as text is what the server's request binding refuses.
        RecordedRequest text;
        // The request goes straight to the server's handler, past the client. It shows that the
        // fake really rejects a text id, so the purchase below succeeds because the client sends a
        // number.
        text.method = "POST";
        text.path = QStringLiteral("/v1/public/order/purchase");
        text.headers = {{"Authorization", f.panel.account(kEmail)->token.toUtf8()}};
        text.body =
            QByteArray::fromStdString(Json({{"subscribe_id", 2}, {"quantity", 1}, {"payment", "-1"}}).dump());
        QVERIFY(f.panel.handle(text).body.contains("Param Error"));

        const auto order = runTask(shop.purchase(2, 1, -1, std::nullopt));
        QVERIFY(order.isSuccess());
        QVERIFY(!order.data()->isEmpty());
        // The envelope reports success but data holds no order number. Without one the order
        // cannot be paid or found, so the client must report a failure.
        f.panel.script("POST", "/v1/public/order/purchase",
                       FakePpanelServer::envelope(200, "ok", Json::object()));
        const auto noNumber = runTask(shop.purchase(2, 1, -1, std::nullopt));
        QVERIFY(!noNumber.isSuccess());
        QCOMPARE(noNumber.message().value_or(QString()),
                 QStringLiteral("创建订单失败：服务器返回了无效的数据格式"));

        const auto nodes = runTask(shop.nodeList());
        QCOMPARE(nodes.data()->size(), 2);
        // The rate is fractional, so reading it as an integer would lose the .5.
        QCOMPARE(nodes.data()->last().ratio, 1.5);
    }

    // Takes one ticket through its life: create, list, reply, read, close. The id found in the
    // list is needed for the later steps.
    void tickets() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        TicketApi api(f.network.get(), &f.tokens, f.appConfig.service());
        const auto created = runTask(api.create(QStringLiteral("Slow"), QStringLiteral("Tokyo is slow"), 2));
        QVERIFY(created.isSuccess());
        QCOMPARE(created.data()->subject, QStringLiteral("Slow"));
        // The third argument of create, 2, is not part of what this panel is sent.
        QVERIFY(f.lastBody("/v1/public/ticket/") ==
                Json({{"title", "Slow"}, {"description", "Tokyo is slow"}}));
        const auto list = runTask(api.fetch());
        QCOMPARE(list.data()->size(), 1);
        const qint64 id = list.data()->first().id.value_or(0);
        // The listed time equals the fixture's clock in seconds, the unit that the client's models
        // use.
        QCOMPARE(list.data()->first().createdAt.value_or(0), kNow);
        QVERIFY(runTask(api.reply(id, QStringLiteral("still slow"))).isSuccess());
        // The thread opens with the user's own description, then the follow-ups.
        const auto detail = runTask(api.getDetail(id));
        QCOMPARE(detail.data()->messages.size(), 2);
        QCOMPARE(detail.data()->messages[0].message, std::optional<QString>("Tokyo is slow"));
        QVERIFY(detail.data()->messages[0].isMe);
        QCOMPARE(detail.data()->messages[0].createdAt, std::optional<qint64>(kNow));
        QCOMPARE(detail.data()->messages[1].message, std::optional<QString>("still slow"));
        QVERIFY(detail.data()->messages[1].isMe);
        QVERIFY(runTask(api.close(id)).isSuccess());
        // The detail is fetched again after closing, so status 1 comes from the server; -1 would
        // mean that no status was given.
        QCOMPARE(runTask(api.getDetail(id)).data()->ticket.status.value_or(-1), 1);
    }

private:
    // Optional so that the locale starts in initTestCase() and ends in cleanupTestCase(); a local
    // variable there would be gone before the first test ran.
    std::optional<ScopedAppLocale> m_locale;
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it; without that the meta-object symbols would be missing at link time.
TELVO_TEST(PpanelApiTest)
#include "PpanelApiTest.moc"
