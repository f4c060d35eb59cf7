/*
 * Paints the home page by hand and ties it to its state: a status badge, the connect button, the
 * current node card and a card for used-up traffic, all at fixed offsets. When HomeScreenState
 * reports a change, sync() copies its values into the child widgets and then place() positions
 * them; taps go the other way, through onTap callbacks. makeHomeScreen() builds the state's ports
 * over the app services, with one TreeNavigator shared by the ports and the page. Order matters
 * there: the state takes the adapter's raw pointers first, then the page gives the adapter its
 * view and becomes the state's parent.
 */
#include "ui/screens/home/HomeScreenView.h"

#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "core/ProxySettings.h"
#include "core/SystemProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/CountryFlags.h"
#include "ui/common/LocaleText.h"
#include "ui/common/NodeLabels.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/ConnectButton.h"
#include "ui/screens/home/CountryFlagIcon.h"
#include "ui/screens/notices/NoticeViews.h"
#include "ui/state/home/HomeScreenState.h"
#include "ui/theme/AppTheme.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kBadgeDot = 6; // the status badge's dot
// Painting code asks current() for a new set each time, so a theme change needs only a repaint.
// The connect button is the exception: it is given its accent as a value, and restyle() must hand
// it the new one.
struct HomeColors {
    QColor primary, text, secondary, hint, warning;
    bool dark;
    static HomeColors current() {
        const AppTheme& t = AppTheme::current();
        HomeColors c;
        c.dark = t.dark;
        c.primary = t.configured(&ThemeConfig::primary);
        c.text = t.configuredDark(&ThemeConfig::darkTextPrimary, &ThemeConfig::lightTextPrimary);
        c.secondary = t.configuredDark(&ThemeConfig::darkTextSecondary, &ThemeConfig::lightTextSecondary);
        c.hint = t.configuredDark(&ThemeConfig::darkTextHint, &ThemeConfig::lightTextHint);
        c.warning = t.configured(&ThemeConfig::warning);
        return c;
    }
};

// The status numbers are those sync() passes: 0 disconnected, 1 connecting, 2 disconnecting, 3
// connected, 4 core stopped. The first three share the quiet fill at the end; a new number would
// get it too.
QColor badgeBackground(int status, const HomeColors& c) {
    if (status == 3)
        return withAlpha(c.primary, AppTheme::current().home.chosenTint);
    if (status == 4)
        return withAlpha(c.warning, AppTheme::current().home.chosenTint);
    const HomeStyle& hs = AppTheme::current().home;
    return c.dark ? withAlpha(Qt::white, hs.darkRaisedFill)
                  : withAlpha(swatches().grey500, hs.lightQuietBadge);
}
// Follows the same numbering as badgeBackground(); 0, 1 and 2 share the secondary text colour.
QColor badgeForeground(int status, const HomeColors& c) {
    if (status == 4)
        return c.warning;
    return status == 3 ? c.primary : c.secondary;
}

// Extra spacing is an absolute distance added between letters, not a percentage; 0 keeps whatever
// appFont() set.
QFont textFont(qreal size, int weight, qreal spacing = 0) {
    QFont f = appFont(size, weight);
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// The navigator and toast of the tree around the view, found when they are needed (the page is
// built before it is placed in the navigator).
class TreeNavigator : public NavigatorPort, public ToastSink {
public:
    explicit TreeNavigator(QWidget* view) : m_view(view) {}
    // Looked up on each call and never stored, so it is right before the page is placed and after
    // it is moved. Null means no view yet, a deleted view or no navigator above it, and callers
    // have to check.
    Navigator* nav() const { return m_view ? Navigator::of(m_view) : nullptr; }
    // The parameters are by value so that the coroutine's frame owns them. Without a navigator the
    // task finishes with an invalid QVariant, and nothing of this object is read once the await is
    // over.
    QCoro::Task<QVariant> push(QString route, QVariant argument) override {
        Navigator* n = nav();
        if (!n)
            co_return QVariant();
        const QVariant result = co_await n->push(std::move(route), std::move(argument));
        co_return QVariant(result);
    }
    void pop(QVariant result) override {
        if (Navigator* n = nav())
            n->pop(std::move(result));
    }
    void replaceAll(QString route) override {
        if (Navigator* n = nav())
            n->replaceAll(std::move(route));
    }
    // An empty string stands for "no navigator", as this call has no other way to report it.
    QString currentRoute() const override { return nav() ? nav()->currentRoute() : QString(); }
    void showToast(ToastKind kind, const QString& text) override {
        if (Navigator* n = nav())
            n->toast().showToast(kind, text);
    }
    void hideToast() override {
        if (Navigator* n = nav())
            n->toast().hide();
    }
    // Null when makeHomeScreen() creates the adapter, then set by the HomePage constructor. Being
    // a QPointer it turns null again when the page is deleted.
    QPointer<QWidget> m_view;
};
} // namespace

// ---- ConnectionStatusBadge ----

ConnectionStatusBadge::ConnectionStatusBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home.status"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_fade = new Tween(this, 300, easeInOut());
    // Starts at the end of the fade, so a badge painted before any status change shows m_status
    // and not m_previous.
    m_fade->setValue(1);
    m_fade->onUpdate = [this](qreal) { update(); };
}

// sync() calls this on every state change, so only a status that really differs restarts the fade;
// otherwise an unrelated update would replay it.
void ConnectionStatusBadge::setStatus(int status, const QString& label) {
    if (status != m_status) {
        m_previous = m_status;
        m_status = status;
        m_fade->start(0, 1);
    }
    if (label != m_label) {
        m_label = label;
        updateGeometry();
        // No layout manages the badge, so updateGeometry() alone would not change its size.
        resize(sizeHint());
    }
    update();
}

// The width adds up the same parts paintEvent() lays out: padding, dot, gap, text, padding. Change
// both together, or the label is clipped or off balance. Rounding up keeps a fraction of a pixel
// from cutting the last letter.
QSize ConnectionStatusBadge::sizeHint() const {
    const QFont font = textFont(textSize().labelSmall, 600);
    const QFontMetricsF fm(font);
    const Spacing& sp = spacing();
    return {int(std::ceil(sp.regular + kBadgeDot + sp.snug + paintedTextWidth(font, m_label) + sp.regular)),
            int(std::ceil(fm.height() + 2 * sp.tight))};
}

void ConnectionStatusBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const HomeColors c = HomeColors::current();
    // Runs from 0, all previous status, to 1, all current status.
    const qreal t = m_fade->value();
    const QColor bg = blendColors(badgeBackground(m_previous, c), badgeBackground(m_status, c), t);
    const QColor fg = blendColors(badgeForeground(m_previous, c), badgeForeground(m_status, c), t);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()), radii().panel, radii().panel);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int pad = spacing().regular, textStart = pad + kBadgeDot + spacing().snug;
    const qreal dotX = rtl ? width() - pad - kBadgeDot : pad;
    p.setBrush(fg);
    p.drawEllipse(QRectF(dotX, (height() - kBadgeDot) / 2.0, kBadgeDot, kBadgeDot));
    // The label's text has already changed to the new status, so it takes that status's colour at
    // once; only the fill and the dot blend.
    p.setPen(badgeForeground(m_status, c));
    p.setFont(textFont(textSize().labelSmall, 600));
    // Right to left, the box starts at the plain padding and leaves textStart free at the right,
    // where the dot was drawn.
    const QRectF textBox = rtl ? QRectF(pad, 0, width() - pad - textStart, height())
                               : QRectF(textStart, 0, width() - textStart - pad, height());
    texts.draw(p, textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), m_label);
}

// ---- CurrentNodeCard ----

namespace {
constexpr int kCardMargin = 28; // room for the shadow
constexpr int kCardHeight = 76;
// A run of the detail line in one colour. The card paints the runs end to end, and detailText()
// joins them into one string.
struct Segment {
    QString text;
    QColor color;
};
} // namespace

namespace {
// `text` broken onto at most `maxLines` lines of `width`; the last one takes the rest, cut with an
// ellipsis if it must be (`cut` says so).
QStringList wrapLines(const QString& title, const QFont& font, qreal width, int maxLines, bool& cut) {
    // The arrow before the automatic choice's node stays whole: a line may break after a hyphen.
    QString text = title;
    // U+2060 is a word joiner: it has no width and forbids a break between "-" and ">". It stays
    // in the returned lines, so titleLines() takes it out again.
    text.replace(QStringLiteral("->"), QStringLiteral("-\u2060>"));
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    cut = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before textLength() is read, since it decides where the line
        // ends.
        line.setLineWidth(width);
        // On the last allowed line, everything from its start onward is taken, not just what the
        // layout put there. With maxLines 2, the first pass adds a normal line and the second,
        // with one line stored, takes the rest and stops.
        if (int(lines.size()) == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).trimmed();
            const QString shown = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            // elidedText() returns its input unchanged when it fits, so any difference means that
            // text was lost.
            cut = shown != rest;
            lines << shown;
            break;
        }
        // Trimming drops the space at which the line was broken, which would shift right-aligned
        // text.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// How the card's title is set: one line at full size when it fits; else wrapped onto lines of a
// smaller face under the caption, or in the caption's place when that leaves too little room.
struct TitleFit {
    QFont font;
    QStringList lines;
    bool caption = true;
    bool cut = false;
};

// Tries the cheapest change first and returns the first fit that loses no text. All four sizes are
// tried with the caption before any without it, so size 10 under a caption wins over size 13 in
// its place.
TitleFit fitTitle(const QString& title, qreal width, qreal room, qreal captionRoom) {
    TitleFit fit;
    fit.font = textFont(textSize().callout, 600);
    if (QFontMetricsF(fit.font).horizontalAdvance(title) <= width) {
        fit.lines = {title};
        return fit;
    }
    for (const bool caption : {true, false})
        for (const qreal size : {13.0, 12.0, 11.0, 10.0}) {
            const QFont font = textFont(size, 600);
            // Whole lines only. With room 60, captionRoom 18 and a line height of 15, the caption
            // leaves int(42 / 15) = 2 lines; without it there are int(60 / 15) = 4. A result below
            // 1 skips that size.
            const int maxLines = int((room - (caption ? captionRoom : 0)) / QFontMetricsF(font).height());
            if (maxLines < 1)
                continue;
            bool cut = false;
            const QStringList lines = wrapLines(title, font, width, maxLines, cut);
            if (!cut)
                return {font, lines, caption, false};
        }
    // Not even the smallest face holds it whole: as much as fits, with an ellipsis.
    fit.font = textFont(textSize().tiny, 600);
    fit.caption = false;
    // The minimum of one line matters beyond having something to show: with maxLines 0,
    // wrapLines() would never reach its last-line test and would wrap without limit.
    fit.lines =
        wrapLines(title, fit.font, width, std::max(1, int(room / QFontMetricsF(fit.font).height())), fit.cut);
    return fit;
}
} // namespace

// What the card was last told, plus the result of the last title layout. setModel() writes the
// former and paintEvent() the latter.
struct CurrentNodeCard::Impl {
    NodeCardModel model;
    // Written by paintEvent() and read by titleLines(), so it is empty until the first paint and,
    // after setModel(), still holds the old title until the next one.
    QStringList lines;
    QString caption;
    QString timeout;
    // Builds the line in a fixed order: badge, rate, delay, each left out if the model lacks it.
    // Without a node to show the list is empty, and paintEvent() then reserves no height for it.
    QList<Segment> detail(const HomeColors& c) const {
        QList<Segment> out;
        const QColor base =
            c.dark ? withAlpha(Qt::white, AppTheme::current().home.darkIdleText) : swatches().grey600;
        // Adds the dot only after an earlier part, so a delay alone reads "85ms" with no separator
        // in front.
        auto sep = [&] {
            if (!out.isEmpty())
                out << Segment{QStringLiteral(" · "), base};
        };
        if (!model.showNode)
            return out;
        if (model.badge)
            out << Segment{*model.badge, base};
        if (model.rate) {
            sep();
            out << Segment{rateText(*model.rate), rateColor(*model.rate).value_or(base)};
        }
        if (model.delayMs) {
            sep();
            const int ms = *model.delayMs;
            const QColor slow =
                c.dark ? withAlpha(Qt::white, AppTheme::current().home.darkIdleIcon) : swatches().grey500;
            // A negative delay means a timeout and shows the translated word; 85 shows "85ms" and
            // 0 shows "0ms". The idle colour is used when homeDelayColor() has none to give.
            out << Segment{ms < 0 ? timeout : QStringLiteral("%1ms").arg(ms),
                           homeDelayColor(ms).value_or(slow)};
        }
        return out;
    }
};

CurrentNodeCard::CurrentNodeCard(QWidget* parent) : QWidget(parent), d(std::make_shared<Impl>()) {
    setObjectName(QStringLiteral("home.nodeCard"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    m_flag = new CountryFlagIcon(QString(), 18, this);
    m_flag->setObjectName(QStringLiteral("home.nodeFlag"));
    setFixedSize(sizeHint());
}

// The widget is larger than the visible card by the shadow margin on each side: the height is 76 +
// 2 * 28 = 132. Code that places or hit-tests the card must allow for that margin.
QSize CurrentNodeCard::sizeHint() const {
    return {kWidth + 2 * kCardMargin, kCardHeight + 2 * kCardMargin};
}

QString CurrentNodeCard::title() const {
    return d->model.title;
}

// Gives the lines as last painted, without the joiner wrapLines() put into the arrow, so they
// compare equal to plain text.
QStringList CurrentNodeCard::titleLines() const {
    QStringList lines = d->lines;
    for (QString& line : lines)
        line.remove(QChar(0x2060));
    return lines;
}

// Uses the same segments as the painting, so this string and the visible line can't drift apart.
QString CurrentNodeCard::detailText() const {
    QString text;
    for (const Segment& s : d->detail(HomeColors::current()))
        text += s.text;
    return text;
}

// Nothing is measured here; the title is fitted at the next paint. The flag is a real child
// widget, so it has to be hidden explicitly when there is no node, as painting over the card would
// not remove it.
void CurrentNodeCard::setModel(const NodeCardModel& model, const QString& caption,
                               const QString& timeoutText) {
    d->model = model;
    d->caption = caption;
    d->timeout = timeoutText;
    m_flag->setText(model.flagText);
    m_flag->setVisible(model.showNode);
    update();
}

void CurrentNodeCard::mousePressEvent(QMouseEvent* event) {
    const QRectF card(kCardMargin, kCardMargin, kWidth, kCardHeight);
    // The widget also covers the shadow margin, so the press must fall inside the card itself to
    // count.
    if (event->button() == Qt::LeftButton && card.contains(event->position()) && onTap)
        onTap();
}

void CurrentNodeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const HomeColors c = HomeColors::current();
    const AppTheme& theme = AppTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF card(kCardMargin, kCardMargin, kWidth, kCardHeight);
    const HomeStyle& hs = theme.home;
    const qreal radius = theme.radii.panel;
    paintShadow(p, card, radius,
                withAlpha(Qt::black, c.dark ? hs.darkNodeCardShadow : hs.lightNodeCardShadow), 20, 0,
                QPointF(0, 8));
    p.setBrush(c.dark ? withAlpha(Qt::white, hs.darkRaisedFill) : withAlpha(Qt::white, hs.lightRaisedFill));
    p.setPen(QPen(c.dark ? withAlpha(Qt::white, hs.darkRaisedEdge)
                         : withAlpha(swatches().grey500, hs.lightRaisedEdge),
                  1));
    // Half a pixel inward puts the centre of the 1-wide outline on pixel centres, which keeps the
    // edge crisp.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const Spacing& sp = theme.spacing;
    const QRectF inner = card.adjusted(sp.page, sp.roomy, -sp.page, -sp.roomy);
    // Mirrors an x-span of the inner box right to left.
    auto span = [&](qreal from, qreal w, qreal top, qreal h) {
        return rtl ? QRectF(inner.right() - from - w, top, w, h) : QRectF(inner.left() + from, top, w, h);
    };

    // Mode box.
    QList<QColor> gradient;
    // The default holds for any mode that is neither global nor direct; its gradient comes from
    // the primary colour in the last branch.
    Icon modeIcon = Icon::smart;
    if (d->model.mode == HomeScreenState::kGlobalMode) {
        // The configured gradient wins if it can be parsed; otherwise the theme's own is used.
        gradient = parseGradientColors(theme.config.modeGlobalGradient).value_or(theme.home.globalMode);
        modeIcon = Icon::globe;
    } else if (d->model.mode == HomeScreenState::kDirectMode) {
        gradient = parseGradientColors(theme.config.modeDirectGradient).value_or(theme.home.directMode);
        modeIcon = Icon::direct;
    } else {
        gradient = {c.primary, blendColors(c.primary, Qt::black, 0.15)};
    }
    const QRectF box = span(0, 36, inner.center().y() - 18, 36);
    QLinearGradient g(box.topLeft(), box.bottomRight());
    // Spreads the colours evenly: three land at 0, 0.5 and 1. A single colour is handled apart,
    // since the division would be by zero.
    for (int i = 0; i < gradient.size(); ++i)
        g.setColorAt(gradient.size() == 1 ? 0 : qreal(i) / (gradient.size() - 1), gradient[i]);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box, theme.radii.control, theme.radii.control);
    paintIcon(p, box, modeIcon, Qt::white, 20);

    // Text column.
    const qreal colStart = 36 + 12, colWidth = inner.width() - colStart - 22 - 4;
    const QList<Segment> detail = d->detail(c);
    const QFont captionFont = textFont(textSize().labelSmall, 400),
                detailFont = textFont(textSize().tiny, 500);
    const qreal captionH = QFontMetricsF(captionFont).height();
    // The 1 of gap and the factor 1.1 are used again when the line is drawn below; both places
    // must agree, or the text column is no longer centred.
    const qreal detailH = detail.isEmpty() ? 0 : 1 + QFontMetricsF(detailFont).height() * 1.1;
    // The flag's 18 plus a gap of 5. Without a node the title starts at the column's edge.
    const qreal flagRoom = d->model.showNode ? 18 + 5 : 0;
    // A wrapped title may also take most of the card's padding above and below, and a message too
    // long even then the chevron's place (the message itself says to tap).
    qreal titleWidth = colWidth - flagRoom;
    const QString title = pointReadingWay(d->model.title, rtl);
    TitleFit fit = fitTitle(title, titleWidth, inner.height() + 20 - detailH, captionH + 2);
    // The chevron gives way only when the title is cut and no node is shown.
    const bool chevron = !fit.cut || d->model.showNode;
    if (!chevron) {
        titleWidth += 22 + 4;
        // Fitted again with the chevron's 22 + 4 added to the width. The title may now fit uncut,
        // but the chevron stays away, since its room has been used.
        fit = fitTitle(title, titleWidth, inner.height() + 20 - detailH, captionH + 2);
    }
    if (chevron)
        paintIcon(p, span(inner.width() - 22, 22, inner.center().y() - 11, 22), Icon::chevronEnd, c.hint, 22,
                  rtl);
    // Records the model's full title, not the shortened text that gets drawn.
    if (fit.cut)
        texts.noteCut(d->model.title);
    d->lines = fit.lines;
    const qreal lineH = QFontMetricsF(fit.font).height();
    const qreal titleH = lineH * fit.lines.size();
    // Centres the whole stack. With a caption of 14, one title line of 20 and a detail line of 16,
    // the stack is 16 + 20 + 16 = 52 high, so y starts 26 above the middle.
    qreal y = inner.center().y() - ((fit.caption ? captionH + 2 : 0) + titleH + detailH) / 2;
    const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    if (fit.caption) {
        p.setFont(captionFont);
        p.setPen(c.hint);
        texts.draw(p, span(colStart, colWidth, y, captionH), align, d->caption);
        y += captionH + 2;
    }

    const qreal titleStart = colStart + flagRoom;
    if (d->model.showNode) {
        // By now y is the top of the title, so the flag is centred on the first line even if the
        // title wraps. It is placed during painting because its position depends on the fit just
        // made.
        const QRectF flag = span(colStart, 18, y + (lineH - 18) / 2, 18);
        m_flag->setGeometry(flag.toAlignedRect());
    }
    const QColor titleColor = d->model.tone == TitleTone::primary   ? c.text
                              : d->model.tone == TitleTone::loading ? c.secondary
                                                                    : c.warning;
    p.setFont(fit.font);
    p.setPen(titleColor);
    for (const QString& line : fit.lines) {
        texts.draw(p, span(titleStart, titleWidth, y, lineH), align, line);
        y += lineH;
    }

    if (!detail.isEmpty()) {
        y += 1;
        p.setFont(detailFont);
        const QFontMetricsF fm(detailFont);
        qreal x = 0;
        // Each run starts where the measured width of the one before ends. The box is 1 wider than
        // the text so that rounding can't clip it, and x advances by the true width. span()
        // mirrors the positions, so right to left the first run is rightmost.
        for (const Segment& s : detail) {
            const qreal w = fm.horizontalAdvance(s.text);
            p.setPen(s.color);
            texts.draw(p, span(colStart + x, w + 1, y, fm.height() * 1.1), align, s.text);
            x += w;
        }
    }
}

// ---- TrafficExhaustedCard ----

TrafficExhaustedCard::TrafficExhaustedCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home.trafficExhausted"));
    setAttribute(Qt::WA_TranslucentBackground);
}

// A card that can't be tapped gets the arrow cursor, ignores presses and draws no chevron, which
// leaves its text 22 more width.
void TrafficExhaustedCard::setContent(const QString& text, bool tappable) {
    m_text = text;
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void TrafficExhaustedCard::mousePressEvent(QMouseEvent* event) {
    if (m_tappable && event->button() == Qt::LeftButton && onTap)
        onTap();
}

void TrafficExhaustedCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The lowest 10 of the widget are left to the shadow, so the 56 high box from place() shows a
    // card 46 high.
    const QRectF card = QRectF(rect()).adjusted(0, 0, 0, -10);
    const AppTheme& theme = AppTheme::current();
    paintShadow(p, card, theme.radii.tile, withAlpha(swatches().danger, theme.home.alertShadow), 8, 0,
                QPointF(0, 2));
    QLinearGradient g(card.topLeft(), card.topRight());
    g.setColorAt(0, swatches().dangerSoft);
    g.setColorAt(1, theme.home.alertEnd);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(card, theme.radii.tile, theme.radii.tile);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF inner = card.adjusted(theme.spacing.wide, 0, -theme.spacing.wide, 0);
    auto span = [&](qreal from, qreal w) {
        return rtl ? QRectF(inner.right() - from - w, inner.top(), w, inner.height())
                   : QRectF(inner.left() + from, inner.top(), w, inner.height());
    };
    paintIcon(p, span(0, 22), Icon::warning, Qt::white, 22);
    // 32 is the icon's 22 plus a gap of 10. An inner width of 300 leaves 246 for the text with the
    // chevron and 268 without.
    const qreal textWidth = inner.width() - 32 - (m_tappable ? 22 : 0);
    p.setPen(Qt::white);
    const QFont font = textFont(textSize().bodyMedium, 500);
    p.setFont(font);
    texts.draw(p, span(32, textWidth), (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, textWidth));
    if (m_tappable)
        paintIcon(p, span(inner.width() - 22, 22), Icon::chevronEnd, Qt::white, 22, rtl);
}

// ---- HomeScreenView ----

HomeScreenView::HomeScreenView(HomeScreenState& state, BellFactory bell, QWidget* parent)
    : View(parent), m_state(state), m_makeBell(std::move(bell)) {
    setObjectName(QStringLiteral("home"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_traffic = new TrafficExhaustedCard(this);
    m_badge = new ConnectionStatusBadge(this);
    m_button = new ConnectButton(Icon::power, HomeColors::current().primary, 90, this);
    m_card = new CurrentNodeCard(this);
    // The tap callbacks and the coroutines they start hold the state weakly, so a late call after
    // it is deleted does nothing.
    QPointer<HomeScreenState> st(&state);
    m_button->onTap = [st] {
        // Presses during a running toggle are dropped, not queued.
        if (!st || st->provider().isToggling())
            return;
        // The state is tested again inside, so the coroutine does not depend on when
        // startDetached() runs its body.
        startDetached(QStringLiteral("[HomeScreen] 连接失败: "), [st]() -> QCoro::Task<> {
            if (st)
                co_await st->onConnectPressed();
        });
    };
    m_card->onTap = [st] {
        startDetached(QStringLiteral("[HomeScreen] 打开节点页失败: "), [st]() -> QCoro::Task<> {
            if (st)
                co_await st->openNodePage();
        });
    };
    // Asks the state again at the tap, so the action follows the current kind of card and not the
    // one its text was set for. The contact and none kinds do nothing.
    m_traffic->onTap = [this] {
        MainNavigation* main = m_state.main();
        if (!main)
            return;
        if (m_state.trafficCard() == TrafficCard::buyReset)
            main->openShopResetTraffic();
        else if (m_state.trafficCard() == TrafficCard::upgrade)
            main->switchTab(1);
    };
    // Connected before start(), so a change reported while starting is not missed. The sync() at
    // the end fills the widgets even if start() reports nothing.
    connect(&m_state, &HomeScreenState::changed, this, &HomeScreenView::sync);
    m_state.start();
    sync();
}

HomeScreenView::~HomeScreenView() = default;

// Can run many times, as a page may be hidden and shown again. The bell is tried on each show
// until a navigator is found, then kept; the first refresh is started once.
void HomeScreenView::showEvent(QShowEvent* event) {
    View::showEvent(event);
    // The bell drops its panel into the navigator's overlay, known once the page is placed.
    if (m_makeBell && !m_bell)
        if (Navigator* nav = Navigator::of(this)) {
            m_bell = m_makeBell(*nav, this);
            m_bell->setObjectName(QStringLiteral("home.notices"));
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly. It also missed earlier layout passes, hence place() next.
            m_bell->show();
            place();
        }
    if (m_started)
        return;
    m_started = true;
    // After the first frame: the user refresh ends the first-init phase.
    QPointer<HomeScreenState> st(&m_state);
    // A zero timer runs once control is back in the event loop. With this view as its context, it
    // is dropped if the view is deleted first.
    QTimer::singleShot(0, this, [st] {
        startDetached(QStringLiteral("[HomeScreen] 首帧刷新失败: "), [st]() -> QCoro::Task<> {
            if (st)
                co_await st->afterFirstFrame();
        });
    });
}

// Safe to repeat: it copies the full state each time and keeps no record of what changed. The
// traffic card's visibility must be set before place(), which reads it to decide how far down the
// rest goes.
void HomeScreenView::sync() {
    const S& s = textsFor(this);
    const HomeScreenProvider& p = m_state.provider();
    const HomeStatus status = m_state.status();
    switch (status) {
    case HomeStatus::disconnecting:
        m_badge->setStatus(2, s.disconnecting());
        break;
    case HomeStatus::connecting:
        m_badge->setStatus(1, s.connecting());
        break;
    case HomeStatus::connected:
        m_badge->setStatus(3, s.connected());
        break;
    case HomeStatus::disconnected:
        m_badge->setStatus(0, s.disconnected());
        break;
    case HomeStatus::coreStopped:
        m_badge->setStatus(4, s.coreStopped());
        break;
    }
    // The button follows the provider's two flags directly, not the HomeStatus value behind the
    // badge.
    m_button->setState(p.isConnected(), p.isToggling());
    m_card->setModel(m_state.nodeCard(s), s.currentNode(), s.timeout());
    switch (m_state.trafficCard()) {
    // The old text may stay, since the card is hidden below.
    case TrafficCard::none:
        break;
    case TrafficCard::buyReset:
        m_traffic->setContent(s.trafficExhaustedBuyReset(), true);
        break;
    case TrafficCard::upgrade:
        m_traffic->setContent(s.trafficExhaustedUpgrade(), true);
        break;
    case TrafficCard::contact:
        m_traffic->setContent(s.trafficExhaustedContact(), false);
        break;
    }
    m_traffic->setVisible(m_state.trafficCard() != TrafficCard::none);
    place();
}

void HomeScreenView::restyle() {
    m_button->setAccent(HomeColors::current().primary);
    if (m_bell)
        m_bell->restyle();
    // Goes through sync() for its place() call: new theme fonts or spacing can change the badge's
    // size even though its label is the same.
    sync();
    // The page's own title is painted by this widget, so repainting the children is not enough.
    update();
}

void HomeScreenView::resizeEvent(QResizeEvent*) {
    place();
}

// With the traffic card shown, its bottom() is 50 + 56 - 1 = 105, as QRect counts the last pixel,
// so the shift is 105 + 8 - 58 = 55. The badge moves from 58 to 113 and the button from 110 to
// 165. isVisibleTo() is used because isVisible() is false until the page itself is on screen.
void HomeScreenView::place() {
    const int w = width();
    const int side = spacing().wide;
    // A page narrower than both margins would give a negative width, so it stops at 0.
    m_traffic->setGeometry(side, 50, std::max(0, w - 2 * side), 56);
    if (m_bell) {
        const QSize bell = m_bell->sizeHint();
        // The bell keeps its corner in both directions.
        m_bell->setGeometry(w - side - bell.width(), side, bell.width(), bell.height());
        m_bell->raise();
    }
    // The traffic card takes the badge's place: badge, button and node card move below it.
    const int below = m_traffic->isVisibleTo(this) ? m_traffic->geometry().bottom() + 8 - 58 : 0;
    const QSize badge = m_badge->sizeHint();
    m_badge->setGeometry((w - badge.width()) / 2, 58 + below, badge.width(), badge.height());
    m_button->move((w - m_button->width()) / 2, 110 + below);
    // Less the shadow margin, so that the visible card, not the widget, starts at 360.
    m_card->move((w - m_card->width()) / 2, 360 - kCardMargin + below);
}

void HomeScreenView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const HomeColors c = HomeColors::current();
    const QFont font = textFont(textSize().headingLarge, 700, 1.2);
    p.setFont(font);
    p.setPen(c.text);
    const qreal h = QFontMetricsF(font).height();
    texts.draw(p, QRectF(0, 16, width(), h), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Telvo"));
}

// ---- wiring ----

namespace {
// The home tab's page: the view with its state and the ports' adapters.
class HomePage : public HomeScreenView {
public:
    // The base constructor runs first and already calls start() and sync(); the adapter has no
    // view then, so any navigation or toast asked for at that point goes nowhere.
    HomePage(HomeScreenState* state, BellFactory bell, std::shared_ptr<TreeNavigator> tree, QWidget* parent)
        : HomeScreenView(*state, std::move(bell), parent), m_tree(std::move(tree)) {
        m_tree->m_view = this;
        // makeHomeScreen() creates the state without a parent; from here on it is deleted with the
        // page.
        state->setParent(this);
    }
    ~HomePage() override = default;

private:
    // Shares ownership of the adapter, which the state's navigator and toast ports know only by
    // raw pointer.
    std::shared_ptr<TreeNavigator> m_tree;
};
} // namespace

// Returns null without a proxy service, or when both the subscription service and providerPorts
// are absent, so callers must check. The ports keep pointers to services and main, which therefore
// have to outlive the page.
QWidget* makeHomeScreen(AppServices& services, MainNavigation& main, QWidget* parent,
                        HomeScreenPorts* providerPorts) {
    if (!services.proxy || (!services.subscription && !providerPorts))
        return nullptr;
    auto tree = std::make_shared<TreeNavigator>(nullptr);
    AppServices* app = &services;
    HomeScreenStatePorts ports;
    ports.navigator = tree.get();
    ports.toast = tree.get();
    ports.main = &main;
    ports.shopEnabled = [&main] { return main.shopEnabled(); };
    ports.isV3board = [app] { return app->config && app->config->isV3board(); };
    // Config is read at each call, so a later change is seen; without a config service the default
    // features apply.
    ports.features = [app] { return app->config ? app->config->features() : FeaturesConfig{}; };
    ports.fetchViaProxy = [app] {
        return app->proxySettings && app->proxySettings->fetchSubscriptionViaProxy();
    };
    ports.saveProxyFetch = [app](bool on) -> QCoro::Task<> {
        if (app->proxySettings)
            co_await app->proxySettings->saveFetchSubscriptionViaProxy(on);
    };
    // Reading consumes the reason: after one of the three elevation failures the first call
    // returns true and clears it, and a second returns false. Other reasons are left in place for
    // whoever else reads them.
    ports.takeElevationFailure = [] {
        const std::optional<SystemProxyFailureReason> reason = SystemProxyService::lastFailureReason;
        const bool rights = reason == SystemProxyFailureReason::notMacAdminUser ||
                            reason == SystemProxyFailureReason::needsRootElevation ||
                            reason == SystemProxyFailureReason::userCancelledElevation;
        if (rights)
            SystemProxyService::lastFailureReason.reset();
        return rights;
    };
    // Holds the adapter by shared pointer, unlike the raw pointers above. With no navigator there
    // is nowhere to ask, which counts as a refusal.
    ports.askProxyFetch = [tree]() -> QCoro::Task<bool> {
        Navigator* nav = tree->nav();
        if (!nav)
            co_return false;
        const S& s = currentMessages();
        const QStringList buttons{s.notNowLower(), s.enableAndRetry()};
        QCoro::Task<int> asking = askDialog(*nav, QStringLiteral("home.proxyFetch"), s.nodeLoadingFailed(),
                                            s.nodeLoadFailedEnableProxyFetch(), buttons);
        const int chosen = co_await std::move(asking);
        // The result is an index into buttons, where 1 is "enable and retry"; any other value
        // counts as no.
        co_return chosen == 1;
    };
    auto* state = new HomeScreenState(services, std::move(ports), providerPorts);
    HomeScreenView::BellFactory bell;
    // Without a panel or notice storage the factory stays empty, and showEvent() then creates no
    // bell.
    if (services.panel && services.noticeStorage)
        bell = [app](Navigator& navigator, QWidget* parent) {
            return makeNoticeButton(navigator, *app, parent);
        };
    return new HomePage(state, std::move(bell), tree, parent);
}

void registerHomeRoutes(Navigator& navigator) {
    const QString route = QString::fromLatin1(kNodeSelectionRoute);
    // Makes repeated registration harmless: an existing route is kept, not replaced.
    if (navigator.hasRoute(route))
        return;
    // The title is looked up when the builder runs, so it is in the language of that moment. The
    // page is returned without a parent, so the navigator has to take it over.
    navigator.addRoute(route, [route](AppServices&, const QVariant&) -> QWidget* {
        auto* page = new ThemedBackground(1);
        page->setObjectName(QStringLiteral("placeholder:") + route);
        auto* header = new PageHeader(QStringLiteral("nodes"));
        header->setTitle(currentMessages().currentNode());
        page->contentLayout()->addSpacing(kTopInset);
        page->contentLayout()->addWidget(header);
        // Takes up the remaining height so that the header stays at the top.
        page->contentLayout()->addStretch();
        return page;
    });
}
