/*
 * Shows the coupons as cards, usable ones first and expired ones after them, each group under a
 * heading with its count. Whenever the coupon state reports a change the rows are filled anew, so
 * the unfolded coupon and the data live in the state and a card keeps only what it was built with.
 * A card consists of a painted row and, for the unfolded coupon, the periods and plans it applies
 * to, with one chip per price. Taps go back to the state as copying a code, toggling a card or
 * using a coupon. Widgets hold the state by pointer or reference, so it has to outlive the view.
 */
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/screens/shop/OrderViews.h"

#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/ListPage.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/TextFit.h"
#include "ui/state/shop/CouponState.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// The value badge's width, the same on every row: the usual 88, or what a percentage coupon's value
// takes at the smallest size where the locale words it longer.
int valueBadgeWidth(const S& s) {
    // The added 8 leaves 4 pixels on either side of the text, matching the insets used when the
    // badge is painted. A measured width of 90.3 is rounded up to 91 and gives a badge of 99; a
    // width of 60 gives only 68, so the usual 88 wins.
    const QFont smallest = appFont(textSize().labelSmall, 700);
    return std::max(
        88, int(std::ceil(paintedTextWidth(smallest, s.discountFoldShort(QStringLiteral("100"))))) + 8);
}

const ScreenTasks run{QStringLiteral("[Coupons]")};

// Takes hundredths of the currency unit and keeps two decimals: 1999 becomes 19.99 and 500 becomes
// 5.00, each after the symbol.
QString cents(qint64 amount) {
    return currencySymbol() + QString::number(double(amount) / 100.0, 'f', 2);
}

// Children left to right (right to left when mirrored), wrapping onto new lines.
class FlowLayout : public QLayout {
public:
    // Handing the parent to QLayout installs this layout on that widget. The gap serves both
    // between neighbours and between lines, and arrange() reads only `m_gap`, so calling
    // setSpacing() would change nothing.
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8) : QLayout(parent), m_gap(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A layout owns its items, so those still held are deleted here. takeAt() gives null on an
    // empty list, which ends the loop.
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() gives null for an index out of range, which is how Qt's layout code recognises the
    // end of the items.
    QLayoutItem* itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A trial run of the same line breaking that setGeometry() uses, without moving anything, so
    // the reserved height and the real placement agree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest single item in each direction: the layout can shrink until every line holds one
    // item. The height needed at a real width comes from heightForWidth().
    QSize minimumSize() const override {
        QSize s;
        for (QLayoutItem* item : m_items)
            s = s.expandedTo(item->minimumSize());
        return s;
    }
    void setGeometry(const QRect& r) override {
        // The base class stores the rectangle that geometry() reports.
        QLayout::setGeometry(r);
        arrange(r, true);
    }

private:
    // Walks the items once and returns the height used, 0 without items. With a width of 100, a
    // gap of 8 and three items of 40 by 20, the first lies at 0 and the second at 48, ending at
    // 88. The third would end at 136, so it starts a new line at y 28, and the result is 48.
    int arrange(const QRect& r, bool place) const {
        const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
        int x = 0, y = 0, line = 0;
        for (QLayoutItem* item : m_items) {
            const QSize s = item->sizeHint();
            // The test for `x > 0` lets an item wider than the whole line stay where a line
            // begins; without it, such a first item would be pushed down by a gap under an empty
            // line.
            if (x > 0 && x + s.width() > r.width()) {
                x = 0;
                y += line + m_gap;
                line = 0;
            }
            if (place) {
                // QRect::right() is the last pixel inside, hence the + 1. In a rectangle from 0 to
                // 99, an item 40 wide at x 48 is mirrored to 99 + 1 - 48 - 40 = 12, the same
                // distance from the right as it had from the left.
                const int left = rtl ? r.right() + 1 - x - s.width() : r.left() + x;
                item->setGeometry(QRect(QPoint(left, r.top() + y), s));
            }
            x += s.width() + m_gap;
            line = std::max(line, s.height());
        }
        return y + line;
    }
    QList<QLayoutItem*> m_items;
    int m_gap;
};

// The painted first row of a coupon card. A tap on the code copies it; anywhere else toggles.
class CouponRow : public QAbstractButton {
public:
    // The coupon is copied, but the state is kept by reference and asked for the time at each
    // paint, so it must outlive the row.
    CouponRow(const Coupon& coupon, bool usable, bool expanded, const CouponState& state)
        : m_coupon(coupon), m_usable(usable), m_expanded(expanded), m_state(state) {
        setObjectName(QStringLiteral("coupons.row.%1").arg(coupon.id));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kRowHeight);
    }
    // CouponCard draws its divider at this same height, so the row must stay fixed to it.
    static constexpr int kRowHeight = 120;
    QSize sizeHint() const override { return {320, kRowHeight}; }
    std::function<void()> onCode;
    QRect codeRect() const { return m_code; }

protected:
    // The code is tested before `m_usable`, so the code of an expired coupon can still be copied.
    // Both early returns skip the base handler, so no clicked() follows and the card is not
    // toggled; the pressed look then has to be cleared by hand.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (m_code.contains(e->position().toPoint()) && onCode) {
            setDown(false);
            onCode();
            return;
        }
        if (!m_usable) {
            setDown(false);
            return;
        }
        QAbstractButton::mouseReleaseEvent(e);
    }
    // Places everything from the badge outwards: the badge on the start side, the texts beside it
    // and the arrow at the far end, with sides swapped under a right-to-left layout. It also
    // records where the code lies, which mouseReleaseEvent() relies on.
    void paintEvent(QPaintEvent*) override {
        TextPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& t = AppTheme::current();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const auto start = rtl ? Qt::AlignRight : Qt::AlignLeft;
        const int pad = spacing().roomy;
        const QRect inner = rect().adjusted(pad, pad, -pad, -pad);
        // The value badge.
        const int badgeWidth = valueBadgeWidth(textsFor(this));
        QRect badge(rtl ? inner.right() - badgeWidth + 1 : inner.left(), inner.top(), badgeWidth,
                    inner.height());
        if (m_usable) {
            QLinearGradient g(badge.topLeft(), badge.bottomRight());
            g.setColorAt(0, palette::primary());
            g.setColorAt(1, palette::primary().darker(125));
            p.setBrush(g);
        } else {
            p.setBrush(swatches().grey500);
        }
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(badge, radii().tile, radii().tile);
        p.setPen(Qt::white);
        p.setFont(appFont(textSize().labelSmall, 500));
        texts.draw(p, badge.adjusted(4, 12, -4, 0), Qt::AlignHCenter | Qt::AlignTop,
                   coupons::valueLabel(m_coupon));
        // The value shrinks to fit the badge rather than being cut.
        QFont big = appFont(textSize().titleLarge, 700);
        const QString value = coupons::valueText(m_coupon);
        // The callback tries the value at a given size against the badge less 4 pixels on each
        // side, with the label size as the lower bound. The elision below remains for a value too
        // wide even then.
        big.setPointSizeF(fittedTextSize(big.pointSizeF(), textSize().labelSmall, [&](qreal size) {
            QFont at = big;
            at.setPointSizeF(size);
            return paintedTextWidth(at, value) <= badge.width() - 8;
        }));
        p.setFont(big);
        texts.draw(p, badge.adjusted(4, 28, -4, -8), Qt::AlignCenter,
                   elidedToPaintedWidth(big, value, badge.width() - 8));

        // Name, code and expiry.
        const int arrow = m_usable ? 28 : 0;
        const int beside = badge.width() + spacing().regular;
        // The texts get what the badge and the arrow leave. A usable card reserves 28 pixels for
        // its 24-pixel arrow; an expired one cannot unfold, has no arrow and gives that space to
        // the texts.
        QRect text = inner.adjusted(rtl ? arrow : beside, 0, rtl ? -beside : -arrow, 0);
        const QString name =
            m_coupon.name && !m_coupon.name->isEmpty() ? *m_coupon.name : textsFor(this).coupons();
        const QFont nameFont = appFont(textSize().callout, 700);
        const QFontMetrics nfm(nameFont);
        p.setFont(nameFont);
        p.setPen(t.colors.textA);
        // Two lines at most, the second cut with an ellipsis.
        QString first = name, second;
        if (nfm.horizontalAdvance(name) > text.width()) {
            // Drops characters from the end until the first line fits, but keeps at least one, so
            // that line is never empty in a very narrow row.
            int cut = int(name.size());
            while (cut > 1 && nfm.horizontalAdvance(name.left(cut)) > text.width())
                --cut;
            // Break at a space when there is one late enough on the line.
            const int space = int(name.left(cut).lastIndexOf(QLatin1Char(' ')));
            // Say 20 characters fit. A space at index 15 lies past 10, so the line breaks after it
            // and holds 16 characters. A space at index 6 would leave the line too short, so the
            // word is split at 20 instead; with no space at all the index is -1 and the same
            // happens.
            if (space > cut / 2)
                cut = space + 1;
            first = name.left(cut);
            second = nfm.elidedText(name.mid(cut), Qt::ElideRight, text.width());
        }
        const int lh = nfm.height();
        // The height of the whole block: the name's lines, a gap of 4, 22 for the code and 18 for
        // the expiry. These numbers have to match the steps `y` takes below, or the block is no
        // longer centred. With a line height of 17 and two lines it is 34 + 44 = 78.
        const int block = lh * (second.isEmpty() ? 1 : 2) + 4 + 22 + 18;
        // A block taller than the space starts at the top instead of moving above it.
        const int top = text.top() + std::max(0, (text.height() - block) / 2);
        texts.draw(p, QRect(text.left(), top, text.width(), lh), start | Qt::AlignVCenter, first);
        int y = top + lh;
        if (!second.isEmpty()) {
            texts.draw(p, QRect(text.left(), y, text.width(), lh), start | Qt::AlignVCenter, second);
            y += lh;
        }
        y += 4;
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(AppTheme::current().fontSizes.couponCode);
        // The 24 covers the 18 pixels kept for the copy icon and a little air. A code 60 pixels
        // wide gets 84, and the elision below allows 84 - 20 = 64, so it is shown whole. Only a
        // code limited by the row's width is cut.
        const int codeWidth =
            std::min(QFontMetrics(mono).horizontalAdvance(m_coupon.code) + 24, text.width());
        // The painted place doubles as the tap area, so the two cannot drift apart.
        m_code = QRect(rtl ? text.right() - codeWidth + 1 : text.left(), y, codeWidth, 18);
        const QRect icon(rtl ? m_code.right() - 13 : m_code.left(), y + 2, 14, 14);
        paintIcon(p, icon, Icon::copy, t.colors.textB, 13);
        p.setFont(mono);
        p.setPen(t.colors.textB);
        texts.draw(p, m_code.adjusted(rtl ? 0 : 18, 0, rtl ? -18 : 0, 0), start | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(m_coupon.code, Qt::ElideRight, codeWidth - 20));
        y += 22;
        // The time is read at each paint, so a plain repaint is enough for a coupon to change to
        // its warning or expired look.
        const qint64 now = m_state.nowSeconds();
        QColor expiryColor = swatches().grey500;
        QFont expiryFont = appFont(textSize().bodySmall, 400);
        // Expired is tested first, so a coupon past its end gets the danger colour and never the
        // bold warning.
        if (coupons::isExpired(m_coupon, now)) {
            expiryColor = swatches().danger;
        } else if (coupons::isExpiringSoon(m_coupon, now)) {
            expiryColor = swatches().warning;
            expiryFont = appFont(textSize().bodySmall, 700);
        }
        paintElided(p, QRect(text.left(), y, text.width(), 18),
                    coupons::expiryText(m_coupon, m_state.nowMs()), expiryFont, expiryColor,
                    start | Qt::AlignVCenter);
        if (m_usable) {
            const QRect a(rtl ? inner.left() : inner.right() - 23, inner.center().y() - 12, 24, 24);
            paintIcon(p, a, m_expanded ? Icon::expandLess : Icon::expandMore, t.colors.textB, 24);
        }
    }

private:
    Coupon m_coupon;
    bool m_usable;
    bool m_expanded;
    const CouponState& m_state;
    // Empty until the first paint, and an empty rectangle contains no point, so a release before
    // that counts as lying outside the code.
    QRect m_code;
};

// One period of a plan with its price before and after the coupon; a tap orders it.
class PeriodChip : public QAbstractButton {
public:
    // Both prices are in hundredths, as cents() expects.
    PeriodChip(const QString& name, const QString& label, qint64 price, qint64 discounted)
        : m_label(label), m_price(price), m_discounted(discounted) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
    }
    // Measures the label, the prices and the saving with the same fonts and gaps as paintEvent(),
    // so a change to either has to be made in both. The widest line decides: widths of 40, 75 and
    // 62 give 75 + 24 = 99. Without a saving the third line is absent and the chip is 20 pixels
    // lower.
    QSize sizeHint() const override {
        // A plain flag here, 1 or 0, while the variable of this name in paintEvent() holds the
        // amount.
        const int saving = m_price - m_discounted > 0;
        const int line1 = QFontMetrics(appFont(textSize().bodySmall, 500)).horizontalAdvance(m_label);
        const int line2 =
            QFontMetrics(appFont(textSize().bodyMedium, 700)).horizontalAdvance(cents(m_discounted)) +
            (saving ? QFontMetrics(appFont(textSize().labelSmall, 400)).horizontalAdvance(cents(m_price)) + 6
                    : 0);
        const int line3 =
            saving
                ? QFontMetrics(appFont(textSize().tiny, 600))
                          .horizontalAdvance(textsFor(this).saveAmountShort(cents(m_price - m_discounted))) +
                      12
                : 0;
        return {std::max({line1, line2, line3}) + 24, saving ? 74 : 54};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& t = AppTheme::current();
        // A 1-pixel pen is centred on its path, so moving the path in by half a pixel puts the
        // border on whole pixels inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const ShopStyle& style = t.shop;
        p.setPen(QPen(
            withAlpha(palette::primary(), isDown() ? style.couponButtonBorderDown : style.couponButtonBorder),
            1));
        p.setBrush(withAlpha(palette::primary(), style.couponButtonFill));
        p.drawRoundedRect(r, radii().control, radii().control);
        const QRect inner =
            rect().adjusted(spacing().regular, spacing().small, -spacing().regular, -spacing().small);
        p.setFont(appFont(textSize().bodySmall, 500));
        p.setPen(t.colors.textA);
        texts.draw(p, QRect(inner.left(), inner.top(), inner.width(), 16), Qt::AlignCenter, m_label);
        const qint64 saving = m_price - m_discounted;
        const QFont strong = appFont(textSize().bodyMedium, 700), small = appFont(textSize().labelSmall, 400);
        const QString now = cents(m_discounted), before = cents(m_price);
        // The two prices and the 6-pixel gap are centred as one group. With widths of 50 and 34
        // the group is 90, and in an inner width of 120 it starts 15 pixels in.
        const int w = QFontMetrics(strong).horizontalAdvance(now) +
                      (saving > 0 ? QFontMetrics(small).horizontalAdvance(before) + 6 : 0);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int x = inner.left() + (inner.width() - w) / 2;
        const int y = inner.top() + 18;
        if (saving > 0) {
            QFont struck = small;
            struck.setStrikeOut(true);
            p.setFont(struck);
            p.setPen(t.colors.textB);
            const int bw = QFontMetrics(small).horizontalAdvance(before);
            // When mirrored, the old price takes the right end of the group and `x` stays put for
            // the new one. Otherwise the old price comes first and `x` moves past it and the gap.
            const QRect box(rtl ? x + w - bw : x, y, bw, 20);
            texts.draw(p, box, Qt::AlignVCenter | Qt::AlignLeft, before);
            if (!rtl)
                x += bw + 6;
        }
        p.setFont(strong);
        p.setPen(palette::primary());
        texts.draw(p, QRect(x, y, QFontMetrics(strong).horizontalAdvance(now), 20),
                   Qt::AlignVCenter | Qt::AlignLeft, now);
        if (saving > 0) {
            const QString text = textsFor(this).saveAmountShort(cents(saving));
            const QFont f = appFont(textSize().tiny, 600);
            const int bw = QFontMetrics(f).horizontalAdvance(text) + 12;
            // Sits 4 pixels below the 20-pixel price line. Its width includes 6 pixels on each
            // side of the text, which sizeHint() counts as well.
            const QRect badge(inner.left() + (inner.width() - bw) / 2, y + 24, bw, 16);
            p.setPen(Qt::NoPen);
            p.setBrush(swatches().danger);
            p.drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
            p.setFont(f);
            p.setPen(Qt::white);
            texts.draw(p, badge, Qt::AlignCenter, text);
        }
    }

private:
    QString m_label;
    qint64 m_price;
    qint64 m_discounted;
};

// A small orange chip naming a period the coupon is limited to.
QLabel* periodTag(const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("coupons.periodTag"));
    styleLabel(l, textSize().bodySmall, 500, swatches().warning);
    l->setContentsMargins(spacing().compact, spacing().tight, spacing().compact, spacing().tight);
    // The tint shows only because auto-fill makes the label paint its palette's Window colour.
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, withAlpha(swatches().warning, shopStyle().badgeTint));
    l->setPalette(pal);
    return l;
}

// The card: the row, and for the unfolded coupon the periods and plans it applies to.
class CouponCard : public QWidget {
public:
    // A card is unfolded only if it is usable and the state names its id, so an expired coupon
    // stays folded whatever the state says. Nothing in the card is updated afterwards; a new look
    // needs a new card.
    CouponCard(CouponState& state, const Coupon& coupon, bool usable) {
        setObjectName(QStringLiteral("coupons.card.%1").arg(coupon.id));
        const bool expanded = usable && state.expandedCouponId() == coupon.id;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* row = new CouponRow(coupon, usable, expanded, state);
        CouponState* s = &state;
        // `coupon` refers to an element of a list local to CouponView::rebuild(), so the handlers
        // keep copies of the id and the code, along with a pointer to the state.
        const qint64 id = coupon.id;
        const QString code = coupon.code;
        row->onCode = [s, code] { s->copyCode(code); };
        connect(row, &QAbstractButton::clicked, this, [s, id] { s->toggleCoupon(id); });
        column->addWidget(row);
        if (!usable) {
            // Expired cards are drawn faded as a whole.
            auto* faded = new QGraphicsOpacityEffect(this);
            faded->setOpacity(0.6);
            setGraphicsEffect(faded);
        }
        // A folded card ends here, with `m_divider` still false and no detail block.
        if (!expanded)
            return;
        const S& texts = textsFor(this);
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("coupons.detail.%1").arg(coupon.id));
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(spacing().roomy, spacing().regular, spacing().roomy, spacing().roomy);
        v->setSpacing(spacing().small);
        const AppTheme& t = AppTheme::current();
        auto caption = [&](const QString& text) {
            auto* l = new QLabel(text);
            styleLabel(l, textSize().footnote, 600, t.colors.textB);
            v->addWidget(l);
        };
        if (coupon.limitPeriod && !coupon.limitPeriod->isEmpty()) {
            caption(texts.applicablePeriod());
            auto* tags = new QWidget;
            auto* flow = new FlowLayout(tags, 6);
            for (const QString& key : *coupon.limitPeriod)
                flow->addWidget(periodTag(coupons::periodLabel(key)));
            v->addWidget(tags);
        }
        const QList<Plan> plans = coupons::applicablePlans(coupon, state.plans());
        // The heading is chosen by comparing counts: if 3 of 3 plans remain it names all plans, if
        // 2 of 3 remain it introduces the list as the applicable ones.
        caption(plans.size() == state.plans().size() ? texts.applicableToAllPlans()
                                                     : texts.applicablePlans());
        for (const Plan& plan : plans) {
            const QList<PlanPeriodPrice> periods = coupons::periodsFor(coupon, plan);
            // A plan without a period the coupon can be used on is left out together with its
            // name, so no heading stands above an empty line.
            if (periods.isEmpty())
                continue;
            auto* name = new QLabel(plan.name);
            styleLabel(name, textSize().bodyMedium, 600, t.colors.textA);
            // A Latin plan name still starts on the page's start side.
            name->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                               (texts.layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
            v->addWidget(name);
            auto* chips = new QWidget;
            auto* flow = new FlowLayout(chips, 8);
            for (const PlanPeriodPrice& period : periods) {
                // The name combines coupon, plan and period, so the same period under two plans
                // stays distinct: coupon 7 and plan 3 give "coupons.chip.7.3." followed by the
                // period key.
                auto* chip = new PeriodChip(
                    QStringLiteral("coupons.chip.%1.%2.%3").arg(coupon.id).arg(plan.id).arg(period.key),
                    coupons::periodLabel(period.key), period.amount,
                    coupons::discountedPrice(coupon, period.amount));
                const QString key = period.key;
                // The click hands over the plan, the period key and the coupon code, not the
                // reduced price; the amount on the chip is for display only.
                connect(chip, &QAbstractButton::clicked, this, [s, plan, key, code] {
                    run("use", [s, plan, key, code] { return s->useCoupon(plan, key, code); });
                });
                flow->addWidget(chip);
            }
            v->addWidget(chips);
        }
        m_divider = true;
        // Adding the block to the column makes the card its parent; until this line nothing owns
        // it.
        column->addWidget(block);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& t = AppTheme::current();
        p.setPen(QPen(t.colors.cardBorder, 1));
        p.setBrush(t.colors.card);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().card, radii().card);
        if (m_divider) {
            // The row lies at the top without margins or spacing, so its height is exactly where
            // the detail block begins. The extra half pixel centres the line in the first pixel
            // row below it, at 120.5.
            p.setPen(QPen(t.colors.divider, 1));
            p.drawLine(QPointF(14, CouponRow::kRowHeight + 0.5),
                       QPointF(width() - 14, CouponRow::kRowHeight + 0.5));
        }
    }

private:
    bool m_divider = false;
};

// A section heading with the number of its coupons in a pill.
QWidget* sectionHeading(const QString& name, const QString& title, int count) {
    // The pill can be found by the heading's name plus a suffix: "coupons.usable" gives
    // "coupons.usable.count".
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(spacing().tight, spacing().small, spacing().tight, 0);
    h->setSpacing(spacing().small);
    const AppTheme& t = AppTheme::current();
    auto* l = new QLabel(title);
    styleLabel(l, textSize().callout, 600, t.colors.textA);
    auto* pill = new QLabel(QString::number(count));
    pill->setObjectName(name + QStringLiteral(".count"));
    styleLabel(pill, textSize().bodySmall, 600, palette::primary());
    pill->setContentsMargins(spacing().small, spacing().hair, spacing().small, spacing().hair);
    pill->setAutoFillBackground(true);
    QPalette pal = pill->palette();
    pal.setColor(QPalette::Window, withAlpha(palette::primary(), shopStyle().badgeTint));
    pill->setPalette(pal);
    h->addWidget(l);
    h->addWidget(pill);
    // Takes up the remaining width, so the pill stays next to the title instead of being stretched
    // or pushed away.
    h->addStretch(1);
    return w;
}
} // namespace

CouponView::CouponView(CouponState& state, QWidget* parent)
    : View(parent), m_state(state),
      m_page(new ListPage(this, QStringLiteral("coupons"), Icon::coupon, ReloadLook::spinner)) {
    setObjectName(QStringLiteral("coupons"));
    m_page->rows()->setContentsMargins(spacing().wide, spacing().small, spacing().wide, spacing().section);
    m_page->rows()->setSpacing(spacing().regular);

    CouponState* s = &m_state;
    // The constructor does not load anything itself; loading starts when the page asks for it.
    connect(m_page, &ListPage::loadRequested, this, [s] { run("load", [s] { return s->load(); }); });
    connect(&m_state, &CouponState::changed, this, &CouponView::rebuild);
    // Both calls end in rebuild(), so the page reflects the state as it is now without waiting for
    // its first change. The texts are set before the page is filled for the first time.
    retranslate();
    restyle();
}

// Hands the loading, error and empty flags to the page and fills in rows only if it agrees. Empty
// means that both lists are; expired coupons alone still count as content. A group without coupons
// gets no heading.
void CouponView::rebuild() {
    const QList<Coupon> usable = m_state.usableCoupons();
    const QList<Coupon> expired = m_state.expiredCoupons();
    if (!m_page->present({m_state.isLoading(), m_state.hasError(), usable.isEmpty() && expired.isEmpty()}))
        return;
    const S& s = textsFor(this);
    m_page->fill([&](QVBoxLayout* rows) {
        if (!usable.isEmpty()) {
            rows->addWidget(
                sectionHeading(QStringLiteral("coupons.usable"), s.availableCoupons(), int(usable.size())));
            for (const Coupon& c : usable)
                rows->addWidget(new CouponCard(m_state, c, true));
        }
        if (!expired.isEmpty()) {
            rows->addWidget(
                sectionHeading(QStringLiteral("coupons.expired"), s.expiredPlural(), int(expired.size())));
            for (const Coupon& c : expired)
                rows->addWidget(new CouponCard(m_state, c, false));
        }
    });
}

void CouponView::retranslate() {
    const S& s = textsFor(this);
    m_page->setTexts({s.coupons(), s.retry(), s.noCouponsAvailable(), s.morePromotionsSoon(), s.loadFailed(),
                      s.networkErrorRetry()});
    // The cards take their texts when they are built, so new page texts alone would leave them in
    // the previous language.
    rebuild();
}

void CouponView::restyle() {
    m_page->restyle();
    update();
    // Label styles and palettes are fixed when a card is built; repainting renews only the painted
    // parts, so the cards have to be made again.
    rebuild();
}
