/*
 * Draws and runs the whole shop: the plan list, the plan description, the purchase sheet, the
 * success dialogs and the wiring between them. Cards, tiles and chips are Tappable buttons whose
 * look is a stored painter function, which reads theme and layout direction each time it paints.
 * ShopView and PlanPurchaseSheetView hold a reference to their state object; clicks call the
 * state, and its changed signal brings the view back to rebuild or sync. createShopScreen joins
 * state, view and presenters, and the present functions put sheets and dialogs on the navigator.
 * Views own their state as a child object, so both end together.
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

namespace {
// Starts a coroutine that nobody awaits. `what` only labels the log prefix: "load" gives
// "[ShopScreen] load 失败: ". As std::function needs a copyable callable, callers wrap a move-only
// task in a shared pointer before capturing it.
void run(const char* what, std::function<QCoro::Task<>()> work) {
    startDetached(QStringLiteral("[ShopScreen] %1 失败: ").arg(QLatin1String(what)), std::move(work));
}

// This helper and the colours below ask for the current theme on each call, so a painter that uses
// them follows a theme switch with a mere repaint.
bool dark() {
    return AppTheme::current().dark;
}
QColor primary() {
    return AppTheme::current().colors.primary;
}
QColor strongText() {
    return dark() ? QColor(Qt::white) : swatches().grey900;
}
// darkAlpha counts in the dark theme only; the light theme returns the same solid grey whatever is
// passed.
QColor greyText(qreal darkAlpha = 0.6) {
    return dark() ? withAlpha(Qt::white, darkAlpha) : swatches().grey600;
}
QColor neutralFill() {
    return dark() ? withAlpha(Qt::white, 0.06) : withAlpha(Qt::black, 0.04);
}

QLabel* label(QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    return l;
}

// Widgets go through deleteLater because the rebuild may have been started by a click on one of
// them, whose signal is still being delivered. The layout item does not own its widget and is
// deleted at once. Only direct entries are handled: widgets inside a nested layout would be left
// behind, so use it on flat layouts.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

QString wholeOrTwo(double units) {
    return std::abs(units - std::round(units)) < 1e-9 ? QString::number(qint64(std::llround(units)))
                                                      : QString::number(units, 'f', 2);
}

// A tappable painted widget; `paint` draws it.
class Tappable : public QAbstractButton {
public:
    explicit Tappable(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }
    // Must not capture references to locals of the function that sets it, since it runs on each
    // later paint. While it is empty the widget draws nothing.
    std::function<void(QPainter&, const QRect&)> painter;
    // A plain field: changing it does not tell the layout, so set it before the widget is first
    // laid out.
    QSize hint{320, 72};
    QSize sizeHint() const override { return hint; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (painter)
            painter(p, rect());
    }
};

// Draws one line, cut with an ellipsis when it is wider than the box, and returns the rectangle
// the text took. Font and pen of the painter stay changed afterwards, so a caller that draws
// outlined shapes next must set its own pen.
QRect alignedText(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color);
    QRect used;
    p.drawText(box, int(align), QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()), &used);
    return used;
}

// One plan of the list: name and label on the start side, the price pill on the end side.
Tappable* planCard(const Plan& plan, const QString& cardLabel, QWidget* parent) {
    auto* card = new Tappable(parent);
    card->setObjectName(QStringLiteral("shop.plan.%1").arg(plan.id));
    card->hint = {320, 84};
    card->setMinimumHeight(84);
    // Name and price are copied out because the painter outlives the `plan` reference.
    const QString name = plan.name;
    const QString price = shop::cardPriceText(plan);
    card->painter = [card, name, cardLabel, price](QPainter& p, const QRect& r) {
        const AppTheme& t = AppTheme::current();
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        // The half unit inset puts the 1 unit outline fully inside the widget; without it half of
        // the line would be clipped.
        p.setPen(QPen(t.colors.cardBorder, 1));
        p.setBrush(t.colors.card);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        // At the minimum height of 84 this leaves 52 units, enough for the 26 of the name, a gap
        // of 4 and the 20 of the label.
        const QRect inner = r.adjusted(16, 16, -16, -16);
        const QFont priceFont = appFont(15, 600);
        // 14 units of padding on each side: a price 60 wide makes a pill of 88, and the text
        // beside it then gives up 100, the pill plus a gap of 12.
        const int pillW = QFontMetrics(priceFont).horizontalAdvance(price) + 28;
        QRect pill(0, inner.center().y() - 17, pillW, 34);
        pill.moveLeft(rtl ? inner.left() : inner.right() - pillW);
        QLinearGradient g(pill.topLeft(), pill.topRight());
        // The stops swap with the layout direction, so the stronger tint is on the side facing the
        // plan name in both.
        g.setColorAt(rtl ? 1 : 0, withAlpha(t.colors.primary, 0.2));
        g.setColorAt(rtl ? 0 : 1, withAlpha(t.colors.primary, 0.1));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(pill, 17, 17);
        alignedText(p, pill, price, priceFont, t.colors.primary, Qt::AlignCenter);
        QRect text = inner.adjusted(rtl ? pillW + 12 : 0, 0, rtl ? 0 : -pillW - 12, 0);
        const auto side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        alignedText(p, QRect(text.left(), text.top(), text.width(), 26), name, appFont(17, 600), strongText(),
                    side | Qt::AlignVCenter);
        alignedText(p, QRect(text.left(), text.top() + 30, text.width(), 20), cardLabel, appFont(14, 400),
                    greyText(), side | Qt::AlignVCenter);
    };
    return card;
}

// The orange reset offer at the top of the list.
Tappable* resetOfferCard(const ResetOffer& offer, QWidget* parent) {
    auto* card = new Tappable(parent);
    card->setObjectName(QStringLiteral("shop.resetOffer"));
    card->hint = {320, 96};
    card->setMinimumHeight(96);
    // Rounds to the nearest whole percent, halves upwards for these positive values: 86.5 is shown
    // as 87.
    const int percent = int(std::llround(offer.usedPercent));
    const QString price = QStringLiteral("¥") + wholeOrTwo(offer.resetPrice);
    card->painter = [card, percent, price](QPainter& p, const QRect& r) {
        const S& s = textsFor(card);
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        // The 10 units left free below the box are for the shadow, which is shifted down by 4 and
        // spreads by up to 6.
        const QRectF box = QRectF(r).adjusted(4, 2, -4, -10);
        // A soft orange shadow 4 units down.
        for (int i = 6; i > 0; --i) {
            // Six nested shapes, the largest first, each at 5 percent. Where all overlap they add
            // up to about 26 percent, and towards the rim fewer layers remain, which gives the
            // soft edge.
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(swatches().warning, 0.05));
            p.drawRoundedRect(box.translated(0, 4).adjusted(-i, -i + 2, i, i), 16 + i, 16 + i);
        }
        // The gradient box is drawn without an outline because the loop above has left the painter
        // with no pen.
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, swatches().warning);
        g.setColorAt(1, swatches().warningDeep);
        p.setBrush(g);
        p.drawRoundedRect(box, 16, 16);
        const QRect inner = box.toRect().adjusted(16, 16, -16, -16);
        QRect iconBox(rtl ? inner.right() - 48 : inner.left(), inner.center().y() - 24, 48, 48);
        p.setBrush(withAlpha(Qt::white, 0.2));
        p.drawRoundedRect(iconBox, 12, 12);
        paintIcon(p, iconBox, Icon::autorenew, Qt::white, 28);
        const QFont priceFont = appFont(15, 700);
        const int pillW = QFontMetrics(priceFont).horizontalAdvance(price) + 24;
        QRect pill(rtl ? inner.left() : inner.right() - pillW, inner.center().y() - 16, pillW, 32);
        p.setBrush(Qt::white);
        p.drawRoundedRect(pill, 16, 16);
        alignedText(p, pill, price, priceFont, swatches().warningDeep, Qt::AlignCenter);
        // 62 is the icon box of 48 plus a gap of 14. The other side gives way to the price pill
        // plus 12.
        QRect text = inner.adjusted(rtl ? pillW + 12 : 62, 0, rtl ? -62 : -pillW - 12, 0);
        const auto side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        // The usage line wraps onto a second line rather than losing its call to action.
        const QString usage = s.trafficUsedPercent(QString::number(percent));
        const QFont usageFont = appFont(13, 400);
        const QFontMetrics um(usageFont);
        // The height is measured for the width really available and capped at two lines; a text
        // needing more is clipped to that rectangle.
        const int usageH =
            std::min(2 * um.lineSpacing(),
                     um.boundingRect(QRect(0, 0, text.width(), 1000), Qt::TextWordWrap, usage).height());
        // Centres title and usage as one block: 22 for the title, 4 between, then the usage. With
        // a usage height of 32 the block is 58 tall and starts 29 above the centre.
        const int top = inner.center().y() - (22 + 4 + usageH) / 2;
        QFont titleFont = appFont(17, 700);
        // Tries 17 first and steps down one size at a time to 13. If 13 is still too wide,
        // alignedText elides the title.
        for (int size = 16;
             size >= 13 && QFontMetrics(titleFont).horizontalAdvance(s.resetTraffic()) > text.width(); --size)
            titleFont = appFont(size, 700);
        alignedText(p, QRect(text.left(), top, text.width(), 22), s.resetTraffic(), titleFont, Qt::white,
                    side | Qt::AlignVCenter);
        p.setFont(usageFont);
        p.setPen(withAlpha(Qt::white, 0.9));
        p.drawText(QRect(text.left(), top + 26, text.width(), usageH),
                   int(side | Qt::AlignTop | Qt::TextWordWrap), usage);
    };
    return card;
}

// The two-segment switch between periodic and one-time plans.
class PlanTabs : public QWidget {
public:
    // Keeps only a reference to the state, which therefore has to outlive the widget.
    explicit PlanTabs(ShopState& state, QWidget* parent = nullptr) : QWidget(parent), m_state(state) {
        setObjectName(QStringLiteral("shop.tabs"));
        setFixedHeight(28);
        setCursor(Qt::PointingHandCursor);
    }
    // The order is the tab index handed to ShopState: 0 for periodic plans, 1 for one-time plans.
    QStringList labels() const {
        const S& s = textsFor(this);
        return {s.cyclePlans(), s.oneTimePlans()};
    }
    // Both segments take the width of the longer label plus 28 of padding, so the switch stays
    // symmetrical. Labels of 52 and 60 give two segments of 88, 176 in all.
    int segmentWidth() const {
        const QFontMetrics fm(appFont(13, 500));
        int w = 0;
        for (const QString& l : labels())
            w = std::max(w, fm.horizontalAdvance(l));
        return w + 28;
    }
    QSize sizeHint() const override { return {segmentWidth() * 2, 28}; }
    // Painting and hit testing both go through this, so they cannot disagree. In a right-to-left
    // layout index 0 sits on the right: with a width of 176 and segments of 88, segment 0 starts
    // at 88 and segment 1 at 0.
    QRect segment(int i) const {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int w = segmentWidth();
        const int x = rtl ? width() - (i + 1) * w : i * w;
        return {x, 0, w, 28};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(neutralFill());
        p.drawRoundedRect(QRectF(segment(0).united(segment(1))), 14, 14);
        // A tab value other than 0 is shown as the second segment, here and in the label colours
        // below.
        p.setBrush(primary());
        p.drawRoundedRect(QRectF(segment(m_state.selectedTab() != 0 ? 1 : 0)), 14, 14);
        const QStringList texts = labels();
        for (int i = 0; i < 2; ++i) {
            const bool on = (m_state.selectedTab() != 0 ? 1 : 0) == i;
            alignedText(p, segment(i), texts[i], appFont(13, 500),
                        on ? QColor(Qt::white) : (dark() ? withAlpha(Qt::white, 0.6) : swatches().grey500),
                        Qt::AlignCenter);
        }
    }
    // Selects on release, and only inside a segment. The repaint is left to ShopView::rebuild,
    // which updates the tabs when the state reports a change.
    void mouseReleaseEvent(QMouseEvent* e) override {
        for (int i = 0; i < 2; ++i)
            if (segment(i).contains(e->position().toPoint()))
                m_state.setSelectedTab(i);
    }

private:
    ShopState& m_state;
};

// A selectable tile or chip: title, optional amount line and icon; tinted when selected.
Tappable* choiceTile(const QString& name, const QString& title, const QString& amount,
                     std::optional<Icon> icon, bool selected, qreal borderWidth, QWidget* parent) {
    auto* tile = new Tappable(parent);
    tile->setObjectName(name);
    // An empty amount selects the chip layout with optional icon; otherwise the tile shows title
    // above amount, and the icon is not drawn.
    const bool twoLines = !amount.isEmpty();
    // A selected chip is set bolder; a two-line tile keeps its weight and shows the selection by
    // colour and border.
    const QFont titleFont = appFont(14, selected && !twoLines ? 600 : 500);
    const int textW = QFontMetrics(titleFont).horizontalAdvance(title);
    // A long name gets the height of two lines of the smaller faces.
    tile->hint = twoLines ? QSize(100, 64) : QSize(textW + (icon ? 56 : 32), textW > 110 ? 46 : 40);
    // Only the height is enforced; the width stays a wish. A title 120 wide with an icon asks for
    // 176 by 46, as titles over 110 get the taller form.
    tile->setMinimumHeight(tile->hint.height());
    // Two to a row may leave a long name less than it asks for: it then steps down and wraps.
    tile->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    tile->painter = [tile, title, amount, icon, selected, borderWidth, titleFont](QPainter& p,
                                                                                  const QRect& r) {
        const QColor pc = primary();
        // The pen is centred on the path, so half its width is kept inside: a border of 2 is inset
        // by 1 and is not clipped at the edge.
        const qreal half = borderWidth / 2;
        p.setPen(selected ? QPen(pc, borderWidth)
                          : QPen(dark() ? withAlpha(Qt::white, 0.1) : withAlpha(Qt::black, 0.08), 1));
        p.setBrush(selected ? withAlpha(pc, 0.15) : neutralFill());
        p.drawRoundedRect(QRectF(r).adjusted(half, half, -half, -half), 12, 12);
        const QColor text = selected ? pc : strongText();
        if (!amount.isEmpty()) {
            // Three tiles to a row leave little room: a long period word steps down before it elides.
            QFont fitted = titleFont;
            // Goes from 14 down to 11 until the title fits the tile less 6 on each side. If 11 is
            // still too wide, alignedText elides it.
            for (int size = 13; size >= 11 && QFontMetrics(fitted).horizontalAdvance(title) > r.width() - 12;
                 --size)
                fitted = appFont(size, int(titleFont.weight()));
            alignedText(p, QRect(r.left() + 6, r.top() + 10, r.width() - 12, 20), title, fitted, text,
                        Qt::AlignCenter);
            // The amount keeps its size; one that is too long is elided, not shrunk.
            alignedText(p, QRect(r.left() + 6, r.top() + 32, r.width() - 12, 22), amount, appFont(16, 700),
                        text, Qt::AlignCenter);
            return;
        }
        QRect inner = r.adjusted(14, 0, -14, 0);
        if (icon) {
            const bool rtl = tile->layoutDirection() == Qt::RightToLeft;
            const QRect iconBox(rtl ? inner.right() - 18 : inner.left(), r.center().y() - 9, 18, 18);
            paintIcon(p, iconBox, *icon, selected ? pc : greyText(0.8), 18);
            // 24 is the icon's 18 plus a gap of 6, taken from the side the icon is on, so the
            // title is centred in what remains.
            inner.adjust(rtl ? 0 : 24, 0, rtl ? -24 : 0, 0);
        }
        // One line in a smaller face if need be, then two lines of the smallest faces.
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        QFont fitted = titleFont;
        bool fits = false;
        // Sizes 14 and 13 are accepted on one line only. At 12 and 11 a wrapped title is accepted
        // as well, if its lines fit the height. A title 130 wide at size 12 in a chip with 100 of
        // room thus breaks into two lines instead of being cut.
        for (int size = 14; size >= 11 && !fits; --size) {
            fitted = size == 14 ? titleFont : appFont(size, int(titleFont.weight()));
            const QFontMetrics fm(fitted);
            fits = fm.horizontalAdvance(title) <= inner.width();
            if (!fits && size <= 12) {
                fits = fm.boundingRect(inner, flags, title).height() <= inner.height();
                // Word wrap does not break inside a word, so a single word wider than the chip
                // would stick out even though the height fits. Checking each word rejects that
                // case.
                for (const QString& word : title.split(u' ', Qt::SkipEmptyParts))
                    fits = fits && fm.horizontalAdvance(word) <= inner.width();
            }
        }
        // Reported on each paint, because the answer changes with the width: an empty text when
        // the title is shown whole, the full title when it is about to be elided.
        noteCutText(tile, fits ? QString() : title);
        p.setFont(fitted);
        p.setPen(text);
        // When nothing fitted, the loop has ended at size 11 and the title is drawn as one elided
        // line.
        p.drawText(inner, fits ? flags : int(Qt::AlignCenter),
                   fits ? title : QFontMetrics(fitted).elidedText(title, Qt::ElideRight, inner.width()));
    };
    return tile;
}

} // namespace

// ---- description ----

PlanFeatureList::PlanFeatureList(const Plan& plan, UrlOpener* opener, ImageSource* images, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("planSheet.description"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Missing content is treated like an empty text, so the branches below need no check of their
    // own.
    const QString content = plan.content.value_or(QString());
    switch (shop::contentType(plan)) {
    case PlanContentType::text: {
        QLabel* l = label(this, QStringLiteral("planSheet.description.text"));
        l->setText(content);
        // Plain format shows markup characters in the text as they are.
        l->setTextFormat(Qt::PlainText);
        styleLabel(l, 14, 400, greyText());
        column->addWidget(l);
        break;
    }
    case PlanContentType::json:
        for (const PlanFeature& f : shop::features(plan)) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* mark = new QLabel(this);
            mark->setFont(iconFont(18));
            mark->setFixedWidth(18);
            mark->setText(QString(iconGlyph(f.support ? Icon::checkCircle : Icon::cancel)));
            styleLabel(mark, 18, 400, f.support ? primary() : withAlpha(swatches().danger, 0.7));
            // Set again because styleLabel has just applied text styling; the glyph needs the icon
            // font to be drawn as a symbol.
            mark->setFont(iconFont(18));
            QLabel* text = label(this, QString());
            text->setTextFormat(Qt::PlainText);
            text->setText(f.feature);
            styleLabel(text, 14, 400, greyText(0.8));
            // Aligned to the top, so the mark stays beside the first line when a long feature
            // wraps.
            row->addWidget(mark, 0, Qt::AlignTop);
            row->addWidget(text, 1);
            column->addLayout(row);
        }
        break;
    case PlanContentType::html:
    case PlanContentType::markdown: {
        // Without an image source the body falls back to one for inline images only, so a null
        // `images` is allowed.
        auto* browser = new RichTextBody(images ? *images : HttpImageSource::inlineOnly(),
                                         QStringLiteral("[PlanFeatureList] 图片加载失败: "), this);
        browser->setObjectName(QStringLiteral("planSheet.description.rich"));
        browser->setFont(appFont(14, 400));
        // The opener is captured as a bare pointer and must outlive the sheet. If it is null, a
        // click on a link does nothing.
        browser->onLink = [opener](const QString& url) {
            if (opener)
                openExternalUrl(*opener, url);
        };
        // One colour is used for the look, the extra style rules and the palette, so text and
        // bullets match. The extra rules follow the general style sheet because the later of two
        // equal selectors wins. arg() applies to the extra rules alone, so percent signs in the
        // general sheet are left untouched.
        const QColor c = greyText(0.8);
        RichTextLook look;
        look.text = c;
        look.accent = primary();
        look.dark = dark();
        look.fontSize = 14;
        look.lineHeightPercent = 150;
        // The body keeps its translucent grey; Markdown headings step down 18, 16, 15.
        const QString css = richTextStyleSheet(look) +
                            QStringLiteral("body, p, li { color: %1; }\n"
                                           "h1 { font-size: 18px; font-weight: 700; }\n"
                                           "h2 { font-size: 16px; font-weight: 700; }\n"
                                           "h3, h4, h5, h6 { font-size: 15px; font-weight: 600; }\n")
                                .arg(cssColor(c));
        const bool html = shop::contentType(plan) == PlanContentType::html;
        // List bullets take the palette's text colour, not the style sheet's.
        QPalette pal = browser->palette();
        pal.setColor(QPalette::Text, c);
        browser->setPalette(pal);
        // HTML is passed on as it is, Markdown is converted first. This comes after font and
        // palette are set, so the content is laid out with both in place.
        browser->show(html ? content : markdownToHtml(content + QLatin1Char('\n')), css);
        column->addWidget(browser);
        break;
    }
    }
}

// ---- the shop tab ----

ShopView::ShopView(ShopState& state, QWidget* parent)
    : View(parent), m_state(state), m_title(new QLabel(this)), m_coupons(nullptr),
      m_tabs(new PlanTabs(state, this)), m_stack(new QStackedLayout), m_spinner(new Spinner(32, 3, this)),
      m_empty(new EmptyState(QStringLiteral("shop.empty"), Icon::store, this)),
      m_retry(new PrimaryButton(QString(), 44, this)), m_list(new QVBoxLayout) {
    setObjectName(QStringLiteral("shop"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset + 8, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 0, 20, 0);
    m_title->setObjectName(QStringLiteral("shop.title"));
    header->addWidget(m_title, 1);
    auto* coupons = new Tappable(this);
    coupons->setObjectName(QStringLiteral("shop.coupons"));
    coupons->hint = {110, 34};
    coupons->setFixedHeight(34);
    // The strip of 6 units on the right and 2 above and below stays outside the pill: a button of
    // 110 by 34 gets a pill of 104 by 30, and a radius of 15 makes its ends round.
    coupons->painter = [this, coupons](QPainter& p, const QRect& r) {
        const S& s = textsFor(coupons);
        const QColor pc = primary();
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(pc, 0.12));
        const QRect pill = r.adjusted(0, 2, -6, -2);
        p.drawRoundedRect(pill, 15, 15);
        const bool rtl = coupons->layoutDirection() == Qt::RightToLeft;
        paintIcon(p, QRect(rtl ? pill.right() - 28 : pill.left() + 10, pill.center().y() - 9, 18, 18),
                  Icon::coupon, pc, 18);
        alignedText(p, pill.adjusted(rtl ? 8 : 32, 0, rtl ? -32 : -8, 0), s.coupons(), appFont(13, 500), pc,
                    Qt::AlignCenter);
        if (m_state.hasNewCoupons()) {
            p.setBrush(swatches().danger);
            p.drawEllipse(QPointF(rtl ? r.left() + 5 : r.right() - 5, r.top() + 5), 4, 4);
        }
    };
    // Opening coupons is asynchronous. The work captures the state, not the view, as nothing in it
    // touches widgets.
    connect(coupons, &QAbstractButton::clicked, this,
            [this] { run("coupons", [s = &m_state] { return s->openCoupons(); }); });
    m_coupons = coupons;
    header->addWidget(coupons);
    column->addLayout(header);

    auto* tabsRow = new QHBoxLayout;
    tabsRow->setContentsMargins(20, 0, 20, 0);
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
    m_list->setContentsMargins(20, 4, 20, 0);
    m_list->setSpacing(16);
    scroll->setWidget(listPage);

    // rebuild selects these pages by number, so their order must not change: spinner 0, message 1,
    // plans 2.
    m_stack->addWidget(spinnerPage);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(scroll);
    column->addLayout(m_stack, 1);

    // A single slot covers the state's changes. It reads everything afresh and does not need to
    // know what has changed.
    connect(&m_state, &ShopState::changed, this, &ShopView::rebuild);
    // Runs the whole chain of retranslate, restyle and rebuild once, which is why all widgets have
    // to be in place before it.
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

// Entry point after a language change. The button's width depends on its label and is measured
// again here.
void ShopView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.shop());
    m_empty->setTexts(s.noPlansAvailable(), QString());
    m_retry->setText(s.retry());
    // The pill fits its label in every language: icon and padding (42), the dot's margin (6).
    const int pill = QFontMetrics(appFont(13, 500)).horizontalAdvance(s.coupons()) + 48;
    m_coupons->setFixedWidth(pill);
    restyle();
}

// Ends in rebuild so that the cards are made again with the current theme.
void ShopView::restyle() {
    styleLabel(m_title, 28, 700, strongText());
    m_empty->restyle();
    rebuild();
}

void ShopView::rebuild() {
    m_coupons->setVisible(m_state.showsCouponButton());
    m_coupons->update();
    // Taken once, so the tab switch and the list below come from the same snapshot.
    const shop::PlanListing listing = m_state.listing();
    // All three conditions must hold. Plans kept from an earlier load are not shown next to an
    // error, and an empty list falls through to the message page.
    const bool ready = !m_state.isLoading() && !m_state.hasError() && !m_state.plans().isEmpty();
    m_tabs->setVisible(ready && listing.showTabs);
    m_tabs->update();
    if (m_state.isLoading()) {
        // Returns before the list is cleared; the earlier cards survive, hidden, until the new
        // ones are built.
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!ready) {
        // After an error the message page offers Retry; for a shop without plans the same page has
        // no button.
        m_retry->setVisible(m_state.hasError());
        m_stack->setCurrentIndex(1);
        return;
    }
    // Clearing takes the closing space and stretch along with the cards, so a rebuild starts from
    // an empty layout.
    clearLayout(m_list);
    QWidget* page = m_list->parentWidget();
    if (const auto offer = m_state.resetOffer()) {
        Tappable* card = resetOfferCard(*offer, page);
        // The click comes long after `offer` is gone, so the handler keeps a copy of the plan.
        const Plan plan = offer->plan;
        connect(card, &QAbstractButton::clicked, this, [this, plan] { m_state.openResetSheet(plan); });
        m_list->addWidget(card);
    }
    for (const Plan& plan : listing.plans) {
        Tappable* card = planCard(plan, m_state.cardLabel(plan), page);
        // `plan` refers into the local listing; capturing it by value keeps the handler valid.
        connect(card, &QAbstractButton::clicked, this, [this, plan] { m_state.showPlanSheet(plan); });
        m_list->addWidget(card);
    }
    m_list->addSpacing(80);
    // Absorbs spare height, so one or two cards are not spread over the page.
    m_list->addStretch(1);
    m_stack->setCurrentIndex(2);
}

// ---- the purchase sheet ----

PlanPurchaseSheetView::PlanPurchaseSheetView(PlanPurchaseState& state, UrlOpener* opener, ImageSource* images,
                                             QWidget* parent)
    : SheetSurface(parent), m_state(state) {
    setObjectName(QStringLiteral("planSheet"));
    setHandleShown(false); // the handle scrolls with the content
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = transparentScrollArea();
    scroll->setParent(this);
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(12);

    auto* handle = new QWidget(m_content);
    handle->setFixedSize(40, 4);
    // restyle finds the handle by this name and uses the result unchecked, so both places must be
    // changed together.
    handle->setObjectName(QStringLiteral("planSheet.handle"));
    // The handle is a bare widget filled with its Window colour, which restyle sets through the
    // palette.
    handle->setAutoFillBackground(true);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    m_name = label(m_content, QStringLiteral("planSheet.name"));
    m_name->setText(state.plan().name);
    column->addWidget(m_name);
    m_traffic = label(m_content, QStringLiteral("planSheet.traffic"));
    column->addWidget(m_traffic);
    // Decided once, since the plan stays the same for the life of the sheet. Missing or empty
    // content adds no widget and so no gap.
    if (state.plan().content && !state.plan().content->isEmpty())
        column->addWidget(new PlanFeatureList(state.plan(), opener, images, m_content));

    auto* periodRow = new QHBoxLayout;
    m_periodTitle = label(m_content, QStringLiteral("planSheet.periodTitle"));
    m_periodChosen = label(m_content, QStringLiteral("planSheet.periodChosen"));
    // Trailing, not right, so the chosen period stays on the far side in both layout directions.
    m_periodChosen->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    periodRow->addWidget(m_periodTitle, 1);
    periodRow->addWidget(m_periodChosen);
    column->addLayout(periodRow);
    m_tiles = new QWidget(m_content);
    auto* grid = new QGridLayout(m_tiles);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    column->addWidget(m_tiles);

    m_couponTitle = label(m_content, QStringLiteral("planSheet.couponTitle"));
    column->addWidget(m_couponTitle);
    m_couponBox = new QWidget(m_content);
    m_couponBox->setObjectName(QStringLiteral("planSheet.couponBox"));
    auto* couponRow = new QHBoxLayout(m_couponBox);
    couponRow->setContentsMargins(12, 4, 4, 4);
    m_couponField = new QLineEdit(m_couponBox);
    m_couponField->setObjectName(QStringLiteral("planSheet.coupon"));
    m_couponField->setFrame(false);
    m_couponField->setStyleSheet(QStringLiteral("background: transparent"));
    // Set before the connection below, so filling in the initial text is not reported back to the
    // state as typing.
    m_couponField->setText(state.couponText());
    connect(m_couponField, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_state.setCouponText(t); });
    auto* couponButton = new Tappable(m_couponBox);
    couponButton->setObjectName(QStringLiteral("planSheet.couponCheck"));
    couponButton->hint = {84, 40};
    couponButton->setFixedSize(84, 40);
    // One button with three looks, read from the state at paint time: a spinner while checking,
    // "remove" in red once a coupon is applied, otherwise "verify". sync calls update() on it when
    // the state changes.
    couponButton->painter = [this, couponButton](QPainter& p, const QRect& r) {
        const S& s = textsFor(couponButton);
        const bool applied = m_state.couponResult().has_value();
        const QColor c = applied ? swatches().danger : primary();
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(c, 0.15));
        p.drawRoundedRect(r, 10, 10);
        if (m_state.isCheckingCoupon()) {
            paintSpinnerArc(p, QRectF(r.center().x() - 10, r.center().y() - 10, 20, 20), 2, c, 0.25);
            return;
        }
        alignedText(p, r, applied ? s.remove() : s.verify(), appFont(14, 600), c, Qt::AlignCenter);
    };
    // The action follows the same test as the label, so the click does what the button says.
    // Removing is immediate; checking is asynchronous and runs detached.
    connect(couponButton, &QAbstractButton::clicked, this, [this] {
        if (m_state.couponResult()) {
            m_state.removeCoupon();
            return;
        }
        run("coupon", [s = &m_state] { return s->checkCoupon(); });
    });
    m_couponButton = couponButton;
    couponRow->addWidget(m_couponField, 1);
    couponRow->addWidget(couponButton);
    column->addWidget(m_couponBox);
    m_couponLine = label(m_content, QStringLiteral("planSheet.couponLine"));
    // sync composes this line as HTML for colours and strike-through, so text inserted there has
    // to be escaped.
    m_couponLine->setTextFormat(Qt::RichText);
    column->addWidget(m_couponLine);

    m_info = label(m_content, QStringLiteral("planSheet.info"));
    m_info->setTextFormat(Qt::PlainText);
    m_info->setContentsMargins(12, 10, 12, 10);
    column->addWidget(m_info);

    m_methodTitle = label(m_content, QStringLiteral("planSheet.methodTitle"));
    column->addWidget(m_methodTitle);
    m_methods = new QWidget(m_content);
    auto* methods = new QGridLayout(m_methods);
    methods->setContentsMargins(0, 0, 0, 0);
    methods->setSpacing(10);
    // Two equal columns, whatever the length of the names.
    methods->setColumnStretch(0, 1);
    methods->setColumnStretch(1, 1);
    column->addWidget(m_methods);

    m_buy = new PrimaryButton(QString(), 52, m_content);
    m_buy->setObjectName(QStringLiteral("planSheet.buy"));
    m_buy->setRadius(14);
    connect(m_buy, &QAbstractButton::clicked, this, [this] { m_state.purchase(); });
    column->addSpacing(4);
    column->addWidget(m_buy);
    // Handed over only after its layout is set and filled, as QScrollArea expects. The scroll area
    // owns m_content from here on.
    scroll->setWidget(m_content);
    outer->addWidget(scroll);

    connect(&m_state, &PlanPurchaseState::changed, this, &PlanPurchaseSheetView::sync);
    // Fills the sheet for the first time: restyle ends in sync, which needs all members assigned.
    restyle();
}

// The sheet is as tall as its content plus 4, up to 85 percent of the parent; the rest scrolls. In
// a window of 800 the limit is 680, so content of 500 gives 504 and content of 900 gives 680.
// Without a parent a height of 700 is assumed, which gives a limit of 595.
QSize PlanPurchaseSheetView::sizeHint() const {
    const int windowH = parentWidget() ? parentWidget()->height() : 700;
    const int want = m_content->sizeHint().height() + 4;
    return {400, std::min(want, windowH * 85 / 100)};
}

void PlanPurchaseSheetView::restyle() {
    QPalette handle = palette();
    handle.setColor(QPalette::Window, AppTheme::current().sheet.handle);
    m_content->findChild<QWidget*>(QStringLiteral("planSheet.handle"))->setPalette(handle);
    styleLabel(m_name, 24, 700, strongText());
    styleLabel(m_traffic, 16, 400, greyText());
    styleLabel(m_periodTitle, 16, 600, strongText());
    styleLabel(m_periodChosen, 14, 500, primary());
    styleLabel(m_couponTitle, 16, 600, strongText());
    styleLabel(m_info, 13, 400, swatches().info);
    styleLabel(m_methodTitle, 16, 600, strongText());
    QPalette field = m_couponField->palette();
    field.setColor(QPalette::Text, strongText());
    field.setColor(QPalette::PlaceholderText, greyText());
    m_couponField->setPalette(field);
    m_couponField->setFont(appFont(15, 400));
    // sync writes theme colours into style sheets and rich text, so a theme change has to run it
    // too.
    sync();
    update();
}

// Brings the whole sheet in line with the state, whatever has changed. Tiles and chips are made
// anew on each call, so no pointer to one may be kept between calls.
void PlanPurchaseSheetView::sync() {
    const S& s = textsFor(this);
    m_traffic->setText(s.trafficAmount(keepLeftToRight(m_state.trafficText())));
    m_periodTitle->setText(s.selectPeriod());
    // Empty until a period is chosen; then no tile is marked, no coupon price is shown and the
    // button asks for a choice.
    const auto period = m_state.selectedPeriod();
    m_periodChosen->setText(period ? m_state.periodLabel(*period) : QString());

    // Period tiles, at most three to a row.
    auto* grid = static_cast<QGridLayout*>(m_tiles->layout());
    clearLayout(grid);
    const QList<PeriodOption> options = m_state.periodOptions();
    // Kept between 1 and 3, so the division below cannot be by zero. Two options share one row;
    // with five, the option at index 4 lands in row 1, column 1.
    const int perRow = std::max<qsizetype>(1, std::min<qsizetype>(3, options.size()));
    for (int i = 0; i < options.size(); ++i) {
        const PeriodOption& o = options[i];
        // Comparing an empty optional with a key is false, so without a selection no tile is
        // tinted.
        Tappable* tile = choiceTile(QStringLiteral("planSheet.period.") + o.key, m_state.periodLabel(o.key),
                                    shop::money(o.amount), std::nullopt, period == o.key, 2, m_tiles);
        // The handler needs its own copy, as `options` is local to this call.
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
    // While the user types, the state already holds the same text and the field is left alone;
    // setting it again would move the cursor to the end. The check also stops a loop, because
    // setText reports back to the state through textChanged.
    if (m_couponField->text() != m_state.couponText())
        m_couponField->setText(m_state.couponText());
    const bool applied = m_state.couponResult().has_value();
    // An applied coupon locks the field; it has to be removed before another code can be typed.
    m_couponField->setEnabled(!applied);
    // The dot in the object name is escaped, since a selector would otherwise read it as the start
    // of a class. Naming the box keeps the border off its children. When no coupon is applied the
    // border is transparent rather than absent, so the box does not change size.
    m_couponBox->setStyleSheet(
        QStringLiteral(
            "#planSheet\\.couponBox { border-radius: 12px; background: %1; border: 1px solid %2; }")
            .arg(neutralFill().name(QColor::HexArgb),
                 applied ? primary().name() : QColor(Qt::transparent).name(QColor::HexArgb)));
    m_couponButton->update();
    QString line;
    // An error takes precedence over an applied coupon. The message is escaped because the label
    // renders HTML.
    if (m_state.couponError()) {
        line = QStringLiteral("<span style='color:%1'>%2</span>")
                   .arg(swatches().danger.name(), m_state.couponError()->toHtmlEscaped());
    } else if (applied) {
        line = QStringLiteral("<span style='color:%1'>✓ %2</span>")
                   .arg(primary().name(), s.couponApplied(m_state.couponDiscountText()).toHtmlEscaped());
        // The price comparison needs both a chosen period and a price for it. A price of 30
        // reduced to 24 shows 30 struck through, an arrow and 24 in bold.
        if (period)
            if (const auto amount = m_state.priceFor(*period))
                line += QStringLiteral(" <s style='color:%1'>%2</s> → <b style='color:%3'>%4</b>")
                            .arg(greyText().name(), shop::money(*amount).toHtmlEscaped(), primary().name(),
                                 shop::money(m_state.discountedPrice(*amount)).toHtmlEscaped());
    }
    // Hidden when there is nothing to say, so the column keeps no blank line.
    m_couponLine->setVisible(coupon && !line.isEmpty());
    m_couponLine->setText(line);
    m_couponLine->setFont(appFont(13, 400));

    const QString info = m_state.infoText();
    m_info->setVisible(!info.isEmpty());
    m_info->setText(info);
    m_info->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                              .arg(withAlpha(swatches().info, 0.1).name(QColor::HexArgb)));

    // Payment choice: PPanel methods, or the SSPanel-Metron payment types.
    auto* methods = static_cast<QGridLayout*>(m_methods->layout());
    clearLayout(methods);
    // Counts the chips of whichever panel applies. It gives their grid position, and if it stays
    // 0, as for other panels, title and grid are hidden.
    int n = 0;
    if (m_state.isPpanel()) {
        for (const PaymentMethod& m : m_state.usablePpanelMethods()) {
            const bool on = m_state.selectedPpanelMethodId() == m.id;
            // A method counts as balance by the id -1 or by its payment name, compared without
            // regard to case; it gets the wallet icon.
            const bool balance =
                m.id == -1 || m.payment.value_or(QString()).toLower() == QLatin1String("balance");
            Tappable* chip = choiceTile(QStringLiteral("planSheet.method.%1").arg(m.id), m.name, QString(),
                                        balance ? Icon::wallet : Icon::creditCard, on, 1.6, m_methods);
            const qint64 id = m.id;
            connect(chip, &QAbstractButton::clicked, this, [this, id] { m_state.selectPpanelMethod(id); });
            // Two to a row: the third chip, with n at 2, goes to row 1, column 0.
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
    const auto amount = m_state.purchaseAmount();
    // The order of these cases matters. A missing period wins over everything; PPanel shows no
    // amount; SSPanel-Metron words the amount its own way; the remaining cases cover the other
    // panels.
    if (!period) {
        buy = s.selectPeriodPlease();
    } else if (m_state.isPpanel()) {
        buy = s.buyNow();
    } else if (m_state.isSspanelMetron()) {
        buy = amount ? s.payNowAmount(shop::money(*amount)) : QString();
    } else if (!amount) {
        buy = s.buyNow();
    } else if (m_state.couponResult() && m_state.discountedPrice(*amount) < *amount) {
        // The arrow form appears only if the coupon really lowers the price: 30 with a discounted
        // price of 24 shows both, while an unchanged 30 is shown once.
        buy = s.buyNow() + QLatin1Char(' ') + shop::money(*amount) + QStringLiteral(" → ") +
              shop::money(m_state.discountedPrice(*amount));
    } else {
        buy = s.buyNow() + QLatin1Char(' ') + shop::money(*amount);
    }
    m_buy->setText(buy);
    // The state alone decides whether buying is possible; the label above has no influence on it.
    m_buy->setEnabled(m_state.canPurchase());
    // The content is resized to its new tiles and lines first, then the parent is told to ask
    // sizeHint again, which measures that content.
    m_content->adjustSize();
    updateGeometry();
}

// ---- wiring ----

namespace {
// What a success dialog says: its title, the line under it (the plan name) and the note under that;
// a warning note is orange.
struct SuccessWords {
    // Shown as given, in plain format. An empty `note` hides its label.
    QString title;
    QString message;
    QString note;
    bool warningNote = false;
};

// The success dialog: badge, title, plan name, note and the confirm button.
class PurchaseSuccessCard : public View {
public:
    // Supplies the texts for an ordinary purchase and the name from which the child names are
    // built. The arguments are evaluated before the widget exists, hence currentMessages() instead
    // of textsFor(this).
    PurchaseSuccessCard(const QString& planName, std::function<void()> confirm)
        : PurchaseSuccessCard(QStringLiteral("purchaseSuccess"),
                              SuccessWords{currentMessages().purchaseSuccessful(), planName,
                                           currentMessages().purchaseSuccessNote()},
                              std::move(confirm)) {}
    PurchaseSuccessCard(const QString& name, const SuccessWords& words, std::function<void()> confirm)
        : m_warning(words.warningNote) {
        setObjectName(name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 28, 24, 24);
        column->setSpacing(12);
        auto* badge = new Tappable(this);
        // Disabled, so the badge is only a picture and does not react to clicks.
        badge->setEnabled(false);
        badge->hint = {72, 72};
        badge->setFixedSize(72, 72);
        badge->painter = [](QPainter& p, const QRect& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary(), 0.15));
            p.drawEllipse(r);
            paintIcon(p, r, Icon::checkCircle, primary(), 48);
        };
        column->addWidget(badge, 0, Qt::AlignHCenter);
        const S& s = textsFor(this);
        m_title = label(this, name + QStringLiteral(".title"));
        m_title->setText(words.title);
        m_name = label(this, name + QStringLiteral(".plan"));
        m_name->setText(words.message);
        m_note = label(this, name + QStringLiteral(".note"));
        m_note->setText(words.note);
        // Without a note the label gives up its place in the column, as happens for an activated
        // plan.
        m_note->setVisible(!words.note.isEmpty());
        for (QLabel* l : {m_title, m_name, m_note}) {
            l->setAlignment(Qt::AlignHCenter);
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            column->addWidget(l);
        }
        auto* button = new PrimaryButton(s.confirm(), 48, this);
        button->setObjectName(name + QStringLiteral(".confirm"));
        // `confirm` is moved into the connection, which lives as long as both the button and the
        // card.
        connect(button, &QAbstractButton::clicked, this, std::move(confirm));
        column->addSpacing(8);
        column->addWidget(button);
        // Needs the three labels and therefore closes the constructor.
        restyle();
    }
    // Labels keep their font and colour and must be styled again; badge and background pick up the
    // theme when update() repaints them.
    void restyle() override {
        styleLabel(m_title, 22, 700, strongText());
        styleLabel(m_name, 16, 500, primary());
        if (m_warning)
            styleLabel(m_note, 12, 400, swatches().warning);
        else
            styleLabel(m_note, 14, 400, greyText());
        update();
    }

protected:
    // The card draws its own rounded background; the corners outside the rounding are left
    // unpainted.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dark() ? swatches().nightRaised : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()), 20, 20);
    }

private:
    bool m_warning = false;
    QLabel* m_title;
    QLabel* m_name;
    QLabel* m_note;
};

// The ports one shop tab reads through.
struct ShopOwned : QObject {
    // Freed with this object, which createShopScreen makes a child of the view. The state is built
    // on a reference to the ports, so they must stay for as long as the tab does.
    std::unique_ptr<AppShopPorts> ports;
};
} // namespace

namespace {
// Closing a success dialog re-reads the user, then runs `done`.
std::function<void()> closeSuccess(QPointer<Navigator> nav, UserProvider* user, std::function<void()> done) {
    // Pops first and fetches afterwards, so the dialog closes without waiting for the network.
    // `done` may be empty; otherwise it runs after the fetch, and is not reached if the fetch
    // throws. `user` is a bare pointer and has to outlive the dialog.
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
    // Only the traffic package carries the reset note and the warning flag; the plan case passes
    // an empty note and keeps the flag at its default of false.
    const SuccessWords words = trafficPackage ? SuccessWords{title, s.trafficPackageAdded(planName),
                                                             s.trafficPackageResetNote(), true}
                                              : SuccessWords{title, s.planActivated(planName), QString()};
    auto* card =
        new PurchaseSuccessCard(QStringLiteral("sspanelResult"), words,
                                closeSuccess(QPointer<Navigator>(&navigator), user, std::move(done)));
    // The lambda becomes a std::function and must be copyable, which a Task is not. The shared
    // pointer solves this and holds the task until the coroutine takes it over.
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
    // The sheet can outlast the shop state. The guard is tested when the choice is made and once
    // more when the detached work begins, and the choice travels by value.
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
    // Order matters: the view needs the state to be built, and only then can the state become its
    // child. From there the sheet's end is the state's end.
    auto* view = new PlanPurchaseSheetView(*state, opener, images);
    state->setParent(view);
    // Started after the view is connected, so the chips can appear once the methods arrive. Other
    // panels fetch nothing here.
    if (state->isPpanel())
        run("methods", [state] { return state->loadPpanelPaymentMethods(); });
    auto shown =
        std::make_shared<QCoro::Task<QVariant>>(navigator.presentSheet(view, QStringLiteral("planSheet")));
    run("sheet", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
}

ShopView* createShopScreen(AppServices& services, Navigator& navigator, std::function<void()> goHome) {
    auto* owned = new ShopOwned;
    owned->ports = std::make_unique<AppShopPorts>(*services.config, services.user, services.clock);
    // Stateless over the app-wide network and tokens; it outlives every request it started.
    static SSPanelMetronShopApi sspanel;
    PlanApi& plans = services.panel->planApi();
    UrlOpener* opener = services.urlOpener;
    ImageSource* images = services.images;
    UserProvider* user = services.user;
    QPointer<Navigator> nav(&navigator);
    // Lets the planSheet callback reach a state that is built only later, from these very
    // callbacks. It stays empty until the state exists and reads as null again after the state is
    // deleted.
    auto holder = std::make_shared<QPointer<ShopState>>();
    ShopPresenters presenters;
    // sspanel does not appear in the capture list because it is a static object, which a lambda
    // can use directly.
    presenters.planSheet = [nav, holder, &plans, opener, images](const PlanSheetRequest& r) {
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
    // The success announcement waits until the user data has been fetched. Without a user it
    // follows at once.
    presenters.afterPpanelPayment = [user, payments]() -> QCoro::Task<> {
        if (user) {
            QCoro::Task<> fetching = user->fetchUserInfo();
            co_await std::move(fetching);
        }
        payments->onPaymentSuccess();
    };
    auto* state =
        new ShopState(plans, sspanel, *owned->ports, navigator, navigator.toast(), opener, presenters);
    *holder = state;
    auto* view = new ShopView(*state);
    // With the state and the ports as its children, the view can be handed to the caller as the
    // single object to own.
    state->setParent(view);
    owned->setParent(view);
    // Having the view as context ends the connection when the tab is deleted. A user change goes
    // through restyle, which also rebuilds the list.
    if (user)
        QObject::connect(user, &UserProvider::changed, view, [view] { view->restyle(); });
    // Started last, when the view is already listening. Plans and coupons load side by side, each
    // in its own detached task.
    run("load", [state] { return state->loadPlans(); });
    run("coupons", [state] { return state->checkCoupons(); });
    return view;
}

void registerShopRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    // The route takes no argument, so the QVariant is left unnamed; each time it is built a new
    // state and view are made.
    navigator.addRoute(QString::fromLatin1(shoproutes::shop),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return createShopScreen(services, *nav);
                       });
}
