#pragma once

#include "models/AccountRecords.h"
#include "models/CommerceRecords.h"
#include "panel/ppanel/PpanelShopApi.h"
#include "panel/tokenstyle/TokenStyleApi.h"

#include <QList>

// The shop of the token-style panels: plans, orders, payment methods, checkout, deposits and
// coupons; on a PPanel panel the operations that PPanel has are handed to its client. The
// SSPanel-Metron shop has its own client. Orders, checkouts and deposits are sent once: no
// failover, fallback route or retry repeats them after they may have reached the panel.
class PlanApi : public TokenStyleApi {
public:
    PlanApi(NetworkService* network, TokenService* tokens, const AppConfigService& config);

    QCoro::Task<ApiResult<QList<Plan>>> fetchPlans();

    // `paymentMethodId` reaches PPanel only, whose orders name their payment method.
    QCoro::Task<ApiResult<Order>> createOrder(qint64 planId, QString period,
                                              std::optional<QString> coupon = std::nullopt,
                                              std::optional<qint64> paymentMethodId = std::nullopt);
    QCoro::Task<ApiResult<QList<Order>>> getOrders();
    QCoro::Task<ApiResult<OrderDetail>> getOrderDetail(QString tradeNo);
    QCoro::Task<ApiResult<bool>> cancelOrder(QString tradeNo);

    QCoro::Task<ApiResult<QList<PaymentMethod>>> getPaymentMethods();
    // `returnUrl` reaches PPanel only: where its payment page sends the user back.
    QCoro::Task<ApiResult<CheckoutResult>> checkout(QString tradeNo, std::optional<qint64> paymentMethodId,
                                                    std::optional<QString> returnUrl = std::nullopt);
    QCoro::Task<ApiResult<Order>> createDepositOrder(qint64 amountCents);

    QCoro::Task<ApiResult<QList<Coupon>>> getCoupons();
    // Xboard refuses a coupon for a period outside its limits; v2board does not read the period.
    QCoro::Task<ApiResult<CouponCheckResult>> checkCoupon(QString code, qint64 planId,
                                                          std::optional<QString> period = std::nullopt);
    // PPanel checks a code through its order preview, which prices the whole order as the purchase
    // will: the quantity's tier, the coupon and the method's fee.
    QCoro::Task<ApiResult<PpanelCouponCheck>>
    previewPpanelOrder(qint64 planId, qint64 quantity, std::optional<qint64> paymentMethodId, QString coupon);

private:
    QCoro::Task<ApiResult<CheckoutResult>> tokenCheckout(QString tradeNo,
                                                         std::optional<qint64> paymentMethodId);
    QCoro::Task<HttpResponse> postCheckoutForm(Json fields, HttpHeaders extraHeaders);
};
