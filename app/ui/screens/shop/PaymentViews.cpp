/*
 * Holds the widgets of the payment, QR, deposit and gift card screens, the dialogs they open, and
 * the code that wires them to the app's services. A route registered at the end calls a create
 * function, which builds an account adapter, a state object and a view, and hangs the first two on
 * the view so that they share its lifetime. From then on clicks go to the state, its changed
 * signal runs the view's sync(), and sync() copies the state into the widgets. Dialogs are shown
 * through the navigator as awaited tasks and end when popIfTop pops their route with a result. The
 * screens of one navigator share a single PaymentService.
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

namespace {
// Starts a coroutine from a place that can't await it, such as a click slot. `what` names the
// action in the message prefix: "pay" gives "[Payment] pay 失败: ".
void run(const char* what, std::function<QCoro::Task<>()> work) {
    startDetached(QStringLiteral("[Payment] %1 失败: ").arg(QLatin1String(what)), std::move(work));
}

// The theme is looked up on each call and not cached, so the colour helpers below give current
// values whenever a painter or a sync() asks.
bool dark() {
    return AppTheme::current().dark;
}
// Also handed over as a function to spinners and button fills, which lets them ask for the colour
// again instead of keeping an old one.
QColor primary() {
    return AppTheme::current().colors.primary;
}
QColor strongText() {
    return dark() ? QColor(Qt::white) : swatches().grey900;
}
QColor greyText() {
    return dark() ? withAlpha(Qt::white, 0.6) : swatches().grey600;
}
QColor dialogFill() {
    return dark() ? swatches().nightRaised : QColor(Qt::white);
}

// The plain text format stops Qt from guessing that a text is rich text, so a name or tip
// containing markup characters shows as typed. With a null parent the label belongs to nobody
// until a layout inside a widget takes it, so callers add it right away.
QLabel* label(QWidget* parent, const QString& name, bool wrap = true) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(wrap);
    l->setTextFormat(Qt::PlainText);
    return l;
}

void clearLayout(QLayout* layout) {
    // takeAt(0) moves the rest up, so taking the first item until none is left empties the layout
    // without an index.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A rebuild can be set off by a click on one of these very widgets, and deleting it at
        // once would destroy the sender inside its own signal. deleteLater waits for the event
        // loop, so for a moment old and new widgets with the same object names exist side by side.
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* inner = item->layout())
            clearLayout(inner);
        // For a nested layout the item is the layout itself, so this frees it after the recursion
        // has emptied it. For a widget it frees just the wrapper.
        delete item;
    }
}

// A tappable painted widget; `painter` draws it.
class Painted : public QAbstractButton {
public:
    explicit Painted(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }
    // Called on each repaint with antialiasing on, the full rectangle and the reading direction.
    // It can run long after the code that set it, so the lambdas hold their texts by value.
    std::function<void(QPainter&, const QRect&, bool rightToLeft)> painter;
    // Layouts read this through sizeHint(), so it is set before the widget is added; changing the
    // field later tells the layout nothing.
    QSize hint{320, 56};
    QSize sizeHint() const override { return hint; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // An unset painter leaves the widget blank; calling an empty std::function would throw.
        if (painter)
            painter(p, rect(), layoutDirection() == Qt::RightToLeft);
    }
};

// Draws one line and cuts it with an ellipsis at the right when it is wider than the box. The size
// is truncated to whole pixels, so 14.6 becomes 14. The painter keeps this font and pen
// afterwards, so a caller that goes on drawing has to set its own.
void drawText(QPainter& p, const QRect& box, const QString& text, qreal size, int weight, const QColor& color,
              Qt::Alignment align) {
    QFont f = p.font();
    f.setPixelSize(int(size));
    f.setWeight(QFont::Weight(weight));
    p.setFont(f);
    p.setPen(color);
    // The metrics are taken after setFont, since the cut has to be measured in the font that is
    // drawn. TextSingleLine turns line breaks into spaces.
    p.drawText(box, int(align | Qt::TextSingleLine),
               p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
}

// A flat text button (the dialogs' cancel and close).
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& name, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
    }
    // Invalid by default, which means the grey of the current theme, fetched at paint time. A
    // colour set here stays as it was when assigned.
    QColor color = QColor();
    QSize sizeHint() const override { return {120, 40}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawText(p, rect(), text(), 15, 500, color.isValid() ? color : greyText(), Qt::AlignCenter);
    }
};

// The rounded card of the payment dialogs.
class DialogFrame : public View {
public:
    explicit DialogFrame(qreal radius, QWidget* parent = nullptr) : View(parent), m_radius(radius) {}

protected:
    // Only the rounded shape is filled, so the corners outside it stay unpainted. The fill colour
    // is read here and not stored, so a repaint is enough after a theme change.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dialogFill());
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    qreal m_radius;
};

// The waiting dialog while the user pays in the browser: title, spinner, text, hint, the cancel and
// paid buttons.
class WaitingCard : public DialogFrame {
public:
    // The card doesn't close itself: its buttons run the two callbacks, and whoever presented the
    // dialog pops its route. Since the callbacks are tied to the card as context, they can't fire
    // once it is gone.
    WaitingCard(std::function<void()> cancel, std::function<void()> paid) : DialogFrame(16) {
        setObjectName(QStringLiteral("paymentWaiting"));
        setFixedWidth(320);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 12);
        column->setSpacing(12);
        const S& s = textsFor(this);
        m_title = label(this, QStringLiteral("paymentWaiting.title"));
        m_title->setText(s.waitingForPayment());
        auto* spinner = new Spinner(36, 3, this);
        spinner->setColorFunction(primary);
        m_text = label(this, QStringLiteral("paymentWaiting.text"));
        m_text->setText(s.waitingForPaymentComplete());
        m_hint = label(this, QStringLiteral("paymentWaiting.hint"));
        m_hint->setText(s.completePaymentInBrowser());
        for (QLabel* l : {m_title, m_text, m_hint})
            l->setAlignment(Qt::AlignHCenter);
        column->addWidget(m_title);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addWidget(m_text);
        column->addWidget(m_hint);
        auto* row = new QHBoxLayout;
        auto* cancelButton = new TextButton(QStringLiteral("paymentWaiting.cancel"), this);
        cancelButton->setText(s.cancel());
        auto* paidButton = new TextButton(QStringLiteral("paymentWaiting.paid"), this);
        paidButton->setText(s.iHavePaid());
        paidButton->color = primary();
        // The stretch takes the spare width, which pushes both buttons to the trailing edge.
        row->addStretch(1);
        row->addWidget(cancelButton);
        row->addWidget(paidButton);
        column->addLayout(row);
        connect(cancelButton, &QAbstractButton::clicked, this, std::move(cancel));
        connect(paidButton, &QAbstractButton::clicked, this, std::move(paid));
        // Comes last because restyle() touches the three labels, which have to exist by then.
        restyle();
    }
    void restyle() override {
        styleLabel(m_title, 18, 600, strongText());
        styleLabel(m_text, 15, 400, strongText());
        styleLabel(m_hint, 13, 400, greyText());
        update();
    }

private:
    QLabel* m_title;
    QLabel* m_text;
    QLabel* m_hint;
};

// A dialog the barrier and the back key leave open.
QCoro::Task<QVariant> presentFixedDialog(Navigator& navigator, QWidget* card, QString id) {
    // Neither callback closes anything: the first does nothing and the second answers false. That
    // leaves closing to popIfTop, and the value it pops with is what the awaiting code receives.
    return navigator.presentDialog(
        card, std::move(id), [] {}, [] { return false; });
}

// Pops a dialog if it is the top route and otherwise does nothing, also when the navigator is
// gone. This matters because a dialog can be ended from two sides, for instance by a click and by
// a finished check: the second call finds another route on top and must not close that one.
void popIfTop(Navigator* nav, const char* id, const QVariant& value = {}) {
    if (nav && nav->currentRoute() == QLatin1String(id))
        nav->pop(value);
}

// The QR code painted on white, in a box with a light border.
class QrBox : public QWidget {
public:
    // The content is encoded once, here, so repaints just draw the stored matrix and a different
    // content needs a new box.
    explicit QrBox(const QString& content, QWidget* parent = nullptr)
        : QWidget(parent), m_qr(encodeQr(content)) {
        setObjectName(QStringLiteral("paymentQr.code"));
        // 246 points a side: the 220 of the code area, 12 of padding on both sides, and 1 on both
        // sides for the border.
        setFixedSize(220 + 24 + 2, 220 + 24 + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-point line is centred on its path, so the half-point inset puts it exactly on the
        // outermost pixels.
        p.setPen(QPen(swatches().grey200, 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // An empty matrix leaves the white box without a code, and the return also keeps the
        // division by m_qr.size below from meeting a zero.
        if (m_qr.isEmpty())
            return;
        // 220 points, a 10-point quiet margin inside them.
        const QRectF code(13, 13, 220, 220);
        // 200 points remain for the modules, so a 25-module code gets cells of 8 points and a
        // 40-module code cells of 5.
        const QRectF modules = code.adjusted(10, 10, -10, -10);
        const qreal cell = modules.width() / m_qr.size;
        // Module edges should stay hard. Cells of fractional width could still leave hairlines
        // between neighbours, which the extra 0.3 on each rectangle covers.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int y = 0; y < m_qr.size; ++y)
            for (int x = 0; x < m_qr.size; ++x)
                if (m_qr.at(x, y))
                    p.fillRect(
                        QRectF(modules.left() + x * cell, modules.top() + y * cell, cell + 0.3, cell + 0.3),
                        Qt::black);
    }

private:
    QrMatrix m_qr;
};

// The desktop's save dialog, starting in the downloads folder.
class DesktopSaveDialog : public SaveFileDialog {
public:
    // Contains no await: getSaveFileName blocks in its own event loop until the user is done, so
    // the answer is known before control returns to the caller.
    QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName, QString typeLabel,
                                                    QString extension) override {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // The suggested name is joined to the folder to preselect both. A label "PNG" with the
        // extension "png" gives the filter "PNG (*.png)".
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(suggestedName),
                                         QStringLiteral("%1 (*.%2)").arg(typeLabel, extension));
        // Qt reports a cancelled dialog as an empty string, which becomes "no path" here so that
        // callers needn't know that convention.
        if (chosen.isEmpty())
            co_return std::nullopt;
        co_return std::optional<QString>(chosen);
    }
};
// A replacement set by setPaymentSaveDialog. It is not owned, so it has to stay alive while a QR
// dialog may still use it; null selects the desktop's dialog.
SaveFileDialog* g_saveDialog = nullptr;
SaveFileDialog& saveDialog() {
    static DesktopSaveDialog desktop;
    return g_saveDialog ? *g_saveDialog : desktop;
}

// The signed-in user as the payment pages read it.
class AppPaymentAccount : public PaymentAccount, public DepositPorts {
public:
    // Serves both the payment and the deposit state, and either pointer may be null: the methods
    // then answer with defaults, so the states need no checks of their own.
    AppPaymentAccount(UserProvider* user, AppConfigService* config) : m_user(user), m_config(config) {}
    // Empty in three cases: no provider, nobody signed in, or a user without a plan.
    std::optional<qint64> planId() const override {
        return m_user && m_user->user() ? m_user->user()->planId : std::nullopt;
    }
    // With no user the result is still a complete amount, the currency symbol and "0.00", so it
    // can go straight into a sentence or a card.
    QString balanceText() const override {
        if (m_user && m_user->user())
            return m_user->balanceText();
        return currencySymbol() + QStringLiteral("0.00");
    }
    QCoro::Task<> fetchUserInfo() override {
        if (m_user)
            co_await m_user->fetchUserInfo();
    }
    PanelType panelType() const override { return m_config ? m_config->panelType() : PanelType::v2board; }
    // Both a missing config and a config without preset amounts end as an empty list, for which
    // DepositView leaves out the grid.
    QList<long long> depositAmounts() const override {
        return m_config ? m_config->features().depositAmounts.value_or(QList<long long>())
                        : QList<long long>();
    }
    QList<SSPanelPaymentMethod> sspanelPaymentMethods() const override {
        return m_config ? m_config->sspanelPaymentMethods() : QList<SSPanelPaymentMethod>();
    }
    // Without a provider the caller gets a default-built result rather than an exception.
    QCoro::Task<GiftCardRedeemResult> redeemGiftCard(QString code) override {
        if (!m_user)
            co_return GiftCardRedeemResult{};
        QCoro::Task<GiftCardRedeemResult> redeeming = m_user->redeemGiftCard(code);
        const GiftCardRedeemResult result = co_await std::move(redeeming);
        co_return result;
    }

private:
    // This pointer turns null when the provider is destroyed, which the checks above rely on. The
    // config below is a plain pointer and has to outlive the page.
    QPointer<UserProvider> m_user;
    AppConfigService* m_config;
};

// What a page owns besides its state.
struct PageOwned : QObject {
    // The states take references to these objects, so something has to keep them for as long as
    // the page exists. Being a QObject, this struct can be made a child of the view and is freed
    // with it; members a page has no use for stay null.
    std::unique_ptr<AppPaymentAccount> account;
    std::unique_ptr<PpanelPlanApi> ppanel;
    std::unique_ptr<SSPanelMetronShopApi> sspanel;
};

AppConfigService* configOf(AppServices& services) {
    return services.config;
}
} // namespace

// ---- the payment page ----

PaymentScreenView::PaymentScreenView(PaymentScreenState& state, QWidget* parent)
    : View(parent), m_state(state) {
    setObjectName(QStringLiteral("payment"));
    auto* header = new PageHeader(QStringLiteral("payment"));
    header->setTitle(textsFor(this).payment());
    QVBoxLayout* page = pageWithHeader(this, header);
    auto* stackHost = new QWidget;
    // Two pages, switched by index in sync(): the loading page is added first and becomes 0, the
    // scrolling order page becomes 1.
    m_stack = new QStackedLayout(stackHost);
    page->addWidget(stackHost, 1);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    auto* spinner = new Spinner(32, 3, loading);
    spinner->setObjectName(QStringLiteral("payment.spinner"));
    spinner->setColorFunction(primary);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText = label(loading, QStringLiteral("payment.loadingText"));
    m_loadingText->setAlignment(Qt::AlignHCenter);
    loadingColumn->addWidget(m_loadingText);
    loadingColumn->addStretch(2);
    m_stack->addWidget(loading);

    auto* scroll = new QScrollArea;
    auto* body = new QWidget;
    scroll->setWidget(body);
    // Makes the body follow the width of the scroll area. Without it the body would keep the size
    // of its own hint, and the rows wouldn't fill the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    seeThroughScroll(scroll, body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    // Holds what sync() throws away and rebuilds. The pay button below lies outside it and is just
    // updated, so its connection is made once.
    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    column->addLayout(m_body);
    column->addSpacing(8);
    m_pay = new PrimaryButton(QString(), 52, body);
    m_pay->setObjectName(QStringLiteral("payment.pay"));
    column->addWidget(m_pay);
    column->addStretch(1);
    m_stack->addWidget(scroll);

    PaymentScreenState* s = &m_state;
    // A slot can't await the task pay() returns, so run() starts it. The captured pointer stays
    // good because createPaymentScreen makes the state a child of this view.
    connect(m_pay, &QAbstractButton::clicked, this, [s] { run("pay", [s] { return s->pay(); }); });
    connect(&m_state, &PaymentScreenState::changed, this, &PaymentScreenView::sync);
    sync();
}

// Brings the whole page in line with the state. Nothing is compared with the previous content, so
// the cost is a full rebuild of the rows per change, and the gain is that no row can show an
// outdated value.
void PaymentScreenView::sync() {
    const S& s = textsFor(this);
    m_loadingText->setText(s.loadingPaymentMethods());
    styleLabel(m_loadingText, 14, 400, greyText());
    m_stack->setCurrentIndex(m_state.isLoading() ? 0 : 1);
    // Order data is not read before loading has ended. Rows from an earlier call stay in place,
    // hidden by the loading page.
    if (m_state.isLoading())
        return;
    clearLayout(m_body);

    // The order card.
    auto* card = new ThemedCard(nullptr, {16, 16, 16, 16}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("payment.orderCard"));
    QVBoxLayout* rows = card->contentLayout();
    rows->setSpacing(10);
    auto* heading = label(card, QStringLiteral("payment.orderInfo"));
    heading->setText(s.orderInfo());
    styleLabel(heading, 16, 600, strongText());
    rows->addWidget(heading);
    // The same `name` marks both halves of a line: "amountDue" gives "payment.amountDue.label" and
    // "payment.amountDue". Keep these stable and distinct, as they are how the labels can be
    // looked up.
    const auto addRow = [&](const QString& name, const QString& key, const QString& value, qreal size,
                            int weight, const QColor& color) {
        auto* row = new QHBoxLayout;
        auto* k = label(card, QStringLiteral("payment.%1.label").arg(name), false);
        k->setText(key);
        styleLabel(k, 14, 400, greyText());
        auto* v = label(card, QStringLiteral("payment.%1").arg(name), false);
        v->setText(value);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        styleLabel(v, size, weight, color);
        // The name wraps where a long value (a 20-digit order number) leaves it little room.
        k->setWordWrap(true);
        row->addWidget(k, 1);
        row->addWidget(v, 0, Qt::AlignVCenter);
        rows->addLayout(row);
    };
    addRow(QStringLiteral("orderNumber"), s.orderNumber(), m_state.order().tradeNo, 14, 500, strongText());
    // Shows how the full price shrinks to the amount due. A deduction with an empty text gets no
    // line, and the divider belongs to this block, so an order without a breakdown has just its
    // number and the amount.
    if (m_state.showsBreakdown()) {
        addRow(QStringLiteral("fullPrice"), s.planPrice(), m_state.fullPriceText(), 14, 500, strongText());
        if (!m_state.balanceDeductionText().isEmpty())
            addRow(QStringLiteral("balanceDeduction"), s.balanceDeduction(), m_state.balanceDeductionText(),
                   14, 500, primary());
        if (!m_state.surplusDeductionText().isEmpty())
            addRow(QStringLiteral("surplusDeduction"), s.subscriptionCredit(), m_state.surplusDeductionText(),
                   14, 500, primary());
        rows->addWidget(new RowDivider);
    }
    addRow(QStringLiteral("amountDue"), s.amountDue(), m_state.amountDueText(), 22, 700, primary());
    if (!m_state.refundText().isEmpty()) {
        // A notice and not a control, so the button it is built from is disabled and no click is
        // connected.
        auto* refund = new Painted(card);
        refund->setObjectName(QStringLiteral("payment.refund"));
        refund->setEnabled(false);
        refund->hint = {300, 44};
        const QString text = s.surplusRefunded(m_state.refundText());
        refund->painter = [text](QPainter& p, const QRect& r, bool rtl) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(swatches().success, 0.12));
            p.drawRoundedRect(QRectF(r), 8, 8);
            const QRect icon = rtl ? QRect(r.right() - 36, r.top(), 36, r.height())
                                   : QRect(r.left(), r.top(), 36, r.height());
            paintIcon(p, icon, Icon::info, swatches().success, 18);
            // The icon takes 36 points on the leading side and 8 stay free on the other, so a
            // 300-wide notice leaves 256 for the text before it is cut.
            const QRect box = r.adjusted(rtl ? 8 : 36, 0, rtl ? -36 : -8, 0);
            drawText(p, box, text, 13, 500, swatches().success,
                     Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft));
        };
        rows->addWidget(refund);
    }
    m_body->addWidget(card);

    // The methods, or the balance card for an order the balance covers.
    auto* methodHeading = label(nullptr, QStringLiteral("payment.methodHeading"));
    methodHeading->setText(m_state.isZeroAmount() ? s.paymentMethodLabel() : s.selectPaymentMethod());
    styleLabel(methodHeading, 16, 600, strongText());
    m_body->addWidget(methodHeading);
    // An order with nothing to pay gets one fixed card in place of the choices, already drawn as
    // chosen.
    if (m_state.isZeroAmount()) {
        auto* balance = new Painted;
        balance->setObjectName(QStringLiteral("payment.balanceCard"));
        balance->hint = {320, 68};
        const QString title = s.balancePayment() + QStringLiteral(" (") +
                              s.balanceWithAmount(m_state.account().balanceText()) + QLatin1Char(')');
        const QString line = s.autoDeductFromBalance();
        balance->painter = [title, line](QPainter& p, const QRect& r, bool rtl) {
            p.setPen(QPen(primary(), 1.5));
            p.setBrush(withAlpha(primary(), 0.08));
            p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 12, 12);
            const QRect lead = rtl ? QRect(r.right() - 48, r.top(), 48, r.height())
                                   : QRect(r.left(), r.top(), 48, r.height());
            const QRect trail = rtl ? QRect(r.left(), r.top(), 44, r.height())
                                    : QRect(r.right() - 44, r.top(), 44, r.height());
            paintIcon(p, lead, Icon::wallet, primary(), 24);
            paintIcon(p, trail, Icon::checkCircle, primary(), 22);
            // In a card of 320 by 68, left to right, the text runs from 48 to 276 and is 48 high,
            // so the title and the line below get 24 each.
            const QRect text = r.adjusted(rtl ? 44 : 48, 10, rtl ? -48 : -44, -10);
            const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
            drawText(p, text.adjusted(0, 0, 0, -text.height() / 2), title, 15, 600, strongText(),
                     side | Qt::AlignVCenter);
            drawText(p, text.adjusted(0, text.height() / 2, 0, 0), line, 12, 400, greyText(),
                     side | Qt::AlignVCenter);
        };
        m_body->addWidget(balance);
    } else {
        PaymentScreenState* state = &m_state;
        for (const PaymentMethod& m : m_state.methods()) {
            auto* row = new Painted;
            row->setObjectName(QStringLiteral("payment.method.%1").arg(m.id));
            row->hint = {320, 52};
            // Fixed for the life of the row: choosing another method shows when sync() next builds
            // new rows.
            const bool chosen = m_state.selectedMethodId() == m.id;
            const QString name = m.name;
            row->painter = [name, chosen](QPainter& p, const QRect& r, bool rtl) {
                p.setPen(QPen(chosen ? primary() : withAlpha(greyText(), 0.35), chosen ? 1.5 : 1));
                p.setBrush(chosen ? withAlpha(primary(), 0.08) : withAlpha(dialogFill(), dark() ? 0.4 : 0.7));
                p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 12, 12);
                const QRect lead = rtl ? QRect(r.right() - 48, r.top(), 48, r.height())
                                       : QRect(r.left(), r.top(), 48, r.height());
                paintIcon(p, lead, chosen ? Icon::radioOn : Icon::radioOff, chosen ? primary() : greyText(),
                          22);
                const QRect text = r.adjusted(rtl ? 12 : 48, 0, rtl ? -48 : -12, 0);
                drawText(p, text, name, 15, 500, strongText(),
                         (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            };
            // Copied because `m` refers to a list element and is gone by the time of the click.
            const qint64 id = m.id;
            connect(row, &QAbstractButton::clicked, this, [state, id] { state->selectMethod(id); });
            m_body->addWidget(row);
        }
    }
    m_pay->setText(m_state.payButtonText());
    m_pay->setLoading(m_state.isPaying() || m_state.isConfirming());
    // One condition drives both the enabled flag and the fill, so the button can't look ready
    // while it refuses clicks.
    m_pay->setEnabled(m_state.canPay());
    if (m_state.canPay())
        m_pay->setFill(primary);
    else
        m_pay->setFill([] { return dark() ? swatches().grey800 : swatches().grey400; });
}

// ---- the QR dialog ----

PaymentQrView::PaymentQrView(PaymentQrState& state, QWidget* parent) : View(parent), m_state(state) {
    // The layout and the code are built once from the request, which is taken as fixed for the
    // life of the dialog. sync() then changes just texts, colours and the busy flags.
    setObjectName(QStringLiteral("paymentQr"));
    setMaximumWidth(360);
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(0);
    m_title = label(this, QStringLiteral("paymentQr.title"));
    m_subtitle = label(this, QStringLiteral("paymentQr.subtitle"));
    m_amount = label(this, QStringLiteral("paymentQr.amount"));
    for (QLabel* l : {m_title, m_subtitle, m_amount})
        l->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addSpacing(4);
    column->addWidget(m_subtitle);
    column->addSpacing(8);
    column->addWidget(m_amount);
    column->addSpacing(16);
    column->addWidget(new QrBox(m_state.request().content, this), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_save = new ActionButton(Icon::download, QString(), ActionButton::Style::outlined, this);
    m_save->setObjectName(QStringLiteral("paymentQr.save"));
    row->addWidget(m_save, 1);
    m_open = new ActionButton(Icon::openExternal, QString(), ActionButton::Style::outlined, this);
    m_open->setObjectName(QStringLiteral("paymentQr.open"));
    // Shown when the request asks for a pay app link. A hidden widget takes no room in the row, so
    // the save button then gets the full width.
    m_open->setVisible(m_state.request().payApp);
    row->addWidget(m_open, 1);
    column->addLayout(row);
    column->addSpacing(10);
    m_paid = new PrimaryButton(QString(), 44, this);
    m_paid->setObjectName(QStringLiteral("paymentQr.paid"));
    m_paid->setRadius(10);
    column->addWidget(m_paid);
    column->addSpacing(4);
    auto* close = new TextButton(QStringLiteral("paymentQr.close"), this);
    m_close = close;
    column->addWidget(close);

    PaymentQrState* s = &m_state;
    // saveQr() and checkPaid() return tasks and go through run(); openLink() and close() are plain
    // calls and are made directly.
    connect(m_save, &QAbstractButton::clicked, this, [s] { run("saveQr", [s] { return s->saveQr(); }); });
    connect(m_open, &QAbstractButton::clicked, this, [s] { s->openLink(); });
    connect(m_paid, &QAbstractButton::clicked, this,
            [s] { run("checkPaid", [s] { return s->checkPaid(); }); });
    connect(m_close, &QAbstractButton::clicked, this, [s] { s->close(); });
    connect(&m_state, &PaymentQrState::changed, this, &PaymentQrView::sync);
    sync();
}

// Updates the widgets in place and doesn't rebuild them, so the code isn't encoded again when a
// check or a save starts or ends.
void PaymentQrView::sync() {
    const S& s = textsFor(this);
    m_title->setText(s.scanToPay());
    m_subtitle->setText(s.scanToPayHint());
    m_amount->setText(m_state.request().amountText);
    styleLabel(m_title, 17, 600, strongText());
    styleLabel(m_subtitle, 12, 400, greyText());
    styleLabel(m_amount, 22, 700, primary());
    m_save->setText(s.save());
    m_save->setBusy(m_state.isSaving());
    m_open->setText(s.openPayLink());
    m_paid->setText(s.iHavePaid());
    // While a check runs the button shows it and takes no further clicks, so a second check can't
    // be started from here.
    m_paid->setLoading(m_state.isChecking());
    m_paid->setEnabled(!m_state.isChecking());
    // The waiting dialogs' cancel text: the dialog closes unpaid.
    m_close->setText(s.cancel());
    // The card behind the labels is painted by this view with a theme colour, so it needs a
    // repaint of its own.
    update();
}

// The view derives from View and not from DialogFrame, so it draws the rounded background itself,
// with the radius 16 the waiting dialog uses.
void PaymentQrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dialogFill());
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}

// ---- the deposit page ----

namespace {
// Runs `touched` when the field gets the focus or a click.
class TouchFilter : public QObject {
public:
    // The parent frees the filter, so the caller can install it and forget it. `touched` has to be
    // set, since it is called without a check.
    TouchFilter(QObject* parent, std::function<void()> touched)
        : QObject(parent), m_touched(std::move(touched)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        // Both events are needed: a click on a field that already has the focus brings no FocusIn,
        // and reaching it with the Tab key brings no mouse press. A first click can bring both, so
        // `touched` must bear being called twice.
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::MouseButtonPress)
            m_touched();
        // False passes the event on; true would swallow it, and the field would get neither focus
        // nor cursor.
        return false;
    }

private:
    std::function<void()> m_touched;
};

// One choice of the deposit page, used for amounts and methods. Whether it is chosen is fixed when
// it is built, so DepositView::sync() makes new chips to move the mark.
Painted* chip(const QString& name, const QString& text, bool chosen, int width, int height, qreal size,
              int weight, QWidget* parent = nullptr) {
    auto* c = new Painted(parent);
    c->setObjectName(name);
    c->hint = {width, height};
    c->setFixedHeight(height);
    c->setMinimumWidth(60);
    // The chip grows with its grid column while its height stays fixed; the width in the hint is a
    // wish, and 60 is the least it can shrink to.
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The direction is ignored because the centred text needs no mirroring.
    c->painter = [text, chosen, size, weight](QPainter& p, const QRect& r, bool) {
        p.setPen(QPen(chosen ? primary() : withAlpha(greyText(), 0.35), chosen ? 2 : 1));
        p.setBrush(chosen ? withAlpha(primary(), 0.12) : withAlpha(dialogFill(), dark() ? 0.4 : 0.7));
        p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 12, 12);
        drawText(p, r, text, size, weight, chosen ? primary() : strongText(), Qt::AlignCenter);
    };
    return c;
}
} // namespace

DepositView::DepositView(DepositState& state, QWidget* parent) : View(parent), m_state(state) {
    setObjectName(QStringLiteral("deposit"));
    auto* header = new PageHeader(QStringLiteral("deposit"));
    header->setTitle(textsFor(this).deposit());
    QVBoxLayout* page = pageWithHeader(this, header);
    auto* scroll = new QScrollArea;
    auto* body = new QWidget;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    seeThroughScroll(scroll, body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    column->addLayout(m_body);
    // Created once and kept, unlike the cards around it, so that typing isn't lost when the page
    // is rebuilt. It waits hidden under the body until sync() puts it into the custom amount card.
    m_amount = new TextField(QStringLiteral("deposit.amount"));
    m_amount->edit()->setMaxLength(12);
    // A hint for on-screen keyboards and not a check: other input can still bring in different
    // characters, and the state receives the text as it is.
    m_amount->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_amount->setParent(body);
    m_amount->hide();
    m_submit = new PrimaryButton(QString(), 52, body);
    m_submit->setObjectName(QStringLiteral("deposit.submit"));
    column->addSpacing(4);
    column->addWidget(m_submit);
    auto* note = label(body, QStringLiteral("deposit.note"));
    note->setAlignment(Qt::AlignHCenter);
    // Set here and not in sync(), so this text and its colour are those of the moment the page was
    // built.
    note->setText(textsFor(this).depositCreditedHint());
    styleLabel(note, 12, 400, greyText());
    column->addWidget(note);
    column->addStretch(1);
    page->addWidget(scroll, 1);

    DepositState* s = &m_state;
    connect(m_amount, &TextField::textChanged, this, [this, s](const QString& text) {
        // sync() sets m_syncing while it writes to the field. Without the test its own writing
        // would come back to the state as if the user had typed it.
        if (!m_syncing)
            s->setAmountText(text);
    });
    // The filter goes on the inner line edit, which is where focus and clicks arrive. Touching the
    // field tells the state to use the custom amount even before a digit is typed.
    m_amount->edit()->installEventFilter(new TouchFilter(m_amount, [s] { s->useCustomAmount(); }));
    connect(m_submit, &QAbstractButton::clicked, this, [s] { run("deposit", [s] { return s->submit(); }); });
    connect(&m_state, &DepositState::changed, this, &DepositView::sync);
    sync();
}

// Runs on each change of the state, also while the user types. The cards and chips are rebuilt,
// but the amount field, the submit button and the note are kept.
void DepositView::sync() {
    const S& s = textsFor(this);
    m_syncing = true;
    // Written only when it differs, as setting a line edit's text moves the cursor to the end,
    // which would disturb someone editing in the middle.
    if (m_amount->text() != m_state.amountText())
        m_amount->setText(m_state.amountText());
    m_syncing = false;
    // The field outlives the rebuilt rows; it is taken out before they go.
    m_amount->setParent(nullptr);
    clearLayout(m_body);

    auto* balance = new Painted;
    balance->setObjectName(QStringLiteral("deposit.balance"));
    balance->setEnabled(false);
    balance->hint = {320, 96};
    const QString balanceLabel = s.currentBalance();
    const QString balanceText = m_state.balanceText();
    // Label and amount are captured as texts, so a new balance shows after the next rebuild; the
    // theme colours are read while painting.
    balance->painter = [balanceLabel, balanceText](QPainter& p, const QRect& r, bool rtl) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, withAlpha(primary(), 0.18));
        g.setColorAt(1, withAlpha(primary(), 0.06));
        p.setPen(QPen(withAlpha(primary(), 0.3), 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        const QRect icon =
            rtl ? QRect(r.right() - 64, r.top(), 64, r.height()) : QRect(r.left(), r.top(), 64, r.height());
        paintIcon(p, icon, Icon::wallet, primary(), 32);
        const QRect text = r.adjusted(rtl ? 16 : 64, 16, rtl ? -64 : -16, -16);
        const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        drawText(p, text.adjusted(0, 0, 0, -text.height() / 2), balanceLabel, 13, 400, greyText(),
                 side | Qt::AlignVCenter);
        // The amount starts 8 points above the middle to make room for its larger font. In a card
        // 96 high the text area is 64, from 16 to 80: the label has 16 to 48, the amount 40 to 80.
        drawText(p, text.adjusted(0, text.height() / 2 - 8, 0, 0), balanceText, 26, 700, primary(),
                 side | Qt::AlignVCenter);
    };
    m_body->addWidget(balance);

    auto* heading = label(nullptr, QStringLiteral("deposit.presetHeading"));
    heading->setText(s.selectDepositAmount());
    styleLabel(heading, 16, 600, strongText());
    m_body->addWidget(heading);
    DepositState* state = &m_state;
    const QList<long long> presets = m_state.presets();
    if (!presets.isEmpty()) {
        // Three to a row, sharing the width.
        const int chipWidth = 100;
        auto* grid = new QGridLayout;
        grid->setSpacing(10);
        // Equal stretch on the three columns keeps the widths the same in a short last row. With
        // five amounts the second row fills two columns, and the third stays empty instead of
        // being shared out.
        for (int c = 0; c < 3; ++c)
            grid->setColumnStretch(c, 1);
        for (int i = 0; i < presets.size(); ++i) {
            const long long amount = presets[i];
            Painted* c = chip(QStringLiteral("deposit.preset.%1").arg(amount),
                              currencySymbol() + QString::number(amount), m_state.selectedPreset() == amount,
                              chipWidth, 56, 20, 700);
            connect(c, &QAbstractButton::clicked, this, [state, amount] { state->selectPreset(amount); });
            // Row and column come from the index: the fifth amount has index 4 and lands in row 1,
            // column 1.
            grid->addWidget(c, i / 3, i % 3);
        }
        m_body->addLayout(grid);
    }

    auto* custom = new ThemedCard(nullptr, {16, 12, 16, 12}, {0, 0, 0, 0});
    auto* customLabel = label(custom, QStringLiteral("deposit.customLabel"));
    customLabel->setText(s.customAmount());
    styleLabel(customLabel, 14, 500, strongText());
    custom->contentLayout()->addWidget(customLabel);
    m_amount->setParent(custom);
    m_amount->setPlaceholder(currencySymbol() + QStringLiteral(" ") + s.enterDepositAmount());
    // Changing a widget's parent hides it, so the field has to be shown again after each move into
    // a new card.
    m_amount->show();
    custom->contentLayout()->addWidget(m_amount);
    m_body->addWidget(custom);

    const PanelType type = m_state.panelType();
    // Two panel kinds offer a choice here, and only once their list has entries. A list that
    // arrives later appears with the next sync().
    if ((type == PanelType::ppanel || type == PanelType::sspanelMetron) && !m_state.methods().isEmpty()) {
        auto* methodHeading = label(nullptr, QStringLiteral("deposit.methodHeading"));
        methodHeading->setText(s.paymentMethodLabel());
        styleLabel(methodHeading, 16, 600, strongText());
        m_body->addWidget(methodHeading);
        auto* row = new QGridLayout;
        row->setSpacing(10);
        row->setColumnStretch(0, 1);
        row->setColumnStretch(1, 1);
        int i = 0;
        for (const DepositMethod& m : m_state.methods()) {
            const bool chosen = m_state.selectedMethod() == m.key;
            // The tick is part of the chip's text, so it is centred with the name and counts
            // towards the width at which the text is cut.
            Painted* c = chip(QStringLiteral("deposit.method.%1").arg(m.key),
                              (chosen ? QStringLiteral("✓ ") : QString()) + m.name, chosen, 170, 44, 14, 500);
            const QString key = m.key;
            connect(c, &QAbstractButton::clicked, this, [state, key] { state->selectMethod(key); });
            // Two to a row: index 2, the third method, goes to row 1, column 0.
            row->addWidget(c, i / 2, i % 2);
            ++i;
        }
        m_body->addLayout(row);
    }

    m_submit->setText(m_state.submitText());
    m_submit->setLoading(m_state.isSubmitting());
    // Here the validity of the amount changes just the fill. The button is not disabled, so a
    // click without a valid amount still reaches submit() and is answered there.
    if (m_state.hasValidAmount())
        m_submit->setFill(primary);
    else
        m_submit->setFill([] { return dark() ? swatches().grey800 : swatches().grey400; });
}

// ---- the gift card page ----

GiftCardView::GiftCardView(GiftCardState& state, QWidget* parent) : View(parent), m_state(state) {
    // The widgets are all made here and kept; sync() refreshes their texts and replaces just the
    // lines of the tips list.
    setObjectName(QStringLiteral("giftCard"));
    auto* header = new PageHeader(QStringLiteral("giftCard"));
    header->setTitle(textsFor(this).giftCard());
    QVBoxLayout* page = pageWithHeader(this, header);
    auto* scroll = new QScrollArea;
    auto* body = new QWidget;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    seeThroughScroll(scroll, body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    m_title = label(body, QStringLiteral("giftCard.title"));
    m_subtitle = label(body, QStringLiteral("giftCard.subtitle"));
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addSpacing(8);
    m_code = new TextField(QStringLiteral("giftCard.code"), body);
    QFont spaced = m_code->edit()->font();
    // One extra pixel between the letters makes a long code easier to compare with the one on the
    // card. The font is copied from the field first, so its size and family stay the same.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_code->edit()->setFont(spaced);
    column->addWidget(m_code);
    m_redeem = new PrimaryButton(QString(), 52, body);
    m_redeem->setObjectName(QStringLiteral("giftCard.redeem"));
    column->addWidget(m_redeem);
    column->addSpacing(8);
    auto* tips = new ThemedCard(body, {16, 16, 16, 16}, {0, 0, 0, 0});
    tips->setObjectName(QStringLiteral("giftCard.tips"));
    auto* tipsHead = new QHBoxLayout;
    auto* tipIcon = new Painted(tips);
    // Disabled so that the icon, built from a button, takes no clicks.
    tipIcon->setEnabled(false);
    tipIcon->setFixedSize(22, 22);
    tipIcon->painter = [](QPainter& p, const QRect& r, bool) {
        paintIcon(p, r, Icon::infoOutline, primary(), 20);
    };
    m_tipsTitle = label(tips, QStringLiteral("giftCard.tipsTitle"));
    tipsHead->addWidget(tipIcon);
    tipsHead->addWidget(m_tipsTitle, 1);
    tips->contentLayout()->addLayout(tipsHead);
    m_tips = new QVBoxLayout;
    m_tips->setSpacing(6);
    tips->contentLayout()->addLayout(m_tips);
    column->addWidget(tips);
    column->addStretch(1);
    page->addWidget(scroll, 1);

    GiftCardState* s = &m_state;
    // No guard flag is needed as in DepositView: sync() writes to the field only when the texts
    // differ, so typing "A" that the state stores as "A" ends the round there.
    connect(m_code, &TextField::textChanged, this, [s](const QString& text) { s->setCode(text); });
    // Enter in the field and the button below start the same redeem().
    connect(m_code, &TextField::submitted, this, [s] { run("redeem", [s] { return s->redeem(); }); });
    connect(m_redeem, &QAbstractButton::clicked, this, [s] { run("redeem", [s] { return s->redeem(); }); });
    connect(&m_state, &GiftCardState::changed, this, &GiftCardView::sync);
    sync();
}

void GiftCardView::sync() {
    const S& s = textsFor(this);
    m_title->setText(s.giftCard());
    styleLabel(m_title, 24, 700, strongText());
    m_subtitle->setText(m_state.subtitle());
    styleLabel(m_subtitle, 14, 400, greyText());
    m_code->setPlaceholder(s.enterGiftCardCode());
    // If the state holds a different text than the one typed, the field takes it over. That write
    // is reported to setCode() once more, now with the state's own text.
    if (m_code->text() != m_state.code())
        m_code->setText(m_state.code());
    m_redeem->setText(s.redeemGiftCard());
    m_redeem->setLoading(m_state.isLoading());
    m_tipsTitle->setText(s.giftCardInstructions());
    styleLabel(m_tipsTitle, 15, 600, strongText());
    // Without this the tips would pile up, as the loop appends them on each call.
    clearLayout(m_tips);
    int i = 0;
    for (const QString& tip : m_state.tips()) {
        // Numbered from 0 on each rebuild, so the first line is "giftCard.tip.0" again.
        auto* line = label(nullptr, QStringLiteral("giftCard.tip.%1").arg(i++));
        line->setText(QStringLiteral("•  ") + tip);
        styleLabel(line, 13, 400, greyText());
        m_tips->addWidget(line);
    }
}

namespace {
// The gift card's success dialog: its button closes it.
class GiftCardResultCard : public DialogFrame {
public:
    // Closing is up to `ok`, which createGiftCardScreen fills with the popping of the dialog's
    // route.
    GiftCardResultCard(const QString& text, std::function<void()> ok) : DialogFrame(20) {
        setObjectName(QStringLiteral("giftCardResult"));
        setFixedWidth(320);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(12);
        auto* head = new QHBoxLayout;
        auto* badge = new Painted(this);
        badge->setEnabled(false);
        badge->setFixedSize(40, 40);
        badge->painter = [](QPainter& p, const QRect& r, bool) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary(), 0.15));
            p.drawEllipse(r);
            paintIcon(p, r, Icon::giftCard, primary(), 22);
        };
        const S& s = textsFor(this);
        m_title = label(this, QStringLiteral("giftCardResult.title"));
        m_title->setText(s.redeemedSuccessfully());
        head->addWidget(badge);
        head->addWidget(m_title, 1);
        column->addLayout(head);
        m_text = label(this, QStringLiteral("giftCardResult.text"));
        // Overrides the plain format set by label(), because the line height can be given only in
        // rich text.
        m_text->setTextFormat(Qt::RichText);
        // The order matters: the text is escaped first, so markup in it shows as typed, and then
        // its line breaks become break tags. The other way round those tags would be escaped too
        // and appear as text.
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
    void restyle() override {
        styleLabel(m_title, 18, 700, strongText());
        styleLabel(m_text, 14, 400, strongText());
        update();
    }

private:
    QLabel* m_title;
    QLabel* m_text;
};
} // namespace

// ---- wiring ----

void setPaymentSaveDialog(SaveFileDialog* dialog) {
    // Takes effect for QR dialogs opened afterwards, since presentPaymentQr fetches the dialog
    // when it builds its state. Null brings back the desktop's dialog.
    g_saveDialog = dialog;
}

namespace {
// The payment service of a navigator's screens, built on first use.
struct PaymentServiceHolder : QObject {
    // A QObject so that it can be a child of the navigator: that is where appPaymentService finds
    // it again, and it frees the service together with the navigator.
    std::unique_ptr<PaymentService> service;
};
} // namespace

// Returns the navigator's own service and builds it on the first call. Later calls find the holder
// among the children and return before looking at `services`, so the hooks keep the pointers of
// the first call. services.panel must not be null then; the payment and deposit routes check it
// before they get here.
PaymentService& appPaymentService(AppServices& services, Navigator& navigator) {
    PaymentServiceHolder* holder = nullptr;
    for (QObject* child : navigator.children())
        if ((holder = dynamic_cast<PaymentServiceHolder*>(child)))
            return *holder->service;
    PaymentHooks hooks;
    SubscriptionService* subscription = services.subscription;
    // The pointer is copied now and tested when the hook runs. That covers an app without this
    // service, not one destroyed later, so the service has to outlive the navigator.
    hooks.clearSubscriptionCache = [subscription] {
        if (subscription)
            subscription->clearCache();
    };
    hooks.events = services.subscriptionEvents;
    AuthService* auth = services.auth;
    // A coroutine lambda reads its captures from the closure and not from its own frame, so the
    // closure has to stay alive while the task is suspended. Moving the hooks into the long-lived
    // service gives them that lifetime.
    hooks.refreshCurrentUser = [auth]() -> QCoro::Task<> {
        if (auth)
            co_await auth->getCurrentUser(true);
    };
    AppConfigService* config = configOf(services);
    PpanelSiteConfig* site = services.ppanelSite;
    hooks.returnUrl = [config, site]() -> QCoro::Task<std::optional<QString>> {
        // Panels other than PPanel have no return address, which is told apart from an address by
        // nullopt.
        if (!config || !config->isPpanel())
            co_return std::nullopt;
        QString host;
        if (site) {
            // The host is read after the load has finished. Without a site config it stays empty,
            // and ppanelOrderReturnUrl gets the API's base URL beside it either way.
            co_await site->ensureLoaded();
            host = site->siteHost;
        }
        co_return std::optional<QString>(pay::ppanelOrderReturnUrl(host, config->apiBaseUrl()));
    };
    hooks.clock = services.clock;
    holder = new PaymentServiceHolder;
    holder->service = std::make_unique<PaymentService>(services.panel->planApi(), std::move(hooks));
    // Adopting the holder last means the navigator doesn't list it until its service exists, so
    // the search above can't return an empty one.
    holder->setParent(&navigator);
    return *holder->service;
}

// Shows the QR dialog and finishes when it closes, with true if the order was paid. The request is
// taken by value because the coroutine outlives the call; the navigator and the service are
// references and have to last until the dialog is closed.
QCoro::Task<bool> presentPaymentQr(Navigator& navigator, PaymentService& service, PaymentQrRequest request) {
    QPointer<Navigator> nav(&navigator);
    // The state ends the dialog through this callback, which runs later and so holds the navigator
    // weakly. The flag it is given becomes the value the route is popped with.
    auto* state =
        new PaymentQrState(std::move(request), service, navigator.toast(), navigator.services().urlOpener,
                           &saveDialog(), [nav](bool paid) { popIfTop(nav, paymentroutes::qrDialog, paid); });
    auto* view = new PaymentQrView(*state);
    // The view needs the state to be built, so the ownership is set afterwards: when the dialog's
    // view goes, the state goes with it.
    state->setParent(view);
    state->startPolling();
    QCoro::Task<QVariant> shown =
        presentFixedDialog(navigator, view, QString::fromLatin1(paymentroutes::qrDialog));
    const QVariant value = co_await std::move(shown);
    // A dialog closed without a value gives an invalid QVariant, which reads as false, so it
    // counts as unpaid.
    co_return value.toBool();
}

// The waiting dialog for callers that want the answer as a result. Its state watches the order,
// and both buttons talk to that state, not to the dialog; the dialog closes when the state reports
// that it has settled.
QCoro::Task<bool> presentPaymentWait(Navigator& navigator, PaymentService& service, QString tradeNo) {
    QPointer<Navigator> nav(&navigator);
    auto* state = new PaymentWaitState(tradeNo, service, navigator.toast());
    // The callbacks hold the state as a plain pointer. That works because the state becomes a
    // child of the card, so the buttons and the state end together.
    auto* card = new WaitingCard([state] { state->cancel(); },
                                 [state] { run("reportPaid", [state] { return state->reportPaid(); }); });
    state->setParent(card);
    // Connected before start(), as a signal sent earlier would reach nobody. popIfTop makes a late
    // second signal harmless.
    QObject::connect(state, &PaymentWaitState::settled, card,
                     [nav](bool paid) { popIfTop(nav, paymentroutes::waitingDialog, paid); });
    state->start();
    QCoro::Task<QVariant> shown =
        presentFixedDialog(navigator, card, QString::fromLatin1(paymentroutes::waitingDialog));
    const QVariant value = co_await std::move(shown);
    co_return value.toBool();
}

// Packs the waiting dialog into a function a state can call without knowing the navigator. The
// function may outlive this call, so it holds the navigator weakly and answers "not paid" once it
// is gone. A service from appPaymentService belongs to the navigator, so the one test covers both
// pointers.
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
    // The argument may be a full Order or just a number. The exact type is compared as well, so a
    // value merely convertible to Order isn't taken for one; the text "123" becomes an order with
    // that number.
    Order order = argument.canConvert<Order>() && argument.metaType() == QMetaType::fromType<Order>()
                      ? argument.value<Order>()
                      : Order::numbered(argument.toString());
    // Made before the state, which keeps a reference to the account in it.
    auto* owned = new PageOwned;
    owned->account = std::make_unique<AppPaymentAccount>(services.user, configOf(services));
    PaymentService& service = appPaymentService(services, navigator);
    QPointer<Navigator> nav(&navigator);
    // The presenters are needed to build the state, and their buttons need the state, so they
    // share a slot that is filled in right after it is built. It holds a weak pointer: if the page
    // goes while the dialog is open, the buttons find null and do nothing.
    auto holder = std::make_shared<QPointer<PaymentScreenState>>();
    PaymentPresenters presenters;
    // Returns as soon as the dialog is up and drops its result; the state learns the outcome
    // through cancelWaiting() or reportPaid() and closes the dialog with closeWaiting.
    presenters.showWaiting = [nav, holder] {
        if (!nav)
            return;
        auto* card = new WaitingCard(
            [holder] {
                if (*holder)
                    (*holder)->cancelWaiting();
            },
            [holder] {
                QPointer<PaymentScreenState> s = *holder;
                // The weak pointer is copied into the task and tested when the task runs, since
                // the page can vanish between the click and that moment.
                run("reportPaid", [s]() -> QCoro::Task<> {
                    if (s)
                        co_await s->reportPaid();
                });
            });
        // A task can be moved but not copied, while a std::function needs a callable that can be
        // copied. Sharing the task through a pointer satisfies both.
        auto shown = std::make_shared<QCoro::Task<QVariant>>(
            presentFixedDialog(*nav, card, QString::fromLatin1(paymentroutes::waitingDialog)));
        run("waiting", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
    };
    presenters.closeWaiting = [nav] { popIfTop(nav, paymentroutes::waitingDialog); };
    PaymentService* payments = &service;
    // Unlike showWaiting this one is awaited: the state gets true or false once the QR dialog has
    // closed.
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
    // The view owns the state and the account, so removing the page from the screen and deleting
    // it frees the whole group.
    state->setParent(view);
    owned->setParent(view);
    // Started after the view is connected, so changes the load reports reach sync() and the
    // spinner gives way to the order.
    run("load", [state] { return state->loadData(); });
    return view;
}

// Like the payment page, with two more objects to keep: the state takes references to both panel
// APIs, whichever panel is in use. services.panel is used without a test, which the route makes
// beforehand.
QWidget* createDepositScreen(AppServices& services, Navigator& navigator) {
    auto* owned = new PageOwned;
    owned->account = std::make_unique<AppPaymentAccount>(services.user, configOf(services));
    owned->ppanel = std::make_unique<PpanelPlanApi>();
    owned->sspanel = std::make_unique<SSPanelMetronShopApi>();
    PaymentService& service = appPaymentService(services, navigator);
    DepositPresenters presenters;
    presenters.waitForPpanelPayment = ppanelWaitPresenter(navigator, service);
    auto* state =
        new DepositState(services.panel->planApi(), *owned->ppanel, *owned->sspanel, service, *owned->account,
                         navigator, navigator.toast(), services.urlOpener, presenters);
    auto* view = new DepositView(*state);
    state->setParent(view);
    owned->setParent(view);
    // The user provider lives longer than the page, so the view is given as context and the
    // connection ends with it.
    if (services.user)
        QObject::connect(services.user, &UserProvider::changed, view, [view] { view->restyle(); });
    // PPanel's methods have to be fetched, and the page is shown before they arrive; the other
    // panels start no load here.
    if (owned->account->panelType() == PanelType::ppanel)
        run("methods", [state] { return state->loadPpanelPaymentMethods(); });
    return view;
}

// Uses no panel API directly, just the account, which is why its route has no panel check.
QWidget* createGiftCardScreen(AppServices& services, Navigator& navigator) {
    auto* owned = new PageOwned;
    owned->account = std::make_unique<AppPaymentAccount>(services.user, configOf(services));
    QPointer<Navigator> nav(&navigator);
    auto* state = new GiftCardState(
        *owned->account, navigator, navigator.toast(), [nav](QString text) -> QCoro::Task<> {
            // Finishes at once when the navigator is gone; otherwise it waits until the result
            // dialog is closed, so the state carries on after the user has pressed the button.
            if (!nav)
                co_return;
            QPointer<Navigator> n = nav;
            auto* card = new GiftCardResultCard(text, [n] { popIfTop(n, "giftCardResult"); });
            QCoro::Task<QVariant> shown = presentFixedDialog(*nav, card, QStringLiteral("giftCardResult"));
            co_await std::move(shown);
        });
    auto* view = new GiftCardView(*state);
    state->setParent(view);
    owned->setParent(view);
    return view;
}

void registerPaymentRoutes(Navigator& navigator) {
    // The factories get the services but not the navigator, so they capture it. They are handed to
    // that same navigator, and a plain pointer is enough.
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(paymentroutes::payment),
                       [nav](AppServices& services, const QVariant& argument) -> QWidget* {
                           // Without a panel there is no plan API to build the PaymentService
                           // from, so the route yields no widget. The deposit route does the same.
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
