/*
 * Drives the sign-in, user data, check-in, gift card and Telegram calls of the real client against
 * a fake panel that answers in the manner of a chosen server family. Most tests register an
 * account, sign it in, make a call and compare its result with what the panel recorded. The
 * fixture's counters for expired tokens and proxy cleanups show whether a refusal was taken for a
 * lost session, which is the distinction several tests turn on.
 */
#include "PanelFixture.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "panel/CommApi.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("erin@example.com");
const QString kPassword = QStringLiteral("erins-password");

} // namespace

// The token-style operations against each server family as it really answers: 403 for a lost
// session, 500 {"message"} (v2board family) or {"status": "fail"} (Xboard) for business errors,
// Xboard's success wrapper, and user records without the members those servers leave out.
class PanelFamiliesTest : public QObject {
    Q_OBJECT
private slots:
    void signIn_data() { addServerFamilies(); }
    // Covers the whole sign-in path: the token is stored, user/info is fetched with it and the
    // user is cached, all within the one login call. The refusals come last and must leave the
    // session bookkeeping alone.
    void signIn() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        const AuthResult ok = runTask(f.auth->login(kEmail, kPassword));
        QVERIFY(ok.success);
        // Stored and sent exactly as received (Xboard's already carries "Bearer ").
        const QString authData = f.panel.account(kEmail)->authData;
        QCOMPARE(f.tokens.cachedToken().value_or(QString()), authData);
        // No other call was made before this, so the last request to user/info was sent by the
        // login itself.
        QCOMPARE(QString::fromUtf8(f.panel.requestsTo("/api/v1/user/info").last().header("Authorization")),
                 authData);
        QVERIFY(f.auth->cachedUser());
        QVERIFY(!f.auth->cachedUser()->id); // user/info of these servers carries no id

        // Both refusals carry the panel's own words, which the client passes on unchanged.
        const AuthResult wrong = runTask(f.auth->login(kEmail, "nope"));
        QCOMPARE(wrong.message.value_or(QString()), QStringLiteral("邮箱或密码错误"));
        const AuthResult invalid = runTask(f.auth->registerAccount("not-an-email", "long-password"));
        QCOMPARE(invalid.message.value_or(QString()), QStringLiteral("邮箱格式不正确"));
        QCOMPARE(f.tokenExpiredCount(), 0); // refusals of guest calls are not lost sessions
        QCOMPARE(f.proxyCleanups, 0);
    }

    void lostSession_data() { addServerFamilies(); }
    // Walks through what follows a rejected token: the call fails with the panel's message, the
    // cleanup runs, the token is dropped and an event is sent.
    void lostSession() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        // The token is saved on the client without the panel having issued it, so the next call
        // goes out signed in and is refused.
        runTask(f.tokens.saveToken("expired-token"));
        const auto r = runTask(f.api->getSubscribe());
        QCOMPARE(r.statusCode().value_or(0), 403);
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("未登录或登陆已过期"));
        // The cleanup finishes some time after the call returns, so the test waits up to five
        // seconds. The checks of token and event rely on this wait and must stay below it.
        QTRY_COMPARE_WITH_TIMEOUT(f.proxyCleanups, 1, 5000);
        QVERIFY(!f.tokens.cachedToken());
        // At least one event is asked for, not exactly one; the cleanup, in contrast, has to run
        // exactly once.
        QVERIFY(f.tokenExpiredCount() >= 1);
    }

    // A 403 block page of nginx is a route problem, not a lost session.
    void nginxBlockIsNotALostSession() {
        PanelFixture f(FakePanelFamily::v2board);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // Status 403 is the same as for a lost session in these families, so the client has to
        // tell the two apart by the body.
        f.panel.script("GET", "/api/v1/user/info",
                       TestResponse::text("<html><center>nginx</center></html>", 403, "text/html"));
        const auto r = runTask(f.api->getUserInfo());
        // The client reports the block page as 502, so callers that look at the status do not see
        // a 403.
        QCOMPARE(r.statusCode().value_or(0), 502);
        QCOMPARE(f.tokenExpiredCount(), 0);
        QVERIFY(f.tokens.cachedToken());
    }

    void userData_data() { addServerFamilies(); }
    void userData() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const auto info = runTask(f.api->getUserInfo());
        QVERIFY(info.isSuccess());
        // These members must be absent, not filled with empty defaults, when the server does not
        // send them.
        QVERIFY(!info.data()->token && !info.data()->subscribeUrl && !info.data()->u);
        const auto both = runTask(f.api->getUserWithSubscribe());
        QVERIFY(both.isSuccess());
        // The combined call fills in u and d, which the plain user record of the same panel leaves
        // out.
        QVERIFY(both.data()->user.u && both.data()->user.d);
        QCOMPARE(both.data()->subscribeInfo.planName.value_or(QString()), QStringLiteral("Standard"));
        const auto config = runTask(f.api->getCommConfig());
        QVERIFY(config.isSuccess());
        QCOMPARE(config.data()->withdrawLimit, qint64(10000)); // none sent: the default
    }

    void businessErrors_data() { addServerFamilies(); }
    void businessErrors() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // The new password comes first and the old one second. Swapping them would still compile,
        // as both are text.
        auto r = runTask(f.api->changePassword("new-password-9", "wrong-old"));
        QVERIFY(!r.isSuccess());
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("旧密码有误"));
        // The client keeps the status of the family: 400 on Xboard and 500 on the others, with the
        // same message on both.
        QCOMPARE(r.statusCode().value_or(0), family == FakePanelFamily::xboard ? 400 : 500);
        // The failed attempt changed nothing, so the first password still works as the old one.
        QVERIFY(runTask(f.api->changePassword("new-password-9", kPassword)).isSuccess());
        QVERIFY(runTask(f.api->updateSettings(Json{{"remind_traffic", 0}})).isSuccess());
        QVERIFY(runTask(f.api->getTelegramBotInfo()).isSuccess());
        CommApi comm(f.network.get(), &f.tokens, f.appConfig.service());
        QVERIFY(runTask(comm.sendEmailCode(kEmail)).isSuccess());
        // Neither the refusal with 400 or 500 nor the calls after it may count as a lost session.
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    // A second check-in on the same day is still a successful call. What tells the two apart is
    // the checkedIn flag, so callers must not go by success alone.
    void checkinOnV3board() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        auto r = runTask(f.api->checkin());
        QVERIFY(r.isSuccess() && r.data()->checkedIn);
        QCOMPARE(r.data()->message, QStringLiteral("签到成功"));
        r = runTask(f.api->checkin());
        QVERIFY(r.isSuccess() && !r.data()->checkedIn);
        QCOMPARE(r.data()->message, QStringLiteral("今日已签到，明天再来吧"));
    }

    // The value 1000 is in cents and appears as ¥10.00. On Xboard the text starts with a success
    // line, followed by one line per reward.
    void giftCards_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<QString>("message");
        QTest::newRow("v2boardXiao") << FakePanelFamily::v2boardXiao << QStringLiteral("💰 余额增加 ¥10.00");
        QTest::newRow("v3board") << FakePanelFamily::v3board << QStringLiteral("💰 余额增加 ¥10.00");
        QTest::newRow("xboard") << FakePanelFamily::xboard
                                << QStringLiteral(
                                       "兑换成功\n💰 余额增加 ¥10.00\n📶 流量增加 10 GB\n📅 有效期延长 30 天");
    }
    // Redeems one card twice: the first call has to word the reward, the second has to pass on the
    // panel's refusal of a used card.
    void giftCards() {
        QFETCH(FakePanelFamily, family);
        QFETCH(QString, message);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const bool xboard = family == FakePanelFamily::xboard;
        // The families describe a card differently: Xboard has an object of named rewards, the
        // others a type number with one value. 10 × 1024³ bytes becomes the 10 GB of the expected
        // text.
        Json card = xboard ? Json{{"rewards",
                                   {{"balance", 1000},
                                    {"transfer_enable", 10LL * 1024 * 1024 * 1024},
                                    {"expire_days", 30}}}}
                           : Json{{"type", 1}, {"value", 1000}};
        f.panel.addGiftCard("CARD-1", card);
        // Xboard takes the code through a method of its own, so the test picks the call by family
        // and not just the card.
        const auto r =
            runTask(xboard ? f.api->redeemGiftcardCode("CARD-1") : f.api->redeemGiftcard("CARD-1"));
        QVERIFY(r.isSuccess());
        QCOMPARE(r.data()->message, message);
        const auto again =
            runTask(xboard ? f.api->redeemGiftcardCode("CARD-1") : f.api->redeemGiftcard("CARD-1"));
        QCOMPARE(again.message().value_or(QString()), QStringLiteral("礼品卡无效"));
        // The whole body is compared, so a further member in the request would fail here.
        if (xboard)
            QVERIFY(f.lastBody("/api/v1/user/gift-card/redeem") == Json({{"code", "CARD-1"}}));
    }

    // Xboard has no unbinding route: the client says so in the app's language without asking.
    void unbindTelegram_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("refusal"); // empty: the panel unbinds
        QTest::newRow("documented") << FakePanelFamily::documented << "en" << QString();
        QTest::newRow("v2boardXiao") << FakePanelFamily::v2boardXiao << "en" << QString();
        QTest::newRow("v3board") << FakePanelFamily::v3board << "en" << QString();
        QTest::newRow("xboard en") << FakePanelFamily::xboard << "en"
                                   << "Unbinding Telegram is not available on this panel";
        QTest::newRow("xboard zh_TW") << FakePanelFamily::xboard << "zh_TW"
                                      << "目前面板不支援解除綁定 Telegram";
    }
    // Checks the result together with the requests the panel saw, since a refusal made by the
    // client and one made by the server would look alike to the caller.
    void unbindTelegram() {
        QFETCH(FakePanelFamily, family);
        QFETCH(QString, locale);
        QFETCH(QString, refusal);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // An id is bound first, so that the null found afterwards proves the panel unbound it.
        f.panel.account(kEmail)->user["telegram_id"] = 4242;
        const AppLocale previous = currentAppLocale();
        setCurrentAppLocale(AppLocale::fromTag(locale));
        const auto r = runTask(f.api->unbindTelegram());
        // The locale is put back before the first check, because a failing QVERIFY leaves the
        // function at once and would pass the changed locale on to later tests.
        setCurrentAppLocale(previous);
        const auto requests = f.panel.requestsTo("/api/v1/user/unbindTelegram");
        if (refusal.isEmpty()) {
            QVERIFY(r.isSuccess());
            QCOMPARE(requests.size(), 1);
            QVERIFY(f.panel.account(kEmail)->user["telegram_id"].is_null());
        } else {
            QVERIFY(!r.isSuccess());
            QCOMPARE(r.message().value_or(QString()), refusal);
            QVERIFY(requests.isEmpty());
        }
    }

    // The documented family answers the gift-card path the client sends.
    void giftCardCodeOnDocumentedPanel() {
        // With no argument the fixture takes the documented family. Its rewards are a list of type
        // and value pairs, not an object.
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.addGiftCard("CARD-2",
                            Json{{"rewards", Json::array({Json{{"type", "balance"}, {"value", 500}}})}});
        const auto r = runTask(f.api->redeemGiftcardCode("CARD-2"));
        QVERIFY2(r.isSuccess(), qPrintable(r.message().value_or(QString())));
        // Rewards in list form are written as they come: 500 stays 500 and is not turned into
        // ¥5.00.
        QCOMPARE(r.data()->message, QStringLiteral("兑换成功\nbalance: 500"));
    }

    // Five members give three lines: the plan id and its 90 days share one, and a balance of 0
    // gives none.
    void xboardRewardLines() {
        const QStringList lines = UserApi::xboardRewardLines(Json{{"device_limit", 2},
                                                                  {"reset_package", true},
                                                                  {"plan_id", 3},
                                                                  {"plan_validity_days", 90},
                                                                  {"balance", 0}});
        QCOMPARE(lines, QStringList({"📱 设备数增加 2 台", "🔄 流量已重置，本月已用流量清零",
                                     "🎉 恭喜！套餐已开通（90 天）"}));
        // Something other than an object gives no lines and no error.
        QVERIFY(UserApi::xboardRewardLines(Json::array()).isEmpty());
    }
};

TELVO_TEST(PanelFamiliesTest)
#include "PanelFamiliesTest.moc"
