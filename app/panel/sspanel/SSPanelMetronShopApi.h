#pragma once

#include "panel/sspanel/SSPanelMetronBaseApi.h"

#include <QList>

struct SSPanelShopPlan;

struct SspanelShop {
    qint64 id = 0;
    QString name;
    double price = 0;             // currency units
    qint64 bandwidth = 0;         // GB
    std::optional<qint64> expire; // days
    std::optional<qint64> shopClass;
    std::optional<QString> contentExtra;

    static SspanelShop fromJson(const Json& obj);
};

// One plan of the shop screen; periods by the cycle names "month", "quarter", "half_year", "year"
// and "onetime". Prices in cents, traffic in GB.
struct SspanelPlanOffer {
    struct Period {
        std::optional<qint64> price;
        std::optional<qint64> shopId;
        std::optional<qint64> traffic;
    };
    qint64 classId = 0;
    QString name;
    std::optional<QString> description;
    qint64 traffic = 0;
    Period month, quarter, halfYear, year, onetime;

    static const QStringList& cycleNames();
    // The period of a cycle name, or nullptr.
    Period* period(const QString& cycle);
    const Period* period(const QString& cycle) const;
};

// The reply of "/user/buy" and "/user/buy_traffic_package": only ret and msg. A purchase that
// succeeded changes the account, so the caller refreshes the user.
struct SspanelBuyResult {
    bool success = false;
    std::optional<QString> message;
    static SspanelBuyResult fromJson(const Json& obj);
};

struct SspanelPurchaseResult {
    bool success = false;
    std::optional<QString> type;
    std::optional<QString> tradeNo;
    std::optional<QString> url;
    std::optional<QString> message;
    static SspanelPurchaseResult fromJson(const Json& obj);
};

struct SspanelCouponResult {
    bool success = false;
    std::optional<QString> name;
    std::optional<QString> credit;
    std::optional<QString> message;
    static SspanelCouponResult fromJson(const Json& obj);
    // The first run of digits in the credit; 0 without one.
    int discountPercent() const;
};

struct SspanelPayRecord {
    qint64 id = 0;
    QString tradeNo;
    QString price = QStringLiteral("0"); // the amount as the panel words it ("25元")
    QString status;
    QString dateTime;
    static SspanelPayRecord fromJson(const Json& obj);
};

struct SspanelChargeLog {
    double number = 0;
    std::optional<QString> useDateTime;
    qint64 type = 0;
    static SspanelChargeLog fromJson(const Json& obj);
};

struct SspanelBoughtRecord {
    QString shopName;
    QString price = QStringLiteral("0");
    QString dateTime;
    QString renew;
    QString autoReset;
    qint64 usedd = 0;
    static SspanelBoughtRecord fromJson(const Json& obj);
};

// The shop and billing endpoints of an SSPanel-Metron panel.
class SSPanelMetronShopApi : public SSPanelMetronBaseApi {
public:
    using SSPanelMetronBaseApi::SSPanelMetronBaseApi;

    QCoro::Task<SspanelResult<QList<SspanelShop>>> getShops();
    // Offers from the configured shop plans when there are any, else from the panel's shops.
    QCoro::Task<SspanelResult<QList<SspanelPlanOffer>>> getShopPlans();
    QCoro::Task<SspanelResult<SspanelBuyResult>> buyShop(qint64 shopId, std::optional<QString> coupon);
    QCoro::Task<SspanelResult<SspanelBuyResult>> buyTrafficPackage(qint64 shopId);
    QCoro::Task<SspanelResult<SspanelPurchaseResult>>
    purchaseWithPayment(QString paymentType, qint64 shopId, double price, std::optional<QString> coupon);
    QCoro::Task<SspanelResult<SspanelCouponResult>> checkCoupon(QString coupon, qint64 shopId);
    QCoro::Task<SspanelResult<QList<SspanelPayRecord>>> getPayRecords();
    QCoro::Task<SspanelResult<QList<SspanelChargeLog>>> getChargeLogs();
    QCoro::Task<SspanelResult<QList<SspanelBoughtRecord>>> getBoughtRecords();

    static QList<SspanelPlanOffer> offersFromConfig(const QList<SSPanelShopPlan>& plans);
    static QList<SspanelPlanOffer> offersFromShops(const QList<SspanelShop>& shops);
    // The period a shop of `days` validity fills: "onetime", "month", "quarter", "half_year", "year".
    static QString cycleForExpire(qint64 days);

private:
    // The AJAX table reads: {"data": [...]} or {"error": {"message"}}.
    template <typename R>
    QCoro::Task<SspanelResult<QList<R>>> readTable(QString path, QString countLine, QString errorLine,
                                                   QString failText);
};
