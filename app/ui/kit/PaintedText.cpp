#include "ui/kit/PaintedText.h"

#include "ui/kit/View.h"

#include <QFontMetricsF>
#include <QPainter>

PaintedTexts::~PaintedTexts() {
    noteCutText(m_widget, m_cut.join(QStringLiteral(" | ")));
}

void PaintedTexts::draw(QPainter& p, const QRectF& box, int flags, const QString& text) {
    if (text.isEmpty())
        return;
    // Measured as drawn: the room the text's lines need at the box's width.
    const QRectF needed = QFontMetricsF(p.font()).boundingRect(box, flags, text);
    if (needed.height() > box.height() + 1 || needed.width() > box.width() + 1)
        m_cut << text;
    p.drawText(box, flags, text);
}
