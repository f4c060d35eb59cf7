// The shop routes of the fake PPanel server: purchase, recharge, order list and detail, closing an
// order, payment methods and the portal checkout, in the envelope PPanel answers with.
#include "FakePpanelServer.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

using Doc = FakePpanelServer::Doc;

// PPanel order statuses: 1 pending, 2 paid, 3 closed, 4 failed, 5 finished.
constexpr int kPending = 1, kClosed = 3, kFinished = 5;

// The unnamed namespace gives this source its own copy, so it does not clash at link time with
// helpers of the same name elsewhere.
TestResponse ok(const Doc& data = nullptr) {
    return FakePpanelServer::envelope(200, "success", data);
}
TestResponse fail(int code, const char* msg) {
    return FakePpanelServer::envelope(code, msg);
}

// A value that is not a string is returned as its JSON text, so an order number sent as the number
// 12 is looked up as "12". Missing and null both give an empty string.
QString textOf(const Doc& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

// The order's money as perfect-panel/server counts it (internal/logic/public/order/
// preCreateOrderLogic.go, purchaseLogic.go): every step truncates to whole cents.
struct Priced {
    // The parts add up exactly: amount = price - discount - couponDiscount + fee - gift. Each
    // reduction is stored as a positive number.
    qint64 price = 0, amount = 0, discount = 0, couponDiscount = 0, fee = 0, gift = 0;
    int error = 0; // an xerr code, 0 when priced
    const char* message = "";
};

// getDiscount.go: the lowest discount among the tiers at or below the quantity; 100 to start with,
// so a tier of 100 or more never applies. The discount is the percentage paid.
double tierFactor(const Doc& tiers, qint64 quantity) {
    // With the tier {quantity 3, discount 90}, a quantity of 2 gives 1.0 and a quantity of 3 gives
    // 0.9. Tiers may stand in any order, and a plan without a tier array pays the full price.
    double best = 100;
    if (tiers.is_array()) {
        for (const Doc& t : tiers) {
            if (t.value("quantity", 0LL) <= quantity && t.value("discount", 100.0) < best)
                best = t.value("discount", 100.0);
        }
    }
    return best / 100;
}

// calculateFee.go: mode 1 a percentage, 2 a fixed amount, 3 both; each truncated.
qint64 feeOf(const Doc* method, qint64 amount) {
    // No method means no fee, which is how a preview without a payment choice is priced. An amount
    // that a coupon brought down to 0 costs no fixed fee either.
    if (!method || amount <= 0)
        return 0;
    const int mode = method->value("fee_mode", 0);
    const qint64 percent = method->value("fee_percent", 0LL), fixed = method->value("fee_amount", 0LL);
    qint64 fee = 0;
    // The mode decides which members count. The default Stripe method has mode 1 with 3 percent,
    // so 1550 gives 46.5, cut to 46, and its fee_amount of 30 is ignored.
    if (mode == 1 || mode == 3)
        fee += qint64(double(amount) * (double(percent) / 100));
    if (mode == 2 || mode == 3)
        fee += fixed;
    return fee;
}

// After the fee, the user's gift amount is taken off, at most down to 0 (preCreateOrderLogic.go,
// purchaseLogic.go).
Priced priceOrder(const Doc& plan, qint64 quantity, const Doc& coupon, const Doc* method, qint64 gift) {
    // The order of the steps matters, since each works on what the one before left. Plan 1 three
    // times with SAVE10, the Stripe method and a gift of 500: price 4500, after the tier 4050,
    // coupon 405 leaves 3645, fee 109 (109.35 cut) makes 3754, and the gift brings it to 3254.
    Priced p;
    p.price = plan.value("unit_price", 0LL) * quantity;
    p.amount = qint64(double(p.price) * tierFactor(plan.value("discount", Doc()), quantity));
    // Taken as the difference rather than computed from the percentage, so truncation cannot make
    // price, discount and amount disagree.
    p.discount = p.price - p.amount;
    if (!coupon.is_null()) {
        // calculateCoupon.go: type 1 takes a percentage off, type 2 a fixed amount up to the total.
        const qint64 d = coupon.value("discount", 0LL);
        // A coupon without a type counts as a percentage. The fixed kind is capped so the amount
        // cannot go below 0: FIVE on an order of 300 takes off 300, not 500.
        p.couponDiscount = coupon.value("type", 1) == 1 ? qint64(double(p.amount) * (double(d) / 100))
                                                        : std::min(d, p.amount);
        p.amount -= p.couponDiscount;
    }
    p.fee = feeOf(method, p.amount);
    p.amount += p.fee;
    if (gift > 0) {
        p.gift = std::min(gift, p.amount);
        p.amount -= p.gift;
    }
    return p;
}

// The same order number gives the same 32 hex digits, so repeating a checkout yields the same
// payment link.
QString passFor(const QString& orderNo) {
    return QString::fromLatin1(
        QCryptographicHash::hash(("ppay:" + orderNo).toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

// The checkout picks its branch by "platform": "balance" is settled at once, "alipay_f2f" answers
// with a QR code, and other names such as "stripe_checkout" get a page link. A fee_mode of 0
// charges no fee, whatever the other fee members say.
Doc FakePpanelServer::defaultPaymentMethods() {
    return Doc::array({
        Doc{{"id", -1},
            {"name", "余额支付"},
            {"platform", "balance"},
            {"description", ""},
            {"icon", ""},
            {"fee_mode", 0},
            {"fee_percent", 0},
            {"fee_amount", 0}},
        Doc{{"id", 3},
            {"name", "支付宝"},
            {"platform", "alipay_f2f"},
            {"description", "扫码支付"},
            {"icon", ""},
            {"fee_mode", 0},
            {"fee_percent", 0},
            {"fee_amount", 0}},
        Doc{{"id", 4},
            {"name", "Stripe"},
            {"platform", "stripe_checkout"},
            {"description", ""},
            {"icon", ""},
            {"fee_mode", 1},
            {"fee_percent", 3},
            {"fee_amount", 30}},
    });
}

QString FakePpanelServer::addOrder(const Account& account, Doc order) {
    // nowMs followed by a running number padded to four digits: the first order at 1800000000000
    // is "18000000000000001". The running number keeps orders apart while nowMs stands still, and
    // it relies on orders not being removed from the array.
    const QString orderNo = QStringLiteral("%1%2").arg(nowMs).arg(orders.size() + 1, 4, 10, QLatin1Char('0'));
    Doc row = {{"id", orders.size() + 1},
               {"user_id", account.id},
               {"order_no", orderNo.toStdString()},
               {"type", 1},
               {"quantity", 1},
               {"price", 0},
               {"amount", 0},
               {"gift_amount", 0},
               {"discount", 0},
               {"coupon", ""},
               {"coupon_discount", 0},
               {"fee_amount", 0},
               {"payment", Doc::object()},
               {"method", ""},
               {"status", kPending},
               {"subscribe_id", 0},
               {"subscribe", Doc::object()},
               {"created_at", nowMs},
               {"updated_at", nowMs}};
    // Given members replace the defaults one by one, nested objects as a whole. "order_no" is best
    // left out, since the number returned is the one generated above.
    for (auto it = order.begin(); it != order.end(); ++it)
        row[it.key()] = it.value();
    // Appending can move the array's elements, so a pointer into `orders`, such as find() returns,
    // must not be used after this call.
    orders.push_back(row);
    return orderNo;
}

std::optional<TestResponse> FakePpanelServer::shopRoute(const RecordedRequest& request, const QString& path,
                                                        const Doc& body, Account& a) {
    const bool get = request.method == "GET", post = request.method == "POST";
    // Searches only the caller's own orders, so another account's order number gets the same
    // "Order does not exist" as an unknown one.
    auto find = [this, &a](const QString& orderNo) -> Doc* {
        for (auto& order : orders) {
            if (order["user_id"] == a.id && order["order_no"] == orderNo.toStdString())
                return &order;
        }
        return nullptr;
    };
    // Takes the order by value, so the stored row keeps its user_id, which find() and the order
    // list depend on.
    auto shown = [](Doc order) {
        order.erase("user_id");
        return order;
    };
    // The method an order names, by its id.
    auto method = [this](const Doc& payment) -> const Doc* {
        // The type is tested before get(), which would throw on a null or a string. A missing
        // payment therefore simply finds no method.
        for (const auto& m : paymentMethods) {
            if (payment.is_number_integer() && m.value("id", 0LL) == payment.get<qint64>())
                return &m;
        }
        return nullptr;
    };

    // PurchaseOrderRequest (internal/types/types.go): subscribe_id, quantity and payment are int64;
    // a method id sent as text fails the request's binding with "Param Error".
    const auto badPayment = [&body] {
        // A missing payment passes this test. A preview is then priced without a fee, while
        // purchase and recharge fail later for lack of a method.
        return body.contains("payment") && !body["payment"].is_number_integer();
    };
    // Three outcomes have to be kept apart: a null Doc when no code was given, an empty optional
    // for an unknown code, which the caller refuses, and otherwise a copy of the coupon.
    const auto couponOf = [this, &body]() -> std::optional<Doc> {
        const QString code = textOf(body, "coupon");
        if (code.isEmpty())
            return Doc();
        const auto it = coupons.find(code.toStdString());
        if (it == coupons.end())
            return std::nullopt;
        return *it;
    };
    if ((path == QLatin1String("/public/order/pre") || path == QLatin1String("/public/order/purchase")) &&
        post) {
        // Preview and purchase share all checks and the pricing, so both show the same amount for
        // the same input; only the purchase insists on a payment method.
        const bool preview = path.endsWith(QLatin1String("/pre"));
        // Quantities from 1 to 1000 are accepted; a missing one reads as 0 and is refused.
        if (badPayment() || body.value("quantity", 0LL) <= 0 || body.value("quantity", 0LL) > 1000)
            return fail(400, "Param Error");
        const Doc plan = planById(body.value("subscribe_id", 0LL));
        if (plan.is_null())
            return fail(10001, "套餐不存在");
        const qint64 paymentId = body.value("payment", 0LL);
        const Doc* m = paymentId != 0 ? method(Doc(paymentId)) : nullptr;
        // The purchase looks its method up by id; 0 or an unknown one is a query error.
        if (!preview && !m)
            return fail(10001, "record not found");
        const auto coupon = couponOf();
        if (!coupon)
            return fail(50001, "优惠券无效");
        const Priced p = priceOrder(plan, body.value("quantity", 0LL), *coupon, m, a.giftAmount);
        // Returns before the gift amount is taken and the order is stored, so a preview can be
        // repeated without changing anything.
        if (preview)
            return ok(Doc{{"price", p.price},
                          {"amount", p.amount},
                          {"discount", p.discount},
                          {"gift_amount", p.gift},
                          {"coupon", body.value("coupon", "")},
                          {"coupon_discount", p.couponDiscount},
                          {"fee_amount", p.fee}});
        // purchaseLogic.go takes the gift amount off the user as it makes the order.
        a.giftAmount -= p.gift;
        // Plan and method are copied into the order. Later edits to `plans` or `paymentMethods`
        // leave it as it was, and the checkout reads the platform from this copy.
        const QString orderNo = addOrder(a, Doc{{"type", 1},
                                                {"quantity", body.value("quantity", 0LL)},
                                                {"price", p.price},
                                                {"amount", p.amount},
                                                {"gift_amount", p.gift},
                                                {"discount", p.discount},
                                                {"coupon", body.value("coupon", "")},
                                                {"coupon_discount", p.couponDiscount},
                                                {"fee_amount", p.fee},
                                                {"payment", *m},
                                                {"method", (*m)["platform"]},
                                                {"subscribe_id", plan["id"]},
                                                {"subscribe", plan}});
        return ok(Doc{{"order_no", orderNo.toStdString()}});
    }
    if (path == QLatin1String("/public/order/recharge") && post) {
        const qint64 amount = body.value("amount", 0LL);
        if (badPayment())
            return fail(400, "Param Error");
        // rechargeLogic.go adds the method's fee and does not refuse the balance method.
        const Doc* m = method(body.value("payment", Doc()));
        if (amount <= 0 || !m)
            return fail(400, "Param Error");
        // The fee comes on top: 1550 through the Stripe method gives price 1550, fee 46 and amount
        // 1596. Tiers, coupons and the gift amount play no part in a recharge.
        const qint64 fee = feeOf(m, amount);
        const QString orderNo = addOrder(a, Doc{{"type", 4},
                                                {"price", amount},
                                                {"amount", amount + fee},
                                                {"fee_amount", fee},
                                                {"payment", *m},
                                                {"method", (*m)["platform"]}});
        return ok(Doc{{"order_no", orderNo.toStdString()}});
    }
    if (path == QLatin1String("/public/order/list") && get) {
        // A missing or unreadable size becomes 0 and is raised to 1, so such a request returns one
        // order.
        const int size = std::max(1, request.queryValue(QStringLiteral("size")).toInt());
        Doc list = Doc::array();
        // Walks backwards to list the newest orders first. "total" below counts the rows returned,
        // not all orders of the account.
        for (auto it = orders.rbegin(); it != orders.rend() && int(list.size()) < size; ++it) {
            if ((*it)["user_id"] == a.id)
                list.push_back(shown(*it));
        }
        return ok(Doc{{"list", list}, {"total", list.size()}});
    }
    if (path == QLatin1String("/public/order/detail") && get) {
        const Doc* order = find(request.queryValue(QStringLiteral("order_no")));
        // xerr.OrderNotExist
        if (!order)
            return fail(61001, "Order does not exist");
        return ok(shown(*order));
    }
    if (path == QLatin1String("/public/order/close") && post) {
        Doc* order = find(textOf(body, "orderNo"));
        if (!order)
            return fail(61001, "Order does not exist");
        // Only a pending order can be closed; a second close gets this error.
        if ((*order)["status"] != kPending)
            return fail(400, "订单状态错误");
        (*order)["status"] = kClosed;
        return ok();
    }
    if (path == QLatin1String("/public/payment/methods") && get)
        return ok(Doc{{"list", paymentMethods}});
    if (path == QLatin1String("/public/portal/order/checkout") && post) {
        Doc* order = find(textOf(body, "orderNo"));
        if (!order)
            return fail(61001, "Order does not exist");
        // Stops an order that is finished or closed from being charged. QR and link checkouts
        // leave the order pending, so those can be requested again until markOrderPaid() is
        // called.
        if ((*order)["status"] != kPending)
            return fail(400, "订单不存在或已支付");
        const qint64 charged = (*order)["amount"].get<qint64>();
        // Recorded before the method is looked at, so `charges` also holds attempts refused for
        // insufficient balance and each repeat of a QR or link checkout.
        charges.append(textOf(*order, "order_no") + QLatin1Char(' ') + QString::number(charged));
        // Runs inside the request, before the balance or status changes. `order` is still used
        // afterwards, so the callback must not add orders, which could move the array.
        if (onCharge)
            onCharge(textOf(*order, "order_no"), charged);
        const std::string platform = (*order)["payment"].value("platform", "");
        const QString orderNo = textOf(*order, "order_no");
        // The checkout object has type and checkout_url at its top; it has no "data" member.
        if (platform == "balance") {
            // purchaseCheckoutLogic.go balancePayment: the remaining gift amount first, then the
            // balance; short of both is xerr.InsufficientBalance.
            const qint64 amount = (*order)["amount"].get<qint64>();
            // The default account has a balance of 1200 and no gift, so an order of 1500 is
            // refused here and stays pending. Passing this check ensures the subtraction below
            // cannot make the balance negative.
            if (a.balance + a.giftAmount < amount)
                return fail(20005, "Insufficient balance");
            // With a gift of 500 and a balance of 1200, an order of 1500 uses up the gift and
            // takes 1000 from the balance, leaving 200.
            const qint64 fromGift = std::min(a.giftAmount, amount);
            a.giftAmount -= fromGift;
            a.balance -= amount - fromGift;
            (*order)["status"] = kFinished;
            return ok(Doc{{"type", "balance"}, {"checkout_url", ""}});
        }
        // Tested before the platform, so a method with "checkout_kind" overrides the QR and link
        // answers. The balance branch above has already returned and is not affected.
        if ((*order)["payment"].contains("checkout_kind"))
            return ok(Doc{{"type", (*order)["payment"]["checkout_kind"]},
                          {"checkout_url", ""},
                          {"data", (*order)["payment"].value("checkout_data", "")}});
        if (platform == "alipay_f2f")
            return ok(Doc{{"type", "qr"},
                          {"checkout_url", QStringLiteral("https://qr.alipay.com/bax0%1")
                                               .arg(passFor(orderNo).left(20))
                                               .toStdString()}});
        // Every remaining platform gets a page link, which carries the order number and its
        // passFor() value.
        return ok(
            Doc{{"type", "url"},
                {"checkout_url", ((publicBaseUrl.isEmpty() ? m_server->baseUrl() : publicBaseUrl) +
                                  QStringLiteral("/pay/checkout/") + orderNo + QStringLiteral("?session=") +
                                  passFor(orderNo) + QStringLiteral("&return=") + textOf(body, "returnUrl"))
                                     .toStdString()}});
    }
    return std::nullopt;
}

// Looks through the orders of all accounts, as a payment notice carries no session. Only the
// status changes: balance and subscriptions stay as they are, so a test that expects them to grow
// sets them itself. A second call for the same order returns false, because it is no longer
// pending.
bool FakePpanelServer::markOrderPaid(const QString& orderNo) {
    for (auto& order : orders) {
        if (order.value("order_no", "") == orderNo.toStdString() && order["status"] == kPending) {
            order["status"] = kFinished;
            return true;
        }
    }
    return false;
}
