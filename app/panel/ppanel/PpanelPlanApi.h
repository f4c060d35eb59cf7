#pragma once

#include "models/AccountRecords.h"
#include "models/CommerceRecords.h"
#include "panel/ppanel/PpanelBaseApi.h"

#include <QList>
#include <QPair>

// The PPanel shop: plans, orders, payment methods, checkout and deposits under "v1/public". Keeps
// no state; the token-style plan facade builds one per forwarded call.
class PpanelPlanApi : public PpanelBaseApi {
public:
    explicit PpanelPlanApi(NetworkService* network, TokenService* tokens);

    QCoro::Task<ApiResult<QList<Plan>>> getPlans();
    QCoro::Task<ApiResult<Order>> createOrder(qint64 planId, qint64 quantity, std::optional<QString> coupon,
                                              std::optional<qint64> paymentMethodId);
    QCoro::Task<ApiResult<QList<Order>>> getOrders();
    QCoro::Task<ApiResult<OrderDetail>> getOrderDetail(QString orderNo);
    QCoro::Task<ApiResult<bool>> cancelOrder(QString orderNo);
    QCoro::Task<ApiResult<QList<PaymentMethod>>> getPaymentMethods();
    QCoro::Task<ApiResult<CheckoutResult>> checkout(QString orderNo, std::optional<QString> returnUrl);
    QCoro::Task<ApiResult<Order>> createDepositOrder(qint64 amountCents, qint64 paymentMethodId);

    // A plan item, or none: no "id" (silently) or a member of the wrong kind (with a log line).
    static std::optional<Plan> parsePlan(const Json& item);
    // One (quantity, price) pair for 1 and for each tier's quantity, ascending, each priced as the
    // server prices an order of that quantity.
    static QList<QPair<qint64, qint64>> quantityPrices(qint64 unitPrice, const Json& discount);
    static QString describePlan(const Json& description);

    static Order orderFromJson(const Json& obj);
    static OrderDetail orderDetailFromJson(const Json& obj);
    static std::optional<QString> orderPlanName(const Json& obj);

protected:
    QString bodyForLog(const HttpResponse& response) const override;
};
