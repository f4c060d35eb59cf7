/*
 * Exercises the shop calls for plans, orders, payment methods, deposits and checkout against the
 * fake panel, checking both the models returned and the requests sent. Most tests go through the
 * facade, and some call the PPanel client directly; both share one network service and one
 * signed-in session. Tests that need the panel build a new ShopFixture, per data row where there
 * are rows, so orders and scripted replies do not carry over. The fake answers with its own shop
 * logic unless a test scripts a reply for a path. The locale is the one piece of state shared by
 * the whole class.
 */
#include "PpanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/PlanApi.h"
#include "panel/ppanel/PpanelPlanApi.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("juno@example.com");
const QString kPassword = QStringLiteral("junos-password");
const QString kReturnUrl = QStringLiteral("https://panel.example.test/#/order");

// The base is fully built before these members, so the network, tokens and configuration they take
// are ready. The constructor then adds the account and signs in, so each test starts with a saved
// token.
struct ShopFixture : PpanelFixture {
    PlanApi shop{network.get(), &tokens, appConfig.service()};
    PpanelPlanApi ppanel{network.get(), &tokens};
    ShopFixture() {
        panel.addAccount(kEmail, kPassword);
        signIn(kEmail);
    }
    // Accepts any result type and turns a missing message into an empty string, so it can be
    // printed or compared directly.
    QString message(const auto& result) const { return result.message().value_or(QString()); }
};

// Flattens the price list to text such as "1:1000 3:2700", quantity before price in cents. An
// absent list gives an empty string.
QString pairsText(const std::optional<Json>& prices) {
    QStringList out;
    for (const Json& pair : prices.value_or(Json::array()))
        out.append(
            QStringLiteral("%1:%2").arg(pair["quantity"].get<qint64>()).arg(pair["price"].get<qint64>()));
    return out.join(' ');
}
} // namespace

// The PPanel shop, directly and through the token-style facade.
class PpanelPlanApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    void planItems_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("expected"); // name/month price/GB/pairs, or "dropped"
        QTest::addColumn<bool>("logged");
        // A missing id drops the item quietly, while the text price in the next row drops it with
        // a log entry; the third column keeps the two cases apart.
        QTest::newRow("no id") << QByteArray(R"({"name":"A","show":true})") << "dropped" << false;
        QTest::newRow("text price") << QByteArray(R"({"id":7,"unit_price":"10","show":true})") << "dropped"
                                    << true;
        // The fallback name is built from the id and used only when the name is absent; an empty
        // name, as in the next row, stays empty. Quantity 1 is listed even without a price or
        // tiers.
        QTest::newRow("no name") << QByteArray(R"({"id":7,"show":true})") << "Plan 7/0/0/1:0" << false;
        QTest::newRow("empty name") << QByteArray(R"({"id":7,"name":"","show":true})") << "/0/0/1:0" << false;
        // A fractional id is accepted, and the number 1 counts as true for show.
        QTest::newRow("real id") << QByteArray(R"({"id":7.9,"name":"A","show":1})") << "A/0/0/1:0" << false;
        // Each quantity is priced as the server prices the order: the lowest discount of the tiers at
        // or below it, the amount truncated to whole cents.
        QTest::newRow("lowest tier at or below")
            << QByteArray(
                   R"({"id":7,"name":"A","unit_price":1000,"show":true,"discount":[{"quantity":3,"discount":90},
                {"quantity":6,"discount":95},{"quantity":12,"discount":80},"x"]})")
            << "A/1000/0/1:1000 3:2700 6:5400 12:9600" << false;
        // A tier that starts at one also lowers the month price: 1000 at 50 % is 500, in both the
        // price and the pair.
        QTest::newRow("a tier from one")
            << QByteArray(
                   R"({"id":7,"name":"A","unit_price":1000,"show":true,"discount":[{"quantity":1,"discount":50}]})")
            << "A/500/0/1:500" << false;
        // 3 x 990 is 2970, and 85 % of that is 2524.5, which becomes 2524; rounding would give
        // 2525.
        QTest::newRow("truncated")
            << QByteArray(
                   R"({"id":7,"name":"A","unit_price":990,"show":true,"discount":[{"quantity":3,"discount":85}]})")
            << "A/990/0/1:990 3:2524" << false;
        // The tier still adds its quantity to the list, but at the full price of 3 x 100 = 300,
        // not 360.
        QTest::newRow("above 100 never applies")
            << QByteArray(
                   R"({"id":7,"name":"A","unit_price":100,"show":true,"discount":[{"quantity":3,"discount":120}]})")
            << "A/100/0/1:100 3:300" << false;
        // Two tiers for the same quantity make one pair, priced with the smaller value: 300 at 80
        // % is 240.
        QTest::newRow("lowest of one quantity")
            << QByteArray(R"({"id":7,"name":"A","unit_price":100,"show":true,
                "discount":[{"quantity":3,"discount":80},{"quantity":3,"discount":90}]})")
            << "A/100/0/1:100 3:240" << false;
        // Traffic arrives in bytes and is shown in whole GiB, rounded to the nearest: one byte
        // gives 0, and 1610612736 bytes, or 1.5 GiB, give 2. A negative amount becomes 0.
        QTest::newRow("one byte") << QByteArray(R"({"id":7,"name":"A","traffic":1,"show":true})")
                                  << "A/0/0/1:0" << false;
        QTest::newRow("one GiB") << QByteArray(R"({"id":7,"name":"A","traffic":1073741824,"show":true})")
                                 << "A/0/1/1:0" << false;
        QTest::newRow("1.5 GiB") << QByteArray(R"({"id":7,"name":"A","traffic":1610612736,"show":true})")
                                 << "A/0/2/1:0" << false;
        QTest::newRow("negative traffic")
            << QByteArray(R"({"id":7,"name":"A","traffic":-5,"show":true})") << "A/0/0/1:0" << false;
        // The text "1" does not count as true, unlike the number 1 above, and an absent show hides
        // the plan as well.
        QTest::newRow("hidden text show")
            << QByteArray(R"({"id":7,"name":"A","show":"1"})") << "dropped" << false;
        QTest::newRow("hidden absent show") << QByteArray(R"({"id":7,"name":"A"})") << "dropped" << false;
    }
    void planItems() {
        QFETCH(QByteArray, item);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        ShopFixture f;
        // The fake's first plan stays beside the item: one bad item never empties the list.
        f.panel.plans = Json::array({f.panel.plans[0], Json::parse(item.toStdString())});
        // Capturing starts just before the fetch, so entries from building the fixture and signing
        // in stay out of the check.
        LogCapture log;
        const auto plans = runTask(f.shop.fetchPlans());
        QVERIFY2(plans.isSuccess(), qPrintable(f.message(plans)));
        // Compared in both directions: an item that is dropped quietly must not leave a parse
        // error in the log.
        QCOMPARE(log.contains(QStringLiteral("[PpanelPlanApi] parsePlan error: ")), logged);
        QCOMPARE(plans.data()->first().name, QStringLiteral("Standard"));
        if (expected == QLatin1String("dropped")) {
            QCOMPARE(plans.data()->size(), 1);
            return;
        }
        QCOMPARE(plans.data()->size(), 2);
        const Plan& p = plans.data()->last();
        // An absent month price would show as -1, which keeps it apart from a real price of 0.
        QCOMPARE(QStringLiteral("%1/%2/%3/%4")
                     .arg(p.name)
                     .arg(p.monthPrice.value_or(-1))
                     .arg(p.transferEnable)
                     .arg(pairsText(p.quantityPrices)),
                 expected);
        // None of the items names a unit, so this is the default.
        QCOMPARE(p.unitTime.value_or(QString()), QStringLiteral("month"));
        // The locale zh_CN set for the class goes out with a hyphen, as zh-CN.
        QCOMPARE(f.panel.requestsTo("/v1/public/subscribe/list").last().queryValue("language"),
                 QStringLiteral("zh-CN"));
    }

    void describePlan_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << Json() << "";
        QTest::newRow("plain") << Json("  Fast plan \n") << "Fast plan";
        // The value is a JSON string whose text is itself JSON. Its description is trimmed, and
        // each feature with a non-blank label becomes a list line; the blank label, the object
        // without a label and the plain "y" are skipped.
        QTest::newRow("features")
            << Json(R"({"description":" Fast ","features":[{"label":"A"},{"label":"  "},{"x":1},"y"]})")
            << "Fast\n\n- A";
        // An object that yields neither a description nor a feature comes back as its original
        // text, as do the array and the unparsable text below.
        const char* empty = R"({"features":[]})";
        QTest::newRow("empty object") << Json(empty) << empty;
        QTest::newRow("array") << Json("[1, 2]") << "[1, 2]";
        QTest::newRow("broken") << Json("{oops") << "{oops";
        QTest::newRow("number") << Json(12) << "12";
    }
    void describePlan() {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(PpanelPlanApi::describePlan(value), text);
    }

    // Follows one order from purchase through listing, checkout and details to cancellation, then
    // a second one paid from the balance. The steps build on each other, since the panel keeps the
    // order state between calls.
    void purchaseAndPay() {
        ShopFixture f;
        // The facade orders the quantity of the period key and names the chosen payment method.
        const auto order =
            runTask(f.shop.createOrder(1, QStringLiteral("ppanel_qty_3"), QStringLiteral("SAVE10"), 3));
        QVERIFY2(order.isSuccess(), qPrintable(f.message(order)));
        // Comparing the dumped text fixes the key order and number format and also rules out extra
        // keys.
        QCOMPARE(json::dump(f.lastBody("/v1/public/order/purchase")),
                 QStringLiteral(R"({"subscribe_id":1,"quantity":3,"payment":3,"coupon":"SAVE10"})"));
        const QString orderNo = order.data()->tradeNo;
        QVERIFY(!orderNo.isEmpty());

        const auto orders = runTask(f.shop.getOrders());
        QVERIFY2(orders.isSuccess(), qPrintable(f.message(orders)));
        QCOMPARE(f.panel.requestsTo("/v1/public/order/list").last().queryValue("size"), QStringLiteral("20"));
        const Order& row = orders.data()->first();
        QCOMPARE(row.tradeNo, orderNo);
        QCOMPARE(row.status, 0);
        QCOMPARE(row.businessType, OrderBusinessType::subscribe);
        QCOMPARE(row.planName.value_or(QString()), QStringLiteral("Standard"));
        QCOMPARE(row.totalAmount.value_or(0), 3645); // the 3-month tier (4050), then 10 % off
        // The panel keeps milliseconds and the model seconds: 1800000000000 becomes 1800000000.
        QCOMPARE(row.createdAt.value_or(0), f.panel.nowMs / 1000);

        LogCapture log;
        const auto paid = runTask(f.shop.checkout(orderNo, std::nullopt, kReturnUrl));
        QVERIFY2(paid.isSuccess(), qPrintable(f.message(paid)));
        QCOMPARE(paid.data()->type.value_or(QString()), QStringLiteral("url"));
        QVERIFY(paid.data()->data.value_or(QString()).startsWith(QStringLiteral("https://qr.alipay.com/")));
        QCOMPARE(json::dump(f.lastBody("/v1/public/portal/order/checkout")),
                 QStringLiteral(R"({"orderNo":"%1","returnUrl":"%2"})").arg(orderNo, kReturnUrl));
        // The payment link must not show up in the log. Only the checkout has run since capturing
        // began.
        QVERIFY(log.leaks({paid.data()->data.value_or(QString())}).isEmpty());

        const auto detail = runTask(f.shop.getOrderDetail(orderNo));
        QVERIFY2(detail.isSuccess(), qPrintable(f.message(detail)));
        QCOMPARE(detail.data()->tradeNo, orderNo);
        // The period key passed to createOrder is not restored when the order is read back.
        QVERIFY(!detail.data()->period);

        // Checkout only handed out a link, so the order is still unpaid and can be closed. Its
        // status then reads 2, and a second attempt is refused with the panel's error in Chinese.
        QVERIFY(runTask(f.shop.cancelOrder(orderNo)).isSuccess());
        QCOMPARE(json::dump(f.lastBody("/v1/public/order/close")),
                 QStringLiteral(R"({"orderNo":"%1"})").arg(orderNo));
        QCOMPARE(runTask(f.shop.getOrderDetail(orderNo)).data()->status, 2);
        const auto again = runTask(f.shop.cancelOrder(orderNo));
        QCOMPARE(f.message(again), QStringLiteral("订单状态错误"));

        // Paid from the balance at once.
        f.panel.account(kEmail)->balance = 10000;
        // The payment id -1 is the balance method, listed first in paymentMethodsAndDeposit.
        // Without a coupon the key is left out of the body altogether.
        const auto byBalance = runTask(f.ppanel.createOrder(2, 1, std::nullopt, -1));
        QVERIFY(!f.lastBody("/v1/public/order/purchase").contains("coupon"));
        const auto balance = runTask(f.ppanel.checkout(byBalance.data()->tradeNo, std::nullopt));
        // Type "-1" reports that the order was settled at once, with no link to open.
        QCOMPARE(balance.data()->type.value_or(QString()), QStringLiteral("-1"));
        QVERIFY(!f.lastBody("/v1/public/portal/order/checkout").contains("returnUrl"));
        // The order was made through the direct client and is read through the facade; both see
        // the same panel state.
        const auto finished = runTask(f.shop.getOrderDetail(byBalance.data()->tradeNo));
        QVERIFY(finished.data()->isPaid());
    }

    void paymentMethodsAndDeposit() {
        ShopFixture f;
        const auto methods = runTask(f.shop.getPaymentMethods());
        QVERIFY2(methods.isSuccess(), qPrintable(f.message(methods)));
        QCOMPARE(methods.data()->size(), 3);
        QCOMPARE(methods.data()->first().id, -1);
        QCOMPARE(methods.data()->first().payment.value_or(QString()), QStringLiteral("balance"));
        QCOMPARE(methods.data()->last().handlingFeeFixed.value_or(0), 30);
        QCOMPARE(methods.data()->last().handlingFeePercent.value_or(0), 3.0);
        QCOMPARE(methods.data()->last().feeMode, 1);

        // The amount is in cents, and the body carries it without the fee. The panel adds 3 % of
        // 5000, which is 150, so the order list shows 5150.
        const auto deposit = runTask(f.ppanel.createDepositOrder(50 * 100, 4));
        QVERIFY2(deposit.isSuccess(), qPrintable(f.message(deposit)));
        QCOMPARE(json::dump(f.lastBody("/v1/public/order/recharge")),
                 QStringLiteral(R"({"amount":5000,"payment":4})"));
        const auto rows = runTask(f.shop.getOrders());
        QCOMPARE(rows.data()->first().businessType, OrderBusinessType::recharge);
        QCOMPARE(rows.data()->first().totalAmount.value_or(0), 5000 + 150); // the method's 3 % fee

        // A plain array is accepted as the list, and so is the real id 2.0. With nothing but an
        // id, the name is empty and the payment type absent.
        f.panel.script(
            "GET", "/v1/public/payment/methods",
            FakePpanelServer::envelope(200, "ok", Json::array({Json{{"id", 1}}, Json{{"id", 2.0}}})), 1);
        const auto bare = runTask(f.shop.getPaymentMethods());
        QCOMPARE(bare.data()->size(), 2);
        QCOMPARE(bare.data()->first().name, QString());
        QVERIFY(!bare.data()->first().payment);
        // A text id makes the whole call fail, whereas a bad plan item is merely dropped from its
        // list.
        f.panel.script(
            "GET", "/v1/public/payment/methods",
            FakePpanelServer::envelope(200, "ok", Json{{"list", Json::array({Json{{"id", "1"}}})}}), 1);
        QVERIFY(!runTask(f.shop.getPaymentMethods()).isSuccess());
    }

    void orderRecords_data() {
        QTest::addColumn<Json>("row");
        QTest::addColumn<QString>("expected"); // status/type/created/plan name, or "error"
        // Starts from a row with only an order number and merges in the fields under test, so
        // everything else takes its default.
        auto row = [](Json extra) {
            Json r = {{"order_no", "N1"}};
            r.update(extra);
            return r;
        };
        // Each pair holds the panel's status and the client's. Statuses 3 and 4 both map to 2, and
        // values outside 1 to 5 fall back to 0.
        for (auto [ppanel, client] : {std::pair{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {0, 0}, {6, 0}})
            QTest::newRow(qPrintable(QStringLiteral("status %1").arg(ppanel)))
                << row({{"status", ppanel}}) << QStringLiteral("%1/unknown/-/-").arg(client);
        QTest::newRow("real status") << row({{"status", 5.0}}) << "3/unknown/-/-";
        QTest::newRow("absent status") << row(Json::object()) << "0/unknown/-/-";
        // A status of the wrong type fails the whole list, while an absent one reads as 0.
        QTest::newRow("text status") << row({{"status", "5"}}) << "error";
        QTest::newRow("renewal") << row({{"type", 2}}) << "0/renewal/-/-";
        QTest::newRow("reset") << row({{"type", 3}}) << "0/resetTraffic/-/-";
        QTest::newRow("type 7") << row({{"type", 7}}) << "0/unknown/-/-";
        // Both forms end up as seconds: 1700000000123 is divided by 1000, while 1700000000 is
        // kept, so the size of the value decides the unit.
        QTest::newRow("milliseconds") << row({{"created_at", 1700000000123LL}}) << "0/unknown/1700000000/-";
        QTest::newRow("seconds") << row({{"created_at", 1700000000}}) << "0/unknown/1700000000/-";
        // An unreadable time only leaves the field empty; the row itself survives, unlike with a
        // text status.
        QTest::newRow("text time") << row({{"created_at", "2024"}}) << "0/unknown/-/-";
        QTest::newRow("plan name") << row({{"subscribe", {{"name", "Pro"}}}}) << "0/unknown/-/Pro";
        // An empty name here counts as absent, so the order has no plan name, while an empty name
        // in the plan list is kept.
        QTest::newRow("empty plan name") << row({{"subscribe", {{"name", ""}}}}) << "0/unknown/-/-";
        QTest::newRow("subscribe not object") << row({{"subscribe", "Pro"}}) << "0/unknown/-/-";
        // Built without the helper because the order number itself is the case: 42 is read as
        // text. The amount 99.9 is cut to 99.
        QTest::newRow("number order no") << Json{{"order_no", 42}, {"amount", 99.9}} << "0/unknown/-/-";
    }
    void orderRecords() {
        QFETCH(Json, row);
        QFETCH(QString, expected);
        ShopFixture f;
        f.panel.script("GET", "/v1/public/order/list",
                       FakePpanelServer::envelope(200, "ok", Json{{"list", Json::array({row})}}));
        const auto orders = runTask(f.shop.getOrders());
        if (expected == QLatin1String("error")) {
            QVERIFY(!orders.isSuccess());
            return;
        }
        QVERIFY2(orders.isSuccess(), qPrintable(f.message(orders)));
        const Order& o = orders.data()->first();
        // Indexed by the numeric value of the business type, so the names have to follow the order
        // of the enum.
        static const QStringList types{"subscribe", "renewal", "resetTraffic", "recharge", "unknown"};
        QCOMPARE(QStringLiteral("%1/%2/%3/%4")
                     .arg(o.status)
                     .arg(types.at(int(o.businessType)))
                     .arg(o.createdAt ? QString::number(*o.createdAt) : QStringLiteral("-"))
                     .arg(o.planName.value_or(QStringLiteral("-"))),
                 expected);
        // The extra checks are tied to the row by its tag, so renaming the row means changing this
        // text as well.
        if (QByteArray(QTest::currentDataTag()) == "number order no") {
            QCOMPARE(o.tradeNo, QStringLiteral("42"));
            QCOMPARE(o.totalAmount.value_or(0), 99);
        }
    }

    void purchaseReplies() {
        ShopFixture f;
        // A successful reply counts as success whatever its data looks like. A numeric order
        // number becomes text; an empty object or a plain string leaves the trade number empty.
        for (const Json& data : {Json{{"order_no", 12345}}, Json::object(), Json("N")}) {
            f.panel.script("POST", "/v1/public/order/purchase", FakePpanelServer::envelope(200, "ok", data),
                           1);
            const auto order = runTask(f.ppanel.createOrder(1, 1, std::nullopt, 3));
            QVERIFY(order.isSuccess());
            QCOMPARE(order.data()->tradeNo, data.is_object() && data.contains("order_no") ? "12345" : "");
        }
        // The scripted replies are used up by now, so the panel itself rejects the coupon, and its
        // error arrives in Chinese.
        const auto refused = runTask(f.ppanel.createOrder(1, 1, QStringLiteral("NOPE"), 3));
        QCOMPARE(f.message(refused), QStringLiteral("优惠券无效"));
    }

    void checkoutReplies_data() {
        QTest::addColumn<Json>("reply"); // the whole envelope
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data"); // "<none>" for none
        // Wraps the data in a successful envelope; the last row builds its own because its fields
        // sit outside data.
        auto ok = [](Json data) { return Json{{"code", 200}, {"msg", "success"}, {"data", data}}; };
        // The type is matched without regard to case, and for the balance the link is ignored even
        // when one is sent.
        QTest::newRow("balance") << ok({{"type", "Balance"}, {"checkout_url", "https://x/y"}}) << "-1"
                                 << "<none>";
        QTest::newRow("link") << ok({{"type", "url"}, {"checkout_url", "https://x/y"}}) << "url"
                              << "https://x/y";
        // A link takes precedence over the type: "QR" with a link is reported as "url", just as a
        // plain link is.
        QTest::newRow("qr link") << ok({{"type", "QR"}, {"checkout_url", "https://x/q"}}) << "url"
                                 << "https://x/q";
        // An empty link counts as none, so the lower-cased type is kept and the inner data field
        // is passed on.
        QTest::newRow("stripe without link")
            << ok({{"type", "Stripe"}, {"checkout_url", ""}, {"data", "pk"}}) << "stripe"
            << "pk";
        QTest::newRow("no link, no data") << ok({{"type", "qr"}}) << "qr"
                                          << "<none>";
        // Data that is not an object still gives a success, with neither type nor data set.
        QTest::newRow("not an object") << ok("x") << "<none>"
                                       << "<none>";
        // With no data key, the fields are read from the top level of the envelope.
        QTest::newRow("beside the code")
            << Json{{"code", 200}, {"type", "url"}, {"checkout_url", "https://x/t"}} << "url"
            << "https://x/t";
    }
    void checkoutReplies() {
        QFETCH(Json, reply);
        QFETCH(QString, type);
        QFETCH(QString, data);
        ShopFixture f;
        // Sent as a raw response, since the row already holds the complete envelope.
        f.panel.script("POST", "/v1/public/portal/order/checkout",
                       TestResponse::json(QByteArray::fromStdString(reply.dump())));
        const auto result = runTask(f.shop.checkout(QStringLiteral("N1"), 5));
        QVERIFY2(result.isSuccess(), qPrintable(f.message(result)));
        QCOMPARE(result.data()->type.value_or(QStringLiteral("<none>")), type);
        QCOMPARE(result.data()->data.value_or(QStringLiteral("<none>")), data);
        // Without a return URL the body has the order number alone; the method is not sent.
        QCOMPARE(json::dump(f.lastBody("/v1/public/portal/order/checkout")),
                 QStringLiteral(R"({"orderNo":"N1"})"));
    }

    void failuresAndEncoding() {
        ShopFixture f;
        // The space, "&" and "=" have to be encoded in the query. Sent as they are, the value
        // would end at "N 1" and x would become a parameter of its own.
        const QString odd = QStringLiteral("N 1&x=2");
        const auto missing = runTask(f.shop.getOrderDetail(odd));
        QCOMPARE(f.panel.requestsTo("/v1/public/order/detail").last().queryValue("order_no"), odd);
        // This panel message comes through in English even under the Chinese locale, unlike the
        // coupon and order status errors.
        QCOMPARE(f.message(missing), QStringLiteral("Order does not exist"));

        // When the list has entries but none is usable, the call fails with a format error instead
        // of returning an empty list.
        f.panel.script("GET", "/v1/public/subscribe/list",
                       FakePpanelServer::envelope(200, "ok", Json{{"list", Json::array({"x"})}}), 1);
        QCOMPARE(f.message(runTask(f.shop.fetchPlans())),
                 QStringLiteral("获取套餐列表失败：服务器返回了无效的数据格式"));
        f.panel.script("GET", "/v1/public/subscribe/list", TestResponse::dropped());
        LogCapture log;
        const auto plans = runTask(f.shop.fetchPlans());
        QCOMPARE(f.message(plans), QStringLiteral("获取套餐列表失败，请稍后重试"));
        // The connection was dropped before any reply, so there is no HTTP status to report, and
        // the user sees the general retry message while the log has the error entry.
        QVERIFY(!plans.statusCode());
        QVERIFY(log.contains(QStringLiteral("[PpanelPlanApi] getPlans error: ")));
    }

private:
    // Optional so that the locale takes effect in initTestCase and ends in cleanupTestCase,
    // covering all the tests between them.
    std::optional<ScopedAppLocale> m_locale;
};

// The class has Q_OBJECT in a .cpp file, so the generated moc code has to be included here, after
// its definition.
TELVO_TEST(PpanelPlanApiTest)
#include "PpanelPlanApiTest.moc"
