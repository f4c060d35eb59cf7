#pragma once

#include "models/CommerceRecords.h"
#include "panel/ppanel/PpanelBaseApi.h"

#include <QList>

// What the PPanel order preview says of a coupon: what it takes off and what the order will cost.
// Amounts in cents.
struct PpanelCouponCheck {
    qint64 couponDiscount = 0;
    qint64 amount = 0; // the fee added, the gift amount already taken off
    qint64 fee = 0;
    qint64 gift = 0; // the part of the user's gift amount the order takes
};

// A node of the PPanel node list.
struct PpanelNode {
    std::optional<qint64> id;
    QString name;
    double ratio = 1.0;
};

// The PPanel routes the shop and the subscription service use where the token-style panels have
// their own: the coupon check through the order preview, the purchase, and the node list.
class PpanelShopApi : public PpanelBaseApi {
public:
    explicit PpanelShopApi(NetworkService* network, TokenService* tokens);

    // `payment` is the method id; the preview adds that method's fee when one is given.
    QCoro::Task<ApiResult<PpanelCouponCheck>> checkCoupon(qint64 planId, qint64 quantity,
                                                          std::optional<qint64> payment, QString coupon);
    // The order number of the new order; a reply without one is a failure.
    QCoro::Task<ApiResult<QString>> purchase(qint64 planId, qint64 quantity, qint64 payment,
                                             std::optional<QString> coupon);
    QCoro::Task<ApiResult<QList<PpanelNode>>> nodeList();
};
