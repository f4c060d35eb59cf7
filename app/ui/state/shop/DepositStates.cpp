/*
 * Takes a balance top-up from the chosen amount to the closed page, and redeems gift cards. The
 * deposit setters change the amount or method and emit changed(); submit() reads both and hands
 * over to one of three coroutines by panel type. These create the order, send the user to pay and,
 * on success, set m_closed before popping the page, so submit() leaves it alone afterwards. On
 * PPanel, loadPpanelPaymentMethods() must have filled the choices before a submit can pass its
 * method check. The coroutines test a QPointer after their awaits, because the page may be
 * destroyed meanwhile.
 */
#include "ui/state/shop/DepositStates.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/PlanApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "ui/common/ExternalUrl.h"

#include <QPointer>

namespace {
// A message made of blanks counts as none; a usable one is returned untrimmed.
QString messageOr(const std::optional<QString>& message, const QString& fallback) {
    return message && !message->trimmed().isEmpty() ? *message : fallback;
}
} // namespace

DepositState::DepositState(PlanApi& plans, PpanelPlanApi& ppanel, SSPanelMetronShopApi& sspanel,
                           PaymentService& payments, DepositPorts& ports, NavigatorPort& navigator,
                           ToastSink& toasts, UrlOpener* opener, DepositPresenters presenters,
                           QObject* parent)
    : QObject(parent), m_plans(plans), m_ppanel(ppanel), m_sspanel(sspanel), m_payments(payments),
      m_ports(ports), m_navigator(navigator), m_toasts(toasts), m_opener(opener),
      m_presenters(std::move(presenters)) {
    // Metron's choices are ready at once, with the first preselected below. They carry no PPanel
    // method, so feeCents() finds no fee for them. On other panels the list starts empty.
    if (m_ports.panelType() == PanelType::sspanelMetron) {
        // The configured online payment types; the balance cannot top itself up.
        for (const SSPanelPaymentMethod& m : m_ports.sspanelPaymentMethods())
            if (m.isUsable() && m.type.toLower() != QLatin1String("balance"))
                m_methods.append({m.type, m.name, std::nullopt});
        if (!m_methods.isEmpty())
            m_method = m_methods.first().key;
    }
}

// A preset and a typed amount exclude each other. The typed text is wiped too, so a later
// useCustomAmount() starts from an empty field.
void DepositState::selectPreset(long long amount) {
    m_preset = amount;
    m_custom = false;
    m_text.clear();
    emit changed();
}

// Non-digits are dropped, so "1,200" becomes "1200". The cap of 12 digits keeps the later amount *
// 100 under 10^14, far inside a 64-bit integer.
void DepositState::setAmountText(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < 12)
            digits.append(c);
    m_text = digits;
    m_custom = true;
    m_preset.reset();
    emit changed();
}

void DepositState::useCustomAmount() {
    if (m_custom)
        return;
    // The switch alone gives no amount: after a preset the text is empty, so amount() has no value
    // until the user types.
    m_custom = true;
    m_preset.reset();
    emit changed();
}

// The amount is in whole currency units, not cents; callers multiply by 100 where cents are
// needed. No preset and an empty field both give no value.
std::optional<long long> DepositState::amount() const {
    if (!m_custom)
        return m_preset;
    const QString text = m_text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

bool DepositState::hasValidAmount() const {
    const auto a = amount();
    // A typed "0" parses but is refused here. Callers rely on a true result to dereference
    // amount().
    return a && *a >= 1;
}

QString DepositState::submitText() const {
    const S& s = currentMessages();
    if (!hasValidAmount())
        return s.selectOrEnterAmount();
    return s.depositAmountButton(currencySymbol() + QString::number(*amount()));
}

std::optional<qint64> DepositState::feeCents() const {
    if (!hasValidAmount() || !m_method)
        return std::nullopt;
    // The entry is looked up by key on each call, as loadPpanelPaymentMethods() can replace the
    // list. The fee is computed from cents: an amount of 50 goes in as 5000.
    for (const DepositMethod& m : m_methods)
        if (m.key == *m_method && m.ppanel)
            return m.ppanel->ppanelFee(*amount() * 100);
    return std::nullopt;
}

QString DepositState::feeText() const {
    const std::optional<qint64> fee = feeCents();
    // A fee of zero is treated like no fee, so no line is shown for it.
    if (!fee || *fee <= 0)
        return {};
    const S& s = currentMessages();
    // Both figures are in cents: an amount of 20 with a fee of 40 gives a total of 20 * 100 + 40 =
    // 2040.
    return s.handlingFee(pay::orderAmountText(*fee)) + QStringLiteral(" · ") +
           s.totalAmountLabel(pay::orderAmountText(*amount() * 100 + *fee));
}

// A key that is not in the list changes nothing and emits nothing, so m_method cannot name a
// method that is not offered.
void DepositState::selectMethod(const QString& key) {
    for (const DepositMethod& m : m_methods)
        if (m.key == key) {
            m_method = key;
            emit changed();
        }
}

QCoro::Task<> DepositState::loadPpanelPaymentMethods() {
    QPointer<DepositState> self(this);
    try {
        QCoro::Task<ApiResult<QList<PaymentMethod>>> loading = m_ppanel.getPaymentMethods();
        const ApiResult<QList<PaymentMethod>> result = co_await std::move(loading);
        // A failed load leaves the methods and the choice as they were and shows no toast.
        if (!self || !result.isSuccess() || !result.data())
            co_return;
        m_methods.clear();
        // The balance is left out here as on Metron, and so are entries with id -1. The id is
        // stored as text, which submitPpanel() turns back into a number.
        for (const PaymentMethod& m : *result.data())
            if (m.id != -1 && m.payment.value_or(QString()).toLower() != QLatin1String("balance"))
                m_methods.append({QString::number(m.id), m.name, m});
        // A reload moves the choice back to the first method. With an empty list the choice is
        // cleared, and submitPpanel() then asks for a method.
        m_method = m_methods.isEmpty() ? std::nullopt : std::optional<QString>(m_methods.first().key);
        emit changed();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[DepositDialog] 加载支付方式失败: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> DepositState::submit() {
    // Stops a second tap while a deposit is running, and a call after the page has closed itself.
    if (m_submitting || m_closed)
        co_return;
    const S& s = currentMessages();
    const std::optional<long long> value = amount();
    if (!value || *value <= 0) {
        m_toasts.showToast(ToastKind::error, s.enterDepositAmount());
        co_return;
    }
    QPointer<DepositState> self(this);
    // Set before the first co_await, so the guard above already holds when control returns to the
    // event loop.
    m_submitting = true;
    emit changed();
    try {
        const PanelType type = m_ports.panelType();
        if (type == PanelType::sspanelMetron)
            co_await submitSspanel(*value);
        else if (type == PanelType::ppanel)
            co_await submitPpanel(*value);
        else
            co_await submitTokenStyle(*value);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[DepositDialog] 充值失败: ") + QString::fromUtf8(e.what()));
        // The exception may arrive after the page is gone or has closed itself; it is then logged
        // without a toast.
        if (self && !m_closed)
            m_toasts.showToast(ToastKind::error, s.operationFailedRetry());
    }
    // After a finished deposit m_submitting stays true, since the page is closing. Refusals,
    // errors and unpaid returns go on below, which makes the page usable again.
    if (!self || m_closed)
        co_return;
    m_submitting = false;
    emit changed();
}

void DepositState::finishPaid() {
    m_toasts.showToast(ToastKind::success, currentMessages().depositSuccessful());
    // Marked before the pop, so that submit(), which resumes after this, neither emits nor clears
    // its flag on a closing page.
    m_closed = true;
    m_navigator.pop(true);
}

QCoro::Task<> DepositState::submitTokenStyle(long long amount) {
    QPointer<DepositState> self(this);
    const S& s = currentMessages();
    // The order is created in cents: 50 becomes 5000.
    QCoro::Task<ApiResult<Order>> creating = m_plans.createDepositOrder(amount * 100);
    const ApiResult<Order> result = co_await std::move(creating);
    if (!self)
        co_return;
    if (!result.isSuccess() || !result.data()) {
        m_toasts.showToast(ToastKind::error, messageOr(result.message(), s.depositOrderFailed()));
        co_return;
    }
    Order order = *result.data();
    // A top-up buys no plan: the payment page then skips the wait for a plan change.
    order.planId = 0;
    QCoro::Task<QVariant> paying =
        m_navigator.push(QString::fromLatin1(paymentroutes::payment), QVariant::fromValue(order));
    const QVariant paid = co_await std::move(paying);
    // Leaving the payment page without paying gives no true value; the deposit page then stays
    // open for another try.
    if (!self || !paid.toBool())
        co_return;
    finishPaid();
    // The refresh runs on after the page has popped, so the lambda holds the ports and not this
    // state. The ports must therefore outlive the page.
    DepositPorts* ports = &m_ports;
    startDetached(QStringLiteral("[DepositDialog] 刷新用户失败: "),
                  [ports]() { return ports->fetchUserInfo(); });
}

QCoro::Task<> DepositState::submitPpanel(long long amount) {
    QPointer<DepositState> self(this);
    const S& s = currentMessages();
    // Stays false without a chosen method, so a missing choice and a key that is no number end in
    // the same toast, before any order is created.
    bool ok = false;
    const qint64 methodId = m_method ? m_method->toLongLong(&ok) : 0;
    if (!ok) {
        m_toasts.showToast(ToastKind::error, s.selectPaymentMethod());
        co_return;
    }
    QCoro::Task<ApiResult<Order>> creating = m_ppanel.createDepositOrder(amount * 100, methodId);
    const ApiResult<Order> order = co_await std::move(creating);
    if (!self)
        co_return;
    if (!order.isSuccess() || !order.data()) {
        m_toasts.showToast(ToastKind::error, messageOr(order.message(), s.depositOrderFailed()));
        co_return;
    }
    // Kept as a copy because the checkout and the wait for payment both need it across later
    // awaits.
    const QString tradeNo = order.data()->tradeNo;
    QCoro::Task<std::optional<QString>> resolving = m_payments.returnUrl();
    const std::optional<QString> returnUrl = co_await std::move(resolving);
    if (!self)
        co_return;
    QCoro::Task<ApiResult<CheckoutResult>> paying = m_ppanel.checkout(tradeNo, returnUrl);
    const ApiResult<CheckoutResult> checkout = co_await std::move(paying);
    if (!self)
        co_return;
    if (!checkout.isSuccess() || !checkout.data()) {
        m_toasts.showToast(ToastKind::error, messageOr(checkout.message(), s.initiatePaymentFailed()));
        co_return;
    }
    QCoro::Task<bool> waiting = pay::payOnPpanelPage(*checkout.data(), tradeNo, m_opener, m_toasts,
                                                     m_presenters.waitForPpanelPayment);
    const bool paid = co_await std::move(waiting);
    // An unpaid end is silent here: the order has been created, but the page stays open and no
    // success is shown.
    if (!self || !paid)
        co_return;
    // The payment has gone through by now. A failed refresh is swallowed, as otherwise submit()
    // would report the whole deposit as failed.
    try {
        QCoro::Task<> fetching = m_ports.fetchUserInfo();
        co_await std::move(fetching);
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    // A top-up buys no plan, so no purchase is announced; the balance was re-read above.
    finishPaid();
}

QCoro::Task<> DepositState::submitSspanel(long long amount) {
    QPointer<DepositState> self(this);
    const S& s = currentMessages();
    // The type the user chose; the panel's Alipay page only when none is configured.
    const QString type = m_method.value_or(QStringLiteral("pay_alipay"));
    // The amount is passed in whole units, not in cents as on the other two paths: 50 goes in as
    // 50.0.
    QCoro::Task<SspanelResult<SspanelPurchaseResult>> buying =
        m_sspanel.purchaseWithPayment(type, 0, double(amount), std::nullopt);
    const SspanelResult<SspanelPurchaseResult> result = co_await std::move(buying);
    if (!self)
        co_return;
    if (!result.success || !result.data) {
        m_toasts.showToast(ToastKind::error, messageOr(result.message, s.depositOrderFailed()));
        co_return;
    }
    const QString url = result.data->url.value_or(QString());
    // A successful answer without a link still counts as a failure, since there is no page to send
    // the user to.
    if (url.isEmpty()) {
        m_toasts.showToast(ToastKind::error, s.paymentLinkFailed());
        co_return;
    }
    if (!m_opener || !openExternalUrl(*m_opener, url, pay::payAppSchemes())) {
        m_toasts.showToast(ToastKind::error, s.cannotOpenPaymentLink());
        co_return;
    }
    // The payment goes on in the browser and its outcome is not known here. So the toast is a
    // plain one, and the pop below carries no true as finishPaid() does.
    m_toasts.showToast(ToastKind::plain, s.completePaymentInBrowser());
    DepositPorts* ports = &m_ports;
    startDetached(QStringLiteral("[DepositDialog] 刷新用户失败: "),
                  [ports]() { return ports->fetchUserInfo(); });
    m_closed = true;
    m_navigator.pop();
}

// ---- the gift card ----

GiftCardState::GiftCardState(DepositPorts& ports, NavigatorPort& navigator, ToastSink& toasts,
                             std::function<QCoro::Task<>(QString)> showResult, QObject* parent)
    : QObject(parent), m_ports(ports), m_navigator(navigator), m_toasts(toasts),
      m_showResult(std::move(showResult)) {}

QString GiftCardState::subtitle() const {
    const S& s = currentMessages();
    switch (m_ports.panelType()) {
    case PanelType::xboard:
        return s.giftCardUsageHint();
    case PanelType::v2boardXiao:
    case PanelType::v3board:
        return s.giftCardRewardsHint();
    default:
        return s.giftCardBenefitsShort();
    }
}

QStringList GiftCardState::tips() const {
    const S& s = currentMessages();
    switch (m_ports.panelType()) {
    case PanelType::xboard:
        return {s.giftCardGeneralHint(), s.planCardHint(), s.blindBoxCardHint(), s.giftCardIrreversible()};
    case PanelType::v2boardXiao:
    case PanelType::v3board:
        return {s.balanceCardHint(), s.trafficCardHint(), s.durationCardHint(), s.planCardHint(),
                s.giftCardIrreversible()};
    default:
        return {s.giftCardBenefitsHint(), s.giftCardIrreversible()};
    }
}

QCoro::Task<> GiftCardState::redeem() {
    // One redemption at a time: a second tap while the request runs does nothing.
    if (m_loading)
        co_return;
    const S& s = currentMessages();
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        m_toasts.showToast(ToastKind::error, s.enterGiftCardCodePlease());
        co_return;
    }
    QPointer<GiftCardState> self(this);
    m_loading = true;
    emit changed();
    try {
        QCoro::Task<GiftCardRedeemResult> redeeming = m_ports.redeemGiftCard(code);
        const GiftCardRedeemResult result = co_await std::move(redeeming);
        if (!self)
            co_return;
        if (!result.success) {
            m_toasts.showToast(ToastKind::error, result.message.trimmed().isEmpty() ? s.giftCardRedeemFailed()
                                                                                    : result.message);
        } else {
            // The code and the loading mark are cleared before the result dialog opens, so the
            // page behind it is idle and no longer holds the used code.
            m_code.clear();
            m_loading = false;
            emit changed();
            if (m_showResult) {
                QCoro::Task<> showing = m_showResult(result.message);
                co_await std::move(showing);
            }
            if (!self)
                co_return;
            // This path returns at once, as the loading mark was already cleared above.
            m_navigator.pop(true);
            co_return;
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[GiftCardDialog] 兑换失败: ") + QString::fromUtf8(e.what()));
        if (self)
            m_toasts.showToast(ToastKind::error, s.operationFailedRetry());
    }
    if (!self)
        co_return;
    // Reached after a refusal or an exception. The code typed is kept, so the user can correct it
    // and try again.
    m_loading = false;
    emit changed();
}
