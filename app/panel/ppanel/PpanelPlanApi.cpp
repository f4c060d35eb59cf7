#include "panel/ppanel/PpanelPlanApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"

#include <QUrl>

#include <cmath>
#include <map>
#include <set>

namespace {

const QString kLog = QStringLiteral("[PpanelPlanApi] ");
QString plansOperation() {
    return currentMessages().opPlans();
}
QString orderOperation() {
    return currentMessages().opCreateOrder();
}
constexpr double kGiB = 1073741824.0;
// The largest quantity an order request may name.
constexpr qint64 kMaxQuantity = 1000;

QString errorLine(const char* operation) {
    return kLog + QLatin1String(operation) + QStringLiteral(" error: ");
}

// A PPanel number cut to its integer part; none when absent; another kind is an error.
std::optional<qint64> number(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_number_float() && std::isfinite(v->get<double>()))
        return jsonread::wholePart(v->get<double>());
    throw JsonFormatError(std::string("\"") + key + "\" is not a number");
}

QString textOf(const Json& v) {
    return jsonread::textForm(&v);
}

// The data of a list reply: an object's "list", else the data itself; not a list gives nothing.
const Json* listOf(const Json& data) {
    const Json* list = data.is_object() ? jsonread::member(data, "list") : &data;
    return list && list->is_array() ? list : nullptr;
}

qint64 mappedStatus(std::optional<qint64> status) {
    switch (status.value_or(0)) {
    case 2:
        return 1;
    case 3:
    case 4:
        return 2;
    case 5:
        return kOrderCompleted;
    default:
        return 0;
    }
}

OrderBusinessType mappedType(std::optional<qint64> type) {
    switch (type.value_or(0)) {
    case 1:
        return OrderBusinessType::subscribe;
    case 2:
        return OrderBusinessType::renewal;
    case 3:
        return OrderBusinessType::resetTraffic;
    case 4:
        return OrderBusinessType::recharge;
    default:
        return OrderBusinessType::unknown;
    }
}

// The purchase and recharge replies: only the new order's number, possibly none.
Order newOrder(const Json& data) {
    const Json* no = data.is_object() ? jsonread::member(data, "order_no") : nullptr;
    return Order::numbered(no ? textOf(*no) : QString());
}

} // namespace

PpanelPlanApi::PpanelPlanApi(NetworkService* network, TokenService* tokens)
    : PpanelBaseApi(network, tokens) {}

QString PpanelPlanApi::bodyForLog(const HttpResponse& response) const {
    return redactPaymentReply(response.text());
}

// ---- plans ----

QList<QPair<qint64, qint64>> PpanelPlanApi::quantityPrices(qint64 unitPrice, const Json& discount) {
    // The tiers as the server reads them: a percentage paid from a quantity on.
    QList<QPair<qint64, double>> tiers;
    std::set<qint64> quantities{1};
    if (discount.is_array()) {
        for (const Json& item : discount) {
            if (!item.is_object())
                continue;
            const auto q = item.find("quantity");
            const auto d = item.find("discount");
            if (q == item.end() || !q->is_number() || d == item.end() || !d->is_number())
                continue;
            const qint64 quantity = jsonread::wholePart(q->get<double>());
            tiers.append({quantity, d->get<double>()});
            if (quantity >= 2 && quantity <= kMaxQuantity)
                quantities.insert(quantity);
        }
    }
    // The server takes the lowest discount of every tier at or below the quantity (starting from
    // 100, so a tier above it never applies) and truncates the amount to whole cents.
    QList<QPair<qint64, qint64>> pairs;
    for (const qint64 quantity : quantities) {
        double paid = 100;
        for (const auto& [from, percent] : tiers) {
            if (from <= quantity && percent < paid)
                paid = percent;
        }
        pairs.append({quantity, qint64(double(unitPrice * quantity) * (paid / 100))});
    }
    return pairs;
}

QString PpanelPlanApi::describePlan(const Json& description) {
    if (description.is_null())
        return QString();
    const QString trimmed = textOf(description).trimmed();
    if (trimmed.isEmpty())
        return QString();
    if (!trimmed.startsWith('{') && !trimmed.startsWith('['))
        return trimmed;
    const auto decoded = json::parse(trimmed);
    if (!decoded || !decoded->is_object())
        return trimmed;
    QString out;
    if (const auto it = decoded->find("description"); it != decoded->end() && !it->is_null()) {
        const QString text = textOf(*it).trimmed();
        if (!text.isEmpty())
            out += text + QStringLiteral("\n\n");
    }
    if (const auto features = decoded->find("features"); features != decoded->end() && features->is_array()) {
        for (const Json& feature : *features) {
            if (!feature.is_object())
                continue;
            const auto label = feature.find("label");
            if (label == feature.end() || label->is_null())
                continue;
            const QString text = textOf(*label).trimmed();
            if (!text.isEmpty())
                out += QStringLiteral("- ") + text + '\n';
        }
    }
    out = out.trimmed();
    return out.isEmpty() ? trimmed : out;
}

std::optional<Plan> PpanelPlanApi::parsePlan(const Json& item) {
    try {
        const auto id = number(item, "id");
        if (!id)
            return std::nullopt;
        Plan plan;
        plan.id = *id;
        const Json* name = jsonread::member(item, "name");
        plan.name = name ? textOf(*name) : QStringLiteral("Plan %1").arg(*id);
        const qint64 unitPrice = number(item, "unit_price").value_or(0);
        const Json* unitTime = jsonread::member(item, "unit_time");
        plan.unitTime = unitTime ? textOf(*unitTime) : QStringLiteral("month");
        const qint64 traffic = number(item, "traffic").value_or(0);
        plan.transferEnable = traffic >= 1 ? qint64(std::llround(double(traffic) / kGiB)) : 0;
        const auto discount = item.find("discount");
        const auto pairs = quantityPrices(unitPrice, discount == item.end() ? Json() : *discount);
        Json prices = Json::array();
        for (const auto& [quantity, price] : pairs)
            prices.push_back(Json{{"quantity", quantity}, {"price", price}});
        plan.quantityPrices = prices;
        plan.monthPrice = pairs.first().second;
        const auto description = item.find("description");
        plan.content = describePlan(description == item.end() ? Json() : *description);
        plan.speedLimit = number(item, "speed_limit");
        plan.deviceLimit = number(item, "device_limit");
        plan.sort = number(item, "sort");
        plan.show = jsonread::trueOrOne(item, "show");
        return plan;
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("parsePlan error: ") + errorText(e));
        return std::nullopt;
    }
}

QCoro::Task<ApiResult<QList<Plan>>> PpanelPlanApi::getPlans() {
    return guarded<QList<Plan>>(errorLine("getPlans"), operationFailedText(currentMessages().opPlans()),
                                [this]() -> QCoro::Task<ApiResult<QList<Plan>>> {
                                    const QString language =
                                        QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("zh-CN")));
                                    const HttpResponse reply = co_await get(
                                        QStringLiteral("v1/public/subscribe/list?language=") + language);
                                    co_return parseResponse<QList<Plan>>(
                                        reply,
                                        [](const Json& data) {
                                            QList<Plan> plans;
                                            const Json* list = listOf(data);
                                            if (!list)
                                                return plans;
                                            for (const Json& item : *list) {
                                                if (!item.is_object())
                                                    throw JsonFormatError("a plan item is not an object");
                                                if (auto plan = parsePlan(item); plan && plan->show)
                                                    plans.append(*plan);
                                            }
                                            return plans;
                                        },
                                        plansOperation());
                                });
}

// ---- orders ----

std::optional<QString> PpanelPlanApi::orderPlanName(const Json& obj) {
    const Json* subscribe = jsonread::member(obj, "subscribe");
    if (!subscribe || !subscribe->is_object())
        return std::nullopt;
    const auto name = subscribe->find("name");
    if (name == subscribe->end() || !name->is_string() || name->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(name->get<std::string>());
}

Order PpanelPlanApi::orderFromJson(const Json& obj) {
    Order order;
    const Json* no = jsonread::member(obj, "order_no");
    order.tradeNo = no ? textOf(*no) : QString();
    order.planId = number(obj, "subscribe_id");
    order.totalAmount = number(obj, "amount");
    order.status = mappedStatus(number(obj, "status"));
    if (const Json* created = jsonread::member(obj, "created_at"))
        order.createdAt = toEpochSeconds(*created);
    order.businessType = mappedType(number(obj, "type"));
    order.planName = orderPlanName(obj);
    return order;
}

OrderDetail PpanelPlanApi::orderDetailFromJson(const Json& obj) {
    OrderDetail detail;
    static_cast<Order&>(detail) = orderFromJson(obj);
    return detail;
}

QCoro::Task<ApiResult<Order>> PpanelPlanApi::createOrder(qint64 planId, qint64 quantity,
                                                         std::optional<QString> coupon,
                                                         std::optional<qint64> paymentMethodId) {
    return guarded<Order>(
        errorLine("createOrder"), operationFailedText(currentMessages().opCreateOrder()),
        [this, planId, quantity, coupon, paymentMethodId]() -> QCoro::Task<ApiResult<Order>> {
            Json body = {{"subscribe_id", planId}, {"quantity", quantity}};
            if (paymentMethodId)
                body["payment"] = *paymentMethodId;
            if (coupon && !coupon->isEmpty())
                body["coupon"] = coupon->toStdString();
            const HttpResponse reply = co_await post(QStringLiteral("v1/public/order/purchase"), body);
            co_return parseResponse<Order>(reply, &newOrder, orderOperation());
        });
}

QCoro::Task<ApiResult<QList<Order>>> PpanelPlanApi::getOrders() {
    return guarded<QList<Order>>(errorLine("getOrders"), operationFailedText(currentMessages().opOrders()),
                                 [this]() -> QCoro::Task<ApiResult<QList<Order>>> {
                                     const HttpResponse reply =
                                         co_await get(QStringLiteral("v1/public/order/list?page=1&size=20"));
                                     co_return parseResponse<QList<Order>>(reply, [](const Json& data) {
                                         QList<Order> orders;
                                         if (const Json* list = listOf(data)) {
                                             for (const Json& item : *list)
                                                 orders.append(orderFromJson(item));
                                         }
                                         return orders;
                                     });
                                 });
}

QCoro::Task<ApiResult<OrderDetail>> PpanelPlanApi::getOrderDetail(QString orderNo) {
    return guarded<OrderDetail>(
        errorLine("getOrderDetail"), operationFailedText(currentMessages().opOrderDetail()),
        [this, orderNo]() -> QCoro::Task<ApiResult<OrderDetail>> {
            const QString path = QStringLiteral("v1/public/order/detail?order_no=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(orderNo));
            const HttpResponse reply = co_await get(path);
            co_return parseResponse<OrderDetail>(reply, &orderDetailFromJson);
        });
}

QCoro::Task<ApiResult<bool>> PpanelPlanApi::cancelOrder(QString orderNo) {
    return guarded<bool>(errorLine("cancelOrder"), operationFailedText(currentMessages().opCancelOrder()),
                         [this, orderNo]() -> QCoro::Task<ApiResult<bool>> {
                             const Json body = {{"orderNo", orderNo.toStdString()}};
                             const HttpResponse reply =
                                 co_await post(QStringLiteral("v1/public/order/close"), body);
                             co_return parseBoolResponse(reply);
                         });
}

// ---- payment ----

QCoro::Task<ApiResult<QList<PaymentMethod>>> PpanelPlanApi::getPaymentMethods() {
    return guarded<QList<PaymentMethod>>(
        errorLine("getPaymentMethods"), operationFailedText(currentMessages().opPaymentMethods()),
        [this]() -> QCoro::Task<ApiResult<QList<PaymentMethod>>> {
            const HttpResponse reply = co_await get(QStringLiteral("v1/public/payment/methods"));
            co_return parseResponse<QList<PaymentMethod>>(reply, [](const Json& data) {
                QList<PaymentMethod> methods;
                if (const Json* list = listOf(data)) {
                    for (const Json& item : *list)
                        methods.append(PaymentMethod::fromPpanelJson(item));
                }
                return methods;
            });
        });
}

QCoro::Task<ApiResult<CheckoutResult>> PpanelPlanApi::checkout(QString orderNo,
                                                               std::optional<QString> returnUrl) {
    return guarded<CheckoutResult>(
        errorLine("checkout"), operationFailedText(currentMessages().opCheckoutOrder()),
        [this, orderNo, returnUrl]() -> QCoro::Task<ApiResult<CheckoutResult>> {
            Json body = {{"orderNo", orderNo.toStdString()}};
            if (returnUrl && !returnUrl->isEmpty())
                body["returnUrl"] = returnUrl->toStdString();
            const HttpResponse reply = co_await post(QStringLiteral("v1/public/portal/order/checkout"), body);
            const std::optional<Json>& whole = reply.json();
            co_return parseResponse<CheckoutResult>(reply, [&whole](const Json& data) {
                // Some servers put type and checkout_url beside the code instead of inside "data".
                if (data.is_null() && whole && whole->is_object() &&
                    (whole->contains("type") || whole->contains("checkout_url")))
                    return CheckoutResult::fromPpanelJson(*whole);
                return CheckoutResult::fromPpanelJson(data);
            });
        });
}

QCoro::Task<ApiResult<Order>> PpanelPlanApi::createDepositOrder(qint64 amountCents, qint64 paymentMethodId) {
    return guarded<Order>(
        errorLine("createDepositOrder"), operationFailedText(currentMessages().opCreateDepositOrder()),
        [this, amountCents, paymentMethodId]() -> QCoro::Task<ApiResult<Order>> {
            const Json body = {{"amount", amountCents}, {"payment", paymentMethodId}};
            const HttpResponse reply = co_await post(QStringLiteral("v1/public/order/recharge"), body);
            co_return parseResponse<Order>(reply, &newOrder);
        });
}
