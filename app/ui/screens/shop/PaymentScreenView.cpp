/*
 * Builds the payment page and keeps it in step with a PaymentScreenState. The constructor sets up
 * a stack of two pages, a spinner and a scrolling order page, and joins the signals; sync() then
 * reads the state and rebuilds the order card and the method rows from scratch. Control runs in a
 * loop: a click calls the state, the state's changed signal calls sync(), and sync() shows what
 * the state now says. The loading text, the stack and the pay button outlive a rebuild, while the
 * contents of m_body do not.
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
#include "ui/kit/Layouts.h"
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

// ---- the payment page ----

PaymentScreenView::PaymentScreenView(PaymentScreenState& state, QWidget* parent)
    : View(parent), m_state(state) {
    setObjectName(QStringLiteral("payment"));
    auto* header = new PageHeader(QStringLiteral("payment"));
    header->setTitle(textsFor(this).payment());
    QVBoxLayout* page = pageWithHeader(this, header);
    auto* stackHost = new QWidget;
    m_stack = new QStackedLayout(stackHost);
    page->addWidget(stackHost, 1);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    // One part of the free height goes above the spinner and two parts below, so the group sits a
    // third of the way down: with 300 points to spare, 100 lie above it and 200 below.
    loadingColumn->addStretch(1);
    auto* spinner = new Spinner(32, 3, loading);
    spinner->setObjectName(QStringLiteral("payment.spinner"));
    spinner->setColorFunction(primary);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText = plainLabel(loading, QStringLiteral("payment.loadingText"));
    m_loadingText->setAlignment(Qt::AlignHCenter);
    loadingColumn->addWidget(m_loadingText);
    loadingColumn->addStretch(2);
    // The order in which pages join the stack fixes the indexes sync() uses: 0 is this loading
    // page, 1 the order page.
    m_stack->addWidget(loading);

    const auto [scroll, body, column] = seeThroughScrollPage(pageMargins(), spacing().regular);
    // sync() empties this inner layout and fills it again. The pay button goes into the outer
    // column instead, so a rebuild leaves it and its click connection alone.
    m_body = new QVBoxLayout;
    m_body->setSpacing(spacing().regular);
    column->addLayout(m_body);
    column->addSpacing(spacing().small);
    m_pay = new PrimaryButton(QString(), 52, body);
    m_pay->setObjectName(QStringLiteral("payment.pay"));
    column->addWidget(m_pay);
    column->addStretch(1);
    m_stack->addWidget(scroll);

    PaymentScreenState* s = &m_state;
    // The state is reached through a plain pointer, so it has to live as long as the view can be
    // clicked; createPaymentScreen sees to that by making it a child of the view.
    connect(m_pay, &QAbstractButton::clicked, this, [s] { run("pay", [s] { return s->pay(); }); });
    connect(&m_state, &PaymentScreenState::changed, this, &PaymentScreenView::sync);
    // The signal reports later changes, so the first fill has to be asked for here; without it the
    // page would stay blank until the state next changes.
    sync();
}

void PaymentScreenView::sync() {
    const S& s = textsFor(this);
    m_loadingText->setText(s.loadingPaymentMethods());
    styleLabel(m_loadingText, textSize().bodyMedium, 400, greyText());
    m_stack->setCurrentIndex(m_state.isLoading() ? 0 : 1);
    // During loading the old rows stay in m_body unseen, and the pay button keeps its last text
    // and fill; the first call after loading ends brings them up to date.
    if (m_state.isLoading())
        return;
    // Has to come before the rows are added, as the code below appends to m_body and would
    // otherwise put a second order card under the first.
    clearLayout(m_body);

    // The order card.
    const int pad = spacing().wide;
    auto* card = new ThemedCard(nullptr, {pad, pad, pad, pad}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("payment.orderCard"));
    QVBoxLayout* rows = card->contentLayout();
    rows->setSpacing(spacing().compact);
    auto* heading = plainLabel(card, QStringLiteral("payment.orderInfo"));
    heading->setText(s.orderInfo());
    styleLabel(heading, textSize().bodyLarge, 600, strongText());
    rows->addWidget(heading);
    // Adds one line, the key leading and the value trailing. `name` yields two object names:
    // "orderNumber" gives "payment.orderNumber.label" for the key and "payment.orderNumber" for
    // the value. The locals are captured by reference, so the lambda must not be kept beyond this
    // call.
    const auto addRow = [&](const QString& name, const QString& key, const QString& value, qreal size,
                            int weight, const QColor& color) {
        auto* row = new QHBoxLayout;
        auto* k = plainLabel(card, QStringLiteral("payment.%1.label").arg(name), false);
        k->setText(key);
        styleLabel(k, textSize().bodyMedium, 400, greyText());
        auto* v = plainLabel(card, QStringLiteral("payment.%1").arg(name), false);
        v->setText(value);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        styleLabel(v, size, weight, color);
        // The name wraps where a long value (a 20-digit order number) leaves it little room.
        k->setWordWrap(true);
        // The key takes the spare width and the value keeps its own, so a long value makes the key
        // wrap rather than losing digits.
        row->addWidget(k, 1);
        row->addWidget(v, 0, Qt::AlignVCenter);
        rows->addLayout(row);
    };
    addRow(QStringLiteral("orderNumber"), s.orderNumber(), m_state.order().tradeNo, textSize().bodyMedium,
           500, strongText());
    if (m_state.showsBreakdown()) {
        addRow(QStringLiteral("fullPrice"), s.planPrice(), m_state.fullPriceText(), textSize().bodyMedium,
               500, strongText());
        // An empty text from the state leaves the line out, rather than showing a deduction of
        // zero.
        if (!m_state.balanceDeductionText().isEmpty())
            addRow(QStringLiteral("balanceDeduction"), s.balanceDeduction(), m_state.balanceDeductionText(),
                   textSize().bodyMedium, 500, primary());
        if (!m_state.surplusDeductionText().isEmpty())
            addRow(QStringLiteral("surplusDeduction"), s.subscriptionCredit(), m_state.surplusDeductionText(),
                   textSize().bodyMedium, 500, primary());
        rows->addWidget(new RowDivider);
    }
    // Sits outside the breakdown block, so a fee is shown for an order without a breakdown too.
    // With one, it follows the divider and stands next to the amount due.
    if (!m_state.handlingFeeText().isEmpty())
        addRow(QStringLiteral("handlingFee"), s.handlingFeeLabel(), m_state.handlingFeeText(),
               textSize().bodyMedium, 500, strongText());
    addRow(QStringLiteral("amountDue"), s.amountDue(), m_state.amountDueText(), textSize().titleLarge, 700,
           primary());
    if (!m_state.refundText().isEmpty()) {
        auto* refund = new Painted(card);
        refund->setObjectName(QStringLiteral("payment.refund"));
        // Painted is a button; disabling it stops clicks on what is a plain notice.
        refund->setEnabled(false);
        refund->hint = {300, 44};
        const QString text = s.surplusRefunded(m_state.refundText());
        // The painter runs after sync() has returned, so it holds its text by value. Colours,
        // radii and spacing are fetched while painting, so a repaint picks up their current values
        // without a rebuild.
        refund->painter = [text](QPainter& p, const QRect& r, bool rtl) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(swatches().success, shopStyle().refundTint));
            p.drawRoundedRect(QRectF(r), radii().small, radii().small);
            const QRect icon = rtl ? QRect(r.right() - 36, r.top(), 36, r.height())
                                   : QRect(r.left(), r.top(), 36, r.height());
            paintIcon(p, icon, Icon::info, swatches().success, 18);
            const int pad = spacing().small;
            const QRect box = r.adjusted(rtl ? pad : 36, 0, rtl ? -36 : -pad, 0);
            drawText(p, box, text, textSize().footnote, 500, swatches().success,
                     Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft));
        };
        rows->addWidget(refund);
    }
    m_body->addWidget(card);

    // The methods, or the balance card for an order the balance covers.
    auto* methodHeading = plainLabel(nullptr, QStringLiteral("payment.methodHeading"));
    methodHeading->setText(m_state.isZeroAmount() ? s.paymentMethodLabel() : s.selectPaymentMethod());
    styleLabel(methodHeading, textSize().bodyLarge, 600, strongText());
    m_body->addWidget(methodHeading);
    // With nothing left to pay there is no method to pick, so one fixed card names the balance as
    // the source, and no click is connected to it.
    if (m_state.isZeroAmount()) {
        auto* balance = new Painted;
        balance->setObjectName(QStringLiteral("payment.balanceCard"));
        balance->hint = {320, 68};
        const QString title = s.balancePayment() + QStringLiteral(" (") +
                              s.balanceWithAmount(m_state.account().balanceText()) + QLatin1Char(')');
        const QString line = s.autoDeductFromBalance();
        balance->painter = [title, line](QPainter& p, const QRect& r, bool rtl) {
            // The outline is 1.5 wide and centred on its path, so it reaches 0.75 beyond it; the
            // 1-point inset keeps it inside the widget.
            p.setPen(QPen(primary(), 1.5));
            p.setBrush(withAlpha(primary(), shopStyle().methodChosenTint));
            p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), radii().tile, radii().tile);
            const QRect lead = rtl ? QRect(r.right() - 48, r.top(), 48, r.height())
                                   : QRect(r.left(), r.top(), 48, r.height());
            const QRect trail = rtl ? QRect(r.left(), r.top(), 44, r.height())
                                    : QRect(r.right() - 44, r.top(), 44, r.height());
            paintIcon(p, lead, Icon::wallet, primary(), 24);
            paintIcon(p, trail, Icon::checkCircle, primary(), 22);
            const int pad = spacing().compact;
            // The text lies between the 48-wide wallet strip and the 44-wide tick strip; right to
            // left the two insets trade sides. The next two draws use its upper and lower halves.
            const QRect text = r.adjusted(rtl ? 44 : 48, pad, rtl ? -48 : -44, -pad);
            const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
            drawText(p, text.adjusted(0, 0, 0, -text.height() / 2), title, textSize().callout, 600,
                     strongText(), side | Qt::AlignVCenter);
            drawText(p, text.adjusted(0, text.height() / 2, 0, 0), line, textSize().bodySmall, 400,
                     greyText(), side | Qt::AlignVCenter);
        };
        m_body->addWidget(balance);
    } else {
        PaymentScreenState* state = &m_state;
        for (const PaymentMethod& m : m_state.methods()) {
            auto* row = new Painted;
            row->setObjectName(QStringLiteral("payment.method.%1").arg(m.id));
            row->hint = {320, 52};
            // Read once per rebuild and held by the painter, so a new choice becomes visible when
            // sync() next replaces the rows.
            const bool chosen = m_state.selectedMethodId() == m.id;
            const QString name = m.name;
            row->painter = [name, chosen](QPainter& p, const QRect& r, bool rtl) {
                const ShopStyle& style = shopStyle();
                p.setPen(
                    QPen(chosen ? primary() : withAlpha(greyText(), style.optionBorder), chosen ? 1.5 : 1));
                p.setBrush(chosen ? withAlpha(primary(), style.methodChosenTint)
                                  : withAlpha(dialogFill(), style.optionFill));
                p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), radii().tile, radii().tile);
                const QRect lead = rtl ? QRect(r.right() - 48, r.top(), 48, r.height())
                                       : QRect(r.left(), r.top(), 48, r.height());
                paintIcon(p, lead, chosen ? Icon::radioOn : Icon::radioOff, chosen ? primary() : greyText(),
                          22);
                const int pad = spacing().regular;
                const QRect text = r.adjusted(rtl ? pad : 48, 0, rtl ? -48 : -pad, 0);
                drawText(p, text, name, textSize().callout, 500, strongText(),
                         (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            };
            // The loop variable is a reference that ends with the loop, hence a copy of the id for
            // the click that comes later.
            const qint64 id = m.id;
            connect(row, &QAbstractButton::clicked, this, [state, id] { state->selectMethod(id); });
            m_body->addWidget(row);
        }
    }
    m_pay->setText(m_state.payButtonText());
    m_pay->setLoading(m_state.isPaying() || m_state.isConfirming());
    // canPay() settles both whether the button takes clicks and how it looks, so grey and disabled
    // go together. The fill is handed over as a function, which lets the dark or light grey be
    // picked when it is called.
    m_pay->setEnabled(m_state.canPay());
    if (m_state.canPay())
        m_pay->setFill(primary);
    else
        m_pay->setFill([] { return dark() ? swatches().grey800 : swatches().grey400; });
}

// ---- the QR dialog ----
