#pragma once

#include "base/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

// The shop's records: orders, payment methods, checkout results and coupons. Amounts are integers
// in cents, times integer seconds since 1970. The token-style readers raise JsonFormatError on a
// member of the wrong kind, so a reply the client cannot read fails as a whole.

// The kind of a PPanel order; token-style orders are always `unknown`.
enum class OrderBusinessType { subscribe, renewal, resetTraffic, recharge, unknown };

// Order status as the client counts it: 0 pending, 1 processing, 2 cancelled, 3 completed.
inline constexpr qint64 kOrderCompleted = 3;

struct Order {
    QString tradeNo;
    std::optional<qint64> planId;
    std::optional<qint64> totalAmount;
    // Token style: the fee the last checkout added on top of the total.
    std::optional<qint64> handlingAmount;
    qint64 status = 0;
    std::optional<qint64> createdAt;
    OrderBusinessType businessType = OrderBusinessType::unknown;
    std::optional<QString> planName;

    // A just-created order known only by its number.
    static Order numbered(QString tradeNo);
    // Token style: "trade_no" must be a text; the integer keys must be integers when present.
    static Order fromJson(const Json& obj);
    bool isPaid() const { return status == kOrderCompleted; }
    bool operator==(const Order&) const = default;
};

struct OrderDetail : Order {
    std::optional<QString> period;
    std::optional<qint64> balanceAmount;
    std::optional<qint64> surplusAmount;
    std::optional<qint64> refundAmount;

    static OrderDetail fromJson(const Json& obj);
    bool operator==(const OrderDetail&) const = default;
};

struct PaymentMethod {
    qint64 id = 0;
    QString name;
    std::optional<QString> payment;
    // The fee the panel adds on top of the order, when it says so.
    std::optional<qint64> handlingFeeFixed;   // cents
    std::optional<double> handlingFeePercent; // percent of the amount
    // PPanel: which of the two apply; 0 none, 1 the percent, 2 the fixed amount, 3 both.
    int feeMode = 0;

    // The fee a token-style checkout adds to an order of `cents`, rounded to the cent; none when the
    // method names neither part.
    std::optional<qint64> tokenHandlingFee(qint64 cents) const;
    // The fee a PPanel order or recharge of `cents` carries, truncated to the cent; 0 for no amount.
    qint64 ppanelFee(qint64 cents) const;

    // Token style: an integer "id" and a text "name"; "payment", else the older "pament".
    static PaymentMethod fromJson(const Json& obj);
    // PPanel: a numeric "id"; "platform" as the payment; "fee_mode", "fee_amount" and "fee_percent".
    static PaymentMethod fromPpanelJson(const Json& obj);
    bool operator==(const PaymentMethod&) const = default;
};

// How to pay an order: type "-1" paid from the balance, "url" a link, else the panel's own type.
struct CheckoutResult {
    std::optional<QString> type;
    std::optional<QString> data;

    // The whole token-style reply object.
    static CheckoutResult fromJson(const Json& obj);
    // The PPanel reply's data.
    static CheckoutResult fromPpanelJson(const Json& data);
    bool operator==(const CheckoutResult&) const = default;
};

struct Coupon {
    qint64 id = 0;
    QString code;
    std::optional<QString> name;
    qint64 type = 1; // 1 a fixed amount in cents, 2 a percentage
    qint64 value = 0;
    std::optional<QStringList> limitPlanIds; // none: every plan
    std::optional<QStringList> limitPeriod;  // none: every period
    qint64 startedAt = 0;
    qint64 endedAt = 0;

    static Coupon fromJson(const Json& obj);
    bool operator==(const Coupon&) const = default;
};

struct CouponCheckResult {
    std::optional<qint64> type;
    std::optional<qint64> value;
    std::optional<QStringList> limitPeriod{}; // none: every period

    // Whether the coupon may be used for a period key; Xboard may name its periods without the
    // legacy "_price" keys ("monthly").
    bool allowsPeriod(const QString& periodKey) const;

    static CouponCheckResult fromJson(const Json& data);
    bool operator==(const CouponCheckResult&) const = default;
};

// The months (for PPanel the quantity) a period key stands for: "ppanel_qty_<n>" gives n, the
// token-style price keys their months, any other key 1.
qint64 periodMonths(const QString& periodKey);
