#include "ui/kit/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Tells the gallery's layout check that the text ends in an ellipsis where it is cut.
    setProperty("telvoElides", true);
}

void ElidedLabel::setColorFunction(std::function<QColor()> color) {
    m_color = std::move(color);
    update();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color ? m_color() : palette().color(foregroundRole()));
    const QRect box = contentsRect();
    const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine;
    p.drawText(box, flags, fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}
