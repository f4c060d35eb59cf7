/*
 * Shoots the shop list, the purchase sheet and the result dialogs over a fake panel that serves
 * three plans. A Scene holds everything one test needs; its state() makes a ShopState, loads the
 * plans on request, and showShop hands that state to the view on the page. Tests choose the case
 * by changing the Scene's ports or the fake panel between shots, and since each shot creates its
 * own state, the change shows in the next one. Sheets open over the shop page, either through the
 * state's planSheet callback or by a direct call.
 */
#include "gallery/GalleryShot.h"
#include "l10n/S.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "panel/PlanApi.h"
#include "shell/AppServices.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/ShopViews.h"
#include "ui/state/shop/ShopStates.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {
// Pictures of plan descriptions from memory: a soft green banner for any address, never the network.
struct BannerImages : ImageSource {
    QCoro::Task<QImage> load(QString, std::function<void(qint64, qint64)>) override {
        QImage image(320, 60, QImage::Format_ARGB32);
        // The last number is the alpha: 90 of 255, about 35%, so the background shows through the
        // banner.
        image.fill(QColor(0x4C, 0xAF, 0x50, 90));
        co_return image;
    }
};

// Swallows toasts, so no passing message ends up in a picture.
struct QuietToasts : ToastSink {
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

// The callbacks read the fields when they are called, not when they are set up. A test can thus
// change `account`, `ppanel` or `sspanel` after construction, even between two shots.
struct GalleryShopPorts : ShopPorts {
    ShopDisplayConfig shop;
    std::optional<User> account;
    std::optional<Plan> plan;
    bool sspanel = false;
    bool ppanel = false;
    QList<SSPanelPaymentMethod> sspanelMethods;
    GalleryShopPorts() {
        isSspanelMetron = [this] { return sspanel; };
        isPpanel = [this] { return ppanel; };
        // Only the two coupon features are on; any other feature the shop asks for is reported as
        // missing.
        isFeatureEnabled = [](PanelFeature f) {
            return f == PanelFeature::coupon || f == PanelFeature::couponFetch;
        };
        display = [this] { return shop; };
        sspanelPaymentMethods = [this] { return sspanelMethods; };
        user = [this] { return account; };
        currentPlan = [this] { return plan; };
        // Time stands still at 0, so nothing in the pictures depends on the day they are taken.
        nowSeconds = [] { return qint64(0); };
    }
    // The callbacks capture `this`, so those of a copy would go on reading the original's fields.
    // Deleting the copy constructor also keeps the compiler from supplying a move.
    GalleryShopPorts(const GalleryShopPorts&) = delete;
};

// A navigator that never completes a push.
struct StillNavigator : NavigatorPort {
    // The task ends at once with an empty value and the route is not recorded, which is why
    // currentRoute stays empty.
    QCoro::Task<QVariant> push(QString, QVariant) override { co_return QVariant(); }
    void pop(QVariant) override {}
    void replaceAll(QString) override {}
    QString currentRoute() const override { return {}; }
};

// Three plans that differ in both description format and pricing: Markdown with three periods, a
// JSON feature list with a reset price, and HTML with an image and just a one-time price. Tests
// refer to them by id or by index, where index 1 is the plan with id 2.
Json galleryPlans() {
    const QString md =
        QStringLiteral("Fast\n- 3 devices\n- **All** regions\n\n[Guide](https://example.com/guide)");
    // Covers a feature without a `support` key, one with true and one with false. The array goes
    // into the plan as text through dump(), since `content` is a string in the other plans too.
    Json features = Json::array();
    features.push_back(Json{{"feature", "1 TB traffic"}});
    features.push_back(Json{{"feature", "Streaming unlock"}, {"support", true}});
    features.push_back(Json{{"feature", "Dedicated IP"}, {"support", false}});
    Json plans = Json::array();
    plans.push_back(Json{{"id", 1},
                         {"name", "Starter"},
                         {"content", md.toStdString()},
                         {"month_price", 1500},
                         {"quarter_price", 4000},
                         {"year_price", 15000},
                         {"transfer_enable", 100},
                         {"show", 1}});
    plans.push_back(Json{{"id", 2},
                         {"name", "VIP Premium"},
                         {"content", features.dump()},
                         {"month_price", 4550},
                         {"year_price", 45000},
                         {"reset_price", 1050},
                         {"transfer_enable", 1024},
                         {"show", 1}});
    plans.push_back(
        Json{{"id", 3},
             {"name", "Traffic pack"},
             {"content", "<p>One-time <b>200 GB</b>, no expiry.</p><img src=\"https://example.com/x.png\">"},
             {"onetime_price", 2000},
             {"transfer_enable", 200},
             {"show", 1}});
    return plans;
}
} // namespace

// The shop tab and its purchase sheet in their settled states.
class ShopGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

    // Member order matters: the fixture comes first because both APIs take pointers from it in
    // their initializers, and it is destroyed last.
    struct Scene {
        PanelFixture f{FakePanelFamily::v2board};
        PlanApi api{f.network.get(), &f.tokens, f.appConfig.service()};
        SSPanelMetronShopApi sspanel{f.network.get(), &f.tokens};
        GalleryShopPorts ports;
        StillNavigator pages;
        QuietToasts toasts;
        BannerImages images;
        Scene() {
            f.panel.addAccount(QStringLiteral("gale@example.com"), QStringLiteral("pw"));
            f.signIn(QStringLiteral("gale@example.com"));
            f.panel.setPlans(galleryPlans());
        }
        // Returns a new state without a parent; showShop gives it one. Without `nav` there is no
        // planSheet callback, which suits the shots that open no sheet through the state.
        ShopState* state(bool load, Navigator* nav = nullptr) {
            // The callback needs the state, but has to be passed to the state's constructor. This
            // shared cell solves that: the callback holds the cell, which is filled once the state
            // exists and before any plan is loaded.
            auto holder = std::make_shared<ShopState*>(nullptr);
            ShopPresenters p;
            if (nav)
                p.planSheet = [this, nav, holder](const PlanSheetRequest& r) {
                    presentPlanSheet(*nav, **holder, api, sspanel, r, nullptr, &images);
                };
            auto* s = new ShopState(api, sspanel, ports, pages, toasts, nullptr, p);
            *holder = s;
            if (load)
                runTask(s->loadPlans());
            return s;
        }
    };

    // The state passes to the view when the route is built, so a state belongs to one page and
    // must not be shown twice.
    static void showShop(Navigator& nav, ShopState* state) {
        nav.addRoute(QStringLiteral("/shop"), [state](AppServices&, const QVariant&) -> QWidget* {
            auto* page = new ThemedBackground(1);
            auto* view = new ShopView(*state);
            state->setParent(view);
            page->contentLayout()->addWidget(view);
            return page;
        });
        nav.replaceAll(QStringLiteral("/shop"));
    }

private slots:
    void list() {
        Scene s;
        // Index 1 is the plan with id 2, the same id as the user's planId below, so plan and
        // account agree.
        s.ports.plan = Plan::fromJson(galleryPlans()[1]);
        User u;
        u.planId = 2;
        u.transferEnable = 1000;
        // 870 of 1000 used, or 87% of the allowance.
        u.u = 870;
        u.balance = 1250;
        s.ports.account = u;
        galleryShoot(services, QStringLiteral("shop-list"), [&](Navigator& nav) {
            ShopState* state = s.state(true);
            // Runs after the plans are loaded and before the page is built, so the first layout
            // already has the coupon result.
            runTask(state->checkCoupons());
            showShop(nav, state);
        });
        galleryShoot(services, QStringLiteral("shop-onetime"), [&](Navigator& nav) {
            ShopState* state = s.state(true);
            state->setSelectedTab(1);
            showShop(nav, state);
        });
    }

    // One scene gives all three states: without a load the state stays as constructed, an empty
    // plan list gives the empty page, and a scripted 500 reply gives the error. The states are
    // made inside the lambdas, after the panel has been changed for that shot.
    void loadingEmptyError() {
        Scene s;
        galleryShoot(services, QStringLiteral("shop-loading"),
                     [&](Navigator& nav) { showShop(nav, s.state(false)); });
        s.f.panel.setPlans(Json::array());
        galleryShoot(services, QStringLiteral("shop-empty"),
                     [&](Navigator& nav) { showShop(nav, s.state(true)); });
        s.f.panel.script("GET", "/api/v1/user/plan/fetch", TestResponse::text("down", 500));
        galleryShoot(services, QStringLiteral("shop-error"),
                     [&](Navigator& nav) { showShop(nav, s.state(true)); });
    }

    void purchaseSheet() {
        Scene s;
        User u;
        u.planId = 2;
        u.transferEnable = 1000;
        // 900 of 1000, so 90% is used; the account is on plan 2, the one whose reset sheet is
        // shot.
        u.u = 900;
        u.balance = 1250;
        s.ports.account = u;
        s.ports.shop.periodicTip = QStringLiteral("Renewing adds the new period after the current one.");
        const auto open = [&](qint64 planId, bool reset, const char* coupon) {
            // The three parameters are captured by value because they end when `open` returns; the
            // scene is captured by reference and lives until the end of the test.
            return [&, planId, reset, coupon](Navigator& nav) {
                ShopState* state = s.state(true, &nav);
                showShop(nav, state);
                for (const Plan& p : state->plans()) {
                    // Plans are matched by id, not by position. An id that is not in the loaded
                    // list would open no sheet, and the shot would show the bare shop.
                    if (p.id != planId)
                        continue;
                    // Asked for with plan 2 alone, the one plan that has a reset_price.
                    if (reset)
                        state->openResetSheet(p);
                    else
                        state->showPlanSheet(p);
                }
                if (!coupon)
                    return;
                // The sheet is looked up by object name under the navigator, so it has to be open
                // already. If it is missing, QVERIFY leaves this lambda and the coupon is not
                // entered.
                auto* sheet = nav.findChild<PlanPurchaseSheetView*>(QStringLiteral("planSheet"));
                QVERIFY(sheet);
                auto* sheetState = sheet->findChild<PlanPurchaseState*>();
                QVERIFY(sheetState);
                sheetState->setCouponText(QString::fromLatin1(coupon));
                // Waits for the check to finish, so the shot shows its result and not a check in
                // progress.
                runTask(sheetState->checkCoupon());
            };
        };
        galleryShoot(services, QStringLiteral("shop-sheet-periods"), open(1, false, nullptr));
        galleryShoot(services, QStringLiteral("shop-sheet-coupon"), open(2, false, "SPRING20"));
        galleryShoot(services, QStringLiteral("shop-sheet-coupon-error"), open(1, false, "NOPE"));
        galleryShoot(services, QStringLiteral("shop-reset-sheet"), open(2, true, nullptr));
        galleryShoot(services, QStringLiteral("shop-sheet-onetime"), open(3, false, nullptr));
    }

    // The sheet of the other panel families: PPanel's own payment methods under the periods, and
    // SSPanel-Metron's payment types with the amount on the button.
    void panelFamilySheets() {
        Scene s;
        User u;
        u.balance = 1250;
        s.ports.account = u;
        s.ports.ppanel = true;
        galleryShoot(services, QStringLiteral("shop-sheet-ppanel"), [&](Navigator& nav) {
            ShopState* state = s.state(true, &nav);
            showShop(nav, state);
            for (const Plan& p : state->plans())
                if (p.id == 2)
                    state->showPlanSheet(p);
            auto* sheet = nav.findChild<PlanPurchaseSheetView*>(QStringLiteral("planSheet"));
            QVERIFY(sheet);
            auto* sheetState = sheet->findChild<PlanPurchaseState*>();
            QVERIFY(sheetState);
            // Starts counting before the load, so no change is missed. `loaded` is then the count
            // once the load has ended, and the waits below look for changes beyond it: with 3 by
            // then, they wait for a 4th and a 5th.
            QSignalSpy changes(sheetState, &PlanPurchaseState::changed);
            runTask(sheetState->loadPpanelPaymentMethods());
            const int loaded = int(changes.size());
            // The method chosen on load asks the order preview, and the sheet is rebuilt with its
            // answer and once more when the method is kept usable after it (the second may not
            // come); the shot is of the sheet after them.
            QTRY_VERIFY(changes.size() > loaded);
            (void)QTest::qWaitFor([&] { return changes.size() > loaded + 1; }, 2000);
        });
        // The ports are shared with the shot above, so one family has to be switched off before
        // the other is switched on.
        s.ports.ppanel = false;
        s.ports.sspanel = true;
        s.ports.sspanelMethods = {{"pay_alipay", "支付宝", std::nullopt},
                                  {"pay_wxpay", "微信支付", std::nullopt}};
        galleryShoot(services, QStringLiteral("shop-sheet-sspanel"), [&](Navigator& nav) {
            // No plans are loaded here: the plan and its offer are put into the request by hand,
            // and the sheet is opened directly instead of through the state.
            ShopState* state = s.state(false, &nav);
            showShop(nav, state);
            PlanSheetRequest request;
            request.plan = Plan::fromJson(galleryPlans()[1]);
            SspanelPlanOffer offer;
            offer.classId = 2;
            offer.name = QStringLiteral("VIP Premium");
            offer.traffic = 1024;
            // The first number repeats the plan's month_price and the last its traffic. The
            // quarter below has no counterpart in the plan's JSON, so it can come only from the
            // offer.
            offer.month = {4550, 21, 1024};
            offer.quarter = {12000, 22, 1024};
            offer.year = {45000, 23, 1024};
            request.offer = offer;
            presentPlanSheet(nav, *state, s.api, s.sspanel, request, nullptr, &s.images);
        });
    }

    void successDialog() {
        Scene s;
        galleryShoot(services, QStringLiteral("shop-purchase-success"), [&](Navigator& nav) {
            // The shop is loaded and shown first, so that the dialog lies over a filled list.
            showShop(nav, s.state(true));
            presentPurchaseSuccess(nav, QStringLiteral("VIP Premium"), nullptr, {});
        });
        // The SSPanel-Metron result of a traffic package: its own message and the orange note.
        galleryShoot(services, QStringLiteral("shop-sspanel-traffic-result"), [&](Navigator& nav) {
            showShop(nav, s.state(true));
            // The message is looked up through the navigator inside the lambda, at the time of the
            // shot, and not once for the whole test.
            presentSspanelResult(nav, true, QStringLiteral("Boost 100 GB"),
                                 textsFor(&nav).trafficPackagePurchased(), nullptr, {});
        });
    }
};

TELVO_TEST(ShopGalleryTest)
#include "ShopGallery.moc"
