#pragma once

#include "ui/kit/SheetSurface.h"

#include <functional>
#include <memory>

class ActionFooter;
struct AppServices;
struct Plan;
struct PlanSheetRequest;
class EmptyState;
class ImageSource;
class Navigator;
class PlanApi;
class PlanPurchaseState;
class PrimaryButton;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;
class QWidget;
class ShopPorts;
class ShopState;
class SSPanelMetronShopApi;
class Spinner;
class UrlOpener;
class UserProvider;

// A plan's description: plain text, feature lines, or panel HTML and Markdown shown as rich text
// without scripts; pictures come through the bounded image source (the shared web one when none is
// given), links open only through the external-link allow-list.
class PlanFeatureList : public QWidget {
    Q_OBJECT
public:
    PlanFeatureList(const Plan& plan, UrlOpener* opener, ImageSource* images = nullptr,
                    QWidget* parent = nullptr);
};

// The shop tab: header with the coupon entry, the period tabs, the reset offer and the plan cards.
class ShopView : public View {
    Q_OBJECT
public:
    explicit ShopView(ShopState& state, QWidget* parent = nullptr);
    ShopState& state() const { return m_state; }
    // What the main screen asks of its shop tab.
    void openPlanById(qint64 id);
    void showPlanSheet(const Plan& plan);
    void showResetTrafficDetail();
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    ShopState& m_state;
    QLabel* m_title;
    QAbstractButton* m_coupons;
    QWidget* m_tabs;
    QStackedLayout* m_stack;
    Spinner* m_spinner;
    EmptyState* m_empty;
    PrimaryButton* m_retry;
    QVBoxLayout* m_list;
};

// The purchase sheet of one plan.
class PlanPurchaseSheetView : public SheetSurface {
    Q_OBJECT
public:
    PlanPurchaseSheetView(PlanPurchaseState& state, UrlOpener* opener, ImageSource* images = nullptr,
                          QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void retranslate() override { sync(); }
    void restyle() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void fitCouponRow();

    PlanPurchaseState& m_state;
    QWidget* m_content;
    QLabel* m_name;
    QLabel* m_traffic;
    QLabel* m_periodTitle;
    QLabel* m_periodChosen;
    QWidget* m_tiles;
    QWidget* m_couponBox;
    QLabel* m_couponTitle;
    QLineEdit* m_couponField;
    QAbstractButton* m_couponButton;
    QLabel* m_couponLine;
    QLabel* m_info;
    QLabel* m_methodTitle;
    QWidget* m_methods;
    PrimaryButton* m_buy;
    ActionFooter* m_footer;
};

// What the shop tab needs around its state: the sheet, the success dialog, the payment and coupon
// pages. The main screen embeds the returned view; `goHome` is its first-tab action.
ShopView* createShopScreen(AppServices& services, Navigator& navigator, std::function<void()> goHome = {});
// Opens the purchase sheet for `request` over the navigator, handing the purchase to `shop`; pictures of
// the description come from `images` (data URIs only when none is given).
void presentPlanSheet(Navigator& navigator, ShopState& shop, PlanApi& plans, SSPanelMetronShopApi& sspanel,
                      const PlanSheetRequest& request, UrlOpener* opener, ImageSource* images = nullptr);
// The purchase success dialog; its button refreshes the user, then runs `done`.
void presentPurchaseSuccess(Navigator& navigator, const QString& planName, UserProvider* user,
                            std::function<void()> done);
// The SSPanel-Metron result of a balance purchase or a traffic package, with its title.
void presentSspanelResult(Navigator& navigator, bool trafficPackage, const QString& planName,
                          const QString& title, UserProvider* user, std::function<void()> done);
// The shop as a page of its own ("/shop").
void registerShopRoutes(Navigator& navigator);
