/*
 * Provides the shop's hand-painted controls: plan cards, the reset offer, choice tiles and the tab
 * switch. Tappable is a bare button that leaves its look to a callback and can let its height
 * follow its width; the functions below configure one and return it, owned by the parent they were
 * given. Cards and two-line tiles use the same measuring lambda for their height and in their
 * painter, so the reserved room matches the drawn text. The data passed in is captured when a card
 * is built, while colours are read on each paint: a theme change needs a repaint, new data a new
 * card.
 */
#pragma once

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
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RichTextBody.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/TextFit.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/PaymentViews.h"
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

// What the shop's files share: colours, the tappable cards and the plan tabs.
namespace shopparts {
// Being inline, this is one object shared by the files that include the header.
inline const ScreenTasks run{QStringLiteral("[ShopScreen]")};

using palette::dark;
using palette::greyText;
using palette::primary;
using palette::strongText;
// A faint tint of white in the dark theme and of black in the light one, so the fill stands out
// from the background in both.
inline QColor neutralFill() {
    return withAlpha(dark() ? QColor(Qt::white) : QColor(Qt::black), shopStyle().neutralFill);
}

// Whole amounts lose their decimals and others get two: 5 gives "5" and 2.5 gives "2.50". The
// tolerance absorbs floating-point noise only, so 4.9999 is not treated as whole and gives "5.00".
inline QString wholeOrTwo(double units) {
    return std::abs(units - std::round(units)) < 1e-9 ? QString::number(qint64(std::llround(units)))
                                                      : QString::number(units, 'f', 2);
}

// A tappable painted widget; `paint` draws it.
class Tappable : public QAbstractButton {
public:
    explicit Tappable(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }
    // May stay empty, in which case nothing is painted. The callback belongs to the widget, so it
    // may hold a plain pointer to that same widget.
    std::function<void(QPainter&, const QRect&)> painter;
    // The preferred size, and also the height reported for any width as long as heightFor is not
    // set.
    QSize hint{320, 72};
    // A card whose height follows its width (a name that wraps) sets it.
    void setHeightFor(std::function<int(int)> height) {
        // Stored before the helper is called, so hasHeightForWidth already answers true by then.
        heightFor = std::move(height);
        letHeightFollowWidth(this);
    }
    std::function<int(int)> heightFor;
    QSize sizeHint() const override { return hint; }
    bool hasHeightForWidth() const override { return bool(heightFor); }
    int heightForWidth(int w) const override { return heightFor ? heightFor(w) : hint.height(); }

protected:
    void paintEvent(QPaintEvent*) override {
        TextPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (painter)
            painter(p, rect());
    }
};

// Draws a single line, cut with an ellipsis at the box's width, and returns the area the drawn
// text took, rounded out to whole pixels. The painter keeps the font and pen set here.
inline QRect alignedText(QPainter& p, const QRect& box, const QString& text, const QFont& font,
                         const QColor& color, Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color);
    QRectF used;
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
    drawPaintedText(p, box, int(align), shown, &used);
    noteIfCut(p, text, shown);
    return used.toAlignedRect();
}

// One plan of the list: name and label on the start side, the price pill on the end side. A name
// too long for one line takes a second one (the card grows) before it is cut.
inline Tappable* planCard(const Plan& plan, const QString& cardLabel, QWidget* parent) {
    auto* card = new Tappable(parent);
    card->setObjectName(QStringLiteral("shop.plan.%1").arg(plan.id));
    card->hint = {320, 84};
    card->setMinimumHeight(84);
    // Name and price are copied because the painter runs long after this call, when the plan
    // passed in may be gone.
    const QString name = plan.name;
    const QString price = shop::cardPriceText(plan);
    // The fonts are functions rather than values, so each measurement and each paint looks up the
    // current text sizes.
    const auto priceFont = [] { return appFont(textSize().callout, 600); };
    const auto nameFont = [] { return appFont(textSize().subheadline, 600); };
    const auto pillWidth = [=] { return QFontMetrics(priceFont()).horizontalAdvance(price) + 28; };
    // The name's height at the card's width, and the card's height around it.
    const auto nameHeight = [=](int cardWidth) {
        // Takes off the paddings on both sides (32), the price pill and the gap (12). A card 320
        // wide with a pill of 88 leaves 188 for the name. The painter takes its padding and gap
        // from spacing(), and the reserved height is right only while these figures agree with it.
        const int textW = cardWidth - 32 - pillWidth() - 12;
        const int lines = wrappedLineCount(name, nameFont(), std::max(1, textW), 2);
        return lines > 1 ? lines * QFontMetrics(nameFont()).height() : 26;
    };
    // Padding, name, gap and label line. One line gives 32 + 26 + 4 + 20 = 82, raised to 84; two
    // lines of 22 give 100.
    card->setHeightFor([=](int w) { return std::max(84, 32 + nameHeight(w) + 4 + 20); });
    card->painter = [=](QPainter& p, const QRect& r) {
        const AppTheme& t = AppTheme::current();
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        p.setPen(QPen(t.colors.cardBorder, 1));
        p.setBrush(t.colors.card);
        // The half-pixel inset centres the one-pixel border on the pixels and keeps it inside the
        // widget.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radii().card, radii().card);
        const int pad = spacing().wide;
        const QRect inner = r.adjusted(pad, pad, -pad, -pad);
        const int pillW = pillWidth();
        QRect pill(0, inner.center().y() - 17, pillW, 34);
        pill.moveLeft(rtl ? inner.left() : inner.right() - pillW);
        // The gradient runs from left to right in either direction of reading, so its stops are
        // swapped for right-to-left; the "from" end thus stays next to the text.
        QLinearGradient g(pill.topLeft(), pill.topRight());
        g.setColorAt(rtl ? 1 : 0, withAlpha(t.colors.primary, t.shop.pricePillFrom));
        g.setColorAt(rtl ? 0 : 1, withAlpha(t.colors.primary, t.shop.pricePillTo));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
        alignedText(p, pill, price, priceFont(), t.colors.primary, Qt::AlignCenter);
        const int gap = spacing().regular;
        QRect text = inner.adjusted(rtl ? pillW + gap : 0, 0, rtl ? 0 : -pillW - gap, 0);
        const auto side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        // Measured with the function that set the card's height, at the full card width it
        // expects, not at the width of the text.
        const int nameH = nameHeight(r.width());
        // Centres name and label as one block. The lower limit of 0 keeps the block from rising
        // above the padding when the card is shorter than its text.
        const int top = inner.top() + std::max(0, (inner.height() - (nameH + 4 + 20)) / 2);
        paintWrapped(p, QRect(text.left(), top, text.width(), nameH), name, nameFont(), strongText(),
                     side | Qt::AlignVCenter, 2);
        alignedText(p, QRect(text.left(), top + nameH + 4, text.width(), 20), cardLabel,
                    appFont(textSize().bodyMedium, 400), greyText(), side | Qt::AlignVCenter);
    };
    return card;
}

// The orange reset offer at the top of the list.
inline Tappable* resetOfferCard(const ResetOffer& offer, QWidget* parent) {
    auto* card = new Tappable(parent);
    card->setObjectName(QStringLiteral("shop.resetOffer"));
    card->hint = {320, 96};
    card->setMinimumHeight(96);
    // Rounded once here, so the measured and the painted sentence contain the same number: 79.6
    // becomes 80 in both.
    const int percent = int(std::llround(offer.usedPercent));
    const QString price = QStringLiteral("¥") + wholeOrTwo(offer.resetPrice);
    const auto priceFont = [] { return appFont(textSize().callout, 700); };
    const auto pillWidth = [=] { return QFontMetrics(priceFont()).horizontalAdvance(price) + 24; };
    // The usage line wraps onto as many lines as it needs rather than losing its call to action; the
    // card grows around it.
    const auto usageHeight = [=](int cardWidth) {
        // Takes off the box's side insets (8), the padding (32), the icon with its gap (48 + 14 =
        // 62), the pill and the gap before it (12). A card 360 wide with a pill of 64 leaves 182.
        // The result is at least 1, so a very narrow card still gives a valid rectangle.
        const int textW = std::max(1, cardWidth - 8 - 32 - 62 - pillWidth() - 12);
        const QString usage = textsFor(card).trafficUsedPercent(QString::number(percent));
        // The height of 1000 is only a generous ceiling for wrapping; the height returned is that
        // of the wrapped text.
        return QFontMetrics(appFont(textSize().footnote, 400))
            .boundingRect(QRect(0, 0, textW, 1000), Qt::TextWordWrap, usage)
            .height();
    };
    // Vertical insets (12), padding (32), title (22), gap (4) and usage text. A usage of 17 gives
    // 87, raised to 96; two lines of 34 in all give 104.
    card->setHeightFor([=](int w) { return std::max(96, 12 + 32 + 22 + 4 + usageHeight(w)); });
    card->painter = [=](QPainter& p, const QRect& r) {
        const S& s = textsFor(card);
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        // The box is smaller than the widget, with the most room below it, because the glow has to
        // be painted inside the widget.
        const QRectF box = QRectF(r).adjusted(4, 2, -4, -10);
        // A soft orange shadow 4 units down.
        const qreal radius = radii().card;
        // Translucent shapes are stacked from the widest to the narrowest. They overlap most near
        // the card, so the glow is densest there and fades outwards; the card is then painted over
        // the middle.
        for (int i = shopStyle().resetGlowSteps; i > 0; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(swatches().warning, shopStyle().resetGlow));
            p.drawRoundedRect(box.translated(0, 4).adjusted(-i, -i + 2, i, i), radius + i, radius + i);
        }
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, swatches().warning);
        g.setColorAt(1, swatches().warningDeep);
        p.setBrush(g);
        p.drawRoundedRect(box, radius, radius);
        const int pad = spacing().wide;
        const QRect inner = box.toRect().adjusted(pad, pad, -pad, -pad);
        QRect iconBox(rtl ? inner.right() - 48 : inner.left(), inner.center().y() - 24, 48, 48);
        p.setBrush(withAlpha(Qt::white, shopStyle().resetIconDisc));
        p.drawRoundedRect(iconBox, radii().tile, radii().tile);
        paintIcon(p, iconBox, Icon::autorenew, Qt::white, 28);
        const int pillW = pillWidth();
        QRect pill(rtl ? inner.left() : inner.right() - pillW, inner.center().y() - 16, pillW, 32);
        p.setBrush(Qt::white);
        p.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
        alignedText(p, pill, price, priceFont(), swatches().warningDeep, Qt::AlignCenter);
        const int gap = spacing().regular;
        // Leaves out the icon's 62 on one side and the pill with its gap on the other, swapped for
        // right-to-left.
        QRect text = inner.adjusted(rtl ? pillW + gap : 62, 0, rtl ? -62 : -pillW - gap, 0);
        const auto side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        const QString usage = s.trafficUsedPercent(QString::number(percent));
        const QFont usageFont = appFont(textSize().footnote, 400);
        const int usageH = usageHeight(r.width());
        const int top = inner.center().y() - (22 + 4 + usageH) / 2;
        // The title shrinks from the subheadline size towards the footnote size until it fits; if
        // it is still too wide, alignedText cuts it with an ellipsis.
        const QFont titleFont = appFont(
            fittedTextSize(textSize().subheadline, textSize().footnote,
                           [&](qreal size) {
                               return QFontMetrics(appFont(size, 700)).horizontalAdvance(s.resetTraffic()) <=
                                      text.width();
                           }),
            700);
        alignedText(p, QRect(text.left(), top, text.width(), 22), s.resetTraffic(), titleFont, Qt::white,
                    side | Qt::AlignVCenter);
        p.setFont(usageFont);
        p.setPen(withAlpha(Qt::white, shopStyle().resetUsageText));
        // The offset of 26 is the title's 22 plus the gap of 4, the same figures as in the card's
        // height.
        drawPaintedText(p, QRect(text.left(), top + 26, text.width(), usageH),
                        int(side | Qt::AlignTop | Qt::TextWordWrap), usage);
    };
    return card;
}

// The two-segment switch between periodic and one-time plans.
class PlanTabs : public QWidget {
public:
    // The state is held by reference and must outlive the widget. The selected tab is read from it
    // on each paint and nothing here listens for changes, so a repaint has to be triggered from
    // outside.
    explicit PlanTabs(ShopState& state, QWidget* parent = nullptr) : QWidget(parent), m_state(state) {
        setObjectName(QStringLiteral("shop.tabs"));
        setFixedHeight(28);
        setCursor(Qt::PointingHandCursor);
    }
    // The order is fixed: index 0 is tab 0 of the state and index 1 stands for any other value.
    QStringList labels() const {
        const S& s = textsFor(this);
        return {s.cyclePlans(), s.oneTimePlans()};
    }
    // Both segments get the width of the wider label plus 28, so the switch is symmetrical: labels
    // of 60 and 75 give 103 each and 206 in all.
    int segmentWidth() const {
        const QFontMetrics fm(appFont(textSize().footnote, 500));
        int w = 0;
        for (const QString& l : labels())
            w = std::max(w, fm.horizontalAdvance(l));
        return w + 28;
    }
    QSize sizeHint() const override { return {segmentWidth() * 2, 28}; }
    // Painting and hit testing both use this rectangle, so they cannot disagree. Right to left,
    // segment 0 starts from the right edge: in a width of 206 with segments of 103 it sits at x =
    // 103, and segment 1 at 0.
    QRect segment(int i) const {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int w = segmentWidth();
        const int x = rtl ? width() - (i + 1) * w : i * w;
        return {x, 0, w, 28};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        TextPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(neutralFill());
        // Pills: rounded by half their height.
        const qreal radius = segment(0).height() / 2.0;
        // The track is painted first, then the selected pill over it, then the labels; another
        // order would hide one of them.
        p.drawRoundedRect(QRectF(segment(0).united(segment(1))), radius, radius);
        p.setBrush(primary());
        p.drawRoundedRect(QRectF(segment(m_state.selectedTab() != 0 ? 1 : 0)), radius, radius);
        const QStringList texts = labels();
        for (int i = 0; i < 2; ++i) {
            const bool on = (m_state.selectedTab() != 0 ? 1 : 0) == i;
            alignedText(p, segment(i), texts[i], appFont(textSize().footnote, 500),
                        on ? QColor(Qt::white)
                           : (dark() ? withAlpha(Qt::white, shopStyle().idleText) : swatches().grey500),
                        Qt::AlignCenter);
        }
    }
    // A release over a segment selects it; outside both, in a widget wider than the switch,
    // nothing happens.
    void mouseReleaseEvent(QMouseEvent* e) override {
        for (int i = 0; i < 2; ++i)
            if (segment(i).contains(e->position().toPoint()))
                m_state.setSelectedTab(i);
    }

private:
    ShopState& m_state;
};

// A selectable tile or chip: title, optional amount line and icon; tinted when selected.
inline Tappable* choiceTile(const QString& name, const QString& title, const QString& amount,
                            std::optional<Icon> icon, bool selected, qreal borderWidth, QWidget* parent) {
    auto* tile = new Tappable(parent);
    tile->setObjectName(name);
    // A non-empty amount makes a tile with the title above the price, and the icon is then not
    // painted. Without an amount it is a one-row chip with an optional icon.
    const bool twoLines = !amount.isEmpty();
    // Only one-row chips turn bolder when selected. A tile keeps its weight, so selecting it does
    // not change how its title fits or wraps.
    const QFont titleFont = appFont(textSize().bodyMedium, selected && !twoLines ? 600 : 500);
    const int textW = QFontMetrics(titleFont).horizontalAdvance(title);
    // A long name gets the height of two lines of the smaller faces.
    tile->hint = twoLines ? QSize(100, 64) : QSize(textW + (icon ? 56 : 32), textW > 110 ? 46 : 40);
    tile->setMinimumHeight(tile->hint.height());
    // Three tiles to a row leave little room: a long period word steps down the ramp, then takes two
    // lines of the small face (the tile grows) before it is cut.
    const auto periodTitle = [title, titleFont](int width) -> std::pair<QFont, int> {
        // The first size at which the whole title fits on one line wins.
        for (qreal size : {qreal(titleFont.pointSizeF()), textSize().footnote, textSize().bodySmall,
                           textSize().labelSmall, textSize().tiny}) {
            const QFont f = appFont(size, int(titleFont.weight()));
            if (QFontMetrics(f).horizontalAdvance(title) <= width)
                return {f, 1};
        }
        const QFont small = appFont(textSize().labelSmall, int(titleFont.weight()));
        if (fitsWrapped(title, small, width, 2))
            return {small, 2};
        // Nothing fitted, so the tiniest face on one line is used and the title is cut when
        // painted.
        return {appFont(textSize().tiny, int(titleFont.weight())), 1};
    };
    if (twoLines) {
        // Never so narrow that its longest word must be cut at the small face: a tile with a long
        // single word ("Ежеквартально") takes room from its neighbours instead.
        int longestWord = 0;
        const QFontMetrics small(appFont(textSize().labelSmall, int(titleFont.weight())));
        for (const QString& word : title.split(u' ', Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, small.horizontalAdvance(word));
        // The 12 covers the painter's 6 on each side and 2 are spare. A longest word of 98 asks
        // for 112; one of 150 would ask for 164 and is held to 160, so a single tile cannot push
        // its neighbours out.
        tile->setMinimumWidth(std::min(longestWord + 12 + 2, 160));
    }
    // Two to a row may leave a long name less than it asks for: it then steps down and wraps.
    tile->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    if (twoLines)
        tile->setHeightFor([periodTitle](int w) {
            // Has to pass the same width as the painter, the tile less 12, or the reserved number
            // of lines and the painted one could differ.
            const auto [font, lines] = periodTitle(w - 12);
            // The 40 holds the gap of 2, the amount's 22 and 16 of free space. With a line spacing
            // of 14 the tile is 68 high and its text 28 + 2 + 22 = 52, which leaves 8 above and
            // below.
            return lines > 1 ? 40 + 2 * QFontMetrics(font).lineSpacing() : 64;
        });
    tile->painter = [tile, title, amount, icon, selected, borderWidth, titleFont,
                     periodTitle](QPainter& p, const QRect& r) {
        const QColor pc = primary();
        // Insetting by half the selected border keeps the thick stroke inside the widget. The thin
        // border uses the same inset, so the outline does not move when the selection changes.
        const qreal half = borderWidth / 2;
        p.setPen(
            selected
                ? QPen(pc, borderWidth)
                : QPen(withAlpha(dark() ? QColor(Qt::white) : QColor(Qt::black), shopStyle().tileBorder), 1));
        p.setBrush(selected ? withAlpha(pc, shopStyle().selectedTint) : neutralFill());
        p.drawRoundedRect(QRectF(r).adjusted(half, half, -half, -half), radii().tile, radii().tile);
        const QColor text = selected ? pc : strongText();
        // The title's face, a smaller one of the same weight where it steps down.
        const auto fontAt = [&](qreal size) { return appFont(size, int(titleFont.weight())); };
        if (!amount.isEmpty()) {
            const auto [fitted, lines] = periodTitle(r.width() - 12);
            const int titleH = lines > 1 ? lines * QFontMetrics(fitted).lineSpacing() : 20;
            const int top = r.top() + std::max(0, (r.height() - (titleH + 2 + 22)) / 2);
            paintWrapped(p, QRect(r.left() + 6, top, r.width() - 12, titleH), title, fitted, text,
                         Qt::AlignCenter, lines);
            alignedText(p, QRect(r.left() + 6, top + titleH + 2, r.width() - 12, 22), amount,
                        appFont(textSize().bodyLarge, 700), text, Qt::AlignCenter);
            // The two-line tile is finished here; the rest paints the one-row chip.
            return;
        }
        QRect inner = r.adjusted(spacing().roomy, 0, -spacing().roomy, 0);
        if (icon) {
            const bool rtl = tile->layoutDirection() == Qt::RightToLeft;
            const QRect iconBox(rtl ? inner.right() - 18 : inner.left(), r.center().y() - 9, 18, 18);
            paintIcon(p, iconBox, *icon, selected ? pc : greyText(0.8), 18);
            // Takes the icon's 18 and a gap of 6 off the side where the icon stands.
            inner.adjust(rtl ? 0 : 24, 0, rtl ? -24 : 0, 0);
        }
        // One line in a smaller face if need be, then two lines of the smallest faces.
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        // Sizes above bodySmall count only if the title fits on one line. From bodySmall down it
        // may wrap, provided the wrapped height fits and each word fits the width; the words are
        // checked singly because word wrap does not break inside a word, so a long one could stick
        // out although the height is right.
        const auto fitsAt = [&](qreal size) {
            const QFontMetrics fm(fontAt(size));
            bool fits = fm.horizontalAdvance(title) <= inner.width();
            if (!fits && size <= textSize().bodySmall) {
                fits = fm.boundingRect(inner, flags, title).height() <= inner.height();
                for (const QString& word : title.split(u' ', Qt::SkipEmptyParts))
                    fits = fits && fm.horizontalAdvance(word) <= inner.width();
            }
            return fits;
        };
        const qreal size = fittedTextSize(textSize().bodyMedium, textSize().labelSmall, fitsAt);
        const QFont fitted = fontAt(size);
        // Asked again because the size returned may be the smallest allowed without fitting
        // either.
        const bool fits = fitsAt(size);
        if (!fits)
            notePaintedCut(tile, title);
        p.setFont(fitted);
        p.setPen(text);
        // A title that does not fit is cut to one line and drawn without the wrap flag, so the
        // shortened text cannot break onto a second line.
        drawPaintedText(p, inner, fits ? flags : int(Qt::AlignCenter),
                        fits ? title : QFontMetrics(fitted).elidedText(title, Qt::ElideRight, inner.width()));
    };
    return tile;
}
} // namespace shopparts
