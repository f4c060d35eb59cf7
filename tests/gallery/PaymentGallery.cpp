#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "base/Async.h"
#include "panel/PlanApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "shell/AppServices.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/PaymentViews.h"
#include "ui/state/shop/DepositStates.h"
#include "ui/state/shop/PaymentStates.h"

#include <QTest>

namespace {
struct QuietToasts : ToastSink {
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

// Accepts navigation requests and does nothing. A push completes at once with an invalid QVariant,
// so a state that awaits it continues as if the page had closed without a result.
struct StillNavigator : NavigatorPort {
    QCoro::Task<QVariant> push(QString, QVariant) override { co_return QVariant(); }
    void pop(QVariant) override {}
    void replaceAll(QString) override {}
    QString currentRoute() const override { return {}; }
};

// One object serves as both the account and the deposit ports. The last three callbacks read the
// fields at call time, so a test can change type, amounts or methods after construction and the
// next state sees the new values.
struct GalleryAccount : PaymentAccount, DepositPorts {
    PanelType type = PanelType::v3board;
    QList<long long> amounts{10, 30, 50, 100, 200, 500};
    QList<SSPanelPaymentMethod> methods;
    GalleryAccount() {
        planId = [] { return std::optional<qint64>(1); };
        // Both base classes have a balanceText, so each one is set by its qualified name; an
        // unqualified name would be ambiguous.
        PaymentAccount::balanceText = [] { return QStringLiteral("¥12.50"); };
        DepositPorts::balanceText = [] { return QStringLiteral("¥12.50"); };
        panelType = [this] { return type; };
        depositAmounts = [this] { return amounts; };
        sspanelPaymentMethods = [this] { return methods; };
    }
    // The callbacks capture this, so in a copy they would still read the fields of the original
    // object.
    GalleryAccount(const GalleryAccount&) = delete;
};

// Shows `view` as the navigator's page.
void showPage(Navigator& nav, QWidget* view) {
    // The route returns a view that already exists, so it is meant to be visited once.
    nav.addRoute(QStringLiteral("/page"), [view](AppServices&, const QVariant&) -> QWidget* { return view; });
    nav.replaceAll(QStringLiteral("/page"));
}
} // namespace

// The payment page, the QR dialog, the top-up and gift-card pages in their settled states.
class PaymentGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

    // Members are built from top to bottom, and later ones point to earlier ones: the account and
    // the APIs need the fixture, and the service needs the API and the clock. Changing the order
    // would use members before they exist.
    struct Scene {
        PanelFixture f{FakePanelFamily::v3board};
        FakeTokenPanel::Account& account = f.panel.addAccount(QStringLiteral("gale@example.com"), "pw");
        FakeClock clock;
        PlanApi api{f.network.get(), &f.tokens, f.appConfig.service()};
        PpanelPlanApi ppanel{f.network.get(), &f.tokens};
        SSPanelMetronShopApi sspanel{f.network.get(), &f.tokens};
        // The hooks are made by a lambda called on the spot, because the clock's address has to be
        // set before the service is constructed.
        PaymentService service{api, [this] {
                                   PaymentHooks h;
                                   h.clock = &clock;
                                   return h;
                               }()};
        GalleryAccount user;
        StillNavigator pages;
        QuietToasts toasts;
        // Runs after the members are initialised, so the account is already registered when it
        // signs in.
        Scene() { f.signIn(QStringLiteral("gale@example.com")); }
        // Adds the order to the panel and opens the page by the number it gets back, as the page
        // loads the order itself. Each call adds another order to the same account.
        PaymentScreenView* paymentPage(FakeTokenPanel::Doc order, std::optional<qint64> method = {}) {
            const QString no = f.panel.addOrder(account, std::move(order));
            auto* state =
                new PaymentScreenState(Order::numbered(no), service, user, pages, toasts, nullptr, {});
            // The data is loaded before a method is selected, because the methods come with it.
            // Without a method argument, the choice stays as loading left it.
            runTask(state->loadData());
            if (method)
                state->selectMethod(*method);
            auto* view = new PaymentScreenView(*state);
            state->setParent(view);
            return view;
        }
    };

private slots:
    void paymentPage() {
        Scene s;
        galleryShoot(services, QStringLiteral("payment-methods"), [&](Navigator& nav) {
            showPage(nav, s.paymentPage({{"plan_id", 2}, {"total_amount", 4550}}));
        });
        // EPay adds its handling fee to what is due.
        galleryShoot(services, QStringLiteral("payment-fee"), [&](Navigator& nav) {
            showPage(nav, s.paymentPage({{"plan_id", 2}, {"total_amount", 4550}}, 2));
        });
        // The total due is 0 here, and the order carries balance, surplus and refund amounts to be
        // listed.
        galleryShoot(services, QStringLiteral("payment-balance"), [&](Navigator& nav) {
            showPage(nav, s.paymentPage({{"plan_id", 2},
                                         {"total_amount", 0},
                                         {"balance_amount", 3000},
                                         {"surplus_amount", 1550},
                                         {"refund_amount", 250}}));
        });
    }

    void qrDialog() {
        Scene s;
        // Two shots from one scene that differ in the code's link and the payApp flag. The builder
        // captures the loop variable by reference, so it must run before galleryShoot returns.
        for (const bool payApp : {true, false})
            galleryShoot(
                services, payApp ? QStringLiteral("payment-qr-payapp") : QStringLiteral("payment-qr"),
                [&](Navigator& nav) {
                    // The payment page goes up first to give the dialog a background. Its order is
                    // separate from the QR request, which carries its own number and amount.
                    showPage(nav, s.paymentPage({{"plan_id", 2}, {"total_amount", 4550}}));
                    auto* state = new PaymentQrState(
                        PaymentQrRequest{QStringLiteral("2026010100001"),
                                         payApp ? QStringLiteral("https://qr.alipay.com/bax01234567890")
                                                : QStringLiteral("weixin://wxpay/bizpayurl?pr=Ab12Cd3"),
                                         payApp, QStringLiteral("¥45.50")},
                        s.service, s.toasts, nullptr, nullptr, {});
                    auto* view = new PaymentQrView(*state);
                    state->setParent(view);
                    // The dialog's result is not awaited, so the builder returns while the dialog
                    // is open.
                    auto shown = nav.presentDialog(view, QStringLiteral("paymentQr"));
                    Q_UNUSED(shown);
                });
    }

    // The dialog while an order waits for its payment (the panel still says "pending").
    void waitingDialog() {
        Scene s;
        galleryShoot(services, QStringLiteral("payment-waiting"), [&](Navigator& nav) {
            showPage(nav, s.paymentPage({{"plan_id", 2}, {"total_amount", 4550}}));
            // A second order, separate from the one on the page behind; the dialog waits for this
            // one.
            const QString no = s.f.panel.addOrder(s.account, {{"plan_id", 2}, {"total_amount", 4550}});
            // The wait lasts as long as the order is unpaid, so it is started detached. Waiting
            // for it here would keep the builder from returning.
            startDetached(QStringLiteral("[Gallery] "), [&nav, &s, no]() -> QCoro::Task<> {
                const bool paid = co_await presentPaymentWait(nav, s.service, no);
                Q_UNUSED(paid);
            });
        });
    }

    void deposit() {
        Scene s;
        galleryShoot(services, QStringLiteral("deposit-presets"), [&](Navigator& nav) {
            auto* state = new DepositState(s.api, s.ppanel, s.sspanel, s.service, s.user, s.pages, s.toasts,
                                           nullptr, {});
            // 50 is one of the amounts that GalleryAccount offers by default.
            state->selectPreset(50);
            auto* view = new DepositView(*state);
            state->setParent(view);
            showPage(nav, view);
        });
        galleryShoot(services, QStringLiteral("deposit-methods"), [&](Navigator& nav) {
            // Switches the shared account to another panel type for the second shot. This must
            // come after the first one, which relies on the defaults.
            s.user.type = PanelType::sspanelMetron;
            // With no preset amounts, the sum is typed in below instead of chosen.
            s.user.amounts = {};
            s.user.methods = {{"pay_alipay", "支付宝", std::nullopt},
                              {"pay_wxpay", "微信支付", std::nullopt}};
            auto* state = new DepositState(s.api, s.ppanel, s.sspanel, s.service, s.user, s.pages, s.toasts,
                                           nullptr, {});
            state->setAmountText(QStringLiteral("88"));
            auto* view = new DepositView(*state);
            state->setParent(view);
            showPage(nav, view);
        });
    }

    // A PPanel top-up with Stripe, whose fee and total show under the methods.
    void depositFee() {
        // Builds its own set of objects because Scene is tied to the other panel fixture. As
        // there, each local is declared after the ones it points to.
        PpanelFixture f;
        f.panel.addAccount(QStringLiteral("gale@example.com"), QStringLiteral("pw"));
        f.signIn(QStringLiteral("gale@example.com"));
        FakeClock clock;
        PlanApi api{f.network.get(), &f.tokens, f.appConfig.service()};
        PpanelPlanApi ppanel{f.network.get(), &f.tokens};
        SSPanelMetronShopApi sspanel{f.network.get(), &f.tokens};
        PaymentHooks hooks;
        hooks.clock = &clock;
        PaymentService service{api, hooks};
        GalleryAccount user;
        user.type = PanelType::ppanel;
        StillNavigator pages;
        QuietToasts toasts;
        galleryShoot(services, QStringLiteral("deposit-fee"), [&](Navigator& nav) {
            auto* state = new DepositState(api, ppanel, sspanel, service, user, pages, toasts, nullptr, {});
            // Loads the methods before selecting one by id. The id is text here, unlike the
            // numeric id on the payment page.
            runTask(state->loadPpanelPaymentMethods());
            state->selectMethod(QStringLiteral("4"));
            // A fee depends on both the method and the amount, so the two are set before the view
            // is built.
            state->selectPreset(50);
            auto* view = new DepositView(*state);
            state->setParent(view);
            showPage(nav, view);
        });
    }

    void giftCard() {
        Scene s;
        // The same scene serves both panel types, since the gift-card state reads the type from
        // the account.
        for (const PanelType type : {PanelType::v3board, PanelType::xboard})
            galleryShoot(services,
                         type == PanelType::xboard ? QStringLiteral("giftcard-xboard")
                                                   : QStringLiteral("giftcard"),
                         [&](Navigator& nav) {
                             // Set before the state is made, so the page is built for this type
                             // from the start.
                             s.user.type = type;
                             auto* state = new GiftCardState(s.user, s.pages, s.toasts, {});
                             auto* view = new GiftCardView(*state);
                             state->setParent(view);
                             showPage(nav, view);
                         });
    }
};

TELVO_TEST(PaymentGalleryTest)
#include "PaymentGallery.moc"
