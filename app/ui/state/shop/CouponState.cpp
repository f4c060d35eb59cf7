/*
 * Holds the coupon rules as free functions and, on top of them, the page state that loads coupons
 * and plans, filters them by time and places orders. The rules take the current time as an
 * argument, while the state reads it from m_now in milliseconds and floors it to seconds. Loading
 * and ordering are coroutines, each with its own re-entry flag, and after an await they check a
 * QPointer before touching members, since the page may be destroyed meanwhile. Failures end in a
 * toast and a cleared flag, so the user can try again.
 */
#include "ui/state/shop/CouponState.h"

#include "base/AppLog.h"
#include "l10n/Localizations.h"
#include "panel/PlanApi.h"

#include <QDateTime>
#include <QPointer>

#include <cmath>

namespace coupons {

// The end second itself still counts as valid: with endedAt 1000 the coupon is expired from 1001
// on.
bool isExpired(const Coupon& c, qint64 now) {
    return c.endedAt > 0 && c.endedAt < now;
}

bool isNotStarted(const Coupon& c, qint64 now) {
    return now < c.startedAt;
}

bool isUsable(const Coupon& c, qint64 now) {
    return !isExpired(c, now) && !isNotStarted(c, now);
}

// The limit is inclusive: exactly 259200 seconds left is still soon, 259201 is not. Coupons
// without an end date leave at the first test, before a meaningless difference is computed.
bool isExpiringSoon(const Coupon& c, qint64 now) {
    if (c.endedAt <= 0 || isExpired(c, now))
        return false;
    const qint64 left = c.endedAt - now;
    return left > 0 && left <= kExpiringSoonSeconds;
}

qint64 discountedPrice(const Coupon& c, qint64 price) {
    switch (c.type) {
    case 1:
        // The result stays between 0 and the price: 1500 off a price of 1000 gives 0, not -500.
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow.
        return std::clamp<qint64>(price - c.value, 0, std::max<qint64>(price, 0));
    case 2:
        // The value is the percentage taken off, and the result is rounded to the nearest whole
        // unit: 15 off 1999 is 1699.15, so 1699.
        return qint64(std::llround(double(price) * double(100 - c.value) / 100.0));
    default:
        return price;
    }
}

QString valueText(const Coupon& c) {
    // The amount is stored in hundredths and shown without decimals, so 1000 reads as 10 after the
    // currency symbol.
    if (c.type == 1)
        return currencySymbol() + QString::number(double(c.value) / 100.0, 'f', 0);
    if (c.type == 2)
        // The percentage off; the Chinese locales word it as the tenths paid (15 gives 8.5).
        return currentMessages().discountFoldShort(QString::number(c.value));
    return {};
}

QString valueLabel(const Coupon& c) {
    if (c.type == 1)
        return currentMessages().discountBadge();
    if (c.type == 2)
        return currentMessages().couponDiscountLabel();
    return {};
}

QString expiryText(const Coupon& c, qint64 nowMs) {
    const S& s = currentMessages();
    const qint64 now = qint64(std::floor(double(nowMs) / 1000.0));
    if (isExpired(c, now))
        return s.expired();
    // Must come before the subtraction below: an end of 0 would otherwise give a large negative
    // time left.
    if (c.endedAt <= 0)
        return s.noExpiry();
    const QDateTime end = QDateTime::fromSecsSinceEpoch(c.endedAt).toLocalTime();
    const qint64 left = c.endedAt - now;
    const qint64 days = left / 86'400;
    // Below three days the text gets finer. 90000 seconds left is 25 hours, so it shows 1 day;
    // 5400 shows 1 hour; 1800 shows 30 minutes. Divisions round down, so the text does not promise
    // more time than is left.
    if (days < 3) {
        const qint64 hours = left / 3'600;
        if (hours < 1)
            return s.expiresInMinutes(int(std::max<qint64>(left / 60, 0)));
        if (hours > 23)
            return s.expiresInDaysBadge(int(days));
        return s.expiresInHours(int(hours));
    }
    // Covers 3 to 30 whole days; from 31 on the end date is shown, in the local time zone.
    if (days <= 30)
        return s.expiresInDays(int(days));
    return s.expiresOn(end.toString(QStringLiteral("yyyy-MM-dd")));
}

QString periodLabel(const QString& key) {
    return shop::periodWord(key);
}

// A missing or empty limit means no restriction. The limit holds ids as text, hence the conversion
// before the lookup.
QList<Plan> applicablePlans(const Coupon& c, const QList<Plan>& plans) {
    if (!c.limitPlanIds || c.limitPlanIds->isEmpty())
        return plans;
    QList<Plan> out;
    for (const Plan& p : plans)
        if (c.limitPlanIds->contains(QString::number(p.id)))
            out.append(p);
    return out;
}

QList<PlanPeriodPrice> periodsFor(const Coupon& c, const Plan& plan) {
    QList<PlanPeriodPrice> out;
    for (const PlanPeriodPrice& p : shop::periodPrices(plan))
        if (!c.limitPeriod || c.limitPeriod->isEmpty() || c.limitPeriod->contains(p.key))
            out.append(p);
    return out;
}

} // namespace coupons

CouponState::CouponState(PlanApi& api, NavigatorPort& navigator, ToastSink& toasts, ClipboardPort* clipboard,
                         std::function<qint64()> nowMs, QObject* parent)
    : QObject(parent), m_api(api), m_navigator(navigator), m_toasts(toasts), m_clipboard(clipboard),
      m_now(std::move(nowMs)) {
    // The clock is called without a check elsewhere, and calling an empty std::function throws, so
    // a default is set here.
    if (!m_now)
        m_now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

qint64 CouponState::nowSeconds() const {
    return qint64(std::floor(double(m_now()) / 1000.0));
}

QList<Coupon> CouponState::usableCoupons() const {
    // Read once before the loop, so the whole list is judged at the same moment.
    const qint64 now = nowSeconds();
    QList<Coupon> out;
    for (const Coupon& c : m_coupons)
        if (coupons::isUsable(c, now))
            out.append(c);
    return out;
}

QList<Coupon> CouponState::expiredCoupons() const {
    const qint64 now = nowSeconds();
    QList<Coupon> out;
    for (const Coupon& c : m_coupons)
        if (coupons::isExpired(c, now))
            out.append(c);
    return out;
}

QCoro::Task<> CouponState::load() {
    // m_loading cannot serve as this guard: it is already true before the first load, which would
    // then never run.
    if (m_running)
        co_return;
    QPointer<CouponState> self(this);
    m_running = true;
    m_loading = true;
    m_error = false;
    emit changed();
    bool failed = false;
    try {
        // Both requests are created before the first await, so they overlap instead of running one
        // after the other.
        QCoro::Task<ApiResult<QList<Coupon>>> couponsTask = m_api.getCoupons();
        QCoro::Task<ApiResult<QList<Plan>>> plansTask = m_api.fetchPlans();
        const ApiResult<QList<Coupon>> couponResult = co_await std::move(couponsTask);
        const ApiResult<QList<Plan>> planResult = co_await std::move(plansTask);
        if (!self)
            co_return;
        // On failure the lists from an earlier load stay as they are; m_error alone marks the
        // failed attempt.
        if (!couponResult.isSuccess() || !couponResult.data()) {
            failed = true;
        } else {
            m_coupons = *couponResult.data();
            // Without plans the coupons are still listed; unfolding just shows no plan.
            m_plans = planResult.isSuccess() && planResult.data() ? *planResult.data() : QList<Plan>();
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[CouponScreen] 加载失败: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
        failed = true;
    }
    if (failed) {
        m_toasts.showToast(ToastKind::error, currentMessages().loadFailed());
        m_error = true;
    }
    m_loading = false;
    // Cleared before the signal, so a listener reacting to it can start a new load.
    m_running = false;
    emit changed();
}

// At most one coupon is unfolded: with 7 open, toggling 9 moves to 9, and toggling 9 again closes
// it.
void CouponState::toggleCoupon(qint64 id) {
    if (m_expanded == id)
        m_expanded.reset();
    else
        m_expanded = id;
    emit changed();
}

void CouponState::copyCode(const QString& code) {
    if (m_clipboard)
        m_clipboard->setText(code);
    m_toasts.showToast(ToastKind::success, currentMessages().couponCodeCopied());
}

// The arguments are taken by value so that they live in the coroutine's frame across its
// suspensions, whatever the caller does with its own.
QCoro::Task<> CouponState::useCoupon(Plan plan, QString period, QString code) {
    // An order is money: a second tap while one is being placed places none.
    if (m_ordering)
        co_return;
    QPointer<CouponState> self(this);
    m_ordering = true;
    const S& s = currentMessages();
    m_toasts.showToast(ToastKind::loading, s.creatingOrder());
    try {
        QCoro::Task<ApiResult<Order>> creating = m_api.createOrder(plan.id, period, code);
        const ApiResult<Order> result = co_await std::move(creating);
        if (!self)
            co_return;
        m_toasts.hideToast();
        if (!result.isSuccess() || !result.data()) {
            const auto message = result.message();
            m_toasts.showToast(ToastKind::error, message && !message->trimmed().isEmpty()
                                                     ? *message
                                                     : currentMessages().createOrderFailed());
            m_ordering = false;
            co_return;
        }
        const Order order = *result.data();
        QCoro::Task<QVariant> paying =
            m_navigator.push(QString::fromLatin1(couponroutes::payment), QVariant::fromValue(order));
        // m_ordering stays set while the payment page is open, so no second order can start until
        // it closes. A page that returns no value yields an invalid QVariant, which reads as false
        // and counts as unpaid.
        const QVariant paid = co_await std::move(paying);
        if (!self)
            co_return;
        m_ordering = false;
        if (paid.toBool()) {
            m_toasts.showToast(ToastKind::success, currentMessages().paymentSuccessful());
            m_navigator.pop(true);
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[CouponScreen] 下单失败: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
        // The exception may come from order creation, when the loading toast is still up, so it is
        // hidden before the error is shown.
        m_toasts.hideToast();
        m_toasts.showToast(ToastKind::error, currentMessages().loadFailed());
        m_ordering = false;
    }
}
