#pragma once

#include "models/CommerceRecords.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class PlanApi;
class ToastSink;
class UrlOpener;
class SubscriptionEventBus;

// The rules of a checkout result and a payment link, shared by the payment page, the QR dialog and
// the deposit page.
namespace pay {
// Paid in full from the balance: kind "-1".
bool isBalancePaidCheckout(const CheckoutResult& r);
bool isHttpLink(const QString& text);
// A link to open: "0", "url", "redirect", "link", or "1" with a web link.
bool isUrlCheckout(const CheckoutResult& r);
// Content to show as a QR code: "qrcode", or "1" with anything but a web link.
bool isQrCheckout(const CheckoutResult& r);
// A page only a phone's pay app completes: the WeChat and Alipay schemes, or an Alipay, Tenpay or
// WeChat Pay app-payment host.
bool isPayAppLink(const QString& text);
// The pay-app schemes the external-link allow-list lets through for a payment.
const QStringList& payAppSchemes();

// `currencySymbol` and the cents as units with two decimals; the symbol and "0" without an amount.
QString orderAmountText(std::optional<qint64> cents);
// The breakdown rows: the yuan sign and two decimals.
QString yuanText(qint64 cents);
// A balance top-up: its period is "deposit" or its plan id is 0.
bool isDepositOrder(const OrderDetail& detail);
// Where a PPanel payment page sends the user back.
QString ppanelOrderReturnUrl(const QString& siteHost, const QString& apiBaseUrl);
// "pay_qr_<trade number>.png", the number kept to a plain file name.
QString qrFileName(const QString& tradeNo);

// A PPanel checkout that is a payment page: opens it and waits on `wait` for the order to be paid.
// Any other checkout toasts that its type is not supported. True only when the wait saw it paid;
// the caller checks that it is still there before it goes on.
QCoro::Task<bool> payOnPpanelPage(CheckoutResult checkout, QString tradeNo, UrlOpener* opener,
                                  ToastSink& toasts, std::function<QCoro::Task<bool>(QString)> wait);

// The poll period of every payment wait and the PPanel wait's limit; tests may shorten them.
inline int pollIntervalMs = 3000;
inline int ppanelWaitLimitMs = 15 * 60 * 1000;
} // namespace pay

// What the payment service reaches beyond the shop facade; start-up fills it, tests fill fakes.
struct PaymentHooks {
    std::function<void()> clearSubscriptionCache;
    SubscriptionEventBus* events = nullptr;
    // Re-reads the signed-in user from the panel.
    std::function<QCoro::Task<>()> refreshCurrentUser;
    // PPanel: where its payment page returns to (none on the other dialects).
    std::function<QCoro::Task<std::optional<QString>>()> returnUrl;
    Clock* clock = nullptr; // the waits and polls; none: the system's time, on real timers
};

// Pays orders: methods, details and status of an order, the checkout, the wait for the plan change
// and the announcement of a purchase. Keeps no state; the panel calls never throw from here.
class PaymentService {
public:
    PaymentService(PlanApi& api, PaymentHooks hooks);
    ~PaymentService();

    QCoro::Task<QList<PaymentMethod>> loadPaymentMethods();
    QCoro::Task<std::optional<OrderDetail>> loadOrderDetail(QString tradeNo);
    QCoro::Task<std::optional<qint64>> getOrderStatus(QString tradeNo);
    QCoro::Task<bool> isOrderPaid(QString tradeNo);
    QCoro::Task<std::optional<CheckoutResult>> startPayment(std::optional<qint64> methodId, QString tradeNo);
    // Refreshes and reads the plan id until it is `target`: 20 reads, 1 s apart for the first five
    // and 3 s after them. False when it never was; an error of the reader reaches the caller.
    QCoro::Task<bool> waitForPlanChange(std::function<QCoro::Task<std::optional<qint64>>()> readPlanId,
                                        std::optional<qint64> target);
    // A plan was bought: the subscription is fetched afresh and everyone hears of it.
    void onPaymentSuccess();
    // PPanel: where its payment page returns to; none elsewhere.
    QCoro::Task<std::optional<QString>> returnUrl();
    // Waits `ms` on the service's clock.
    QCoro::Task<> pause(int ms);
    Clock& clock() const;

    // Panel calls started here and not yet answered.
    int requestsInFlight() const { return *m_inFlight; }

    static inline int planWaitAttempts = 20;
    static inline int planWaitShortMs = 1000;
    static inline int planWaitLongMs = 3000;

private:
    PlanApi& m_api;
    PaymentHooks m_hooks;
    std::unique_ptr<Clock> m_systemTime; // when the hooks bring no clock
    std::shared_ptr<int> m_inFlight = std::make_shared<int>(0);
};
