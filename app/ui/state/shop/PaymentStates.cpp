#include "ui/state/shop/PaymentStates.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/QrCode.h"

#include <QPointer>
#include <QSaveFile>

namespace {
void detached(const char* where, std::function<QCoro::Task<>()> work) {
    startDetached(QStringLiteral("[%1] 失败: ").arg(QLatin1String(where)), std::move(work));
}
} // namespace

// ---- the ticker ----

ClockTicker::ClockTicker(Clock& clock, int periodMs, std::function<void()> tick)
    : m_clock(clock), m_period(periodMs), m_tick(std::move(tick)), m_alive(std::make_shared<bool>(true)) {
    arm();
}

ClockTicker::~ClockTicker() {
    *m_alive = false;
}

void ClockTicker::arm() {
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock.startTimer(m_period, [this, alive] {
        // Armed again first: a tick that stops the ticker destroys it.
        if (alive.expired())
            return;
        arm();
        m_tick();
    });
}

// ---- the payment page ----

PaymentScreenState::PaymentScreenState(Order order, PaymentService& service, PaymentAccount& account,
                                       NavigatorPort& navigator, ToastSink& toasts, UrlOpener* opener,
                                       PaymentPresenters presenters, QObject* parent)
    : QObject(parent), m_order(std::move(order)), m_service(service), m_account(account),
      m_navigator(navigator), m_toasts(toasts), m_opener(opener), m_presenters(std::move(presenters)) {}

PaymentScreenState::~PaymentScreenState() {
    m_closed = true;
    m_poll.reset();
}

std::optional<qint64> PaymentScreenState::amountDue() const {
    if (m_detail && m_detail->totalAmount)
        return m_detail->totalAmount;
    return m_order.totalAmount;
}

bool PaymentScreenState::isZeroAmount() const {
    return amountDue() == qint64(0);
}

QString PaymentScreenState::amountDueText() const {
    const std::optional<qint64> due = m_detail ? m_detail->totalAmount : m_order.totalAmount;
    const std::optional<qint64> fee = handlingFee();
    return pay::orderAmountText(due && fee ? std::optional<qint64>(*due + *fee) : due);
}

std::optional<qint64> PaymentScreenState::handlingFee() const {
    const std::optional<qint64> due = amountDue();
    if (!due || *due <= 0 || !m_selected)
        return std::nullopt;
    for (const PaymentMethod& m : m_methods)
        if (m.id == *m_selected)
            return m.tokenHandlingFee(*due);
    return std::nullopt;
}

QString PaymentScreenState::handlingFeeText() const {
    const std::optional<qint64> fee = handlingFee();
    return fee && *fee > 0 ? pay::orderAmountText(*fee) : QString();
}

bool PaymentScreenState::showsBreakdown() const {
    return m_detail && (m_detail->balanceAmount.value_or(0) >= 1 || m_detail->surplusAmount.value_or(0) >= 1);
}

QString PaymentScreenState::fullPriceText() const {
    if (!m_detail)
        return {};
    return pay::yuanText(m_detail->totalAmount.value_or(0) + m_detail->balanceAmount.value_or(0) +
                         m_detail->surplusAmount.value_or(0));
}

QString PaymentScreenState::balanceDeductionText() const {
    if (!m_detail || m_detail->balanceAmount.value_or(0) == 0)
        return {};
    return QLatin1Char('-') + pay::yuanText(*m_detail->balanceAmount);
}

QString PaymentScreenState::surplusDeductionText() const {
    if (!m_detail || m_detail->surplusAmount.value_or(0) == 0)
        return {};
    return QLatin1Char('-') + pay::yuanText(*m_detail->surplusAmount);
}

QString PaymentScreenState::refundText() const {
    if (!m_detail || m_detail->refundAmount.value_or(0) == 0)
        return {};
    return QLatin1Char('+') + pay::yuanText(*m_detail->refundAmount);
}

bool PaymentScreenState::canPay() const {
    return !m_paying && !m_confirming && (isZeroAmount() || m_selected);
}

QString PaymentScreenState::payButtonText() const {
    const S& s = currentMessages();
    if (isZeroAmount())
        return s.confirmPayment();
    if (!m_selected)
        return s.noPaymentMethods();
    return s.payNowAmount(amountDueText());
}

QCoro::Task<> PaymentScreenState::loadData() {
    QPointer<PaymentScreenState> self(this);
    // Both requests are in flight together.
    QCoro::Task<std::optional<OrderDetail>> detailing = m_service.loadOrderDetail(m_order.tradeNo);
    QCoro::Task<QList<PaymentMethod>> listing = m_service.loadPaymentMethods();
    std::optional<OrderDetail> detail;
    QList<PaymentMethod> methods;
    try {
        detail = co_await std::move(detailing);
    } catch (const std::exception&) {
    }
    try {
        methods = co_await std::move(listing);
    } catch (const std::exception&) {
        if (self)
            m_loadError = true;
    }
    if (!self)
        co_return;
    if (detail)
        m_detail = detail;
    if (!methods.isEmpty()) {
        m_methods = methods;
        m_selected = methods.first().id;
    }
    m_loading = false;
    emit changed();
    if (m_methods.isEmpty() && !isZeroAmount()) {
        const S& s = currentMessages();
        m_toasts.showToast(ToastKind::error, m_loadError ? s.networkErrorRetry() : s.noPaymentMethods());
    }
}

void PaymentScreenState::selectMethod(qint64 id) {
    for (const PaymentMethod& m : m_methods)
        if (m.id == id) {
            m_selected = id;
            emit changed();
            return;
        }
}

void PaymentScreenState::showError(const QString& text) {
    if (m_closed)
        return;
    m_loading = false;
    m_paying = false;
    emit changed();
    m_toasts.showToast(ToastKind::error, text);
}

QCoro::Task<> PaymentScreenState::pay() {
    if (!canPay())
        co_return;
    QPointer<PaymentScreenState> self(this);
    const S& s = currentMessages();
    m_paying = true;
    emit changed();
    try {
        // A fully deducted order is paid without a method, even with one selected behind the
        // balance card.
        const std::optional<qint64> method = isZeroAmount() ? std::nullopt : m_selected;
        QCoro::Task<std::optional<CheckoutResult>> starting = m_service.startPayment(method, m_order.tradeNo);
        const std::optional<CheckoutResult> result = co_await std::move(starting);
        if (!self)
            co_return;
        const QString data = result && result->data ? *result->data : QString();
        if (!result) {
            showError(s.initiatePaymentFailed());
        } else if (pay::isBalancePaidCheckout(*result)) {
            appLog(QStringLiteral("[PaymentScreen] 余额支付完成"));
            detached("PaymentScreen", [self]() -> QCoro::Task<> {
                if (self)
                    co_await self->afterPayment();
            });
        } else if (pay::isUrlCheckout(*result) && !data.isEmpty()) {
            if (pay::isPayAppLink(data))
                co_await showQrDialog(data, true);
            else
                co_await openPaymentLink(data);
        } else if (pay::isQrCheckout(*result) && !data.isEmpty()) {
            co_await showQrDialog(data, false);
        } else {
            showError(s.unsupportedPaymentType());
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentScreen] 支付失败: ") + QString::fromUtf8(e.what()));
        if (self)
            showError(s.networkErrorRetry());
    }
    if (!self || m_closed)
        co_return;
    m_paying = false;
    emit changed();
}

QCoro::Task<> PaymentScreenState::openPaymentLink(QString link) {
    // Only web links and the pay-app schemes leave the app.
    if (!m_opener || !openExternalUrl(*m_opener, link, pay::payAppSchemes())) {
        showError(currentMessages().cannotOpenPaymentLink());
        co_return;
    }
    startStatusPolling();
    if (m_presenters.showWaiting)
        m_presenters.showWaiting();
}

QCoro::Task<> PaymentScreenState::showQrDialog(QString data, bool payApp) {
    if (!m_presenters.showQr)
        co_return;
    QPointer<PaymentScreenState> self(this);
    QCoro::Task<bool> showing =
        m_presenters.showQr(PaymentQrRequest{m_order.tradeNo, data, payApp, amountDueText()});
    const bool paid = co_await std::move(showing);
    if (self && paid)
        co_await afterPayment();
}

void PaymentScreenState::startStatusPolling() {
    m_poll = std::make_unique<ClockTicker>(m_service.clock(), pay::pollIntervalMs, [this] { pollTick(); });
    emit changed();
}

void PaymentScreenState::stopPolling() {
    if (!m_poll)
        return;
    m_poll.reset();
    emit changed();
}

void PaymentScreenState::pollTick() {
    if (m_checking || m_closed)
        return;
    m_checking = true;
    QPointer<PaymentScreenState> self(this);
    detached("PaymentScreen", [self]() -> QCoro::Task<> {
        bool paid = false;
        try {
            QCoro::Task<bool> checking = self->m_service.isOrderPaid(self->m_order.tradeNo);
            paid = co_await std::move(checking);
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
        self->m_checking = false;
        if (!paid || !self->m_poll)
            co_return;
        self->stopPolling();
        if (self->m_presenters.closeWaiting)
            self->m_presenters.closeWaiting();
        co_await self->afterPayment();
    });
}

void PaymentScreenState::cancelWaiting() {
    stopPolling();
    if (m_presenters.closeWaiting)
        m_presenters.closeWaiting();
}

QCoro::Task<> PaymentScreenState::reportPaid() {
    QPointer<PaymentScreenState> self(this);
    QCoro::Task<bool> checking = m_service.isOrderPaid(m_order.tradeNo);
    const bool paid = co_await std::move(checking);
    if (!self || m_closed)
        co_return;
    if (!paid) {
        m_toasts.showToast(ToastKind::plain, currentMessages().paymentNotComplete());
        co_return;
    }
    if (m_presenters.closeWaiting)
        m_presenters.closeWaiting();
    co_await afterPayment();
}

QCoro::Task<> PaymentScreenState::afterPayment() {
    stopPolling();
    // The poll and the user's own report may both see the payment: it is confirmed once.
    if (m_closed || m_confirming)
        co_return;
    QPointer<PaymentScreenState> self(this);
    const S& s = currentMessages();
    m_confirming = true;
    emit changed();
    m_toasts.showToast(ToastKind::loading, s.updatingAccountInfo());
    const bool deposit = m_detail ? pay::isDepositOrder(*m_detail) : m_order.planId.value_or(0) == 0;
    // The service belongs to the navigator and outlives this page: the success step runs on it
    // even when the user leaves during the wait.
    PaymentService* service = &m_service;
    const HeldToast loading(m_toasts);
    bool refreshed = true;
    try {
        if (!deposit) {
            const std::optional<qint64> target =
                m_detail && m_detail->planId ? m_detail->planId : m_order.planId;
            appLog(QStringLiteral("[PaymentScreen] 目标套餐 ID: ") +
                   (target ? QString::number(*target) : QStringLiteral("null")));
            PaymentAccount* account = &m_account;
            QCoro::Task<bool> waiting = m_service.waitForPlanChange(
                [account, self]() -> QCoro::Task<std::optional<qint64>> {
                    // A page that is gone re-reads nothing more: the wait ends here.
                    if (!self)
                        throw std::runtime_error("payment page closed");
                    QCoro::Task<> fetching = account->fetchUserInfo();
                    co_await std::move(fetching);
                    if (!self)
                        co_return std::nullopt;
                    co_return account->planId();
                },
                target);
            co_await std::move(waiting);
        } else {
            appLog(QStringLiteral("[PaymentScreen] 充值订单，跳过套餐变更等待"));
            try {
                QCoro::Task<> fetching = m_account.fetchUserInfo();
                co_await std::move(fetching);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentScreen] 刷新用户信息失败: ") + QString::fromUtf8(e.what()));
        refreshed = false;
    }
    // A plan bought is announced even when the account could not be re-read, or the page was left
    // meanwhile: the order is paid, and the subscription must be fetched afresh. A top-up buys no
    // plan and announces none.
    if (!deposit)
        service->onPaymentSuccess();
    loading.hide();
    if (!self || m_closed)
        co_return;
    if (refreshed)
        m_toasts.showToast(ToastKind::success, s.paymentSuccessful());
    else
        m_toasts.showToast(ToastKind::error, s.paymentReceivedRefreshFailed());
    m_closed = true;
    m_navigator.pop(true);
}

// ---- the QR dialog ----

PaymentQrState::PaymentQrState(PaymentQrRequest request, PaymentService& service, ToastSink& toasts,
                               UrlOpener* opener, SaveFileDialog* saveDialog, std::function<void(bool)> close,
                               QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_service(service), m_toasts(toasts), m_opener(opener),
      m_saveDialog(saveDialog), m_close(std::move(close)) {}

PaymentQrState::~PaymentQrState() {
    m_closed = true;
    m_poll.reset();
}

void PaymentQrState::startPolling() {
    if (m_closed)
        return;
    QPointer<PaymentQrState> self(this);
    m_poll = std::make_unique<ClockTicker>(m_service.clock(), pay::pollIntervalMs, [self] {
        // Ticks do not wait for one another; the first to see the order paid closes the dialog.
        detached("PaymentQrDialog", [self]() -> QCoro::Task<> {
            if (!self || self->m_closed)
                co_return;
            QCoro::Task<bool> checking = self->m_service.isOrderPaid(self->m_request.tradeNo);
            const bool paid = co_await std::move(checking);
            if (self && paid)
                self->finish(true);
        });
    });
}

void PaymentQrState::finish(bool paid) {
    if (m_closed)
        return;
    m_closed = true;
    m_poll.reset();
    emit changed();
    if (m_close)
        m_close(paid);
}

QCoro::Task<> PaymentQrState::checkPaid() {
    if (m_checking || m_closed)
        co_return;
    QPointer<PaymentQrState> self(this);
    m_checking = true;
    emit changed();
    bool paid = false;
    try {
        QCoro::Task<bool> checking = m_service.isOrderPaid(m_request.tradeNo);
        paid = co_await std::move(checking);
    } catch (const std::exception&) {
    }
    if (!self || m_closed)
        co_return;
    m_checking = false;
    emit changed();
    if (paid)
        finish(true);
    else
        m_toasts.showToast(ToastKind::plain, currentMessages().paymentNotComplete());
}

void PaymentQrState::openLink() {
    if (m_opener)
        openExternalUrl(*m_opener, m_request.content, pay::payAppSchemes());
}

QCoro::Task<> PaymentQrState::saveQr() {
    if (m_saving || m_closed)
        co_return;
    QPointer<PaymentQrState> self(this);
    const S& s = currentMessages();
    m_saving = true;
    emit changed();
    try {
        const QByteArray png = qrPng(m_request.content, fileSide);
        if (png.isEmpty())
            throw std::runtime_error("toByteData returned null");
        if (!m_saveDialog)
            throw std::runtime_error("no save dialog");
        QCoro::Task<std::optional<QString>> asking = m_saveDialog->askSavePath(
            pay::qrFileName(m_request.tradeNo), QStringLiteral("PNG"), QStringLiteral("png"));
        const std::optional<QString> path = co_await std::move(asking);
        if (!self)
            co_return;
        if (path && !path->isEmpty()) {
            // Written whole or not at all.
            QSaveFile file(*path);
            if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
                throw std::runtime_error(file.errorString().toStdString());
            if (!m_closed)
                m_toasts.showToast(ToastKind::success, s.qrCodeSaved());
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentQrDialog] save failed: ") + QString::fromUtf8(e.what()));
        if (self && !m_closed)
            m_toasts.showToast(ToastKind::error, s.qrCodeSaveFailed());
    }
    if (!self)
        co_return;
    m_saving = false;
    emit changed();
}

// ---- the PPanel wait ----

PaymentWaitState::PaymentWaitState(QString tradeNo, PaymentService& service, ToastSink& toasts,
                                   QObject* parent)
    : QObject(parent), m_tradeNo(std::move(tradeNo)), m_service(service), m_toasts(toasts) {}

PaymentWaitState::~PaymentWaitState() {
    m_settled = true;
    m_poll.reset();
    m_limit.reset();
}

void PaymentWaitState::start() {
    if (m_settled)
        return;
    QPointer<PaymentWaitState> self(this);
    m_poll = std::make_unique<ClockTicker>(m_service.clock(), pay::pollIntervalMs, [self] {
        detached("PaymentWait", [self]() -> QCoro::Task<> {
            if (!self || self->m_settled)
                co_return;
            QCoro::Task<std::optional<qint64>> reading = self->m_service.getOrderStatus(self->m_tradeNo);
            const std::optional<qint64> status = co_await std::move(reading);
            if (!self)
                co_return;
            if (status == kOrderCompleted)
                self->settle(true);
            else if (status == qint64(2))
                self->settle(false);
        });
    });
    m_limit = m_service.clock().startTimer(pay::ppanelWaitLimitMs, [self] {
        if (self)
            self->settle(false);
    });
}

QCoro::Task<> PaymentWaitState::reportPaid() {
    QPointer<PaymentWaitState> self(this);
    QCoro::Task<bool> checking = m_service.isOrderPaid(m_tradeNo);
    const bool paid = co_await std::move(checking);
    if (!self || m_settled)
        co_return;
    if (paid)
        settle(true);
    else
        m_toasts.showToast(ToastKind::plain, currentMessages().paymentNotComplete());
}

void PaymentWaitState::settle(bool paid) {
    if (m_settled)
        return;
    m_settled = true;
    m_poll.reset();
    m_limit.reset();
    emit settled(paid);
}
