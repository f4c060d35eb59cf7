/*
 * Runs the panel client's coroutine calls to completion with runTask against a fake panel and
 * checks both ends: the result the caller gets and the requests the panel recorded. A typical test
 * builds its own PanelFixture, adds an account, signs in when a token is needed and, where a
 * special reply is wanted, scripts one for a path before making the call. Without a script the
 * fake panel answers from its own accounts, so later steps in a test can depend on what earlier
 * ones changed there. Slots with a _data companion run once per row. The fixtures are separate per
 * run, while the Chinese locale is set once and shared by the whole class.
 */
#include "PanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/ApiRegistry.h"
#include "panel/CommApi.h"
#include "panel/InviteApi.h"
#include "subscription/SubscriptionService.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("alice@example.com");
const QString kPassword = QStringLiteral("correct-horse");
// Shared by several operations: a dropped password reset ends in this text, and so do check-in and
// gift card replies whose body cannot be read.
const QString kNetworkError = QStringLiteral("网络错误，请稍后重试");
} // namespace

// Each token-style operation against the fake panel: the request it sends, success, the failure
// texts, a lost session, validation errors and replies that are not JSON.
class UserApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Ends the locale override at a fixed point, after the last test, instead of leaving it to the
    // destruction of the test object.
    void cleanupTestCase() { m_locale.reset(); }
    void signInSendsGuestRequest() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail); // a held token must not travel with a guest call
        // Created after the fixture's sign-in, so the leak check below is about what the login
        // call itself logs.
        LogCapture log;
        const auto r = runTask(f.api->login(kEmail, kPassword));
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->token, f.panel.account(kEmail)->authData);
        const auto requests = f.panel.requestsTo("/api/v1/passport/auth/login");
        // A count of 1 also means that the fixture's signIn puts its token in place without
        // posting to this path; otherwise there would be two requests here.
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().hasHeader("Authorization"));
        // Whole JSON objects are compared, so an additional field in the request fails the test
        // just as a missing one does.
        QVERIFY(f.lastBody("/api/v1/passport/auth/login") ==
                Json({{"email", kEmail.toStdString()}, {"password", kPassword.toStdString()}}));
        QVERIFY(log.leaks({kPassword, f.panel.account(kEmail)->authData}).isEmpty());
    }

    void signInFailures_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        // The default TestResponse is a marker, not a reply to send: signInFailures recognises it
        // and lets the fake panel judge the password itself.
        QTest::newRow("wrong password") << TestResponse() << QStringLiteral("邮箱或密码错误") << 400;
        // The first entry of the field's error list is shown; the general "message" and the second
        // entry "x" are not.
        QTest::newRow("validation")
            << TestResponse::json(
                   R"({"message":"The given data was invalid.","errors":{"email":["邮箱格式不正确","x"]}})",
                   422)
            << QStringLiteral("邮箱格式不正确") << 422;
        // The body "denied" is no JSON, so it is not shown to the user. A fixed text replaces it,
        // while the status 401 still reaches the caller.
        QTest::newRow("401 without JSON")
            << TestResponse::text("denied", 401)
            << QStringLiteral("登录失败：服务器拒绝了请求，请检查输入或稍后重试") << 401;
        // A token of the wrong type is a failure, in contrast to a token that is missing:
        // tokenFromReply expects success with an empty token for that. The result keeps the HTTP
        // status 200 although the call failed.
        QTest::newRow("token not a text") << TestResponse::json(R"({"data":{"auth_data":12}})")
                                          << QStringLiteral("登录失败：服务器返回了无效的数据格式") << 200;
        QTest::newRow("html 200") << TestResponse::text("<html>hi</html>", 200, "text/html")
                                  << QStringLiteral("登录失败：服务器返回了无效的数据格式") << 200;
    }
    void signInFailures() {
        QFETCH(TestResponse, reply);
        QFETCH(QString, message);
        QFETCH(int, status);
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        // Recognises the marker row by an empty body together with status 200. A new row that
        // really wants an empty 200 reply would be taken for the marker and would not be scripted.
        if (reply.body.isEmpty() && reply.status == 200)
            reply = TestResponse(); // behaviour: wrong password below
        else
            f.panel.script("POST", "/api/v1/passport/auth/login", reply);
        // The wrong password matters for the marker row alone; in the other rows the scripted
        // reply decides the outcome.
        const auto r = runTask(f.api->login(kEmail, QStringLiteral("wrong")));
        QVERIFY(!r.isSuccess());
        QCOMPARE(r.message().value_or(QString()), message);
        // The fallback -1 is used by no row, so a result without a status code cannot pass by
        // accident.
        QCOMPARE(r.statusCode().value_or(-1), status);
        // A 401 in answer to a login means refused credentials, not a lost session, so it must not
        // trigger the expiry announcement that lostSession waits for.
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    // Sign-in, registration, reset and the e-mail code change nothing when they run twice: a
    // failing first endpoint hands them to the next, also once they may have reached it. Money
    // operations are sent once.
    void failingEndpointAndRepeatableCalls_data() {
        // sentToNext is the expectation for the row: true means the second endpoint gets the
        // request and the call succeeds, false means one request and a failed call.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<TestResponse>("firstReply");
        QTest::addColumn<bool>("sentToNext");
        const QList<QPair<QString, TestResponse>> faults{{"502", TestResponse::text("bad gateway", 502)},
                                                         {"503", TestResponse::text("", 503)},
                                                         {"504", TestResponse::text("timeout", 504)},
                                                         {"dropped", TestResponse::dropped()}};
        const QList<QPair<QString, QString>> repeatable{
            {"login", "/api/v1/passport/auth/login"},
            {"register", "/api/v1/passport/auth/register"},
            {"reset", "/api/v1/passport/auth/forget"},
            {"sendCode", "/api/v1/passport/comm/sendEmailVerify"}};
        // These calls move value or credit, so repeating one whose first attempt may have taken
        // effect could apply it twice.
        const QList<QPair<QString, QString>> money{{"checkin", "/api/v1/user/checkin"},
                                                   {"giftCard", "/api/v1/user/redeemgiftcard"},
                                                   {"transfer", "/api/v1/user/transfer"}};
        // Four operations with four faults give 16 rows. Row names join both, such as "login 502",
        // so a single combination can be run by name.
        for (const auto& [op, path] : repeatable)
            for (const auto& [name, reply] : faults)
                QTest::newRow(qPrintable(op + ' ' + name)) << op << path << reply << true;
        // Money operations are paired with two of the faults, 503 and a dropped connection, which
        // gives 3 x 2 = 6 rows.
        for (const auto& [op, path] : money)
            for (const auto& [name, reply] : faults)
                if (name == "503" || name == "dropped")
                    QTest::newRow(qPrintable(op + ' ' + name)) << op << path << reply << false;
    }
    void failingEndpointAndRepeatableCalls() {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(TestResponse, firstReply);
        QFETCH(bool, sentToNext);
        // The 2 asks for two endpoints. They show up below as portIndex 0 and 1 in the recorded
        // requests.
        PanelFixture f(FakePanelFamily::documented, 2);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // The last argument limits the script to one reply. The first endpoint uses it up, and a
        // request to the second gets the panel's normal answer, which is what lets the repeatable
        // calls succeed.
        f.panel.script("POST", path, firstReply, 1);
        // Both clients use the same network and token store as f.api, so their requests go through
        // the same two endpoints and carry the same session.
        CommApi comm(f.network.get(), &f.tokens, f.appConfig.service());
        InviteApi invites(f.network.get(), &f.tokens, f.appConfig.service());
        bool ok = false;
        // The operation names must match those in the data function. The final else runs the
        // transfer, so a new operation without its own branch would silently be tested as a
        // transfer.
        if (operation == "login")
            ok = runTask(f.api->login(kEmail, kPassword)).isSuccess();
        else if (operation == "register")
            ok = runTask(f.api->registerAccount("new@example.com", f.panel.emailCode, {}, "long-password"))
                     .isSuccess();
        else if (operation == "reset")
            ok = runTask(f.api->resetPassword(kEmail, f.panel.emailCode, "new-password-1")).isSuccess();
        else if (operation == "sendCode")
            ok = runTask(comm.sendEmailCode(kEmail)).isSuccess();
        else if (operation == "checkin")
            ok = runTask(f.api->checkin()).isSuccess();
        else if (operation == "giftCard")
            ok = runTask(f.api->redeemGiftcard("CARD")).isSuccess();
        else
            ok = runTask(invites.transfer(100)).isSuccess();
        const auto sent = f.panel.requestsTo(path);
        // Counts requests on the path, not calls: one call that moves on to the next endpoint
        // leaves two entries here.
        QCOMPARE(sent.size(), sentToNext ? 2 : 1);
        QCOMPARE(sent.first().portIndex, 0);
        if (sentToNext) {
            QVERIFY(ok);
            QCOMPARE(sent.last().portIndex, 1);
            // The second attempt must repeat the first body unchanged; with a different body it
            // would no longer be the same operation done twice.
            QCOMPARE(sent.last().body, sent.first().body);
        } else {
            // The failure has to reach the caller even though a second, working endpoint was
            // available.
            QVERIFY(!ok);
        }
    }

    void tokenFromReply_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token");
        // Fixes the order of lookup: data.auth_data comes before data.token, and a token at the
        // top level is accepted when there is no data object.
        QTest::newRow("auth_data wins") << QByteArray(R"({"data":{"auth_data":"A","token":"T"}})") << "A";
        QTest::newRow("token only") << QByteArray(R"({"data":{"token":"T"}})") << "T";
        QTest::newRow("top-level token") << QByteArray(R"({"token":"T"})") << "T";
        // A reply without a token still counts as a successful login with an empty token, so
        // callers cannot take success alone as proof that they hold one.
        QTest::newRow("neither") << QByteArray(R"({"data":{"is_admin":0}})") << "";
    }
    void tokenFromReply() {
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        PanelFixture f;
        f.panel.script("POST", "/api/v1/passport/auth/login", TestResponse::json(body));
        const auto r = runTask(f.api->login(kEmail, kPassword));
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->token, token);
    }

    void registrationBody() {
        PanelFixture f;
        // Both ways of giving no value, an absent e-mail code and an empty invite code, leave the
        // field out of the body instead of sending it empty.
        auto r = runTask(f.api->registerAccount("new@example.com", std::nullopt, QString(), "long-password"));
        QVERIFY(r.isSuccess());
        QVERIFY(f.lastBody("/api/v1/passport/auth/register") ==
                Json({{"email", "new@example.com"}, {"password", "long-password"}}));
        // With values present the two optional fields appear as email_code and invite_code. The
        // expected "123456" below is the fake panel's emailCode and must change together with it.
        r = runTask(
            f.api->registerAccount("two@example.com", f.panel.emailCode, QString("INV1"), "long-password"));
        QVERIFY(r.isSuccess());
        QVERIFY(f.lastBody("/api/v1/passport/auth/register") == Json({{"email", "two@example.com"},
                                                                      {"password", "long-password"},
                                                                      {"invite_code", "INV1"},
                                                                      {"email_code", "123456"}}));
        r = runTask(f.api->registerAccount("two@example.com", std::nullopt, std::nullopt, "long-password"));
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("邮箱已在系统中存在"));
    }

    void resetAndEmailCode() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        auto r = runTask(f.api->resetPassword(kEmail, f.panel.emailCode, "new-password-1"));
        QVERIFY(r.isSuccess());
        QCOMPARE(f.panel.account(kEmail)->password, QStringLiteral("new-password-1"));
        // Any code other than the panel's "123456" would do here. The password of the account has
        // already been changed by the successful reset above.
        r = runTask(f.api->resetPassword(kEmail, "000000", "x"));
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("邮箱验证码有误"));

        CommApi comm(f.network.get(), &f.tokens, f.appConfig.service());
        QVERIFY(runTask(comm.sendEmailCode(kEmail, "reset")).isSuccess());
        QVERIFY(runTask(comm.sendEmailCode(kEmail)).isSuccess());
        const auto sent = f.panel.requestsTo("/api/v1/passport/comm/sendEmailVerify");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].body, sent[1].body); // the scene is not sent
        QVERIFY(!sent[0].hasHeader("Authorization"));

        f.panel.script("", "/api/v1/passport/comm/sendEmailVerify", TestResponse::dropped());
        f.panel.script("", "/api/v1/passport/auth/forget", TestResponse::dropped());
        // The same dropped connection gives different texts: sending a code has a message of its
        // own, while the reset below reports the general network error.
        QCOMPARE(runTask(comm.sendEmailCode(kEmail)).message().value_or(QString()),
                 QStringLiteral("发送验证码失败，请稍后重试"));
        QCOMPARE(runTask(f.api->resetPassword(kEmail, "1", "x")).message().value_or(QString()),
                 kNetworkError);
    }

    // A 200 that says it failed is a failure.
    void actionSaysFailed() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // The refusal is carried by "data":false, and its message must reach the user unchanged.
        f.panel.script("POST", "/api/v1/user/update",
                       TestResponse::json(R"({"data":false,"message":"设置失败"})"));
        auto r = runTask(f.api->updateSettings(Json{{"auto_renewal", 0}}));
        QVERIFY(!r.isSuccess());
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("设置失败"));
        QVERIFY(f.lastBody("/api/v1/user/update") == Json({{"auto_renewal", 0}}));
        // Removing the script hands the path back to the fake panel, so the next update really
        // changes the account record that is checked afterwards.
        f.panel.clearScripts();
        QVERIFY(runTask(f.api->updateSettings(Json{{"remind_expire", 0}})).isSuccess());
        QVERIFY(f.panel.account(kEmail)->user["remind_expire"] == Json(0));
    }

    void userInfo() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const auto r = runTask(f.api->getUserInfo());
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->email, kEmail);
        QCOMPARE(r.data()->planId.value_or(0), qint64(1));
        // Copies the request out of the temporary list; a reference to its first element would
        // dangle after this statement.
        const auto request = f.panel.requestsTo("/api/v1/user/info").first();
        // The header holds the stored token exactly as issued, with no scheme word such as Bearer
        // in front.
        QCOMPARE(QString::fromUtf8(request.header("Authorization")), f.panel.account(kEmail)->authData);

        // The record has an id but no e-mail, which is enough to reject it as malformed. The
        // script serves one reply, so the next call meets the 500 scripted below.
        f.panel.script("GET", "/api/v1/user/info", TestResponse::json(R"({"data":{"id":1}})"), 1);
        QCOMPARE(runTask(f.api->getUserInfo()).message().value_or(QString()),
                 QStringLiteral("获取用户信息失败：服务器返回了无效的数据格式"));
        // An HTML error page cannot be parsed, yet the HTTP status must survive so that callers
        // can still tell a 500 from a lost connection.
        f.panel.script("GET", "/api/v1/user/info", TestResponse::text("<html>oops</html>", 500, "text/html"));
        QCOMPARE(runTask(f.api->getUserInfo()).statusCode().value_or(0), 500);
    }

    void lostSession() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        // Writes a token the panel did not issue straight into the store, so the client believes
        // it is signed in until the panel answers 401.
        runTask(f.tokens.saveToken("stale-token"));
        const auto r = runTask(f.api->getUserInfo());
        QVERIFY(!r.isSuccess());
        QCOMPARE(r.statusCode().value_or(0), 401);
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("未登录或登陆已过期"));
        // The sign-out runs detached; wait for its announcement.
        QTRY_VERIFY_WITH_TIMEOUT(f.tokenExpiredCount() >= 1, 5000);
        // Checked only after the wait above, because the cleanup belongs to the detached sign-out.
        // The proxy must be cleaned up exactly once, and the cached token must be gone.
        QCOMPARE(f.proxyCleanups, 1);
        QVERIFY(!f.tokens.cachedToken());
    }

    void subscription() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const auto info = runTask(f.api->getSubscribe());
        QVERIFY(info.isSuccess());
        QCOMPARE(info.data()->planName.value_or(QString()), QStringLiteral("Standard"));
        QVERIFY(info.data()->allowNewPeriod);
        // Compares with the token in the panel's account record, which ties the address to this
        // account and not merely to a well-formed reply.
        QVERIFY(info.data()->subscribeUrl->contains(f.panel.account(kEmail)->subscriptionToken));
        const auto both = runTask(f.api->getUserWithSubscribe());
        QVERIFY(both.isSuccess());
        // 100 GB in bytes is 107374182400. The LL suffix makes the whole product 64-bit; with
        // plain int it would overflow.
        QCOMPARE(both.data()->user.transferEnable, 100LL * 1024 * 1024 * 1024);
        QCOMPARE(both.data()->subscribeInfo.token, info.data()->token);
    }

    // Three callers while one request runs share it; a later call sends a new one.
    void subscriptionRequestIsShared() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script(
            "GET", "/api/v1/user/getSubscribe",
            [&] {
                // The 300 ms delay keeps the first request running while the other callers arrive;
                // with an immediate reply there might be nothing left to share. The script covers
                // two replies, one for the shared request and one for the later call.
                TestResponse slow = TestResponse::json(R"({"data":{"token":"t","plan":null}})");
                slow.delayMs = 300;
                return slow;
            }(),
            2);
        // All three calls are started before the first co_await. Awaiting each one directly would
        // run them one after another, and each would send its own request. The api comes in as a
        // parameter because a coroutine keeps its parameters in its own frame, but not the
        // captures of a lambda.
        auto all = [](UserApi* api) -> QCoro::Task<int> {
            auto a = api->getSubscribe();
            auto b = api->getUserWithSubscribe();
            auto c = api->getSubscribe();
            const auto ra = co_await std::move(a);
            const auto rb = co_await std::move(b);
            const auto rc = co_await std::move(c);
            // Counts expected outcomes, not successes: the middle term is inverted, so two
            // successes and one expected failure add up to 3.
            co_return int(ra.isSuccess()) + int(!rb.isSuccess()) + int(rc.isSuccess());
        };
        // getUserWithSubscribe fails here: the shared data has no e-mail for the user record.
        QCOMPARE(runTask(all(f.api.get())), 3);
        QCOMPARE(f.panel.requestsTo("/api/v1/user/getSubscribe").size(), 1);
        // Once the shared request is done it must no longer count as running; otherwise the next
        // call would join a finished request and return old data instead of sending a new one.
        QVERIFY(!f.api->isSubscribeRequestPending());
        runTask(f.api->getSubscribe());
        QCOMPARE(f.panel.requestsTo("/api/v1/user/getSubscribe").size(), 2);

        // A failing shared request fails every waiting caller; the next call starts afresh.
        f.panel.script("GET", "/api/v1/user/getSubscribe", TestResponse::dropped());
        auto failing = [](UserApi* api) -> QCoro::Task<int> {
            auto a = api->getSubscribe();
            auto b = api->getSubscribe();
            const auto ra = co_await std::move(a);
            const auto rb = co_await std::move(b);
            // Both terms are inverted, so 2 means that neither caller was left waiting or given a
            // success.
            co_return int(!ra.isSuccess()) + int(!rb.isSuccess());
        };
        QCOMPARE(runTask(failing(f.api.get())), 2);
        // A UserApi of its own does not join the shared request.
        UserApi other(f.network.get(), &f.tokens, f.appConfig.service());
        QVERIFY(!other.isSubscribeRequestPending());
    }

    void commConfig() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        auto r = runTask(f.api->getCommConfig());
        QVERIFY(r.isSuccess());
        QVERIFY(r.data()->isTelegram);
        // Limits are held in hundredths of the currency unit, so 10000 stands for 100.00;
        // commConfigReading shows the conversion.
        QCOMPARE(r.data()->withdrawLimit, qint64(10000));
        QCOMPARE(r.data()->withdrawMethods, QStringList({"支付宝", "USDT"}));

        f.panel.script("GET", "/api/v1/user/comm/config", TestResponse::dropped(), 1);
        r = runTask(f.api->getCommConfig());
        QVERIFY(r.isSuccess()); // a transport failure falls back to the defaults
        QCOMPARE(r.data()->currency, QStringLiteral("CNY"));
        // The fallback to defaults is for calls that got no reply. Here the server did answer,
        // with a 500, so the error is passed on.
        f.panel.script("GET", "/api/v1/user/comm/config", TestResponse::json(R"({"message":"no"})", 500));
        QVERIFY(!runTask(f.api->getCommConfig()).isSuccess());

        // For this panel type the configuration is filled in without asking the server. The total
        // of recorded requests, taken before and after the call, shows that nothing was sent to
        // any path.
        const int before = int(f.panel.server().requests().size());
        f.setPanelType(PanelType::sspanelMetron);
        r = runTask(f.api->getCommConfig());
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->currencySymbol, QStringLiteral("¥"));
        QCOMPARE(int(f.panel.server().requests().size()), before);
    }

    void commConfigReading_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("telegram");
        // Input is in whole units and is multiplied by 100, so 50 becomes 5000. Rows that set only
        // a limit also show that a missing telegram field reads as false.
        QTest::newRow("limit 50") << Json{{"commission_withdraw_limit", 50}} << qint64(5000) << false;
        // The limit may arrive as text and under another key: "12.3" becomes 1230.
        QTest::newRow("limit text") << Json{{"withdraw_min_amount", "12.3"}} << qint64(1230) << false;
        // 0.125 is exact in binary, so 12.5 is a true half and must round to 13. Truncation or
        // rounding half to even would give 12.
        QTest::newRow("half rounds away") << Json{{"withdraw_limit", 0.125}} << qint64(13) << false;
        // Text that is no number gives the default 10000, not zero and not an exception.
        QTest::newRow("bad text") << Json{{"withdraw_limit", "abc"}} << qint64(10000) << false;
        // A null under the first key counts as absent, so the search goes on to withdraw_limit and
        // its 2 becomes 200.
        QTest::newRow("null skipped")
            << Json{{"commission_withdraw_limit", nullptr}, {"withdraw_limit", 2}} << qint64(200) << false;
        // True is accepted as the number 1, the text "1" or the word in capitals. Other values are
        // not simply truthy: 2.5 and "0" both read as false.
        QTest::newRow("telegram 1") << Json{{"is_telegram", 1}} << qint64(10000) << true;
        QTest::newRow("telegram '1'") << Json{{"is_telegram", "1"}} << qint64(10000) << true;
        QTest::newRow("telegram TRUE") << Json{{"is_telegram", "TRUE"}} << qint64(10000) << true;
        QTest::newRow("telegram 2.5") << Json{{"is_telegram", 2.5}} << qint64(10000) << false;
        QTest::newRow("telegram '0'") << Json{{"is_telegram", "0"}} << qint64(10000) << false;
    }
    void commConfigReading() {
        QFETCH(Json, input);
        QFETCH(qint64, limit);
        QFETCH(bool, telegram);
        const UserCommConfig c = UserCommConfig::fromJson(input);
        QCOMPARE(c.withdrawLimit, limit);
        QCOMPARE(c.isTelegram, telegram);
        // These checks do not depend on the row and run again with each one. The number 1 in the
        // list becomes the text "1", the rate "0.1" is parsed, and the unreadable rate "x" leaves
        // its field empty instead of becoming 0.
        const UserCommConfig m = UserCommConfig::fromJson(Json{{"withdraw_methods", Json::array({1, "bank"})},
                                                               {"commission_distribution_l1", "0.1"},
                                                               {"commission_distribution_l2", "x"}});
        QCOMPARE(m.withdrawMethods, QStringList({"1", "bank"}));
        QCOMPARE(m.commissionDistributionL1.value_or(-1), 0.1);
        QVERIFY(!m.commissionDistributionL2);
        QVERIFY(UserCommConfig::fromJson(Json{{"withdraw_methods", "a"}}).withdrawMethods.isEmpty());
        // Leniency has limits: a currency of the wrong type throws, while a withdraw_methods value
        // that is no list merely gives an empty one.
        QVERIFY_THROWS_EXCEPTION(std::exception, UserCommConfig::fromJson(Json{{"currency", 5}}));
    }

    void accountSettings() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        LogCapture log;
        f.setPanelType(PanelType::v3board);
        // The new password is the first argument and the current one the second. Both are strings,
        // so swapping them would compile; the body check below catches it.
        auto r = runTask(f.api->changePassword("brand-new-pass", kPassword));
        QVERIFY(r.isSuccess());
        QVERIFY(log.contains("[UserApi] 修改密码开始（panel=v3board）"));
        QVERIFY(log.contains("[UserApi] ✅ 修改密码成功（v2board）"));
        QVERIFY(f.lastBody("/api/v1/user/changePassword") ==
                Json({{"old_password", kPassword.toStdString()}, {"new_password", "brand-new-pass"}}));
        r = runTask(f.api->changePassword("another-pass-1", "wrong"));
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("旧密码有误"));
        // Covers the log of both attempts, the accepted and the refused one.
        QVERIFY(log.leaks({kPassword, "brand-new-pass"}).isEmpty());

        const auto bot = runTask(f.api->getTelegramBotInfo());
        QCOMPARE(bot.data()->value("username", ""), std::string("TelvoDemoBot"));
        // Valid JSON is not enough: data has to be an object, and the plain text "bot" is refused
        // as invalid format. One scripted reply is enough for this single call.
        f.panel.script("GET", "/api/v1/user/telegram/getBotInfo", TestResponse::json(R"({"data":"bot"})"), 1);
        QCOMPARE(runTask(f.api->getTelegramBotInfo()).message().value_or(QString()),
                 QStringLiteral("服务器返回了无效的数据格式"));
        QVERIFY(runTask(f.api->unbindTelegram()).isSuccess());
        // Unlinking changes the account but goes out as a GET, so the method is checked
        // explicitly.
        QCOMPARE(f.panel.requestsTo("/api/v1/user/unbindTelegram").first().method, QByteArray("GET"));
        QVERIFY(runTask(f.api->newPeriod()).isSuccess());
        // A call without arguments still sends an empty JSON object as its body.
        QVERIFY(f.lastBody("/api/v1/user/newPeriod") == Json::object());
        // Has to stay last, because it removes the account that the calls above need.
        QVERIFY(runTask(f.api->deleteAccount()).isSuccess());
        QVERIFY(f.lastBody("/api/v1/user/deleteAccount") == Json::object());
        QVERIFY(!f.panel.account(kEmail));
    }

    void checkin_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("checkedIn");
        QTest::addColumn<qint64>("traffic");
        QTest::addColumn<QString>("message");
        // Already checked in is an answer, not an error: the call succeeds with checkedIn false.
        // The same shape of reply makes updateSettings fail in actionSaysFailed.
        QTest::newRow("already") << TestResponse::json(R"({"data":false,"message":"今日已签到"})") << true
                                 << false << qint64(0) << QStringLiteral("今日已签到");
        QTest::newRow("bare true") << TestResponse::json(R"({"data":true})") << true << true << qint64(0)
                                   << QString();
        QTest::newRow("400 message") << TestResponse::json(R"({"message":"签到未开启"})", 400) << false
                                     << false << qint64(0) << QStringLiteral("签到未开启");
        // A JSON error without a message gets the check-in's own fallback text, while the HTML
        // page in the next row is reported as a network error.
        QTest::newRow("500 no message") << TestResponse::json(R"({"error":1})", 500) << false << false
                                        << qint64(0) << QStringLiteral("签到失败");
        QTest::newRow("500 html") << TestResponse::text("<html></html>", 500, "text/html") << false << false
                                  << qint64(0) << kNetworkError;
        // A traffic value of the wrong type fails the whole call, although data is true. The text
        // "5" is not converted to a number.
        QTest::newRow("traffic a text") << TestResponse::json(R"({"data":true,"traffic":"5"})") << false
                                        << false << qint64(0) << kNetworkError;
    }
    void checkin() {
        QFETCH(TestResponse, reply);
        QFETCH(bool, success);
        QFETCH(bool, checkedIn);
        QFETCH(qint64, traffic);
        QFETCH(QString, message);
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("POST", "/api/v1/user/checkin", reply);
        const auto r = runTask(f.api->checkin());
        QCOMPARE(r.isSuccess(), success);
        if (success) {
            QCOMPARE(r.data()->checkedIn, checkedIn);
            QCOMPARE(r.data()->traffic, traffic);
            QCOMPARE(r.data()->message, message);
        } else {
            QCOMPARE(r.message().value_or(QString()), message);
            // A failed check-in carries no status code, even in the rows where the server answered
            // 400 or 500, so callers have only the message to go by.
            QVERIFY(!r.statusCode());
        }
        QVERIFY(f.lastBody("/api/v1/user/checkin") == Json({{"type", 1}}));
    }

    void luckyCheckin() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const auto r = runTask(f.api->luckyCheckin("GB", 2));
        QVERIFY(r.isSuccess() && r.data()->checkedIn);
        // 2 GB is 2147483648 bytes, one more than a signed 32-bit integer can hold, so the stake
        // also shows that traffic is kept in 64 bits.
        QCOMPARE(r.data()->traffic, 2LL * 1024 * 1024 * 1024);
        // Type 2 marks the staked form, against type 1 for the plain check-in, and amount and unit
        // travel as one text.
        QVERIFY(f.lastBody("/api/v1/user/checkin") == Json({{"type", 2}, {"input", "2GB"}}));
        // Whole amounts are written without decimals and others with two, so 1.5 becomes "1.50GB"
        // and 500 stays "500MB".
        QCOMPARE(UserApi::stakeText("MB", 0.25), QStringLiteral("0.25MB"));
        QCOMPARE(UserApi::stakeText("GB", 1.5), QStringLiteral("1.50GB"));
        QCOMPARE(UserApi::stakeText("MB", 500), QStringLiteral("500MB"));
    }

    void giftCard_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        // The value of a balance card is in hundredths, so 1000 is shown as ¥10.00. The number 1
        // in data counts as success just as true does.
        QTest::newRow("balance") << QByteArray(R"({"data":1,"type":1,"value":1000})") << 200 << true
                                 << QStringLiteral("💰 余额增加 ¥10.00");
        QTest::newRow("traffic") << QByteArray(R"({"data":true,"type":3,"value":50})") << 200 << true
                                 << QStringLiteral("📶 流量增加 50GB");
        QTest::newRow("message only") << QByteArray(R"({"data":true,"message":"好"})") << 200 << true << "好";
        // An unknown card type is still a success. Its value is ignored and a general text is
        // used, so the text "x" does no harm here.
        QTest::newRow("other type") << QByteArray(R"({"data":true,"type":9,"value":"x"})") << 200 << true
                                    << QStringLiteral("✅ 礼品卡兑换成功");
        QTest::newRow("data false") << QByteArray(R"({"data":false})") << 200 << false
                                    << QStringLiteral("礼品卡兑换失败");
        QTest::newRow("server message")
            << QByteArray(R"({"message":"礼品卡已过期"})") << 500 << false << QStringLiteral("礼品卡已过期");
        // For a balance card the value must be a number. The text "ten" turns the whole result
        // into a failure even though data reports success.
        QTest::newRow("balance not a number")
            << QByteArray(R"({"data":1,"type":1,"value":"ten"})") << 200 << false << kNetworkError;
    }
    void giftCard() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(QString, message);
        PanelFixture f;
        f.setPanelType(PanelType::v3board);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("POST", "/api/v1/user/redeemgiftcard", TestResponse::json(body, status));
        const auto r = runTask(f.api->redeemGiftcard("CARD"));
        QCOMPARE(r.isSuccess(), success);
        // The message column serves both outcomes: the text inside the data on success, the error
        // text of the result on failure.
        QCOMPARE(success ? r.data()->message : r.message().value_or(QString()), message);
        QVERIFY(f.lastBody("/api/v1/user/redeemgiftcard") == Json({{"giftcard", "CARD"}}));
    }

    void giftCardAgainstPanel() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.addGiftCard("GIFT", {{"type", 1}, {"value", 1000}, {"balance_cents", 1000}});
        auto r = runTask(f.api->redeemGiftcard("GIFT"));
        QVERIFY(r.isSuccess());
        // The card adds 1000, so 2250 implies that the fake account starts with a balance of 1250;
        // a change to that starting value needs a change here.
        QVERIFY(f.panel.account(kEmail)->user["balance"] == Json(2250));
        // Depends on the first redemption having used up the card, so the same code is now
        // refused.
        r = runTask(f.api->redeemGiftcard("GIFT"));
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("礼品卡无效"));
    }

    // The registry's facades, the other families' clients included, run over the pair it was given.
    void registryRunsOverItsOwnPair() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
        QCOMPARE(registry.network(), f.network.get());
        QCOMPARE(registry.tokens(), &f.tokens);
        // Two calls must give the same object, not a new facade each time. A request shared
        // between callers lives in one UserApi, so separate objects would not join it.
        QCOMPARE(&registry.userApi(), &registry.userApi());
        const ApiResult<User> user = runTask(registry.userApi().getUserInfo());
        QVERIFY(user.isSuccess());
        // Shows that the registry's call arrived at this fixture's panel and was sent once.
        QCOMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 1);
    }

    void xboardGiftCardMessages() {
        // Needs no fixture, because the text is built from the panel type, the card type and the
        // value alone. Numbers and texts both go into the message, and a text appears without its
        // JSON quotes.
        QCOMPARE(UserApi::giftCardResultMessage(PanelType::xboard, 1, Json(5)),
                 QStringLiteral("🎁 兑换成功！获得通用奖励 (价值: 5)"));
        // This type does not use the value, so null is acceptable here.
        QCOMPARE(UserApi::giftCardResultMessage(PanelType::xboard, 2, Json(nullptr)),
                 QStringLiteral("🎉 恭喜！成功开通套餐"));
        QCOMPARE(UserApi::giftCardResultMessage(PanelType::xboard, 3, Json("a")),
                 QStringLiteral("🎊 盲盒开启！获得神秘奖励 (价值: a)"));
    }

private:
    // Optional so that the locale takes effect in initTestCase and not already when the test
    // object is constructed.
    std::optional<ScopedAppLocale> m_locale;
};

// The moc output is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same translation unit.
TELVO_TEST(UserApiTest)
#include "UserApiTest.moc"
