/*
 * Exercises the shop part of the client, from the plan list through orders, payment, deposits and
 * coupons, with real requests to a fake panel. Some tests let the panel act as a server family
 * does and follow an order through its states; others script one reply and check how the client
 * reads it. Results are checked on both sides: what the caller gets, and what the panel recorded.
 * Messages are compared as Chinese text, so the locale is fixed before the first test and released
 * after the last.
 */
#include "PanelFixture.h"
#include "support/FakeSspanelServer.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/PlanApi.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("iris@example.com");
const QString kPassword = QStringLiteral("iris-password");

// The status a family uses when it refuses a request on business grounds. Validation failures are
// separate and come as 422.
int businessStatus(FakePanelFamily family) {
    return family == FakePanelFamily::xboard ? 400 : 500;
}

// A signed-in account on a fake panel of the family, with the shop facade.
struct ShopFixture : PanelFixture {
    // The base fixture is complete before this member is built, so the network pointer is valid
    // here; the shop is also destroyed before it.
    PlanApi shop{network.get(), &tokens, appConfig.service()};
    explicit ShopFixture(FakePanelFamily family, int ports = 1) : PanelFixture(family, ports) {
        panel.addAccount(kEmail, kPassword);
        signIn(kEmail);
    }
    // Takes whatever result type has a message method, and gives an empty text when there is no
    // message.
    QString message(const auto& result) const { return result.message().value_or(QString()); }
};

TestResponse jsonBody(const char* body, int status = 200) {
    return TestResponse::json(QByteArray(body), status);
}
} // namespace

// The token-style shop against each server family as it answers.
class PlanApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Releases the locale when the last test is done, not when the test object happens to be
    // destroyed.
    void cleanupTestCase() { m_locale.reset(); }
    // The prices of an unlisted plan are not compared, so the zeros in those rows are mere
    // fillers, while -1 in a listed row says the plan has no such price.
    void planPriceForms_data() {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<qint64>("monthPrice"); // -1: none
        QTest::addColumn<qint64>("yearPrice");
        QTest::newRow("cents") << QByteArray(R"({"id":3,"name":"A","month_price":1500,"year_price":15000})")
                               << true << 1500LL << 15000LL;
        // A fraction of a cent is rounded, not refused: 1499.5 becomes 1500.
        QTest::newRow("real cents round")
            << QByteArray(R"({"id":3,"name":"A","month_price":1499.5})") << true << 1500LL << -1LL;
        // Prices inside the object are in whole units, as number or text, and are turned into
        // cents: 20 gives 2000 and "199.9" gives 19990.
        QTest::newRow("prices object in units")
            << QByteArray(R"({"id":3,"name":"A","prices":{"monthly":20,"yearly":"199.9"}})") << true << 2000LL
            << 19990LL;
        // Had the object won, the price would be 2000; the 1500 shows that the direct key is used
        // as it stands.
        QTest::newRow("direct key wins")
            << QByteArray(R"({"id":3,"name":"A","month_price":1500,"prices":{"monthly":20}})") << true
            << 1500LL << -1LL;
        QTest::newRow("hidden by 0") << QByteArray(R"({"id":3,"name":"A","month_price":1,"show":0})") << false
                                     << 0LL << 0LL;
        QTest::newRow("hidden by false")
            << QByteArray(R"({"id":3,"name":"A","show":false})") << false << 0LL << 0LL;
        // Only the number 0 and false are shown here to hide a plan. The text "0" does not, so
        // this plan stays listed, without prices.
        QTest::newRow("text show stays")
            << QByteArray(R"({"id":3,"name":"A","show":"0"})") << true << -1LL << -1LL;
        // The id has to be a number; the text "3" is not converted.
        QTest::newRow("text id is dropped") << QByteArray(R"({"id":"3","name":"A"})") << false << 0LL << 0LL;
        QTest::newRow("no name is dropped") << QByteArray(R"({"id":3})") << false << 0LL << 0LL;
        QTest::newRow("not an object is dropped") << QByteArray(R"("plan")") << false << 0LL << 0LL;
    }
    void planPriceForms() {
        QFETCH(QByteArray, plan);
        QFETCH(bool, listed);
        QFETCH(qint64, monthPrice);
        QFETCH(qint64, yearPrice);
        ShopFixture f(FakePanelFamily::v2board);
        // A readable plan beside it shows that one bad plan does not empty the shop.
        f.panel.setPlans(FakeTokenPanel::Doc::parse(
            QByteArray(R"([{"id":1,"name":"Good","month_price":100},)") + plan + "]"));
        // The capture starts before the fetch, so it sees the line written for a plan that is
        // skipped.
        LogCapture log;
        const auto plans = runTask(f.shop.fetchPlans());
        QVERIFY2(plans.isSuccess(), qPrintable(f.message(plans)));
        // The good plan counts as one, so a listed plan makes two.
        QCOMPARE(plans.data()->size(), listed ? 2 : 1);
        QCOMPARE(plans.data()->first().name, QStringLiteral("Good"));
        // The row's name decides what is expected: a name ending in "dropped" must leave a log
        // line, while a hidden plan must vanish without one. Renaming a row can thus change the
        // test.
        const bool unreadable = QByteArray(QTest::currentDataTag()).endsWith("dropped");
        QCOMPARE(log.contains(QStringLiteral("[PlanApi] 跳过无法读取的套餐")), unreadable);
        if (!listed)
            return;
        // The row's plan was placed after the good one, and the client keeps the order of the
        // reply.
        const Plan& p = plans.data()->last();
        QCOMPARE(p.monthPrice.value_or(-1), monthPrice);
        QCOMPARE(p.yearPrice.value_or(-1), yearPrice);
    }

    void emptyPlanData() {
        ShopFixture f(FakePanelFamily::documented);
        // Null data and an empty list under "plans" both mean a shop with nothing to sell, not a
        // failed call.
        for (const char* body : {R"({"data":null})", R"({"data":{"plans":[]}})"}) {
            f.panel.script("GET", "/api/v1/user/plan/fetch", jsonBody(body), 1);
            const auto plans = runTask(f.shop.fetchPlans());
            QVERIFY(plans.isSuccess());
            QVERIFY(plans.data()->isEmpty());
        }
    }

    void orderLifecycle_data() { addServerFamilies(); }
    // Follows one order from creation to its cancellation, and the steps depend on each other: the
    // order left open makes the second creation fail, the checkout needs it unpaid, and the
    // cancelling must come last.
    void orderLifecycle() {
        QFETCH(FakePanelFamily, family);
        ShopFixture f(family);

        const auto created =
            runTask(f.shop.createOrder(1, QStringLiteral("month_price"), QStringLiteral("SPRING20")));
        QVERIFY2(created.isSuccess(), qPrintable(f.message(created)));
        const QString tradeNo = created.data()->tradeNo;
        QVERIFY(!tradeNo.isEmpty());
        QCOMPARE(created.data()->status, 0);
        // The reply to a creation gives no amount; the list and the detail call supply it later.
        QVERIFY(!created.data()->totalAmount);
        // The body is compared as text, so the order of its members counts as well as their
        // values.
        QCOMPARE(json::dump(f.lastBody("/api/v1/user/order/save")),
                 QStringLiteral(R"({"plan_id":1,"period":"month_price","coupon_code":"SPRING20"})"));

        // The servers keep one open order per user and say so in their own words.
        const auto second = runTask(f.shop.createOrder(2, QStringLiteral("month_price")));
        QVERIFY(!second.isSuccess());
        QCOMPARE(f.message(second), QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消"));
        QCOMPARE(second.statusCode().value_or(0), businessStatus(family));
        // Without a coupon the member is left out altogether, not sent as null or empty.
        QVERIFY(!f.lastBody("/api/v1/user/order/save").contains("coupon_code"));

        // Rows carry the plan and a legacy period; the client keeps what it reads.
        const auto orders = runTask(f.shop.getOrders());
        QVERIFY2(orders.isSuccess(), qPrintable(f.message(orders)));
        QCOMPARE(orders.data()->size(), 1);
        const Order& row = orders.data()->first();
        QCOMPARE(row.tradeNo, tradeNo);
        QCOMPARE(row.planId.value_or(0), 1);
        QCOMPARE(row.totalAmount.value_or(0), 1200); // 20 % off 15.00
        // When the client cannot tell the kind of business from a row, it says so and does not
        // guess.
        QCOMPARE(row.businessType, OrderBusinessType::unknown);
        QVERIFY(row.createdAt);

        const auto detail = runTask(f.shop.getOrderDetail(tradeNo));
        QVERIFY2(detail.isSuccess(), qPrintable(f.message(detail)));
        QCOMPARE(detail.data()->period.value_or(QString()), QStringLiteral("month_price"));
        QCOMPARE(detail.data()->totalAmount.value_or(0), 1200);
        QVERIFY(!detail.data()->isPaid());

        // The second method has a fixed fee and a percentage, the first has no fixed fee. That
        // absence must stay distinct from a fee of 0.
        const auto methods = runTask(f.shop.getPaymentMethods());
        QVERIFY2(methods.isSuccess(), qPrintable(f.message(methods)));
        QCOMPARE(methods.data()->size(), 2);
        QCOMPARE(methods.data()->at(1).payment.value_or(QString()), QStringLiteral("EPay"));
        QCOMPARE(methods.data()->at(1).handlingFeeFixed.value_or(0), 100);
        QCOMPARE(methods.data()->at(1).handlingFeePercent.value_or(0), 1.5);
        QVERIFY(!methods.data()->at(0).handlingFeeFixed);

        // The capture covers just the checkout, the step in which the payment link passes through
        // the client.
        LogCapture log;
        const auto paid = runTask(f.shop.checkout(tradeNo, 2));
        QVERIFY2(paid.isSuccess(), qPrintable(f.message(paid)));
        // The type is handed on as text, so callers compare it with "1" and not with a number.
        QCOMPARE(paid.data()->type.value_or(QString()), QStringLiteral("1"));
        const QString link = paid.data()->data.value_or(QString());
        QVERIFY(link.startsWith(f.panel.baseUrl() + "/pay/submit?trade_no=" + tradeNo));
        // The payment link is a pass to pay: the log keeps its host only.
        const QString pass = link.section(QStringLiteral("token="), 1);
        // The part after "token=" must not be empty, or the search of the log would look for
        // nothing and prove nothing.
        QVERIFY(!pass.isEmpty());
        QVERIFY2(log.leaks({pass, link}).isEmpty(), qPrintable(log.leaks({pass, link}).join('\n')));
        QVERIFY(log.contains(QStringLiteral("[PlanApi.checkout] trade_no: %1, method: 2").arg(tradeNo)));

        // Checkout merely returned a link and nobody paid, so the order can still be cancelled.
        const auto cancelled = runTask(f.shop.cancelOrder(tradeNo));
        QVERIFY2(cancelled.isSuccess(), qPrintable(f.message(cancelled)));
        QCOMPARE(json::dump(f.lastBody("/api/v1/user/order/cancel")),
                 QStringLiteral(R"({"trade_no":"%1"})").arg(tradeNo));
        // Status 2 is what the list shows after the cancellation, against 0 at creation.
        QCOMPARE(runTask(f.shop.getOrders()).data()->first().status, 2);
        // The second attempt is refused, since the order no longer awaits payment; the client
        // passes on the panel's words and status.
        const auto again = runTask(f.shop.cancelOrder(tradeNo));
        QCOMPARE(f.message(again), QStringLiteral("只可以取消待支付订单"));
        QCOMPARE(again.statusCode().value_or(0), businessStatus(family));
    }

    // Checks the checkout request as sent: a form rather than JSON, with the headers of a browser
    // form and still the account's token.
    void checkoutForm() {
        ShopFixture f(FakePanelFamily::v2board);
        // The address ends in a slash on purpose: Referer must end in exactly one, and Origin must
        // have none.
        f.netConfig.urls = {f.panel.baseUrl() + "/"};
        // An order of 0 needs no payment method, so the checkout settles it at once.
        const QString tradeNo = f.panel.addOrder(*f.panel.account(kEmail), {{"total_amount", 0}});
        const auto free = runTask(f.shop.checkout(tradeNo, std::nullopt));
        QVERIFY2(free.isSuccess(), qPrintable(f.message(free)));
        QCOMPARE(free.data()->type.value_or(QString()), QStringLiteral("-1"));
        // The reply's true arrives as the text "true", because the data member otherwise holds
        // links.
        QCOMPARE(free.data()->data.value_or(QString()), QStringLiteral("true"));

        const RecordedRequest sent = f.panel.requestsTo("/api/v1/user/order/checkout").last();
        QVERIFY(sent.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
        // With no method given, the form holds the trade number alone and no empty method field.
        QCOMPARE(decodeFormBody(sent.body), (QList<QPair<QString, QString>>{{"trade_no", tradeNo}}));
        QCOMPARE(sent.header("Referer"), (f.panel.baseUrl() + "/").toUtf8());
        QCOMPARE(sent.header("Origin"), f.panel.baseUrl().toUtf8());
        QVERIFY(sent.header("Authorization") == f.panel.account(kEmail)->authData.toUtf8());
        QCOMPARE(runTask(f.shop.getOrderDetail(tradeNo)).data()->status, kOrderCompleted);

        // The second order costs 900 and names a method, which adds one field after the trade
        // number.
        const QString open = f.panel.addOrder(*f.panel.account(kEmail), {{"total_amount", 900}});
        QVERIFY(runTask(f.shop.checkout(open, 1)).isSuccess());
        QCOMPARE(decodeFormBody(f.panel.requestsTo("/api/v1/user/order/checkout").last().body),
                 (QList<QPair<QString, QString>>{{"trade_no", open}, {"method", "1"}}));
    }

    // The type column has two uses: the payment type on success, the message on failure. The test
    // therefore returns before it compares the message.
    void checkoutReplies_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("type"); // or the failure text
        QTest::addColumn<QString>("data"); // "<none>" for none
        QTest::addColumn<int>("status");   // of a failure; 0 none
        QTest::newRow("balance") << jsonBody(R"({"type":-1,"data":true})") << true << "-1"
                                 << "true" << 0;
        QTest::newRow("qr code") << jsonBody("{\"type\":0,\"data\":\"weixin://wxpay/x\"}") << true << "0"
                                 << "weixin://wxpay/x" << 0;
        // A link without a type gets the type "url", so callers still learn what to do with the
        // data.
        QTest::newRow("bare link") << jsonBody("{\"data\":\"https://pay.example/x\"}") << true << "url"
                                   << "https://pay.example/x" << 0;
        // A null data member counts as missing and does not become an empty text.
        QTest::newRow("text type, null data") << jsonBody(R"({"type":"1","data":null})") << true << "1"
                                              << "<none>" << 0;
        // Type and data are read beside the wrapper's own status and message, which do not get in
        // the way.
        QTest::newRow("xboard wrapper members")
            << jsonBody("{\"status\":\"success\",\"message\":\"ok\",\"type\":1,\"data\":\"https://p/x\"}")
            << true << "1"
            << "https://p/x" << 0;
        QTest::newRow("panel message")
            << jsonBody(R"({"message":"订单已过期"})", 500) << false << "订单已过期"
            << "" << 500;
        // Without a message from the panel the client names the operation, and the status is kept.
        QTest::newRow("no message") << jsonBody("{}", 500) << false << "结算订单失败"
                                    << "" << 500;
        QTest::newRow("validation") << jsonBody(R"({"message":"支付方式不能为空","errors":{}})", 422) << false
                                    << "支付方式不能为空"
                                    << "" << 422;
        // A web page with status 200 is a failure. It has no status to report, and the text
        // suggests trying later, unlike the text for a refusal by the panel.
        QTest::newRow("html page") << TestResponse::text("<html>ok</html>", 200, "text/html") << false
                                   << "结算订单失败，请稍后重试"
                                   << "" << 0;
        QTest::newRow("json list") << jsonBody("[1]") << false << "结算订单失败，请稍后重试"
                                   << "" << 0;
    }
    void checkoutReplies() {
        QFETCH(TestResponse, reply);
        QFETCH(bool, success);
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(int, status);
        ShopFixture f(FakePanelFamily::documented);
        f.panel.script("POST", "/api/v1/user/order/checkout", reply);
        const auto result = runTask(f.shop.checkout(QStringLiteral("2026010100000001"), 1));
        QCOMPARE(result.isSuccess(), success);
        if (success) {
            QCOMPARE(result.data()->type.value_or(QString()), type);
            QCOMPARE(result.data()->data.value_or(QStringLiteral("<none>")), data);
            return;
        }
        QCOMPARE(f.message(result), type);
        QCOMPARE(result.statusCode().value_or(0), status);
    }

    // The name of the payment driver can come under "payment" or "pament". The first wins when it
    // has a value, and a null there counts as missing.
    void paymentMethodRows_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("payment"); // "<none>" for none
        QTest::newRow("payment") << QByteArray(R"({"id":1,"name":"A","payment":"EPay"})") << "EPay";
        QTest::newRow("legacy pament") << QByteArray(R"({"id":1,"name":"A","pament":"EPay"})") << "EPay";
        QTest::newRow("payment wins")
            << QByteArray(R"({"id":1,"name":"A","payment":"B","pament":"C"})") << "B";
        QTest::newRow("null payment")
            << QByteArray(R"({"id":1,"name":"A","payment":null,"pament":"C"})") << "C";
        QTest::newRow("neither") << QByteArray(R"({"id":1,"name":"A"})") << "<none>";
    }
    // Reads the row twice: directly, to see the chosen name, and then within a list beside a
    // broken row.
    void paymentMethodRows() {
        QFETCH(QByteArray, row);
        QFETCH(QString, payment);
        const PaymentMethod m = PaymentMethod::fromJson(Json::parse(row.toStdString()));
        QCOMPARE(m.payment.value_or(QStringLiteral("<none>")), payment);
        // A row the client cannot read fails the list.
        ShopFixture f(FakePanelFamily::v2board);
        // The second row has a text id, which makes the whole list fail. The plan list is more
        // lenient and drops just the bad entry.
        f.panel.script(
            "GET", "/api/v1/user/order/getPaymentMethod",
            jsonBody(QByteArray(R"({"data":[)" + row + R"(,{"id":"2","name":"B"}]})").constData()));
        const auto list = runTask(f.shop.getPaymentMethods());
        QVERIFY(!list.isSuccess());
        QCOMPARE(f.message(list), QStringLiteral("服务器返回了无效的数据格式"));
    }

    // The client sends the same request whatever the family; whether deposits are accepted is up
    // to the server.
    void depositByFamily_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("v2board") << FakePanelFamily::v2board << false;
        QTest::newRow("v2boardXiao") << FakePanelFamily::v2boardXiao << true;
        QTest::newRow("v3board") << FakePanelFamily::v3board << true;
        QTest::newRow("xboard") << FakePanelFamily::xboard << false;
    }
    void depositByFamily() {
        QFETCH(FakePanelFamily, family);
        QFETCH(bool, accepted);
        ShopFixture f(family);
        // The amount is in cents: 50 × 100 sends 5000, and the order's total later reads 5000 too.
        const auto deposit = runTask(f.shop.createDepositOrder(50 * 100));
        QCOMPARE(json::dump(f.lastBody("/api/v1/user/order/save")),
                 QStringLiteral(R"({"plan_id":0,"period":"deposit","deposit_amount":5000})"));
        QCOMPARE(deposit.isSuccess(), accepted);
        if (!accepted) {
            // The server's own validation text, not a generic one.
            QCOMPARE(f.message(deposit), QStringLiteral("周期格式有误"));
            QCOMPARE(deposit.statusCode().value_or(0), 422);
            return;
        }
        QVERIFY(!deposit.data()->tradeNo.isEmpty());
        const auto detail = runTask(f.shop.getOrderDetail(deposit.data()->tradeNo));
        QCOMPARE(detail.data()->totalAmount.value_or(0), 5000);
        // A deposit belongs to plan 0, which is a value of its own. The fallback of -1 keeps a
        // missing plan id from passing as 0.
        QCOMPARE(detail.data()->planId.value_or(-1), 0);
    }

    // The number holds a space, &, = and #, each of which would break a query that was not
    // encoded. Getting it back whole as a single parameter shows that none of them acted as a
    // separator.
    void orderNumbersAreEncoded() {
        ShopFixture f(FakePanelFamily::documented);
        const QString odd = QStringLiteral("A B&c=d#1");
        // The result is ignored, since no such order exists; what matters is the request.
        runTask(f.shop.getOrderDetail(odd));
        const RecordedRequest sent = f.panel.requestsTo("/api/v1/user/order/detail").last();
        QCOMPARE(sent.queryValue(QStringLiteral("trade_no")), odd);
        QCOMPARE(sent.query.size(), 1);
    }

    // Separates what the client fills in from what it refuses. A missing status becomes 0, while a
    // missing trade number makes the list unreadable.
    void orderReplyForms() {
        ShopFixture f(FakePanelFamily::documented);
        f.panel.script("GET", "/api/v1/user/order/fetch",
                       jsonBody(R"({"data":[{"trade_no":"1","status":4},{"trade_no":"2"}]})"), 1);
        const auto rows = runTask(f.shop.getOrders());
        QCOMPARE(rows.data()->at(0).status, 4); // passed on as the panel gives it
        QCOMPARE(rows.data()->at(1).status, 0);
        f.panel.script("GET", "/api/v1/user/order/fetch",
                       jsonBody(R"({"data":[{"trade_no":"1"},{"status":0}]})"), 1);
        const auto broken = runTask(f.shop.getOrders());
        QCOMPARE(f.message(broken), QStringLiteral("服务器返回了无效的数据格式"));
        // The call itself went well, so the failure keeps status 200; callers cannot take that
        // status for success.
        QCOMPARE(broken.statusCode().value_or(0), 200);
        // A numeric trade number is refused, not converted. Here the message also names the
        // operation, which the list's message does not.
        f.panel.script("POST", "/api/v1/user/order/save", jsonBody(R"({"data":{"trade_no":5}})"), 1);
        QCOMPARE(f.message(runTask(f.shop.createOrder(1, "month_price"))),
                 QStringLiteral("创建订单失败：服务器返回了无效的数据格式"));
    }

    // A request that moves money is sent once: a time-out after it left is not retried on the other
    // endpoint, nor by the fallback chain.
    void moneyOperationsSentOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("order") << "/api/v1/user/order/save";
        // Deposits and plan orders share a route, so the part after # tells the rows apart and is
        // cut off before use.
        QTest::newRow("deposit") << "/api/v1/user/order/save#deposit";
        QTest::newRow("checkout") << "/api/v1/user/order/checkout";
        QTest::newRow("cancel") << "/api/v1/user/order/cancel";
    }
    // Two endpoints and the fallback chain both offer a chance to send the request again. The
    // panel's count of requests shows whether one of them was used.
    void moneyOperationsSentOnce() {
        QFETCH(QString, path);
        ShopFixture f(FakePanelFamily::v3board, 2);
        // The reply takes 5000 ms and the client waits 300, so the request has reached the panel
        // by the time the client gives up.
        f.network->receiveTimeoutMs = 300;
        const QString route = path.section('#', 0, 0);
        TestResponse late = jsonBody(R"({"data":"1"})");
        late.delayMs = 5000;
        f.panel.script("POST", route, late);
        std::optional<QString> message;
        // The deposit has to be tested first: its route also ends in "save", so the next branch
        // would otherwise create a plan order.
        if (path.endsWith("#deposit"))
            message = runTask(f.shop.createDepositOrder(1000)).message();
        else if (route.endsWith("save"))
            message = runTask(f.shop.createOrder(1, "month_price")).message();
        else if (route.endsWith("checkout"))
            message = runTask(f.shop.checkout("1", 1)).message();
        else
            message = runTask(f.shop.cancelOrder("1")).message();
        QCOMPARE(f.panel.requestsTo(route).size(), 1);
        // The operations name themselves differently, but their messages share this ending, so one
        // check serves every row.
        QVERIFY(message && message->endsWith(QStringLiteral("失败，请稍后重试")));
    }

    void coupons_data() { addServerFamilies(); }
    // Compares two coupon routes: the list, which is missing in most families and then fails with
    // 404, and the check of one code, which works in each of them.
    void coupons() {
        QFETCH(FakePanelFamily, family);
        ShopFixture f(family);
        const auto list = runTask(f.shop.getCoupons());
        // Only v3board lists the user's coupons.
        QCOMPARE(list.isSuccess(), family == FakePanelFamily::v3board);
        if (list.isSuccess()) {
            QCOMPARE(list.data()->size(), 2);
            const Coupon& c = list.data()->at(1);
            QCOMPARE(c.type, 1);
            QCOMPARE(c.value, 500);
            // Plan ids come out as text, whatever the list in the reply holds, so they are
            // compared with "2" and not with a number.
            QCOMPARE(c.limitPlanIds.value_or(QStringList()), QStringList{"2"});
            QCOMPARE(c.limitPeriod.value_or(QStringList()), (QStringList{"month_price", "year_price"}));
            // A coupon without a limit has no list at all. An empty list would read as valid for
            // no plan.
            QVERIFY(!list.data()->at(0).limitPlanIds);
        } else {
            QCOMPARE(list.statusCode().value_or(0), 404);
        }

        const auto spring = runTask(f.shop.checkCoupon("SPRING20", 1));
        QVERIFY2(spring.isSuccess(), qPrintable(f.message(spring)));
        // Type 2 with value 20 is a percentage, the same code that took the order of 1500 down to
        // 1200.
        QCOMPARE(spring.data()->type.value_or(0), 2);
        QCOMPARE(spring.data()->value.value_or(0), 20);
        QCOMPARE(json::dump(f.lastBody("/api/v1/user/coupon/check")),
                 QStringLiteral(R"({"code":"SPRING20","plan_id":1})"));
        // This coupon is limited to plan 2: the check for plan 1 is refused in the panel's words,
        // and the one for plan 2 passes.
        const auto limited = runTask(f.shop.checkCoupon("PREMIUM5", 1));
        QCOMPARE(f.message(limited), QStringLiteral("该订阅无法使用此优惠码"));
        QCOMPARE(limited.statusCode().value_or(0), businessStatus(family));
        QVERIFY(runTask(f.shop.checkCoupon("PREMIUM5", 2)).isSuccess());
    }

    void couponRecords_data() {
        QTest::addColumn<QByteArray>("coupon");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("summary"); // type/value/limits/start/end
        QTest::newRow("defaults") << QByteArray(R"({"id":1,"code":"A"})") << true << "1/0/*/0/0";
        QTest::newRow("number limits")
            << QByteArray(R"({"id":1,"code":"A","limit_plan_ids":[1,2]})") << true << "1/0/1,2/0/0";
        // A limit that is not a list is ignored, so the coupon counts as unlimited; the text "1,2"
        // is not split.
        QTest::newRow("text limit") << QByteArray(R"({"id":1,"code":"A","limit_plan_ids":"1,2"})") << true
                                    << "1/0/*/0/0";
        QTest::newRow("object limit")
            << QByteArray(R"({"id":1,"code":"A","limit_plan_ids":{"a":1}})") << true << "1/0/*/0/0";
        QTest::newRow("times")
            << QByteArray(R"({"id":1,"code":"A","type":2,"value":15,"started_at":5,"ended_at":9})") << true
            << "2/15/*/5/9";
        QTest::newRow("text id") << QByteArray(R"({"id":"1","code":"A"})") << false << "";
        // A fraction is refused here, while a plan's price of 1499.5 is rounded.
        QTest::newRow("real value") << QByteArray(R"({"id":1,"code":"A","value":9.5})") << false << "";
        QTest::newRow("text limit_use")
            << QByteArray(R"({"id":1,"code":"A","limit_use":"3"})") << false << "";
    }
    // The row's coupon follows a good one, so an unreadable record shows that one bad entry fails
    // the whole list.
    void couponRecords() {
        QFETCH(QByteArray, coupon);
        QFETCH(bool, readable);
        QFETCH(QString, summary);
        ShopFixture f(FakePanelFamily::v3board);
        f.panel.script("GET", "/api/v1/user/coupon/fetch",
                       jsonBody(QByteArray(R"({"data":[{"id":9,"code":"OK"},)" + coupon + "]}").constData()));
        const auto list = runTask(f.shop.getCoupons());
        QCOMPARE(list.isSuccess(), readable);
        if (!readable)
            return;
        // The list keeps the reply's order, which makes the row's coupon the last.
        const Coupon& c = list.data()->last();
        const QString limits = c.limitPlanIds ? c.limitPlanIds->join(',') : QStringLiteral("*");
        QCOMPARE(QStringLiteral("%1/%2/%3/%4/%5")
                     .arg(c.type)
                     .arg(c.value)
                     .arg(limits)
                     .arg(c.startedAt)
                     .arg(c.endedAt),
                 summary);
    }

    // The check is as strict as the list: a value of 9.5 is unreadable, and a bare true is no
    // coupon although the call succeeded.
    void couponCheckReplies() {
        ShopFixture f(FakePanelFamily::v2board);
        f.panel.script("POST", "/api/v1/user/coupon/check", jsonBody(R"({"data":{"type":2,"value":9.5}})"),
                       1);
        const auto bad = runTask(f.shop.checkCoupon("X", 1));
        QCOMPARE(f.message(bad), QStringLiteral("服务器返回了无效的数据格式"));
        f.panel.script("POST", "/api/v1/user/coupon/check", jsonBody(R"({"data":true})"), 1);
        QVERIFY(!runTask(f.shop.checkCoupon("X", 1)).isSuccess());
        // PPanel panels check coupons on the token-style route too.
        f.setPanelType(PanelType::ppanel);
        // Only the path matters, so the result is dropped.
        runTask(f.shop.checkCoupon("SPRING20", 1));
        // Looks at the last request to the whole server and just at the end of its path, so the
        // test does not depend on the prefix.
        QVERIFY(f.panel.server().requests().last().path.endsWith(QStringLiteral("/user/coupon/check")));
    }

private:
    // Empty until initTestCase fills it, so that building the test object does not change the
    // locale.
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(PlanApiTest)
#include "PlanApiTest.moc"
