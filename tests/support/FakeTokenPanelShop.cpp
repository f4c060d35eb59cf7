// The shop routes of the fake token-style panel: orders, payment methods, checkout and coupons,
// answered the way the server families answer them.
#include "FakeTokenPanel.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <cmath>

namespace {

using Doc = FakeTokenPanel::Doc;

// JSON strings are held as std::string in UTF-8, so Qt text passes through here before it goes
// into a Doc or is compared with one.
std::string s(const QString& text) {
    return text.toStdString();
}

// The periods a plan can be ordered for. Each name is also the plan member that holds its price,
// so order/save must check a period against this list before looking it up. Otherwise "id", an
// integer member as well, would be taken for a price.
const QStringList& periodKeys() {
    static const QStringList keys{"month_price",    "quarter_price",    "half_year_price", "year_price",
                                  "two_year_price", "three_year_price", "onetime_price",   "reset_price"};
    return keys;
}

// Reads a member as text whatever its JSON type: "5" and 5 both give "5". A missing member and a
// null both give an empty string, so callers test isEmpty() and can't tell the two apart.
QString field(const Doc& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

// Form fields arrive as texts, JSON members as numbers.
std::optional<qint64> wholeField(const Doc& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    bool ok = false;
    const qint64 n = field(body, key).toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// Whole seconds since the epoch, the unit of the coupons' started_at and ended_at and of the
// orders' created_at.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// v2board app/Services/CouponService.php check(): the refusal of a coupon for a plan, a period
// (only where the caller names one) and a user's orders, or nothing when it may be used.
std::optional<QString> couponRefusal(const Doc* coupon, const QString& planId, const QString& period,
                                     qint64 userId, const Doc& orders) {
    if (!coupon || !coupon->value("show", 1))
        return QStringLiteral("优惠券无效");
    const Doc& uses = (*coupon)["limit_use"];
    // A null limit_use means unlimited uses; a 0 means they are used up.
    if (uses.is_number_integer() && uses.get<qint64>() <= 0)
        return QStringLiteral("优惠券已无可用次数");
    // A start left empty reads as 0; an end left empty (the forks that allow one) as none.
    auto time = [coupon](const char* key) -> std::optional<qint64> {
        const auto it = coupon->find(key);
        return it != coupon->end() && it->is_number_integer() ? std::optional(it->get<qint64>())
                                                              : std::nullopt;
    };
    if (now() < time("started_at").value_or(0))
        return QStringLiteral("优惠券还未到可用时间");
    // Both ends of the window are inclusive: a coupon is still accepted in the second equal to
    // ended_at.
    if (const auto end = time("ended_at"); end && now() > *end)
        return QStringLiteral("优惠券已过期");
    // The panel keeps both lists as texts and compares them loosely with what it was sent.
    const Doc& plans = (*coupon)["limit_plan_ids"];
    // The entries must be texts: "2" matches plan 2, but a number 2 in the list would not, because
    // a JSON string and a JSON number never compare equal. An empty planId skips the check.
    if (plans.is_array() && !plans.empty() && !planId.isEmpty() &&
        std::find(plans.begin(), plans.end(), Doc(s(planId))) == plans.end())
        return QStringLiteral("该订阅无法使用此优惠码");
    const Doc& periods = (*coupon)["limit_period"];
    if (periods.is_array() && !periods.empty() && !period.isEmpty() &&
        std::find(periods.begin(), periods.end(), Doc(s(period))) == periods.end())
        return QStringLiteral("该订阅周期无法使用此优惠码");
    const Doc& perUser = (*coupon)["limit_use_with_user"];
    if (perUser.is_number_integer()) {
        qint64 used = 0;
        // Pending (0) and cancelled (2) orders don't count as uses. With a limit of 1, a user
        // whose first order was cancelled may use the coupon again, but not one whose first order
        // was completed. Rows put straight into the orders array need user_id, coupon_id and
        // status for this comparison.
        for (const auto& o : orders)
            if (o["user_id"] == userId && o["coupon_id"] == (*coupon)["id"] && o["status"] != 0 &&
                o["status"] != 2)
                ++used;
        if (used >= perUser.get<qint64>())
            return QStringLiteral("该优惠券每人只能用%1次").arg(perUser.get<qint64>());
    }
    return std::nullopt;
}

// Matches the code exactly, case included, and returns the first hit. The pointer leads into the
// array itself, so order/save can lower limit_use through it; it holds only while the array isn't
// resized or replaced.
Doc* couponByCode(Doc& coupons, const QString& code) {
    for (auto& c : coupons)
        if (c.value("code", "") == code.toStdString())
            return &c;
    return nullptr;
}

// A float the panel writes to an integer column: PDO sends it as text with PHP's 14 significant
// digits and MySQL rounds that exact value half away from zero.
qint64 storedCents(double value) {
    // Going through 14 digits changes results near a half: 100.49999999999999 becomes "100.5" and
    // is stored as 101, where rounding the double directly would give 100.
    return std::llround(QString::number(value, 'g', 14).toDouble());
}

} // namespace

// The two entries cover both checkout outcomes: the first has no fee and is answered with a QR
// text, the second has a fixed and a percentage fee and is answered with a payment page. The
// percentage is a text, so readers must convert it.
Doc FakeTokenPanel::defaultPaymentMethods() {
    return Doc::array({
        Doc{{"id", 1},
            {"name", "支付宝当面付"},
            {"payment", "AlipayF2F"},
            {"icon", nullptr},
            {"handling_fee_fixed", nullptr},
            {"handling_fee_percent", nullptr}},
        Doc{{"id", 2},
            {"name", "USDT"},
            {"payment", "EPay"},
            {"icon", "https://example.com/usdt.png"},
            {"handling_fee_fixed", 100},
            {"handling_fee_percent", "1.50"}},
    });
}

// Type 2 takes a percentage off and type 1 a fixed amount in cents: on a price of 1000, SPRING20
// takes off 200 and PREMIUM5 takes off 500. The validity windows count from the moment of this
// call, which for the member's default is the construction of the panel.
Doc FakeTokenPanel::defaultCoupons() {
    const qint64 t = now();
    return Doc::array({
        Doc{{"id", 1},
            {"name", "春季八折"},
            {"code", "SPRING20"},
            {"type", 2},
            {"value", 20},
            {"show", 1},
            {"limit_use", 100},
            {"limit_use_with_user", 1},
            {"limit_plan_ids", nullptr},
            {"limit_period", nullptr},
            {"started_at", t - 86400},
            {"ended_at", t + 30 * 86400}},
        Doc{{"id", 2},
            {"name", "高级版立减5元"},
            {"code", "PREMIUM5"},
            {"type", 1},
            {"value", 500},
            {"show", 1},
            {"limit_use", nullptr},
            {"limit_use_with_user", nullptr},
            {"limit_plan_ids", Doc::array({"2"})},
            {"limit_period", Doc::array({"month_price", "year_price"})},
            {"started_at", t - 86400},
            {"ended_at", t + 7 * 86400}},
    });
}

// Builds a pending row with default members, then lays the caller's members over it. The running
// count keeps numbers apart within one second as long as rows aren't removed: the third order ends
// in 000003.
QString FakeTokenPanel::addOrder(const Account& account, Doc order) {
    // The servers number orders by date and a running count, digits only.
    const QString tradeNo = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss")) +
                            QStringLiteral("%1").arg(orders.size() + 1, 6, 10, QLatin1Char('0'));
    const qint64 t = now();
    Doc row = {{"id", orders.size() + 1},
               {"user_id", account.id},
               {"plan_id", 0},
               {"coupon_id", nullptr},
               {"type", 1},
               {"period", "month_price"},
               {"trade_no", tradeNo.toStdString()},
               {"total_amount", 0},
               {"handling_amount", nullptr},
               {"discount_amount", nullptr},
               {"surplus_amount", nullptr},
               {"refund_amount", nullptr},
               {"balance_amount", nullptr},
               {"status", 0},
               {"commission_status", 0},
               {"created_at", t},
               {"updated_at", t}};
    // The caller may replace any default, even id, user_id or trade_no. That is why the number
    // returned below is read back from the row instead of taken from tradeNo.
    for (auto it = order.begin(); it != order.end(); ++it)
        row[it.key()] = it.value();
    orders.push_back(row);
    return QString::fromStdString(row["trade_no"].get<std::string>());
}

// Only a pending order matches, so a second call for the same number returns false and a deposit
// can't be credited twice.
bool FakeTokenPanel::markOrderPaid(const QString& tradeNo) {
    for (auto& order : orders) {
        if (order["trade_no"] != tradeNo.toStdString() || order["status"] != 0)
            continue;
        order["status"] = 3;
        for (Account& a : m_accounts) {
            if (a.id != order["user_id"])
                continue;
            // A deposit adds total_amount alone; a handling fee charged on top stays out of the
            // balance. Any other order switches the plan, and a plan_id of 0 leaves the account as
            // it is.
            if (order.value("period", "") == "deposit")
                a.user["balance"] = a.user.value("balance", 0LL) + order.value("total_amount", 0LL);
            else if (order.value("plan_id", 0LL) > 0)
                a.user["plan_id"] = order["plan_id"];
        }
        return true;
    }
    return false;
}

// An order of another account is treated like an unknown number. The pointer leads into the orders
// array, so callers change the stored row through it and must not keep it across addOrder.
Doc* FakeTokenPanel::orderOf(const Account& account, const QString& tradeNo) {
    for (auto& order : orders) {
        if (order["user_id"] == account.id && order["trade_no"] == tradeNo.toStdString())
            return &order;
    }
    return nullptr;
}

// Returns nothing when the path, or the path with this request method, isn't a shop route, which
// leaves the answer to the caller. The account must already be known. Most routes read the body,
// but order/detail takes its number from the query.
std::optional<TestResponse> FakeTokenPanel::shopRoute(const RecordedRequest& request, const QString& apiPath,
                                                      const Doc& body, Account& a) {
    const bool post = request.method == "POST";
    // Every order row and detail carries its plan (null for deposits); Xboard keeps the legacy
    // period names in them.
    auto withPlan = [this](Doc order) {
        // The order is taken by value, so adding the plan and erasing user_id change only the
        // reply. The stored row must keep user_id, as ownership is checked by it.
        order["plan"] = nullptr;
        for (const auto& p : m_plans) {
            if (p.value("id", 0LL) == order.value("plan_id", 0LL))
                order["plan"] = p;
        }
        order.erase("user_id");
        return order;
    };

    if (apiPath == QLatin1String("user/order/save") && post) {
        const QString period = field(body, "period");
        const bool depositFamily = m_family == FakePanelFamily::documented ||
                                   m_family == FakePanelFamily::v2boardXiao ||
                                   m_family == FakePanelFamily::v3board;
        // Handled ahead of the period list, which doesn't contain "deposit", and ahead of the
        // search for open orders, so an unpaid order doesn't block a top-up.
        if (period == QLatin1String("deposit")) {
            if (!depositFamily)
                return invalid(QStringLiteral("period"), QStringLiteral("周期格式有误"));
            // A missing or unreadable amount becomes 0 and is refused by the same test as a
            // negative one.
            const qint64 amount = wholeField(body, "deposit_amount").value_or(0);
            if (amount <= 0)
                return invalid(QStringLiteral("deposit_amount"), QStringLiteral("充值金额有误"));
            return ok(s(addOrder(
                a, Doc{{"plan_id", 0}, {"type", 9}, {"period", "deposit"}, {"total_amount", amount}})));
        }
        if (!periodKeys().contains(period))
            return invalid(QStringLiteral("period"), QStringLiteral("周期格式有误"));
        const Doc* plan = nullptr;
        for (const auto& p : m_plans) {
            // The fallbacks differ on purpose of the comparison: a plan without an id reads as 0
            // and a request without plan_id as -1, so the two can't match each other.
            if (p.value("id", 0LL) == wholeField(body, "plan_id").value_or(-1))
                plan = &p;
        }
        if (!plan)
            return fail(QStringLiteral("该订阅不存在"));
        // A null or missing price means the plan isn't sold for that period. A price of 0 is
        // accepted and gives an order that checkout completes without a payment method.
        const auto price = plan->find(period.toStdString());
        if (price == plan->end() || !price->is_number_integer())
            return fail(QStringLiteral("该订阅周期无法进行购买，请选择其他周期"));
        // Must stay ahead of the coupon code below, so that a refusal here doesn't use up one of
        // the coupon's uses. An unpaid deposit counts as an open order too.
        for (const auto& order : orders) {
            if (order["user_id"] == a.id && (order["status"] == 0 || order["status"] == 1))
                return fail(QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消"));
        }
        // v2board OrderController::save with CouponService::use and OrderService::setVipDiscount:
        // the coupon is checked for the plan, the period and the user; a percentage is taken off
        // as a float and the columns round what they are given.
        const double listed = double(price->get<qint64>());
        double discount = 0;
        Doc couponId = nullptr;
        if (const QString code = field(body, "coupon_code"); !code.isEmpty()) {
            Doc* coupon = couponByCode(coupons, code);
            // The plan's id is turned into text because the coupon's plan list holds texts. This
            // also refuses a null coupon, so the lines below can dereference it.
            if (const auto refusal =
                    couponRefusal(coupon, QString::number((*plan)["id"].get<qint64>()), period, a.id, orders))
                return fail(*refusal);
            discount = coupon->value("type", 1) == 2 ? listed * (double(coupon->value("value", 0LL)) / 100)
                                                     : double(coupon->value("value", 0LL));
            // Keeps the total from going negative: PREMIUM5 on a price of 300 takes off 300, not
            // 500, and leaves 0 to pay.
            discount = std::min(discount, listed);
            // A use is spent when the order is placed, not when it is paid: 100 becomes 99. A null
            // limit is left alone.
            if ((*coupon)["limit_use"].is_number_integer())
                (*coupon)["limit_use"] = (*coupon)["limit_use"].get<qint64>() - 1;
            couponId = (*coupon)["id"];
        }
        // Total and discount are rounded separately and need not add up to the price: 10 percent
        // off 15 gives 13.5 and 1.5, stored as 14 and 2. Without a coupon the discount is null,
        // not 0.
        return ok(s(addOrder(
            a, Doc{{"plan_id", (*plan)["id"]},
                   {"period", s(period)},
                   {"coupon_id", couponId},
                   {"total_amount", storedCents(listed - discount)},
                   {"discount_amount", couponId.is_null() ? Doc(nullptr) : Doc(storedCents(discount))}})));
    }
    if (apiPath == QLatin1String("user/order/fetch")) {
        Doc list = Doc::array();
        // Rows are appended as orders are placed, so walking backwards lists the newest first.
        for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
            if ((*it)["user_id"] == a.id)
                list.push_back(withPlan(*it));
        }
        return ok(list);
    }
    if (apiPath == QLatin1String("user/order/detail")) {
        const Doc* order = orderOf(a, request.queryValue(QStringLiteral("trade_no")));
        if (!order)
            return fail(QStringLiteral("订单不存在或已支付"));
        Doc detail = withPlan(*order);
        detail["try_out_plan_id"] = 0;
        return ok(detail);
    }
    if (apiPath == QLatin1String("user/order/cancel") && post) {
        const QString tradeNo = field(body, "trade_no");
        if (tradeNo.isEmpty())
            return fail(QStringLiteral("参数有误"));
        Doc* order = orderOf(a, tradeNo);
        if (!order)
            return fail(QStringLiteral("订单不存在"));
        if ((*order)["status"] != 0)
            return fail(QStringLiteral("只可以取消待支付订单"));
        (*order)["status"] = 2;
        return ok(true);
    }
    if (apiPath == QLatin1String("user/order/getPaymentMethod"))
        return ok(paymentMethods);
    if (apiPath == QLatin1String("user/order/checkout") && post) {
        Doc* order = orderOf(a, field(body, "trade_no"));
        // A completed or cancelled order gets the same answer as an unknown one. The null test has
        // to come first.
        if (!order || (*order)["status"] != 0)
            return fail(QStringLiteral("订单不存在或已支付"));
        // The servers answer the checkout with type and data at the top, never inside a wrapper.
        auto reply = [](const Doc& type, const Doc& data) {
            return TestResponse::json(QByteArray::fromStdString(Doc{{"type", type}, {"data", data}}.dump()));
        };
        // Comes before the method lookup, so a free order needs no valid payment method. It is
        // completed at once, with no entry in charges and no onCharge call.
        if ((*order)["total_amount"].get<qint64>() <= 0) {
            (*order)["status"] = 3;
            return reply(-1, true);
        }
        const Doc* method = nullptr;
        for (const auto& m : paymentMethods) {
            if (m.value("id", 0LL) == wholeField(body, "method").value_or(-1))
                method = &m;
        }
        if (!method)
            return fail(QStringLiteral("支付方式不可用"));
        const QString tradeNo = field(*order, "trade_no");
        // v2board/Xboard OrderController::checkout: a method with a fee sets the order's
        // handling_amount to round(total * percent / 100 + fixed) and the gateway is asked for the
        // total plus that; a method without one clears it.
        const qint64 total = (*order)["total_amount"].get<qint64>();
        // A null fee reads as an empty text and so as 0; "1.50" reads as 1.5.
        const double percent = field(*method, "handling_fee_percent").toDouble();
        const qint64 fixed = wholeField(*method, "handling_fee_fixed").value_or(0);
        const bool hasFee = fixed != 0 || percent != 0;
        // With the default USDT method, a total of 1000 gives 1000 * 0.015 + 100 = 115, and the
        // gateway is asked for 1115. total_amount itself stays 1000, so checking out again,
        // perhaps with another method, computes the fee afresh instead of adding to it.
        const qint64 handling =
            hasFee ? qint64(std::round(double(total) * (percent / 100) + double(fixed))) : 0;
        (*order)["handling_amount"] = hasFee ? Doc(handling) : Doc();
        charges.append(tradeNo + QLatin1Char(' ') + QString::number(total + handling));
        // The order is still pending at this point, so the callback may call markOrderPaid. The
        // method pointer is read again afterwards, so the callback must not replace or resize
        // paymentMethods.
        if (onCharge)
            onCharge(tradeNo, total + handling);
        // Depends on the trade number alone, so each checkout of the same order yields the same
        // link.
        const QString pass = QString::fromLatin1(
            QCryptographicHash::hash(("pay:" + tradeNo).toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(32));
        // Tests for presence, not value, because a null checkout_kind has its own meaning below.
        if (method->contains("checkout_kind")) {
            const Doc data =
                method->contains("checkout_data")
                    ? (*method)["checkout_data"]
                    : Doc(s((publicBaseUrl.isEmpty() ? m_server->baseUrl(request.portIndex) : publicBaseUrl) +
                            QStringLiteral("/pay/submit?trade_no=") + tradeNo + QStringLiteral("&token=") +
                            pass));
            if ((*method)["checkout_kind"].is_null())
                return TestResponse::json(QByteArray::fromStdString(Doc{{"data", data}}.dump()));
            return reply((*method)["checkout_kind"], data);
        }
        if (method->value("payment", "") == "AlipayF2F")
            return reply(0, s(QStringLiteral("https://qr.alipay.com/bax0%1").arg(pass.left(20))));
        // Without a publicBaseUrl the link uses the port the request came in on, so it stays on
        // the same address when the panel serves several.
        return reply(1,
                     s((publicBaseUrl.isEmpty() ? m_server->baseUrl(request.portIndex) : publicBaseUrl) +
                       QStringLiteral("/pay/submit?trade_no=") + tradeNo + QStringLiteral("&token=") + pass));
    }
    if (apiPath == QLatin1String("user/coupon/fetch")) {
        // The other three families answer as for an unknown page, with HTML instead of a JSON
        // error.
        if (m_family != FakePanelFamily::documented && m_family != FakePanelFamily::v3board)
            return TestResponse::text("<html><body>404 Not Found</body></html>", 404,
                                      "text/html; charset=utf-8");
        return ok(coupons);
    }
    if (apiPath == QLatin1String("user/coupon/check") && post) {
        // v2board V1/User/CouponController::check names the plan and the user only; Xboard's
        // also reads "period", so a coupon limited to other periods is refused there.
        const QString code = field(body, "code");
        if (code.isEmpty())
            return fail(QStringLiteral("优惠券不能为空"));
        Doc* coupon = couponByCode(coupons, code);
        // An empty period skips the period limit. So on v2board PREMIUM5 passes this check for
        // plan 2 with quarter_price, and is refused only when the order is saved.
        const QString period = m_family == FakePanelFamily::xboard ? field(body, "period") : QString();
        if (const auto refusal = couponRefusal(coupon, field(body, "plan_id"), period, a.id, orders))
            return fail(*refusal);
        // A copy, so hiding "show" from the reply doesn't alter the stored coupon. Checking
        // doesn't spend a use.
        Doc shown = *coupon;
        shown.erase("show");
        return ok(shown);
    }
    return std::nullopt;
}
