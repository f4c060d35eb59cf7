#pragma once

#include "ui/kit/View.h"

#include <QCoroTask>
#include <QVariant>

#include <functional>
#include <optional>

struct AppServices;
struct PaymentQrRequest;
class ActionButton;
class DepositState;
class GiftCardState;
class Navigator;
class PaymentQrState;
class PaymentScreenState;
class PaymentService;
class PrimaryButton;
class QAbstractButton;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class SaveFileDialog;
class Spinner;
class TextField;

// The payment page of one order.
class PaymentScreenView : public View {
    Q_OBJECT
public:
    explicit PaymentScreenView(PaymentScreenState& state, QWidget* parent = nullptr);
    PaymentScreenState& state() const { return m_state; }
    void retranslate() override { sync(); }
    void restyle() override { sync(); }

private:
    void sync();

    PaymentScreenState& m_state;
    QStackedLayout* m_stack;
    QLabel* m_loadingText;
    QVBoxLayout* m_body;
    PrimaryButton* m_pay;
};

// The QR dialog's card.
class PaymentQrView : public View {
    Q_OBJECT
public:
    explicit PaymentQrView(PaymentQrState& state, QWidget* parent = nullptr);
    PaymentQrState& state() const { return m_state; }
    void retranslate() override { sync(); }
    void restyle() override { sync(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    PaymentQrState& m_state;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_amount;
    ActionButton* m_save;
    ActionButton* m_open;
    PrimaryButton* m_paid;
    QAbstractButton* m_close;
};

// The top-up page.
class DepositView : public View {
    Q_OBJECT
public:
    explicit DepositView(DepositState& state, QWidget* parent = nullptr);
    DepositState& state() const { return m_state; }
    void retranslate() override { sync(); }
    void restyle() override { sync(); }

private:
    void sync();

    DepositState& m_state;
    QVBoxLayout* m_body;
    TextField* m_amount;
    PrimaryButton* m_submit;
    bool m_syncing = false;
};

// The gift-card page.
class GiftCardView : public View {
    Q_OBJECT
public:
    explicit GiftCardView(GiftCardState& state, QWidget* parent = nullptr);
    GiftCardState& state() const { return m_state; }
    void retranslate() override { sync(); }
    void restyle() override { sync(); }

private:
    void sync();

    GiftCardState& m_state;
    QLabel* m_title;
    QLabel* m_subtitle;
    TextField* m_code;
    PrimaryButton* m_redeem;
    QLabel* m_tipsTitle;
    QVBoxLayout* m_tips;
};

// The payment service of the navigator's screens: one for the run, over the services' shop facade.
PaymentService& appPaymentService(AppServices& services, Navigator& navigator);
// The file-save dialog the QR dialog asks; tests put their own in its place (none: the desktop's).
void setPaymentSaveDialog(SaveFileDialog* dialog);

// The payment page for an order (an `Order`, or its trade number as text).
QWidget* createPaymentScreen(AppServices& services, Navigator& navigator, const QVariant& order);
QWidget* createDepositScreen(AppServices& services, Navigator& navigator);
QWidget* createGiftCardScreen(AppServices& services, Navigator& navigator);
// Shows the QR dialog over the navigator; true when the order was seen paid.
QCoro::Task<bool> presentPaymentQr(Navigator& navigator, PaymentService& service, PaymentQrRequest request);
// The PPanel wait after its payment page was opened; true when the order was paid.
QCoro::Task<bool> presentPaymentWait(Navigator& navigator, PaymentService& service, QString tradeNo);
// The PPanel wait as a presenter: the dialog on `navigator` while it is there, else not paid.
std::function<QCoro::Task<bool>(QString)> ppanelWaitPresenter(Navigator& navigator, PaymentService& service);
// "/payment", "/deposit" and "/gift-card".
void registerPaymentRoutes(Navigator& navigator);
