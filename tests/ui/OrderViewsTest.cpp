/*
 * Builds the order and billing widgets offscreen, finds their parts by object name, clicks them
 * and checks what follows. The sheet is tested alone with counting callbacks. The pages run on
 * real state objects that load from a fake panel, and the route test adds the navigator and the
 * API registry on top. Loads started by a click, a pull or a route are not awaited directly, so
 * those tests wait on the state's loading flags or on the panel's request log before they check
 * anything.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "net/NetworkService.h"
#include "panel/ApiRegistry.h"
#include "panel/PlanApi.h"
#include "ui/kit/RefreshList.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/OrderViews.h"
#include "ui/state/shop/OrdersState.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace {
struct QuietToasts : ToastSink {
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

// Lists the parts that exist, visible or not, by the word after the dot: "orderDetail.pay" gives
// "pay". The order is that of the names below, so the expected lists in the table must keep it
// too.
QStringList presentButtons(QWidget& w) {
    QStringList out;
    for (const char* name :
         {"orderDetail.pay", "orderDetail.cancel", "orderDetail.close", "orderDetail.shopClosed"})
        if (w.findChild<QWidget*>(QString::fromLatin1(name)))
            out.append(QString::fromLatin1(name).section(QLatin1Char('.'), 1));
    return out;
}
} // namespace

// The orders page and its detail sheet offscreen; the navigator's page replacement.
class OrderViewsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so a locale set elsewhere
    // does not carry over.
    void init() { setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("en"))); }

    void sheetActions_data() {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<bool>("shopEnabled");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("pending") << qint64(0) << true << QStringList{"pay", "cancel"};
        // A closed shop takes away only the payment; the order can still be cancelled.
        QTest::newRow("pending, shop closed") << qint64(0) << false << QStringList{"cancel", "shopClosed"};
        // Every status but 0 gets the close button alone, also -1.
        for (qint64 settled : {1, 2, 3, 4, 5, -1})
            QTest::addRow("status %lld", qlonglong(settled)) << settled << true << QStringList{"close"};
    }
    void sheetActions() {
        QFETCH(qint64, status);
        QFETCH(bool, shopEnabled);
        Order o;
        o.tradeNo = QStringLiteral("T9");
        o.status = status;
        int pays = 0, cancels = 0, closes = 0;
        OrderDetailSheet sheet(
            o, true, shopEnabled, [&] { ++pays; }, [&] { ++cancels; }, [&] { ++closes; });
        QTEST(presentButtons(sheet), "buttons");
        // Clicks whichever of the three buttons the sheet has. With status 0 and the shop closed
        // only cancel is there, so the counts end as 0 pays, 1 cancel and 0 closes.
        for (const char* name : {"orderDetail.pay", "orderDetail.cancel", "orderDetail.close"})
            if (auto* b = sheet.findChild<QAbstractButton*>(QString::fromLatin1(name)))
                b->click();
        QCOMPARE(pays, status == 0 && shopEnabled ? 1 : 0);
        QCOMPARE(cancels, status == 0 ? 1 : 0);
        QCOMPARE(closes, status == 0 ? 0 : 1);
    }

    // A token-style order shows number, status, amount and time; a PPanel one also kind and plan.
    void sheetRows() {
        Order o;
        o.tradeNo = QStringLiteral("T9");
        o.status = 3;
        // Zero is a real time here, not a missing one: the sheet must still show the created row.
        // Only the reset() further down takes the row away.
        o.createdAt = 0;
        OrderDetailSheet plain(o, false, true, {}, {}, {});
        QVERIFY(!plain.findChild<QWidget*>(QStringLiteral("orderDetail.row.kind")));
        QVERIFY(!plain.findChild<QWidget*>(QStringLiteral("orderDetail.row.plan")));
        // No amount was set, which reads "¥0" without decimals.
        QCOMPARE(plain.findChild<QLabel*>(QStringLiteral("orderDetail.value.amount"))->text(),
                 QStringLiteral("¥0"));
        QVERIFY(plain.findChild<QWidget*>(QStringLiteral("orderDetail.row.created")));
        o.businessType = OrderBusinessType::renewal;
        o.planName = QStringLiteral("Pro");
        o.createdAt.reset();
        OrderDetailSheet rich(o, false, true, {}, {}, {});
        QCOMPARE(rich.findChild<QLabel*>(QStringLiteral("orderDetail.value.kind"))->text(),
                 currentMessages().orderTypeRenewal());
        QCOMPARE(rich.findChild<QLabel*>(QStringLiteral("orderDetail.value.plan"))->text(),
                 QStringLiteral("Pro"));
        QVERIFY(!rich.findChild<QWidget*>(QStringLiteral("orderDetail.row.created")));
    }

    // Cards open the sheet; an empty list and a failed load both show the empty view, only the
    // failure with a retry; both can be pulled.
    void ordersPage() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& account = f.panel.addAccount(QStringLiteral("gale@example.com"), QStringLiteral("pw"));
        f.signIn(QStringLiteral("gale@example.com"));
        // The panel hands back the trade number, and the card's object name is built from it.
        const QString number =
            f.panel.addOrder(account, Json{{"plan_id", 1}, {"total_amount", 1500}, {"status", 0}});
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator nav;
        QuietToasts toasts;
        QList<Order> shown;
        OrdersPorts ports;
        // Stands in for opening the sheet, so a click on a card shows up as an order in the list.
        ports.showDetail = [&](const Order& o) { shown.append(o); };
        OrdersState state(api, nav, toasts, ports);
        OrdersView view(state);
        view.resize(400, 700);
        view.show();
        runTask(state.loadOrders());
        auto* card = view.findChild<QAbstractButton*>(QStringLiteral("orders.card.") + number);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].tradeNo, number);

        f.panel.orders = Json::array();
        runTask(state.loadOrders());
        // Both pointers are used again after the next loads, so the view has to keep these widgets
        // and only show or hide them. findChild() also finds hidden children, which is why
        // visibility is checked apart.
        auto* retry = view.findChild<QWidget*>(QStringLiteral("orders.retry"));
        auto* empty = view.findChild<RefreshList*>(QStringLiteral("orders.emptyList"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY(!retry->isVisible());
        // This answer serves one request only; the pull further down reaches the panel again and
        // succeeds.
        f.panel.script("GET", "/api/v1/user/order/fetch", TestResponse::text("down", 500), 1);
        runTask(state.loadOrders());
        QVERIFY(empty->isVisible());
        QVERIFY(retry->isVisible());
        // The pull on the failed view loads again.
        const int before = f.panel.requestsTo("/api/v1/user/order/fetch").size();
        emit empty->refreshRequested();
        QVERIFY(QTest::qWaitFor(
            [&] { return f.panel.requestsTo("/api/v1/user/order/fetch").size() == before + 1; }));
        // The request is counted when it reaches the panel, before the state has handled the
        // answer, so the end of the load needs a wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return !state.isLoading(); }));
        QVERIFY(!state.loadFailed());

        // Mirrored, the page still builds its card.
        f.panel.addOrder(account, Json{{"plan_id", 1}, {"total_amount", 100}, {"status", 3}});
        view.setLayoutDirection(Qt::RightToLeft);
        runTask(state.loadOrders());
        // The list was emptied before, so the one order added since must give exactly one card,
        // with none left from the first load.
        QCOMPARE(view.findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^orders\\.card\\.")))
                     .size(),
                 1);
    }

    // Tabs switch by a tap without reloading; a failed table shows its retry, an empty one none.
    void billingPage() {
        SspanelFixture f;
        auto& a = f.panel.addAccount(kSsEmail, kSsPassword);
        // The id must be a number, so this row makes the purchase table fail, while the payment
        // table below is merely empty. The charge table stays as the fixture has it and needs at
        // least one record for the last check.
        a.bought = FakeSspanelServer::Doc::array({{{"id", "not a number"}}});
        a.payList = FakeSspanelServer::Doc::array();
        f.signIn(kSsEmail);
        SSPanelMetronShopApi api(f.network.get(), &f.tokens);
        BillingRecordsState state(api);
        BillingRecordsView view(state);
        view.resize(400, 700);
        view.show();
        state.reloadAll();
        QVERIFY(QTest::qWaitFor(
            [&] { return !state.tabLoading(0) && !state.tabLoading(1) && !state.tabLoading(2); }));
        auto* retry = view.findChild<QWidget*>(QStringLiteral("billing.retry"));
        QVERIFY(retry->isVisible());
        // Taken once all three loads are over, so a request after this point could only come from
        // the tap.
        const int reads = f.panel.server().requests().size();
        auto* tabs = view.findChild<QWidget*>(QStringLiteral("billing.tabs"));
        // Three tabs share the width: 5/6 is the middle of the third, and 1/2 further down the
        // middle of the second.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() * 5 / 6, tabs->height() / 2));
        QCOMPARE(state.selectedTab(), 2);
        QCOMPARE(f.panel.server().requests().size(), reads);
        QVERIFY(!retry->isVisible());
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("billing.emptyList"))->isVisible());
        QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() / 2, tabs->height() / 2));
        QCOMPARE(state.selectedTab(), 1);
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("billing.charge.0")));
    }

    // The routes as the app registers them: a card opens its sheet, cancel asks first and then
    // tells the panel; the SSPanel-Metron orders page hands over to the billing records.
    void routes() {
        {
            PanelFixture f(FakePanelFamily::v2board);
            auto& account = f.panel.addAccount(QStringLiteral("gale@example.com"), QStringLiteral("pw"));
            f.signIn(QStringLiteral("gale@example.com"));
            const QString number =
                f.panel.addOrder(account, Json{{"plan_id", 1}, {"total_amount", 1500}, {"status", 0}});
            ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
            AppServices services;
            services.panel = &registry;
            services.config = &f.appConfig.service();
            // Declared after the panel, the registry and the services it uses, so it is destroyed
            // before them.
            Navigator nav(services);
            nav.resize(400, 700);
            nav.show();
            registerOrderRoutes(nav);
            nav.replaceAll(QStringLiteral("/profile-stand-in"));
            // The task ends only when the page is left, so it is kept and not awaited; waiting for
            // it here would hold up the test.
            auto opened = nav.push(QStringLiteral("/orders"));
            QAbstractButton* card = nullptr;
            QVERIFY(QTest::qWaitFor([&] {
                card = nav.findChild<QAbstractButton*>(QStringLiteral("orders.card.") + number);
                return card != nullptr;
            }));
            card->click();
            QCOMPARE(nav.currentRoute(), QStringLiteral("orderDetail"));
            nav.findChild<QAbstractButton*>(QStringLiteral("orderDetail.cancel"))->click();
            QVERIFY(
                QTest::qWaitFor([&] { return nav.currentRoute() == QLatin1String("orders.confirmCancel"); }));
            // This is the button that says yes: the cancel request goes out only after it.
            nav.findChild<QAbstractButton*>(QStringLiteral("orders.confirmCancel.button1"))->click();
            QVERIFY(
                QTest::qWaitFor([&] { return !f.panel.requestsTo("/api/v1/user/order/cancel").isEmpty(); }));
            // The question and the sheet are both gone by now, and the list is on top again.
            QCOMPARE(nav.currentRoute(), QStringLiteral("/orders"));
            // The reload after the cancel ends before the panel goes away.
            OrdersState& state = nav.findChild<OrdersView*>()->state();
            // value(0) gives a default order while the list is empty, so the condition can be
            // asked at any moment of the reload.
            QVERIFY(QTest::qWaitFor(
                [&] { return !state.isLoading() && state.orderList().value(0).status == 2; }));
        }
        {
            SspanelFixture f;
            ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
            AppServices services;
            services.panel = &registry;
            services.config = &f.appConfig.service();
            Navigator nav(services);
            registerOrderRoutes(nav);
            auto opened = nav.push(QStringLiteral("/orders"));
            // The hand-over does not happen inside push(); it comes with the event loop, hence the
            // wait on the next line.
            QCOMPARE(nav.currentRoute(), QStringLiteral("/orders"));
            QVERIFY(QTest::qWaitFor([&] { return nav.currentRoute() == QLatin1String("/billing-records"); }));
            // Nothing was put under the orders page this time, so a depth of 1 shows that the
            // billing page replaced it and was not pushed on top.
            QCOMPARE(nav.depth(), 1);
            QVERIFY(!nav.findChild<OrdersView*>());
            // Its three reads end before the panel goes away.
            BillingRecordsState& state = nav.findChild<BillingRecordsView*>()->state();
            QVERIFY(QTest::qWaitFor(
                [&] { return !state.tabLoading(0) && !state.tabLoading(1) && !state.tabLoading(2); }));
        }
    }

    // A page put in the place of another keeps its opener waiting; back leaves both.
    void navigatorReplace() {
        AppServices services;
        Navigator nav(services);
        // Each factory copies the pointer, not the loop variable, and string literals last for the
        // whole program, so the names still hold when a page is built later.
        for (const char* id : {"/a", "/b", "/c"})
            nav.addRoute(QString::fromLatin1(id), [id](AppServices&, const QVariant&) -> QWidget* {
                auto* w = new QWidget;
                w->setObjectName(QString::fromLatin1(id));
                return w;
            });
        nav.replaceAll(QStringLiteral("/a"));
        std::optional<QVariant> result;
        // The coroutine reaches its captures through this closure, so the closure needs a name and
        // must live until the coroutine ends. A temporary called on the spot would be gone after
        // the first suspension.
        auto opened = [&]() -> QCoro::Task<> {
            const QVariant r = co_await nav.push(QStringLiteral("/b"));
            result = r;
        };
        // A QCoro task starts at once and runs to its first real wait, so /b is on the stack
        // before the next line.
        auto task = opened();
        QCOMPARE(nav.routeIds(), (QStringList{"/a", "/b"}));
        nav.replace(QStringLiteral("/c"));
        QCOMPARE(nav.routeIds(), (QStringList{"/a", "/c"}));
        QCOMPARE(nav.currentWidget()->objectName(), QStringLiteral("/c"));
        // Replacing /b must not answer the opener; only leaving /c does.
        QVERIFY(!result);
        // The value goes to whoever pushed /b, although that page is long gone.
        nav.pop(true);
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        QCOMPARE(*result, QVariant(true));
        QCOMPARE(nav.routeIds(), QStringList{"/a"});
    }
};

TELVO_TEST(OrderViewsTest)
#include "OrderViewsTest.moc"
