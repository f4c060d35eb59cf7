/*
 * Builds the shop tab, the plan sheet and the success dialogs, and registers the tab as a route.
 * createShopScreen turns the app's services into presenter callbacks, hands them to a new
 * ShopState, puts a ShopView on top of it and starts loading. When the state later wants a sheet
 * or dialog it calls a presenter, which checks that the navigator still exists and passes on to
 * one of the present functions. Those show their widget and await its result in detached work, so
 * the caller goes on at once. The view owns the state and the ports as child objects, so the tab
 * is torn down as one.
 */
#include "ui/screens/shop/ShopViews.h"

#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/LocaleText.h"
#include "ui/common/RichText.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/RichTextBody.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/PaymentViews.h"
#include "ui/screens/shop/ShopParts.h"
#include "ui/state/ImageLoader.h"
#include "ui/state/shop/PaymentService.h"
#include "ui/state/shop/ShopStates.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <cmath>

using namespace shopparts;

// ---- wiring ----

namespace {
// What a success dialog says: its title, the line under it (the plan name) and the note under that;
// a warning note is orange.
struct SuccessWords {
    QString title;
    QString message;
    QString note;
    bool warningNote = false;
};

// The success dialog: badge, title, plan name, note and the confirm button.
class PurchaseSuccessCard : public View {
public:
    // The texts come from currentMessages() because the arguments of the delegating call are
    // evaluated before any widget exists that textsFor could be asked about. The fixed name also
    // prefixes the children: purchaseSuccess.title, purchaseSuccess.plan, purchaseSuccess.note and
    // purchaseSuccess.confirm.
    PurchaseSuccessCard(const QString& planName, std::function<void()> confirm)
        : PurchaseSuccessCard(QStringLiteral("purchaseSuccess"),
                              SuccessWords{currentMessages().purchaseSuccessful(), planName,
                                           currentMessages().purchaseSuccessNote()},
                              std::move(confirm)) {}
    PurchaseSuccessCard(const QString& name, const SuccessWords& words, std::function<void()> confirm)
        : m_warning(words.warningNote) {
        setObjectName(name);
        auto* column = new QVBoxLayout(this);
        const Spacing& gap = spacing();
        column->setContentsMargins(gap.section, shopStyle().successTop, gap.section, gap.section);
        column->setSpacing(gap.regular);
        auto* badge = new Tappable(this);
        // A disabled button takes no clicks, so the Tappable serves purely as a painted picture
        // here.
        badge->setEnabled(false);
        badge->hint = {72, 72};
        badge->setFixedSize(72, 72);
        badge->painter = [](QPainter& p, const QRect& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary(), shopStyle().badgeTint));
            p.drawEllipse(r);
            paintIcon(p, r, Icon::checkCircle, primary(), 48);
        };
        column->addWidget(badge, 0, Qt::AlignHCenter);
        const S& s = textsFor(this);
        m_title = plainLabel(this, name + QStringLiteral(".title"));
        m_title->setText(words.title);
        m_name = plainLabel(this, name + QStringLiteral(".plan"));
        m_name->setText(words.message);
        m_note = plainLabel(this, name + QStringLiteral(".note"));
        m_note->setText(words.note);
        // A hidden label takes no room in the column. The result of an activated plan comes with
        // an empty note and relies on this.
        m_note->setVisible(!words.note.isEmpty());
        for (QLabel* l : {m_title, m_name, m_note}) {
            l->setAlignment(Qt::AlignHCenter);
            // The plan name is inserted into these texts, so plain format keeps any markup in it
            // from being interpreted.
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            column->addWidget(l);
        }
        auto* button = new PrimaryButton(s.confirm(), 48, this);
        button->setObjectName(name + QStringLiteral(".confirm"));
        connect(button, &QAbstractButton::clicked, this, std::move(confirm));
        column->addSpacing(gap.small);
        column->addWidget(button);
        // Comes last because it styles the three labels, which must exist by then.
        restyle();
    }
    // The badge and the card's background read the theme while painting, so update() is enough for
    // them; the labels store their look and are styled again.
    void restyle() override {
        styleLabel(m_title, textSize().titleLarge, 700, strongText());
        styleLabel(m_name, textSize().bodyLarge, 500, primary());
        if (m_warning)
            styleLabel(m_note, textSize().bodySmall, 400, swatches().warning);
        else
            styleLabel(m_note, textSize().bodyMedium, 400, greyText());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dark() ? swatches().nightRaised : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()), radii().panel, radii().panel);
    }

private:
    bool m_warning = false;
    QLabel* m_title;
    QLabel* m_name;
    QLabel* m_note;
};

// The ports one shop tab reads through.
struct ShopOwned : QObject {
    // Being a QObject lets the ports hang on the view as a child, so nobody has to delete them by
    // hand.
    ShopPorts ports;
};
} // namespace

namespace {
// Closing a success dialog re-reads the user, then runs `done`.
std::function<void()> closeSuccess(QPointer<Navigator> nav, UserProvider* user, std::function<void()> done) {
    // The dialog is popped before the network call, so the user does not wait for the refresh.
    // `done` runs only after the fetch has returned; an exception from it leaves the coroutine
    // earlier. If the navigator is gone the pop is skipped, but the refresh and `done` still run.
    return [nav, user, done] {
        if (nav)
            nav->pop(true);
        run("refresh", [user, done]() -> QCoro::Task<> {
            if (user)
                co_await user->fetchUserInfo();
            if (done)
                done();
        });
    };
}
} // namespace

void presentSspanelResult(Navigator& navigator, bool trafficPackage, const QString& planName,
                          const QString& title, UserProvider* user, std::function<void()> done) {
    const S& s = textsFor(&navigator);
    // A traffic package gets a message and an orange note about the reset; a plan gets its message
    // only, with the empty note that hides the third label.
    const SuccessWords words = trafficPackage ? SuccessWords{title, s.trafficPackageAdded(planName),
                                                             s.trafficPackageResetNote(), true}
                                              : SuccessWords{title, s.planActivated(planName), QString()};
    auto* card =
        new PurchaseSuccessCard(QStringLiteral("sspanelResult"), words,
                                closeSuccess(QPointer<Navigator>(&navigator), user, std::move(done)));
    // A QCoro::Task can be moved but not copied. Holding it in a shared pointer makes the lambda
    // copyable and keeps the task alive until it is awaited.
    auto shown = std::make_shared<QCoro::Task<QVariant>>(
        navigator.presentDialog(card, QStringLiteral("sspanelResult")));
    run("dialog", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
}

void presentPurchaseSuccess(Navigator& navigator, const QString& planName, UserProvider* user,
                            std::function<void()> done) {
    auto* card = new PurchaseSuccessCard(planName, closeSuccess(QPointer<Navigator>(&navigator), user, done));
    auto shown = std::make_shared<QCoro::Task<QVariant>>(
        navigator.presentDialog(card, QStringLiteral("purchaseSuccess")));
    run("dialog", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
}

void presentPlanSheet(Navigator& navigator, ShopState& shop, PlanApi& plans, SSPanelMetronShopApi& sspanel,
                      const PlanSheetRequest& request, UrlOpener* opener, ImageSource* images) {
    // The sheet's callback may fire after the shop tab is gone. It is therefore checked twice:
    // when the choice arrives and again when the detached work starts. The choice is captured by
    // value because the reference ends with the callback.
    QPointer<ShopState> guard(&shop);
    auto* state =
        new PlanPurchaseState(request, plans, sspanel, shop.ports(), [guard](const PurchaseChoice& c) {
            if (!guard)
                return;
            run("purchase", [guard, c]() -> QCoro::Task<> {
                if (guard)
                    co_await guard->purchase(c);
            });
        });
    auto* view = new PlanPurchaseSheetView(*state, opener, images);
    // The view keeps a reference to the state, so the state is made first and then becomes the
    // view's child; closing the sheet frees both.
    state->setParent(view);
    // Only PPanel has payment methods to fetch. The view already listens to the state, so chips
    // can appear when the answer arrives.
    if (state->isPpanel())
        run("methods", [state] { return state->loadPpanelPaymentMethods(); });
    auto shown =
        std::make_shared<QCoro::Task<QVariant>>(navigator.presentSheet(view, QStringLiteral("planSheet")));
    run("sheet", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
}

ShopView* createShopScreen(AppServices& services, Navigator& navigator, std::function<void()> goHome) {
    auto* owned = new ShopOwned;
    owned->ports = ShopPorts::app(*services.config, services.user, services.clock);
    // The record's panel clients live as long as the app, so they outlive every request started here.
    SSPanelMetronShopApi& sspanel = services.panel->sspanelShopApi();
    PlanApi& plans = services.panel->planApi();
    UrlOpener* opener = services.urlOpener;
    ImageSource* images = services.images;
    UserProvider* user = services.user;
    QPointer<Navigator> nav(&navigator);
    // The planSheet presenter needs the state, but the state's constructor needs the finished
    // presenters. The shared holder breaks this circle: it is empty now, filled right after
    // construction, and its QPointer turns null when the state is deleted.
    auto holder = std::make_shared<QPointer<ShopState>>();
    ShopPresenters presenters;
    presenters.planSheet = [nav, holder, &plans, &sspanel, opener, images](const PlanSheetRequest& r) {
        if (nav && *holder)
            presentPlanSheet(*nav, **holder, plans, sspanel, r, opener, images);
    };
    presenters.purchaseSuccess = [nav, user, goHome](const QString& name) {
        if (nav)
            presentPurchaseSuccess(*nav, name, user, goHome);
    };
    presenters.sspanelResult = [nav, user, goHome](bool traffic, const QString& name, const QString& title) {
        if (nav)
            presentSspanelResult(*nav, traffic, name, title, user, goHome);
    };
    // PPanel pays the sheet's choice at once: its payment page, the wait, and the announcement.
    PaymentService* payments = &appPaymentService(services, navigator);
    presenters.ppanelReturnUrl = [payments]() -> QCoro::Task<std::optional<QString>> {
        QCoro::Task<std::optional<QString>> resolving = payments->returnUrl();
        const std::optional<QString> url = co_await std::move(resolving);
        co_return url;
    };
    presenters.waitForPpanelPayment = ppanelWaitPresenter(navigator, *payments);
    // The user is read again before the payment service announces success, so the announcement
    // comes after the fetch. With no user, only the announcement is made.
    presenters.afterPpanelPayment = [user, payments]() -> QCoro::Task<> {
        if (user) {
            QCoro::Task<> fetching = user->fetchUserInfo();
            co_await std::move(fetching);
        }
        payments->onPaymentSuccess();
    };
    auto* state =
        new ShopState(plans, sspanel, owned->ports, navigator, navigator.toast(), opener, presenters);
    *holder = state;
    auto* view = new ShopView(*state);
    // State and ports become children of the view only now, because the view is built from the
    // state. Deleting the view frees all three.
    state->setParent(view);
    owned->setParent(view);
    // The view is the context object, so the connection ends with it. restyle also rebuilds the
    // cards, which brings a changed user into the list.
    if (user)
        QObject::connect(user, &UserProvider::changed, view, [view] { view->restyle(); });
    // Both loads start after the view has connected to the state's changed signal, so their
    // results reach rebuild. They are independent; neither waits for the other.
    run("load", [state] { return state->loadPlans(); });
    run("coupons", [state] { return state->checkCoupons(); });
    return view;
}

void registerShopRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    // The route ignores its argument, and goHome is left at its default.
    navigator.addRoute(QString::fromLatin1(shoproutes::shop),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return createShopScreen(services, *nav);
                       });
}
