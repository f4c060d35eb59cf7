#pragma once

#include "ui/state/Ports.h"
#include "ui/state/shop/PaymentService.h"

#include "base/Clock.h"
#include "models/CommerceRecords.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class UrlOpener;

namespace paymentroutes {
inline constexpr auto payment = "/payment";
inline constexpr auto deposit = "/deposit";
inline constexpr auto giftCard = "/gift-card";
inline constexpr auto waitingDialog = "paymentWaiting";
inline constexpr auto qrDialog = "paymentQr";
} // namespace paymentroutes

// What the payment pages read of the signed-in user. The route fills it from the user provider; a
// test sets the members its case reads. A member left as it is: no plan, no balance, nothing to read.
struct PaymentAccount {
    std::function<std::optional<qint64>()> planId = [] { return std::optional<qint64>(); };
    // `User.balanceText`, or the currency symbol and "0.00" without a user.
    std::function<QString()> balanceText = [] { return QString(); };
    std::function<QCoro::Task<>()> fetchUserInfo = []() -> QCoro::Task<> { co_return; };
};

// What the QR dialog opens with.
struct PaymentQrRequest {
    QString tradeNo;
    QString content;
    bool payApp = false;
    QString amountText;
};

// Where the payment page's dialogs come in: the waiting dialog while the user pays in the browser
// and the QR dialog, which answers true when the order was seen paid.
struct PaymentPresenters {
    std::function<void()> showWaiting;
    std::function<void()> closeWaiting;
    std::function<QCoro::Task<bool>(PaymentQrRequest)> showQr;
};

// A repeating timer on the clock; destroying it stops it.
class ClockTicker {
public:
    ClockTicker(Clock& clock, int periodMs, std::function<void()> tick);
    ~ClockTicker();

private:
    void arm();
    Clock& m_clock;
    int m_period;
    std::function<void()> m_tick;
    std::unique_ptr<ClockTimer> m_timer;
    std::shared_ptr<bool> m_alive;
};

// The payment page of one order: its amounts and methods, the checkout and what follows from its
// result, the 3 s poll while the user pays in the browser, and the confirmation. Closes with true
// only after a confirmed payment.
class PaymentScreenState : public QObject {
    Q_OBJECT
public:
    PaymentScreenState(Order order, PaymentService& service, PaymentAccount& account,
                       NavigatorPort& navigator, ToastSink& toasts, UrlOpener* opener,
                       PaymentPresenters presenters, QObject* parent = nullptr);
    ~PaymentScreenState() override;

    const Order& order() const { return m_order; }
    bool isLoading() const { return m_loading; }
    bool isPaying() const { return m_paying; }
    bool isConfirming() const { return m_confirming; }
    bool isPolling() const { return m_poll != nullptr; }
    const QList<PaymentMethod>& methods() const { return m_methods; }
    std::optional<qint64> selectedMethodId() const { return m_selected; }
    const std::optional<OrderDetail>& detail() const { return m_detail; }
    PaymentAccount& account() const { return m_account; }

    std::optional<qint64> amountDue() const;
    bool isZeroAmount() const;
    // What the gateway is asked for: the amount due plus the chosen method's fee.
    QString amountDueText() const;
    // The fee the checkout adds for the chosen method; none without one or for a free order.
    std::optional<qint64> handlingFee() const;
    QString handlingFeeText() const; // empty when there is none
    // The breakdown: shown when the balance or surplus amount is at least 1.
    bool showsBreakdown() const;
    QString fullPriceText() const;
    QString balanceDeductionText() const; // empty when there is none
    QString surplusDeductionText() const; // empty when there is none
    QString refundText() const;           // empty when there is none
    bool canPay() const;
    QString payButtonText() const;

    QCoro::Task<> loadData();
    void selectMethod(qint64 id);
    QCoro::Task<> pay();
    // The waiting dialog's buttons.
    void cancelWaiting();
    QCoro::Task<> reportPaid();
    QCoro::Task<> afterPayment();

signals:
    void changed();

private:
    QCoro::Task<> openPaymentLink(QString link);
    QCoro::Task<> showQrDialog(QString data, bool payApp);
    void startStatusPolling();
    void stopPolling();
    void pollTick();
    void showError(const QString& text);

    Order m_order;
    PaymentService& m_service;
    PaymentAccount& m_account;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    UrlOpener* m_opener;
    PaymentPresenters m_presenters;
    bool m_loading = true;
    bool m_loadError = false;
    bool m_paying = false;
    bool m_checking = false;
    bool m_confirming = false;
    bool m_closed = false;
    QList<PaymentMethod> m_methods;
    std::optional<qint64> m_selected;
    std::optional<OrderDetail> m_detail;
    std::unique_ptr<ClockTicker> m_poll;
};

// The file-save dialog of the QR dialog; none means the user cancelled.
class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;
    virtual QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName, QString typeLabel,
                                                            QString extension) = 0;
};

// The QR dialog: a code to scan with the phone, polled every 3 s, closed with true when the order
// is paid and false when the user closes it.
class PaymentQrState : public QObject {
    Q_OBJECT
public:
    PaymentQrState(PaymentQrRequest request, PaymentService& service, ToastSink& toasts, UrlOpener* opener,
                   SaveFileDialog* saveDialog, std::function<void(bool)> close, QObject* parent = nullptr);
    ~PaymentQrState() override;

    const PaymentQrRequest& request() const { return m_request; }
    bool isChecking() const { return m_checking; }
    bool isSaving() const { return m_saving; }
    bool isClosed() const { return m_closed; }
    bool isPolling() const { return m_poll != nullptr; }

    void startPolling();
    QCoro::Task<> checkPaid();
    void openLink();
    QCoro::Task<> saveQr();
    void close() { finish(false); }

    static inline int fileSide = 800;

signals:
    void changed();

private:
    void finish(bool paid);

    PaymentQrRequest m_request;
    PaymentService& m_service;
    ToastSink& m_toasts;
    UrlOpener* m_opener;
    SaveFileDialog* m_saveDialog;
    std::function<void(bool)> m_close;
    bool m_checking = false;
    bool m_saving = false;
    bool m_closed = false;
    std::unique_ptr<ClockTicker> m_poll;
};

// The PPanel wait after its payment page was opened: status 3 is paid, status 2 or 15 minutes are
// not; the user may also cancel or report the payment as made. Settles once.
class PaymentWaitState : public QObject {
    Q_OBJECT
public:
    PaymentWaitState(QString tradeNo, PaymentService& service, ToastSink& toasts, QObject* parent = nullptr);
    ~PaymentWaitState() override;

    void start();
    void cancel() { settle(false); }
    QCoro::Task<> reportPaid();
    bool isSettled() const { return m_settled; }
    bool isWaiting() const { return m_poll != nullptr; }

signals:
    void settled(bool paid);

private:
    void settle(bool paid);

    QString m_tradeNo;
    PaymentService& m_service;
    ToastSink& m_toasts;
    bool m_settled = false;
    std::unique_ptr<ClockTicker> m_poll;
    std::unique_ptr<ClockTimer> m_limit;
};
