#pragma once

#include "ui/state/Ports.h"
#include "ui/state/shop/ShopCatalog.h"

#include "models/AccountRecords.h"
#include "models/CommerceRecords.h"

#include <QObject>

#include <functional>
#include <optional>

class PlanApi;

// The time and price rules of a coupon. `now` is in whole Unix seconds. A coupon without an end
// date ("ended_at" absent or 0) never runs out.
namespace coupons {
bool isExpired(const Coupon& c, qint64 now);
bool isNotStarted(const Coupon& c, qint64 now);
bool isUsable(const Coupon& c, qint64 now);
// Not expired and ending within three days.
bool isExpiringSoon(const Coupon& c, qint64 now);
inline constexpr qint64 kExpiringSoonSeconds = 259'200;

qint64 discountedPrice(const Coupon& c, qint64 price);
inline qint64 saving(const Coupon& c, qint64 price) {
    return price - discountedPrice(c, price);
}
// The badge: the amount off or the discount rate, and the word above it; empty for other types.
QString valueText(const Coupon& c);
QString valueLabel(const Coupon& c);
// Expired, the time left (minutes, hours, days) or the end date; `nowMs` is the local clock.
QString expiryText(const Coupon& c, qint64 nowMs);
// The localised name of a period key; an unknown key comes back unchanged.
QString periodLabel(const QString& key);
// The loaded plans the coupon is for, in their order.
QList<Plan> applicablePlans(const Coupon& c, const QList<Plan>& plans);
// The plan's priced periods that the coupon allows.
QList<PlanPeriodPrice> periodsFor(const Coupon& c, const Plan& plan);
} // namespace coupons

namespace couponroutes {
inline constexpr auto payment = "/payment";
}

// The coupon page: the account's coupons split into usable and expired ones, the plans they apply
// to, and an order with a coupon handed to the payment page.
class CouponState : public QObject {
    Q_OBJECT
public:
    // `nowMs` tells which coupons are still usable; none: the system's time.
    CouponState(PlanApi& api, NavigatorPort& navigator, ToastSink& toasts, ClipboardPort* clipboard,
                std::function<qint64()> nowMs, QObject* parent = nullptr);

    const QList<Coupon>& allCoupons() const { return m_coupons; }
    const QList<Plan>& plans() const { return m_plans; }
    bool isLoading() const { return m_loading; }
    bool hasError() const { return m_error; }
    std::optional<qint64> expandedCouponId() const { return m_expanded; }
    bool isOrdering() const { return m_ordering; }
    qint64 nowSeconds() const;
    qint64 nowMs() const { return m_now(); }

    // The two sections, each in the panel's order; a coupon still to start is in neither.
    QList<Coupon> usableCoupons() const;
    QList<Coupon> expiredCoupons() const;
    // Nothing to list (no coupon shown) after a load that worked.
    bool isEmpty() const {
        return !m_loading && !m_error && usableCoupons().isEmpty() && expiredCoupons().isEmpty();
    }

    QCoro::Task<> load();
    void toggleCoupon(qint64 id);
    void copyCode(const QString& code);
    // Places the order once at a time and opens the payment page with it; the page closes with
    // true after a confirmed payment.
    QCoro::Task<> useCoupon(Plan plan, QString period, QString code);

signals:
    void changed();

private:
    PlanApi& m_api;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    ClipboardPort* m_clipboard;
    std::function<qint64()> m_now;
    QList<Coupon> m_coupons;
    QList<Plan> m_plans;
    bool m_loading = true;
    bool m_error = false;
    bool m_ordering = false;
    bool m_running = false;
    std::optional<qint64> m_expanded;
};
