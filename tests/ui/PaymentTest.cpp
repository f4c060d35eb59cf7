/*
 * Runs the payment service and the payment, QR, deposit and gift-card page states against fake
 * panels, with recorders in place of toasts, navigation, link opening and dialogs. A test sets up
 * a fixture, usually signs in and adds an order, builds the state under test on a PaymentRig,
 * starts an action, and then compares the recorders with what the panel was sent. Two kinds of
 * time run side by side: replies arrive through the real event loop, while polls and waits hang on
 * the FakeClock and move when a test advances it. Rigs are declared after the fixture, so they are
 * destroyed before the network and panel they point to. Tests drain the service before moving the
 * clock or leaving wherever a request still in flight could disturb the result.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "base/Async.h"

#include "auth/AccountActionService.h"
#include "l10n/Localizations.h"
#include "panel/PlanApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "ui/common/QrCode.h"
#include "ui/state/shop/DepositStates.h"
#include "ui/state/shop/OrdersState.h"
#include "ui/state/shop/PaymentStates.h"

#include <QCoroFuture>
#include <QImage>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("gale@example.com");

struct RecordingToasts : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    int hidden = 0;
    void hideToast() override { ++hidden; }
    // An empty string stands for "no toast yet", so a comparison with an expected text fails
    // cleanly instead of reading the end of an empty list.
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
    bool has(ToastKind kind, const QString& text) const { return shown.contains({kind, text}); }
};

// The signed-in user as a test sets it; the plan id comes from `plan` at each read.
struct TestAccount : PaymentAccount, DepositPorts {
    // Without an override the account has no plan, so a wait for a plan change keeps re-reading
    // until it gives up. Tests that need a quick confirmation set this to the plan the order buys.
    std::function<std::optional<qint64>()> plan = [] { return std::optional<qint64>(); };
    int fetches = 0;
    bool failFetch = false;
    PanelType type = PanelType::v2board;
    QList<long long> amounts;
    QList<SSPanelPaymentMethod> sspanelMethods;
    std::function<QCoro::Task<GiftCardRedeemResult>(QString)> redeem;
    // Holds each read of the account until the test finishes it (when set).
    std::shared_ptr<QPromise<void>> gate;
    // Both bases have members called balanceText and fetchUserInfo, so these are assigned through
    // the base name. Both fetch hooks lead to fetchOnce(), so `fetches` counts reads from either
    // side. The lambdas read the fields when called, which lets a test change `type`, `amounts` or
    // `plan` after the state was built.
    TestAccount() {
        planId = [this] { return plan(); };
        PaymentAccount::balanceText = [] { return QStringLiteral("¥12.50"); };
        DepositPorts::balanceText = [] { return QStringLiteral("¥12.50"); };
        PaymentAccount::fetchUserInfo = [this] { return fetchOnce(); };
        DepositPorts::fetchUserInfo = [this] { return fetchOnce(); };
        panelType = [this] { return type; };
        depositAmounts = [this] { return amounts; };
        sspanelPaymentMethods = [this] { return sspanelMethods; };
        // `redeem` has no default, and calling an empty std::function throws
        // std::bad_function_call, so a test that redeems a card assigns it first.
        redeemGiftCard = [this](QString code) { return redeem(code); };
    }
    // The hooks capture `this`. A copy would carry lambdas that still read and count in the object
    // it was copied from.
    TestAccount(const TestAccount&) = delete;
    // The count goes up before the failure and before the gate, so a read that throws or is still
    // held is already visible in `fetches`. The co_await makes this a coroutine, so the exception
    // travels in the task to whoever awaits it.
    QCoro::Task<> fetchOnce() {
        ++fetches;
        if (failFetch)
            throw std::runtime_error("user info unreadable");
        if (gate) {
            // A named future lives in the coroutine frame, so it outlasts the suspension even if
            // the test replaces `gate` meanwhile.
            QFuture<void> held = gate->future();
            co_await held;
        }
    }
};

// A save dialog that answers with a path (none: cancelled), counting its questions.
struct TestSaveDialog : SaveFileDialog {
    std::optional<QString> answer;
    QStringList suggested;
    QCoro::Task<std::optional<QString>> askSavePath(QString name, QString label, QString ext) override {
        // Recorded before the dialog suspends, so the question is counted even while a save is
        // still waiting for its answer.
        suggested.append(name + QLatin1Char('|') + label + QLatin1Char('|') + ext);
        co_await delayMs(0); // the dialog is open for a turn of the event loop
        co_return answer;
    }
};

// Lets replies arrive and moves the test clock past each pending timer, until `done`.
bool drive(FakeClock& clock, const std::function<bool()>& done, int stepMs = 1000, int rounds = 400) {
    // The bound on rounds turns a condition that is never met into a false result instead of a
    // hang. With the defaults the clock can move up to 400 × 1000 ms.
    for (int i = 0; i < rounds && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // `done` is asked again because the events just handled may have met it. One more step of
        // the clock would then spoil a test that measures the elapsed time.
        if (!done() && clock.pendingTimers() > 0)
            clock.advanceMs(stepMs);
    }
    return done();
}

// Lets the panel calls still in flight finish before the fixture that serves them goes (or the
// test clock moves past their time-outs).
bool drain(const PaymentService& service) {
    // Waits in real time, up to 10 s, and leaves the test clock where it is, so no poll or
    // time-out on that clock comes due while replies arrive. False means that a request is still
    // open.
    return QTest::qWaitFor([&service] { return service.requestsInFlight() == 0; }, 10000);
}

// A payment service over the fake panel on the test clock, counting the cache clearings.
struct PaymentRig {
    // Has to come before `service`. Members are built in declaration order, and hooks() hands out
    // the address of the clock while the service is being constructed; in reverse, the service is
    // destroyed before the clock.
    FakeClock clock;
    int cacheClears = 0;
    PlanApi api;
    PaymentService service;
    PaymentRig(NetworkService* network, TokenService* tokens, const AppConfigService& config)
        : api(network, tokens, config), service(api, hooks()) {}
    // The hook keeps `this` and the address of `clock`, so the rig has to stay where it was built
    // for as long as the service lives. It is called from the constructor, when `service` does not
    // exist yet, and so touches just the members declared above it.
    PaymentHooks hooks() {
        PaymentHooks h;
        h.clearSubscriptionCache = [this] { ++cacheClears; };
        // The shared bus instance, not one of the rig's own, so that listeners outside the rig see
        // the purchase events that purchasedEvents() counts.
        h.events = SubscriptionEventBus::instance();
        h.clock = &clock;
        return h;
    }
};

// A payment page's state with recorders around it.
struct PageRig {
    // The account and the recorders are declared before `state`, which is given references to
    // them, so they outlive it when the rig goes.
    TestAccount account;
    FakeNavigator navigator;
    RecordingToasts toasts;
    RecordingOpener opener;
    int waitingShown = 0, waitingClosed = 0;
    QList<PaymentQrRequest> qrShown;
    // What the QR dialog reports when it closes. The default means closed without payment, so a
    // checkout that shows a code leaves the order unconfirmed.
    bool qrAnswer = false;
    std::unique_ptr<PaymentScreenState> state;
    void build(PaymentService& service, Order order) {
        PaymentPresenters p;
        p.showWaiting = [this] { ++waitingShown; };
        p.closeWaiting = [this] { ++waitingClosed; };
        // Nothing in here suspends, so the dialog counts as closed the moment it is shown and
        // pay() carries on with `qrAnswer`.
        p.showQr = [this](PaymentQrRequest r) -> QCoro::Task<bool> {
            qrShown.append(r);
            co_return qrAnswer;
        };
        state = std::make_unique<PaymentScreenState>(order, service, account, navigator, toasts, &opener, p);
        // Runs the load to its end before build() returns, so a test can select a method or pay
        // straight away.
        runTask(state->loadData());
    }
};

// A signed-in token-style account on the payment page of its unpaid ¥45.50 order for plan 2; the
// account's plan is the panel's.
struct PlanOrderPage {
    // The member order matters: the account is a reference into the fixture's panel, the rig uses
    // the fixture's network, and the page uses the rig's service. Destruction runs backwards, with
    // the page first and the fixture last.
    PanelFixture f{FakePanelFamily::v2board};
    FakeTokenPanel::Account& account = f.panel.addAccount(kEmail, QStringLiteral("pw"));
    PaymentRig rig{f.network.get(), &f.tokens, f.appConfig.service()};
    QString no;
    PageRig page;
    PlanOrderPage() {
        f.signIn(kEmail);
        // Amounts are in cents, so 4550 is the ¥45.50 the page shows. Signing in comes first
        // because build() below already loads the order as this user.
        no = f.panel.addOrder(account, {{"plan_id", 2}, {"total_amount", 4550}});
        FakeTokenPanel::Account* a = &account;
        // Looks up the panel's account at each call instead of storing a value, so a plan_id
        // changed in the panel is seen by the next read. The field has to hold a number for get()
        // to work.
        page.account.plan = [a] { return std::optional<qint64>(a->user["plan_id"].get<qint64>()); };
        page.build(rig.service, Order::numbered(no));
    }
};

int purchasedEvents(const QList<SubscriptionEvent>& events) {
    // One pass of the event loop lets events that are still queued arrive. The list is taken by
    // reference, so those late arrivals are counted below.
    QCoreApplication::processEvents();
    int n = 0;
    // Type and text both have to match. The text is the Chinese one, which is why init() fixes the
    // locale before each test.
    for (const auto& e : events)
        n +=
            e.type == SubscriptionEventType::purchased && e.message == QStringLiteral("套餐购买成功") ? 1 : 0;
    return n;
}
} // namespace

// Test data columns are stored in a QVariant, so addColumn and QFETCH need this type known to the
// meta-object system. The macro belongs at global scope and ahead of its first use.
Q_DECLARE_METATYPE(std::optional<QString>)

// The payment rules, the payment service, the payment page, the QR dialog, the PPanel wait, the
// deposit and gift-card pages, against the fake panels on the test clock.
class PaymentTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. The poll interval is a
    // global that qrDialog() sets to 100 ms and ppanelWait() to 16 minutes, so without the reset
    // one test would change the timing of the next.
    void init() {
        setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("zh_CN")));
        pay::pollIntervalMs = 3000;
    }

    void checkoutKinds_data() {
        // Kind and data are optionals, so "absent" is a different input from an empty text. The
        // last column names the one predicate that should hold, or "none".
        QTest::addColumn<std::optional<QString>>("kind");
        QTest::addColumn<std::optional<QString>>("data");
        QTest::addColumn<QString>("is");
        QTest::newRow("balance") << std::optional<QString>("-1") << std::optional<QString>() << "balance";
        QTest::newRow("0 with anything")
            << std::optional<QString>("0") << std::optional<QString>("abc") << "url";
        for (const char* k : {"url", "redirect", "link"})
            QTest::newRow(k) << std::optional<QString>(k) << std::optional<QString>("https://p.example")
                             << "url";
        QTest::newRow("1 https") << std::optional<QString>("1") << std::optional<QString>("https://p.example")
                                 << "url";
        QTest::newRow("1 http") << std::optional<QString>("1") << std::optional<QString>("http://p.example")
                                << "url";
        QTest::newRow("1 other") << std::optional<QString>("1") << std::optional<QString>("weixin://wxpay/x")
                                 << "qr";
        QTest::newRow("qrcode") << std::optional<QString>("qrcode") << std::optional<QString>("QR-BODY")
                                << "qr";
        // The kind alone decides here, so missing data still counts as a QR checkout. The page has
        // to handle that case itself; checkoutOutcomes() expects it to show the "unsupported"
        // toast.
        QTest::newRow("qrcode without data")
            << std::optional<QString>("qrcode") << std::optional<QString>() << "qr";
        QTest::newRow("stripe") << std::optional<QString>("stripe") << std::optional<QString>("x") << "none";
        QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>("x") << "none";
    }
    void checkoutKinds() {
        QFETCH(std::optional<QString>, kind);
        QFETCH(std::optional<QString>, data);
        QFETCH(QString, is);
        const CheckoutResult r{kind, data};
        // All three predicates are checked on each row, which also proves that no result falls
        // into two classes. For "none" all three have to be false.
        QCOMPARE(pay::isBalancePaidCheckout(r), is == QLatin1String("balance"));
        QCOMPARE(pay::isUrlCheckout(r), is == QLatin1String("url"));
        QCOMPARE(pay::isQrCheckout(r), is == QLatin1String("qr"));
    }

    void payAppLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("payApp");
        QTest::newRow("alipays scheme") << "alipays://platformapi/startapp?saId=10000007" << true;
        // URL schemes ignore case, so the capital W must not hide a pay-app link.
        QTest::newRow("scheme any case") << "Weixin://wxpay/bizpayurl?pr=abc" << true;
        QTest::newRow("alipay host") << "https://qr.alipay.com/bax01234" << true;
        QTest::newRow("alipay domain itself") << "https://alipay.com/x" << true;
        QTest::newRow("tenpay subdomain") << "https://wx.tenpay.com/cgi-bin/mmpayweb" << true;
        QTest::newRow("wechat app pay") << "https://pay.weixin.qq.com/x" << true;
        // The text ends in "alipay.com", but no dot stands before it. A plain comparison of
        // endings would accept this host, so the match has to respect the borders between labels.
        QTest::newRow("look-alike host") << "https://notalipay.com/x" << false;
        // Here the known domain stands at the front of the host, while the last labels decide whom
        // a host belongs to.
        QTest::newRow("suffix trick") << "https://alipay.com.evil.example/x" << false;
        QTest::newRow("web page") << "https://pay.example.com/submit" << false;
        QTest::newRow("not an address") << "just text" << false;
        QTest::newRow("empty") << "" << false;
    }
    void payAppLinks() {
        QFETCH(QString, link);
        QFETCH(bool, payApp);
        QCOMPARE(pay::isPayAppLink(link), payApp);
    }

    void returnAddressAndFileName() {
        QCOMPARE(pay::ppanelOrderReturnUrl(QStringLiteral("panel.example//"),
                                           QStringLiteral("https://api.example")),
                 QStringLiteral("https://panel.example/#/order"));
        // A scheme that is already there is kept, so http is not turned into https.
        QCOMPARE(pay::ppanelOrderReturnUrl(QStringLiteral("http://panel.example/"), QString()),
                 QStringLiteral("http://panel.example/#/order"));
        // Without a site address the API address is used, less its slashes and without the order
        // route.
        QCOMPARE(pay::ppanelOrderReturnUrl(QString(), QStringLiteral("https://api.example///")),
                 QStringLiteral("https://api.example"));
        // An API address made of slashes is empty once they are cut off. The result still has to
        // be an http link, so there is a further fallback.
        QVERIFY(pay::isHttpLink(pay::ppanelOrderReturnUrl(QString(), QStringLiteral("///"))));
        // The order number comes from the panel: it never reaches outside the chosen folder.
        QCOMPARE(pay::qrFileName(QStringLiteral("2026010112")), QStringLiteral("pay_qr_2026010112.png"));
        // The three slashes are dropped and the four dots left in front come out as one, which
        // gives ".etcx" and no way up the folder tree.
        QCOMPARE(pay::qrFileName(QStringLiteral("../../etc/x")), QStringLiteral("pay_qr_.etcx.png"));
        // The backslash, the colon and the line break are removed as well, since they are
        // separators or invalid in file names on some platforms.
        QCOMPARE(pay::qrFileName(QStringLiteral("a\\b:c\nd")), QStringLiteral("pay_qr_abcd.png"));
        QCOMPARE(pay::orderAmountText(1250), QStringLiteral("¥12.50"));
        QCOMPARE(pay::orderAmountText(std::nullopt), QStringLiteral("¥0"));
    }

    // Status, checkout and the purchase announcement against the token-style panel.
    void serviceAgainstPanel() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        QCOMPARE(runTask(rig.service.loadPaymentMethods()).size(), 2);
        // The status comes through unchanged for each value, and 3 is the one that counts as paid.
        // The other settled-looking values must not confirm an order.
        for (qint64 status : {0, 1, 2, 3, 4}) {
            const QString no =
                f.panel.addOrder(a, {{"plan_id", 1}, {"total_amount", 900}, {"status", status}});
            QCOMPARE(runTask(rig.service.getOrderStatus(no)), std::optional<qint64>(status));
            QCOMPARE(runTask(rig.service.isOrderPaid(no)), status == 3);
        }
        // An order the panel does not know yields no status instead of an error, and is then
        // treated as unpaid.
        QCOMPARE(runTask(rig.service.getOrderStatus(QStringLiteral("missing"))), std::nullopt);
        QVERIFY(!runTask(rig.service.isOrderPaid(QStringLiteral("missing"))));

        const QString pending = f.panel.addOrder(a, {{"plan_id", 1}, {"total_amount", 900}});
        const auto link = runTask(rig.service.startPayment(2, pending));
        QVERIFY(link && pay::isUrlCheckout(*link) && pay::isHttpLink(link->data.value_or(QString())));
        QCOMPARE(runTask(rig.service.startPayment(77, pending)), std::nullopt); // the panel refuses

        // Called directly, without an order: it clears the cache once and announces one purchase.
        // The later tests rely on these two counts to tell whether a payment was confirmed once or
        // twice.
        rig.service.onPaymentSuccess();
        QCOMPARE(rig.cacheClears, 1);
        QCOMPARE(purchasedEvents(f.events), 1);
    }

    // The plan-change wait: 20 reads, 1 s then 3 s apart, on the test clock.
    void planChangeWait() {
        PanelFixture f(FakePanelFamily::v2board);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        int reads = 0;
        // Makes a reader that answers with the same plan at each call and counts its calls.
        // `value` is copied into the lambda, because the parameter is gone by the time the service
        // calls it.
        const auto reader = [&reads](std::optional<qint64> value) {
            return [&reads, value]() -> QCoro::Task<std::optional<qint64>> {
                ++reads;
                co_return value;
            };
        };
        // The first read already gives the wanted plan 7, so the wait ends without a pause and
        // leaves no timer on the clock.
        QVERIFY(runTask(rig.service.waitForPlanChange(reader(7), 7)));
        QCOMPARE(reads, 1);
        QCOMPARE(rig.clock.pendingTimers(), 0);

        LogCapture log;
        reads = 0;
        const qint64 start = rig.clock.nowMs();
        bool done = false, result = true;
        // The coroutine gets what it needs as parameters, not captures. Captures belong to the
        // lambda object, a temporary that is destroyed at the end of this statement, while
        // parameters live on in the coroutine frame. The task itself is dropped; a QCoro task
        // starts at once and keeps running without its handle.
        [](PaymentService& s, std::function<QCoro::Task<std::optional<qint64>>()> r, bool& d,
           bool& out) -> QCoro::Task<> {
            out = co_await s.waitForPlanChange(r, 7);
            d = true;
        }(rig.service, reader(3), done, result);
        // The 1000 ms step divides both the 1 s and the 3 s pauses, so the clock lands exactly on
        // each timer and the elapsed time below has no overshoot.
        QVERIFY(drive(rig.clock, [&] { return done; }));
        QVERIFY(!result);
        QCOMPARE(reads, 20);
        // Twenty reads have nineteen pauses between them: five of 1 s and fourteen of 3 s make
        // 47,000 ms. There is no pause after the last read.
        QCOMPARE(rig.clock.nowMs() - start, qint64(5 * 1000 + 14 * 3000));
        QVERIFY(log.contains(QStringLiteral("(尝试 20/20)")));
        QVERIFY(log.contains(QStringLiteral("套餐变更确认超时")));

        // An error of the reader ends the wait and reaches the caller.
        const auto failing = []() -> QCoro::Task<std::optional<qint64>> {
            throw std::runtime_error("boom");
            // Not reached, but it makes the lambda a coroutine. The exception is then stored in
            // the task and comes out where it is awaited, not at the call.
            co_return std::nullopt;
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(rig.service.waitForPlanChange(failing, 7)));
    }

    // A fully deducted order: the balance card, a checkout without a method, confirmed at once.
    void balanceCoveredOrder() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        // The page adds the parts back together for the full price: 0 due + 1500 from the balance
        // + 300 surplus = 1800 cents, shown as ¥18.00. The zero refund gives an empty text instead
        // of a ¥0 line.
        const QString no = f.panel.addOrder(a, {{"plan_id", 2},
                                                {"total_amount", 0},
                                                {"balance_amount", 1500},
                                                {"surplus_amount", 300},
                                                {"refund_amount", 0}});
        PageRig page;
        // The account already has plan 2, the one being bought, so the wait for the plan ends at
        // its first read and the test never has to move the clock.
        page.account.plan = [] { return std::optional<qint64>(2); };
        page.build(rig.service, Order::numbered(no));
        QVERIFY(!page.state->isLoading());
        QVERIFY(page.state->isZeroAmount());
        QVERIFY(page.state->selectedMethodId()); // selected, though hidden behind the balance card
        QVERIFY(page.state->showsBreakdown());
        QCOMPARE(page.state->fullPriceText(), QStringLiteral("¥18.00"));
        QCOMPARE(page.state->balanceDeductionText(), QStringLiteral("-¥15.00"));
        QCOMPARE(page.state->surplusDeductionText(), QStringLiteral("-¥3.00"));
        QCOMPARE(page.state->refundText(), QString());
        QCOMPARE(page.state->payButtonText(), currentMessages().confirmPayment());
        QVERIFY(page.toasts.shown.isEmpty());

        runTask(page.state->pay());
        QTRY_COMPARE(page.navigator.popped.size(), 1);
        QCOMPARE(page.navigator.popped[0], QVariant(true));
        const Json body =
            json::parse(f.panel.requestsTo("/api/v1/user/order/checkout").last().body).value_or(Json());
        // Although a method is selected, the request must not name it, since nothing is left to
        // pay through it.
        QVERIFY(!body.contains("method"));
        QVERIFY(page.toasts.has(ToastKind::success, currentMessages().paymentSuccessful()));
        QCOMPARE(purchasedEvents(f.events), 1);
        QCOMPARE(rig.cacheClears, 1);
    }

    // A payment in the browser: the waiting dialog, the 3 s poll, and one confirmation when the poll
    // and the user's own report both see the order paid.
    void browserPaymentAndPoll() {
        PlanOrderPage order;
        PanelFixture& f = order.f;
        PaymentRig& rig = order.rig;
        PageRig& page = order.page;
        const QString no = order.no;
        QCOMPARE(page.state->amountDueText(), QStringLiteral("¥45.50"));
        QCOMPARE(page.state->handlingFeeText(), QString()); // Alipay: no fee
        QVERIFY(!page.state->showsBreakdown());
        page.state->selectMethod(2);  // EPay: a web payment page
        page.state->selectMethod(99); // not offered: ignored
        QCOMPARE(page.state->selectedMethodId(), std::optional<qint64>(2));
        // EPay adds ¥1.00 and 1.5 %: round(45.50 × 1.5 % + 1.00) = ¥1.68, as the checkout does.
        QCOMPARE(page.state->handlingFeeText(), QStringLiteral("¥1.68"));
        QCOMPARE(page.state->payButtonText(), currentMessages().payNowAmount(QStringLiteral("¥47.18")));
        runTask(page.state->pay());
        // The panel's record of a charge is the order number and the amount in cents. 4550 + 168 =
        // 4718 shows that the fee on the page and the one at the checkout agree.
        QCOMPARE(f.panel.charges, QStringList{no + QStringLiteral(" 4718")});
        // The order, read again, carries the fee it was charged with.
        const auto charged = runTask(rig.service.loadOrderDetail(no));
        QVERIFY(charged);
        QCOMPARE(orderAmountText(*charged), QStringLiteral("¥47.18"));
        QCOMPARE(page.opener.opened.size(), 1);
        QCOMPARE(page.waitingShown, 1);
        QVERIFY(page.state->isPolling());
        QVERIFY(!page.state->isPaying()); // the page does not wait for the dialog

        const int before = f.panel.requestsTo("/api/v1/user/order/detail").size();
        // Exactly one poll interval, so one tick comes due and one more status request is
        // expected.
        rig.clock.advanceMs(3000);
        QTRY_COMPARE(f.panel.requestsTo("/api/v1/user/order/detail").size(), before + 1);
        // The answer of this tick has to be in before the user's report, so that the toast checked
        // next comes from an order that is still unpaid.
        QVERIFY(drain(rig.service));
        runTask(page.state->reportPaid());
        QCOMPARE(page.toasts.last(), currentMessages().paymentNotComplete());
        QVERIFY(page.navigator.popped.isEmpty());

        QVERIFY(f.panel.markOrderPaid(no));
        QVERIFY(drain(rig.service));
        // Makes the next tick due and starts the report right after it, without waiting in
        // between, so both requests find the paid order at about the same time.
        rig.clock.advanceMs(3000);
        QCoro::Task<> report = page.state->reportPaid();
        QTRY_VERIFY(!page.navigator.popped.isEmpty());
        runTask(std::move(report));
        QCoreApplication::processEvents();
        // The whole list is compared: a second confirmation would add another entry and fail here.
        // The pass through the event loop above gives such a late one the chance to show up.
        QCOMPARE(page.navigator.popped, QList<QVariant>{QVariant(true)});
        QVERIFY(!page.state->isPolling());
        // Closing the dialog may be asked for more than once, by the poll and by the report, so
        // the count has a lower bound only.
        QVERIFY(page.waitingClosed >= 1);
        QCOMPARE(purchasedEvents(f.events), 1);
        QCOMPARE(rig.clock.pendingTimers(), 0);
        QVERIFY(drain(rig.service));
    }

    // The poll and "I have paid" both see the order paid while the first confirmation still reads
    // the account: the payment is confirmed once (one page close, one purchase event).
    void paidSeenByPollAndReportConfirmsOnce() {
        PlanOrderPage order;
        PanelFixture& f = order.f;
        PaymentRig& rig = order.rig;
        PageRig& page = order.page;
        const QString no = order.no;
        page.state->selectMethod(2);
        runTask(page.state->pay());
        QVERIFY(page.state->isPolling());

        // Held open until finish() below. It is set after pay() has returned, so the next account
        // read, the one made by the confirmation, is the one that stops here.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        page.account.gate = gate;
        QVERIFY(f.panel.markOrderPaid(no));
        QVERIFY(drain(rig.service));
        rig.clock.advanceMs(3000);
        QTRY_VERIFY(page.state->isConfirming()); // the poll saw it paid and waits on the account
        // The first confirmation has already started its read and is counted in this number.
        const int reads = page.account.fetches;
        // The user's report sees it paid too; it must not start a second confirmation.
        runTask(page.state->reportPaid(), 10000);
        // The report has returned although the gate is still shut, so it did not wait for the
        // running confirmation. The unchanged count shows that it did not begin one of its own
        // either.
        QCOMPARE(page.account.fetches, reads);
        gate->finish();
        QTRY_VERIFY(!page.navigator.popped.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(page.navigator.popped, QList<QVariant>{QVariant(true)});
        QCOMPARE(purchasedEvents(f.events), 1);
        QVERIFY(drain(rig.service));
    }

    // What each kind of checkout result opens.
    void checkoutOutcomes_data() {
        // Both columns hold JSON text, so a row can tell the number 0 from the string "0" and can
        // send null. An empty kind is the mark for a refused checkout.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("alipay link") << QByteArray("0") << QByteArray("\"https://qr.alipay.com/bax0x\"")
                                     << "payApp";
        QTest::newRow("pay-app scheme")
            << QByteArray("\"url\"") << QByteArray("\"alipays://platformapi/x\"") << "payApp";
        QTest::newRow("web page") << QByteArray("\"redirect\"") << QByteArray("\"https://pay.example/x\"")
                                  << "browser";
        // No kind at all, but the data is a web address, and that is enough to open it in the
        // browser.
        QTest::newRow("bare link text")
            << QByteArray("null") << QByteArray("\"https://pay.example/y\"") << "browser";
        QTest::newRow("1 with QR data")
            << QByteArray("1") << QByteArray("\"weixin://wxpay/bizpayurl?pr=a\"") << "qr";
        QTest::newRow("qrcode") << QByteArray("\"qrcode\"") << QByteArray("\"QR-BODY\"") << "qr";
        QTest::newRow("qrcode without data")
            << QByteArray("\"qrcode\"") << QByteArray("null") << "unsupported";
        QTest::newRow("unknown kind") << QByteArray("\"stripe\"") << QByteArray("\"x\"") << "unsupported";
        QTest::newRow("refused") << QByteArray() << QByteArray() << "failed";
    }
    void checkoutOutcomes() {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, data);
        QFETCH(QString, outcome);
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        // An empty kind cannot be parsed as JSON, so for the refused row the method gets no
        // checkout fields, and the checkout request is answered with status 500 instead.
        if (kind.isEmpty())
            f.panel.paymentMethods = Json::array({Json{{"id", 9}, {"name", "X"}, {"payment", "X"}}});
        else
            f.panel.paymentMethods = Json::array({Json{{"id", 9},
                                                       {"name", "X"},
                                                       {"payment", "X"},
                                                       {"checkout_kind", Json::parse(kind.toStdString())},
                                                       {"checkout_data", Json::parse(data.toStdString())}}});
        if (kind.isEmpty())
            f.panel.script("POST", "/api/v1/user/order/checkout", TestResponse::text("down", 500));
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        const QString no = f.panel.addOrder(a, {{"plan_id", 1}, {"total_amount", 900}});
        PageRig page;
        page.build(rig.service, Order::numbered(no));
        runTask(page.state->pay());
        const S& s = currentMessages();
        // A pay-app link goes through the same dialog as a QR code and differs by the `payApp`
        // flag. It is shown as a code first, so the opener stays unused for it.
        QCOMPARE(page.qrShown.size(),
                 outcome == QLatin1String("qr") || outcome == QLatin1String("payApp") ? 1 : 0);
        if (!page.qrShown.isEmpty()) {
            QCOMPARE(page.qrShown[0].payApp, outcome == QLatin1String("payApp"));
            QCOMPARE(page.qrShown[0].tradeNo, no);
            QCOMPARE(page.qrShown[0].amountText, QStringLiteral("¥9.00"));
        }
        QCOMPARE(page.opener.opened.size(), outcome == QLatin1String("browser") ? 1 : 0);
        QCOMPARE(page.waitingShown, outcome == QLatin1String("browser") ? 1 : 0);
        if (outcome == QLatin1String("unsupported"))
            QCOMPARE(page.toasts.last(), s.unsupportedPaymentType());
        if (outcome == QLatin1String("failed"))
            QCOMPARE(page.toasts.last(), s.initiatePaymentFailed());
        // Whatever happened, nothing was confirmed and the page may try again.
        QVERIFY(page.navigator.popped.isEmpty());
        QVERIFY(!page.state->isPaying());
        // The QR rows end with the dialog's default answer of "not paid", and the browser row has
        // merely opened a page. In both cases the user can start again, with another method for
        // instance.
        QVERIFY(page.state->canPay());
    }

    // Closing the page or the waiting dialog's cancel stops the poll at once.
    void closingStopsPoll() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        Order order = Order::numbered(f.panel.addOrder(a, {{"plan_id", 1}, {"total_amount", 900}}));
        PageRig page;
        page.build(rig.service, order);
        page.state->selectMethod(2);
        runTask(page.state->pay());
        QVERIFY(page.state->isPolling());
        // Stops the poll but leaves the page usable; the second pay() below, on the same order,
        // proves it.
        page.state->cancelWaiting();
        QVERIFY(!page.state->isPolling());
        QCOMPARE(rig.clock.pendingTimers(), 0);
        QVERIFY(page.state->canPay());

        runTask(page.state->pay());
        QVERIFY(page.state->isPolling());
        // One timer, not two: nothing of the cancelled first poll is left beside the new one.
        QCOMPARE(rig.clock.pendingTimers(), 1);
        page.state.reset();
        QCOMPARE(rig.clock.pendingTimers(), 0);
        const int before = f.panel.requestsTo("/api/v1/user/order/detail").size();
        // Thirty seconds would hold ten ticks of the 3 s poll. The request count has to stay as it
        // was, since the state that owned the poll is gone.
        rig.clock.advanceMs(30'000);
        QCoreApplication::processEvents();
        QCOMPARE(f.panel.requestsTo("/api/v1/user/order/detail").size(), before);
    }

    // A top-up announces no plan purchase; a refresh that fails is not reported as success.
    void afterPaymentOutcomes() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        // A top-up is an order with plan id 0 and period "deposit". With nothing due it is
        // confirmed right at the checkout.
        const QString deposit =
            f.panel.addOrder(a, {{"plan_id", 0}, {"period", "deposit"}, {"total_amount", 0}});
        PageRig top;
        top.build(rig.service, Order::numbered(deposit));
        runTask(top.state->pay());
        QTRY_COMPARE(top.navigator.popped.size(), 1);
        // One read and no wait for a plan: the account has none here and the clock is not moved,
        // so a plan wait could not have finished.
        QCOMPARE(top.account.fetches, 1);
        QCOMPARE(purchasedEvents(f.events), 0);
        QVERIFY(top.toasts.has(ToastKind::success, currentMessages().paymentSuccessful()));

        const QString plan = f.panel.addOrder(a, {{"plan_id", 2}, {"total_amount", 0}});
        PageRig broken;
        // The first read throws, which ends the plan wait at once, as planChangeWait() shows. The
        // page has to take the error in itself; otherwise runTask() would pass it on to the test.
        broken.account.failFetch = true;
        broken.build(rig.service, Order::numbered(plan));
        LogCapture log;
        runTask(broken.state->pay());
        QTRY_COMPARE(broken.navigator.popped.size(), 1);
        QCOMPARE(broken.navigator.popped[0], QVariant(true)); // the order is paid all the same
        QVERIFY(!broken.toasts.has(ToastKind::success, currentMessages().paymentSuccessful()));
        QVERIFY(broken.toasts.has(ToastKind::error, currentMessages().paymentReceivedRefreshFailed()));
        QVERIFY(log.contains(QStringLiteral("[PaymentScreen] 刷新用户信息失败: ")));
    }

    // Leaving the page while it waits for the plan to change ends the re-reads; the paid plan is
    // still announced (cache cleared, purchase event) and the loading toast goes.
    void leavingDuringThePlanWaitStillAnnounces() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        const QString plan = f.panel.addOrder(a, {{"plan_id", 2}, {"total_amount", 0}});
        PageRig page;
        page.build(rig.service, Order::numbered(plan));
        // The account has no plan, so after its first re-read the confirmation waits for a timer
        // on the test clock. The task is kept because it has to outlive the page.
        QCoro::Task<> paying = page.state->pay();
        QTRY_COMPARE(page.account.fetches, 1); // the first re-read; the next waits on the clock
        QVERIFY(page.toasts.has(ToastKind::loading, currentMessages().updatingAccountInfo()));
        const int hiddenBefore = page.toasts.hidden;
        // Destroys the state while its own pay() is suspended. What runs after the wait therefore
        // must not touch the state any more, but still has to clear the cache, announce the plan
        // and hide the toast.
        page.state.reset();
        drive(rig.clock, [&] { return rig.cacheClears > 0; });
        runTask(std::move(paying));
        QCOMPARE(rig.cacheClears, 1);
        QCOMPARE(purchasedEvents(f.events), 1);
        // Still the single read from before the page closed: the rest of the twenty tries was
        // given up.
        QCOMPARE(page.account.fetches, 1);
        QCOMPARE(page.toasts.hidden, hiddenBefore + 1);
        QVERIFY(page.navigator.popped.isEmpty());
        QVERIFY(drain(rig.service));
    }

    // The QR dialog: its poll closes it once the order is paid; the code saved as an 800 x 800 PNG
    // carries the payload; a cancelled save leaves nothing.
    void qrDialog() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        const QString no = f.panel.addOrder(a, {{"plan_id", 1}, {"total_amount", 900}});
        const QString payload = QStringLiteral("https://qr.alipay.com/bax0abcdef0123456789");
        RecordingToasts toasts;
        RecordingOpener opener;
        TestSaveDialog dialog;
        QList<bool> closed;
        auto state = std::make_unique<PaymentQrState>(
            PaymentQrRequest{no, payload, true, QStringLiteral("¥9.00")}, rig.service, toasts, &opener,
            &dialog, [&closed](bool paid) { closed.append(paid); });
        // The clock stands still until the second dialog state is built, so this poll has no tick
        // in the first half. The "not complete" toast further down comes from checkPaid() alone.
        state->startPolling();

        // Cancelled: no file, no toast, the button back.
        runTask(state->saveQr());
        QCOMPARE(dialog.suggested,
                 QStringList{QStringLiteral("pay_qr_") + no + QStringLiteral(".png|PNG|png")});
        QVERIFY(toasts.shown.isEmpty());
        QVERIFY(!state->isSaving());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("code.png"));
        dialog.answer = path;
        // Suspended while its dialog is open, so the second call finds a save in progress and
        // returns without asking. That makes two questions in all: the cancelled one and this one.
        QCoro::Task<> first = state->saveQr();
        runTask(state->saveQr()); // a second tap while the first runs does nothing
        runTask(std::move(first));
        QCOMPARE(dialog.suggested.size(), 2);
        QCOMPARE(toasts.last(), currentMessages().qrCodeSaved());
        const QImage image(path);
        QCOMPARE(image.size(), QSize(800, 800));
        // Read the modules back: the quiet margin is white, and each module's centre matches the code
        // of the payload.
        const QrMatrix expected = encodeQr(payload);
        QVERIFY(!expected.isEmpty());
        // Eight more modules leave a quiet margin of four on each side, and the integer division
        // keeps modules at whole pixels. With 29 modules, for example, a cell is 800 / 37 = 21
        // pixels and the origin (800 − 609) / 2 = 95, so the rounding loss goes into the margin.
        const int cell = 800 / (expected.size + 8);
        const int origin = (800 - cell * expected.size) / 2;
        QCOMPARE(image.pixelColor(origin / 2, origin / 2), QColor(Qt::white));
        int wrong = 0;
        for (int y = 0; y < expected.size; ++y)
            for (int x = 0; x < expected.size; ++x) {
                // Sampled at the centre of the module, away from its edges, with 128 as the border
                // between dark and light.
                const bool darkPixel =
                    qGray(image.pixel(origin + x * cell + cell / 2, origin + y * cell + cell / 2)) < 128;
                wrong += darkPixel != expected.at(x, y) ? 1 : 0;
            }
        QCOMPARE(wrong, 0);
        // The comparison above takes encodeQr() as the truth and cannot notice a mistake in it.
        // This check reads the text back from the pixels with a decoder of its own.
        QCOMPARE(decodeQrPayload(image), payload);

        state->openLink();
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(payload)});

        runTask(state->checkPaid());
        QCOMPARE(toasts.last(), currentMessages().paymentNotComplete());
        QVERIFY(closed.isEmpty());

        // Paid: overlapping ticks and a manual check close the dialog once, with true. The ticks
        // come closer together here than any request's time-out.
        QVERIFY(f.panel.markOrderPaid(no));
        QVERIFY(drain(rig.service));
        // The old state goes first, and its timer with it, so the new interval applies to a single
        // poll on the clock.
        state.reset();
        pay::pollIntervalMs = 100;
        state = std::make_unique<PaymentQrState>(PaymentQrRequest{no, payload, true, QStringLiteral("¥9.00")},
                                                 rig.service, toasts, &opener, &dialog,
                                                 [&closed](bool paid) { closed.append(paid); });
        state->startPolling();
        // The manual check is in flight when two ticks follow, so up to three answers can report
        // the paid order to one dialog.
        QCoro::Task<> manual = state->checkPaid();
        rig.clock.advanceMs(100);
        rig.clock.advanceMs(100);
        QTRY_VERIFY(!closed.isEmpty());
        runTask(std::move(manual));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Exactly one entry. It also shows that destroying the first state reported nothing.
        QCOMPARE(closed, QList<bool>{true});
        QCOMPARE(rig.clock.pendingTimers(), 0);

        // Closed by the user: false, and its poll is gone with it.
        auto other = std::make_unique<PaymentQrState>(PaymentQrRequest{no, QStringLiteral("QR"), false, {}},
                                                      rig.service, toasts, &opener, &dialog,
                                                      [&closed](bool paid) { closed.append(paid); });
        other->startPolling();
        QCOMPARE(rig.clock.pendingTimers(), 1);
        other->close();
        // The order is already paid at this point. close() still reports false, because it passes
        // on what the user did and does not ask for the status.
        QCOMPARE(closed.last(), false);
        QCOMPARE(rig.clock.pendingTimers(), 0);
        QVERIFY(drain(rig.service));
    }

    // The PPanel wait: finished is paid, closed or 15 minutes are not.
    void ppanelWait() {
        PpanelFixture f;
        auto& a = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        RecordingToasts toasts;
        // 1 paid, 0 not paid, -1 settled other than once or left a timer behind. The clock moves to
        // the first tick only; its status read then settles the wait.
        const auto waitFor = [&](const QString& no) -> int {
            PaymentWaitState wait(no, rig.service, toasts);
            // Connected before start(), so a result signalled right away would be counted too.
            QSignalSpy settled(&wait, &PaymentWaitState::settled);
            wait.start();
            rig.clock.advanceMs(pay::pollIntervalMs);
            // Distinguishes a wait that did not end within 10 s of real time (−2) from one that
            // ended wrongly (−1), so a failed comparison tells which it was.
            if (!QTest::qWaitFor([&] { return !settled.isEmpty(); }, 10000))
                return -2;
            // The wait object is local to this lambda, so its requests have to be finished before
            // it goes.
            if (!drain(rig.service))
                return -1;
            if (settled.size() != 1 || rig.clock.pendingTimers() != 0)
                return -1;
            return settled[0][0].toBool() ? 1 : 0;
        };
        // Status 1 is an order still waiting for its payment and 3 is a closed one. Closed has to
        // settle the wait as unpaid, instead of polling on to the time limit.
        const QString paid = f.panel.addOrder(a, {{"status", 1}});
        QVERIFY(f.panel.markOrderPaid(paid));
        QCOMPARE(waitFor(paid), 1);
        const QString closedOrder = f.panel.addOrder(a, {{"status", 3}});
        QCOMPARE(waitFor(closedOrder), 0);
        // Never paid: the 15-minute limit ends it (no poll falls before it here).
        const QString never = f.panel.addOrder(a, {{"status", 1}});
        // Longer than the 15-minute limit, so the limit is the first timer to come due and no
        // status request mixes in. It has to be set before the wait starts its poll.
        pay::pollIntervalMs = 16 * 60 * 1000;
        PaymentWaitState wait(never, rig.service, toasts);
        QSignalSpy settled(&wait, &PaymentWaitState::settled);
        wait.start();
        // One millisecond short of the limit, to pin it down exactly: nothing may settle here, and
        // the next millisecond has to.
        rig.clock.advanceMs(15 * 60 * 1000 - 1);
        QVERIFY(settled.isEmpty());
        rig.clock.advanceMs(1);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled[0][0].toBool(), false);
        // Settling by the limit also has to remove the poll timer, which would otherwise come due
        // a minute later.
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }

    // The fee each family adds for a method: token style rounds total × percent + fixed when
    // either is set; PPanel truncates what its fee mode names.
    void methodFees_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("fixed");
        QTest::addColumn<double>("percent");
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<qint64>("token"); // -1: none
        QTest::addColumn<qint64>("ppanel");
        // Amounts are in cents. 5000 × 3 % = 150, plus the fixed 30, makes 180 for both families.
        QTest::newRow("both parts") << 3 << qint64(30) << 3.0 << qint64(5000) << qint64(180) << qint64(180);
        // The token style does not look at the mode and stays at 180, while PPanel takes just the
        // part the mode names: 150 here and 30 in the next row.
        QTest::newRow("percent mode") << 1 << qint64(30) << 3.0 << qint64(5000) << qint64(180) << qint64(150);
        QTest::newRow("fixed mode") << 2 << qint64(30) << 3.0 << qint64(5000) << qint64(180) << qint64(30);
        QTest::newRow("no mode") << 0 << qint64(30) << 3.0 << qint64(5000) << qint64(180) << qint64(0);
        // 333 × 3 % = 9.99, which the token style rounds to 10 and PPanel cuts to 9.
        QTest::newRow("rounds or cuts") << 1 << qint64(0) << 3.0 << qint64(333) << qint64(10) << qint64(9);
        // The token style reports "no fee" as an empty value, the −1 of this table, and PPanel as
        // a plain 0.
        QTest::newRow("no fee") << 0 << qint64(0) << 0.0 << qint64(5000) << qint64(-1) << qint64(0);
        // On a free order the token style still adds the fixed 30, while PPanel charges nothing.
        QTest::newRow("free order") << 3 << qint64(30) << 3.0 << qint64(0) << qint64(30) << qint64(0);
    }
    void methodFees() {
        QFETCH(int, mode);
        QFETCH(qint64, fixed);
        QFETCH(double, percent);
        QFETCH(qint64, cents);
        QFETCH(qint64, token);
        QFETCH(qint64, ppanel);
        PaymentMethod m;
        m.feeMode = mode;
        m.handlingFeeFixed = fixed;
        m.handlingFeePercent = percent;
        QCOMPARE(m.tokenHandlingFee(cents).value_or(-1), token);
        QCOMPARE(m.ppanelFee(cents), ppanel);
    }

    void depositAmounts() {
        PanelFixture f(FakePanelFamily::v3board);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        PpanelPlanApi ppanel(f.network.get(), &f.tokens);
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        TestAccount ports;
        ports.amounts = {10, 50, 100};
        FakeNavigator nav;
        RecordingToasts toasts;
        // No opener and no presenters are passed: the calls in this test stop at checking the
        // amount and get as far as neither.
        DepositState d(rig.api, ppanel, sspanel, rig.service, ports, nav, toasts, nullptr, {});
        QCOMPARE(d.amount(), std::nullopt);
        // Zero parses as a number but is not a valid amount, so submit() ends with the toast and
        // creates no order.
        d.setAmountText(QStringLiteral("0"));
        QVERIFY(!d.hasValidAmount());
        QCOMPARE(d.submitText(), currentMessages().selectOrEnterAmount());
        runTask(d.submit());
        QCOMPARE(toasts.last(), currentMessages().enterDepositAmount());
        // Characters that are not digits are dropped from the input, so "5a0" becomes "50" instead
        // of being rejected.
        d.setAmountText(QStringLiteral("5a0"));
        QCOMPARE(d.amountText(), QStringLiteral("50"));
        // A preset and a typed amount exclude each other: choosing one clears the text, and
        // useCustomAmount() clears the preset. Neither brings the former value back, so the amount
        // is empty after the switch.
        d.selectPreset(100);
        QCOMPARE(d.amountText(), QString());
        QCOMPARE(d.amount(), std::optional<long long>(100));
        d.useCustomAmount();
        QCOMPARE(d.selectedPreset(), std::nullopt);
        QCOMPARE(d.amount(), std::nullopt);
        // Sixteen digits are cut to twelve, which still fits a 64-bit integer after the conversion
        // to cents.
        d.setAmountText(QStringLiteral("1234567890123456"));
        QCOMPARE(d.amountText().size(), 12);
    }

    // A token-style top-up goes through the payment page and closes with true once it is paid.
    void depositTokenStyle() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        PpanelPlanApi ppanel(f.network.get(), &f.tokens);
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        TestAccount ports;
        ports.type = PanelType::v3board;
        FakeNavigator nav;
        RecordingToasts toasts;
        DepositState d(rig.api, ppanel, sspanel, rig.service, ports, nav, toasts, nullptr, {});
        d.setAmountText(QStringLiteral("50"));
        // Stays suspended while the payment page is open, so the test keeps the task and plays the
        // part of that page itself.
        QCoro::Task<> submitting = d.submit();
        QTRY_COMPARE(nav.pushed, QStringList{QStringLiteral("/payment")});
        QVERIFY(d.isSubmitting());
        // The user types whole yuan and the panel is sent cents: 50 becomes 5000.
        QCOMPARE(f.lastBody("/api/v1/user/order/save").value("deposit_amount", 0), 5000);
        const Order order = nav.lastArgument.value<Order>();
        QVERIFY(!order.tradeNo.isEmpty());
        // Plan id 0 tells the payment page that this is a top-up, so it will not wait for a new
        // plan.
        QCOMPARE(order.planId, std::optional<qint64>(0));
        // The pushed page closes with "paid". That result resumes submit(), which shows the toast
        // and closes the deposit page.
        nav.resolve(true);
        runTask(std::move(submitting));
        QCOMPARE(nav.popped, QList<QVariant>{QVariant(true)});
        QCOMPARE(toasts.last(), currentMessages().depositSuccessful());
        QTRY_COMPARE(ports.fetches, 1);
    }

    // PPanel: the methods offered, the recharge order, its checkout link and the wait.
    void depositPpanel() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        PpanelPlanApi ppanel(f.network.get(), &f.tokens);
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        TestAccount ports;
        ports.type = PanelType::ppanel;
        FakeNavigator nav;
        RecordingToasts toasts;
        RecordingOpener opener;
        QStringList waited;
        bool answer = false;
        DepositPresenters p;
        // Captures by reference, so a copy of the presenters held by the state still sees `answer`
        // when the test changes it between the two submissions.
        p.waitForPpanelPayment = [&](QString no) -> QCoro::Task<bool> {
            waited.append(no);
            co_return answer;
        };
        DepositState d(rig.api, ppanel, sspanel, rig.service, ports, nav, toasts, &opener, p);
        runTask(d.loadPpanelPaymentMethods());
        QStringList keys;
        for (const DepositMethod& m : d.methods())
            keys.append(m.key);
        QCOMPARE(keys, (QStringList{"3", "4"})); // never the balance
        d.setAmountText(QStringLiteral("50"));
        QCOMPARE(d.feeText(), QString()); // Alipay: no fee
        // Stripe's fee mode 1 takes its 3 % and leaves its fixed amount out.
        d.selectMethod(QStringLiteral("4"));
        const S& s = currentMessages();
        // 3 % of ¥50.00 is ¥1.50, which makes ¥51.50. The fixed amount has no part in it, in line
        // with the mode rule checked in methodFees().
        QCOMPARE(d.feeText(), s.handlingFee(QStringLiteral("¥1.50")) + QStringLiteral(" · ") +
                                  s.totalAmountLabel(QStringLiteral("¥51.50")));
        runTask(d.submit());
        const Json body = f.lastBody("/v1/public/order/recharge");
        // The request carries the amount without the fee. The panel adds it, as the charge of 5150
        // below shows, so sending the total would charge the fee twice.
        QCOMPARE(body.value("amount", 0), 5000);
        QCOMPARE(body.value("payment", 0), 4);
        QCOMPARE(f.panel.charges.size(), 1);
        QVERIFY(f.panel.charges.last().endsWith(QLatin1String(" 5150")));
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(waited.size(), 1);
        QVERIFY(nav.popped.isEmpty()); // not paid: the page stays
        answer = true;
        runTask(d.submit());
        QCOMPARE(nav.popped, QList<QVariant>{QVariant(true)});
        // One read after two submissions: the unpaid first one refreshed nothing.
        QCOMPARE(ports.fetches, 1);
        QCOMPARE(purchasedEvents(f.events), 0);

        // Nothing left to pay with: the choose-a-method toast, nothing sent.
        f.panel.paymentMethods = Json::array({f.panel.paymentMethods[0]});
        DepositState none(rig.api, ppanel, sspanel, rig.service, ports, nav, toasts, &opener, p);
        runTask(none.loadPpanelPaymentMethods());
        QVERIFY(none.methods().isEmpty());
        none.setAmountText(QStringLiteral("50"));
        // Taken just before the submission, because the two earlier ones have already left
        // requests in the log.
        const int sent = f.panel.requestsTo("/v1/public/order/recharge").size();
        runTask(none.submit());
        QCOMPARE(toasts.last(), currentMessages().selectPaymentMethod());
        QCOMPARE(f.panel.requestsTo("/v1/public/order/recharge").size(), sent);
    }

    // SSPanel-Metron: the chosen payment type, the amount with two decimals, the page closes at once.
    void depositSspanel() {
        SspanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PaymentRig rig(f.network.get(), &f.tokens, f.appConfig.service());
        PpanelPlanApi ppanel(f.network.get(), &f.tokens);
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        TestAccount ports;
        ports.type = PanelType::sspanelMetron;
        ports.sspanelMethods = {{"balance", "余额", std::nullopt},
                                {"pay_alipay", "支付宝", std::nullopt},
                                {"pay_wxpay", "微信", std::nullopt}};
        FakeNavigator nav;
        RecordingToasts toasts;
        RecordingOpener opener;
        DepositState d(rig.api, ppanel, sspanel, rig.service, ports, nav, toasts, &opener, {});
        QCOMPARE(d.methods().size(), 2);
        // The balance is filtered out and the first method left is preselected, with no load call,
        // since the list comes from the account.
        QCOMPARE(d.selectedMethod(), std::optional<QString>("pay_alipay"));
        d.selectMethod(QStringLiteral("pay_wxpay"));
        d.setAmountText(QStringLiteral("50"));
        runTask(d.submit());
        const QByteArray form = f.panel.requestsTo("/user/payment/purchase").last().body;
        QVERIFY(form.contains("pay_wxpay"));
        QVERIFY(form.contains("50.00"));
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(toasts.last(), currentMessages().completePaymentInBrowser());
        // Closes with an empty result instead of true: the browser has been opened, but nothing
        // here knows yet whether the payment went through.
        QCOMPARE(nav.popped, QList<QVariant>{QVariant()});
        QTRY_COMPARE(ports.fetches, 1);
    }

    // The gift card through the account action against the panel: blanks, a refusal, a redemption.
    void giftCard() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        f.panel.addGiftCard(QStringLiteral("GIFT-10"),
                            {{"type", 1}, {"value", 1000}, {"balance_cents", 1000}});
        AccountActionService actions(f.api.get());
        TestAccount ports;
        ports.type = PanelType::v3board;
        int refreshed = 0;
        QStringList sent;
        // Sends the code through the real service to the fake panel, and notes what the page
        // passed on, before any answer. The inner callback stands in for the account refresh and
        // is counted separately.
        ports.redeem = [&](QString code) -> QCoro::Task<GiftCardRedeemResult> {
            sent.append(code);
            QCoro::Task<GiftCardRedeemResult> r =
                actions.redeemGiftCard(code, [&refreshed]() -> QCoro::Task<> {
                    ++refreshed;
                    co_return;
                });
            const GiftCardRedeemResult out = co_await std::move(r);
            co_return out;
        };
        FakeNavigator nav;
        RecordingToasts toasts;
        QStringList results;
        GiftCardState g(ports, nav, toasts, [&results](QString text) -> QCoro::Task<> {
            results.append(text);
            co_return;
        });
        QCOMPARE(g.tips().size(), 5);
        QCOMPARE(g.tips().last(), currentMessages().giftCardIrreversible());
        // The tips are worked out at each call from the current panel type, so the same state has
        // one tip fewer after the switch.
        ports.type = PanelType::xboard;
        QCOMPARE(g.tips().size(), 4);

        // Blanks alone count as no code, so the page answers with a toast and calls nothing.
        g.setCode(QStringLiteral("   "));
        runTask(g.redeem());
        QCOMPARE(toasts.last(), currentMessages().enterGiftCardCodePlease());
        QVERIFY(sent.isEmpty());

        g.setCode(QStringLiteral(" NOPE "));
        runTask(g.redeem());
        // The code is trimmed for sending, while the field keeps the text exactly as it was typed.
        QCOMPARE(sent, QStringList{QStringLiteral("NOPE")});
        QVERIFY(!toasts.last().isEmpty());
        QCOMPARE(g.code(), QStringLiteral(" NOPE ")); // kept for correction
        QVERIFY(nav.popped.isEmpty());

        g.setCode(QStringLiteral(" GIFT-10 "));
        runTask(g.redeem());
        QCOMPARE(g.code(), QString());
        QCOMPARE(results.size(), 1);
        QVERIFY(!results[0].isEmpty());
        // One refresh in total for both attempts, so the refused code did not cause one.
        QCOMPARE(refreshed, 1);
        QCOMPARE(nav.popped, QList<QVariant>{QVariant(true)});
        QVERIFY(!g.isLoading());
    }

private:
    // Reads a version 1 to 5 byte-mode code (level L, one block) back from the saved image.
    static QString decodeQrPayload(const QImage& image);
};

// Expects an upright symbol with equal margins at the top and left, as saveQr() draws it. Data is
// taken as it stands, without using the error-correction words, so a misdrawn module shows up as
// wrong text. Input it cannot read gives a text in angle brackets, which fails the comparison and
// names the reason.
QString PaymentTest::decodeQrPayload(const QImage& image) {
    // Find the symbol: the first dark pixel on the diagonal is the finder's corner; the finder is
    // 7 modules wide.
    int start = 0;
    while (start < image.width() && qGray(image.pixel(start, start)) >= 128)
        ++start;
    // Follows the top edge of the finder, which is dark for its full 7 modules and then meets the
    // light separator.
    int end = start;
    while (end < image.width() && qGray(image.pixel(end, start)) < 128)
        ++end;
    const double cell = (end - start) / 7.0;
    // Coming from the right on the same row, the first dark pixel is the outer edge of the
    // top-right finder. Both edges give the full width of the symbol.
    int right = image.width() - 1;
    while (right > start && qGray(image.pixel(right, start)) >= 128)
        --right;
    // A symbol has 17 + 4 × version modules a side. For example, 609 dark-to-dark pixels with
    // 21-pixel cells give 29 modules and version (29 − 17) / 4 = 3.
    const int size = int(std::lround((right - start + 1) / cell));
    const int version = (size - 17) / 4;
    // Up to version 5, level L keeps its data in a single block, so the words can be read in
    // sequence. From version 6 on they are interleaved, which this reader does not undo.
    if (version < 1 || version > 5)
        return QStringLiteral("<version %1>").arg(version);
    const auto module = [&](int x, int y) {
        return qGray(image.pixel(int(start + (x + 0.5) * cell), int(start + (y + 0.5) * cell))) < 128;
    };
    // Format bits around the top-left finder: 15 bits, masked with 101010000010010.
    int format = 0;
    // Position i holds format bit i: down column 8 first, then left along row 8. Index 6 is left
    // out in both directions because the timing patterns run there. The loop goes from 14 down, so
    // the highest bit is read first.
    const int fx[15] = {8, 8, 8, 8, 8, 8, 8, 8, 7, 5, 4, 3, 2, 1, 0};
    const int fy[15] = {0, 1, 2, 3, 4, 5, 7, 8, 8, 8, 8, 8, 8, 8, 8};
    for (int i = 14; i >= 0; --i)
        format = (format << 1) | (module(fx[i], fy[i]) ? 1 : 0);
    format ^= 0x5412;
    // After unmasking, the top two bits are the level and the next three the mask number. The ten
    // bits below are error correction and are not used.
    const int mask = (format >> 10) & 7;
    // Function patterns: finders with separators and format areas, timing, the alignment pattern
    // (versions 2 and up), the dark module.
    const int align = version >= 2 ? 4 * version + 10 : -1;
    const auto reserved = [&](int x, int y) {
        // The top-left area is 9 wide: 7 for the finder, one for the separator and one for the
        // format bits. The other two corners take 8 from their edge. The dark module at column 8,
        // row size − 8 falls into the bottom-left area.
        if ((x < 9 && y < 9) || (x >= size - 8 && y < 9) || (x < 9 && y >= size - 8))
            return true;
        if (x == 6 || y == 6)
            return true;
        // Versions 2 to 5 have one alignment pattern, 5 × 5 around its centre. For version 3 the
        // centre is 4 × 3 + 10 = 22, so columns and rows 20 to 24 carry no data.
        if (align > 0 && std::abs(x - align) <= 2 && std::abs(y - align) <= 2)
            return true;
        return false;
    };
    // Tells whether the mask flips the module at column x and row y. The divisions in mask 4 are
    // integer divisions on purpose, and `default` is mask 7, as `mask` has three bits.
    const auto masked = [&](int x, int y) {
        switch (mask) {
        case 0:
            return (y + x) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (y + x) % 3 == 0;
        case 4:
            return (y / 2 + x / 3) % 2 == 0;
        case 5:
            return (y * x) % 2 + (y * x) % 3 == 0;
        case 6:
            return ((y * x) % 2 + (y * x) % 3) % 2 == 0;
        default:
            return ((y + x) % 2 + (y * x) % 3) % 2 == 0;
        }
    };
    // The data bits in the zigzag order, upwards and downwards in column pairs from the right.
    QList<bool> bits;
    bool upward = true;
    for (int col = size - 1; col > 0; col -= 2) {
        // Column 6 is the vertical timing pattern and belongs to no pair, so the pairs shift by
        // one from here: with 29 modules they start at 28, 26 … 8 and then 5, 3, 1.
        if (col == 6)
            col = 5;
        for (int i = 0; i < size; ++i) {
            const int y = upward ? size - 1 - i : i;
            for (int dx = 0; dx < 2; ++dx) {
                const int x = col - dx;
                // Reserved modules use up no bit, so the sequence simply continues behind them.
                // Comparing the module with the mask undoes the flip: dark and flipped is 0, light
                // and flipped is 1.
                if (!reserved(x, y))
                    bits.append(module(x, y) != masked(x, y));
            }
        }
        upward = !upward;
    }
    int pos = 0;
    const auto read = [&](int n) {
        int v = 0;
        // The position moves with each bit read. Beyond the end it supplies zeros, so a length
        // field that is too large cannot read outside the list.
        for (int i = 0; i < n; ++i)
            v = (v << 1) | (pos < bits.size() && bits[pos++] ? 1 : 0);
        return v;
    };
    // The reads depend on their order: four bits of mode, then the length, then the text.
    if (read(4) != 0b0100)
        return QStringLiteral("<not byte mode>");
    // Byte mode has an 8-bit length up to version 9, which covers the versions accepted above. The
    // text starts 12 bits in, so its bytes straddle the code words; padding and error correction
    // after it are left unread.
    const int length = read(8);
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes.append(char(read(8)));
    return QString::fromUtf8(bytes);
}

// The Q_OBJECT class is defined in a .cpp file, so the .moc included below has to follow it here.
// Without that include the class's meta-object code would be missing at link time.
TELVO_TEST(PaymentTest)
#include "PaymentTest.moc"
