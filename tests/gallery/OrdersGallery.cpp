/*
 * Drives the order, billing and coupon screens against fake panels and passes every scene to
 * galleryShoot. A test sets up one signed-in panel, then each shot builds a new state, usually
 * loads it through the real API classes, and gives it to a view that becomes its parent. Between
 * shots the tests edit the panel's data or script a failure, so the order of shots matters: a
 * later one sees what the earlier steps left behind. Times in the order and coupon data are
 * counted from one fixed moment.
 */
#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "panel/PlanApi.h"
#include "shell/AppServices.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/OrderViews.h"
#include "ui/state/shop/CouponState.h"
#include "ui/state/shop/OrdersState.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("gale@example.com");
// A fixed "now" so the coupon texts are the same on every run.
const qint64 kNowMs = 1'800'000'000'000;
// Panel data is in seconds while the coupon state's clock is in milliseconds, hence the two forms:
// 1'800'000'000'000 ms is 1'800'000'000 s.
const qint64 kNow = kNowMs / 1000;

// Drops toasts, so a message raised by a failed load does not end up in the picture.
struct QuietToasts : ToastSink {
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

// The view is built before the call and the route merely returns that pointer. The route therefore
// suits a single visit: building it again would hand out the same widget.
template <typename V> void showPage(Navigator& nav, const QString& id, V* view) {
    nav.addRoute(id, [view](AppServices&, const QVariant&) -> QWidget* { return view; });
    nav.replaceAll(id);
}

// Ids 1 and 2 are the plans that the orders and the coupon limits refer to. The second plan has no
// quarterly price.
Json galleryPlans() {
    return Json::array(
        {Json{{"id", 1},
              {"name", "Starter"},
              {"month_price", 1500},
              {"quarter_price", 4000},
              {"year_price", 15000},
              {"show", 1}},
         Json{
             {"id", 2}, {"name", "VIP Premium"}, {"month_price", 4550}, {"year_price", 45000}, {"show", 1}}});
}
} // namespace

// The orders page, its detail sheet, the billing records and the coupon page in their settled states.
class OrdersGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

    // A signed-in panel with five orders, one for each status from 0 to 4. The fixture is declared
    // first because the API takes pointers into it; members are built in this order and destroyed
    // in reverse, so the API never outlives what it points to.
    struct TokenScene {
        PanelFixture f{FakePanelFamily::v3board};
        PlanApi api{f.network.get(), &f.tokens, f.appConfig.service()};
        QuietToasts toasts;
        TokenScene() {
            // The account has to exist before the sign-in, and the reference is kept to attach the
            // orders to it.
            auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
            f.signIn(kEmail);
            f.panel.setPlans(galleryPlans());
            const qint64 day = 86400;
            f.panel.addOrder(a, Json{{"plan_id", 2},
                                     {"period", "year_price"},
                                     {"total_amount", 45000},
                                     {"status", 0},
                                     {"created_at", kNow - day}});
            // Dates count back from the fixed now, here 1'800'000'000 - 30 * 86'400 =
            // 1'797'408'000, so the list shows the same dates on every run.
            f.panel.addOrder(a, Json{{"plan_id", 1},
                                     {"period", "month_price"},
                                     {"total_amount", 1500},
                                     {"status", 3},
                                     {"created_at", kNow - 30 * day}});
            f.panel.addOrder(a, Json{{"plan_id", 1},
                                     {"period", "month_price"},
                                     {"total_amount", 1500},
                                     {"status", 2},
                                     {"created_at", kNow - 40 * day}});
            // A top-up rather than a plan purchase: plan_id 0 matches none of the plans above.
            f.panel.addOrder(a, Json{{"plan_id", 0},
                                     {"period", "deposit"},
                                     {"total_amount", 5000},
                                     {"status", 4},
                                     {"created_at", kNow - 60 * day}});
            // Sets its own long trade number, which tests the layout, and gives no amount or
            // creation time.
            f.panel.addOrder(a, Json{{"plan_id", 1},
                                     {"period", "month_price"},
                                     {"trade_no", "2026010112345678901234567890ABCDEF"},
                                     {"status", 1}});
        }
        OrdersState* orders(Navigator& nav, bool shopEnabled = true) {
            // The detail callback needs the state, but the state is made from the ports that
            // contain the callback. The shared holder breaks this circle: it starts null and is
            // filled right after construction. The callback must not run before then, as it
            // dereferences the pointer. The holder stores a raw pointer and so does not keep the
            // state alive.
            auto holder = std::make_shared<OrdersState*>(nullptr);
            OrdersPorts ports;
            ports.isSspanelMetron = [] { return false; };
            // The holder and the shop flag are captured by value because both are locals of this
            // method and the callback runs after it has returned.
            ports.showDetail = [&nav, holder, shopEnabled](const Order& o) {
                presentOrderDetail(nav, **holder, o, shopEnabled);
            };
            auto* state = new OrdersState(api, nav, toasts, ports);
            *holder = state;
            return state;
        }
        CouponState* coupons(Navigator& nav) {
            // The clock port returns the fixed moment instead of the real time, so which coupons
            // count as current does not depend on the day of the run.
            return new CouponState(api, nav, toasts, nullptr, [] { return kNowMs; });
        }
    };

    static void showOrders(Navigator& nav, OrdersState* state) {
        auto* view = new OrdersView(*state);
        // Ownership passes to the view, so whoever deletes the page deletes the state too.
        state->setParent(view);
        showPage(nav, QStringLiteral("/orders"), view);
    }

private slots:
    void orders() {
        TokenScene s;
        galleryShoot(services, QStringLiteral("orders-list"), [&](Navigator& nav) {
            OrdersState* state = s.orders(nav);
            // Runs the load to its end before the view is made, so the picture shows the finished
            // list.
            runTask(state->loadOrders());
            showOrders(nav, state);
        });
        // No load is started, so the page shows the state just as it was constructed.
        galleryShoot(services, QStringLiteral("orders-loading"),
                     [&](Navigator& nav) { showOrders(nav, s.orders(nav)); });
        // Removes the orders from the panel itself. The next state is new and reads the emptied
        // list; the pages already shot are not affected.
        s.f.panel.orders = Json::array();
        galleryShoot(services, QStringLiteral("orders-empty"), [&](Navigator& nav) {
            OrdersState* state = s.orders(nav);
            runTask(state->loadOrders());
            showOrders(nav, state);
        });
        // Scripts a server error for the order request, so the load that follows gets status 500
        // instead of the empty list.
        s.f.panel.script("GET", "/api/v1/user/order/fetch", TestResponse::text("down", 500));
        galleryShoot(services, QStringLiteral("orders-error"), [&](Navigator& nav) {
            OrdersState* state = s.orders(nav);
            runTask(state->loadOrders());
            showOrders(nav, state);
        });
    }

    void detailSheet() {
        TokenScene s;
        // Returns a scene builder for one order status. The three arguments are captured by value
        // because they are gone once this lambda returns, while the scene is captured by reference
        // and must outlive the shots.
        const auto open = [&](qint64 status, bool shopEnabled, bool ppanelKind) {
            return [&, status, shopEnabled, ppanelKind](Navigator& nav) {
                OrdersState* state = s.orders(nav, shopEnabled);
                runTask(state->loadOrders());
                showOrders(nav, state);
                // Each order is a copy, so the changes below reach the sheet but not the state's
                // own list.
                for (Order o : state->orderList()) {
                    // Opens the first order with the wanted status and stops. If there were none,
                    // the page would be shot without a sheet.
                    if (o.status != status)
                        continue;
                    // Fills in fields on the copy to show the sheet for a renewal with a plan
                    // name.
                    if (ppanelKind) {
                        o.businessType = OrderBusinessType::renewal;
                        o.planName = QStringLiteral("VIP Premium");
                    }
                    state->showOrderDetail(o);
                    break;
                }
            };
        };
        // Status 0 is the yearly order for plan 2. The next shot uses the same order with the shop
        // switched off and the copy left unchanged.
        galleryShoot(services, QStringLiteral("order-detail-pending"), open(0, true, true));
        galleryShoot(services, QStringLiteral("order-detail-shop-closed"), open(0, false, false));
        galleryShoot(services, QStringLiteral("order-detail-completed"), open(3, true, false));
    }

    void billing() {
        SspanelFixture f;
        // A reference to the account inside the fake server. Changing it later in the test changes
        // what the next page loads.
        auto& a = f.panel.addAccount(kSsEmail, kSsPassword);
        using Doc = FakeSspanelServer::Doc;
        // Two purchases that differ in shape: a whole and a fractional price, a renewal date
        // against "0", and usedd as 1 and 0.
        a.bought = Doc::array({Doc{{"id", 2},
                                   {"shopid", 3},
                                   {"shopname", "VIP 年付"},
                                   {"price", 199},
                                   {"datetime", "2026-12-01 10:00:00"},
                                   {"renew", "2027-12-01"},
                                   {"auto_reset", "每月 1 日"},
                                   {"usedd", 1}},
                               Doc{{"id", 1},
                                   {"shopid", 1},
                                   {"shopname", "Starter"},
                                   {"price", 9.9},
                                   {"datetime", "2026-06-01 09:30:00"},
                                   {"renew", "0"},
                                   {"auto_reset", "不自动重置"},
                                   {"usedd", 0}}});
        // Each record has a different type, and the third has no usedatetime, so the page must
        // also cope with a missing time.
        a.chargeLog = Doc::array({Doc{{"id", 1},
                                      {"code", "A"},
                                      {"number", 50},
                                      {"usedatetime", "2026-12-01 09:58:00"},
                                      {"type", 2}},
                                  Doc{{"id", 2},
                                      {"code", "B"},
                                      {"number", 9.9},
                                      {"usedatetime", "2026-11-11 20:00:00"},
                                      {"type", 4}},
                                  Doc{{"id", 3}, {"code", "C"}, {"number", 100}, {"type", 1}}});
        // Totals are text here, unlike the numeric prices in the purchases. One payment is paid
        // and one is not.
        a.payList = Doc::array({Doc{{"id", 12},
                                    {"tradeno", "2026120109580012"},
                                    {"total", "199"},
                                    {"status", "已支付"},
                                    {"datetime", "2026-12-01 09:58:00"}},
                                Doc{{"id", 11},
                                    {"tradeno", "2026111120000011"},
                                    {"total", "9.9"},
                                    {"status", "未支付"},
                                    {"datetime", "2026-11-11 20:00:00"}}});
        f.signIn(kSsEmail);
        SSPanelMetronShopApi api(f.network.get(), &f.tokens);
        // Loads the three lists before choosing a tab, so the chosen tab has its data whichever it
        // is. The tab number is captured by value since it is a parameter of the outer lambda.
        const auto page = [&](int tab) {
            return [&, tab](Navigator& nav) {
                auto* state = new BillingRecordsState(api);
                runTask(state->loadBoughtRecords());
                runTask(state->loadChargeLogs());
                runTask(state->loadPayRecords());
                state->selectTab(tab);
                auto* view = new BillingRecordsView(*state);
                state->setParent(view);
                showPage(nav, QStringLiteral("/billing-records"), view);
            };
        };
        galleryShoot(services, QStringLiteral("billing-purchases"), page(0));
        galleryShoot(services, QStringLiteral("billing-recharges"), page(1));
        galleryShoot(services, QStringLiteral("billing-payments"), page(2));
        // Only the payments are emptied, which is why the next shot opens tab 2; purchases and
        // recharges still have rows.
        a.payList = Doc::array();
        galleryShoot(services, QStringLiteral("billing-empty"), page(2));
        // The id is text where the other records have a number, and the remaining fields are
        // absent. Tab 0 is opened because it shows the purchases.
        a.bought = Doc::array({Doc{{"id", "broken"}}});
        galleryShoot(services, QStringLiteral("billing-error"), page(0));
    }

    void coupons() {
        TokenScene s;
        const qint64 day = 86400;
        // Four coupons around the fixed now: one ending in two days, one limited to plan 2 paid
        // yearly, one without an end, and one that ended a day ago. The first ends at
        // 1'800'000'000 + 172'800 = 1'800'172'800.
        s.f.panel.coupons = Json::array({
            Json{{"id", 1},
                 {"name", "春季八五折"},
                 {"code", "SPRING15"},
                 {"type", 2},
                 {"value", 15},
                 {"started_at", kNow - day},
                 {"ended_at", kNow + 2 * day}},
            Json{{"id", 2},
                 {"name", "Welcome gift for new subscribers of the yearly plans"},
                 {"code", "HELLO5"},
                 {"type", 1},
                 {"value", 500},
                 {"limit_plan_ids", Json::array({"2"})},
                 {"limit_period", Json::array({"year_price"})},
                 {"started_at", 0},
                 {"ended_at", kNow + 40 * day}},
            Json{{"id", 3},
                 {"name", "Always on"},
                 {"code", "FOREVER"},
                 {"type", 1},
                 {"value", 100},
                 {"started_at", 0},
                 {"ended_at", nullptr}},
            Json{{"id", 4},
                 {"name", "Black Friday"},
                 {"code", "BF2025"},
                 {"type", 2},
                 {"value", 30},
                 {"started_at", 0},
                 {"ended_at", kNow - day}},
        });
        // The optional id names the coupon to unfold. It is toggled after the load, when the
        // coupons are known to the state; with no id, nothing is toggled.
        const auto page = [&](std::optional<qint64> expand) {
            return [&, expand](Navigator& nav) {
                CouponState* state = s.coupons(nav);
                runTask(state->load());
                if (expand)
                    state->toggleCoupon(*expand);
                auto* view = new CouponView(*state);
                state->setParent(view);
                showPage(nav, QStringLiteral("/coupons"), view);
            };
        };
        galleryShoot(services, QStringLiteral("coupons-list"), page(std::nullopt));
        // Coupon 1 has no limits, while coupon 2 in the next shot has a plan and a period limit to
        // display.
        galleryShoot(services, QStringLiteral("coupons-expanded"), page(1));
        galleryShoot(services, QStringLiteral("coupons-limited"), page(2));
        // The panel is not empty for this shot: it holds one coupon, but that one starts a day
        // after the fixed now.
        s.f.panel.coupons = Json::array(
            {Json{{"id", 5}, {"code", "SOON"}, {"started_at", kNow + day}, {"ended_at", kNow + 9 * day}}});
        galleryShoot(services, QStringLiteral("coupons-empty"), page(std::nullopt));
        // Scripted last, so the earlier coupon shots get normal answers and only the final load
        // meets the error.
        s.f.panel.script("GET", "/api/v1/user/coupon/fetch", TestResponse::text("down", 500));
        galleryShoot(services, QStringLiteral("coupons-error"), page(std::nullopt));
    }
};

TELVO_TEST(OrdersGalleryTest)
#include "OrdersGallery.moc"
