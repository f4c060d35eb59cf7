/*
 * Runs the shop: ShopState loads the plans and carries out a purchase, and PlanPurchaseState holds
 * the choices of the sheet opened for one plan. The sheet hands over a PurchaseChoice, which
 * ShopState::purchase sends down one of three paths: SSPanel-Metron, PPanel or the token-style
 * panels. Settings and the signed-in user come in through ShopPorts, and dialogs go out through
 * the presenters. Network calls are coroutines, and an object may be destroyed while one waits, so
 * a QPointer is tested after a wait before members are used again. Views redraw on changed(),
 * which has to follow each visible change.
 */
#include "ui/state/shop/ShopStates.h"

#include "ui/state/shop/CouponState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/PlanApi.h"
#include "ui/common/ExternalUrl.h"
#include "ui/state/shop/PaymentService.h"

#include <QPointer>

#include <cmath>

namespace {
// A blank message counts as missing, so a toast never comes up empty.
QString messageOr(const std::optional<QString>& message, const QString& fallback) {
    return message && !message->trimmed().isEmpty() ? *message : fallback;
}

QString nullable(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}

// A blank code becomes no code at all, so the order is not sent with an empty coupon.
std::optional<QString> trimmedOrNone(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}
} // namespace

// ---- ports ----

ShopPorts ShopPorts::app(AppConfigService& config, UserProvider* user, Clock* clock) {
    // The closures keep this pointer, and the clock's too, so both objects must outlive the ports.
    // The user provider is held by a QPointer instead: once it is gone, the ports report no user
    // and no plan.
    AppConfigService* c = &config;
    QPointer<UserProvider> u(user);
    ShopPorts ports;
    ports.isSspanelMetron = [c] { return c->isSspanelMetron(); };
    ports.isPpanel = [c] { return c->isPpanel(); };
    ports.isFeatureEnabled = [c](PanelFeature feature) { return c->isFeatureEnabled(feature); };
    ports.display = [c] { return c->features().shop; };
    ports.sspanelPaymentMethods = [c] { return c->sspanelPaymentMethods(); };
    ports.user = [u] { return u ? u->user() : std::nullopt; };
    ports.currentPlan = [u]() -> std::optional<Plan> {
        if (!u || !u->subscribeInfo())
            return std::nullopt;
        return u->subscribeInfo()->plan;
    };
    // Whole seconds from milliseconds; without a clock passed in, a default Clock is asked.
    ports.nowSeconds = [clock] { return (clock ? clock->nowMs() : Clock().nowMs()) / 1000; };
    return ports;
}

// ---- the shop ----

ShopState::ShopState(PlanApi& plans, SSPanelMetronShopApi& sspanel, ShopPorts& ports,
                     NavigatorPort& navigator, ToastSink& toasts, UrlOpener* opener,
                     ShopPresenters presenters, QObject* parent)
    : QObject(parent), m_api(plans), m_sspanel(sspanel), m_ports(ports), m_navigator(navigator),
      m_toasts(toasts), m_opener(opener), m_presenters(std::move(presenters)) {}

void ShopState::setSelectedTab(int tab) {
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit changed();
}

bool ShopState::showsCouponButton() const {
    return m_ports.isFeatureEnabled(PanelFeature::couponFetch);
}

// Has one branch for SSPanel-Metron offers and one for the plan API. A failed load shows a toast
// and sets m_error but leaves the earlier plans in place.
QCoro::Task<> ShopState::loadPlans() {
    QPointer<ShopState> self(this);
    m_loading = true;
    m_error = false;
    emit changed();
    const QString failed = currentMessages().loadFailed();
    if (m_ports.isSspanelMetron()) {
        appLog(QStringLiteral("[ShopScreen] SSPanel 模式，获取商店列表..."));
        QCoro::Task<SspanelResult<QList<SspanelPlanOffer>>> loading = m_sspanel.getShopPlans();
        const SspanelResult<QList<SspanelPlanOffer>> result = co_await std::move(loading);
        if (!self)
            co_return;
        appLog(QStringLiteral("[ShopScreen] SSPanel 商店结果: isSuccess=%1, count=%2")
                   .arg(result.success ? QStringLiteral("true") : QStringLiteral("false"),
                        result.data ? QString::number(result.data->size()) : QStringLiteral("null")));
        if (!result.success || !result.data) {
            appLog(QStringLiteral("[ShopScreen] SSPanel 商店获取失败: ") +
                   result.message.value_or(QString()));
            m_toasts.showToast(ToastKind::error, failed);
            m_error = true;
            m_loading = false;
            emit changed();
            co_return;
        }
        appLog(QStringLiteral("[ShopScreen] SSPanel 合并后套餐数: %1").arg(result.data->size()));
        // The old lists are cleared only once the new ones have arrived. Both are refilled in one
        // go without a wait between, so each plan on show has its offer.
        m_offers.clear();
        m_plans.clear();
        for (const SspanelPlanOffer& offer : *result.data) {
            appLog(QStringLiteral("[ShopScreen] 套餐: %1, 月=%2, 季=%3, 半年=%4, 年=%5, 流量=%6GB")
                       .arg(offer.name, nullable(offer.month.price), nullable(offer.quarter.price),
                            nullable(offer.halfYear.price), nullable(offer.year.price))
                       .arg(offer.traffic));
            // The class id is also the id planFromOffer gives the plan, so m_offers can be
            // searched by plan.id.
            m_offers.insert(offer.classId, offer);
            m_plans.append(shop::planFromOffer(offer));
        }
        m_loading = false;
        emit changed();
        co_return;
    }
    QCoro::Task<ApiResult<QList<Plan>>> fetching = m_api.fetchPlans();
    const ApiResult<QList<Plan>> result = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!result.isSuccess() || !result.data()) {
        m_toasts.showToast(ToastKind::error, failed);
        m_error = true;
    } else {
        m_plans = *result.data();
    }
    m_loading = false;
    emit changed();
}

// Decides whether the coupon button is marked as having something new. A failed request only
// writes to the log and leaves the mark as it was.
QCoro::Task<> ShopState::checkCoupons() {
    if (!showsCouponButton()) {
        appLog(QStringLiteral("[ShopScreen] 优惠券列表功能未启用"));
        co_return;
    }
    QPointer<ShopState> self(this);
    appLog(QStringLiteral("[ShopScreen] 正在检查优惠券..."));
    QCoro::Task<ApiResult<QList<Coupon>>> fetching = m_api.getCoupons();
    const ApiResult<QList<Coupon>> result = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!result.isSuccess() || !result.data()) {
        appLog(QStringLiteral("[ShopScreen] 获取优惠券失败: ") + result.message().value_or(QString()));
        co_return;
    }
    // The port may be left empty; the default clock then gives the time, in seconds like the port.
    const qint64 now = (m_ports.nowSeconds ? m_ports.nowSeconds() : Clock().nowMs() / 1000);
    int usable = 0;
    for (const Coupon& c : *result.data())
        usable += coupons::isUsable(c, now) ? 1 : 0;
    appLog(QStringLiteral("[ShopScreen] 获取到 %1 张有效优惠券").arg(usable));
    m_hasNewCoupons = usable > 0;
    emit changed();
    appLog(QStringLiteral("[ShopScreen] _hasNewCoupons = ") +
           (m_hasNewCoupons ? QStringLiteral("true") : QStringLiteral("false")));
}

shop::PlanListing ShopState::listing() const {
    return shop::chooseListing(m_plans, m_ports.display(), m_tab);
}

// The card belongs to the first tab and to the user's current plan, which need not be in the
// loaded list.
std::optional<ResetOffer> ShopState::resetOffer() const {
    const auto user = m_ports.user();
    if (!user || m_tab != 0)
        return std::nullopt;
    const auto plan = m_ports.currentPlan();
    if (!plan)
        return std::nullopt;
    // Here 0 means there is no reset to sell, unlike a plan's periods, where a price of 0 is a
    // free one.
    const bool priced = plan->resetPrice && *plan->resetPrice > 0;
    if (!shop::resetOfferCardVisible(m_ports.display().resetTraffic, priced, user->usedRatio()))
        return std::nullopt;
    // The card gets display units: a usage of 0.85 becomes 85 percent and a price of 500 cents
    // becomes 5.0.
    return ResetOffer{*plan, user->usedRatio() * 100.0, double(*plan->resetPrice) / 100.0};
}

QString ShopState::cardLabel(const Plan& plan) const {
    const S& s = currentMessages();
    const QString traffic = plan.transferLabel();
    // One-time plans are settled first, since their traffic is a total whichever panel sells them.
    if (shop::isOnetime(plan))
        return s.totalTraffic(traffic);
    if (m_ports.isSspanelMetron()) {
        // planFromOffer stored the smallest traffic of the priced cycles, so the label says "from"
        // when another cycle carries a different amount.
        const auto it = m_offers.find(plan.id);
        if (it != m_offers.end() && shop::offerTrafficDiffers(*it))
            return s.trafficFrom(traffic);
    }
    return s.trafficLabel(traffic);
}

void ShopState::showPlanSheet(const Plan& plan) {
    PlanSheetRequest request;
    request.plan = plan;
    // The request gets its own copy of the offer, so reloading the shop does not change a sheet
    // that is open.
    if (m_ports.isSspanelMetron() && m_offers.contains(plan.id))
        request.offer = m_offers.value(plan.id);
    const auto user = m_ports.user();
    // The reset tile appears only on the plan the user already has, and then only if the display
    // rule and the usage allow it.
    request.showReset = user && user->planId == plan.id &&
                        shop::resetOptionAllowed(m_ports.display().resetTraffic,
                                                 plan.resetPrice && *plan.resetPrice > 0, user->usedRatio());
    if (m_presenters.planSheet)
        m_presenters.planSheet(request);
}

// Searches the loaded plans only. An unknown id, or a call before the list has arrived, does
// nothing.
void ShopState::openPlanById(qint64 id) {
    for (const Plan& p : m_plans) {
        if (p.id == id) {
            showPlanSheet(p);
            return;
        }
    }
}

// Opens the reset sheet on request, so the usage and the display rule are not checked here: a
// reset price above 0 is enough.
void ShopState::showResetTrafficDetail() {
    const auto plan = m_ports.currentPlan();
    if (!plan) {
        appLog(QStringLiteral("[ShopScreen] showResetTrafficDetail: 当前无套餐"));
        return;
    }
    if (plan->resetPrice && *plan->resetPrice > 0) {
        openResetSheet(*plan);
        return;
    }
    appLog(QStringLiteral("[ShopScreen] showResetTrafficDetail: 当前套餐无重置流量价格"));
    m_toasts.showToast(ToastKind::plain, currentMessages().trafficResetUnsupported());
}

void ShopState::openResetSheet(const Plan& plan) {
    PlanSheetRequest request;
    request.plan = plan;
    if (m_ports.isSspanelMetron() && m_offers.contains(plan.id))
        request.offer = m_offers.value(plan.id);
    // Both flags are needed: resetOnly makes the sheet start on the reset price, and showReset
    // puts that price into its list of options.
    request.resetOnly = true;
    request.showReset = true;
    if (m_presenters.planSheet)
        m_presenters.planSheet(request);
}

QCoro::Task<> ShopState::openCoupons() {
    // The mark is cleared before the page is pushed, so it is already gone while the coupons are
    // open.
    m_hasNewCoupons = false;
    emit changed();
    QCoro::Task<QVariant> pushing = m_navigator.push(QString::fromLatin1(shoproutes::coupons));
    co_await std::move(pushing);
}

QCoro::Task<> ShopState::purchase(PurchaseChoice choice) {
    // One purchase at a time: an order is money, and a second tap must not place a second one.
    if (m_purchasing)
        co_return;
    QPointer<ShopState> self(this);
    // The flag is set before the first wait and cleared when the chosen path returns, so it also
    // covers the time the user spends paying in that path.
    m_purchasing = true;
    emit changed();
    // Closes the purchase sheet first, so that the toasts, pages and result dialogs that follow do
    // not appear behind it.
    m_navigator.pop();
    if (m_ports.isSspanelMetron())
        co_await purchaseSspanel(std::move(choice));
    else if (m_ports.isPpanel())
        co_await purchasePpanel(std::move(choice));
    else
        co_await purchaseToken(std::move(choice));
    if (!self)
        co_return;
    m_purchasing = false;
    emit changed();
}

// Creates the order, then leaves the payment to the payment page and waits for its answer.
QCoro::Task<> ShopState::purchaseToken(PurchaseChoice choice) {
    QPointer<ShopState> self(this);
    const S& s = currentMessages();
    m_toasts.showToast(ToastKind::loading, s.creatingOrder());
    std::optional<QString> coupon = choice.coupon && !choice.coupon->isEmpty() ? choice.coupon : std::nullopt;
    // The token-style orders are paid on the payment page, which offers the methods.
    QCoro::Task<ApiResult<Order>> creating = m_api.createOrder(choice.plan.id, choice.period, coupon);
    const ApiResult<Order> order = co_await std::move(creating);
    if (!self)
        co_return;
    // The loading toast is taken down before either outcome, so it is neither left under the error
    // nor carried onto the payment page.
    m_toasts.hideToast();
    if (!order.isSuccess() || !order.data()) {
        m_toasts.showToast(ToastKind::error, messageOr(order.message(), s.createOrderFailed()));
        co_return;
    }
    appLog(QStringLiteral("[ShopScreen] 订单已创建: ") + order.data()->tradeNo);
    QCoro::Task<QVariant> paying =
        m_navigator.push(QString::fromLatin1(shoproutes::payment), QVariant(order.data()->tradeNo));
    const QVariant paid = co_await std::move(paying);
    // The page answers true only after a confirmed payment. Leaving it in another way gives an
    // invalid or false value, which toBool turns into false, and no success is shown.
    if (!self || paid.toBool() != true)
        co_return;
    if (m_presenters.purchaseSuccess)
        m_presenters.purchaseSuccess(choice.plan.name);
}

// A PPanel order names its payment method when it is made: the sheet's choice is paid at once,
// with no second method list. A balance order is paid by the checkout itself; a payment page is
// opened and waited on until the order is paid, cancelled or left unpaid too long.
QCoro::Task<> ShopState::purchasePpanel(PurchaseChoice choice) {
    QPointer<ShopState> self(this);
    const S& s = currentMessages();
    m_toasts.showToast(ToastKind::loading, s.creatingOrder());
    const std::optional<QString> coupon =
        choice.coupon && !choice.coupon->isEmpty() ? choice.coupon : std::nullopt;
    QCoro::Task<ApiResult<Order>> creating =
        m_api.createOrder(choice.plan.id, choice.period, coupon, choice.paymentMethodId);
    const ApiResult<Order> order = co_await std::move(creating);
    if (!self)
        co_return;
    if (!order.isSuccess() || !order.data()) {
        // The loading toast stays up across the order, the return address and the checkout. This
        // early exit therefore has to hide it itself.
        m_toasts.hideToast();
        m_toasts.showToast(ToastKind::error, messageOr(order.message(), s.createOrderFailed()));
        co_return;
    }
    const QString tradeNo = order.data()->tradeNo;
    appLog(QStringLiteral("[ShopScreen] 订单已创建: ") + tradeNo);
    std::optional<QString> returnUrl;
    // The return address is optional: without the presenter the checkout goes out with none.
    if (m_presenters.ppanelReturnUrl) {
        QCoro::Task<std::optional<QString>> resolving = m_presenters.ppanelReturnUrl();
        returnUrl = co_await std::move(resolving);
        if (!self)
            co_return;
    }
    QCoro::Task<ApiResult<CheckoutResult>> checking =
        m_api.checkout(tradeNo, choice.paymentMethodId, returnUrl);
    const ApiResult<CheckoutResult> checkout = co_await std::move(checking);
    if (!self)
        co_return;
    m_toasts.hideToast();
    if (!checkout.isSuccess() || !checkout.data()) {
        m_toasts.showToast(ToastKind::error, messageOr(checkout.message(), s.initiatePaymentFailed()));
        co_return;
    }
    const CheckoutResult& r = *checkout.data();
    // The checkout has already taken the money from the balance, so there is no page to open or
    // wait for.
    if (pay::isBalancePaidCheckout(r)) {
        co_await announcePpanelPurchase(choice.plan.name);
        co_return;
    }
    // Opens the payment page and waits for the user through the presenter. False covers every
    // ending without a seen payment, and the purchase then ends with no success dialog.
    QCoro::Task<bool> waiting =
        pay::payOnPpanelPage(r, tradeNo, m_opener, m_toasts, m_presenters.waitForPpanelPayment);
    const bool paid = co_await std::move(waiting);
    if (!self || !paid)
        co_return;
    co_await announcePpanelPurchase(choice.plan.name);
}

// Refreshes first and announces afterwards, so the success dialog appears over data that is
// already up to date.
QCoro::Task<> ShopState::announcePpanelPurchase(QString planName) {
    QPointer<ShopState> self(this);
    if (m_presenters.afterPpanelPayment) {
        // The payment is made by now, so a refresh that throws is only logged and the user still
        // gets the success dialog.
        try {
            QCoro::Task<> after = m_presenters.afterPpanelPayment();
            co_await std::move(after);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[ShopScreen] 支付后刷新失败: ") + QString::fromUtf8(e.what()));
        }
    }
    // Tested after the refresh, because the shop may have been closed during that wait.
    if (self && m_presenters.purchaseSuccess)
        m_presenters.purchaseSuccess(planName);
}

// Prefers the SSPanel dialog with its own wording and falls back on the general success dialog if
// that presenter is not set.
void ShopState::showSspanelResult(bool trafficPackage, const QString& planName) {
    const S& s = currentMessages();
    if (m_presenters.sspanelResult)
        m_presenters.sspanelResult(trafficPackage, planName.trimmed(),
                                   trafficPackage ? s.trafficPackagePurchased() : s.planPurchased());
    else if (m_presenters.purchaseSuccess)
        m_presenters.purchaseSuccess(planName);
}

QCoro::Task<> ShopState::purchaseSspanel(PurchaseChoice choice) {
    QPointer<ShopState> self(this);
    const S& s = currentMessages();
    // This iterator is used only before the first wait. The shop id and price are copied out of
    // it, because a reload during a wait clears m_offers.
    const auto offer = m_offers.find(choice.plan.id);
    if (offer == m_offers.end()) {
        m_toasts.showToast(ToastKind::error, s.planNotFound());
        co_return;
    }
    const QString cycle = shop::sspanelCycleOfPeriod(choice.period);
    const auto shopId = shop::offerShopIdFor(*offer, cycle);
    const auto price = shop::offerPriceFor(*offer, cycle);
    // Tests whether the price is there, not its value, so a free period passes.
    if (!shopId || !price) {
        m_toasts.showToast(ToastKind::error, s.periodUnavailable());
        co_return;
    }
    const QString type = choice.sspanelPaymentType.value_or(QStringLiteral("balance"));
    // Only a plan with a price above or below 0 and a method other than the balance goes to the
    // gateway. A free plan takes the direct purchase further down even if a gateway is selected,
    // since there is nothing to charge.
    if (!choice.trafficPackage && type != QLatin1String("balance") && *price != 0) {
        m_toasts.showToast(ToastKind::loading, s.creatingOrder());
        // The gateway charges the posted price and the panel then buys with the coupon from the
        // credited balance: the price posted is the checked total, or the user pays in full.
        const qint64 charge = choice.coupon && choice.total ? *choice.total : *price;
        // The amount is posted in whole currency units. A plan of 2000 cents with 15 percent off
        // has a checked total of 1700, so 17.0 is posted; without a coupon it is 20.0.
        QCoro::Task<SspanelResult<SspanelPurchaseResult>> buying =
            m_sspanel.purchaseWithPayment(type, *shopId, double(charge) / 100.0, choice.coupon);
        const SspanelResult<SspanelPurchaseResult> result = co_await std::move(buying);
        if (!self)
            co_return;
        m_toasts.hideToast();
        if (!result.success || !result.data) {
            m_toasts.showToast(ToastKind::error, messageOr(result.message, s.createOrderFailed()));
            co_return;
        }
        const SspanelPurchaseResult& r = *result.data;
        // The payment continues in the browser and is not waited on here. The user is told to
        // finish it there, and no success dialog appears.
        if (r.type == QStringLiteral("url") && r.url) {
            if (m_opener && openExternalUrl(*m_opener, *r.url))
                m_toasts.showToast(ToastKind::plain, s.completePaymentInBrowser());
            else
                m_toasts.showToast(ToastKind::error, s.cannotOpenPaymentLink());
            co_return;
        }
        // Without a link, success means the purchase is already complete.
        if (r.success) {
            showSspanelResult(false, choice.plan.name);
            co_return;
        }
        m_toasts.showToast(ToastKind::error, messageOr(r.message, s.createOrderFailed()));
        co_return;
    }
    // A traffic package, or a plan paid from the balance: one buy that succeeds or says why not.
    const bool package = choice.trafficPackage;
    m_toasts.showToast(ToastKind::loading, package ? s.purchasingTrafficPackage() : s.payingFromBalance());
    QCoro::Task<SspanelResult<SspanelBuyResult>> buying =
        package ? m_sspanel.buyTrafficPackage(*shopId) : m_sspanel.buyShop(*shopId, choice.coupon);
    const SspanelResult<SspanelBuyResult> result = co_await std::move(buying);
    if (!self)
        co_return;
    m_toasts.hideToast();
    // Three things have to hold: the request went through, it carried a result, and that result
    // reports a purchase. The panel can answer properly and still refuse.
    if (result.success && result.data && result.data->success) {
        showSspanelResult(package, choice.plan.name);
        co_return;
    }
    // The most specific text wins: the purchase's own message, then the request's, then the
    // general one. A blank message is passed over at each step.
    const std::optional<QString> own = result.data ? result.data->message : std::nullopt;
    m_toasts.showToast(ToastKind::error, messageOr(own, messageOr(result.message, s.createOrderFailed())));
}

// ---- the purchase sheet ----

PlanPurchaseState::PlanPurchaseState(PlanSheetRequest request, PlanApi& plans, SSPanelMetronShopApi& sspanel,
                                     ShopPorts& ports, std::function<void(const PurchaseChoice&)> handOver,
                                     QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_api(plans), m_sspanel(sspanel), m_ports(ports),
      m_handOver(std::move(handOver)), m_sspanelMode(ports.isSspanelMetron()), m_ppanelMode(ports.isPpanel()),
      m_user(ports.user()) {
    // Chooses the starting period: the reset price for a reset-only sheet, otherwise the first
    // option. With no option the period stays unset, and canPurchase then answers false.
    const auto reset = m_request.plan.resetPrice;
    if (m_request.resetOnly && reset && *reset > 0) {
        m_period = QStringLiteral("reset_price");
    } else {
        const auto options = periodOptions();
        if (!options.isEmpty())
            m_period = options.first().key;
    }
    // The balance is preselected only if there is something in it, which matches the rule by which
    // sspanelOptions lists it. Otherwise the first configured method is taken, or the first of the
    // built-in ones.
    if (m_sspanelMode) {
        if (m_user && m_user->balance.value_or(0) >= 1)
            m_sspanelType = QStringLiteral("balance");
        else if (const auto methods = ports.sspanelPaymentMethods(); !methods.isEmpty())
            m_sspanelType = methods.first().type;
        else
            m_sspanelType = QStringLiteral("pay_alipay");
    }
}

bool PlanPurchaseState::showsCoupon() const {
    return m_ports.isFeatureEnabled(PanelFeature::coupon);
}

QList<PeriodOption> PlanPurchaseState::periodOptions() const {
    // Every priced period can be ordered, a free one included.
    QList<PeriodOption> out;
    for (const PlanPeriodPrice& p : shop::periodPrices(m_request.plan))
        out.append({p.key, p.amount});
    // The reset price comes last, so it is preselected only in a reset-only sheet or when the plan
    // sells nothing else.
    const auto reset = m_request.plan.resetPrice;
    if (m_request.showReset && reset && *reset > 0)
        out.append({QStringLiteral("reset_price"), *reset});
    return out;
}

// The new price can put the balance method out of reach, so the method is settled first and the
// rechecks then ask with the right one. Each recheck returns at once unless it is for the panel in
// use.
void PlanPurchaseState::selectPeriod(const QString& key) {
    m_period = key;
    keepMethodUsable();
    recheckPpanelCoupon();
    recheckTokenCoupon();
    emit changed();
}

// A token-style coupon may be limited to some periods: the code is checked again for the new one,
// and meanwhile the price shows no discount.
void PlanPurchaseState::recheckTokenCoupon() {
    if (m_sspanelMode || m_ppanelMode || !m_period || m_couponText.trimmed().isEmpty())
        return;
    // Only a code that was accepted, or refused because of the period, is worth another request.
    // One the user has merely typed is left until it is checked.
    if (!m_coupon && !m_periodRefused)
        return;
    // The coupon was already accepted for exactly this period.
    if (m_coupon && m_checkedPeriod == m_period)
        return;
    // Cleared before the request starts, so the changed() at the end of selectPeriod already shows
    // the full price.
    m_coupon.reset();
    m_couponError.reset();
    // The detached task is not owned by the sheet and may run after it has closed.
    QPointer<PlanPurchaseState> self(this);
    startDetached(QStringLiteral("[ShopScreen] 优惠码复核失败: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->checkCoupon();
    });
}

// Quantity keys are not members of the plan, so they are looked up in its price list; the other
// keys go to fixedPrice.
std::optional<qint64> PlanPurchaseState::priceFor(const QString& key) const {
    if (key.startsWith(QLatin1String("ppanel_qty_"))) {
        for (const PlanPeriodPrice& p : shop::periodPrices(m_request.plan))
            if (p.key == key)
                return p.amount;
        return std::nullopt;
    }
    return shop::fixedPrice(m_request.plan, key);
}

QString PlanPurchaseState::periodLabel(const QString& key) const {
    const S& s = currentMessages();
    if (key.startsWith(QLatin1String("ppanel_qty_"))) {
        for (const PlanPeriodPrice& p : shop::periodPrices(m_request.plan))
            if (p.key == key)
                return p.label;
        return key;
    }
    if (key == QLatin1String("reset_price"))
        return s.resetTraffic();
    return shop::periodWord(key);
}

QString PlanPurchaseState::trafficText() const {
    // An offer can carry different traffic per cycle, so the figure follows the chosen period. A
    // figure of 0 is not shown as "0 GB"; the plan's own label is used instead.
    if (m_request.offer && m_period) {
        const qint64 t = shop::offerTrafficFor(*m_request.offer, shop::sspanelCycleOfPeriod(*m_period));
        if (t > 0)
            return QString::number(t) + QStringLiteral(" GB");
    }
    return m_request.plan.transferLabel();
}

QString PlanPurchaseState::couponDiscountText() const {
    if (!m_coupon || !m_coupon->value)
        return {};
    const S& s = currentMessages();
    // The value is in cents for type 1 and a percentage for type 2, so 500 is shown as money and
    // 15 as "15" percent.
    if (m_coupon->type == 1)
        return s.saveAmount(shop::money(*m_coupon->value));
    if (m_coupon->type == 2)
        return s.percentOff(QString::number(*m_coupon->value));
    return {};
}

// Checks the typed code in the way the panel offers: a coupon request with the shop id on
// SSPanel-Metron, an order preview on PPanel, a coupon request with plan and period elsewhere. The
// outcome lands in m_coupon or m_couponError, and the prices are worked out from there.
QCoro::Task<> PlanPurchaseState::checkCoupon() {
    // A copy, because the field can be edited during the wait. It is this text that is kept as the
    // checked code.
    const QString code = m_couponText.trimmed();
    // One check at a time; a second call while one is running is dropped.
    if (code.isEmpty() || m_checking)
        co_return;
    QPointer<PlanPurchaseState> self(this);
    const S& s = currentMessages();
    m_checking = true;
    m_couponError.reset();
    emit changed();
    if (m_sspanelMode && m_request.offer && m_period) {
        const auto shopId = shop::offerShopIdFor(*m_request.offer, shop::sspanelCycleOfPeriod(*m_period));
        // Each SSPanel cycle is its own shop item, so without an id there is nothing to check the
        // code against.
        if (!shopId) {
            m_couponError = s.periodUnavailable();
        } else {
            QCoro::Task<SspanelResult<SspanelCouponResult>> checking = m_sspanel.checkCoupon(code, *shopId);
            const SspanelResult<SspanelCouponResult> result = co_await std::move(checking);
            if (!self)
                co_return;
            if (result.success && result.data && result.data->success) {
                // The panel's credit is the percentage taken off ("15 %" pays 85 %).
                const int off = result.data->discountPercent();
                // Stored as type 2, so discountedAmount applies it: 15 off an amount of 2000
                // leaves 1700.
                m_coupon = CouponCheckResult{2, off};
                m_checkedCode = code;
                m_couponError.reset();
                appLog(QStringLiteral("[ShopScreen] SSPanel 优惠码验证成功: %1% 折扣").arg(off));
            } else {
                m_coupon.reset();
                const std::optional<QString> own = result.data ? result.data->message : std::nullopt;
                m_couponError = messageOr(own, messageOr(result.message, s.invalidCouponCode()));
            }
        }
    } else if (m_ppanelMode) {
        // PPanel has no coupon check of its own: its order preview prices the order with the code.
        const QString period = m_period.value_or(QStringLiteral("ppanel_qty_1"));
        // Period and method are noted before the wait and stored with the preview. If the user
        // changes either one meanwhile, the stored pair no longer matches and the figures are not
        // used.
        const std::optional<qint64> method = m_methodId;
        QCoro::Task<ApiResult<PpanelCouponCheck>> previewing =
            m_api.previewPpanelOrder(m_request.plan.id, periodMonths(period), method, code);
        const ApiResult<PpanelCouponCheck> result = co_await std::move(previewing);
        if (!self)
            co_return;
        if (!result.isSuccess() || !result.data()) {
            // The preview goes together with the coupon, since its figures would otherwise stay in
            // the price.
            m_coupon.reset();
            m_preview.reset();
            m_couponError = messageOr(result.message(), s.invalidCouponCode());
        } else {
            // The preview gives the discount as an amount, so it is kept as type 1. The price
            // itself comes from the preview while that still matches the selection.
            m_coupon = CouponCheckResult{1, result.data()->couponDiscount};
            m_checkedCode = code;
            m_preview =
                PpanelPreview{period, method, result.data()->amount, result.data()->fee, result.data()->gift};
            m_couponError.reset();
        }
    } else {
        // Noted so the answer can be compared with the period selected when it arrives.
        const std::optional<QString> period = m_period;
        QCoro::Task<ApiResult<CouponCheckResult>> checking =
            m_api.checkCoupon(code, m_request.plan.id, period);
        const ApiResult<CouponCheckResult> result = co_await std::move(checking);
        if (!self)
            co_return;
        m_periodRefused = false;
        if (period != m_period) {
            // The period changed while the code was checked: check it for the new one.
            m_coupon.reset();
            // The flag has to be cleared before the repeated call, which would otherwise return at
            // once and leave the new period unchecked.
            m_checking = false;
            co_await checkCoupon();
            co_return;
        }
        // A status code shows that the server answered, so its refusal may concern the period and
        // the code is tried again when that changes. A failure without one does not set
        // m_periodRefused.
        if (!result.isSuccess() || !result.data()) {
            m_coupon.reset();
            m_couponError = messageOr(result.message(), s.invalidCouponCode());
            // Xboard refuses a code for a period outside its limits; another period may take it.
            m_periodRefused = result.statusCode().has_value();
        } else if (period && !result.data()->allowsPeriod(*period)) {
            // v2board checks the period only when the order is saved; its reply names the periods.
            m_coupon.reset();
            m_couponError = s.couponNotApplicable();
            m_periodRefused = true;
        } else {
            m_coupon = *result.data();
            // Coupon, code and period are stored together: the code is what purchase sends, and
            // the period tells recheckTokenCoupon whether the result still applies.
            m_checkedCode = code;
            m_checkedPeriod = period;
            m_couponError.reset();
        }
    }
    // Cleared before the steps below, because a recheck may start another check and that one
    // returns at once while the flag is set.
    m_checking = false;
    keepMethodUsable();
    emit changed();
    // A refused code leaves the order priced without one.
    if (m_ppanelMode && !m_coupon)
        recheckPpanelCoupon();
}

// The preview's figure replaces the local formula only if it was made for this period and method
// and the amount asked about is that period's price. The first comparison also proves that
// m_period is set before it is dereferenced. Until a matching preview arrives, the coupon formula
// gives the price.
qint64 PlanPurchaseState::discountedPrice(qint64 amount) const {
    if (m_ppanelMode && m_preview && m_period == m_preview->period && m_methodId == m_preview->methodId &&
        priceFor(*m_period) == amount)
        return m_preview->amount;
    return shop::discountedAmount(amount, m_coupon);
}

// A preview for another period or method gives no fee at all, so the fee on show is never that of
// an earlier selection.
std::optional<qint64> PlanPurchaseState::ppanelFee() const {
    if (!m_ppanelMode || !m_preview || m_preview->period != m_period || m_preview->methodId != m_methodId)
        return std::nullopt;
    return m_preview->fee;
}

// Asks for new PPanel figures after the period, the method or the coupon has changed. Without a
// method or a period there is no order to price.
void PlanPurchaseState::recheckPpanelCoupon() {
    if (!m_ppanelMode || !m_methodId || !m_period)
        return;
    // The figures in hand are for this very selection, so no request is needed.
    if (m_preview && m_preview->period == m_period && m_preview->methodId == m_methodId)
        return;
    // Remembered before the coupon is cleared, since it decides whether the new figures are
    // requested with the code or without one.
    const bool withCoupon = m_coupon.has_value();
    m_coupon.reset();
    m_preview.reset();
    QPointer<PlanPurchaseState> self(this);
    startDetached(QStringLiteral("[ShopScreen] 优惠码复核失败: "), [self, withCoupon]() -> QCoro::Task<> {
        if (!self)
            co_return;
        if (withCoupon)
            co_await self->checkCoupon();
        else
            co_await self->previewPpanelOrder();
    });
}

// The order preview without a code: the fee and the gift amount as the order will have them.
QCoro::Task<> PlanPurchaseState::previewPpanelOrder() {
    if (!m_ppanelMode || !m_period || !m_methodId || m_coupon)
        co_return;
    QPointer<PlanPurchaseState> self(this);
    const QString period = *m_period;
    const std::optional<qint64> method = m_methodId;
    QCoro::Task<ApiResult<PpanelCouponCheck>> previewing =
        m_api.previewPpanelOrder(m_request.plan.id, periodMonths(period), method, QString());
    const ApiResult<PpanelCouponCheck> result = co_await std::move(previewing);
    // An answer that comes late is dropped: if a coupon was accepted or the selection changed
    // during the wait, these figures belong to an order the user is no longer making.
    if (!self || m_coupon || m_period != period || m_methodId != method)
        co_return;
    if (result.isSuccess() && result.data())
        m_preview =
            PpanelPreview{period, method, result.data()->amount, result.data()->fee, result.data()->gift};
    // The preview may have changed the amount, and with it whether the balance still covers the
    // order.
    keepMethodUsable();
    emit changed();
}

void PlanPurchaseState::removeCoupon() {
    // The preview was priced with the code. Left in place, it would match the selection, and the
    // recheck at the end would return without asking for the price without a coupon.
    m_preview.reset();
    m_coupon.reset();
    m_periodRefused = false;
    m_couponText.clear();
    m_couponError.reset();
    keepMethodUsable();
    emit changed();
    recheckPpanelCoupon();
}

QCoro::Task<> PlanPurchaseState::loadPpanelPaymentMethods() {
    QPointer<PlanPurchaseState> self(this);
    QCoro::Task<ApiResult<QList<PaymentMethod>>> loading = m_api.getPaymentMethods();
    const ApiResult<QList<PaymentMethod>> result = co_await std::move(loading);
    // On a failure or an empty list the methods stay as they were. With no method selected, a
    // PPanel sheet cannot be purchased from.
    if (!self || !result.isSuccess() || !result.data() || result.data()->isEmpty())
        co_return;
    m_methods = *result.data();
    const auto usable = usablePpanelMethods();
    m_methodId = usable.isEmpty() ? m_methods->first().id : usable.first().id;
    keepMethodUsable();
    emit changed();
    // The first preview starts here, because earlier calls return while no method is selected.
    recheckPpanelCoupon();
}

// Gives every method while balance and gift amount together cover the order, and otherwise leaves
// out the balance method. With 300 and 200 against an amount of 600 the balance is left out;
// against 500 it stays.
QList<PaymentMethod> PlanPurchaseState::usablePpanelMethods() const {
    const QList<PaymentMethod> all = m_methods.value_or(QList<PaymentMethod>());
    if (!m_ppanelMode || all.isEmpty())
        return all;
    std::optional<qint64> amount;
    if (m_period) {
        if (const auto price = priceFor(*m_period))
            amount = discountedPrice(*price);
    } else {
        // With no period chosen, the plan's lowest price stands in for the amount.
        amount = m_request.plan.lowestPrice();
    }
    if (!amount)
        return all;
    // The preview has taken the gift amount it uses off already; the balance checkout counts only
    // what is left of it.
    qint64 available = m_user ? m_user->balance.value_or(0) + m_user->giftAmount.value_or(0) : 0;
    // Keeps the gift from counting twice. A balance of 700 and a gift of 200 on a price of 1000
    // give a preview amount of 800; the raw sum of 900 would seem enough, but with the gift
    // already used only 700 is left, so the balance method goes.
    if (m_preview && m_period == m_preview->period && amount == m_preview->amount)
        available -= m_preview->gift;
    if (available >= *amount)
        return all;
    QList<PaymentMethod> out;
    // The balance method is known by the id -1 or by its payment name in any case; one of the two
    // is enough.
    for (const PaymentMethod& m : all)
        if (m.id != -1 && m.payment.value_or(QString()).toLower() != QLatin1String("balance"))
            out.append(m);
    return out;
}

// The fee depends on the method, so a new preview is requested. The old one stops matching as soon
// as the id changes, and the redraw in between already ignores it.
void PlanPurchaseState::selectPpanelMethod(qint64 id) {
    m_methodId = id;
    emit changed();
    recheckPpanelCoupon();
}

// Keeps the selected method if it can still pay, otherwise moves to the first one that can, or to
// none, which blocks the purchase. It does not emit changed(); the callers do that afterwards.
void PlanPurchaseState::keepMethodUsable() {
    if (!m_methodId)
        return;
    const auto usable = usablePpanelMethods();
    for (const PaymentMethod& m : usable)
        if (m.id == *m_methodId)
            return;
    m_methodId = usable.isEmpty() ? std::nullopt : std::optional<qint64>(usable.first().id);
}

QList<SspanelPayOption> PlanPurchaseState::sspanelOptions() const {
    const S& s = currentMessages();
    QList<SspanelPayOption> out;
    if (m_user && m_user->balance.value_or(0) > 0)
        out.append({QStringLiteral("balance"), s.balancePayment(), QStringLiteral("wallet")});
    const auto configured = m_ports.sspanelPaymentMethods();
    // With nothing configured the two built-in methods are offered. The first is also what the
    // constructor preselects in that case.
    if (configured.isEmpty()) {
        out.append({QStringLiteral("pay_alipay"), s.alipay(), QStringLiteral("alipay")});
        out.append({QStringLiteral("pay_wxpay"), s.wechatPay(), QStringLiteral("wxpay")});
        return out;
    }
    for (const SSPanelPaymentMethod& m : configured) {
        QString kind = m.icon.value_or(QString());
        // Without an icon name the kind is read from the type: "pay_wxpay" gives wxpay. A type
        // that contains none of the names keeps alipay.
        if (kind.isEmpty()) {
            kind = QStringLiteral("alipay");
            for (const char* k : {"alipay", "wxpay", "qqpay", "crypto"})
                if (m.type.contains(QLatin1String(k)))
                    kind = QLatin1String(k);
        }
        out.append({m.type, m.name, kind});
    }
    return out;
}

void PlanPurchaseState::selectSspanelPaymentType(const QString& type) {
    m_sspanelType = type;
    emit changed();
}

// Builds up to three lines: the shop's tip, the user's balance, and the fee with the total. Empty
// parts leave no blank line.
QString PlanPurchaseState::infoText() const {
    if (!m_user)
        return {};
    const S& s = currentMessages();
    const ShopDisplayConfig display = m_ports.display();
    const std::optional<QString> tipSource =
        m_period == QStringLiteral("onetime_price") ? display.onetimeTip : display.periodicTip;
    const QString tip = tipSource.value_or(QString()).trimmed();
    const qint64 balance = m_user->balance.value_or(0);
    // The gift amount is shown only on PPanel.
    const qint64 gift = m_ppanelMode ? m_user->giftAmount.value_or(0) : 0;
    QString line;
    if (balance >= 1 || gift >= 1) {
        line = s.balanceWithAmount(shop::money(balance));
        if (gift >= 1)
            line += QLatin1Char(' ') + s.giftBonus(shop::money(gift));
    }
    // The method's fee and the total, as the PPanel order preview gives them.
    if (const auto fee = ppanelFee(); fee && *fee > 0) {
        const auto total = purchaseAmount();
        QString priced = s.handlingFee(shop::money(*fee));
        if (total)
            priced += QStringLiteral(" · ") + s.totalAmountLabel(shop::money(*total));
        line = line.isEmpty() ? priced : line + QLatin1Char('\n') + priced;
    }
    if (!tip.isEmpty() && !line.isEmpty())
        return tip + QLatin1Char('\n') + line;
    return tip.isEmpty() ? line : tip;
}

// Each panel needs something different besides the period: SSPanel-Metron a payment type, PPanel a
// method id. The token-style panels need neither, because the method is chosen on the payment
// page.
bool PlanPurchaseState::canPurchase() const {
    if (m_handedOver || !m_period)
        return false;
    if (m_sspanelMode)
        return m_sspanelType.has_value();
    if (m_ppanelMode)
        return m_methodId.has_value();
    return true;
}

// The one source for the price to pay, used for the info text and for the total handed over, so
// what is charged is what was shown.
std::optional<qint64> PlanPurchaseState::purchaseAmount() const {
    if (!m_period)
        return std::nullopt;
    const auto price = priceFor(*m_period);
    if (!price)
        return std::nullopt;
    return discountedPrice(*price);
}

void PlanPurchaseState::purchase() {
    if (!canPurchase())
        return;
    // PPanel gets the code as typed, checked or not. The other panels get m_checkedCode, the text
    // that was accepted, even if the field has been edited since.
    PurchaseChoice choice;
    choice.plan = m_request.plan;
    choice.period = *m_period;
    // SSPanel-Metron fails on an unknown code, so only a code its check accepted is sent.
    if (m_ppanelMode)
        choice.coupon = trimmedOrNone(m_couponText);
    else if (m_coupon)
        choice.coupon = trimmedOrNone(m_checkedCode);
    // On SSPanel-Metron this total is the amount posted to the gateway when a coupon is used.
    choice.total = purchaseAmount();
    choice.paymentMethodId = m_ppanelMode ? m_methodId : std::nullopt;
    choice.sspanelPaymentType = m_sspanelMode ? m_sspanelType : std::nullopt;
    // Set before the signal and the hand-over, so a second tap that arrives during either one
    // finds canPurchase false.
    m_handedOver = true;
    emit changed();
    if (m_handOver)
        m_handOver(choice);
}
