/*
 * Draws the building blocks of the account pages: two-line row texts, menu rows, hairline dividers
 * and SVG pictures. Sizes, colours and fonts come from the theme at the moment of painting, so a
 * repaint is enough to follow a theme change. Layout is done by hand in widget coordinates, and
 * code that depends on the reading direction mirrors its x positions itself. A row paints its own
 * icon, texts and chevron and positions just one child, the optional trailing widget. An SVG
 * picture falls back to an icon for as long as its renderer holds no valid picture.
 */
#include "ui/screens/account/AccountRows.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "base/AppPaths.h"
#include "ui/common/Colors.h"
#include "ui/state/account/ProfileText.h"
#include "ui/theme/AppTheme.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {}

QMargins cardPadding() {
    const int s = spacing().wide;
    return {s, s, s, s};
}

QMargins pagePadding() {
    const int s = spacing().page;
    return {s, s, s, s};
}

QColor accountDivider() {
    return AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().dividerDark)
                                    : withAlpha(Qt::black, accountStyle().rowDividerLight);
}

namespace {
int titleGap() {
    return spacing().hair;
}
} // namespace

void paintTitleAndSubtitle(QPainter& p, const QRect& box, bool rtl, const QString& title, int titleWeight,
                           const QString& subtitle, int inset) {
    const int align = rtl ? Qt::AlignRight : Qt::AlignLeft;
    const QFont tf = appFont(textSize().callout, titleWeight), sf = appFont(textSize().bodySmall, 400);
    const int th = QFontMetrics(tf).height(), sh = QFontMetrics(sf).height();
    // Fonts with tall lines (Arabic, Persian) would run the two lines into each other between the
    // insets: then they stack from the box's centre instead.
    QRect titleBox(box.left(), box.top() + inset, box.width(), th);
    // QRect::bottom() is top + height - 1, so the 1 is added back to get the true lower edge
    // before the inset and the line height come off.
    QRect subtitleBox(box.left(), box.bottom() + 1 - inset - sh, box.width(), sh);
    // Example with a gap of 2, an inset of 12 and a box 64 high from y 0: lines of 20 and 16 give
    // a title ending at 31 and a subtitle starting at 36, which stay put. Lines of 28 and 24 give
    // 39 and 28, so both move: the block of 54 starts at 31 - 27 = 4, and the subtitle at 34.
    if (titleBox.bottom() + titleGap() >= subtitleBox.top()) {
        titleBox.moveTop(box.center().y() - (th + titleGap() + sh) / 2);
        subtitleBox.moveTop(titleBox.bottom() + 1 + titleGap());
    }
    p.setFont(tf);
    p.setPen(palette::mainText());
    drawPaintedText(p, titleBox, align | Qt::AlignVCenter,
                    QFontMetrics(tf).elidedText(title, Qt::ElideRight, box.width()));
    p.setFont(sf);
    p.setPen(palette::greyText());
    drawPaintedText(p, subtitleBox, align | Qt::AlignVCenter,
                    QFontMetrics(sf).elidedText(subtitle, Qt::ElideRight, box.width()));
}

int titleAndSubtitleHeight(int titleWeight, int inset) {
    // Uses the same fonts and gap as paintTitleAndSubtitle. A box of exactly this height puts the
    // subtitle one gap below the title, just short of the overlap test there, so the insets hold.
    // Change the fonts in both places together.
    return 2 * inset + QFontMetrics(appFont(textSize().callout, titleWeight)).height() + titleGap() +
           QFontMetrics(appFont(textSize().bodySmall, 400)).height();
}

EntryRow::EntryRow(const QString& name, Icon icon, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    // The same 64 as the height in sizeHint; with the fixed vertical policy a layout neither
    // squeezes nor stretches the row.
    setMinimumHeight(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EntryRow::setTexts(const QString& title, const QString& subtitle) {
    m_title = title;
    m_subtitle = subtitle;
    setAccessibleName(title);
    update();
}

void EntryRow::setTrailing(QWidget* widget) {
    // The widget must not be null: it is reparented to the row at once, which then owns it as its
    // parent.
    m_trailing = widget;
    widget->setParent(this);
    // Called directly because a row that already has its size may get no resize event. The handler
    // ignores its argument, so null will do.
    resizeEvent(nullptr);
}

void EntryRow::resizeEvent(QResizeEvent*) {
    if (!m_trailing)
        return;
    const QSize s = m_trailing->sizeHint();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The trailing widget sits 16 from the end edge at its hinted size, so the hint has to be
    // right by the time this runs.
    const int x = rtl ? 16 : width() - 16 - s.width();
    m_trailing->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
}

void EntryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor accent = m_destructive ? swatches().danger : AppTheme::current().colors.primary;
    if (isDown())
        p.fillRect(rect(), withAlpha(accent, accountStyle().pressedRow));
    const int side = 40;
    QRect tile(rtl ? width() - 16 - side : 16, (height() - side) / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(accent, accountStyle().iconTile));
    p.drawRoundedRect(tile, radii().control, radii().control);
    paintIcon(p, tile, m_icon, accent, 22, rtl);

    // Without a widget, 28 plus the 16 margin keeps 44 free at the end: the chevron takes 12 to 32
    // from the edge, and 12 more separate it from the text. In a row 320 wide the text gets 320 -
    // 16 - 40 - 12 - 16 - 28 = 208, from x 68 to 276, and the chevron starts at 288.
    const int trailingWidth = m_trailing ? m_trailing->sizeHint().width() + 8 : 28;
    QRect text(0, 0, width() - 16 - side - 12 - 16 - trailingWidth, height());
    text.moveLeft(rtl ? 16 + trailingWidth : 16 + side + 12);
    const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    const QFont titleFont = appFont(textSize().callout, 500);
    const QFont subFont = appFont(textSize().bodySmall, 400);
    const QFontMetrics tm(titleFont), sm(subFont);
    const bool hasSub = !m_subtitle.isEmpty();
    // The text block is centred as a whole, so a row without a subtitle has its title in the
    // middle.
    const int block = tm.height() + (hasSub ? 2 + sm.height() : 0);
    const int top = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(m_destructive ? swatches().danger : palette::mainText());
    texts.draw(p, QRect(text.left(), top, text.width(), tm.height()), align,
               elidedToPaintedWidth(titleFont, m_title, text.width()));
    if (hasSub) {
        p.setFont(subFont);
        p.setPen(palette::greyText());
        texts.draw(p, QRect(text.left(), top + tm.height() + 2, text.width(), sm.height()), align,
                   elidedToPaintedWidth(subFont, m_subtitle, text.width()));
    }
    if (!m_trailing) {
        const QRect chevron(rtl ? 12 : width() - 12 - 20, (height() - 20) / 2, 20, 20);
        paintIcon(p, chevron, Icon::chevronEnd, palette::greyText(), 20, rtl);
    }
}

namespace {
class Divider : public QWidget {
public:
    Divider(int indent) : m_indent(indent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The indent is left free on the side where reading starts; the line runs on to the other
        // edge.
        p.fillRect(QRect(rtl ? 0 : m_indent, 0, width() - m_indent, 1), accountDivider());
    }

private:
    int m_indent;
};
} // namespace

void addRowsWithDividers(QVBoxLayout* column, const QList<QWidget*>& rows, int indent) {
    for (int i = 0; i < rows.size(); ++i) {
        // No divider goes before the first row, so an empty list or a single row adds none.
        if (i > 0)
            column->addWidget(new Divider(indent));
        column->addWidget(rows[i]);
    }
}

SvgIcon::SvgIcon(int side, Icon standIn, std::function<QColor()> standInColor, QWidget* parent)
    : QWidget(parent), m_side(side), m_standIn(standIn), m_standInColor(std::move(standInColor)),
      m_renderer(new QSvgRenderer(this)) {
    setFixedSize(side, side);
    // Clicks pass through the picture to the widget it lies on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SvgIcon::~SvgIcon() = default;

bool SvgIcon::loadAsset(const QString& relativePath) {
    QFile file(AppPaths::assetPath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    return loadMarkup(QString::fromUtf8(data));
}

bool SvgIcon::loadMarkup(const QString& markup) {
    // Checked before the renderer sees the markup, so refused markup leaves the picture shown so
    // far in place.
    if (!isSelfContainedSvg(markup))
        return false;
    const bool ok = m_renderer->load(markup.toUtf8());
    update();
    return ok && m_renderer->isValid();
}

bool SvgIcon::hasPicture() const {
    return m_renderer->isValid();
}

void SvgIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_renderer->isValid()) {
        // The colour is asked for at each paint, and the secondary text grey serves when no colour
        // function was given.
        paintIcon(p, rect(), m_standIn, m_standInColor ? m_standInColor() : palette::greyText(), m_side);
        return;
    }
    QSizeF size = m_renderer->defaultSize();
    if (size.isEmpty())
        size = QSizeF(m_side, m_side);
    // The picture keeps its proportions: one of 200 by 100 in a side of 40 becomes 40 by 20 and is
    // drawn from y 10.
    size.scale(m_side, m_side, Qt::KeepAspectRatio);
    const QRectF box((m_side - size.width()) / 2, (m_side - size.height()) / 2, size.width(), size.height());
    m_renderer->render(&p, box);
}
