/*
 * Builds the page where a user tops up the balance, by a preset amount or a typed one, and picks a
 * payment method. The constructor creates the lasting parts: header, scroll area, amount field and
 * submit button. sync() then fills m_body from DepositState, once at the start and again on each
 * changed signal. Clicks and typing go to the state and never alter the page directly, so what is
 * shown follows from what the state reports back. The amount field is the one widget carried over
 * from one rebuild to the next.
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

// ---- the deposit page ----

namespace {
// Runs `touched` when the field gets the focus or a click.
class TouchFilter : public QObject {
public:
    // The parent owns the filter, so it needs no deletion of its own.
    TouchFilter(QObject* parent, std::function<void()> touched)
        : QObject(parent), m_touched(std::move(touched)) {}
    // Returning false passes the event on, so the field still takes the focus and places its
    // cursor.
    bool eventFilter(QObject*, QEvent* e) override {
        // One click on an unfocused field can bring both events, so the callback must bear being
        // run twice in a row.
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::MouseButtonPress)
            m_touched();
        return false;
    }

private:
    std::function<void()> m_touched;
};

// The chosen look is captured when the chip is made and can't be switched later; a new selection
// needs new chips, which sync() builds. Colours are looked up inside the painter, so a repaint
// picks up the current ones.
Painted* chip(const QString& name, const QString& text, bool chosen, int width, int height, qreal size,
              int weight, QWidget* parent = nullptr) {
    auto* c = new Painted(parent);
    c->setObjectName(name);
    c->hint = {width, height};
    c->setFixedHeight(height);
    c->setMinimumWidth(60);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    c->painter = [text, chosen, size, weight](QPainter& p, const QRect& r, bool) {
        const ShopStyle& style = shopStyle();
        p.setPen(QPen(chosen ? primary() : withAlpha(greyText(), style.optionBorder), chosen ? 2 : 1));
        p.setBrush(chosen ? withAlpha(primary(), style.amountChosenTint)
                          : withAlpha(dialogFill(), style.optionFill));
        // A 2 pixel pen reaches 1 pixel to each side of its path. On a chip 100 wide the path runs
        // from 1 to 99 and the stroke from 0 to 100, so the border isn't clipped.
        p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), radii().tile, radii().tile);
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
    const auto [scroll, body, column] = seeThroughScrollPage(pageMargins(), spacing().regular);
    m_body = new QVBoxLayout;
    m_body->setSpacing(spacing().regular);
    column->addLayout(m_body);
    m_amount = new TextField(QStringLiteral("deposit.amount"));
    m_amount->edit()->setMaxLength(12);
    // This only guides on-screen keyboards. It is no validator, so setAmountText() can also
    // receive characters that aren't digits.
    m_amount->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // The field has no place in a layout yet; body owns it, hidden, until sync() moves it into the
    // custom amount card.
    m_amount->setParent(body);
    m_amount->hide();
    m_submit = new PrimaryButton(QString(), 52, body);
    m_submit->setObjectName(QStringLiteral("deposit.submit"));
    column->addSpacing(spacing().tight);
    column->addWidget(m_submit);
    auto* note = plainLabel(body, QStringLiteral("deposit.note"));
    note->setAlignment(Qt::AlignHCenter);
    note->setText(textsFor(this).depositCreditedHint());
    styleLabel(note, textSize().bodySmall, 400, greyText());
    column->addWidget(note);
    column->addStretch(1);
    page->addWidget(scroll, 1);

    // The handlers hold the state, not the view, so a running submit() doesn't depend on the page.
    // The state must outlive both.
    DepositState* s = &m_state;
    connect(m_amount, &TextField::textChanged, this, [this, s](const QString& text) {
        if (!m_syncing)
            s->setAmountText(text);
    });
    // Touching the field switches to the custom amount before a character is typed. The filter
    // sits on the inner line edit because that is the widget that gets these events.
    m_amount->edit()->installEventFilter(new TouchFilter(m_amount, [s] { s->useCustomAmount(); }));
    connect(m_submit, &QAbstractButton::clicked, this, [s] { run("deposit", [s] { return s->submit(); }); });
    // The signal reports later changes only, so the first fill needs a direct call.
    connect(&m_state, &DepositState::changed, this, &DepositView::sync);
    sync();
}

// Rebuilds the rows instead of updating them. The order matters: write the field's text, detach
// the field, clear the layout, then build the new rows around it.
void DepositView::sync() {
    const S& s = textsFor(this);
    // Keeps text written here from returning through textChanged as if the user had typed it.
    m_syncing = true;
    // Writing equal text again would send the cursor to the end. When a 5 typed into 10 gives 150
    // and the state holds 150 too, nothing is written and the cursor stays put.
    if (m_amount->text() != m_state.amountText())
        m_amount->setText(m_state.amountText());
    m_syncing = false;
    // The field outlives the rebuilt rows; it is taken out before they go.
    m_amount->setParent(nullptr);
    clearLayout(m_body);

    auto* balance = new Painted;
    balance->setObjectName(QStringLiteral("deposit.balance"));
    // Painted is clickable; disabling it makes the card plain display.
    balance->setEnabled(false);
    balance->hint = {320, 96};
    const QString balanceLabel = s.currentBalance();
    const QString balanceText = m_state.balanceText();
    // The texts are captured by value because painting happens after sync() has returned.
    balance->painter = [balanceLabel, balanceText](QPainter& p, const QRect& r, bool rtl) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        const ShopStyle& style = shopStyle();
        g.setColorAt(0, withAlpha(primary(), style.balanceFrom));
        g.setColorAt(1, withAlpha(primary(), style.balanceTo));
        p.setPen(QPen(withAlpha(primary(), style.balanceBorder), 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radii().card, radii().card);
        const QRect icon =
            rtl ? QRect(r.right() - 64, r.top(), 64, r.height()) : QRect(r.left(), r.top(), 64, r.height());
        paintIcon(p, icon, Icon::wallet, primary(), 32);
        const int pad = spacing().wide;
        // The text leaves out the 64 pixel icon column on whichever side the icon is. Left to
        // right, the icon covers x 0 to 63 and the text starts at 64.
        const QRect text = r.adjusted(rtl ? pad : 64, pad, rtl ? -64 : -pad, -pad);
        const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        drawText(p, text.adjusted(0, 0, 0, -text.height() / 2), balanceLabel, textSize().footnote, 400,
                 greyText(), side | Qt::AlignVCenter);
        // The amount starts 8 pixels above the middle to give its larger type more room. In a text
        // area 64 high, the label gets the top 32 and the amount the bottom 40.
        drawText(p, text.adjusted(0, text.height() / 2 - 8, 0, 0), balanceText, textSize().headlineCompact,
                 700, primary(), side | Qt::AlignVCenter);
    };
    m_body->addWidget(balance);

    auto* heading = plainLabel(nullptr, QStringLiteral("deposit.presetHeading"));
    heading->setText(s.selectDepositAmount());
    styleLabel(heading, textSize().bodyLarge, 600, strongText());
    m_body->addWidget(heading);
    DepositState* state = &m_state;
    const QList<long long> presets = m_state.presets();
    if (!presets.isEmpty()) {
        // Three to a row, sharing the width.
        const int chipWidth = 100;
        auto* grid = new QGridLayout;
        grid->setSpacing(spacing().compact);
        // With fewer than three presets the empty columns still take their share, so chips keep a
        // third of the width.
        for (int c = 0; c < 3; ++c)
            grid->setColumnStretch(c, 1);
        for (int i = 0; i < presets.size(); ++i) {
            const long long amount = presets[i];
            // The chosen chip is found by amount, not by position, so equal presets would light up
            // together.
            Painted* c = chip(QStringLiteral("deposit.preset.%1").arg(amount),
                              currencySymbol() + QString::number(amount), m_state.selectedPreset() == amount,
                              chipWidth, 56, textSize().headingLarge, 700);
            connect(c, &QAbstractButton::clicked, this, [state, amount] { state->selectPreset(amount); });
            // Fills row by row: index 4 lands in row 1, column 1.
            grid->addWidget(c, i / 3, i % 3);
        }
        m_body->addLayout(grid);
    }

    const Spacing& gap = spacing();
    auto* custom = new ThemedCard(nullptr, {gap.wide, gap.regular, gap.wide, gap.regular}, {0, 0, 0, 0});
    auto* customLabel = plainLabel(custom, QStringLiteral("deposit.customLabel"));
    customLabel->setText(s.customAmount());
    styleLabel(customLabel, textSize().bodyMedium, 500, strongText());
    custom->contentLayout()->addWidget(customLabel);
    m_amount->setParent(custom);
    m_amount->setPlaceholder(currencySymbol() + QStringLiteral(" ") + s.enterDepositAmount());
    // Changing the parent hides a widget, so it must be shown again. Doing this before it has a
    // parent would open it as a separate window.
    m_amount->show();
    custom->contentLayout()->addWidget(m_amount);
    m_body->addWidget(custom);

    const PanelType type = m_state.panelType();
    // Other panel types, or an empty method list, get no method heading and no chips.
    if ((type == PanelType::ppanel || type == PanelType::sspanelMetron) && !m_state.methods().isEmpty()) {
        auto* methodHeading = plainLabel(nullptr, QStringLiteral("deposit.methodHeading"));
        methodHeading->setText(s.paymentMethodLabel());
        styleLabel(methodHeading, textSize().bodyLarge, 600, strongText());
        m_body->addWidget(methodHeading);
        auto* row = new QGridLayout;
        row->setSpacing(spacing().compact);
        row->setColumnStretch(0, 1);
        row->setColumnStretch(1, 1);
        int i = 0;
        for (const DepositMethod& m : m_state.methods()) {
            const bool chosen = m_state.selectedMethod() == m.key;
            Painted* c = chip(QStringLiteral("deposit.method.%1").arg(m.key),
                              (chosen ? QStringLiteral("✓ ") : QString()) + m.name, chosen, 170, 44,
                              textSize().bodyMedium, 500);
            // The click comes long after the loop, so the handler needs its own copy of the key.
            const QString key = m.key;
            connect(c, &QAbstractButton::clicked, this, [state, key] { state->selectMethod(key); });
            // Two to a row: the third method, index 2, starts row 1.
            row->addWidget(c, i / 2, i % 2);
            ++i;
        }
        m_body->addLayout(row);
    }
    // The method's fee and the total the recharge is charged at.
    if (const QString fee = m_state.feeText(); !fee.isEmpty()) {
        // An empty fee text adds no label, so no blank line is left.
        auto* line = plainLabel(nullptr, QStringLiteral("deposit.fee"));
        line->setText(fee);
        styleLabel(line, textSize().bodyMedium, 500, strongText());
        m_body->addWidget(line);
    }

    m_submit->setText(m_state.submitText());
    m_submit->setLoading(m_state.isSubmitting());
    // Validity changes only the colour here; a click still goes to submit(). The fill is passed as
    // a function, so the colour can be worked out again when the theme changes.
    if (m_state.hasValidAmount())
        m_submit->setFill(primary);
    else
        m_submit->setFill([] { return dark() ? swatches().grey800 : swatches().grey400; });
}
