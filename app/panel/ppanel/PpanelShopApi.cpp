#include "panel/ppanel/PpanelShopApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"

#include <cmath>

namespace {

const QString kLog = QStringLiteral("[PpanelShopApi] ");

qint64 cents(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return 0;
    if (!v->is_number())
        throw JsonFormatError(std::string("\"") + key + "\" is not a number");
    return v->is_number_integer() ? v->get<qint64>() : qint64(std::llround(v->get<double>()));
}

} // namespace

PpanelShopApi::PpanelShopApi(NetworkService* network, TokenService* tokens)
    : PpanelBaseApi(network, tokens) {}

QCoro::Task<ApiResult<PpanelCouponCheck>>
PpanelShopApi::checkCoupon(qint64 planId, qint64 quantity, std::optional<qint64> payment, QString coupon) {
    return guarded<PpanelCouponCheck>(
        kLog + QStringLiteral("checkCoupon error: "),
        operationFailedText(currentMessages().opCouponVerification()),
        [this, planId, quantity, payment, coupon]() -> QCoro::Task<ApiResult<PpanelCouponCheck>> {
            // The method id is a number in the server's request type; text is a parameter error.
            Json body = {{"subscribe_id", planId}, {"quantity", quantity}};
            if (payment)
                body["payment"] = *payment;
            body["coupon"] = coupon.toStdString();
            const HttpResponse reply = co_await post(QStringLiteral("v1/public/order/pre"), body);
            co_return parseResponse<PpanelCouponCheck>(
                reply,
                [](const Json& data) {
                    if (!data.is_object())
                        throw JsonFormatError("the order preview is not an object");
                    return PpanelCouponCheck{cents(data, "coupon_discount"), cents(data, "amount"),
                                             cents(data, "fee_amount"), cents(data, "gift_amount")};
                },
                currentMessages().opVerifyCoupon());
        });
}

QCoro::Task<ApiResult<QString>> PpanelShopApi::purchase(qint64 planId, qint64 quantity, qint64 payment,
                                                        std::optional<QString> coupon) {
    return guarded<QString>(
        kLog + QStringLiteral("purchase error: "), operationFailedText(currentMessages().opCreateOrder()),
        [this, planId, quantity, payment, coupon]() -> QCoro::Task<ApiResult<QString>> {
            Json body = {{"subscribe_id", planId}, {"quantity", quantity}, {"payment", payment}};
            if (coupon && !coupon->isEmpty())
                body["coupon"] = coupon->toStdString();
            const HttpResponse reply = co_await post(QStringLiteral("v1/public/order/purchase"), body);
            // A success without an order number leaves nothing to pay or to follow.
            co_return parseResponse<QString>(
                reply,
                [](const Json& data) {
                    const auto orderNo =
                        data.is_object() ? jsonread::optText(data, "order_no") : std::nullopt;
                    if (!orderNo || orderNo->isEmpty())
                        throw JsonFormatError("the purchase reply has no order_no");
                    return *orderNo;
                },
                currentMessages().opCreateOrder());
        });
}

QCoro::Task<ApiResult<QList<PpanelNode>>> PpanelShopApi::nodeList() {
    return guarded<QList<PpanelNode>>(
        kLog + QStringLiteral("nodeList error: "), operationFailedText(currentMessages().opNodes()),
        [this]() -> QCoro::Task<ApiResult<QList<PpanelNode>>> {
            const HttpResponse reply = co_await get(QStringLiteral("v1/public/subscribe/node/list"));
            co_return parseResponse<QList<PpanelNode>>(reply, [](const Json& data) {
                const Json* list = data.is_object() ? jsonread::member(data, "list") : &data;
                QList<PpanelNode> nodes;
                if (!list || !list->is_array())
                    return nodes;
                for (const Json& item : *list) {
                    if (!item.is_object())
                        throw JsonFormatError("a node is not an object");
                    PpanelNode node;
                    if (const Json* id = jsonread::member(item, "id"); id && id->is_number())
                        node.id = jsonread::wholePart(id->get<double>());
                    node.name = jsonread::optText(item, "name").value_or(QString());
                    if (const Json* ratio = jsonread::member(item, "ratio"); ratio && ratio->is_number())
                        node.ratio = ratio->get<double>();
                    nodes.append(node);
                }
                return nodes;
            });
        });
}
