/*
 * Runs the panel API classes against a fake site and checks both the requests they send and the
 * app data they make from the replies. A test that needs the site builds a fixture, adds an
 * account, signs in and then drives the calls through runTask, so each such test starts from its
 * own server state. Failures are staged by scripting a reply for one path or by expiring the
 * sessions on the server. The record-rule tests skip the site and feed JSON text straight to the
 * parsers and mappers. The one state shared between tests is the locale, which has to be in place
 * before a message is compared.
 */
#include "SspanelFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/UserApi.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "panel/sspanel/SspanelJson.h"

#include <QDateTime>
#include <QTest>

Q_DECLARE_METATYPE(TestResponse)

namespace {
// Wraps the given JSON object as the "user" member of a reply and parses it. The text must be
// valid JSON, since the parse result is dereferenced unchecked. The extra text goes in before the
// closing brace, so it has to begin with a comma.
SspanelUserInfo infoOf(const char* user, const char* extra = "") {
    const auto payload = json::parse(QByteArray("{\"user\":") + user + extra + "}");
    return SspanelUserInfo::fromJson(&*payload);
}
} // namespace

// The user, invitation, traffic-log, check-in and shop calls against the fake SSPanel-Metron site.
class SspanelAccountTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    // The site sends the traffic figures as reals and the balance as a text.
    void userInfoAndMapping() {
        SspanelFixture f;
        // The reference points at the server's live record, so a change made through it shows up
        // in the next reply.
        FakeSspanelServer::Account& a = f.panel.addAccount(kSsEmail, kSsPassword);
        // The fraction is there to be cut off: 1073741824.7 must arrive as 1073741824, not rounded
        // up to 1073741825.
        a.transferEnable = 1073741824.7;
        f.signIn(kSsEmail);
        const auto r = runTask(f.api<SSPanelMetronUserApi>().getUserInfo());
        QVERIFY(r.success);
        QCOMPARE(r.data->transferEnable, qint64(1073741824));
        QCOMPARE(r.data->u, qint64(2) * 1024 * 1024 * 1024);
        QCOMPARE(r.data->money, 50.0);
        QVERIFY(r.data->isAbleToCheckin);
        const User user = SSPanelMetronUserApi::toUser(*r.data);
        QCOMPARE(user.username, std::optional<QString>(a.name));
        QCOMPARE(user.expiredAt, std::optional<qint64>(a.classExpire));
        // The subscription link is the lower-case token under the panel's subUrl.
        QCOMPARE(user.subscribeUrl.value_or(QString()), f.panel.baseUrl() + "/link/" + a.subToken.toLower());
        // The Clash link is the plain subscription link with a query added, so both share one
        // token.
        QCOMPARE(r.data->links->clashLink.value_or(QString()), *user.subscribeUrl + "?clash=1");
        // The session travels as a cookie, and "key=" is the part of it that shows the signed-in
        // state was sent along.
        QVERIFY(f.panel.requestsTo("/getuserinfo").first().header("Cookie").contains("key="));
    }

    void userRecordRules_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<qint64>("balance");
        // A user without a plan has an empty planId, which a qint64 column can't hold; the test
        // turns a negative number back into an empty optional.
        QTest::addColumn<qint64>("plan"); // -1 none
        QTest::addColumn<qint64>("transfer");
        // The balance is kept in cents, so the text "12.5" becomes 1250. The class number doubles
        // as the plan id.
        QTest::newRow("money text") << QByteArray("{\"money\":\"12.5\",\"class\":3}") << qint64(1250)
                                    << qint64(3) << qint64(0);
        // 0.125 is exact in binary, so this is a true half: 12.5 cents must round up to 13, where
        // rounding to even would give 12. Class 0 means no plan.
        QTest::newRow("money halves")
            << QByteArray("{\"money\":0.125,\"class\":0}") << qint64(13) << qint64(-1) << qint64(0);
        // Without a "money" member the balance is 0 rather than empty.
        QTest::newRow("transfer text")
            << QByteArray("{\"transfer_enable\":\"1024\"}") << qint64(0) << qint64(-1) << qint64(1024);
        // A real loses its fraction here, unlike money, which is rounded.
        QTest::newRow("transfer real") << QByteArray("{\"transfer_enable\":1073741824.7}") << qint64(0)
                                       << qint64(-1) << qint64(1073741824);
    }
    void userRecordRules() {
        QFETCH(QByteArray, user);
        QFETCH(qint64, balance);
        QFETCH(qint64, plan);
        QFETCH(qint64, transfer);
        const User u = SSPanelMetronUserApi::toUser(infoOf(user.constData()));
        // Comparing with a filled optional also proves that the balance is set, even when it is 0.
        QCOMPARE(u.balance, std::optional<qint64>(balance));
        QCOMPARE(u.planId, plan < 0 ? std::optional<qint64>() : std::optional<qint64>(plan));
        QCOMPARE(u.transferEnable, transfer);
    }

    void malformedUserRecords() {
        // Leniency about types covers only some members. A number may come as text in "money" or
        // "transfer_enable", but a text telegram_id, a numeric passwd or a numeric check-in flag
        // rejects the whole record.
        for (const char* user : {"{\"telegram_id\":\"12\"}", "{\"passwd\":5}", "{\"isAbleToCheckin\":1}"})
            QVERIFY_THROWS_EXCEPTION(std::exception, infoOf(user));
        // A missing reply throws like a malformed one and must not be dereferenced.
        QVERIFY_THROWS_EXCEPTION(std::exception, SspanelUserInfo::fromJson(nullptr));
        // An unreadable expiry leaves the expiry out, not the user.
        QVERIFY(!SSPanelMetronUserApi::toUser(infoOf("{\"class_expire\":\"soon\"}")).expiredAt);
    }

    void subscriptionLinks_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("clash");
        // With nothing but a Clash address to go on, that address serves as the main link too, and
        // no "?clash=1" is added to it.
        QTest::newRow("subInfo clash only")
            << QByteArray("{\"subInfo\":{\"clash\":\"https://s/c\"}}") << "https://s/c"
            << "https://s/c";
        // When the link is built from baseUrl, "/link/" is put between it and the token, and "AbC"
        // is lowered to "abc".
        QTest::newRow("baseUrl without slash")
            << QByteArray("{\"ssrSubToken\":\"AbC\",\"subUrl\":\"\",\"baseUrl\":\"https://p\"}")
            << "https://p/link/abc"
            << "https://p/link/abc?clash=1";
        // A subUrl already contains its path, so only the missing slash and the token are added.
        QTest::newRow("subUrl without slash")
            << QByteArray("{\"ssrSubToken\":\"t\",\"subUrl\":\"https://s/link\"}") << "https://s/link/t"
            << "https://s/link/t?clash=1";
        QTest::newRow("none") << QByteArray("{\"ssrSubToken\":\"\"}") << QString() << QString();
    }
    void subscriptionLinks() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, link);
        QFETCH(QString, clash);
        const auto links = SSPanelMetronUserApi::subscribeLinks(*json::parse(payload));
        // An empty expected link stands for no links object at all, not for an object with an
        // empty link.
        QCOMPARE(bool(links), !link.isEmpty());
        if (links) {
            QCOMPARE(links->link, link);
            QCOMPARE(links->clashLink.value_or(QString()), clash);
        }
    }

    void userFailures() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronUserApi>();
        // The final 1 limits the script to one request; after that the fake site answers normally
        // again.
        f.panel.script("GET", "/getuserinfo", TestResponse::json("{\"ret\":0}"), 1);
        const auto soft = runTask(api.getUserInfo());
        // A reply of ret 0 marks the session invalid but soft. The user reads that the sign-in has
        // expired, yet no token expiry is reported, as the count at the end of this test shows.
        QVERIFY(soft.sessionInvalid && soft.softFailure);
        QCOMPARE(soft.message.value_or(QString()), QStringLiteral("登录已过期，请重新登录"));
        // Here ret says success but the user record is absent, so the complaint is about the data
        // format and not about the session.
        f.panel.script("GET", "/getuserinfo", TestResponse::json("{\"ret\":1,\"info\":{}}"), 1);
        QCOMPARE(runTask(api.getUserInfo()).message.value_or(QString()),
                 QStringLiteral("服务器返回了无效的数据格式"));
        // No count is given, so the resend is dropped as well. With a count of 1 the second
        // attempt would reach the normal handler and the call would succeed.
        f.panel.script("GET", "/getuserinfo", TestResponse::dropped()); // a GET is sent again once

        QCOMPARE(runTask(api.getUserInfo()).message.value_or(QString()),
                 QStringLiteral("获取用户信息失败，请稍后重试"));
        // None of the three failures above may count as an expired token.
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    void inviteAndTrafficLog() {
        SspanelFixture f;
        FakeSspanelServer::Account& a = f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronUserApi>();
        const auto invite = runTask(api.getInviteInfo());
        QVERIFY(invite.success);
        QCOMPARE(invite.data->code.value_or(QString()), a.inviteCode);
        QCOMPARE(invite.data->inviteGetMoney, qint64(2));
        QCOMPARE(invite.data->paybacksSum, 12.5);
        // The invitation request carries no form fields, only the session.
        QVERIFY(f.panel.requestsTo("/getuserinviteinfo").first().body.isEmpty());

        const auto logs = runTask(api.getTrafficLogs());
        QVERIFY(logs.success);
        QCOMPARE(logs.data->size(), 2);
        QCOMPARE(logs.data->first().nodeName, QStringLiteral("Demo Tokyo"));
        QCOMPARE(logs.data->first().traffic, QStringLiteral("512.00MB"));
        QCOMPARE(f.panel.requestsTo("/user/ajax_data/table/traffic_log").first().header("X-Requested-With"),
                 QByteArray("XMLHttpRequest"));
        // One row whose log_time is not a number fails the whole list with the general message;
        // the row is not skipped.
        a.trafficLog = FakeSspanelServer::Doc::array({{{"log_time", "yesterday"}}});
        QCOMPARE(runTask(api.getTrafficLogs()).message.value_or(QString()),
                 QStringLiteral("获取流量日志失败，请稍后重试"));
        // A message the site puts under "error" is shown as it is, in place of the general text
        // used for the unreadable row above.
        f.panel.script("GET", "/user/ajax_data/table/traffic_log",
                       TestResponse::json("{\"error\":{\"message\":\"无权\"}}"));
        QCOMPARE(runTask(api.getTrafficLogs()).message.value_or(QString()), QStringLiteral("无权"));
    }

    void passwordChangeReplies() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronUserApi>();
        // The new password comes first and the current one second.
        QVERIFY(runTask(api.changePassword("new-password-1", kSsPassword)).success);
        QCOMPARE(f.formKeys("/user/password"), QStringList({"oldpwd", "pwd", "repwd"}));
        // An HTML page with status 200 where JSON is due is worded as an expired sign-in, but
        // sessionInvalid stays false, so the page alone does not count as proof of a lost session.
        f.panel.script("POST", "/user/password", TestResponse::text("<html>login</html>", 200, "text/html"),
                       1);
        const auto html = runTask(api.changePassword("x", "y"));
        QCOMPARE(html.message.value_or(QString()), QStringLiteral("登录已过期，请重新登录"));
        QVERIFY(!html.sessionInvalid);
        f.panel.expireSessions();
        // With the session really gone, the same call sets sessionInvalid and the expiry is
        // reported once.
        QVERIFY(runTask(api.changePassword("x", "y")).sessionInvalid);
        QCOMPARE(f.tokenExpiredCount(), 1);
    }

    // The site's own check-in form, through the user facade the check-in screen calls.
    void checkinThroughFacade() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        // The facade gets the fixture's network, tokens and configuration, so it works with the
        // session that signIn has just opened.
        UserApi userApi(f.network.get(), &f.tokens, f.appConfig.service());
        const auto first = runTask(userApi.checkin());
        QVERIFY(first.isSuccess() && first.data()->checkedIn);
        QCOMPARE(first.data()->message, QStringLiteral("获得了 256MB 流量"));
        QCOMPARE(f.panel.requestsTo("/user/checkin").size(), 1);
        // The facade must go to the site's own path and leave the general API path alone.
        QVERIFY(f.panel.requestsTo("/api/v1/user/checkin").isEmpty());
        // The second check-in is a refusal by the site, passed on in its own words, not a
        // transport error.
        const auto again = runTask(userApi.checkin());
        QVERIFY(!again.isSuccess());
        QCOMPARE(again.message().value_or(QString()), QStringLiteral("您似乎已经签到过了..."));
        f.panel.expireSessions();
        // Through the facade a lost session appears as status 401, not as the sessionInvalid flag
        // the panel classes use.
        QCOMPARE(runTask(userApi.checkin()).statusCode(), std::optional<int>(401));
    }

    void shopOffersFromPanel() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        const auto r = runTask(f.api<SSPanelMetronShopApi>().getShopPlans());
        QVERIFY(r.success);
        QCOMPARE(r.data->size(), 2);
        const SspanelPlanOffer& standard = r.data->at(0);
        QCOMPARE(standard.classId, qint64(1));
        QCOMPARE(standard.name, QStringLiteral("Standard"));
        // Offer prices are in cents, so 1500 is 15.00. The monthly and yearly shops of one class
        // are gathered in a single offer, each period with its own shop id.
        QCOMPARE(standard.month.price, std::optional<qint64>(1500));
        QCOMPARE(standard.year.shopId, std::optional<qint64>(2));
        QCOMPARE(standard.traffic, qint64(100));
        QCOMPARE(standard.description.value_or(QString()), QStringLiteral("check-100 GB;check-3 devices"));
        QCOMPARE(r.data->at(1).month.price, std::optional<qint64>(4500));
        // A lost session on the shop list leaves the offers empty.
        f.panel.expireSessions();
        QVERIFY(runTask(f.api<SSPanelMetronShopApi>().getShops()).sessionInvalid);
        // The data must still be set here, holding an empty list, because it is dereferenced
        // without a check.
        QVERIFY(runTask(f.api<SSPanelMetronShopApi>().getShopPlans()).data->isEmpty());
    }

    void shopRecordRules() {
        const auto shop = [](const char* text) {
            return SspanelShop::fromJson(*json::parse(QByteArray(text)));
        };
        QCOMPARE(shop("{\"price\":\"12.5\"}").price, 12.5);
        // 19.995 must come to 2000 cents; cutting off the fraction would give 1999.
        QCOMPARE(sspaneljson::cents(19.995), qint64(2000));
        // Content that isn't JSON is kept as plain text, and the fields normally read from it stay
        // empty, so the shop itself survives.
        const SspanelShop raw = shop("{\"content\":\"not json\"}");
        QCOMPARE(raw.contentExtra.value_or(QString()), QStringLiteral("not json"));
        QVERIFY(!raw.expire && !raw.shopClass);
        // The site sends "content" as JSON packed inside a JSON string, hence the doubled
        // escaping. Bandwidth may be text or a real, and 100.7 is cut to 100.
        const SspanelShop textBandwidth = shop("{\"content\":\"{\\\"bandwidth\\\":\\\"100\\\"}\"}");
        const SspanelShop realBandwidth = shop("{\"content\":\"{\\\"bandwidth\\\":100.7}\"}");
        QCOMPARE(textBandwidth.bandwidth, qint64(100));
        QCOMPARE(realBandwidth.bandwidth, qint64(100));
        // Pairs on either side of each limit: up to 31 days is a month, 32 to 93 a quarter, 94 to
        // 186 half a year, and from 187 a year. Zero days means a one-time purchase.
        const QList<std::pair<qint64, QString>> cycles{{0, "onetime"},  {31, "month"},     {32, "quarter"},
                                                       {93, "quarter"}, {94, "half_year"}, {186, "half_year"},
                                                       {187, "year"}};
        for (const auto& [days, cycle] : cycles)
            QCOMPARE(SSPanelMetronShopApi::cycleForExpire(days), cycle);
        // Shops 1 and 3 share class 3 and must merge into one offer, with 180 days filling the
        // half-year slot and 365 the year slot. Class 1 comes second in the list but first in the
        // result, so offers are ordered by class.
        QList<SspanelShop> shops{
            shop("{\"id\":1,\"name\":\"半年\",\"content\":\"{\\\"class\\\":3,\\\"expire\\\":180}\"}"),
            shop("{\"id\":2,\"name\":\"Basic 月\",\"content\":\"{\\\"class\\\":1,\\\"expire\\\":30}\"}"),
            shop("{\"id\":3,\"name\":\"x\",\"content\":\"{\\\"class\\\":3,\\\"expire\\\":365}\"}")};
        const auto offers = SSPanelMetronShopApi::offersFromShops(shops);
        QCOMPARE(offers.size(), 2);
        // The period word is removed from "Basic 月". A name that is nothing but a period word,
        // such as "半年", is kept, since removing it would leave the offer nameless.
        QCOMPARE(offers[0].name, QStringLiteral("Basic"));
        QCOMPARE(offers[1].name, QStringLiteral("半年"));
        QCOMPARE(offers[1].halfYear.shopId, std::optional<qint64>(1));
        QCOMPARE(offers[1].year.shopId, std::optional<qint64>(3));
        SspanelCouponResult coupon;
        // The percentage is read from text that may have a space before the sign; text without a
        // number gives 0, which means no discount.
        coupon.credit = QStringLiteral("85 %");
        QCOMPARE(coupon.discountPercent(), 85);
        coupon.credit = QStringLiteral("none");
        QCOMPARE(coupon.discountPercent(), 0);
    }

    void configuredPlansWin() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        // The configuration is replaced after sign-in and before the shop call, so the plans take
        // effect without a new session.
        f.appConfig.set(ScopedAppConfig::withPanel(PanelType::sspanelMetron, [](AppConfig& c) {
            // Class 2 is listed before class 1 to show that configured plans are sorted too.
            // "month" and "Month" name the same cycle, and the first entry wins: price 9.9 and
            // shop 7, not price 1 and shop 8.
            const Json plans =
                *json::parse(QByteArray("[{\"classId\":2,\"name\":\"Max\",\"periods\":[{\"cycle\":\"month\","
                                        "\"price\":9.9,\"shopId\":7,\"bandwidth\":0},"
                                        "{\"cycle\":\"Month\",\"price\":1,\"shopId\":8}]},"
                                        "{\"classId\":1,\"name\":\"Lite\",\"periods\":[{\"cycle\":\"year\","
                                        "\"price\":99,\"shopId\":9,\"bandwidth\":50}]}]"));
            c.sspanelMetronShop = parseSspanelShopPlans(&plans);
        }));
        const auto r = runTask(f.api<SSPanelMetronShopApi>().getShopPlans());
        QCOMPARE(f.panel.requestsTo("/getusershops").size(), 1); // still asked
        QCOMPARE(r.data->size(), 2);
        QCOMPARE(r.data->at(0).name, QStringLiteral("Lite"));
        QCOMPARE(r.data->at(0).year.traffic, std::optional<qint64>(50));
        // Configured prices are in whole currency units and become cents: 9.9 gives 990.
        QCOMPARE(r.data->at(1).month.price, std::optional<qint64>(990));
        QCOMPARE(r.data->at(1).month.shopId, std::optional<qint64>(7));
        // A configured bandwidth of 0 leaves the period without a traffic figure of its own, while
        // the offer's total is a plain 0.
        QVERIFY(!r.data->at(1).month.traffic);
        QCOMPARE(r.data->at(1).traffic, qint64(0));
    }

    // "/user/buy" answers ret and msg only; the account changes, which a fresh user load shows.
    void purchaseByBalance() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto shop = f.api<SSPanelMetronShopApi>();
        const auto coupon = runTask(shop.checkCoupon("SPRING15", 3));
        QVERIFY(coupon.success && coupon.data->success);
        QCOMPARE(coupon.data->discountPercent(), 15);
        // A refused coupon comes back with the site's own message.
        QCOMPARE(runTask(shop.checkCoupon("NOPE", 3)).message.value_or(QString()),
                 QStringLiteral("优惠码无效"));

        const auto bought = runTask(shop.buyShop(3, QStringLiteral("SPRING15")));
        QVERIFY(bought.success && bought.data->success);
        QCOMPARE(bought.message.value_or(QString()), QStringLiteral("购买成功"));
        QCOMPARE(f.formKeys("/user/buy"), QStringList({"shop", "coupon", "autorenew"}));
        const auto user = runTask(f.api<SSPanelMetronUserApi>().getUserInfo());
        QCOMPARE(user.data->userClass, qint64(2));
        // The coupon takes 15 percent off the price of 45, so 38.25 is paid and 11.75 of the
        // starting 50 remains. QCOMPARE compares doubles with a tolerance, so the product need not
        // match to the last bit.
        QCOMPARE(user.data->money, 50 - 45 * 0.85);

        // This relies on the purchase above having used up most of the balance; what is left no
        // longer covers shop 2.
        const auto poor = runTask(shop.buyShop(2, std::nullopt));
        QVERIFY(!poor.success);
        QVERIFY(poor.message.value_or(QString()).contains(QStringLiteral("余额不足")));
        // Without a coupon the field is left out of the form entirely.
        QCOMPARE(f.formKeys("/user/buy"), QStringList({"shop", "autorenew"}));

        const auto records = runTask(shop.getBoughtRecords());
        QVERIFY(records.success);
        // Only the paid purchase is recorded; the one refused for lack of balance leaves no row.
        QCOMPARE(records.data->size(), 1);
        QCOMPARE(records.data->first().shopName, QStringLiteral("Pro 月付"));
    }

    void paymentAndBillingTables() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto shop = f.api<SSPanelMetronShopApi>();
        const auto pay = runTask(shop.purchaseWithPayment("pay_alipay", 0, 25, std::nullopt));
        QVERIFY(pay.success && pay.data->type == QStringLiteral("url") && pay.data->url);
        // The amount is sent with two decimals, so 25 becomes "25.00".
        QCOMPARE(f.formValue("/user/payment/purchase", "price"), QStringLiteral("25.00"));
        // A null QString equals an empty one, so this check alone can't tell an empty field from
        // an absent one. The key list that follows shows that shopcoupon is sent even without a
        // coupon, unlike in the "/user/buy" form.
        QCOMPARE(f.formValue("/user/payment/purchase", "shopcoupon"), QString());
        QCOMPARE(f.formKeys("/user/payment/purchase"),
                 QStringList({"price", "type", "client", "shopid", "shopauto", "shopcoupon"}));
        // The table words the amount in "total".
        const auto records = runTask(shop.getPayRecords());
        QCOMPARE(records.data->size(), 1);
        QCOMPARE(records.data->first().price, QStringLiteral("25.00元"));
        // The row belongs to the payment started above, so the purchase has to come before the
        // table is read.
        QCOMPARE(records.data->first().tradeNo, *pay.data->tradeNo);

        const auto charges = runTask(shop.getChargeLogs());
        QCOMPARE(charges.data->size(), 1);
        QCOMPARE(charges.data->first().number, 50.0);
        // A successful reply with no codes is an empty list, not a failure.
        f.panel.script("POST", "/getChargeLog", TestResponse::json("{\"ret\":1,\"codes\":[]}"), 1);
        QVERIFY(runTask(shop.getChargeLogs()).data->isEmpty());
        // A table reply with neither rows nor an error message falls back to the general failure
        // text.
        f.panel.script("GET", "/user/ajax_data/table/paylist", TestResponse::json("{\"error\":null}"), 1);
        QCOMPARE(runTask(shop.getPayRecords()).message.value_or(QString()), QStringLiteral("请求失败"));
        // For the payment table an HTML page is named as such, where the password change words it
        // as an expired sign-in.
        f.panel.script("GET", "/user/ajax_data/table/paylist", TestResponse::text("<html>", 200, "text/html"),
                       1);
        QCOMPARE(runTask(shop.getPayRecords()).message.value_or(QString()),
                 QStringLiteral("服务器返回了 HTML 页面"));
        f.panel.expireSessions();
        QVERIFY(runTask(shop.getChargeLogs()).sessionInvalid); // 200 {"ret": -1}
        QVERIFY(runTask(shop.getPayRecords()).sessionInvalid); // 302 to the sign-in page
        // Two calls in a row find the session gone, but the expiry may be reported only once.
        QCOMPARE(f.tokenExpiredCount(), 1);
    }

private:
    // Optional so that the locale is switched in initTestCase and restored in cleanupTestCase, not
    // tied to the lifetime of the test object.
    std::optional<ScopedAppLocale> m_locale;
};

// The .moc include has to follow the class, because a Q_OBJECT class declared in a .cpp file gets
// its meta-object code from there.
TELVO_TEST(SspanelAccountTest)
#include "SspanelAccountTest.moc"
