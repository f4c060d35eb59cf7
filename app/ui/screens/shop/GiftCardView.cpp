/*
 * Shows a page where a code is typed in and redeemed, with a card of tips below. The constructor
 * creates the widgets, mostly without text, and sync() fills them from GiftCardState, once at the
 * start and again on each changed signal. Typing goes to the state through setCode(), and redeem()
 * takes no argument, so it works from what the state holds. Unlike the deposit page, the widgets
 * stay in place and only the tip lines are rebuilt.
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

// ---- the gift card page ----

GiftCardView::GiftCardView(GiftCardState& state, QWidget* parent) : View(parent), m_state(state) {
    setObjectName(QStringLiteral("giftCard"));
    auto* header = new PageHeader(QStringLiteral("giftCard"));
    header->setTitle(textsFor(this).giftCard());
    QVBoxLayout* page = pageWithHeader(this, header);
    const auto [scroll, body, column] = seeThroughScrollPage(pageMargins(), spacing().regular);
    // These labels start empty; sync() gives them both text and style.
    m_title = plainLabel(body, QStringLiteral("giftCard.title"));
    m_subtitle = plainLabel(body, QStringLiteral("giftCard.subtitle"));
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addSpacing(spacing().small);
    m_code = new TextField(QStringLiteral("giftCard.code"), body);
    // Works on a copy of the field's font, so only the spacing changes: one extra pixel after each
    // character makes a long code easier to check.
    QFont spaced = m_code->edit()->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_code->edit()->setFont(spaced);
    column->addWidget(m_code);
    m_redeem = new PrimaryButton(QString(), 52, body);
    m_redeem->setObjectName(QStringLiteral("giftCard.redeem"));
    column->addWidget(m_redeem);
    column->addSpacing(spacing().small);
    const int pad = spacing().wide;
    auto* tips = new ThemedCard(body, {pad, pad, pad, pad}, {0, 0, 0, 0});
    tips->setObjectName(QStringLiteral("giftCard.tips"));
    auto* tipsHead = new QHBoxLayout;
    auto* tipIcon = new Painted(tips);
    // The icon is only decoration, and disabling it keeps it from taking clicks.
    tipIcon->setEnabled(false);
    tipIcon->setFixedSize(22, 22);
    tipIcon->painter = [](QPainter& p, const QRect& r, bool) {
        paintIcon(p, r, Icon::infoOutline, primary(), 20);
    };
    m_tipsTitle = plainLabel(tips, QStringLiteral("giftCard.tipsTitle"));
    tipsHead->addWidget(tipIcon);
    tipsHead->addWidget(m_tipsTitle, 1);
    tips->contentLayout()->addLayout(tipsHead);
    // The tips have a layout of their own so that sync() can clear them without removing the
    // heading above.
    m_tips = new QVBoxLayout;
    m_tips->setSpacing(spacing().snug);
    tips->contentLayout()->addLayout(m_tips);
    column->addWidget(tips);
    column->addStretch(1);
    page->addWidget(scroll, 1);

    GiftCardState* s = &m_state;
    // No guard flag is needed here. Text written by sync() comes back as the value the state
    // already holds, and a further sync() finds both equal and writes nothing.
    connect(m_code, &TextField::textChanged, this, [s](const QString& text) { s->setCode(text); });
    // Submitting from the field and clicking the button start the same task. It holds the state
    // and not the view, so the state must live until redeem() ends.
    connect(m_code, &TextField::submitted, this, [s] { run("redeem", [s] { return s->redeem(); }); });
    connect(m_redeem, &QAbstractButton::clicked, this, [s] { run("redeem", [s] { return s->redeem(); }); });
    connect(&m_state, &GiftCardState::changed, this, &GiftCardView::sync);
    // Without this call the labels and the button would stay blank until the first change.
    sync();
}

// Styles are set again along with the texts, so sizes and colours are read afresh on each run.
void GiftCardView::sync() {
    const S& s = textsFor(this);
    m_title->setText(s.giftCard());
    styleLabel(m_title, textSize().headlineSmall, 700, strongText());
    m_subtitle->setText(m_state.subtitle());
    styleLabel(m_subtitle, textSize().bodyMedium, 400, greyText());
    m_code->setPlaceholder(s.enterGiftCardCode());
    // Writes only on a real difference, since setting the text would move the cursor to the end
    // while the user edits in the middle.
    if (m_code->text() != m_state.code())
        m_code->setText(m_state.code());
    m_redeem->setText(s.redeemGiftCard());
    m_redeem->setLoading(m_state.isLoading());
    m_tipsTitle->setText(s.giftCardInstructions());
    styleLabel(m_tipsTitle, textSize().callout, 600, strongText());
    // The number of tips can differ between runs. Without clearing first, each change would add
    // the whole list again below the old one.
    clearLayout(m_tips);
    int i = 0;
    for (const QString& tip : m_state.tips()) {
        // Numbers the object names from zero, so the first line is giftCard.tip.0. With no tips
        // the card keeps just its heading.
        auto* line = plainLabel(nullptr, QStringLiteral("giftCard.tip.%1").arg(i++));
        line->setText(QStringLiteral("•  ") + tip);
        styleLabel(line, textSize().footnote, 400, greyText());
        m_tips->addWidget(line);
    }
}
