/*
 * Builds the payment, deposit and gift-card pages and the dialogs they open, and registers their
 * routes. Each page creator makes an account adapter, a state and a view, then parents the first
 * two to the view so that they are freed with it. The payment and deposit pages share one
 * PaymentService per navigator, kept in a child object of the navigator. Dialogs run as
 * coroutines: a button or the state pops the dialog with a value, and the awaiting code resumes
 * with that value. Callbacks that may run after a page or navigator is gone hold it through a
 * QPointer and check it first.
 */
#include "ui/screens/shop/PaymentViews.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/ApiRegistry.h"
#include "panel/PlanApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "session/SubscriptionEventBus.h"
#include "shell/AppServices.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/QrCode.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsRow.h"
#include "ui/screens/shop/PaymentParts.h"
#include "ui/state/shop/DepositStates.h"
#include "ui/state/shop/PaymentStates.h"
#include "ui/theme/AppTheme.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>

using namespace paymentparts;

namespace {
// The gift card's success dialog: its button closes it.
class GiftCardResultCard : public DialogFrame {
public:
    GiftCardResultCard(const QString& text, std::function<void()> ok) : DialogFrame(radii().panel) {
        setObjectName(QStringLiteral("giftCardResult"));
        setFixedWidth(320);
        auto* column = new QVBoxLayout(this);
        const Spacing& gap = spacing();
        column->setContentsMargins(gap.section, gap.section, gap.section, gap.page);
        column->setSpacing(gap.regular);
        auto* head = new QHBoxLayout;
        auto* badge = new Painted(this);
        // Painted is a button class; disabled, the badge takes no clicks and is pure decoration.
        badge->setEnabled(false);
        badge->setFixedSize(40, 40);
        // The painter captures nothing and reads the colours while painting, so the update() in
        // restyle() is enough to recolour the badge.
        badge->painter = [](QPainter& p, const QRect& r, bool) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary(), shopStyle().badgeTint));
            p.drawEllipse(r);
            paintIcon(p, r, Icon::giftCard, primary(), 22);
        };
        const S& s = textsFor(this);
        m_title = plainLabel(this, QStringLiteral("giftCardResult.title"));
        m_title->setText(s.redeemedSuccessfully());
        head->addWidget(badge);
        head->addWidget(m_title, 1);
        column->addLayout(head);
        m_text = plainLabel(this, QStringLiteral("giftCardResult.text"));
        m_text->setTextFormat(Qt::RichText);
        // The order matters: the text is escaped first and the line breaks are put in afterwards.
        // "a<b" and "c" on two lines become "a&lt;b<br>c"; the other way round the <br> itself
        // would be escaped and show up as text.
        m_text->setText(QStringLiteral("<div style=\"line-height:150%;\">") +
                        text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                        QStringLiteral("</div>"));
        column->addWidget(m_text);
        auto* button = new PrimaryButton(s.ok(), 44, this);
        button->setObjectName(QStringLiteral("giftCardResult.ok"));
        column->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, std::move(ok));
        restyle();
    }
    // Also called at the end of the constructor, so both labels must exist by then.
    void restyle() override {
        styleLabel(m_title, textSize().heading, 700, strongText());
        styleLabel(m_text, textSize().bodyMedium, 400, strongText());
        update();
    }

private:
    QLabel* m_title;
    QLabel* m_text;
};
} // namespace

// ---- wiring ----

void setPaymentSaveDialog(SaveFileDialog* dialog) {
    // The dialog is not owned here and must stay alive while it is set. Null brings back the
    // desktop dialog. A QR state receives its dialog's address when it is created, so a later
    // change doesn't reach a QR dialog that is already open.
    g_saveDialog = dialog;
}

namespace {
// The payment service of a navigator's screens, built on first use.
struct PaymentServiceHolder : QObject {
    std::unique_ptr<PaymentService> service;
};
} // namespace

// Returns the navigator's service, building it on the first call. Later calls ignore `services`
// and return the same object, and the reference is good as long as the navigator lives. The first
// call needs a non-null services.panel, because planApi() is called on it.
PaymentService& appPaymentService(AppServices& services, Navigator& navigator) {
    PaymentServiceHolder* holder = nullptr;
    // The holder type has no Q_OBJECT macro, so it is looked up with dynamic_cast rather than
    // qobject_cast. When no child matches, the last cast has left `holder` null.
    for (QObject* child : navigator.children())
        if ((holder = dynamic_cast<PaymentServiceHolder*>(child)))
            return *holder->service;
    PaymentHooks hooks;
    SubscriptionService* subscription = services.subscription;
    // The hooks keep plain pointers and test them only for null, so the services behind them must
    // outlive the payment service.
    hooks.clearSubscriptionCache = [subscription] {
        if (subscription)
            subscription->clearCache();
    };
    hooks.events = services.subscriptionEvents;
    AuthService* auth = services.auth;
    hooks.refreshCurrentUser = [auth]() -> QCoro::Task<> {
        if (auth)
            co_await auth->getCurrentUser(true);
    };
    AppConfigService* config = configOf(services);
    PpanelSiteConfig* site = services.ppanelSite;
    // Gives no URL unless the panel is ppanel. The host is read only after ensureLoaded() has
    // finished, and stays empty without a site configuration. After the await the coroutine still
    // reads `config` from the stored closure, so the hook must not be destroyed during a run.
    hooks.returnUrl = [config, site]() -> QCoro::Task<std::optional<QString>> {
        if (!config || !config->isPpanel())
            co_return std::nullopt;
        QString host;
        if (site) {
            co_await site->ensureLoaded();
            host = site->siteHost;
        }
        co_return std::optional<QString>(pay::ppanelOrderReturnUrl(host, config->apiBaseUrl()));
    };
    hooks.clock = services.clock;
    holder = new PaymentServiceHolder;
    holder->service = std::make_unique<PaymentService>(services.panel->planApi(), std::move(hooks));
    // The parent does two jobs: it frees the service with the navigator, and it lets the loop
    // above find the holder on the next call.
    holder->setParent(&navigator);
    return *holder->service;
}

// Shows the QR dialog and resumes when it is closed, with true only if it was popped with a true
// value; an empty QVariant converts to false. The state pops through popIfTop(), which does
// nothing when another route is on top.
QCoro::Task<bool> presentPaymentQr(Navigator& navigator, PaymentService& service, PaymentQrRequest request) {
    QPointer<Navigator> nav(&navigator);
    auto* state =
        new PaymentQrState(std::move(request), service, navigator.toast(), navigator.services().urlOpener,
                           &saveDialog(), [nav](bool paid) { popIfTop(nav, paymentroutes::qrDialog, paid); });
    auto* view = new PaymentQrView(*state);
    // The view refers to the state, so the two are tied together: deleting the view also deletes
    // the state.
    state->setParent(view);
    state->startPolling();
    QCoro::Task<QVariant> shown =
        presentFixedDialog(navigator, view, QString::fromLatin1(paymentroutes::qrDialog));
    const QVariant value = co_await std::move(shown);
    co_return value.toBool();
}

QCoro::Task<bool> presentPaymentWait(Navigator& navigator, PaymentService& service, QString tradeNo) {
    QPointer<Navigator> nav(&navigator);
    auto* state = new PaymentWaitState(tradeNo, service, navigator.toast());
    // The buttons capture the state as a plain pointer. That holds because the state becomes a
    // child of the card below and so lives as long as the buttons can be clicked.
    auto* card = new WaitingCard([state] { state->cancel(); },
                                 [state] { run("reportPaid", [state] { return state->reportPaid(); }); });
    state->setParent(card);
    // Connected before start(), so the result has a listener from the state's first step on.
    QObject::connect(state, &PaymentWaitState::settled, card,
                     [nav](bool paid) { popIfTop(nav, paymentroutes::waitingDialog, paid); });
    state->start();
    QCoro::Task<QVariant> shown =
        presentFixedDialog(navigator, card, QString::fromLatin1(paymentroutes::waitingDialog));
    const QVariant value = co_await std::move(shown);
    co_return value.toBool();
}

// Wraps presentPaymentWait() for a state that knows nothing of the navigator. The deposit page
// passes the service owned by the navigator's holder, so the check of `nav` covers the plain
// service pointer too.
std::function<QCoro::Task<bool>(QString)> ppanelWaitPresenter(Navigator& navigator, PaymentService& service) {
    QPointer<Navigator> nav(&navigator);
    PaymentService* payments = &service;
    return [nav, payments](QString tradeNo) -> QCoro::Task<bool> {
        if (!nav)
            co_return false;
        QCoro::Task<bool> waiting = presentPaymentWait(*nav, *payments, tradeNo);
        const bool paid = co_await std::move(waiting);
        co_return paid;
    };
}

QWidget* createPaymentScreen(AppServices& services, Navigator& navigator, const QVariant& argument) {
    // canConvert() alone would also accept types that merely convert to Order, so the exact type
    // is compared as well. Anything else is read as an order number: the string "A17" gives
    // Order::numbered("A17"), and an empty argument gives an empty number.
    Order order = argument.canConvert<Order>() && argument.metaType() == QMetaType::fromType<Order>()
                      ? argument.value<Order>()
                      : Order::numbered(argument.toString());
    auto* owned = new PageOwned;
    owned->account = std::make_unique<AppPaymentAccount>(services.user, configOf(services));
    PaymentService& service = appPaymentService(services, navigator);
    QPointer<Navigator> nav(&navigator);
    // The presenters have to exist before the state that takes them, yet their buttons call that
    // state. This shared pointer closes the circle: it is empty now, filled once the state is
    // made, and turns null when the page is destroyed.
    auto holder = std::make_shared<QPointer<PaymentScreenState>>();
    PaymentPresenters presenters;
    // Returns without waiting for the dialog to end. The dialog is taken down separately by
    // closeWaiting, and its result is not used.
    presenters.showWaiting = [nav, holder] {
        if (!nav)
            return;
        auto* card = new WaitingCard(
            [holder] {
                // The dialog belongs to the navigator's flow, not to the page, so the state may be
                // gone when the button is clicked.
                if (*holder)
                    (*holder)->cancelWaiting();
            },
            [holder] {
                QPointer<PaymentScreenState> s = *holder;
                run("reportPaid", [s]() -> QCoro::Task<> {
                    if (s)
                        co_await s->reportPaid();
                });
            });
        // QCoro tasks can be moved but not copied; the shared pointer lets the lambda below be
        // copied and keeps the task alive until it is awaited. The dialog is already requested on
        // this line, before run().
        auto shown = std::make_shared<QCoro::Task<QVariant>>(
            presentFixedDialog(*nav, card, QString::fromLatin1(paymentroutes::waitingDialog)));
        run("waiting", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
    };
    presenters.closeWaiting = [nav] { popIfTop(nav, paymentroutes::waitingDialog); };
    PaymentService* payments = &service;
    presenters.showQr = [nav, payments](PaymentQrRequest request) -> QCoro::Task<bool> {
        if (!nav)
            co_return false;
        QCoro::Task<bool> showing = presentPaymentQr(*nav, *payments, std::move(request));
        const bool paid = co_await std::move(showing);
        co_return paid;
    };
    auto* state = new PaymentScreenState(order, service, *owned->account, navigator, navigator.toast(),
                                         services.urlOpener, presenters);
    *holder = state;
    auto* view = new PaymentScreenView(*state);
    // The state is parented before the account holder. Qt deletes children in the order they were
    // added, so the account is freed after the state it was handed to.
    state->setParent(view);
    owned->setParent(view);
    // Started last, when the view is complete and owns the state. The page is returned without
    // waiting for the data.
    run("load", [state] { return state->loadData(); });
    return view;
}

// Needs a non-null services.panel, which the route checks before calling.
QWidget* createDepositScreen(AppServices& services, Navigator& navigator) {
    auto* owned = new PageOwned;
    owned->account = std::make_unique<AppPaymentAccount>(services.user, configOf(services));
    PaymentService& service = appPaymentService(services, navigator);
    DepositPresenters presenters;
    presenters.waitForPpanelPayment = ppanelWaitPresenter(navigator, service);
    auto* state = new DepositState(services.panel->planApi(), services.panel->ppanelPlanApi(),
                                   services.panel->sspanelShopApi(), service, *owned->account, navigator,
                                   navigator.toast(), services.urlOpener, presenters);
    auto* view = new DepositView(*state);
    state->setParent(view);
    owned->setParent(view);
    // The user can change while the page is open. With the view as context, the connection ends
    // when the page is destroyed.
    if (services.user)
        QObject::connect(services.user, &UserProvider::changed, view, [view] { view->restyle(); });
    // Only ppanel fetches its methods here. Without a configuration the account reports v2board,
    // so nothing is loaded.
    if (owned->account->panelType() == PanelType::ppanel)
        run("methods", [state] { return state->loadPpanelPaymentMethods(); });
    return view;
}

QWidget* createGiftCardScreen(AppServices& services, Navigator& navigator) {
    auto* owned = new PageOwned;
    owned->account = std::make_unique<AppPaymentAccount>(services.user, configOf(services));
    QPointer<Navigator> nav(&navigator);
    // The callback's task finishes when the result dialog closes, so the state can await the
    // user's confirmation.
    auto* state = new GiftCardState(
        *owned->account, navigator, navigator.toast(), [nav](QString text) -> QCoro::Task<> {
            if (!nav)
                co_return;
            QPointer<Navigator> n = nav;
            // The id must match the one given to presentFixedDialog() below. popIfTop() compares
            // it with the current route, and on a mismatch the button would leave the dialog open.
            auto* card = new GiftCardResultCard(text, [n] { popIfTop(n, "giftCardResult"); });
            QCoro::Task<QVariant> shown = presentFixedDialog(*nav, card, QStringLiteral("giftCardResult"));
            co_await std::move(shown);
        });
    auto* view = new GiftCardView(*state);
    state->setParent(view);
    owned->setParent(view);
    return view;
}

// Each handler builds a new page whenever its route is opened.
void registerPaymentRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(paymentroutes::payment),
                       [nav](AppServices& services, const QVariant& argument) -> QWidget* {
                           // A null page is returned without a panel, since the payment and
                           // deposit creators call into services.panel unchecked. The gift-card
                           // creator uses only the user and the configuration, so its route has no
                           // such check.
                           if (!services.panel)
                               return nullptr;
                           return createPaymentScreen(services, *nav, argument);
                       });
    navigator.addRoute(QString::fromLatin1(paymentroutes::deposit),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           if (!services.panel)
                               return nullptr;
                           return createDepositScreen(services, *nav);
                       });
    navigator.addRoute(QString::fromLatin1(paymentroutes::giftCard),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return createGiftCardScreen(services, *nav);
                       });
}
