/*
 * Checks the rules and page states behind coupons, orders and billing records without building a
 * widget. The table tests call free functions with a constant clock. The page tests sign in to a
 * fake panel, run a state object over the real API client, and read the outcome from the state's
 * getters, the panel's request log and the recording fakes for toasts, clipboard and navigation. A
 * task that can finish by itself goes through runTask(); work that a state starts on its own, or
 * that waits for a payment, is watched with settle().
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "panel/PlanApi.h"
#include "ui/state/shop/CouponState.h"
#include "ui/state/shop/OrdersState.h"
#include "ui/state/shop/ShopStates.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>

namespace {
const QString kEmail = QStringLiteral("gale@example.com");
// 2027-01-15 08:00 UTC, a constant so that no result depends on the machine's clock. Some callers
// want milliseconds and get kNow * 1000.
const qint64 kNow = 1'800'000'000; // seconds

// Keeps the toasts in the order they came. last() gives an empty text when there was none, so a
// missing toast fails the comparison instead of reading past the list.
struct RecordingToasts : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    void hideToast() override {}
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
};

struct RecordingClipboard : ClipboardPort {
    QString text;
    void setText(const QString& t) override { text = t; }
};

// Local time is this zone's while it lives.
struct ScopedTimeZone {
    // Read while the members are initialised, before the constructor's body overwrites the
    // variable.
    QByteArray old = qgetenv("TZ");
    explicit ScopedTimeZone(const char* zone) {
        qputenv("TZ", zone);
        // The C library keeps the zone it read earlier; without this call the new TZ might not be
        // noticed.
        tzset();
    }
    ~ScopedTimeZone() {
        // qgetenv() gives an empty array when the variable was not set. It is removed again then,
        // since an empty TZ is not the same as none.
        if (old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
        tzset();
    }
};

// Gives a coupon without plan or period limits whose code follows its id, so id 1 has code "C1".
// An end of 0 means that it has no end date.
Coupon coupon(qint64 id, qint64 start, qint64 end, qint64 type = 1, qint64 value = 100) {
    Coupon c;
    c.id = id;
    c.code = QStringLiteral("C%1").arg(id);
    c.type = type;
    c.value = value;
    c.startedAt = start;
    c.endedAt = end;
    return c;
}

// The amount is in cents, 1250 for ¥12.50. Passing an empty optional gives an order without an
// amount, and the creation time is left out unless asked for.
Order order(qint64 status, std::optional<qint64> amount = 1250, std::optional<qint64> created = {}) {
    Order o;
    o.tradeNo = QStringLiteral("T1");
    o.status = status;
    o.totalAmount = amount;
    o.createdAt = created;
    return o;
}

// Waits for the queued and network work a state started without being awaited.
bool settle(const std::function<bool()>& done) {
    // Runs the event loop while it asks, and returns as soon as done() holds. After ten seconds it
    // gives false, so callers put it inside QVERIFY.
    return QTest::qWaitFor(done, 10000);
}
} // namespace

// Lets an optional amount be a column of a test table and be fetched again. The macro specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

// Coupons, orders and billing records: their rules as tables, their pages against the fake panels.
class OrdersStateTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and row, so a test may switch the locale without putting it
    // back. The Chinese texts expected below rely on it.
    void init() { setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("zh_CN"))); }

    void couponTimeRules_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notStarted");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("soon");
        QTest::newRow("running") << kNow - 10 << kNow + 864'000 << false << false << true << false;
        // No end date: the coupon never runs out.
        QTest::newRow("no end date") << qint64(0) << qint64(0) << false << false << true << false;
        QTest::newRow("ended") << qint64(0) << kNow - 1 << true << false << false << false;
        // The end second itself still counts: the coupon is usable at kNow and expired from the
        // next second on. With no time left it is not reported as ending soon either.
        QTest::newRow("ends this second") << qint64(0) << kNow << false << false << true << false;
        QTest::newRow("still to start") << kNow + 60 << kNow + 864'000 << false << true << false << false;
        // 259'200 seconds are three days of 86'400. The limit is inclusive, and the next row, one
        // second longer, is already outside it.
        QTest::newRow("three days left") << qint64(0) << kNow + 259'200 << false << false << true << true;
        QTest::newRow("a second more") << qint64(0) << kNow + 259'201 << false << false << true << false;
    }
    void couponTimeRules() {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        const Coupon c = coupon(1, start, end);
        QTEST(coupons::isExpired(c, kNow), "expired");
        QTEST(coupons::isNotStarted(c, kNow), "notStarted");
        QTEST(coupons::isUsable(c, kNow), "usable");
        QTEST(coupons::isExpiringSoon(c, kNow), "soon");
    }

    void couponPrices_data() {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<qint64>("discounted");
        QTest::addColumn<QString>("badge");
        // 15 percent off 1999 leaves 1699.15, rounded to 1699. The badge names what is left to pay
        // in tenths, so 85 percent reads 8.5.
        QTest::newRow("percent, rounded")
            << qint64(2) << qint64(15) << qint64(1999) << qint64(1699) << "8.5折";
        // Half of 101 is 50.5, which goes up to 51. A whole number of tenths has no decimal in the
        // badge.
        QTest::newRow("percent, half up") << qint64(2) << qint64(50) << qint64(101) << qint64(51) << "5折";
        QTest::newRow("amount") << qint64(1) << qint64(500) << qint64(1999) << qint64(1499) << "¥5";
        // 1999 - 5000 would be negative, so the price stops at 0. The saving is then 1999, not the
        // coupon's full 5000.
        QTest::newRow("amount above price")
            << qint64(1) << qint64(5000) << qint64(1999) << qint64(0) << "¥50";
        // A type the rules don't know leaves the price alone and has neither badge nor label.
        QTest::newRow("other type") << qint64(3) << qint64(10) << qint64(1999) << qint64(1999) << "";
    }
    void couponPrices() {
        QFETCH(qint64, type);
        QFETCH(qint64, value);
        QFETCH(qint64, price);
        const Coupon c = coupon(1, 0, 0, type, value);
        QTEST(coupons::discountedPrice(c, price), "discounted");
        // The saving has to be what the rounded price leaves, so the two always add up to the full
        // price: 1999 - 1699 = 300.
        QCOMPARE(coupons::saving(c, price), price - coupons::discountedPrice(c, price));
        QTEST(coupons::valueText(c), "badge");
        QCOMPARE(coupons::valueLabel(c).isEmpty(), type == 3);
    }

    void couponExpiryText_data() {
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("text");
        QTest::newRow("50 minutes") << kNow + 3000 << "⏰ 50 分钟后到期";
        // The 59 seconds beyond the fifth hour are dropped, not rounded up.
        QTest::newRow("5 hours") << kNow + 5 * 3600 + 59 << "⏰ 5 小时后到期";
        // 30 hours are one and a quarter days, cut to 1. From 24 hours on the text counts in days.
        QTest::newRow("30 hours") << kNow + 30 * 3600 << "⏰ 1 天后到期";
        QTest::newRow("10 days") << kNow + 10 * 86'400 + 5 << "10 天后到期";
        // So far ahead the text gives the date instead of a count. 40 days after 2027-01-15 is
        // 2027-02-24, at 16:00 in the zone the test sets.
        QTest::newRow("40 days") << kNow + 40 * 86'400 << "2027-02-24 到期";
        QTest::newRow("expired") << kNow - 5 << "已过期";
        QTest::newRow("no end date") << qint64(0) << "永久有效";
    }
    void couponExpiryText() {
        ScopedTimeZone zone("Asia/Shanghai");
        QFETCH(qint64, end);
        QFETCH(QString, text);
        const Coupon c = coupon(1, 0, end);
        // The row without an end is compared with the message catalogue, not with the text in the
        // table.
        if (end == 0)
            text = currentMessages().noExpiry();
        // This function takes milliseconds, unlike the rules above. The extra 999 must be cut off
        // before subtracting: 3000 seconds left are 50 minutes, while 2999.001 seconds would be
        // cut to 49.
        QCOMPARE(coupons::expiryText(c, kNow * 1000 + 999), text);
    }

    void couponApplicability() {
        Plan a, b;
        a.id = 1;
        a.monthPrice = 1000;
        a.yearPrice = 9000;
        b.id = 2;
        b.monthPrice = 2000;
        // Without limits the coupon fits every plan, here both.
        Coupon c = coupon(1, 0, 0);
        QCOMPARE(coupons::applicablePlans(c, {a, b}).size(), 2);
        // The limits are texts and the plan ids are numbers, so "2" has to match the plan with id
        // 2.
        c.limitPlanIds = QStringList{QStringLiteral("2")};
        QCOMPARE(coupons::applicablePlans(c, {a, b}).value(0).id, 2);
        // A period counts only if the coupon allows it and the plan has a price for it. Plan a has
        // a yearly price, which gives one; plan b has only a monthly one, which gives none. The
        // unknown key adds nothing.
        c.limitPeriod = QStringList{QStringLiteral("year_price"), QStringLiteral("weird_key")};
        QCOMPARE(coupons::periodsFor(c, a).size(), 1);
        QCOMPARE(coupons::periodsFor(c, b).size(), 0);
        // A key without a known label is shown as it came instead of disappearing.
        QCOMPARE(coupons::periodLabel(QStringLiteral("weird_key")), QStringLiteral("weird_key"));
        QCOMPARE(coupons::periodLabel(QStringLiteral("half_year_price")), currentMessages().semiAnnual());
    }

    void orderFormatting_data() {
        QTest::addColumn<std::optional<qint64>>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("cents") << std::optional<qint64>(1250) << "¥12.50";
        // The cents are padded to two digits: 1 gives 0.01, not 0.1.
        QTest::newRow("one cent") << std::optional<qint64>(1) << "¥0.01";
        // A missing amount reads "¥0", without the decimals a real amount has.
        QTest::newRow("none") << std::optional<qint64>() << "¥0";
    }
    void orderFormatting() {
        QFETCH(std::optional<qint64>, amount);
        QTEST(orderAmountText(order(0, amount)), "text");
    }

    void unixDates_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("withTime");
        QTest::addColumn<QString>("dateOnly");
        // Zero seconds is a date like any other and not treated as missing; eight hours east of
        // UTC it reads 08:00.
        QTest::newRow("epoch in UTC+8") << QByteArray("Asia/Shanghai") << qint64(0) << "1970-01-01 08:00"
                                        << "1970-01-01";
        QTest::newRow("padded") << QByteArray("UTC") << qint64(1709629620) << "2024-03-05 09:07"
                                << "2024-03-05";
        // 09:07 UTC less five hours is 04:07 on the same day, so only the time differs from the
        // row above. In early March New York is still on winter time.
        QTest::newRow("day before in UTC-5")
            << QByteArray("America/New_York") << qint64(1709629620) << "2024-03-05 04:07"
            << "2024-03-05";
    }
    void unixDates() {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, seconds);
        // Has to live until both texts are made, because its destructor puts the old zone back.
        ScopedTimeZone tz(zone.constData());
        QTEST(formatUnixDate(seconds), "withTime");
        QTEST(formatUnixDate(seconds, false), "dateOnly");
    }

    void orderLabels() {
        Order o = order(5);
        QCOMPARE(orders::statusLabel(5), currentMessages().unknown());
        QCOMPARE(orders::statusLabel(-1), currentMessages().unknown());
        // Statuses 4 and 3 have colours of their own, so neither the green nor the invalid colour
        // passed along may come back.
        QCOMPARE(orders::statusColor(4, Qt::green), QColor(0x9C27B0));
        QCOMPARE(orders::statusColor(3, QColor()), QColor(0x4ADE80));
        // With neither a kind set nor a plan name the card has no text at all.
        QCOMPARE(orders::cardKindText(o), QString());
        o.businessType = OrderBusinessType::renewal;
        o.planName = QStringLiteral("Pro");
        QCOMPARE(orders::cardKindText(o), currentMessages().orderTypeRenewal() + QStringLiteral(" · Pro"));
        // An ordinary subscription is named by its plan alone. The word for the kind appears only
        // when the plan name is missing, as the reset() below shows.
        o.businessType = OrderBusinessType::subscribe;
        QCOMPARE(orders::cardKindText(o), QStringLiteral("Pro"));
        o.planName.reset();
        QCOMPARE(orders::cardKindText(o), currentMessages().orderTypeSubscription());
        // Even an unknown kind is named when there is a plan to put beside it.
        o.businessType = OrderBusinessType::unknown;
        o.planName = QStringLiteral("Pro");
        QCOMPARE(orders::cardKindText(o), currentMessages().unknown() + QStringLiteral(" · Pro"));
    }

    // The coupon page against a token-style panel: sections, a failed load, an order with a coupon
    // handed to the payment page and the page closing after the payment.
    void couponPage() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        f.panel.setPlans(
            Json::array({Json{{"id", 1}, {"name", "Basic"}, {"month_price", 1000}, {"show", 1}}}));
        const qint64 now = kNow;
        // One coupon is open without an end, one starts in an hour and one ended a minute ago. The
        // second belongs in neither the usable nor the expired list, so each of those holds one
        // while all coupons count three.
        f.panel.coupons = Json::array({
            Json{{"id", 1},
                 {"code", "OPEN"},
                 {"type", 2},
                 {"value", 20},
                 {"started_at", 0},
                 {"ended_at", nullptr}},
            Json{{"id", 2},
                 {"code", "LATER"},
                 {"type", 1},
                 {"value", 100},
                 {"started_at", now + 3600},
                 {"ended_at", now + 86400}},
            Json{{"id", 3},
                 {"code", "GONE"},
                 {"type", 1},
                 {"value", 100},
                 {"started_at", 0},
                 {"ended_at", now - 60}},
        });
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator nav;
        RecordingToasts toasts;
        RecordingClipboard clipboard;
        CouponState state(api, nav, toasts, &clipboard, [] { return kNow * 1000; });
        // True from construction, before load() is called, so a new page does not pass for an
        // empty one.
        QVERIFY(state.isLoading());
        runTask(state.load());
        QVERIFY(!state.hasError());
        QCOMPARE(state.usableCoupons().size(), 1);
        QCOMPARE(state.usableCoupons()[0].code, QStringLiteral("OPEN"));
        QCOMPARE(state.expiredCoupons().size(), 1);
        QCOMPARE(state.plans().size(), 1);

        // The same id opens the coupon and, on the second call, closes it again.
        state.toggleCoupon(1);
        QCOMPARE(state.expandedCouponId(), std::optional<qint64>(1));
        state.toggleCoupon(1);
        QVERIFY(!state.expandedCouponId());
        state.copyCode(QStringLiteral("OPEN"));
        QCOMPARE(clipboard.text, QStringLiteral("OPEN"));

        bool finished = false;
        // useCoupon() stays suspended until the payment page answers, and runTask() would wait for
        // that in vain. So it runs beside the test, which answers further down. The closure has a
        // name because the coroutine uses its captures until the end.
        auto using_ = [&]() -> QCoro::Task<> {
            co_await state.useCoupon(state.plans()[0], QStringLiteral("month_price"), QStringLiteral("OPEN"));
            finished = true;
        };
        auto task = using_();
        // If the order is refused nothing gets pushed, and the last toast then says why in the
        // test's output.
        QVERIFY2(settle([&] { return !nav.pushed.isEmpty(); }), qPrintable(toasts.last()));
        QCOMPARE(nav.pushed.last(), QStringLiteral("/payment"));
        // The payment page receives the whole order in the variant, already with the number the
        // panel gave it.
        const Order placed = nav.lastArgument.value<Order>();
        QVERIFY(!placed.tradeNo.isEmpty());
        QCOMPARE(f.panel.orders.size(), size_t(1));
        QVERIFY(f.panel.orders[0]["coupon_id"] == 1);
        // 20 percent off 1000 cents.
        QVERIFY(f.panel.orders[0]["total_amount"] == 800);
        // A second tap while the first order waits for its payment places none.
        runTask(state.useCoupon(state.plans()[0], QStringLiteral("month_price"), QStringLiteral("OPEN")));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/order/save").size(), 1);
        // Answers the waiting push of the payment page. useCoupon() goes on from there and closes
        // its own page with true, the single entry in popped.
        nav.resolve(true);
        QVERIFY(settle([&] { return finished; }));
        QCOMPARE(nav.popped, QList<QVariant>{QVariant(true)});
        QCOMPARE(toasts.last(), currentMessages().paymentSuccessful());

        // A failed load is an error state, not an empty list; the coupons stay as they were.
        f.panel.script("GET", "/api/v1/user/coupon/fetch", TestResponse::text("down", 500));
        runTask(state.load());
        QVERIFY(state.hasError());
        QVERIFY(!state.isEmpty());
        QCOMPARE(state.allCoupons().size(), 3);
        QCOMPARE(toasts.last(), currentMessages().loadFailed());
    }

    // Every coupon still to start: nothing to list, so the page shows its empty view.
    void couponsAllToStart() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        const qint64 now = kNow;
        f.panel.coupons = Json::array(
            {Json{{"id", 2}, {"code", "LATER"}, {"started_at", now + 3600}, {"ended_at", now + 86400}}});
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator nav;
        RecordingToasts toasts;
        // No clipboard is passed, as nothing is copied here.
        CouponState state(api, nav, toasts, nullptr, [] { return kNow * 1000; });
        runTask(state.load());
        QVERIFY(state.isEmpty());
    }

    // The shop's coupon dot counts a coupon without an end date.
    void shopDotCountsOpenEndedCoupons() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        f.panel.coupons =
            Json::array({Json{{"id", 1}, {"code", "OPEN"}, {"started_at", 0}, {"ended_at", nullptr}}});
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopPorts ports;
        // Every feature but the coupons answers no.
        ports.isFeatureEnabled = [](PanelFeature feature) { return feature == PanelFeature::couponFetch; };
        ports.nowSeconds = [] { return kNow; };
        FakeNavigator nav;
        RecordingToasts toasts;
        ShopState shop(api, sspanel, ports, nav, toasts, nullptr, {});
        runTask(shop.checkCoupons());
        QVERIFY(shop.hasNewCoupons());
    }

    // The orders page on a token-style panel: list, cancel with and without the yes, pay.
    void ordersTokenStyle() {
        PanelFixture f(FakePanelFamily::v2board);
        auto& account = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        const QString pending = f.panel.addOrder(
            account, Json{{"plan_id", 1}, {"period", "month_price"}, {"total_amount", 1500}, {"status", 0}});
        f.panel.addOrder(
            account, Json{{"plan_id", 1}, {"period", "month_price"}, {"total_amount", 900}, {"status", 3}});
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator nav;
        RecordingToasts toasts;
        // The confirmation below captures this by reference, so changing it between the calls
        // turns a no into a yes.
        bool answer = false;
        int asked = 0;
        QList<Order> detailed;
        OrdersPorts ports;
        // With true here start() would leave for the billing records and not load a list.
        ports.isSspanelMetron = [] { return false; };
        ports.showDetail = [&](const Order& o) { detailed.append(o); };
        ports.confirmCancel = [&]() -> QCoro::Task<bool> {
            ++asked;
            co_return answer;
        };
        OrdersState state(api, nav, toasts, ports);
        // start() returns nothing to await. The wait below works because the state already counts
        // as loading when this returns; otherwise it would end before the list is there.
        state.start();
        QVERIFY(settle([&] { return !state.isLoading(); }));
        QVERIFY(!state.loadFailed());
        QCOMPARE(state.orderList().size(), 2);
        // begin() and end() come from two calls, so orderList() must give the same container each
        // time. The order is copied because later loads replace the list, and the copy keeps
        // status 0 through everything that follows.
        const Order first = *std::find_if(state.orderList().begin(), state.orderList().end(),
                                          [&](const Order& o) { return o.tradeNo == pending; });
        QCOMPARE(first.businessType, OrderBusinessType::unknown);
        state.showOrderDetail(first);
        QCOMPARE(detailed.size(), 1);

        // Dismissed: the sheet closes and the panel hears nothing.
        runTask(state.cancelOrder(first));
        QCOMPARE(asked, 1);
        QCOMPARE(nav.popped.size(), 1);
        QVERIFY(f.panel.requestsTo("/api/v1/user/order/cancel").isEmpty());

        answer = true;
        runTask(state.cancelOrder(first));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/order/cancel").size(), 1);
        QCOMPARE(toasts.shown[toasts.shown.size() - 1].second, currentMessages().orderCancelled());
        // Looks for the order by its number, so the place it takes in the reloaded list does not
        // matter. Status 2 is what the panel gives a cancelled order.
        QVERIFY(std::any_of(state.orderList().begin(), state.orderList().end(),
                            [&](const Order& o) { return o.tradeNo == pending && o.status == 2; }));
        // The panel refuses a second cancel: its message reaches the user.
        runTask(state.cancelOrder(first));
        // The copy still says status 0, so the state asks the panel again and the refusal comes
        // from there, in the panel's own words.
        QCOMPARE(toasts.last(), QStringLiteral("只可以取消待支付订单"));

        // Paying: back without paying changes nothing; a confirmed payment reloads.
        const int loadsBefore = f.panel.requestsTo("/api/v1/user/order/fetch").size();
        bool done = false;
        // Used for two payments, so the closure must outlive both tasks.
        auto pay = [&]() -> QCoro::Task<> {
            co_await state.payOrder(first);
            done = true;
        };
        // The task runs at once up to the push, so the route can be read on the next line without
        // a wait.
        auto t1 = pay();
        QCOMPARE(nav.pushed.last(), QStringLiteral("/payment"));
        QCOMPARE(nav.lastArgument.value<Order>().tradeNo, pending);
        // An empty variant is the answer of a payment page left without paying.
        nav.resolve(QVariant());
        QVERIFY(settle([&] { return done; }));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/order/fetch").size(), loadsBefore);
        // Still true from the first run; without the reset the next wait would end at once.
        done = false;
        auto t2 = pay();
        nav.resolve(true);
        QVERIFY(settle([&] { return done; }));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/order/fetch").size(), loadsBefore + 1);
        QCOMPARE(toasts.last(), currentMessages().paymentSuccessful());

        // A failed load: the error state with its toast, distinct from an empty list.
        f.panel.script("GET", "/api/v1/user/order/fetch", TestResponse::text("down", 500));
        runTask(state.loadOrders());
        QVERIFY(state.loadFailed());
        QCOMPARE(toasts.last(), currentMessages().loadFailed());
    }

    // PPanel orders carry their kind and plan name; cancelling closes them on the panel.
    void ordersPpanel() {
        PpanelFixture f;
        auto& account = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        // No status is given, and the order arrives with 0, as pending. Type 2 is the renewal, and
        // the 3000 are cents, shown as ¥30.00.
        f.panel.addOrder(account, FakePpanelServer::Doc{{"type", 2},
                                                        {"amount", 3000},
                                                        {"subscribe", {{"id", 1}, {"name", "Pro"}}}});
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator nav;
        RecordingToasts toasts;
        OrdersPorts ports;
        ports.isSspanelMetron = [] { return false; };
        ports.confirmCancel = []() -> QCoro::Task<bool> { co_return true; };
        OrdersState state(api, nav, toasts, ports);
        runTask(state.loadOrders());
        QCOMPARE(state.orderList().size(), 1);
        const Order o = state.orderList()[0];
        QCOMPARE(o.status, qint64(0));
        QCOMPARE(o.businessType, OrderBusinessType::renewal);
        QCOMPARE(orders::cardKindText(o), currentMessages().orderTypeRenewal() + QStringLiteral(" · Pro"));
        QCOMPARE(orderAmountText(o), QStringLiteral("¥30.00"));
        runTask(state.cancelOrder(o));
        QCOMPARE(toasts.last(), currentMessages().orderCancelled());
        QCOMPARE(state.orderList()[0].status, qint64(2));
    }

    // SSPanel-Metron: no order list; the billing records take the page's place after its first frame.
    void ordersSspanelGivesWayToBilling() {
        SspanelFixture f;
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator nav;
        RecordingToasts toasts;
        OrdersPorts ports;
        ports.isSspanelMetron = [] { return true; };
        // Held by pointer, like the second one below, which has to be destroyed in the middle of
        // the test.
        auto state = std::make_unique<OrdersState>(api, nav, toasts, ports);
        state->start();
        // Nothing is replaced inside start() itself; the hand-over waits for the event loop.
        QVERIFY(nav.replacedTop.isEmpty());
        QVERIFY(settle([&] { return !nav.replacedTop.isEmpty(); }));
        QCOMPARE(nav.replacedTop, QStringList{QStringLiteral("/billing-records")});
        // Still loading although no list will come, so the page shows no empty view while it waits
        // to be replaced.
        QVERIFY(state->isLoading());
        // A page closed before its first frame hands over nothing.
        auto gone = std::make_unique<OrdersState>(api, nav, toasts, ports);
        gone->start();
        // Destroyed before the event loop runs again. processEvents() then gives a pending
        // hand-over its chance, and the count has to stay at 1.
        gone.reset();
        QCoreApplication::processEvents();
        QCOMPARE(nav.replacedTop.size(), 1);
    }

    // The three tables of an SSPanel-Metron panel, each on its own; a broken row fails its table.
    void billingRecords() {
        SspanelFixture f;
        auto& a = f.panel.addAccount(kSsEmail, kSsPassword);
        a.bought = FakeSspanelServer::Doc::array({{{"id", 1},
                                                   {"shopid", 3},
                                                   {"shopname", "Pro"},
                                                   {"price", 9.9},
                                                   {"datetime", "2026-03-01 10:00"},
                                                   {"renew", "否"},
                                                   {"auto_reset", "否"},
                                                   {"usedd", 1}}});
        a.payList = FakeSspanelServer::Doc::array({{{"id", 7},
                                                    {"tradeno", "T7"},
                                                    {"total", "25元"},
                                                    {"status", "已支付"},
                                                    {"datetime", "2026-03-02"}}});
        a.chargeLog = FakeSspanelServer::Doc::array(
            {{{"id", 1}, {"code", "X"}, {"number", 50}, {"usedatetime", "2026-03-03"}, {"type", 2}}});
        f.signIn(kSsEmail);
        SSPanelMetronShopApi api(f.network.get(), &f.tokens);
        BillingRecordsState state(api);
        // All three tables count as loading before anything was asked for, so the wait after
        // reloadAll() cannot end on an early false.
        for (int tab = 0; tab < 3; ++tab)
            QVERIFY(state.tabLoading(tab));
        state.reloadAll();
        QVERIFY(settle([&] { return !state.tabLoading(0) && !state.tabLoading(1) && !state.tabLoading(2); }));
        QCOMPARE(state.bought().records.size(), 1);
        // The panel sent a number here; the record keeps it as text.
        QCOMPARE(state.bought().records[0].price, QStringLiteral("9.9"));
        QCOMPARE(state.charges().records.size(), 1);
        QCOMPARE(billing::chargeSource(state.charges().records[0].type), currentMessages().alipay());
        // A whole amount still gets one decimal, 50 becoming 50.0.
        QCOMPARE(billing::chargeAmountText(state.charges().records[0].number), QStringLiteral("+¥50.0"));
        QCOMPARE(state.payments().records.size(), 1);
        QVERIFY(billing::isPaid(state.payments().records[0]));

        // The selected tab survives reloads; a broken purchase row fails that table only.
        state.selectTab(2);
        // The id is a text and most columns are missing, so the purchase table fails to read while
        // the other two load again as before.
        a.bought = FakeSspanelServer::Doc::array({{{"id", "1"}, {"shopname", "Pro"}}});
        state.reloadAll();
        QVERIFY(settle([&] { return !state.tabLoading(0) && !state.tabLoading(1) && !state.tabLoading(2); }));
        QCOMPARE(state.selectedTab(), 2);
        QVERIFY(state.tabFailed(0));
        QVERIFY(!state.tabFailed(1));
        QVERIFY(!state.tabFailed(2));

        // A page closed while its reads run: each read keeps its own client to the end, and its
        // answer goes nowhere.
        int made = 0;
        // Given a factory instead of one client, the state asks for a client per read, hence three
        // for the three tables. Each is shared, so it can outlive the state until its answer is
        // in.
        auto closed = std::make_unique<BillingRecordsState>([&] {
            ++made;
            return std::make_shared<SSPanelMetronShopApi>(f.network.get(), &f.tokens);
        });
        const int before = f.panel.server().requests().size();
        closed->reloadAll();
        QCOMPARE(made, 3);
        closed.reset();
        // The state is gone already, yet all three requests must still reach the panel.
        QVERIFY(settle([&] { return f.panel.server().requests().size() == before + 3; }));
        // Lets late answers be delivered; one that still touched the destroyed state would show up
        // here.
        QCoreApplication::processEvents();
    }

    // The records as the panel keeps them after a purchase: the plan bought from the balance is in
    // use, its columns worded by the panel, its price a DECIMAL text; a gateway payment is an
    // integer status with "元" after its total; a gateway top-up has type -1. The cards show the
    // user's language and one currency mark, the amounts with cents.
    void billingAfterPurchase() {
        // Holds for this test only and puts the former locale back at its end.
        const ScopedAppLocale english(AppLocale::fromTag(QStringLiteral("en")));
        SspanelFixture f;
        auto& a = f.panel.addAccount(kSsEmail, kSsPassword);
        // Has to cover both purchases from the balance below, or buyShop() would not succeed.
        a.money = 100;
        f.signIn(kSsEmail);
        SSPanelMetronShopApi api(f.network.get(), &f.tokens);
        QVERIFY(runTask(api.buyShop(3, std::nullopt)).success);
        // Bought last, so its record comes first in the list and is the one in use.
        QVERIFY(runTask(api.buyShop(1, std::nullopt)).success);
        // Only starts a gateway payment: its record stays pending, with an amount of ¥15.00.
        QVERIFY(
            runTask(api.purchaseWithPayment(QStringLiteral("pay_alipay"), 1, 15.0, std::nullopt)).success);
        // Added behind the pending one, so it is the second record. Its total already ends in a
        // currency word, which must give way to the single mark in front, and the integer 1 means
        // paid.
        a.payList.push_back(
            {{"id", 1}, {"tradeno", "T1"}, {"total", "30.00元"}, {"status", 1}, {"datetime", ""}});
        BillingRecordsState state(api);
        state.reloadAll();
        QVERIFY(settle([&] { return !state.tabLoading(0) && !state.tabLoading(1) && !state.tabLoading(2); }));
        const S& s = currentMessages();

        // Refers to records inside the state, as does the list of payments below, so nothing may
        // reload while they are in use.
        const auto& bought = state.bought().records;
        QCOMPARE(bought.size(), 2);
        QCOMPARE(bought[0].usedd, qint64(1)); // the plan just bought
        QCOMPARE(bought[1].usedd, qint64(0));
        QCOMPARE(billing::boughtAmountText(bought[0]), QStringLiteral("¥15.00"));
        QCOMPARE(billing::renewalText(bought[0]), s.autoRenewOff());
        QCOMPARE(billing::autoResetText(bought[0]), s.autoResetOff());

        const auto& paid = state.payments().records;
        QCOMPARE(paid.size(), 2);
        QCOMPARE(billing::paymentAmountText(paid[0]), QStringLiteral("¥15.00"));
        QCOMPARE(billing::paymentStatusText(paid[0]), s.pending());
        QVERIFY(!billing::isPaid(paid[0]));
        QCOMPARE(billing::paymentAmountText(paid[1]), QStringLiteral("¥30.00"));
        QCOMPARE(billing::paymentStatusText(paid[1]), s.completed());
        QVERIFY(billing::isPaid(paid[1]));

        QCOMPARE(state.charges().records.size(), 1);
        QCOMPARE(state.charges().records[0].type, qint64(-1));
        QCOMPARE(billing::chargeSource(-1), s.deposit());
    }

    // The purchase table's renewal and reset columns carry the panel's raw figures: renew is 0 or
    // the unix time of the next renewal, auto_reset the shop's 0 or 1. The card shows words; a
    // column the panel already worded stays as it came.
    void boughtRowWords_data() {
        QTest::addColumn<QString>("renew");
        QTest::addColumn<QString>("autoReset");
        QTest::addColumn<QString>("renewText");
        QTest::addColumn<QString>("resetText");
        // Qt Test calls a data function before init(), and the expected words below are taken from
        // the current messages. Without this call they could come from the locale an earlier test
        // left behind.
        init();
        const S& s = currentMessages();
        QTest::newRow("off") << "0"
                             << "0" << s.autoRenewOff() << s.autoResetOff();
        // An empty column means the same as "0": both are off.
        QTest::newRow("empty") << ""
                               << "" << s.autoRenewOff() << s.autoResetOff();
        // 2026-01-01 00:00 UTC. The expected text goes through the same date function as the
        // result, so the row holds in whatever zone the machine runs.
        QTest::newRow("renews") << "1767225600"
                                << "1" << s.renewsOn(formatUnixDate(1767225600)) << s.autoResetOn();
        QTest::newRow("worded") << "否"
                                << "自动重置"
                                << "否"
                                << "自动重置";
    }
    void boughtRowWords() {
        QFETCH(QString, renew);
        QFETCH(QString, autoReset);
        SspanelBoughtRecord r;
        r.renew = renew;
        r.autoReset = autoReset;
        QTEST(billing::renewalText(r), "renewText");
        QTEST(billing::autoResetText(r), "resetText");
        // Asks again in a second language: each column must give some word there, never the bare
        // figure 0. init() sets the Chinese locale again before the next row.
        setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("en")));
        QVERIFY(!billing::renewalText(r).isEmpty() && billing::renewalText(r) != QLatin1String("0"));
        QVERIFY(!billing::autoResetText(r).isEmpty() && billing::autoResetText(r) != QLatin1String("0"));
    }

    // The top-up source is named in the user's language; a Chinese user sees the same words as before.
    void billingTexts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("type");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("amount");
        QTest::newRow("zh code") << "zh_CN" << qint64(1) << 10.0 << "充值码"
                                 << "+¥10.0";
        QTest::newRow("zh alipay") << "zh_CN" << qint64(2) << 1.0 << "支付宝"
                                   << "+¥1.0";
        QTest::newRow("zh wechat") << "zh_CN" << qint64(3) << 9.9 << "微信"
                                   << "+¥9.9";
        // Amounts keep the decimals they need but at least one: 0.25 stays as it is, while 10
        // reads 10.0.
        QTest::newRow("zh rebate") << "zh_CN" << qint64(4) << 0.25 << "返利"
                                   << "+¥0.25";
        // Type 7 has no name of its own and falls under the general word for other sources.
        QTest::newRow("zh other") << "zh_CN" << qint64(7) << 0.0 << "其他"
                                  << "+¥0.0";
        QTest::newRow("en code") << "en" << qint64(1) << 10.0 << "Top-up code"
                                 << "+¥10.0";
        QTest::newRow("en alipay") << "en" << qint64(2) << 1.0 << "Alipay"
                                   << "+¥1.0";
        QTest::newRow("ru wechat") << "ru" << qint64(3) << 9.9 << "WeChat"
                                   << "+¥9.9";
        QTest::newRow("ja rebate") << "ja" << qint64(4) << 0.25 << "リベート"
                                   << "+¥0.25";
        QTest::newRow("en other") << "en" << qint64(7) << 0.0 << "Other"
                                  << "+¥0.0";
    }
    void billingTexts() {
        QFETCH(QString, locale);
        QFETCH(qint64, type);
        QFETCH(double, number);
        // The expected words are written out in the table, so each row has to run in its own
        // language.
        const ScopedAppLocale chosen(AppLocale::fromTag(locale));
        QTEST(billing::chargeSource(type), "source");
        QTEST(billing::chargeAmountText(number), "amount");
        SspanelPayRecord r;
        // The panel's own wordings, which count as paid whatever language the user has chosen;
        // this loop runs in each row's locale.
        for (const char* paid : {"已完成", "已支付", "完成"}) {
            r.status = QString::fromUtf8(paid);
            QVERIFY(billing::isPaid(r));
        }
        // Shares its last two characters with one of the paid words, so a match on that part alone
        // would take an unpaid record for a paid one.
        r.status = QStringLiteral("未支付");
        QVERIFY(!billing::isPaid(r));
    }
};

TELVO_TEST(OrdersStateTest)
#include "OrdersStateTest.moc"
