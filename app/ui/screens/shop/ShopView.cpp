/*
 * Builds the shop tab and keeps it in step with ShopState. The constructor lays out the header,
 * the tab switch and a stack of three pages, then connects the state's changed signal to rebuild.
 * Refreshing runs as a chain: retranslate sets texts and calls restyle, which sets fonts and
 * colours and calls rebuild, which picks the page and makes the cards anew. Clicks are passed to
 * the state and change nothing here directly; what they alter comes back through the signal.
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

// ---- the shop tab ----

ShopView::ShopView(ShopState& state, QWidget* parent)
    : View(parent), m_state(state), m_title(new QLabel(this)), m_coupons(nullptr),
      m_tabs(new PlanTabs(state, this)), m_stack(new QStackedLayout), m_spinner(new Spinner(32, 3, this)),
      m_empty(new EmptyState(QStringLiteral("shop.empty"), Icon::store, this)),
      m_retry(new PrimaryButton(QString(), 44, this)), m_list(new QVBoxLayout) {
    setObjectName(QStringLiteral("shop"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset + spacing().small, 0, 0);
    column->setSpacing(spacing().regular);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(spacing().page, 0, spacing().page, 0);
    m_title->setObjectName(QStringLiteral("shop.title"));
    header->addWidget(m_title, 1);
    auto* coupons = new Tappable(this);
    coupons->setObjectName(QStringLiteral("shop.coupons"));
    coupons->hint = {110, 34};
    coupons->setFixedHeight(34);
    // The pill leaves 6 units on the right and 2 above and below. At the hinted 110 by 34 it is
    // 104 by 30, with a corner radius of 15.
    coupons->painter = [this, coupons](QPainter& p, const QRect& r) {
        const S& s = textsFor(coupons);
        const QColor pc = primary();
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(pc, shopStyle().couponsPill));
        const QRect pill = r.adjusted(0, 2, -6, -2);
        p.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
        const bool rtl = coupons->layoutDirection() == Qt::RightToLeft;
        paintIcon(p, QRect(rtl ? pill.right() - 28 : pill.left() + 10, pill.center().y() - 9, 18, 18),
                  Icon::coupon, pc, 18);
        alignedText(p, pill.adjusted(rtl ? 8 : 32, 0, rtl ? -32 : -8, 0), s.coupons(),
                    appFont(textSize().footnote, 500), pc, Qt::AlignCenter);
        // Read at paint time, so the dot follows the state as soon as rebuild calls update().
        if (m_state.hasNewCoupons()) {
            p.setBrush(swatches().danger);
            p.drawEllipse(QPointF(rtl ? r.left() + 5 : r.right() - 5, r.top() + 5), 4, 4);
        }
    };
    connect(coupons, &QAbstractButton::clicked, this,
            [this] { run("coupons", [s = &m_state] { return s->openCoupons(); }); });
    m_coupons = coupons;
    header->addWidget(coupons);
    column->addLayout(header);

    auto* tabsRow = new QHBoxLayout;
    tabsRow->setContentsMargins(spacing().page, 0, spacing().page, 0);
    tabsRow->addWidget(m_tabs);
    tabsRow->addStretch(1);
    column->addLayout(tabsRow);

    m_spinner->setColorFunction([] { return primary(); });
    auto* spinnerPage = new QWidget(this);
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_retry->setObjectName(QStringLiteral("shop.retry"));
    m_retry->setFixedWidth(160);
    m_empty->setAction(m_retry);
    connect(m_retry, &QAbstractButton::clicked, this,
            [this] { run("load", [s = &m_state] { return s->loadPlans(); }); });

    QScrollArea* scroll = transparentScrollArea(QStringLiteral("shop.list"));
    scroll->setParent(this);
    auto* listPage = new QWidget;
    listPage->setAutoFillBackground(false);
    m_list->setParent(nullptr);
    listPage->setLayout(m_list);
    m_list->setContentsMargins(spacing().page, spacing().tight, spacing().page, 0);
    m_list->setSpacing(spacing().wide);
    scroll->setWidget(listPage);

    // The order fixes the page numbers rebuild uses: 0 spinner, 1 empty or failed, 2 the list.
    m_stack->addWidget(spinnerPage);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(scroll);
    column->addLayout(m_stack, 1);

    connect(&m_state, &ShopState::changed, this, &ShopView::rebuild);
    // Must stay last: through restyle and rebuild it touches every widget made above, including
    // m_coupons, which starts as null.
    retranslate();
}

void ShopView::openPlanById(qint64 id) {
    m_state.openPlanById(id);
}

void ShopView::showPlanSheet(const Plan& plan) {
    m_state.showPlanSheet(plan);
}

void ShopView::showResetTrafficDetail() {
    m_state.showResetTrafficDetail();
}

void ShopView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.shop());
    m_empty->setTexts(s.noPlansAvailable(), QString());
    m_retry->setText(s.retry());
    // The pill fits its label in every language: icon and padding (42), the dot's margin (6).
    const int pill = QFontMetrics(appFont(textSize().footnote, 500)).horizontalAdvance(s.coupons()) + 48;
    // A label 40 wide gives a button of 88. Taking off the 6 for the dot and the 40 of icon and
    // padding leaves 42 for the text, so it is not elided.
    m_coupons->setFixedWidth(pill);
    restyle();
}

void ShopView::restyle() {
    styleLabel(m_title, textSize().headlineMedium, 700, strongText());
    m_empty->restyle();
    rebuild();
}

void ShopView::rebuild() {
    // The coupon button does not depend on the loading state, so it is handled before the early
    // returns.
    m_coupons->setVisible(m_state.showsCouponButton());
    m_coupons->update();
    const shop::PlanListing listing = m_state.listing();
    // An error counts as not ready even when the state still holds plans from an earlier load.
    const bool ready = !m_state.isLoading() && !m_state.hasError() && !m_state.plans().isEmpty();
    m_tabs->setVisible(ready && listing.showTabs);
    m_tabs->update();
    if (m_state.isLoading()) {
        // The old cards stay in the hidden list page while loading; they are replaced only once
        // new plans are ready.
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!ready) {
        // Retry appears only after an error. A successful but empty answer shows the same page
        // without the button.
        m_retry->setVisible(m_state.hasError());
        m_stack->setCurrentIndex(1);
        return;
    }
    // The closing space and stretch are removed with the cards, otherwise they would pile up with
    // each rebuild.
    clearLayout(m_list);
    QWidget* page = m_list->parentWidget();
    if (const auto offer = m_state.resetOffer()) {
        Tappable* card = resetOfferCard(*offer, page);
        // Copied, because `offer` ends with this block while the click comes later.
        const Plan plan = offer->plan;
        connect(card, &QAbstractButton::clicked, this, [this, plan] { m_state.openResetSheet(plan); });
        m_list->addWidget(card);
    }
    for (const Plan& plan : listing.plans) {
        Tappable* card = planCard(plan, m_state.cardLabel(plan), page);
        // The lambda holds its own copy of the plan; `listing` is local to this call.
        connect(card, &QAbstractButton::clicked, this, [this, plan] { m_state.showPlanSheet(plan); });
        m_list->addWidget(card);
    }
    m_list->addSpacing(shopStyle().listBottom);
    // The stretch takes the spare height, so a short list stays at the top.
    m_list->addStretch(1);
    m_stack->setCurrentIndex(2);
}
