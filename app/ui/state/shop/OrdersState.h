#pragma once

#include "ui/state/Ports.h"

#include "models/CommerceRecords.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"

#include <QColor>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class PlanApi;

// The amount of an order: the currency symbol and cents / 100 with two decimals; the symbol and
// "0" without an amount.
QString orderAmountText(const Order& order);
// Unix seconds as the local "yyyy-MM-dd HH:mm", or "yyyy-MM-dd" without the time.
QString formatUnixDate(qint64 seconds, bool withTime = true);

namespace orders {
// The status chip: its label and colour (`primary` for completed orders).
QString statusLabel(qint64 status);
QColor statusColor(qint64 status, const QColor& primary);
QString kindLabel(OrderBusinessType kind);
// The card's kind line: the kind and the plan name, or empty when neither says anything.
QString cardKindText(const Order& order);
// Only a pending order can be paid or cancelled.
inline bool isPending(const Order& order) {
    return order.status == 0;
}
} // namespace orders

namespace orderroutes {
inline constexpr auto orders = "/orders";
inline constexpr auto billing = "/billing-records";
inline constexpr auto payment = "/payment";
} // namespace orderroutes

// What the orders page asks of the app around it.
struct OrdersPorts {
    std::function<bool()> isSspanelMetron;
    // Shows the detail sheet of the order (it stays open until closed from the state or by the user).
    std::function<void(const Order&)> showDetail;
    // The cancel question; true only on an explicit yes.
    std::function<QCoro::Task<bool>()> confirmCancel;
};

// The orders page: the panel's orders, their detail sheet, paying and cancelling a pending one. On
// an SSPanel-Metron panel the page gives its place to the billing records.
class OrdersState : public QObject {
    Q_OBJECT
public:
    OrdersState(PlanApi& api, NavigatorPort& navigator, ToastSink& toasts, OrdersPorts ports,
                QObject* parent = nullptr);

    const QList<Order>& orderList() const { return m_orders; }
    bool isLoading() const { return m_loading; }
    bool loadFailed() const { return m_failed; }

    // Runs once the page is shown: the load, or on SSPanel-Metron the hand-over to the billing
    // records after the first frame.
    void start();
    QCoro::Task<> loadOrders();
    void showOrderDetail(const Order& order);
    QCoro::Task<> cancelOrder(Order order);
    QCoro::Task<> payOrder(Order order);

signals:
    void changed();

private:
    PlanApi& m_api;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    OrdersPorts m_ports;
    QList<Order> m_orders;
    bool m_loading = true;
    bool m_failed = false;
    bool m_cancelling = false;
};

namespace billing {
// The source of a recharge by its type.
QString chargeSource(qint64 type);
// A payment whose status says it was paid.
bool isPaid(const SspanelPayRecord& record);
// "+", the currency mark and the amount in its shortest form with at least one decimal (10 gives
// 10.0).
QString chargeAmountText(double number);
// The amount of a purchase and of a payment as the card shows it.
QString boughtAmountText(const SspanelBoughtRecord& record);
QString paymentAmountText(const SspanelPayRecord& record);
// The chip of a payment.
QString paymentStatusText(const SspanelPayRecord& record);
// The purchase's renewal and reset columns in words.
QString renewalText(const SspanelBoughtRecord& record);
QString autoResetText(const SspanelBoughtRecord& record);
} // namespace billing

// The SSPanel-Metron billing records: purchases, recharges and payments, each tab on its own.
class BillingRecordsState : public QObject {
    Q_OBJECT
public:
    template <typename T> struct Tab {
        QList<T> records;
        bool loading = true;
        bool failed = false;
    };

    using ApiMaker = std::function<std::shared_ptr<SSPanelMetronShopApi>()>;
    // Each load makes its client with `make` and keeps it until the load ends, even when the page
    // closes first.
    explicit BillingRecordsState(ApiMaker make, QObject* parent = nullptr);
    // Every load on `api`, which outlives the page.
    explicit BillingRecordsState(SSPanelMetronShopApi& api, QObject* parent = nullptr);

    const Tab<SspanelBoughtRecord>& bought() const { return m_bought; }
    const Tab<SspanelChargeLog>& charges() const { return m_charges; }
    const Tab<SspanelPayRecord>& payments() const { return m_payments; }
    int selectedTab() const { return m_tab; }
    void selectTab(int tab);
    // The selected tab's flags.
    bool tabLoading(int tab) const;
    bool tabFailed(int tab) const;
    bool tabEmpty(int tab) const;

    // Starts the three loads side by side.
    void reloadAll();
    void reloadTab(int tab);
    QCoro::Task<> loadBoughtRecords();
    QCoro::Task<> loadChargeLogs();
    QCoro::Task<> loadPayRecords();

signals:
    void changed();

private:
    std::shared_ptr<SSPanelMetronShopApi> client() const;

    ApiMaker m_make;
    SSPanelMetronShopApi* m_api = nullptr;
    Tab<SspanelBoughtRecord> m_bought;
    Tab<SspanelChargeLog> m_charges;
    Tab<SspanelPayRecord> m_payments;
    int m_tab = 0;
};
