/*
 * Turns the shop's JSON replies into orders, payment methods, checkout results and coupons, and
 * computes fees and period lengths from them. Token-style and PPanel replies have separate readers
 * that fill the same structs, so later code can handle both; the fee calculation is the exception,
 * with one method for each style. Coupon periods are translated to the plans' price keys while
 * reading, and allowsPeriod relies on that. The small readers at the top decide whether a member
 * of an unexpected kind fails the reply or counts as absent.
 */
#include "models/CommerceRecords.h"

#include "base/JsonRead.h"
#include "models/PanelRecords.h"

#include <QHash>

#include <cmath>

using namespace jsonread;

namespace {

// "as text": texts unchanged, other values in their JSON form; none when absent or null.
std::optional<QString> optTextForm(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    return textForm(v);
}

// A PPanel number, real or whole, cut to its integer part; another kind fails the reply.
std::optional<qint64> ppanelNumber(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<qint64>();
    // Infinity and NaN have no integer part, so they fall through to the error like a text would.
    if (v->is_number_float() && std::isfinite(v->get<double>()))
        return jsonread::wholePart(v->get<double>());
    throw JsonFormatError(std::string("\"") + key + "\" is not a number");
}

// A fee amount as panels store it: an integer, a real or a numeric text; anything else absent.
std::optional<qint64> feeCents(const Json& obj, const char* key) {
    // An amount that is not readable as an integer is tried as a real and rounded to the nearest
    // cent, halves away from zero.
    if (const auto whole = lenientInt(obj, key))
        return whole;
    const auto amount = readFlexibleDouble(member(obj, key));
    return amount ? std::optional<qint64>(std::llround(*amount)) : std::nullopt;
}

std::optional<QStringList> optTextList(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    // Anything but an array gives none, which for a coupon's plans and periods means no
    // restriction.
    if (!v || !v->is_array())
        return std::nullopt;
    return readTextList(v);
}

} // namespace

Order Order::numbered(QString tradeNo) {
    Order order;
    order.tradeNo = std::move(tradeNo);
    return order;
}

Order Order::fromJson(const Json& obj) {
    Order order;
    order.tradeNo = text(obj, "trade_no");
    order.planId = optInt(obj, "plan_id");
    order.totalAmount = optInt(obj, "total_amount");
    order.handlingAmount = optInt(obj, "handling_amount");
    // An order without a status counts as 0, pending.
    order.status = optInt(obj, "status").value_or(0);
    order.createdAt = optInt(obj, "created_at");
    return order;
}

OrderDetail OrderDetail::fromJson(const Json& obj) {
    OrderDetail detail;
    // The cast picks out the Order part of the detail, so the shared members are read by one
    // reader and the detail's own members follow.
    static_cast<Order&>(detail) = Order::fromJson(obj);
    detail.period = optText(obj, "period");
    detail.balanceAmount = optInt(obj, "balance_amount");
    detail.surplusAmount = optInt(obj, "surplus_amount");
    detail.refundAmount = optInt(obj, "refund_amount");
    return detail;
}

PaymentMethod PaymentMethod::fromJson(const Json& obj) {
    PaymentMethod method;
    method.id = integer(obj, "id");
    method.name = text(obj, "name");
    method.payment = optTextForm(obj, "payment");
    // The second spelling is a key some replies use; it is tried when the first is absent or null.
    if (!method.payment)
        method.payment = optTextForm(obj, "pament");
    // feeMode is not set by this reader and stays 0, so ppanelFee gives 0 for such a method. Its
    // fee comes from tokenHandlingFee, which does not look at feeMode.
    method.handlingFeeFixed = feeCents(obj, "handling_fee_fixed");
    method.handlingFeePercent = readFlexibleDouble(member(obj, "handling_fee_percent"));
    return method;
}

PaymentMethod PaymentMethod::fromPpanelJson(const Json& obj) {
    PaymentMethod method;
    const auto id = ppanelNumber(obj, "id");
    // The id is the one member required here; a missing name becomes an empty text.
    if (!id)
        throw JsonFormatError("\"id\" is missing");
    method.id = *id;
    method.name = optTextForm(obj, "name").value_or(QString());
    method.payment = optTextForm(obj, "platform");
    method.handlingFeeFixed = feeCents(obj, "fee_amount");
    method.handlingFeePercent = readFlexibleDouble(member(obj, "fee_percent"));
    method.feeMode = int(lenientInt(obj, "fee_mode").value_or(0));
    return method;
}

std::optional<qint64> PaymentMethod::tokenHandlingFee(qint64 cents) const {
    const qint64 fixed = handlingFeeFixed.value_or(0);
    const double percent = handlingFeePercent.value_or(0);
    // Parts that are present but 0 count the same as absent ones. Otherwise, 1000 cents at 2.5
    // percent plus a fixed 30 give 25 + 30 = 55.
    if (fixed == 0 && percent == 0)
        return std::nullopt;
    // The checkout rounds total * (percent / 100) + fixed, half away from zero.
    return qint64(std::round(double(cents) * (percent / 100) + double(fixed)));
}

qint64 PaymentMethod::ppanelFee(qint64 cents) const {
    // No amount carries no fee, even when the method has a fixed one.
    if (cents <= 0)
        return 0;
    const double percent = double(cents) * (handlingFeePercent.value_or(0) / 100);
    const double fixed = double(handlingFeeFixed.value_or(0));
    switch (feeMode) {
    case 1:
        return qint64(percent);
    case 2:
        return qint64(fixed);
    case 3:
        // The sum is cut once, after adding. For 999 cents at 3 percent with a fixed 50, mode 1
        // gives 29 (from 29.97), mode 2 gives 50 and mode 3 gives 79 (from 79.97).
        return qint64(percent + fixed);
    default:
        // Covers mode 0 and any mode not known here.
        return 0;
    }
}

CheckoutResult CheckoutResult::fromJson(const Json& obj) {
    const Json* data = member(obj, "data");
    // A text without a "type" key beside it is taken as a payment link. The test is for the key
    // itself, so a reply with "type": null does not become a link.
    if (data && data->is_string() && !obj.contains("type"))
        return {QStringLiteral("url"), QString::fromStdString(data->get<std::string>())};
    CheckoutResult result;
    if (const Json* type = member(obj, "type")) {
        // Numeric types are kept as text, so -1 becomes "-1", the mark for an order paid from the
        // balance. A type of another kind is left absent.
        if (type->is_number_integer())
            result.type = QString::number(type->get<qint64>());
        else if (type->is_string())
            result.type = QString::fromStdString(type->get<std::string>());
    }
    if (data)
        result.data = textForm(data);
    return result;
}

CheckoutResult CheckoutResult::fromPpanelJson(const Json& data) {
    if (!data.is_object())
        return {};
    std::optional<QString> type = optTextForm(data, "type");
    if (type)
        type = type->toLower();
    const QString url = optTextForm(data, "checkout_url").value_or(QString());
    // Balance is tested before the link, so a "checkout_url" sent along with it is ignored. The
    // type was lowered above, so "Balance" matches too, and an absent type does not compare equal.
    if (type == QLatin1String("balance"))
        return {QStringLiteral("-1"), std::nullopt};
    // A link outranks the panel's own type, which is returned, in lower case, when there is no
    // link.
    if (!url.isEmpty())
        return {QStringLiteral("url"), url};
    return {type, optTextForm(data, "data")};
}

namespace {
// A coupon's period limits under the price keys the plans use: Xboard names them "monthly",
// "quarterly" and so on, v2board by the keys themselves.
std::optional<QStringList> periodLimits(const Json& obj) {
    std::optional<QStringList> keys = optTextList(obj, "limit_period");
    if (!keys)
        return keys;
    static const QHash<QString, QString> legacy{
        {QStringLiteral("monthly"), QStringLiteral("month_price")},
        {QStringLiteral("quarterly"), QStringLiteral("quarter_price")},
        {QStringLiteral("half_yearly"), QStringLiteral("half_year_price")},
        {QStringLiteral("yearly"), QStringLiteral("year_price")},
        {QStringLiteral("two_yearly"), QStringLiteral("two_year_price")},
        {QStringLiteral("three_yearly"), QStringLiteral("three_year_price")},
        {QStringLiteral("onetime"), QStringLiteral("onetime_price")},
        {QStringLiteral("reset_traffic"), QStringLiteral("reset_price")}};
    for (QString& key : *keys)
        key = legacy.value(key, key);
    return keys;
}
} // namespace

Coupon Coupon::fromJson(const Json& obj) {
    Coupon coupon;
    coupon.id = integer(obj, "id");
    coupon.code = text(obj, "code");
    coupon.name = optText(obj, "name");
    // A missing type counts as a fixed amount. With the value defaulting to 0, a coupon that
    // states neither takes nothing off.
    coupon.type = optInt(obj, "type").value_or(1);
    coupon.value = optInt(obj, "value").value_or(0);
    // Checked for their kind, not kept.
    optInt(obj, "limit_use");
    optInt(obj, "limit_use_with_user");
    coupon.limitPlanIds = optTextList(obj, "limit_plan_ids");
    coupon.limitPeriod = periodLimits(obj);
    coupon.startedAt = optInt(obj, "started_at").value_or(0);
    coupon.endedAt = optInt(obj, "ended_at").value_or(0);
    return coupon;
}

CouponCheckResult CouponCheckResult::fromJson(const Json& data) {
    if (!data.is_object())
        throw JsonFormatError("the coupon check is not an object");
    // Called for its check of the kind; the name is not kept. Type and value stay optional here,
    // so a caller can tell an absent one from the defaults Coupon fills in.
    optText(data, "name");
    return {optInt(data, "type"), optInt(data, "value"), periodLimits(data)};
}

bool CouponCheckResult::allowsPeriod(const QString& periodKey) const {
    // An empty list restricts nothing, like an absent one. The match is exact and expects the
    // price form: after fromJson has read ["monthly"], "month_price" is allowed and "monthly" is
    // not.
    return !limitPeriod || limitPeriod->isEmpty() || limitPeriod->contains(periodKey);
}

qint64 periodMonths(const QString& periodKey) {
    static const QString qty = QStringLiteral("ppanel_qty_");
    if (periodKey.startsWith(qty)) {
        bool ok = false;
        const qint64 n = periodKey.mid(qty.size()).toLongLong(&ok);
        // "ppanel_qty_6" gives 6. A rest that is empty or no whole number gives 1, while a parsed
        // number is returned as it is, 0 included.
        return ok ? n : 1;
    }
    static const QList<QPair<QString, qint64>> months{
        {QStringLiteral("month_price"), 1},     {QStringLiteral("quarter_price"), 3},
        {QStringLiteral("half_year_price"), 6}, {QStringLiteral("year_price"), 12},
        {QStringLiteral("two_year_price"), 24}, {QStringLiteral("three_year_price"), 36}};
    for (const auto& [key, n] : months) {
        if (key == periodKey)
            return n;
    }
    // The one-time and reset keys are not in the table and end up here as well.
    return 1;
}
