#pragma once

#include "ui/kit/SheetSurface.h"

#include "models/CommerceRecords.h"

#include <functional>

class BillingRecordsState;
class BillingTabs;
class CouponState;
class Navigator;
class OrdersState;
class PageHeader;
class PrimaryButton;
class RefreshIconButton;

class ListPage;
class LoadablePage;

// The orders page: the order cards, the empty and failed views.
class OrdersView : public View {
    Q_OBJECT
public:
    explicit OrdersView(OrdersState& state, QWidget* parent = nullptr);
    OrdersState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    OrdersState& m_state;
    ListPage* m_page;
};

// The bottom sheet of one order: its rows and the actions its status allows. The sheet keeps the
// theme it was opened in.
class OrderDetailSheet : public SheetSurface {
    Q_OBJECT
public:
    OrderDetailSheet(Order order, bool isDark, bool shopEnabled, std::function<void()> onPay,
                     std::function<void()> onCancel, std::function<void()> onClose,
                     QWidget* parent = nullptr);
    const Order& order() const { return m_order; }
    // The whole details' height, also where the sheet is shown shorter and scrolls.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Order m_order;
    bool m_dark;
    QWidget* m_body = nullptr;
    QWidget* m_notice = nullptr;
};

// The SSPanel-Metron billing records: purchases, recharges and payments in three tabs.
class BillingRecordsView : public View {
    Q_OBJECT
public:
    explicit BillingRecordsView(BillingRecordsState& state, QWidget* parent = nullptr);
    BillingRecordsState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    BillingRecordsState& m_state;
    PageHeader* m_header;
    RefreshIconButton* m_refresh;
    BillingTabs* m_tabs;
    LoadablePage* m_page;
};

// The coupon page: usable and expired coupons, each usable one unfolding to its plans and periods.
class CouponView : public View {
    Q_OBJECT
public:
    explicit CouponView(CouponState& state, QWidget* parent = nullptr);
    CouponState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    CouponState& m_state;
    ListPage* m_page;
};

// Opens the detail sheet of `order` over the orders page.
void presentOrderDetail(Navigator& navigator, OrdersState& state, const Order& order, bool shopEnabled);

// "/orders", "/billing-records" and "/coupons" with the states behind them. "/payment" is the
// payment page's own route.
void registerOrderRoutes(Navigator& navigator);
