/*
 * Carries the shop's calls to the panel: plans, orders, payment methods, checkout, deposits and
 * coupons. Most methods hand guarded a coroutine lambda and a failure text; the lambda either
 * delegates to PpanelPlanApi or sends a token-style request and parses the reply. Deposits and the
 * coupon list and check have no such branch and use the token-style paths, while
 * previewPpanelOrder talks to the PPanel shop client alone. Token-style checkout stands apart,
 * since it posts a form and reads the reply itself. An order is created first, and its trade
 * number then drives detail, cancel and checkout.
 */
#include "panel/PlanApi.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/Middleware.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/ppanel/PpanelShopApi.h"

#include <QUrl>

namespace {

// The prefix shared by the checkout log lines, so that one payment attempt can be followed in the
// log.
const QString kCheckoutLog = QStringLiteral("[PlanApi.checkout] ");
// Made at each use: a text fixed when the library loads takes the machine's language, since the
// app's locale is set only later.
QString checkoutFailedText() {
    return currentMessages().operationFailed(currentMessages().opCheckoutOrder());
}
QString checkoutRetryText() {
    return operationFailedText(currentMessages().opCheckoutOrder());
}

QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The order save reply: the new order's number as a text, or the order itself.
Order tokenOrderReply(const Json& data) {
    // A text such as "A17" gives an order made from that number alone. Every other kind of value,
    // a JSON number included, goes to Order::fromJson.
    if (data.is_string())
        return Order::numbered(QString::fromStdString(data.get<std::string>()));
    return Order::fromJson(data);
}

// Anything but an array gives an empty list. An exception from read leaves the loop, so one
// unreadable element costs the whole list; fetchPlans has its own loop to avoid that.
template <typename T> QList<T> eachOf(const Json& data, T (*read)(const Json&)) {
    QList<T> items;
    if (data.is_array()) {
        for (const Json& item : data)
            items.append(read(item));
    }
    return items;
}

} // namespace

PlanApi::PlanApi(NetworkService* network, TokenService* tokens, const AppConfigService& config)
    : TokenStyleApi(network, tokens, config) {}

QCoro::Task<ApiResult<QList<Plan>>> PlanApi::fetchPlans() {
    // The work runs inside a coroutine lambda, whose captures live in the lambda object and not in
    // the coroutine frame. That object therefore has to exist until the task ends. The methods
    // with arguments capture them by value for a related reason: the work may resume after the
    // caller's own variables are gone.
    return guarded<QList<Plan>>(
        QString(),
        [this]() -> QCoro::Task<ApiResult<QList<Plan>>> {
            if (config().isPpanel()) {
                // A local of this coroutine, so the call on it must be awaited here; handing back
                // the bare task would destroy the client while its request was still running.
                PpanelPlanApi ppanel(network(), tokens());
                co_return co_await ppanel.getPlans();
            }
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/plan/fetch"));
            co_return parseResponse<QList<Plan>>(
                reply,
                [](const Json& data) {
                    QList<Plan> plans;
                    if (!data.is_array())
                        return plans;
                    // One plan the client cannot read must not empty the whole shop.
                    for (const Json& item : data) {
                        try {
                            const Plan plan = Plan::fromJson(item);
                            // Plans the panel marks as not shown are left out. With three plans of
                            // which the second cannot be read and the third is hidden, the list
                            // holds just the first.
                            if (plan.show)
                                plans.append(plan);
                        } catch (const std::exception& e) {
                            appLog(QStringLiteral("[PlanApi] 跳过无法读取的套餐: ") + errorText(e));
                        }
                    }
                    return plans;
                },
                currentMessages().opPlans());
        },
        operationFailedText(currentMessages().opPlans()));
}

QCoro::Task<ApiResult<Order>> PlanApi::createOrder(qint64 planId, QString period,
                                                   std::optional<QString> coupon,
                                                   std::optional<qint64> paymentMethodId) {
    return guarded<Order>(
        QString(),
        [this, planId, period, coupon, paymentMethodId]() -> QCoro::Task<ApiResult<Order>> {
            if (config().isPpanel()) {
                PpanelPlanApi ppanel(network(), tokens());
                // PPanel gets periodMonths(period) in place of the period's name, and the payment
                // method goes along with the order. The token-style request below leaves the
                // method out, because there it is sent at checkout.
                co_return co_await ppanel.createOrder(planId, periodMonths(period), coupon, paymentMethodId);
            }
            Json body = {{"plan_id", planId}, {"period", period.toStdString()}};
            // An empty coupon is treated like none, so the key is absent instead of being sent as
            // an empty code.
            if (coupon && !coupon->isEmpty())
                body["coupon_code"] = coupon->toStdString();
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/order/save"), body);
            co_return parseResponse<Order>(reply, &tokenOrderReply, currentMessages().opCreateOrder());
        },
        operationFailedText(currentMessages().opCreateOrder()));
}

QCoro::Task<ApiResult<QList<Order>>> PlanApi::getOrders() {
    return guarded<QList<Order>>(
        QString(),
        [this]() -> QCoro::Task<ApiResult<QList<Order>>> {
            if (config().isPpanel()) {
                PpanelPlanApi ppanel(network(), tokens());
                co_return co_await ppanel.getOrders();
            }
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/order/fetch"));
            co_return parseResponse<QList<Order>>(
                reply, [](const Json& data) { return eachOf<Order>(data, &Order::fromJson); });
        },
        operationFailedText(currentMessages().opOrders()));
}

QCoro::Task<ApiResult<OrderDetail>> PlanApi::getOrderDetail(QString tradeNo) {
    return guarded<OrderDetail>(
        QString(),
        [this, tradeNo]() -> QCoro::Task<ApiResult<OrderDetail>> {
            if (config().isPpanel()) {
                PpanelPlanApi ppanel(network(), tokens());
                co_return co_await ppanel.getOrderDetail(tradeNo);
            }
            // The number becomes part of a query string, so it is percent-encoded; otherwise a
            // character such as '&' would end the value early. "A&1" is sent as "A%261".
            const HttpResponse reply =
                co_await authedGet(QStringLiteral("api/v1/user/order/detail?trade_no=") + encoded(tradeNo));
            co_return parseResponse<OrderDetail>(reply, &OrderDetail::fromJson);
        },
        operationFailedText(currentMessages().opOrderDetail()));
}

QCoro::Task<ApiResult<bool>> PlanApi::cancelOrder(QString tradeNo) {
    return guarded<bool>(
        QString(),
        [this, tradeNo]() -> QCoro::Task<ApiResult<bool>> {
            if (config().isPpanel()) {
                PpanelPlanApi ppanel(network(), tokens());
                co_return co_await ppanel.cancelOrder(tradeNo);
            }
            const Json body = {{"trade_no", tradeNo.toStdString()}};
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/order/cancel"), body);
            // Only success or failure matters in this reply, so it goes through
            // parseActionResponse and no order is read from it.
            co_return parseActionResponse(reply);
        },
        operationFailedText(currentMessages().opCancelOrder()));
}

QCoro::Task<ApiResult<QList<PaymentMethod>>> PlanApi::getPaymentMethods() {
    return guarded<QList<PaymentMethod>>(
        QString(),
        [this]() -> QCoro::Task<ApiResult<QList<PaymentMethod>>> {
            if (config().isPpanel()) {
                PpanelPlanApi ppanel(network(), tokens());
                co_return co_await ppanel.getPaymentMethods();
            }
            const HttpResponse reply =
                co_await authedGet(QStringLiteral("api/v1/user/order/getPaymentMethod"));
            co_return parseResponse<QList<PaymentMethod>>(reply, [](const Json& data) {
                return eachOf<PaymentMethod>(data, &PaymentMethod::fromJson);
            });
        },
        operationFailedText(currentMessages().opPaymentMethods()));
}

QCoro::Task<ApiResult<CheckoutResult>>
PlanApi::checkout(QString tradeNo, std::optional<qint64> paymentMethodId, std::optional<QString> returnUrl) {
    return guarded<CheckoutResult>(
        QString(),
        [this, tradeNo, paymentMethodId, returnUrl]() -> QCoro::Task<ApiResult<CheckoutResult>> {
            if (config().isPpanel()) {
                PpanelPlanApi ppanel(network(), tokens());
                // The payment method is not passed on here, since createOrder already gave it to
                // PPanel. The return address is used by this branch only.
                co_return co_await ppanel.checkout(tradeNo, returnUrl);
            }
            co_return co_await tokenCheckout(tradeNo, paymentMethodId);
        },
        checkoutRetryText());
}

QCoro::Task<HttpResponse> PlanApi::postCheckoutForm(Json fields, HttpHeaders extraHeaders) {
    // The prepared path and its iv belong together: the iv goes into the headers and the path into
    // the request, so both must come from the same preparePath call.
    const Middleware::PreparedPath prepared =
        Middleware::preparePath(QStringLiteral("api/v1/user/order/checkout"));
    HttpHeaders headers = co_await jsonHeaders(extraHeaders, prepared.iv);
    // Set after jsonHeaders has built the header set, because the body is a form and must be
    // announced as one.
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    NetworkService* net = network();
    // The lambda keeps its own copy of the fields and takes the address and headers as arguments,
    // so sendWithFailover can call it again with another address and the same form.
    SendFunction send = [net, fields](QString url, HttpHeaders hs) {
        return net->postFormData(url, fields, hs);
    };
    HttpResponse reply =
        co_await sendWithFailover(send, headers, QStringLiteral("postForm"), prepared.path, fields);
    co_return reply;
}

QCoro::Task<ApiResult<CheckoutResult>> PlanApi::tokenCheckout(QString tradeNo,
                                                              std::optional<qint64> paymentMethodId) {
    appLog(kCheckoutLog +
           QStringLiteral("trade_no: %1, method: %2")
               .arg(tradeNo, paymentMethodId ? QString::number(*paymentMethodId) : QStringLiteral("null")));
    // Failures are turned into a result here instead of being left to guarded, so that they are
    // logged under the checkout prefix with secrets in addresses redacted first.
    try {
        Json fields = {{"trade_no", tradeNo.toStdString()}};
        // Without a chosen method the field is left out. A chosen one is sent as text, so 3
        // becomes "3".
        if (paymentMethodId)
            fields["method"] = QString::number(*paymentMethodId).toStdString();
        const QString referer = NetworkConfig::instance()->apiBaseUrl();
        // An Origin header carries no path, so one closing slash is removed; Referer keeps the
        // base address as it is.
        QString origin = referer;
        if (origin.endsWith('/'))
            origin.chop(1);
        HttpHeaders extra{{QStringLiteral("Referer"), referer}, {QStringLiteral("Origin"), origin}};
        HttpResponse reply = co_await postCheckoutForm(fields, extra);
        // Called before the body is decoded, so a reply whose body turns out to be unreadable has
        // still been checked for a lost session.
        announceLostSession(reply);
        appLog(kCheckoutLog + QStringLiteral("Response status: %1").arg(reply.statusCode));
        // The body can hold payment data, so it passes through redactPaymentReply before it
        // reaches the log. Keep that step when changing this line.
        appLog(kCheckoutLog + QStringLiteral("Response body: ") + redactPaymentReply(reply.text()));
        const Json body = decodeJson(reply);
        if (!body.is_object())
            throw std::runtime_error("the checkout reply is not an object");
        // CheckoutResult reads the whole reply object, not just a "data" member. Any status other
        // than 200, 201 included, is a failure that carries the panel's own message if there is
        // one, and the status code.
        if (reply.statusCode == 200)
            co_return ApiResult<CheckoutResult>::success(CheckoutResult::fromJson(body));
        co_return ApiResult<CheckoutResult>::failure(messageOf(body).value_or(checkoutFailedText()),
                                                     reply.statusCode);
    } catch (const std::exception& e) {
        appLog(kCheckoutLog + QStringLiteral("Error: ") + redactUrlSecrets(errorText(e)));
    }
    // Reached only after an exception, since both outcomes inside the try return. No status code
    // is given, because the exception may have come before any reply.
    co_return ApiResult<CheckoutResult>::failure(checkoutRetryText());
}

QCoro::Task<ApiResult<Order>> PlanApi::createDepositOrder(qint64 amountCents) {
    return guarded<Order>(
        QString(),
        [this, amountCents]() -> QCoro::Task<ApiResult<Order>> {
            // A deposit uses the same save path as a plan order, told apart by plan 0 and the
            // period "deposit". The amount is a whole number of cents: 12.50 is passed as 1250.
            const Json body = {{"plan_id", 0}, {"period", "deposit"}, {"deposit_amount", amountCents}};
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/order/save"), body);
            co_return parseResponse<Order>(reply, &tokenOrderReply);
        },
        operationFailedText(currentMessages().opCreateDepositOrder()));
}

QCoro::Task<ApiResult<QList<Coupon>>> PlanApi::getCoupons() {
    return guarded<QList<Coupon>>(
        QString(),
        [this]() -> QCoro::Task<ApiResult<QList<Coupon>>> {
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/coupon/fetch"));
            co_return parseResponse<QList<Coupon>>(
                reply, [](const Json& data) { return eachOf<Coupon>(data, &Coupon::fromJson); });
        },
        operationFailedText(currentMessages().opCoupons()));
}

QCoro::Task<ApiResult<CouponCheckResult>> PlanApi::checkCoupon(QString code, qint64 planId,
                                                               std::optional<QString> period) {
    return guarded<CouponCheckResult>(
        QString(),
        [this, code, planId, period]() -> QCoro::Task<ApiResult<CouponCheckResult>> {
            Json body = {{"code", code.toStdString()}, {"plan_id", planId}};
            // Left out when the caller names no period, so the check then covers only the code and
            // the plan.
            if (period)
                body["period"] = period->toStdString();
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/coupon/check"), body);
            co_return parseResponse<CouponCheckResult>(reply, &CouponCheckResult::fromJson);
        },
        operationFailedText(currentMessages().opCheckCouponCode()));
}

QCoro::Task<ApiResult<PpanelCouponCheck>> PlanApi::previewPpanelOrder(qint64 planId, qint64 quantity,
                                                                      std::optional<qint64> paymentMethodId,
                                                                      QString coupon) {
    // There is no dialect test and no guarded here: the caller must know that the panel is PPanel,
    // and an exception from the client reaches the caller. The client is a local, so the task is
    // awaited before this coroutine ends.
    PpanelShopApi ppanel(network(), tokens());
    QCoro::Task<ApiResult<PpanelCouponCheck>> previewing =
        ppanel.checkCoupon(planId, quantity, paymentMethodId, coupon);
    // A task can be moved but not copied, so the named one is handed over with std::move and must
    // not be used again.
    ApiResult<PpanelCouponCheck> result = co_await std::move(previewing);
    co_return result;
}
