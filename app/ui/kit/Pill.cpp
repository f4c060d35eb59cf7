/*
 * Paints tinted pills, icon squares and chips, and holds the text helpers they draw with. Text is
 * cut in wrappedLines, which breaks it into a limited number of lines and leaves any excess in the
 * last one; the measuring helpers check that last line, and paintWrapped elides it. fitLabel picks
 * a font size and line count, and paintFittedLabel passes its result to paintWrapped or
 * paintElided. Cuts go through noteIfCut to the widget behind the painter, so a paintEvent using
 * these helpers starts with a TextPainter, which clears the previous note.
 */
#include "ui/kit/Pill.h"

#include "ui/common/Colors.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/TextFit.h"
#include "ui/kit/View.h"
#include "ui/theme/AppTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

Pill::Pill(const QString& name, const QString& text, std::optional<Icon> icon, std::function<QColor()> color,
           qreal fontSize, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_color(std::move(color)), m_font(appFont(fontSize, 600)) {
    setObjectName(name);
    setText(text);
    // sizeHint reads text(), m_font and m_icon, so the text has to be set before the size is
    // fixed.
    setFixedSize(sizeHint());
}

// The 20 is the 10 px paintEvent takes off each side; an icon adds 16 px and its gap. An advance
// of 41.3 with an icon gives 42 + 20 + 20 = 82, and paintEvent takes the same 40 off again,
// leaving 42 for the label. Change the numbers in both places together.
QSize Pill::sizeHint() const {
    // Unrounded: a rounded width cut the label by a pixel.
    const int w = int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(text()))) + 20 + (m_icon ? 20 : 0);
    return {w, 28};
}

void Pill::setOutlined(bool on) {
    m_outlined = on;
    update();
}

void Pill::setPaintOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

void Pill::paintEvent(QPaintEvent*) {
    TextPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QColor c = m_color();
    p.setPen(m_outlined ? QPen(withAlpha(c, 0.6), 1) : Qt::NoPen);
    p.setBrush(withAlpha(c, 0.15));
    // The half pixel inset keeps the 1 px outline, which is centred on the path, inside the
    // widget; 14 is half the fixed height, so the ends are round.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRect inner = rect().adjusted(10, 0, -10, 0);
    if (m_icon) {
        const QRect box(rtl ? inner.right() - 16 : inner.left(), (height() - 16) / 2, 16, 16);
        paintIcon(p, box, *m_icon, c, 16, rtl);
        // The label gives up the icon's 20 px on the leading side, which is the right one in a
        // right-to-left layout.
        inner.adjust(rtl ? 0 : 20, 0, rtl ? -20 : 0, 0);
    }
    paintElided(p, inner, text(), m_font, c, Qt::AlignCenter);
}

TintedIcon::TintedIcon(Icon icon, std::function<QColor()> color, TintedIconLook look, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(std::move(color)), m_look(look) {
    setFixedSize(look.side, look.side);
}

void TintedIcon::setSign(const QString& sign) {
    m_sign = sign;
    update();
}

void TintedIcon::setIcon(Icon icon) {
    m_icon = icon;
    // paintEvent prefers a sign over the icon, so a sign left in place would hide the new icon.
    m_sign.clear();
    update();
}

void TintedIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = m_color();
    if (m_look.tint > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(c, m_look.tint));
        p.drawRoundedRect(QRectF(rect()), m_look.radius, m_look.radius);
    }
    if (!m_sign.isEmpty()) {
        // Its destructor replaces the widget's cut report when this block returns, which is why a
        // plain QPainter is enough here.
        PaintedTexts texts(this);
        p.setFont(appFont(m_look.signSize, 400));
        p.setPen(c);
        texts.draw(p, rect(), Qt::AlignCenter, m_sign);
        return;
    }
    paintIcon(p, QRectF(rect()), m_icon, c, m_look.iconSize, layoutDirection() == Qt::RightToLeft);
}

TextPainter::TextPainter(QWidget* widget) : QPainter(widget) {
    noteCutText(widget, QString());
}

// Leaves `font` and `color` set on the painter; a caller that paints on must set its own.
void paintElided(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                 Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
    p.drawText(box, int(align), shown);
    noteIfCut(p, text, shown);
}

// Any difference between the two strings counts as a cut. When the painter's device is not a
// widget, nothing is noted.
void noteIfCut(QPainter& p, const QString& text, const QString& shown) {
    // The painter's device is the widget even while it is grabbed into an image.
    if (shown != text)
        if (auto* widget = dynamic_cast<QWidget*>(p.device()))
            notePaintedCut(widget, text);
}

namespace {
// The lines `text` breaks into at `width`, at most `maxLines`: the last one takes the rest of the
// text, which may be wider than `width`.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line has no length until it is given a width, so this comes before textLength is
        // read.
        line.setLineWidth(width);
        // With maxLines 2, "one two three four" breaking after "two" gives "one two" and "three
        // four", however wide the second is. Callers detect overflow by measuring that last line.
        // maxLines must be at least 1: at 0 this test never matches and the count is unlimited.
        if (int(lines.size()) == maxLines - 1) {
            lines << text.mid(line.textStart()).trimmed();
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}
} // namespace

int wrappedLineCount(const QString& text, const QFont& font, int width, int maxLines) {
    return std::max(1, int(wrappedLines(text, font, width, maxLines).size()));
}

bool fitsWrapped(const QString& text, const QFont& font, int width, int maxLines) {
    const QFontMetrics fm(font);
    const QStringList lines = wrappedLines(text, font, width, maxLines);
    // The wrap mode may break inside a word that is wider than the line, which the line widths
    // would not reveal, so each word is measured by itself.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > width)
            return false;
    // Only the last line can hold more than its share. At width 100 with maxLines 2, three words
    // of 60 px give one word, then two words of over 120 px together: no fit.
    return lines.isEmpty() || fm.horizontalAdvance(lines.last()) <= width;
}

QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines) {
    const QStringList lines = wrappedLines(text, font, width, maxLines);
    const QFontMetrics fm(font);
    if (lines.isEmpty() || fm.horizontalAdvance(lines.last()) <= width)
        return text;
    QStringList shown = lines.mid(0, lines.size() - 1);
    shown << fm.elidedText(lines.last(), Qt::ElideRight, width);
    return shown.join(u' ');
}

void paintWrapped(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment align, int maxLines) {
    const QFontMetrics fm(font);
    const QStringList lines = wrappedLines(text, font, box.width(), maxLines);
    p.setFont(font);
    p.setPen(color);
    const int lineH = fm.lineSpacing();
    // Two lines of 18 px in a box 50 px high start 7 px below its top. Lines taller than the box
    // together start above it.
    int y = box.top() + (box.height() - lineH * int(lines.size())) / 2;
    // Top alignment counts only when the centre flag is not set as well.
    if (!(align & Qt::AlignVCenter) && (align & Qt::AlignTop))
        y = box.top();
    // The vertical flag has done its work in y; within its own strip each line is centred.
    const Qt::Alignment across = (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    // Collects the lines as painted, to compare with the unelided lines below: wrapping alone is
    // no cut, only an elided last line is.
    QString shown;
    for (int i = 0; i < int(lines.size()); ++i) {
        const bool last = i == int(lines.size()) - 1;
        const QString line = last ? fm.elidedText(lines[i], Qt::ElideRight, box.width()) : lines[i];
        p.drawText(QRect(box.left(), y, box.width(), lineH), int(across), line);
        shown += (i ? QStringLiteral(" ") : QString()) + line;
        y += lineH;
    }
    // The note names the whole text, not its lines.
    noteIfCut(p, text, shown == lines.join(u' ') ? text : shown);
}

LabelFit fitLabel(const QString& text, qreal largest, qreal smallest, int weight, const QSize& room,
                  int maxLines) {
    // Measured unrounded and as drawn: a rounded width or the bare advance still cut by a pixel.
    const auto oneLine = [&](qreal size) {
        return paintedTextWidth(appFont(size, weight), text) <= room.width();
    };
    const qreal single = fittedTextSize(largest, smallest, oneLine);
    // The search hands back a size even if none passed, so the result is tested again before one
    // line is accepted.
    if (maxLines < 2 || oneLine(single))
        return {appFont(single, weight), 1};
    // How many lines the room's height holds at this size, up to maxLines: 40 px holds two at a
    // spacing of 16 but one at 21. The inner max avoids a division by zero.
    const auto linesAt = [&](qreal size) {
        return std::min(maxLines,
                        room.height() / std::max(1, QFontMetrics(appFont(size, weight)).lineSpacing()));
    };
    // Sizes at which only one line fits in the height are refused, as one line has already failed.
    const auto wrapped = [&](qreal size) {
        return linesAt(size) >= 2 && fitsWrapped(text, appFont(size, weight), room.width(), linesAt(size));
    };
    const qreal several = fittedTextSize(largest, smallest, wrapped);
    // linesAt is 0 in a room lower than one line; the label still gets a line, which
    // paintFittedLabel then elides.
    return {appFont(several, weight), std::max(1, linesAt(several))};
}

LabelFit paintFittedLabel(QPainter& p, const QRect& box, const QString& text, qreal largest, qreal smallest,
                          int weight, const QColor& color, Qt::Alignment align, int maxLines) {
    const LabelFit fit = fitLabel(text, largest, smallest, weight, box.size(), maxLines);
    if (fit.lines > 1)
        paintWrapped(p, box, text, fit.font, color, align, fit.lines);
    else
        paintElided(p, box, text, fit.font, color, align);
    return fit;
}

// Must measure in the font paintChip draws with; the 20 is 10 px of padding at each side.
int chipWidth(const QString& text) {
    return QFontMetrics(appFont(12, 500)).horizontalAdvance(text) + 20;
}

int paintChip(QPainter& p, const QRect& box, const QString& text, const QColor& color, qreal radius,
              bool alignEnd) {
    const int w = chipWidth(text);
    // QRect::right() is the last pixel inside, hence the + 1: in a box from 0 to 99 a chip 30 wide
    // starts at 70 and ends at 99.
    QRect chip(alignEnd ? box.right() - w + 1 : box.left(), box.top() + (box.height() - 22) / 2, w, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(color, 0.15));
    p.drawRoundedRect(chip, radius, radius);
    p.setFont(appFont(12, 500));
    p.setPen(color);
    p.drawText(chip, Qt::AlignCenter, text);
    // A chip wider than its room runs over what lies beside it.
    if (w > box.width())
        noteIfCut(p, text, QString());
    return w;
}
