#include "ui/kit/ElidedLabel.h"

#include "ui/kit/View.h"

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

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    m_mode = mode;
    update();
}

void ElidedLabel::setReadWhole(bool whole) {
    m_readWhole = whole;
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
    const QString shown = fontMetrics().elidedText(text(), m_mode, box.width());
    p.drawText(box, flags, shown);
    if (m_readWhole)
        noteCutText(this, shown == text() ? QString() : text());
}
