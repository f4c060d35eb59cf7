#include "ui/kit/PaintedText.h"

#include "ui/kit/View.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

namespace {
// The report each widget's paint gathers (one UI thread).
QHash<const QWidget*, PaintedTexts*>& reports() {
    static QHash<const QWidget*, PaintedTexts*> r;
    return r;
}

// Measured as drawn: the room the text's lines need at the box's width. A single line only needs
// its width: a fallback face (Chinese, Arabic) makes the line taller than the box sized to the
// primary face's height without cutting its glyphs, while a line that wraps past the box's bottom
// loses its last lines.
bool needsMoreRoom(const QPainter& p, const QRectF& box, int flags, const QString& text) {
    const QFontMetricsF fm(p.font());
    const QRectF needed = fm.boundingRect(box, flags, text);
    if (needed.width() > box.width() + 1)
        return true;
    if (needed.height() <= box.height() + 1)
        return false;
    const QRectF oneLine = fm.boundingRect(box, flags & ~int(Qt::TextWordWrap), text);
    return needed.height() > oneLine.height() + 1;
}
} // namespace

PaintedTexts::PaintedTexts(QWidget* widget) : m_widget(widget), m_outer(reports().value(widget)) {
    reports().insert(widget, this);
}

PaintedTexts::~PaintedTexts() {
    if (m_outer) {
        // A report gathered inside another paint of the same widget joins the outer one.
        reports().insert(m_widget, m_outer);
        m_outer->m_cut << m_cut;
        return;
    }
    reports().remove(m_widget);
    noteCutText(m_widget, m_cut.join(QStringLiteral(" | ")));
}

PaintedTexts* PaintedTexts::active(const QWidget* widget) {
    return widget ? reports().value(widget) : nullptr;
}

void PaintedTexts::draw(QPainter& p, const QRectF& box, int flags, const QString& text, QRectF* used) {
    if (text.isEmpty()) {
        if (used)
            *used = QRectF(box.topLeft(), QSizeF());
        return;
    }
    if (needsMoreRoom(p, box, flags, text))
        m_cut << text;
    p.drawText(box, flags, text, used);
}

void drawPaintedText(QPainter& p, const QRectF& box, int flags, const QString& text, QRectF* used) {
    // The painter's device is the widget even while it is grabbed into an image.
    auto* widget = dynamic_cast<QWidget*>(p.device());
    if (PaintedTexts* texts = PaintedTexts::active(widget)) {
        texts->draw(p, box, flags, text, used);
        return;
    }
    if (widget && !text.isEmpty() && needsMoreRoom(p, box, flags, text))
        noteCutText(widget, text);
    p.drawText(box, flags, text, used);
}

void notePaintedCut(QWidget* widget, const QString& text) {
    if (PaintedTexts* texts = PaintedTexts::active(widget))
        texts->noteCut(text);
    else
        noteCutText(widget, text);
}

qreal paintedTextWidth(const QFont& font, const QString& text) {
    if (text.isEmpty())
        return 0;
    // Laid out as drawText lays it out, which the cut report measures too.
    const qreal far = QWIDGETSIZE_MAX;
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, far, far), Qt::AlignLeft | Qt::AlignTop, text)
        .width();
}

QString elidedToPaintedWidth(const QFont& font, const QString& text, qreal width) {
    const QFontMetricsF fm(font);
    QString shown = fm.elidedText(text, Qt::ElideRight, width);
    // The advance the elision goes by leaves out what the glyphs set past it: a pixel narrower
    // each time until the line as drawn fits.
    for (qreal room = width - 1; room > 0 && paintedTextWidth(font, shown) > width; room -= 1)
        shown = fm.elidedText(text, Qt::ElideRight, room);
    return shown;
}
