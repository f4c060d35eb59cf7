/*
 * Drives the shop's payment pages through their routes with simulated clicks and key presses,
 * against a fake panel and a fake clock. Each test builds its own RouteRig, pushes a route, waits
 * until the widgets exist, and then reads the result from the view's state, the clock's pending
 * timers and the answer of the pushed task. The order matters: a page or dialog has to be closed
 * before its task is run to the end, because the task finishes with the answer of that page.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "support/FakeClock.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "net/NetworkService.h"
#include "panel/ApiRegistry.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/PaymentViews.h"
#include "ui/state/shop/DepositStates.h"
#include "ui/state/shop/PaymentStates.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("gale@example.com");

// The routes of the payment pages over a navigator and the fake token-style panel.
struct RouteRig {
    // Members are destroyed in reverse order, so the fixture, clock and opener declared up here
    // outlive the registry and the services that point to them.
    PanelFixture f{FakePanelFamily::v2board};
    FakeTokenPanel::Account& account = f.panel.addAccount(kEmail, QStringLiteral("pw"));
    FakeClock clock;
    RecordingOpener opener;
    std::unique_ptr<ApiRegistry> registry;
    AppServices services;
    std::unique_ptr<Navigator> nav;
    RouteRig() {
        f.signIn(kEmail);
        networkServiceScope.emplace(f.network.get());
        registry = std::make_unique<ApiRegistry>(f.network.get(), &f.tokens, f.appConfig.service());
        services.panel = registry.get();
        services.config = &f.appConfig.service();
        services.clock = &clock;
        services.urlOpener = &opener;
        // The service pointers are filled in before the navigator receives them, and the routes
        // are registered before a test can push one.
        nav = std::make_unique<Navigator>(services);
        nav->resize(400, 700);
        nav->show();
        registerPaymentRoutes(*nav);
    }
    // The network scope is declared last and would by default be destroyed first; resetting by
    // hand takes the navigator and its pages down while the scope is still in place.
    ~RouteRig() {
        nav.reset();
        networkServiceScope.reset();
    }
    // Searches all descendants of the navigator by object name and gives null if none of type T
    // has it, so tests wait for a page before using its widgets.
    template <typename T> T* find(const QString& name) const { return nav->findChild<T*>(name); }
    // A button that is not found fails the test under its name and leaves only this helper; the
    // calling test function runs on.
    void click(const QString& name) const {
        auto* b = find<QAbstractButton>(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::optional<ScopedInstance<NetworkService>> networkServiceScope;
};
} // namespace

// The payment, QR, deposit and gift-card views on their routes, offscreen.
class PaymentViewTest : public QObject {
    Q_OBJECT
private slots:
    void init() { setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("en"))); }

    // "/payment" takes a trade number or an order; its poll ends with the page.
    void paymentRoute() {
        RouteRig r;
        // The amount is in hundredths: 900 appears on the pay button as ¥9.00.
        const QString no = r.f.panel.addOrder(r.account, {{"plan_id", 1}, {"total_amount", 900}});
        QCoro::Task<QVariant> page = r.nav->push(QStringLiteral("/payment"), QVariant(no));
        QTRY_VERIFY(r.find<QAbstractButton>(QStringLiteral("payment.method.2")));
        auto* view = r.find<PaymentScreenView>(QStringLiteral("payment"));
        QVERIFY(view);
        QCOMPARE(view->state().order().tradeNo, no);
        auto* pay = r.find<QAbstractButton>(QStringLiteral("payment.pay"));
        QVERIFY(pay->isEnabled());
        QCOMPARE(pay->text(), currentMessages().payNowAmount(QStringLiteral("¥9.00")));
        r.click(QStringLiteral("payment.method.2"));
        QCOMPARE(view->state().selectedMethodId(), std::optional<qint64>(2));
        r.click(QStringLiteral("payment.pay"));
        QTRY_COMPARE(r.nav->currentRoute(), QStringLiteral("paymentWaiting"));
        QCOMPARE(r.opener.opened.size(), 1);
        // The single pending timer is the poll of the waiting dialog, so this count shows whether
        // polling is running.
        QCOMPARE(r.clock.pendingTimers(), 1);
        // The barrier and the back key leave it open; its cancel stops the poll.
        QTest::keyClick(r.nav.get(), Qt::Key_Escape);
        QCOMPARE(r.nav->currentRoute(), QStringLiteral("paymentWaiting"));
        // Cancel closes only the dialog; the payment page stays and can start a second payment
        // below.
        r.click(QStringLiteral("paymentWaiting.cancel"));
        QCOMPARE(r.nav->currentRoute(), QStringLiteral("/payment"));
        QCOMPARE(r.clock.pendingTimers(), 0);

        r.click(QStringLiteral("payment.pay"));
        QTRY_COMPARE(r.nav->currentRoute(), QStringLiteral("paymentWaiting"));
        QCOMPARE(r.clock.pendingTimers(), 1);
        // The first pop removes the waiting dialog, the second the payment page under it.
        r.nav->pop();
        r.nav->pop(); // the page goes: its poll with it
        QTRY_VERIFY(!r.find<PaymentScreenView>(QStringLiteral("payment")));
        QCOMPARE(r.clock.pendingTimers(), 0);
        // A page left without a completed payment answers false.
        QCOMPARE(runTask(std::move(page)).toBool(), false);

        Order order = Order::numbered(r.f.panel.addOrder(r.account, {{"plan_id", 0}, {"total_amount", 500}}));
        order.planId = 0;
        QCoro::Task<QVariant> second = r.nav->push(QStringLiteral("/payment"), QVariant::fromValue(order));
        QTRY_VERIFY(r.find<PaymentScreenView>(QStringLiteral("payment")));
        QCOMPARE(r.find<PaymentScreenView>(QStringLiteral("payment"))->state().order(), order);
        r.nav->pop();
        QCOMPARE(runTask(std::move(second)).toBool(), false);
    }

    // The QR dialog: the open button only for a pay-app link; close answers false.
    void qrDialogView() {
        RouteRig r;
        const QString no = r.f.panel.addOrder(r.account, {{"plan_id", 1}, {"total_amount", 900}});
        PaymentService& service = appPaymentService(r.services, *r.nav);
        for (const bool payApp : {false, true}) {
            QCoro::Task<bool> shown = presentPaymentQr(
                *r.nav, service,
                PaymentQrRequest{no, QStringLiteral("https://qr.alipay.com/x"), payApp, "¥9.00"});
            QTRY_VERIFY(r.find<PaymentQrView>(QStringLiteral("paymentQr")));
            // isVisibleTo asks whether the button itself is hidden below the navigator. The button
            // exists in both rounds, so the lookup must not give null even when it is not offered.
            QCOMPARE(r.find<QAbstractButton>(QStringLiteral("paymentQr.open"))->isVisibleTo(r.nav.get()),
                     payApp);
            QCOMPARE(r.clock.pendingTimers(), 1);
            r.click(QStringLiteral("paymentQr.close"));
            QCOMPARE(runTask(std::move(shown)), false);
            QCOMPARE(r.clock.pendingTimers(), 0);
            // The next round opens a dialog with the same object name, so the old one must be gone
            // before the search can be trusted to find the new one.
            QTRY_VERIFY(!r.find<PaymentQrView>(QStringLiteral("paymentQr")));
        }
    }

    // The top-up and gift-card pages read their fields and buttons into their states.
    void depositAndGiftCardViews() {
        RouteRig r;
        QCoro::Task<QVariant> deposit = r.nav->push(QStringLiteral("/deposit"));
        QTRY_VERIFY(r.find<DepositView>(QStringLiteral("deposit")));
        auto* dv = r.find<DepositView>(QStringLiteral("deposit"));
        auto* field = r.find<QLineEdit>(QStringLiteral("deposit.amount.edit"));
        if (!field)
            field = r.find<DepositView>(QStringLiteral("deposit"))->findChild<QLineEdit*>();
        QVERIFY(field);
        // The letter is dropped, so "4x2" becomes 42. Deposit amounts are whole units, shown as
        // ¥42, unlike the order totals in hundredths.
        QTest::keyClicks(field, QStringLiteral("4x2"));
        QCOMPARE(dv->state().amount(), std::optional<long long>(42));
        QCOMPARE(r.find<QAbstractButton>(QStringLiteral("deposit.submit"))->text(),
                 currentMessages().depositAmountButton(QStringLiteral("¥42")));
        r.nav->pop();
        runTask(std::move(deposit));

        QCoro::Task<QVariant> gift = r.nav->push(QStringLiteral("/gift-card"));
        QTRY_VERIFY(r.find<GiftCardView>(QStringLiteral("giftCard")));
        auto* gv = r.find<GiftCardView>(QStringLiteral("giftCard"));
        QTest::keyClicks(gv->findChild<QLineEdit*>(), QStringLiteral("ABC"));
        QCOMPARE(gv->state().code(), QStringLiteral("ABC"));
        QVERIFY(r.find<QWidget>(QStringLiteral("giftCard.tip.0")));
        r.nav->pop();
        runTask(std::move(gift));
    }
};

TELVO_TEST(PaymentViewTest)
#include "PaymentViewTest.moc"
