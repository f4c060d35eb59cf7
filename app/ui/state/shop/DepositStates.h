#pragma once

#include "ui/state/Ports.h"
#include "ui/state/shop/PaymentStates.h"

#include "config/PanelType.h"
#include "config/SSPanelConfig.h"
#include "models/PanelRecords.h"

#include <QObject>

class PlanApi;
class PpanelPlanApi;
class SSPanelMetronShopApi;

// What the deposit and gift-card pages read of the configuration and the signed-in user.
// The route fills it from the services record; a test sets the members its case reads. A member
// left as it is: a token-style panel, no preset amounts or methods, no balance, nothing to read,
// a redemption that fails.
struct DepositPorts {
    std::function<PanelType()> panelType = [] { return PanelType::v2board; };
    std::function<QList<long long>()> depositAmounts = [] { return QList<long long>(); };
    std::function<QList<SSPanelPaymentMethod>()> sspanelPaymentMethods = [] {
        return QList<SSPanelPaymentMethod>();
    };
    std::function<QString()> balanceText = [] { return QString(); };
    std::function<QCoro::Task<>()> fetchUserInfo = []() -> QCoro::Task<> { co_return; };
    std::function<QCoro::Task<GiftCardRedeemResult>(QString code)> redeemGiftCard =
        [](QString) -> QCoro::Task<GiftCardRedeemResult> { co_return GiftCardRedeemResult{}; };
};

// Where the deposit page's payment goes: the payment page (true when paid) and the PPanel wait.
struct DepositPresenters {
    std::function<QCoro::Task<bool>(QString tradeNo)> waitForPpanelPayment;
};

// One payment choice of a deposit (PPanel methods, SSPanel-Metron payment types).
struct DepositMethod {
    QString key; // the PPanel id as text, or the SSPanel type
    QString name;
    std::optional<PaymentMethod> ppanel; // the PPanel method, whose fee the recharge adds
};

// The top-up page: a preset or typed amount, on PPanel and SSPanel-Metron a payment choice, and the
// deposit order of the dialect. Closes with true after a paid top-up.
class DepositState : public QObject {
    Q_OBJECT
public:
    DepositState(PlanApi& plans, PpanelPlanApi& ppanel, SSPanelMetronShopApi& sspanel,
                 PaymentService& payments, DepositPorts& ports, NavigatorPort& navigator, ToastSink& toasts,
                 UrlOpener* opener, DepositPresenters presenters, QObject* parent = nullptr);

    QList<long long> presets() const { return m_ports.depositAmounts(); }
    std::optional<long long> selectedPreset() const { return m_preset; }
    bool isCustomAmount() const { return m_custom; }
    QString amountText() const { return m_text; }
    bool isSubmitting() const { return m_submitting; }
    QString balanceText() const { return m_ports.balanceText(); }
    PanelType panelType() const { return m_ports.panelType(); }

    void selectPreset(long long amount);
    // Touching the field uses the typed amount; only digits are kept, at most 12.
    void setAmountText(const QString& text);
    void useCustomAmount();
    std::optional<long long> amount() const;
    bool hasValidAmount() const;
    QString submitText() const;
    // PPanel: the chosen method's fee on the amount and what is charged with it ("Fee ¥1.50 ·
    // Total: ¥51.50"); empty without a fee.
    std::optional<qint64> feeCents() const;
    QString feeText() const;

    // The payment choices shown (PPanel: loaded; SSPanel-Metron: configured), and the chosen one.
    const QList<DepositMethod>& methods() const { return m_methods; }
    std::optional<QString> selectedMethod() const { return m_method; }
    void selectMethod(const QString& key);

    QCoro::Task<> loadPpanelPaymentMethods();
    QCoro::Task<> submit();

signals:
    void changed();

private:
    QCoro::Task<> submitTokenStyle(long long amount);
    QCoro::Task<> submitPpanel(long long amount);
    QCoro::Task<> submitSspanel(long long amount);
    void finishPaid();

    PlanApi& m_plans;
    PpanelPlanApi& m_ppanel;
    SSPanelMetronShopApi& m_sspanel;
    PaymentService& m_payments;
    DepositPorts& m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    UrlOpener* m_opener;
    DepositPresenters m_presenters;
    std::optional<long long> m_preset;
    bool m_custom = false;
    QString m_text;
    bool m_submitting = false;
    bool m_closed = false;
    QList<DepositMethod> m_methods;
    std::optional<QString> m_method;
};

// The gift-card page: the code, the redemption through the user provider, and the result dialog
// whose button closes the page with true.
class GiftCardState : public QObject {
    Q_OBJECT
public:
    GiftCardState(DepositPorts& ports, NavigatorPort& navigator, ToastSink& toasts,
                  std::function<QCoro::Task<>(QString text)> showResult, QObject* parent = nullptr);

    QString code() const { return m_code; }
    void setCode(const QString& code) { m_code = code; }
    bool isLoading() const { return m_loading; }
    QString subtitle() const;
    QStringList tips() const;

    QCoro::Task<> redeem();

signals:
    void changed();

private:
    DepositPorts& m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    std::function<QCoro::Task<>(QString)> m_showResult;
    QString m_code;
    bool m_loading = false;
};
