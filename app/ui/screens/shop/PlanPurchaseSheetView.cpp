/*
 * Lays out the purchase sheet of one plan and keeps it in step with a PlanPurchaseState. The
 * constructor creates the lasting widgets once; sync then fills in texts, tiles, coupon row and
 * buy button, both on the state's changed signal and at the end of restyle. Input runs the other
 * way: typing and clicks call the state, and the view keeps no copy of a choice. Period and
 * payment tiles are created anew on each sync, so no pointer to one should be kept.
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
#include "ui/kit/ActionFooter.h"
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

// ---- the purchase sheet ----

PlanPurchaseSheetView::PlanPurchaseSheetView(PlanPurchaseState& state, UrlOpener* opener, ImageSource* images,
                                             QWidget* parent)
    : SheetSurface(parent), m_state(state) {
    // The state is held by reference and must outlive the sheet. The opener and the image source
    // are only passed on to the feature list.
    setObjectName(QStringLiteral("planSheet"));
    setHandleShown(false); // the handle scrolls with the content
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = transparentScrollArea();
    scroll->setParent(this);
    // Created without a parent because setWidget, further down, hands it to the scroll area, which
    // owns it from then on.
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    const Spacing& gap = spacing();
    column->setContentsMargins(gap.section, gap.regular, gap.section, gap.section);
    column->setSpacing(gap.regular);

    auto* handle = new QWidget(m_content);
    handle->setFixedSize(AppTheme::current().sheet.handleSize.toSize());
    // restyle looks the handle up by this name, so the two strings must stay the same.
    handle->setObjectName(QStringLiteral("planSheet.handle"));
    // A plain QWidget paints its palette's window colour only with this on; restyle sets that
    // colour.
    handle->setAutoFillBackground(true);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    m_name = plainLabel(m_content, QStringLiteral("planSheet.name"));
    m_name->setText(state.plan().name);
    column->addWidget(m_name);
    m_traffic = plainLabel(m_content, QStringLiteral("planSheet.traffic"));
    column->addWidget(m_traffic);
    // The name and the description are read once, here; sync does not refresh them. A plan with
    // absent or empty content gets no description widget, and so no extra gap in the column.
    if (state.plan().content && !state.plan().content->isEmpty())
        column->addWidget(new PlanFeatureList(state.plan(), opener, images, m_content));

    auto* periodRow = new QHBoxLayout;
    m_periodTitle = plainLabel(m_content, QStringLiteral("planSheet.periodTitle"));
    m_periodChosen = plainLabel(m_content, QStringLiteral("planSheet.periodChosen"));
    m_periodChosen->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    periodRow->addWidget(m_periodTitle, 1);
    periodRow->addWidget(m_periodChosen);
    column->addLayout(periodRow);
    m_tiles = new QWidget(m_content);
    // The grid stays empty until the first sync fills it with tiles.
    auto* grid = new QGridLayout(m_tiles);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(gap.compact);
    column->addWidget(m_tiles);

    m_couponTitle = plainLabel(m_content, QStringLiteral("planSheet.couponTitle"));
    column->addWidget(m_couponTitle);
    m_couponBox = new QWidget(m_content);
    m_couponBox->setObjectName(QStringLiteral("planSheet.couponBox"));
    auto* couponRow = new QHBoxLayout(m_couponBox);
    couponRow->setContentsMargins(gap.regular, gap.tight, gap.tight, gap.tight);
    m_couponField = new QLineEdit(m_couponBox);
    m_couponField->setObjectName(QStringLiteral("planSheet.coupon"));
    m_couponField->setFrame(false);
    m_couponField->setStyleSheet(QStringLiteral("background: transparent"));
    // Set before textChanged is connected: otherwise the initial text would be written back into
    // the state, and fitCouponRow would run before m_couponButton is assigned.
    m_couponField->setText(state.couponText());
    connect(m_couponField, &QLineEdit::textChanged, this, [this](const QString& t) {
        m_state.setCouponText(t);
        fitCouponRow();
    });
    auto* couponButton = new Tappable(m_couponBox);
    couponButton->setObjectName(QStringLiteral("planSheet.couponCheck"));
    couponButton->hint = {84, 40};
    couponButton->setFixedSize(84, 40);
    // The painter reads the state on each paint, so a call to update is enough to switch between
    // verify, remove and the spinner. A running check draws the spinner and returns before any
    // word is painted.
    couponButton->painter = [this, couponButton](QPainter& p, const QRect& r) {
        const S& s = textsFor(couponButton);
        const bool applied = m_state.couponResult().has_value();
        const QColor c = applied ? swatches().danger : primary();
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(c, shopStyle().badgeTint));
        p.drawRoundedRect(r, radii().control, radii().control);
        if (m_state.isCheckingCoupon()) {
            paintSpinnerArc(p, QRectF(r.center().x() - 10, r.center().y() - 10, 20, 20), 2, c, 0.25);
            return;
        }
        const QString word = applied ? s.remove() : s.verify();
        const QFont font = appFont(textSize().bodyMedium, 600);
        alignedText(p, r, word, font, c, Qt::AlignCenter);
    };
    // One button has two roles: with a coupon applied it removes the coupon, otherwise it starts a
    // check of the typed code.
    connect(couponButton, &QAbstractButton::clicked, this, [this] {
        if (m_state.couponResult()) {
            m_state.removeCoupon();
            return;
        }
        // The task captures the state's address rather than the view, so the check itself touches
        // no widget.
        run("coupon", [s = &m_state] { return s->checkCoupon(); });
    });
    m_couponButton = couponButton;
    couponRow->addWidget(m_couponField, 1);
    couponRow->addWidget(couponButton, 0, Qt::AlignTrailing);
    column->addWidget(m_couponBox);
    // The box can change width without any call to this class, so its resizes are watched to fit
    // the row again.
    m_couponBox->installEventFilter(this);
    m_couponLine = plainLabel(m_content, QStringLiteral("planSheet.couponLine"));
    // sync builds this line from HTML spans, so whatever text it inserts there has to be escaped.
    m_couponLine->setTextFormat(Qt::RichText);
    column->addWidget(m_couponLine);

    m_info = plainLabel(m_content, QStringLiteral("planSheet.info"));
    m_info->setTextFormat(Qt::PlainText);
    m_info->setContentsMargins(gap.regular, gap.compact, gap.regular, gap.compact);
    column->addWidget(m_info);

    m_methodTitle = plainLabel(m_content, QStringLiteral("planSheet.methodTitle"));
    column->addWidget(m_methodTitle);
    m_methods = new QWidget(m_content);
    auto* methods = new QGridLayout(m_methods);
    methods->setContentsMargins(0, 0, 0, 0);
    methods->setSpacing(gap.compact);
    // Two equal columns, whatever the length of the names.
    methods->setColumnStretch(0, 1);
    methods->setColumnStretch(1, 1);
    column->addWidget(m_methods);

    // The buy button stays under the details, however many of them there are.
    m_footer = new ActionFooter(scroll, QMargins(gap.section, gap.regular, gap.section, gap.section));
    m_buy = new PrimaryButton(QString(), 52);
    m_buy->setObjectName(QStringLiteral("planSheet.buy"));
    m_buy->setRadius(radii().button);
    // There is no check here because sync enables the button only while the state's canPurchase is
    // true.
    connect(m_buy, &QAbstractButton::clicked, this, [this] { m_state.purchase(); });
    m_footer->addAction(m_buy);
    scroll->setWidget(m_content);
    outer->addWidget(scroll, 1);
    outer->addWidget(m_footer);

    connect(&m_state, &PlanPurchaseState::changed, this, &PlanPurchaseSheetView::sync);
    // Comes last: restyle and the sync it calls use the labels, the coupon row, the grids and the
    // buy button created above.
    restyle();
}

// Refits the coupon row when its box is resized, then passes the event to the base class, so the
// box still handles its own resize.
bool PlanPurchaseSheetView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_couponBox && event->type() == QEvent::Resize)
        fitCouponRow();
    return SheetSurface::eventFilter(watched, event);
}

// The field's hint is read whole: where it does not fit beside the check button, the button goes
// under the field. A typed code scrolls in its field, so the button stays beside it.
void PlanPurchaseSheetView::fitCouponRow() {
    // The cast holds because the constructor gave the box a QHBoxLayout, which is a QBoxLayout;
    // changing its direction turns the row into a column.
    auto* row = static_cast<QBoxLayout*>(m_couponBox->layout());
    const QMargins margins = row->contentsMargins();
    const int room = m_couponBox->width() - margins.left() - margins.right();
    // The field's own frame and text margins take a few pixels on either side.
    const QString shown = m_couponField->text().isEmpty() ? m_couponField->placeholderText() : QString();
    // With a typed code the measured string is empty and only the 8 pixels remain. For a
    // placeholder 150 wide, a spacing of 8 and a button of 84 the row needs 158 + 8 + 84 = 250: a
    // room of 240 puts the button below, a room of 260 keeps it beside.
    const int hint = QFontMetrics(m_couponField->font()).horizontalAdvance(shown) + 8;
    const auto direction = hint + row->spacing() + m_couponButton->width() > room ? QBoxLayout::TopToBottom
                                                                                  : QBoxLayout::LeftToRight;
    // Setting a direction invalidates the layout, and this runs from the box's own resize, so an
    // unchanged direction is left alone to avoid needless rounds of layout.
    if (row->direction() != direction)
        row->setDirection(direction);
}

// Asks for the height of content and footer plus 4, but for no more than 85 % of the parent's
// height; without a parent 700 stands in for it. In a parent 800 high the limit is 680: content of
// 500 with a footer of 90 asks for 594, while content of 900 gets 680 and scrolls.
QSize PlanPurchaseSheetView::sizeHint() const {
    const int windowH = parentWidget() ? parentWidget()->height() : 700;
    const int want = m_content->sizeHint().height() + m_footer->sizeHint().height() + 4;
    return {400, std::min(want, windowH * 85 / 100)};
}

// Applies the parts of the look that depend on the theme. It ends in sync because the coupon box,
// the info box, the tiles and the coupon line take their colours there, so a theme change needs
// both halves.
void PlanPurchaseSheetView::restyle() {
    QPalette handle = palette();
    handle.setColor(QPalette::Window, AppTheme::current().sheet.handle);
    m_content->findChild<QWidget*>(QStringLiteral("planSheet.handle"))->setPalette(handle);
    styleLabel(m_name, textSize().headlineSmall, 700, strongText());
    styleLabel(m_traffic, textSize().bodyLarge, 400, greyText());
    styleLabel(m_periodTitle, textSize().bodyLarge, 600, strongText());
    styleLabel(m_periodChosen, textSize().bodyMedium, 500, primary());
    styleLabel(m_couponTitle, textSize().bodyLarge, 600, strongText());
    styleLabel(m_info, textSize().footnote, 400, swatches().info);
    styleLabel(m_methodTitle, textSize().bodyLarge, 600, strongText());
    // Text and placeholder are coloured through the palette; the field's own style sheet sets only
    // the background.
    QPalette field = m_couponField->palette();
    field.setColor(QPalette::Text, strongText());
    field.setColor(QPalette::PlaceholderText, greyText());
    m_couponField->setPalette(field);
    m_couponField->setFont(appFont(textSize().callout, 400));
    sync();
    update();
}

// Rewrites the changing parts of the sheet from the state. It can run at any time after
// construction and any number of times, since it compares or replaces what is there rather than
// adding to it.
void PlanPurchaseSheetView::sync() {
    const S& s = textsFor(this);
    m_traffic->setText(s.trafficAmount(keepLeftToRight(m_state.trafficText())));
    m_periodTitle->setText(s.selectPeriod());
    const auto period = m_state.selectedPeriod();
    m_periodChosen->setText(period ? m_state.periodLabel(*period) : QString());

    // Period tiles, at most three to a row.
    auto* grid = static_cast<QGridLayout*>(m_tiles->layout());
    // A tile's selected look is fixed when it is built, so a new selection means new tiles.
    clearLayout(grid);
    const QList<PeriodOption> options = m_state.periodOptions();
    // Never below 1, so the division and remainder below stay valid. Five options give three
    // columns, and the last one, i = 4, lands in row 1, column 1; two options give two columns.
    const int perRow = std::max<qsizetype>(1, std::min<qsizetype>(3, options.size()));
    for (int i = 0; i < options.size(); ++i) {
        const PeriodOption& o = options[i];
        Tappable* tile = choiceTile(QStringLiteral("planSheet.period.") + o.key, m_state.periodLabel(o.key),
                                    shop::money(o.amount), std::nullopt, period == o.key, 2, m_tiles);
        // Copied for the click handler, because o refers to an element of a list that ends with
        // this call while the click comes later.
        const QString key = o.key;
        connect(tile, &QAbstractButton::clicked, this, [this, key] { m_state.selectPeriod(key); });
        grid->addWidget(tile, i / perRow, i % perRow);
    }
    for (int c = 0; c < perRow; ++c)
        grid->setColumnStretch(c, 1);

    // Coupon.
    const bool coupon = m_state.showsCoupon();
    m_couponTitle->setVisible(coupon);
    m_couponBox->setVisible(coupon);
    m_couponTitle->setText(s.couponCode());
    m_couponField->setPlaceholderText(s.enterCouponCodeOptional());
    // Only a real difference is written back. An unconditional setText would move the cursor to
    // the end while the user types in the middle of a code; the comparison also stops the round
    // from field to state and back.
    if (m_couponField->text() != m_state.couponText())
        m_couponField->setText(m_state.couponText());
    const bool applied = m_state.couponResult().has_value();
    // An applied code is locked; it has to be removed with the button before another can be typed.
    m_couponField->setEnabled(!applied);
    // The dot in the object name is escaped, since a style sheet would otherwise read it as the
    // start of a class name. The selector keeps the border off the field and button inside.
    // Without a coupon the border is transparent rather than absent, so the contents do not shift
    // by a pixel when one is applied.
    m_couponBox->setStyleSheet(
        QStringLiteral(
            "#planSheet\\.couponBox { border-radius: %3px; background: %1; border: 1px solid %2; }")
            .arg(neutralFill().name(QColor::HexArgb),
                 applied ? primary().name() : QColor(Qt::transparent).name(QColor::HexArgb))
            .arg(radii().tile));
    // As wide as its longer word needs (Vietnamese "Xác minh"), never narrower than the usual 84.
    const QFontMetrics buttonFont(appFont(textSize().bodyMedium, 600));
    // With words 70 and 52 wide the candidates are 84, 94 and 76, so the button becomes 94.
    // Measuring both words keeps the width steady when verify turns into remove.
    const int buttonWidth = std::max(
        {84, buttonFont.horizontalAdvance(s.verify()) + 24, buttonFont.horizontalAdvance(s.remove()) + 24});
    if (auto* button = static_cast<Tappable*>(m_couponButton); button->width() != buttonWidth) {
        button->hint = {buttonWidth, 40};
        button->setFixedSize(buttonWidth, 40);
    }
    m_couponButton->update();
    // Has to follow the placeholder, text and button width set above, because it measures all
    // three.
    fitCouponRow();
    QString line;
    // An error takes precedence over an applied coupon, and with neither the line stays empty and
    // is hidden below.
    if (m_state.couponError()) {
        line = QStringLiteral("<span style='color:%1'>%2</span>")
                   .arg(swatches().danger.name(), m_state.couponError()->toHtmlEscaped());
    } else if (applied) {
        // Both values go in through one arg call, so a percent sign in the discount text is not
        // taken for a place marker.
        line = QStringLiteral("<span style='color:%1'>✓ %2</span>")
                   .arg(primary().name(), s.couponApplied(m_state.couponDiscountText()).toHtmlEscaped());
        // The old and new prices are added only when a period is chosen and has a price.
        if (period)
            if (const auto amount = m_state.priceFor(*period))
                // The arrow points from the old price to the new one, leftwards right to left.
                line += QStringLiteral(" <s style='color:%1'>%2</s> %5 <b style='color:%3'>%4</b>")
                            .arg(greyText().name(), shop::money(*amount).toHtmlEscaped(), primary().name(),
                                 shop::money(m_state.discountedPrice(*amount)).toHtmlEscaped())
                            .arg(pointReadingWay(QStringLiteral("→"), layoutDirection() == Qt::RightToLeft));
    }
    m_couponLine->setVisible(coupon && !line.isEmpty());
    m_couponLine->setText(line);
    m_couponLine->setFont(appFont(textSize().footnote, 400));

    const QString info = m_state.infoText();
    m_info->setVisible(!info.isEmpty());
    m_info->setText(info);
    m_info->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                              .arg(withAlpha(swatches().info, shopStyle().infoTint).name(QColor::HexArgb))
                              .arg(radii().tile));

    // Payment choice: PPanel methods, or the SSPanel-Metron payment types.
    auto* methods = static_cast<QGridLayout*>(m_methods->layout());
    clearLayout(methods);
    // Counts the chips and gives each its cell: the fourth, n = 3, goes to row 1, column 1. A
    // panel of neither kind leaves it at 0, which hides the title and the grid.
    int n = 0;
    if (m_state.isPpanel()) {
        for (const PaymentMethod& m : m_state.usablePpanelMethods()) {
            const bool on = m_state.selectedPpanelMethodId() == m.id;
            // Either the id -1 or a payment named "balance", in upper or lower case, earns the
            // wallet icon.
            const bool balance =
                m.id == -1 || m.payment.value_or(QString()).toLower() == QLatin1String("balance");
            Tappable* chip = choiceTile(QStringLiteral("planSheet.method.%1").arg(m.id), m.name, QString(),
                                        balance ? Icon::wallet : Icon::creditCard, on, 1.6, m_methods);
            // As with the periods, the handler keeps its own copy, since m ends with the loop.
            const qint64 id = m.id;
            connect(chip, &QAbstractButton::clicked, this, [this, id] { m_state.selectPpanelMethod(id); });
            methods->addWidget(chip, n / 2, n % 2);
            ++n;
        }
    } else if (m_state.isSspanelMetron()) {
        for (const SspanelPayOption& o : m_state.sspanelOptions()) {
            const bool on = m_state.sspanelPaymentType() == o.type;
            Tappable* chip = choiceTile(
                QStringLiteral("planSheet.payType.") + o.type, o.label, QString(),
                o.iconKind == QLatin1String("wallet") ? Icon::wallet : Icon::creditCard, on, 1.5, m_methods);
            const QString type = o.type;
            connect(chip, &QAbstractButton::clicked, this,
                    [this, type] { m_state.selectSspanelPaymentType(type); });
            methods->addWidget(chip, n / 2, n % 2);
            ++n;
        }
    }
    m_methodTitle->setVisible(n > 0);
    m_methods->setVisible(n > 0);
    m_methodTitle->setText(s.paymentMethodLabel());

    // The purchase button names the amount in the panel's currency.
    QString buy;
    const auto amount = m_state.purchaseAmount(); // the coupon taken off
    // The price of the period before the coupon, needed to show what the discount changes.
    const auto listed = period ? m_state.priceFor(*period) : std::nullopt;
    // The order of the cases matters. A missing period is asked for before anything else, a PPanel
    // button names no amount, and the Metron button stays without text while its amount is
    // unknown. The remaining panels show the amount when there is one.
    if (!period) {
        buy = s.selectPeriodPlease();
    } else if (m_state.isPpanel()) {
        buy = s.buyNow();
    } else if (m_state.isSspanelMetron()) {
        buy = amount ? s.payNowAmount(shop::money(*amount)) : QString();
    } else if (!amount) {
        buy = s.buyNow();
    } else if (m_state.couponResult() && listed && *amount < *listed) {
        // Both prices appear only when the coupon really lowers the amount: 30 listed and 24 to
        // pay reads as 30, arrow, 24, while 30 and 30 falls to the plain case below.
        buy = s.buyNow() + QLatin1Char(' ') + shop::money(*listed) +
              pointReadingWay(QStringLiteral(" → "), layoutDirection() == Qt::RightToLeft) +
              shop::money(*amount);
    } else {
        buy = s.buyNow() + QLatin1Char(' ') + shop::money(*amount);
    }
    m_buy->setText(buy);
    m_buy->setEnabled(m_state.canPurchase());
    // New tiles and hidden rows change the content's height, which sizeHint reads, so the content
    // is resized and the parent layout is told to ask again.
    m_content->adjustSize();
    updateGeometry();
}
