/*
 * Provides two labels that deal with text too long for its space. One grows in height, measuring
 * its lines with a text layout; the other stays on one line and decides at paint time whether to
 * shrink the font or cut the text. The setters of the second only store a value and repaint, so
 * they may be called in any order.
 */
#include "ui/kit/ElidedLabel.h"

#include "ui/kit/PaintedText.h"
#include "ui/kit/View.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

int wrappedTextHeight(const QString& text, const QFont& font, int width, Qt::Alignment alignment) {
    QTextLayout layout(text, font);
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line has no height until its width is set, so this comes before the sum. The width is
        // at least 1 because margins wider than the label make the room negative.
        line.setLineWidth(qMax(1, width));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up, since a height of 40.2 cut to 40 would clip the last line.
    return int(std::ceil(height));
}

int WrappedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // QLabel's margin applies on both sides, hence twice. At width 200 with contents margins of 10
    // and a margin of 4 the text gets 200 - 20 - 8 = 172.
    const int room = width - m.left() - m.right() - 2 * margin();
    return wrappedTextHeight(text(), font(), room, alignment()) + m.top() + m.bottom() + 2 * margin();
}

QSize WrappedLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    // The larger height wins, so the correction can add a missing line but never takes room away.
    return {hint.width(), qMax(hint.height(), heightForWidth(hint.width()))};
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // With the width ignored and a minimum hint of 0, a layout can make the label narrower than
    // its text, which is what lets paintEvent cut it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Tells the gallery's layout check that the text ends in an ellipsis where it is cut.
    setProperty("telvoElides", true);
}

void ElidedLabel::setColorFunction(std::function<QColor()> color) {
    m_color = std::move(color);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    m_mode = mode;
    update();
}

void ElidedLabel::setReadWhole(bool whole) {
    m_readWhole = whole;
    update();
}

void ElidedLabel::setSmallerSizes(QList<qreal> sizes) {
    m_smallerSizes = std::move(sizes);
    update();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect box = contentsRect();
    QFont face = font();
    // The label's own font is tried first. With sizes 14 and 12, 14 is used if the text then fits,
    // otherwise 12, and a text still too wide at 12 is elided in that size. The font is a local
    // copy, so the size hints do not change.
    for (auto size = m_smallerSizes.cbegin();
         QFontMetrics(face).horizontalAdvance(text()) > box.width() && size != m_smallerSizes.cend(); ++size)
        face.setPointSizeF(*size);
    p.setFont(face);
    p.setPen(m_color ? m_color() : palette().color(foregroundRole()));
    const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine;
    const QString shown = QFontMetrics(face).elidedText(text(), m_mode, box.width());
    PaintedTexts texts(this);
    texts.draw(p, box, flags, shown);
    if (m_readWhole && shown != text())
        texts.noteCut(text());
}
