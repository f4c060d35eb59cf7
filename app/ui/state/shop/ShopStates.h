#pragma once

#include "ui/state/Ports.h"
#include "ui/state/shop/ShopCatalog.h"

#include "config/PanelType.h"
#include "config/SSPanelConfig.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

class AppConfigService;
class Clock;
class PlanApi;
class UrlOpener;
class UserProvider;

namespace shoproutes {
inline constexpr auto shop = "/shop";
inline constexpr auto coupons = "/coupons";
inline constexpr auto payment = "/payment";
} // namespace shoproutes

// What the shop reads of the configuration, the signed-in user and the clock. The route fills it
// with `app`; a test sets the members its case reads. A member left as it is reads as nothing set:
// no panel family, no feature, the standard display, no user or plan, the system's time.
struct ShopPorts {
    std::function<bool()> isSspanelMetron = [] { return false; };
    std::function<bool()> isPpanel = [] { return false; };
    std::function<bool(PanelFeature)> isFeatureEnabled = [](PanelFeature) { return false; };
    std::function<ShopDisplayConfig()> display = [] { return ShopDisplayConfig{}; };
    std::function<QList<SSPanelPaymentMethod>()> sspanelPaymentMethods = [] {
        return QList<SSPanelPaymentMethod>();
    };
    std::function<std::optional<User>()> user = [] { return std::optional<User>(); };
    // The plan record of the user's subscription information.
    std::function<std::optional<Plan>()> currentPlan = [] { return std::optional<Plan>(); };
    std::function<qint64()> nowSeconds;

    // The application's: the configuration service, the user provider (none: no user) and the
    // clock (none: the system's time).
    static ShopPorts app(AppConfigService& config, UserProvider* user, Clock* clock);
};

// What the purchase sheet opens with.
struct PlanSheetRequest {
    Plan plan;
    std::optional<SspanelPlanOffer> offer{};
    bool resetOnly = false;
    bool showReset = false;
};

// What the sheet hands to the shop when the user buys.
struct PurchaseChoice {
    Plan plan;
    QString period;
    std::optional<QString> coupon;         // a code the panel accepted
    std::optional<qint64> paymentMethodId; // PPanel
    std::optional<QString> sspanelPaymentType;
    bool trafficPackage = false;
    // What the sheet showed as the total, the coupon taken off (cents); none without a price.
    std::optional<qint64> total;
};

// The reset offer at the top of the list.
struct ResetOffer {
    Plan plan;
    double usedPercent = 0;
    double resetPrice = 0; // currency units
};

// Where the shop's views come in: the sheet, the success dialog, and what a PPanel purchase needs
// beyond the panel: where its payment page returns to, the wait while the user pays there, and
// what follows a payment (the user re-read, the subscription fetched afresh).
struct ShopPresenters {
    std::function<void(const PlanSheetRequest&)> planSheet;
    std::function<void(const QString& planName)> purchaseSuccess;
    // The SSPanel-Metron result dialog: a traffic package or a plan, its name and the title.
    std::function<void(bool trafficPackage, const QString& planName, const QString& title)> sspanelResult;
    std::function<QCoro::Task<std::optional<QString>>()> ppanelReturnUrl;
    std::function<QCoro::Task<bool>(QString tradeNo)> waitForPpanelPayment;
    std::function<QCoro::Task<>()> afterPpanelPayment;
};

// The shop tab: the plans, the coupon dot, the reset offer and the purchase hand-overs. A purchase
// runs once at a time in every dialect, so a second tap never places a second order.
class ShopState : public QObject {
    Q_OBJECT
public:
    ShopState(PlanApi& plans, SSPanelMetronShopApi& sspanel, ShopPorts& ports, NavigatorPort& navigator,
              ToastSink& toasts, UrlOpener* opener, ShopPresenters presenters, QObject* parent = nullptr);

    const QList<Plan>& plans() const { return m_plans; }
    bool isLoading() const { return m_loading; }
    bool hasError() const { return m_error; }
    int selectedTab() const { return m_tab; }
    void setSelectedTab(int tab);
    bool hasNewCoupons() const { return m_hasNewCoupons; }
    bool showsCouponButton() const;
    bool isPurchasing() const { return m_purchasing; }
    const QHash<qint64, SspanelPlanOffer>& offersByClassId() const { return m_offers; }
    ShopPorts& ports() const { return m_ports; }

    shop::PlanListing listing() const;
    std::optional<ResetOffer> resetOffer() const;
    // The second line of a card.
    QString cardLabel(const Plan& plan) const;

    QCoro::Task<> loadPlans();
    QCoro::Task<> checkCoupons();
    void showPlanSheet(const Plan& plan);
    void openPlanById(qint64 id);
    void showResetTrafficDetail();
    void openResetSheet(const Plan& plan);
    // Clears the dot and opens the coupon page.
    QCoro::Task<> openCoupons();

    // The hand-overs of the purchase sheet.
    QCoro::Task<> purchase(PurchaseChoice choice);

signals:
    void changed();

private:
    QCoro::Task<> purchaseToken(PurchaseChoice choice);
    QCoro::Task<> purchasePpanel(PurchaseChoice choice);
    QCoro::Task<> purchaseSspanel(PurchaseChoice choice);
    QCoro::Task<> announcePpanelPurchase(QString planName);
    void showSspanelResult(bool trafficPackage, const QString& planName);

    PlanApi& m_api;
    SSPanelMetronShopApi& m_sspanel;
    ShopPorts& m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    UrlOpener* m_opener;
    ShopPresenters m_presenters;
    QList<Plan> m_plans;
    QHash<qint64, SspanelPlanOffer> m_offers;
    bool m_loading = true;
    bool m_error = false;
    int m_tab = 0;
    bool m_hasNewCoupons = false;
    bool m_purchasing = false;
};

// One tile of the sheet.
struct PeriodOption {
    QString key;
    qint64 amount = 0;
};

// One payment choice of an SSPanel-Metron purchase.
struct SspanelPayOption {
    QString type;
    QString label;
    QString iconKind; // "wallet", "alipay", "wxpay", "qqpay", "crypto"
};

// The purchase sheet of one plan: periods, coupon, payment choice and the one hand-over.
class PlanPurchaseState : public QObject {
    Q_OBJECT
public:
    PlanPurchaseState(PlanSheetRequest request, PlanApi& plans, SSPanelMetronShopApi& sspanel,
                      ShopPorts& ports, std::function<void(const PurchaseChoice&)> handOver,
                      QObject* parent = nullptr);

    const Plan& plan() const { return m_request.plan; }
    const PlanSheetRequest& request() const { return m_request; }
    bool isSspanelMetron() const { return m_sspanelMode; }
    bool isPpanel() const { return m_ppanelMode; }
    bool showsCoupon() const;

    QList<PeriodOption> periodOptions() const;
    const std::optional<QString>& selectedPeriod() const { return m_period; }
    void selectPeriod(const QString& key);
    std::optional<qint64> priceFor(const QString& key) const;
    // After the coupon; on PPanel the amount its order preview gave for the chosen period.
    qint64 discountedPrice(qint64 amount) const;
    QString periodLabel(const QString& key) const;
    QString trafficText() const;

    QString couponText() const { return m_couponText; }
    void setCouponText(const QString& text) { m_couponText = text; }
    bool isCheckingCoupon() const { return m_checking; }
    const std::optional<CouponCheckResult>& couponResult() const { return m_coupon; }
    const std::optional<QString>& couponError() const { return m_couponError; }
    QString couponDiscountText() const;
    QCoro::Task<> checkCoupon();
    void removeCoupon();

    QCoro::Task<> loadPpanelPaymentMethods();
    QList<PaymentMethod> usablePpanelMethods() const;
    // The chosen method's fee as the order preview gave it; none before the preview or without one.
    std::optional<qint64> ppanelFee() const;
    std::optional<qint64> selectedPpanelMethodId() const { return m_methodId; }
    void selectPpanelMethod(qint64 id);

    QList<SspanelPayOption> sspanelOptions() const;
    const std::optional<QString>& sspanelPaymentType() const { return m_sspanelType; }
    void selectSspanelPaymentType(const QString& type);

    // The tip and balance lines of the information box; empty when there is neither.
    QString infoText() const;

    bool canPurchase() const;
    // The amount the purchase button names (none without a period or price).
    std::optional<qint64> purchaseAmount() const;
    // Hands the choice over once; further taps do nothing.
    void purchase();
    bool handedOver() const { return m_handedOver; }

signals:
    void changed();

private:
    void keepMethodUsable();
    // PPanel prices an order per quantity, method and coupon: a change of either asks its order
    // preview again.
    void recheckPpanelCoupon();
    QCoro::Task<> previewPpanelOrder();
    void recheckTokenCoupon();

    // What the PPanel order preview said the order will cost, and for which choice.
    struct PpanelPreview {
        QString period;
        std::optional<qint64> methodId;
        qint64 amount = 0;
        qint64 fee = 0;
        qint64 gift = 0;
    };

    PlanSheetRequest m_request;
    PlanApi& m_api;
    SSPanelMetronShopApi& m_sspanel;
    ShopPorts& m_ports;
    std::function<void(const PurchaseChoice&)> m_handOver;
    bool m_sspanelMode;
    bool m_ppanelMode;
    std::optional<User> m_user;
    std::optional<QString> m_period;
    std::optional<QString> m_sspanelType;
    std::optional<QList<PaymentMethod>> m_methods;
    std::optional<qint64> m_methodId;
    QString m_couponText;
    bool m_checking = false;
    std::optional<CouponCheckResult> m_coupon;
    QString m_checkedCode;                  // the code m_coupon was checked for
    std::optional<QString> m_checkedPeriod; // and the period (token-style)
    bool m_periodRefused = false;           // the last check refused the code for its period
    std::optional<PpanelPreview> m_preview;
    std::optional<QString> m_couponError;
    bool m_handedOver = false;
};
