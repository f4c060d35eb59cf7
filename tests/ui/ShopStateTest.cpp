/*
 * Checks the shop's plan functions against tables of expected values, then drives the shop state
 * and its purchase sheet against fake panels. The panel tests share one path: a fixture signs an
 * account in, two API facades are built on its network and tokens, and a harness joins them to a
 * shop state through recording fakes. A sheet turns a plan request into a purchase choice, which
 * the harness collects and the test itself passes on to the shop state to place the order. Results
 * are then read from both ends: the toasts, dialogs and pages the state asked for, and the
 * requests and balances on the panel. Amounts in plans and choices are in hundredths, so 1500
 * reads as ¥15.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "panel/PlanApi.h"
#include "ui/screens/shop/ShopViews.h"
#include "ui/state/shop/PaymentService.h"
#include "ui/state/shop/ShopStates.h"

#include <QLabel>
#include <QTextBrowser>

#include <QSignalSpy>
#include <QTest>

namespace {
// The key of the signed-in account: tests register it with the fake panel and later look the
// account up by it to change its balance or read its charges.
const QString kEmail = QStringLiteral("gale@example.com");

// Keeps the toasts in the order they were shown, so a test can look at the newest one or search
// for one that was replaced since, such as the loading toast.
struct RecordingToasts : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    int hides = 0;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    void hideToast() override { ++hides; }
    // The empty check matters because QList::last() must not be called on an empty list; with no
    // toast yet the result is an empty string and a comparison simply fails.
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
};

// The configuration and account as a test sets them, read at each call.
struct TestShopPorts : ShopPorts {
    // With both flags false the shop works in its token style, as the v2board, v3board and Xboard
    // tests use it. The SSPanel and PPanel tests set their flag before building the state.
    bool sspanel = false, ppanel = false;
    // Coupons are on by default. Fetching the coupon list is a separate feature, which a test has
    // to insert before checkCoupons asks the panel for anything.
    QSet<PanelFeature> features{PanelFeature::coupon};
    ShopDisplayConfig shop;
    QList<SSPanelPaymentMethod> sspanelMethods;
    std::optional<User> account;
    std::optional<Plan> plan;
    qint64 now = 0;
    // The callbacks capture this and read the fields when they are called. A test can therefore
    // change the account, plan or reset rule after the state was built and see the next call
    // follow it.
    TestShopPorts() {
        isSspanelMetron = [this] { return sspanel; };
        isPpanel = [this] { return ppanel; };
        isFeatureEnabled = [this](PanelFeature f) { return features.contains(f); };
        display = [this] { return shop; };
        sspanelPaymentMethods = [this] { return sspanelMethods; };
        user = [this] { return account; };
        currentPlan = [this] { return plan; };
        nowSeconds = [this] { return now; };
    }
    // A copy would carry callbacks that still point at the original object, and so would read the
    // wrong fields. Deleting the copy also keeps the implicit move from being generated.
    TestShopPorts(const TestShopPorts&) = delete;
};

// A shop state over given facades, recording the sheets and success dialogs it asks for.
struct ShopHarness {
    TestShopPorts ports;
    FakeNavigator navigator;
    RecordingToasts toasts;
    RecordingOpener opener;
    QList<PlanSheetRequest> sheets;
    QStringList successes;
    QStringList results; // SSPanel-Metron result dialogs: title, then the plan name
    QStringList waited;  // PPanel orders waited on
    bool paidWhileWaiting = true;
    int afterPayments = 0;
    // Declared after the ports, navigator, toasts and opener it is built with, so it is destroyed
    // before them. Moving it above them would reverse that.
    std::unique_ptr<ShopState> state;
    // Has to run before a test touches state, which is null until then. Tests create both facades
    // before the harness, so the facades outlive the state that is given them.
    void build(PlanApi& plans, SSPanelMetronShopApi& sspanel) {
        ShopPresenters p;
        p.planSheet = [this](const PlanSheetRequest& r) { sheets.append(r); };
        p.purchaseSuccess = [this](const QString& name) { successes.append(name); };
        // One string holds all three arguments, so a test compares the whole dialog at once: a
        // plan gives "title/name", a traffic package "traffic:title/name".
        p.sspanelResult = [this](bool traffic, const QString& name, const QString& title) {
            results.append((traffic ? QStringLiteral("traffic:") : QString()) + title + QLatin1Char('/') +
                           name);
        };
        // The order number is taken by value so that the coroutine owns its copy. There is no real
        // waiting: the answer is whatever paidWhileWaiting holds at that moment.
        p.waitForPpanelPayment = [this](QString tradeNo) -> QCoro::Task<bool> {
            waited.append(tradeNo);
            co_return paidWhileWaiting;
        };
        p.afterPpanelPayment = [this]() -> QCoro::Task<> {
            ++afterPayments;
            co_return;
        };
        state = std::make_unique<ShopState>(plans, sspanel, ports, navigator, toasts, &opener, p);
    }
    // The sheet's callback points back at this harness, so a sheet must not be used after the
    // harness is gone. The caller owns the sheet and may replace it to start again with fresh
    // coupon and period choices.
    std::unique_ptr<PlanPurchaseState> sheet(PlanApi& plans, SSPanelMetronShopApi& sspanel,
                                             const PlanSheetRequest& request) {
        return std::make_unique<PlanPurchaseState>(request, plans, sspanel, ports,
                                                   [this](const PurchaseChoice& c) { handed.append(c); });
    }
    // Collects the choices of every sheet made by this harness, in order: the first sheet's
    // purchase is entry 0, the second sheet's entry 1. Nothing forwards them to the shop state; a
    // test does that with purchase().
    QList<PurchaseChoice> handed;
};

// Prices are in hundredths. An absent price means the period is not sold, which differs from 0, a
// period sold for free.
Plan plan(qint64 id, const QString& name, std::optional<qint64> month, std::optional<qint64> onetime = {}) {
    Plan p;
    p.id = id;
    p.name = name;
    p.monthPrice = month;
    p.onetimePrice = onetime;
    return p;
}

// Builds a user whose used share equals the ratio: the quota is 1000 and all usage is counted in
// u, so 0.80 gives 800 of 1000. The cast drops any fraction, and the balance is in hundredths.
User userWith(qint64 planId, double ratio, qint64 balance = 0) {
    User u;
    u.planId = planId;
    u.transferEnable = 1000;
    u.u = qint64(ratio * 1000);
    u.d = 0;
    u.balance = balance;
    return u;
}

// Pictures from memory, recording what was asked for.
struct MemoryImages : ImageSource {
    // Filled as soon as a load starts, so a test can tell that a picture was requested without
    // waiting for it to be drawn.
    QStringList asked;
    QCoro::Task<QImage> load(QString url, std::function<void(qint64, qint64)>) override {
        asked.append(url);
        // A QImage created by size has undefined pixels until it is filled. The picture is made
        // here without any network, and the progress callback is not called.
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::red);
        co_return image;
    }
};

// Whether the PPanel sheet offers the balance method.
bool offersBalance(const PlanPurchaseState& sheet) {
    // The id -1 stands for the balance. The usable list is already filtered by what the balance
    // covers, so a missing -1 can mean that the balance is too small.
    for (const PaymentMethod& m : sheet.usablePpanelMethods())
        if (m.id == -1)
            return true;
    return false;
}

// Keeps the order of the plans, so comparing the result checks the sorting as well as which plans
// are there.
QStringList names(const QList<Plan>& plans) {
    QStringList out;
    for (const Plan& p : plans)
        out.append(p.name);
    return out;
}
} // namespace

// Lets the optional types travel through QTest data columns and QFETCH, which store values as
// QVariant. The macros must stand at global scope and before the first use of the types.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

// The shop's plan functions, list, purchase sheet and hand-overs against the fake panels.
class ShopStateTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and each data row. The expected labels and
    // messages are written in Chinese, so a locale left over from elsewhere would break them.
    void init() { setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("zh_CN"))); }

    // QtTest pairs a function ending in _data with the test of the same name and runs that test
    // once per row, with the columns fetched by name.
    void cardPrice_data() {
        QTest::addColumn<std::optional<qint64>>("month");
        QTest::addColumn<std::optional<qint64>>("onetime");
        QTest::addColumn<QString>("text");
        // 1000 hundredths print without decimals, and the one-time price of 0 is passed over. The
        // suffix tells that the plan has recurring prices.
        QTest::newRow("whole, from") << std::optional<qint64>(1000) << std::optional<qint64>(0) << "¥10 起";
        QTest::newRow("cents") << std::optional<qint64>(1050) << std::optional<qint64>() << "¥10.50 起";
        QTest::newRow("one-time, no suffix") << std::optional<qint64>() << std::optional<qint64>(500) << "¥5";
        QTest::newRow("no price") << std::optional<qint64>() << std::optional<qint64>() << "暂无价格";
        // On the card a price of 0 counts as no price, although the list of periods in the sheet
        // does sell a period priced 0.
        QTest::newRow("only zero") << std::optional<qint64>(0) << std::optional<qint64>() << "暂无价格";
    }
    void cardPrice() {
        QFETCH(std::optional<qint64>, month);
        QFETCH(std::optional<qint64>, onetime);
        QFETCH(QString, text);
        Plan p = plan(1, "P", month, onetime);
        // A plan with a paid month also sells a dearer quarter; a month priced 0 sells nothing else.
        p.quarterPrice = month && *month > 0 ? std::optional<qint64>(2700) : std::nullopt;
        // The quarter of 2700 must not show up: with a month of 1000 the card still reads ¥10, so
        // the month price is the one printed.
        QCOMPARE(shop::cardPriceText(p), text);
    }

    void periodPrices() {
        Plan fixed = plan(1, "P", 1000, 0);
        // The year is set before the quarter, yet the expected list has the quarter first: the
        // order is fixed by period, not by how the plan was filled.
        fixed.yearPrice = 10000;
        fixed.quarterPrice = 0;
        // A period priced 0 is sold (a free trial); only a missing price is not.
        QList<PlanPeriodPrice> expected{{"month_price", "月付", 1000},
                                        {"quarter_price", "季付", 0},
                                        {"year_price", "年付", 10000},
                                        {"onetime_price", "一次性", 0}};
        QCOMPARE(shop::periodPrices(fixed), expected);

        Plan qty = plan(2, "Q", 1500);
        qty.unitTime = QStringLiteral("Month");
        Json prices = Json::array();
        for (const auto& [quantity, price] : {std::pair{1, 1500}, {2, 3000}, {3, 4050}, {6, 0}})
            prices.push_back(Json{{"quantity", quantity}, {"price", price}});
        // Quantity prices take the place of the fixed periods. The plan also has a month price of
        // 1500, but no month_price entry is expected, only keys that carry the quantity, such as
        // ppanel_qty_3.
        qty.quantityPrices = prices;
        // The quantities the shop has a period word for read as those periods.
        expected = {{"ppanel_qty_1", "月付", 1500},
                    {"ppanel_qty_2", "2 / 月", 3000},
                    {"ppanel_qty_3", "季付", 4050},
                    {"ppanel_qty_6", "半年付", 0}};
        QCOMPARE(shop::periodPrices(qty), expected);
        {
            // The label is made at the moment of the call: the same plan object, unchanged, gives
            // "Quarterly" for quantity 3 under the English locale. The inner block ends the locale
            // object's life before the test goes on.
            const ScopedAppLocale english(AppLocale::fromTag(QStringLiteral("en")));
            QCOMPARE(shop::periodPrices(qty)[2].label, QStringLiteral("Quarterly"));
            QCOMPARE(shop::cardPriceText(plan(3, "E", 1500)), QStringLiteral("From ¥15"));
        }
    }

    void unitLabel_data() {
        QTest::addColumn<std::optional<QString>>("unit");
        QTest::addColumn<QString>("label");
        // A plan without a unit is read as monthly, so a label is always there to print.
        QTest::newRow("absent") << std::optional<QString>() << "月";
        QTest::newRow("capital") << std::optional<QString>("Year") << "年";
        QTest::newRow("halfyear") << std::optional<QString>("HalfYear") << "半年";
        QTest::newRow("lifetime") << std::optional<QString>("NoLimit") << "永久";
        // A unit the shop has no word for is shown as the panel sent it rather than replaced by a
        // default.
        QTest::newRow("unknown kept") << std::optional<QString>("Fortnight") << "Fortnight";
    }
    void unitLabel() {
        QFETCH(std::optional<QString>, unit);
        QFETCH(QString, label);
        QCOMPARE(shop::unitLabel(unit), label);
    }

    // Type 1 takes a fixed amount off and type 2 a percentage. Amounts and fixed discounts are in
    // hundredths.
    void discount_data() {
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<qint64>("type");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("result");
        // 15 % of 999 is 149.85, which leaves 849.15 and rounds to 849.
        QTest::newRow("15% of 999") << qint64(999) << qint64(2) << qint64(15) << qint64(849);
        // Tells apart two ways of rounding: 10 less 2.5 is 7.5, which rounds to 8, whereas
        // rounding the discount itself to 3 would leave 7.
        QTest::newRow("25% of 10 rounds the payable") << qint64(10) << qint64(2) << qint64(25) << qint64(8);
        // 1000 less 2000 would be negative; a coupon can bring the price down to 0 but no further.
        QTest::newRow("amount off floors at 0") << qint64(1000) << qint64(1) << qint64(2000) << qint64(0);
        QTest::newRow("amount off") << qint64(1000) << qint64(1) << qint64(300) << qint64(700);
        // A coupon type that is not known changes nothing, so the buyer sees the full price.
        QTest::newRow("unknown type") << qint64(1000) << qint64(7) << qint64(300) << qint64(1000);
    }
    void discount() {
        QFETCH(qint64, amount);
        QFETCH(qint64, type);
        QFETCH(qint64, value);
        QFETCH(qint64, result);
        QCOMPARE(shop::discountedAmount(amount, CouponCheckResult{type, value}), result);
        // Without a coupon result the amount comes back unchanged. This runs on each row, so it
        // covers every amount in the table.
        QCOMPARE(shop::discountedAmount(amount, std::nullopt), amount);
    }

    void contentAndFeatures() {
        Plan p;
        // Stores the text in p as well as returning its type, so each features(p) call below reads
        // the text of the typeOf call just before it. Reordering these lines would change what is
        // checked.
        const auto typeOf = [&](const char* content) {
            p.content = QString::fromUtf8(content);
            return shop::contentType(p);
        };
        // Spaces around the array do not stop it from being taken as JSON.
        QCOMPARE(typeOf("  [{\"feature\": \"A\"}]  "), PlanContentType::json);
        QCOMPARE(shop::features(p).size(), 1);
        QCOMPARE(shop::features(p).first().feature, QStringLiteral("A"));
        // An entry with no "support" value counts as included.
        QVERIFY(shop::features(p).first().support);
        // Being JSON and holding features are separate questions: an array of numbers has the JSON
        // kind but yields no rows.
        QCOMPARE(typeOf("[1, 2]"), PlanContentType::json);
        QVERIFY(shop::features(p).isEmpty());
        // One malformed entry empties the whole list. Entry A is well formed, but B has text where
        // a boolean belongs, so A is not shown either.
        typeOf("[{\"feature\":\"A\",\"support\":true},{\"feature\":\"B\",\"support\":\"no\"}]");
        QVERIFY(shop::features(p).isEmpty());
        // The check for a JSON array comes before the one for HTML, so tags inside a string of the
        // array do not make it HTML.
        QCOMPARE(typeOf("[\"<b>x</b>\"]"), PlanContentType::json);
        QCOMPARE(typeOf("Fast\n- unlimited devices"), PlanContentType::markdown);
        QCOMPARE(typeOf("# Title"), PlanContentType::markdown);
        QCOMPARE(typeOf("<b>fast</b>"), PlanContentType::html);
        QCOMPARE(typeOf("plain words"), PlanContentType::text);
    }

    // An SSPanel-Metron shop describes itself in the panel's feature markup ("check-100 GB;clear-BT",
    // or the theme's "true-…;false-…"): the plan shows its items as rows, ticked or not; other
    // descriptions keep their own kind.
    void metronFeatureMarkup_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("rows"); // "+" ticked, "-" not included
        QTest::addColumn<int>("type");
        // The column holds an int, so the enum is converted on both sides: here, and where the
        // test compares.
        const int json = int(PlanContentType::json);
        QTest::newRow("check") << "check-100 GB;check-3 devices" << QStringList{"+100 GB", "+3 devices"}
                               << json;
        // Items are trimmed and empty ones dropped: the space before "false" and the last
        // semicolon leave no trace. The plus at the end of the second name belongs to the text.
        QTest::newRow("theme") << "true-Netflix; false-Disney+ ;" << QStringList{"+Netflix", "-Disney+"}
                               << json;
        // Only the first hyphen separates the mark from the text, so "check-HK-IPLC" keeps
        // "HK-IPLC" whole. Both "clear" and "close" give a row that is not ticked.
        QTest::newRow("icons") << "check-HK-IPLC;clear-BT;close-P2P" << QStringList{"+HK-IPLC", "-BT", "-P2P"}
                               << json;
        // Items without a known mark are ticked and kept complete. "Pro-grade" has a hyphen, but
        // "Pro" is no mark, so nothing is cut from it.
        QTest::newRow("bare") << "Unlimited devices;;Pro-grade routes"
                              << QStringList{"+Unlimited devices", "+Pro-grade routes"} << json;
        // The items end up as JSON content, so quotes and backslashes have to be escaped on the
        // way in; this row shows that they come back unchanged.
        QTest::newRow("quote") << "check-\"Fast\" \\ safe" << QStringList{"+\"Fast\" \\ safe"} << json;
        // A hyphen inside HTML must not turn the description into feature rows. No rows are
        // expected, and the kind stays HTML.
        QTest::newRow("html") << "<p>Fast-lane</p>" << QStringList{} << int(PlanContentType::html);
        QTest::newRow("markdown") << "# Pro\n- 3 devices" << QStringList{} << int(PlanContentType::markdown);
        // A description that is a feature array already is read as such, with its own support flag
        // deciding the tick.
        QTest::newRow("list") << "[{\"feature\":\"A\",\"support\":false}]" << QStringList{"-A"} << json;
    }
    void metronFeatureMarkup() {
        QFETCH(QString, description);
        SspanelPlanOffer offer;
        offer.description = description;
        const Plan plan = shop::planFromOffer(offer);
        // QTEST compares the value with the column of that name in the current row, so these two
        // columns need no QFETCH.
        QTEST(int(shop::contentType(plan)), "type");
        QStringList rows;
        for (const PlanFeature& f : shop::features(plan))
            rows << (f.support ? QStringLiteral("+") : QStringLiteral("-")) + f.feature;
        QTEST(rows, "rows");
        // When no rows were made, the panel's text has to stay in the plan exactly as it came,
        // since the sheet renders it from there.
        if (shop::contentType(plan) != PlanContentType::json)
            QCOMPARE(plan.content, std::optional<QString>(description));
    }

    // Markdown and panel HTML become rich text; pictures come only through the bounded source.
    void descriptionRendering() {
        // Declared before both widgets because they are given its address; locals are destroyed in
        // reverse order, so it outlives them.
        MemoryImages images;
        Plan p;
        p.content = QStringLiteral("# Fast\n- 3 devices\n\n![map](https://img.example/map.png)");
        PlanFeatureList markdown(p, nullptr, &images);
        markdown.resize(360, 400);
        markdown.show();
        // The widget is found by its object name, so renaming it in the view breaks this test. The
        // check below stops the test before a null result is used.
        auto* rich = markdown.findChild<QTextBrowser*>(QStringLiteral("planSheet.description.rich"));
        QVERIFY(rich);
        QVERIFY(rich->document()->toPlainText().contains(QStringLiteral("3 devices")));
        // Shows that the heading was rendered: the hash sign is gone from the plain text.
        QVERIFY(!rich->document()->toPlainText().contains(QStringLiteral("# Fast")));
        // The picture is requested asynchronously, so the check is repeated while the event loop
        // runs instead of being made once.
        QTRY_VERIFY(images.asked.contains(QStringLiteral("https://img.example/map.png")));
        // Calls the resource hook directly with a local address. A plain QTextBrowser would try to
        // read such a file; this one has to answer with nothing.
        QVERIFY(rich->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/x.png")))
                    .isNull());

        p.content = QStringLiteral("<p>Fast <b>and</b> safe</p><script>alert(1)</script>");
        PlanFeatureList html(p, nullptr, &images);
        // The pointer now refers to the second widget's browser. Inline tags must not split the
        // words, so the text starts with "Fast and safe".
        rich = html.findChild<QTextBrowser*>(QStringLiteral("planSheet.description.rich"));
        QVERIFY(rich);
        QVERIFY(rich->document()->toPlainText().startsWith(QStringLiteral("Fast and safe")));
    }

    // The two results follow different rules: "card" is the reset offer in the shop, "tile" the
    // reset choice in a plan's sheet. The threshold is a percentage, the ratio a fraction from 0
    // to 1.
    void resetRules_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<bool>("priced");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("tile");
        // The limit itself counts: a ratio of 0.80 meets a threshold of 80, while 0.79 in the next
        // row does not.
        QTest::newRow("at threshold") << "threshold" << 80 << true << 0.80 << true << true;
        QTest::newRow("below") << "threshold" << 80 << true << 0.79 << false << false;
        // The mode "always" lifts the threshold for the tile only. At 10 % used the card stays
        // hidden.
        QTest::newRow("always: tile only") << "always" << 80 << true << 0.10 << false << true;
        QTest::newRow("hidden") << "hidden" << 0 << true << 1.0 << false << false;
        // A threshold of 0 is met with nothing used, so both are shown from the start.
        QTest::newRow("zero threshold") << "threshold" << 0 << true << 0.0 << true << true;
        // A threshold of 101 is not cut down to 100: even a fully used quota does not reach it.
        QTest::newRow("above 100") << "threshold" << 101 << true << 1.0 << false << false;
        // Modes are compared with their exact case. "Always" is handled as a threshold rule, and
        // 10 % is below 80.
        QTest::newRow("Always is threshold") << "Always" << 80 << true << 0.10 << false << false;
        // A plan without a reset price has nothing to sell, which outweighs the mode and the
        // threshold.
        QTest::newRow("no reset price") << "always" << 0 << false << 1.0 << false << false;
    }
    void resetRules() {
        QFETCH(QString, mode);
        QFETCH(int, threshold);
        QFETCH(bool, priced);
        QFETCH(double, ratio);
        QFETCH(bool, card);
        QFETCH(bool, tile);
        const ResetTrafficRule rule{mode, threshold};
        QCOMPARE(shop::resetOfferCardVisible(rule, priced, ratio), card);
        QCOMPARE(shop::resetOptionAllowed(rule, priced, ratio), tile);
    }

    void listing_data() {
        // An absent setting acts like true: the tabs are shown unless the configuration turns them
        // off.
        QTest::addColumn<std::optional<bool>>("category");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<bool>("onlyOnetime");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("tabs");
        QTest::addColumn<QStringList>("shown");
        const QStringList none;
        QTest::newRow("tabs, first") << std::optional<bool>() << none << false << 0 << true
                                     << QStringList{"Basic", "VIP Pro", "Basic VIP", "vip plan"};
        QTest::newRow("tabs, second")
            << std::optional<bool>() << none << false << 1 << true << QStringList{"Once"};
        QTest::newRow("no category") << std::optional<bool>(false) << none << false << 0 << false
                                     << QStringList{"Basic", "VIP Pro", "Basic VIP", "vip plan", "Once"};
        // Plans whose name contains the keyword move to the front, and both groups keep their own
        // order. The match respects case, so "vip plan" stays behind "Basic".
        QTest::newRow("keywords") << std::optional<bool>() << QStringList{"VIP"} << false << 0 << true
                                  << QStringList{"VIP Pro", "Basic VIP", "Basic", "vip plan"};
        QTest::newRow("only one-time: no empty tab")
            << std::optional<bool>() << none << true << 0 << false << QStringList{"Once"};
    }
    void listing() {
        QFETCH(std::optional<bool>, category);
        QFETCH(QStringList, keywords);
        QFETCH(bool, onlyOnetime);
        QFETCH(int, tab);
        QFETCH(bool, tabs);
        QFETCH(QStringList, shown);
        // "Nothing" has no price at all and is missing from every expected list, so unpriced plans
        // are dropped whatever the tab.
        QList<Plan> plans{plan(9, "Nothing", std::nullopt), plan(5, "Once", std::nullopt, 900)};
        if (!onlyOnetime) {
            // Sold both by month and once. It is expected on the first tab and not on the second,
            // so any recurring price decides the tab.
            Plan both = plan(1, "Basic", 1000, 5000); // periodic only
            plans.prepend(both);
            plans.insert(1, plan(2, "VIP Pro", 2000));
            plans.insert(2, plan(3, "Basic VIP", 3000));
            plans.insert(3, plan(4, "vip plan", 4000));
        }
        ShopDisplayConfig config;
        config.showPeriodCategory = category;
        config.priorityKeywords = keywords;
        // With only one-time plans left, the tabs are hidden and tab 0 lists "Once" directly
        // instead of an empty recurring tab.
        const shop::PlanListing l = shop::chooseListing(plans, config, tab);
        QCOMPARE(l.showTabs, tabs);
        QCOMPARE(names(l.plans), shown);
    }

    // Token-style: plans, the coupon dot per family, a failed load and its retry.
    void tokenLoadAndCoupons() {
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.ports.features.insert(PanelFeature::couponFetch);
        // Sets the clock 60 seconds after the first coupon starts, so the result does not depend
        // on the real date.
        h.ports.now = f.panel.coupons[0]["started_at"].get<qint64>() + 60;
        h.build(api, sspanel);
        // Answers one plan request with status 500; the next load gets the panel's normal reply,
        // which makes the second loadPlans the retry.
        f.panel.script("GET", "/api/v1/user/plan/fetch", TestResponse::text("down", 500), 1);
        runTask(h.state->loadPlans());
        QVERIFY(h.state->hasError());
        QCOMPARE(h.toasts.last(), currentMessages().loadFailed());
        runTask(h.state->loadPlans());
        QVERIFY(!h.state->hasError());
        // The retry has to clear the error as well as fill the list, in the panel's order.
        QCOMPARE(names(h.state->plans()), (QStringList{"Standard", "Premium"}));
        QCOMPARE(h.state->cardLabel(h.state->plans()[1]), QStringLiteral("流量 1.0 TB"));
        runTask(h.state->checkCoupons());
        QVERIFY(h.state->hasNewCoupons());

        // Without the feature nothing is asked.
        h.ports.features.remove(PanelFeature::couponFetch);
        // Counting before and after shows that the feature is tested before the request goes out,
        // not just that its answer is ignored.
        const auto before = f.panel.requestsTo("/api/v1/user/coupon/fetch").size();
        runTask(h.state->checkCoupons());
        QCOMPARE(f.panel.requestsTo("/api/v1/user/coupon/fetch").size(), before);
    }

    // The reset offer and sheet requests follow the rule, the user's plan and the tab.
    void resetOfferAndSheets() {
        PanelFixture f(FakePanelFamily::v2board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        QVERIFY(!h.state->hasError());
        QCOMPARE(h.state->plans().size(), 2);
        const Plan premium = h.state->plans()[1]; // reset_price 1000
        // The ports are filled after the state was built and its plans were loaded; the offer is
        // worked out from them at the time of each call.
        h.ports.plan = premium;
        h.ports.account = userWith(premium.id, 0.80);
        const auto offer = h.state->resetOffer();
        QVERIFY(offer);
        // 800 used of 1000 is 80 percent, and the reset price of 1000 hundredths is given as 10.0,
        // ready for display.
        QCOMPARE(offer->usedPercent, 80.0);
        QCOMPARE(offer->resetPrice, 10.0);
        // The offer belongs to the first tab. Leaving that tab hides it although the plan and
        // usage are unchanged, and the next lines go back before testing the usage limit.
        h.state->setSelectedTab(1);
        QVERIFY(!h.state->resetOffer());
        h.state->setSelectedTab(0);
        h.ports.account = userWith(premium.id, 0.79);
        QVERIFY(!h.state->resetOffer());

        // Usage is still 79 %, below the limit, so the reset tile in the first sheet comes from
        // this mode alone.
        h.ports.shop.resetTraffic.mode = QStringLiteral("always");
        h.state->openPlanById(premium.id);
        h.state->openPlanById(404); // not listed: nothing
        h.state->openPlanById(1);
        // Three calls, two sheets: the unknown id opened none. The sheet for plan 1 opens without
        // the reset tile.
        QCOMPARE(h.sheets.size(), 2);
        QVERIFY(h.sheets[0].showReset && !h.sheets[0].resetOnly);
        QVERIFY(!h.sheets[1].showReset);

        // This mode hides the offers but does not block a direct request for the reset, which
        // still opens a sheet limited to it.
        h.ports.shop.resetTraffic.mode = QStringLiteral("hidden");
        h.state->showResetTrafficDetail();
        QCOMPARE(h.sheets.size(), 3);
        QVERIFY(h.sheets[2].resetOnly && h.sheets[2].showReset);
        h.ports.plan = h.state->plans()[0]; // no reset price
        // Without a reset price the request ends in a toast, so the number of sheets stays at 3.
        h.state->showResetTrafficDetail();
        QCOMPARE(h.sheets.size(), 3);
        QCOMPARE(h.toasts.last(), currentMessages().trafficResetUnsupported());
    }

    // The sheet: the priced periods (a free one too), the reset tile, the coupon check and the one
    // hand-over.
    void tokenSheetAndOrder() {
        PanelFixture f(FakePanelFamily::v2board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        // The plans are edited in a local document and handed back with setPlans. This has to
        // happen before loadPlans, or the state would list the old prices.
        FakeTokenPanel::Doc plans = f.panel.plans();
        plans[1]["quarter_price"] = 0; // a free trial quarter, which the panel sells
        f.panel.setPlans(plans);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        Plan premium = h.state->plans()[1];

        PlanSheetRequest reset{premium, std::nullopt, true, true};
        auto sheet = h.sheet(api, sspanel, reset);
        // A sheet opened for the reset starts with the reset selected, whereas the ordinary sheet
        // below starts with the first period.
        QCOMPARE(sheet->selectedPeriod(), std::optional<QString>("reset_price"));
        QStringList keys;
        for (const PeriodOption& o : sheet->periodOptions())
            keys.append(o.key);
        QCOMPARE(keys, (QStringList{"month_price", "quarter_price", "year_price", "reset_price"}));

        sheet = h.sheet(api, sspanel, PlanSheetRequest{premium, std::nullopt});
        QCOMPARE(sheet->selectedPeriod(), std::optional<QString>("month_price"));
        // The spaces around the code are deliberate: the code is trimmed, and " SPRING20 " reaches
        // the order as "SPRING20".
        sheet->setCouponText(QStringLiteral("  NOPE "));
        runTask(sheet->checkCoupon());
        QCOMPARE(sheet->couponError(), std::optional<QString>("优惠券无效"));
        sheet->setCouponText(QStringLiteral(" SPRING20 "));
        runTask(sheet->checkCoupon());
        QVERIFY(!sheet->couponError());
        // 4500 less 20 percent is 3600.
        QCOMPARE(sheet->discountedPrice(4500), qint64(3600));
        sheet->purchase();
        // The second call must do nothing: a sheet hands its choice over once, so the list below
        // still has one entry.
        sheet->purchase();
        QCOMPARE(h.handed.size(), 1);
        QCOMPARE(h.handed[0].coupon, std::optional<QString>("SPRING20"));
        QCOMPARE(h.handed[0].period, QStringLiteral("month_price"));

        // Typed but never checked: no coupon goes to the order.
        auto unchecked = h.sheet(api, sspanel, PlanSheetRequest{premium, std::nullopt});
        unchecked->setCouponText(QStringLiteral("SPRING20"));
        unchecked->purchase();
        // This is a second sheet, so its choice is entry 1 of the harness's list.
        QCOMPARE(h.handed[1].coupon, std::nullopt);

        // A double tap places one order; the payment page opens for it.
        QCoro::Task<> first = h.state->purchase(h.handed[0]);
        // Started while the first purchase is still in progress. Running the first to its end
        // before this line would test two orders in a row instead of a double tap.
        QCoro::Task<> second = h.state->purchase(h.handed[0]);
        // The request runs on the event loop, so the page is waited for. The first purchase stays
        // open until the payment page gives its answer.
        QTRY_COMPARE(h.navigator.pushed, QStringList{QStringLiteral("/payment")});
        QCOMPARE(f.panel.requestsTo("/api/v1/user/order/save").size(), 1);
        QCOMPARE(h.navigator.popped.size(), 1);
        // The page's argument is the order number; it is used again below to cancel that order.
        QVERIFY(!h.navigator.lastArgument.toString().isEmpty());
        // Answers the payment page with "paid". It must come before the two runTask calls, because
        // the first purchase cannot end without it.
        h.navigator.resolve(true);
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(h.successes, QStringList{premium.name});
        QVERIFY(!h.state->isPurchasing());

        // The panel refuses a second order while one is pending: its message is shown.
        runTask(h.state->purchase(h.handed[0]));
        QCOMPARE(h.toasts.last(), QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消"));
        QCOMPARE(h.navigator.pushed.size(), 1);
        // Once that one is cancelled, the free quarter is ordered and paid by its checkout alone.
        QVERIFY(runTask(api.cancelOrder(h.navigator.lastArgument.toString())).isSuccess());
        // Goes through the API facade directly instead of the sheet. The checkout gets no payment
        // method, and its reply must already count as paid.
        const auto free = runTask(api.createOrder(premium.id, QStringLiteral("quarter_price")));
        QVERIFY(free.isSuccess());
        const auto paid = runTask(api.checkout(free.data()->tradeNo, std::nullopt));
        QVERIFY(paid.isSuccess());
        QVERIFY(pay::isBalancePaidCheckout(*paid.data()));
    }

    // A coupon limited to some periods applies to those only: Xboard refuses the check for another
    // period, v2board passes it and names the periods in its reply; either way the order made
    // costs what the sheet showed, a percentage rounded as the panel rounds it.
    void tokenCouponLimits_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::newRow("v2board") << FakePanelFamily::v2board;
        QTest::newRow("xboard") << FakePanelFamily::xboard;
    }
    void tokenCouponLimits() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        FakeTokenPanel::Doc plans = f.panel.plans();
        // Both prices are changed for the sake of the limits: the quarter gives a period to be
        // refused, and 999 makes the percentage leave a fraction to round.
        plans[1]["quarter_price"] = 12000;
        plans[1]["month_price"] = 999;
        f.panel.setPlans(plans);
        // Starts from an existing coupon and changes its code, id, value and periods, so the
        // remaining fields, such as its type and dates, stay as the panel has them.
        FakeTokenPanel::Doc percent = f.panel.coupons[0];
        percent["code"] = "MONTH15";
        percent["id"] = 3;
        percent["value"] = 15;
        percent["limit_period"] = FakeTokenPanel::Doc::array({"month_price"});
        f.panel.coupons.push_back(percent);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        const Plan premium = h.state->plans()[1];
        // Reads the period from the latest coupon check. At least one check must have been sent
        // before it is called, since last() needs a non-empty list.
        auto lastCheck = [&f] {
            const auto body =
                FakeTokenPanel::Doc::parse(f.panel.requestsTo("/api/v1/user/coupon/check").last().body);
            return QString::fromStdString(body.value("period", std::string()));
        };
        // Places the order a sheet handed over and compares the panel's total with the one shown.
        // It cancels the order afterwards because a pending one would make the panel refuse the
        // next. A failed check inside leaves only this lambda, not the test.
        auto orderFor = [&](const PurchaseChoice& choice) {
            const auto made = runTask(api.createOrder(choice.plan.id, choice.period, choice.coupon));
            QVERIFY2(made.isSuccess(), qPrintable(made.message().value_or(QString())));
            QCOMPARE(std::optional<qint64>(f.panel.orders.back()["total_amount"].get<qint64>()),
                     choice.total);
            QVERIFY(runTask(api.cancelOrder(made.data()->tradeNo)).isSuccess());
        };

        auto sheet = h.sheet(api, sspanel, PlanSheetRequest{premium, std::nullopt});
        sheet->setCouponText(QStringLiteral("MONTH15"));
        runTask(sheet->checkCoupon());
        QCOMPARE(lastCheck(), QStringLiteral("month_price"));
        QVERIFY(!sheet->couponError());
        QCOMPARE(sheet->purchaseAmount(), std::optional<qint64>(849)); // 999 less 149.85
        // The coupon is for the month only, so the year keeps its full price even while the month
        // is discounted.
        QCOMPARE(sheet->priceFor(QStringLiteral("year_price")).value(), qint64(45000));

        // Another period: checked again, the discount gone, and no code goes with the order.
        sheet->selectPeriod(QStringLiteral("year_price"));
        // Choosing a period starts the new check by itself, without a checkCoupon call, and the
        // answer arrives later; hence the repeated check.
        QTRY_VERIFY(sheet->couponError());
        QCOMPARE(lastCheck(), QStringLiteral("year_price"));
        QVERIFY(!sheet->couponResult());
        QCOMPARE(sheet->purchaseAmount(), std::optional<qint64>(45000));
        QCOMPARE(sheet->discountedPrice(45000), qint64(45000));
        sheet->purchase();
        // The code is still typed in, but it was refused for this period, so the choice carries
        // none.
        QCOMPARE(h.handed.last().coupon, std::nullopt);
        orderFor(h.handed.last());

        // Back to its period, the code is checked again and applies.
        sheet = h.sheet(api, sspanel, PlanSheetRequest{premium, std::nullopt});
        sheet->setCouponText(QStringLiteral("PREMIUM5"));
        // This code is not valid for the quarter. The refusal leaves the typed text in place, so
        // choosing the year below can check it again.
        sheet->selectPeriod(QStringLiteral("quarter_price"));
        runTask(sheet->checkCoupon());
        QVERIFY(sheet->couponError());
        QVERIFY(!sheet->couponResult());
        sheet->selectPeriod(QStringLiteral("year_price"));
        QTRY_VERIFY(sheet->couponResult());
        QVERIFY(!sheet->couponError());
        // 45000 less a fixed 500 is 44500.
        QCOMPARE(sheet->purchaseAmount(), std::optional<qint64>(44500));
        sheet->purchase();
        QCOMPARE(h.handed.last().coupon, std::optional<QString>("PREMIUM5"));
        orderFor(h.handed.last());

        // The percentage on its own period: the order costs the rounded total the sheet showed.
        sheet = h.sheet(api, sspanel, PlanSheetRequest{premium, std::nullopt});
        sheet->setCouponText(QStringLiteral("MONTH15"));
        runTask(sheet->checkCoupon());
        sheet->purchase();
        QCOMPARE(h.handed.last().total, std::optional<qint64>(849));
        orderFor(h.handed.last());
    }

    // PPanel: quantity tiles, methods filtered by what the balance covers, one order per tap.
    void ppanelSheetAndOrder() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.ports.ppanel = true;
        // A balance of 500, too little for the 1500 of the plan's first quantity.
        h.ports.account = userWith(1, 0.1, 500);
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        const Plan standard = h.state->plans()[0];
        auto sheet = h.sheet(api, sspanel, PlanSheetRequest{standard, std::nullopt});
        QCOMPARE(sheet->selectedPeriod(), std::optional<QString>("ppanel_qty_1"));
        QCOMPARE(sheet->periodLabel(QStringLiteral("ppanel_qty_3")), QStringLiteral("季付"));
        // The sheet cannot be bought from until a payment method is known, and the methods come
        // with the load below.
        QVERIFY(!sheet->canPurchase());
        runTask(sheet->loadPpanelPaymentMethods());
        const auto hasBalance = [&] {
            for (const PaymentMethod& m : sheet->usablePpanelMethods())
                if (m.id == -1)
                    return true;
            return false;
        };
        QVERIFY(!hasBalance()); // 500 does not cover 1500
        // The method chosen in advance has to be one that can pay, so it is not the balance here.
        QVERIFY(sheet->selectedPpanelMethodId() && *sheet->selectedPpanelMethodId() != -1);
        h.ports.account = userWith(1, 0.1, 5000);
        // A new sheet is made once the account holds 5000, so the balance is among the methods it
        // loads.
        auto rich = h.sheet(api, sspanel, PlanSheetRequest{standard, std::nullopt});
        runTask(rich->loadPpanelPaymentMethods());
        rich->selectPpanelMethod(-1);
        rich->selectPeriod(QStringLiteral("ppanel_qty_3"));
        QCOMPARE(rich->selectedPpanelMethodId(), std::optional<qint64>(-1)); // 4050 still covered
        // The code is priced by the order preview, as the purchase will be: the 3-month tier, then
        // 10 % off that, truncated.
        rich->setCouponText(QStringLiteral(" SAVE10 "));
        runTask(rich->checkCoupon());
        QVERIFY(!rich->couponError());
        QCOMPARE(rich->couponResult()->value, std::optional<qint64>(405));
        QCOMPARE(rich->purchaseAmount(), std::optional<qint64>(3645));
        // The default of 0 differs from -1, so the comparison also fails if the preview was sent
        // without a payment method.
        QCOMPARE(f.lastBody("/v1/public/order/pre").value("payment", 0), -1);
        // The code is judged by the order preview alone; the separate coupon check is not called.
        QVERIFY(f.panel.requestsTo("/v1/user/coupon/check").isEmpty());
        // Another method is priced again (Stripe adds its fee).
        rich->selectPpanelMethod(4);
        QTRY_COMPARE(f.lastBody("/v1/public/order/pre").value("payment", 0), 4);
        QTRY_VERIFY(rich->couponResult());
        // The fee follows the discounted price: 3 % of 3645 is 109.35, cut to 109, which makes
        // 3754.
        QCOMPARE(rich->discountedPrice(4050), qint64(3645 + 109));
        rich->selectPpanelMethod(-1);
        // Back on the balance there is no fee, so the price returns to 3645 after one more
        // preview.
        QTRY_COMPARE(rich->discountedPrice(4050), qint64(3645));
        rich->setCouponText(QStringLiteral("NOPE"));
        runTask(rich->checkCoupon());
        QCOMPARE(rich->couponError(), std::optional<QString>("优惠券无效"));
        rich->setCouponText(QStringLiteral(" SAVE10 "));
        // No check is awaited after the code was typed again, yet the choice carries it, trimmed.
        // The token sheet differs here: it hands over no code that was never checked.
        rich->purchase();
        QCOMPARE(h.handed.size(), 1);
        QCOMPARE(h.handed[0].coupon, std::optional<QString>("SAVE10"));
        QCOMPARE(h.handed[0].paymentMethodId, std::optional<qint64>(-1));

        // The balance order is paid by its checkout: no payment page and no second method list.
        f.panel.account(kEmail)->balance = 5000;
        QCoro::Task<> first = h.state->purchase(h.handed[0]);
        // Runs to its end while the first purchase is still under way, and must not send an order
        // of its own.
        runTask(h.state->purchase(h.handed[0]));
        runTask(std::move(first));
        QCOMPARE(f.panel.requestsTo("/v1/public/order/purchase").size(), 1);
        const Json body = f.lastBody("/v1/public/order/purchase");
        // The quantity comes from the chosen period: ppanel_qty_3 orders 3.
        QCOMPARE(body.value("quantity", 0), 3);
        QCOMPARE(body.value("payment", 0), -1);
        QVERIFY(h.navigator.pushed.isEmpty());
        // The panel takes the price the sheet showed: 5000 less 3645 leaves 1355.
        QCOMPARE(f.panel.account(kEmail)->balance, 5000 - 3645);
        QCOMPARE(h.successes, QStringList{"Standard"});
        QCOMPARE(h.afterPayments, 1);

        // Online: the payment page opens and the wait decides.
        PurchaseChoice online{standard, QStringLiteral("ppanel_qty_1"), std::nullopt, 4, std::nullopt, false,
                              {}};
        // The wait now ends unpaid. The payment page was opened and waited on, but the number of
        // success dialogs has to stay at 1.
        h.paidWhileWaiting = false;
        runTask(h.state->purchase(online));
        QCOMPARE(h.opener.opened.size(), 1);
        QVERIFY(h.opener.opened[0].toString().contains(QStringLiteral("/pay/checkout/")));
        QCOMPARE(h.waited.size(), 1);
        QCOMPARE(h.successes.size(), 1);
        h.paidWhileWaiting = true;
        runTask(h.state->purchase(online));
        QCOMPARE(h.waited.size(), 2);
        QCOMPARE(h.successes.size(), 2);
        QVERIFY(h.navigator.pushed.isEmpty());
    }

    // SSPanel-Metron: offers as plans, the credit as a discount, balance and online purchases.
    void sspanelSheetAndPurchase() {
        SspanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.ports.sspanel = true;
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        QVERIFY(!h.state->plans().isEmpty());
        const Plan first = h.state->plans()[0];
        QVERIFY(h.state->offersByClassId().contains(first.id));
        // The panel's "check-100 GB;check-3 devices" reaches the sheet as two ticked rows.
        PlanFeatureList description(first, nullptr, nullptr);
        QStringList shown;
        for (const QLabel* l : description.findChildren<QLabel*>())
            shown << l->text();
        QVERIFY2(!shown.join(u'|').contains(QStringLiteral("check-")), qPrintable(shown.join(u'|')));
        QVERIFY(shown.contains(QStringLiteral("100 GB")) && shown.contains(QStringLiteral("3 devices")));
        // The offer is looked up by the plan's id, which is the class id in this shop, and travels
        // with the plan because the sheet builds its payment options from it.
        PlanSheetRequest request{first, h.state->offersByClassId().value(first.id)};

        auto sheet = h.sheet(api, sspanel, request);
        // No account is set yet, so the balance is not the first choice; further down, a user with
        // money gets "balance" instead.
        QCOMPARE(sheet->sspanelPaymentType(), std::optional<QString>("pay_alipay"));
        QCOMPARE(sheet->sspanelOptions().size(), 2);
        sheet->setCouponText(QStringLiteral("SPRING15"));
        runTask(sheet->checkCoupon());
        QVERIFY(sheet->couponResult());
        // The coupon's credit of 15 is read as a percentage: the charge test below takes 15 % off
        // 1500.
        QCOMPARE(sheet->couponResult()->value, std::optional<qint64>(15));
        sheet->purchase();
        QCOMPARE(h.handed.size(), 1);
        QCOMPARE(h.handed[0].sspanelPaymentType, std::optional<QString>("pay_alipay"));

        // Online: the panel's payment page opens in the browser.
        runTask(h.state->purchase(h.handed[0]));
        QCOMPARE(f.panel.requestsTo("/user/payment/purchase").size(), 1);
        QCOMPARE(h.opener.opened.size(), 1);
        QCOMPARE(h.toasts.last(), currentMessages().completePaymentInBrowser());

        // From the balance: a user with money is offered it first; too little is the panel's text.
        h.ports.account = userWith(1, 0, 100);
        auto balance = h.sheet(api, sspanel, request);
        QCOMPARE(balance->sspanelPaymentType(), std::optional<QString>("balance"));
        balance->purchase();
        // The fake panel counts money in whole units, while the balance in the ports is in
        // hundredths. One unit here cannot pay for a plan priced 1500.
        f.panel.account(kEmail)->money = 1;
        runTask(h.state->purchase(h.handed[1]));
        QCOMPARE(f.panel.requestsTo("/user/buy").size(), 1);
        QVERIFY(h.toasts.last().contains(QStringLiteral("余额不足")));
        QVERIFY(h.results.isEmpty());
        const S& s = currentMessages();
        // Searches the whole record, because the loading toast has since been followed by the
        // refusal.
        QVERIFY(h.toasts.shown.contains(std::pair{ToastKind::loading, s.payingFromBalance()}));

        // Paid from the balance: the result dialog for a plan; a traffic package has its own.
        f.panel.account(kEmail)->money = 500;
        // The refused choice can be used again once the account has enough money; no new sheet is
        // needed.
        runTask(h.state->purchase(h.handed[1]));
        PurchaseChoice package = h.handed[1];
        package.trafficPackage = true;
        runTask(h.state->purchase(package));
        QCOMPARE(f.panel.requestsTo("/user/buy_traffic_package").size(), 1);
        // The name as the panel's shop reads without its cycle word ("Standard 月付").
        QCOMPARE(h.results, QStringList({s.planPurchased() + QStringLiteral("/Standard"),
                                         QStringLiteral("traffic:") + s.trafficPackagePurchased() +
                                             QStringLiteral("/Standard")}));
        // This panel reports through its own result dialog, so the general success dialog must not
        // appear as well.
        QVERIFY(h.successes.isEmpty());

        PurchaseChoice unknown = h.handed[1];
        // No listed plan has this id, so the purchase ends in a message.
        unknown.plan.id = 999;
        runTask(h.state->purchase(unknown));
        QCOMPARE(h.toasts.last(), s.planNotFound());
    }

    // PPanel: the sheet shows what the order preview says the order costs, the method's fee and
    // the gift amount included, and the checkout charges just that.
    void ppanelShowsWhatTheOrderCosts() {
        PpanelFixture f;
        // The gift amount is set on the panel's account here and again on the user in the ports
        // below: the panel prices the order from one, the sheet reads the other.
        f.panel.addAccount(kEmail, QStringLiteral("pw")).giftAmount = 300;
        f.panel.account(kEmail)->balance = 1000;
        f.signIn(kEmail);
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.ports.ppanel = true;
        User buyer = userWith(1, 0.1, 1000);
        buyer.giftAmount = 300;
        h.ports.account = buyer;
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        const Plan standard = h.state->plans()[0];
        auto sheet = h.sheet(api, sspanel, PlanSheetRequest{standard, std::nullopt});
        runTask(sheet->loadPpanelPaymentMethods());
        // Stripe: 1500 plus its 3 %, less the 3.00 gift.
        sheet->selectPpanelMethod(4);
        QTRY_COMPARE(sheet->purchaseAmount(), std::optional<qint64>(1500 + 45 - 300));
        // 3 % of 1500 is 45. The fee is worked out before the 300 gift is taken off, since 3 % of
        // the remaining 1200 would be 36.
        QCOMPARE(sheet->ppanelFee(), std::optional<qint64>(45));
        QVERIFY2(sheet->infoText().contains(QStringLiteral("0.45")), qPrintable(sheet->infoText()));
        // With the coupon the fee follows the smaller amount (3 % of 1350, truncated).
        sheet->setCouponText(QStringLiteral("SAVE10"));
        runTask(sheet->checkCoupon());
        // 1500 less 10 % is 1350, 3 % of that is 40.5, cut to 40, and the gift leaves 1090.
        QCOMPARE(sheet->purchaseAmount(), std::optional<qint64>(1350 + 40 - 300));
        QCOMPARE(sheet->ppanelFee(), std::optional<qint64>(40));
        // The preview has taken the gift off already: 1000 of balance does not cover 1090, so the
        // balance is not offered (the checkout would refuse it).
        QVERIFY(!offersBalance(*sheet));
        sheet->purchase();
        QCOMPARE(h.handed.size(), 1);
        runTask(h.state->purchase(h.handed[0]));
        QCOMPARE(f.panel.charges.size(), 1);
        // A charge is recorded as text with fields separated by spaces, the amount being the
        // second. It has to equal the total the sheet handed over.
        QCOMPARE(f.panel.charges[0].section(u' ', 1).toLongLong(), *h.handed[0].total);
    }

    // SSPanel-Metron charges what the sheet shows: the gateway is asked for the checked total, only
    // a verified code reaches the buy, and the balance-short refusal reads as plain text.
    void sspanelChargesTheCheckedTotal() {
        SspanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        // Changed before the plans are loaded. With 19.99 a discount of 15 % gives more than two
        // decimals, which the last part of this test needs.
        f.panel.shops[2]["price"] = "19.99";
        PlanApi api(f.network.get(), &f.tokens, f.appConfig.service());
        SSPanelMetronShopApi sspanel(f.network.get(), &f.tokens);
        ShopHarness h;
        h.ports.sspanel = true;
        h.build(api, sspanel);
        runTask(h.state->loadPlans());
        QCOMPARE(h.state->plans().size(), 2);
        const Plan standard = h.state->plans()[0];
        const Plan pro = h.state->plans()[1];
        const PlanSheetRequest request{standard, h.state->offersByClassId().value(standard.id)};

        // Online, coupon checked: the button and the gateway both say 12.75.
        auto online = h.sheet(api, sspanel, request);
        online->setCouponText(QStringLiteral(" SPRING15 "));
        runTask(online->checkCoupon());
        // 15 % of 1500 is 225, which leaves 1275; the gateway is asked for the same sum as
        // "12.75".
        QCOMPARE(online->purchaseAmount(), std::optional<qint64>(1275));
        online->purchase();
        runTask(h.state->purchase(h.handed.last()));
        QCOMPARE(f.panel.account(kEmail)->gatewayCharges, QStringList{QStringLiteral("12.75")});
        QCOMPARE(f.panel.lastForm("/user/payment/purchase").contains({"shopcoupon", "SPRING15"}), true);

        // A code never checked, or refused by the check, is not sent: the buy goes through at the
        // full price instead of meeting the panel's error page.
        h.ports.account = userWith(1, 0, 10000);
        f.panel.account(kEmail)->money = 100;
        // The first pass leaves the code unchecked, the second has it refused. Both must end the
        // same way: no coupon result, the full price, and a buy without a coupon field.
        for (bool check : {false, true}) {
            auto sheet = h.sheet(api, sspanel, request);
            sheet->setCouponText(QStringLiteral("NOPE"));
            if (check)
                runTask(sheet->checkCoupon());
            QVERIFY(!sheet->couponResult());
            QCOMPARE(sheet->purchaseAmount(), std::optional<qint64>(1500));
            sheet->purchase();
            runTask(h.state->purchase(h.handed.last()));
            for (const auto& field : f.panel.lastForm("/user/buy"))
                QVERIFY2(field.first != QLatin1String("coupon"), qPrintable(field.second));
        }
        QCOMPARE(h.results.size(), 2);
        // Two purchases at 15 each: 100 less 30 leaves 70, so neither was discounted.
        QCOMPARE(f.panel.account(kEmail)->money, 70.0);

        // Too little balance: the panel's HTML and unrounded 16.9915 become a plain line with cents.
        f.panel.account(kEmail)->money = 1;
        auto shortOf = h.sheet(api, sspanel, {pro, h.state->offersByClassId().value(pro.id)});
        shortOf->setCouponText(QStringLiteral("SPRING15"));
        runTask(shortOf->checkCoupon());
        // 85 % of 1999 is 1699.15, which rounds to 1699. The panel's own figure, 19.99 times 0.85,
        // is the unrounded 16.9915.
        QCOMPARE(shortOf->purchaseAmount(), std::optional<qint64>(1699));
        shortOf->purchase();
        runTask(h.state->purchase(h.handed.last()));
        const QString refusal = h.toasts.last();
        // Both halves are needed: "16.99" alone would also be found in a longer, unrounded number
        // that starts with 16.99.
        QVERIFY2(refusal.contains(QStringLiteral("16.99")) && !refusal.contains(QStringLiteral("16.9915")),
                 qPrintable(refusal));
        QVERIFY2(!refusal.contains(u'<') && !refusal.contains(u'>'), qPrintable(refusal));
    }
};

// A Q_OBJECT class declared in a .cpp file needs its .moc file included after the class, as below.
// QtTest finds the test slots through the meta-object defined there.
TELVO_TEST(ShopStateTest)
#include "ShopStateTest.moc"
