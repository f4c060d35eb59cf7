/*
 * Lets the user choose a colour by dragging in a saturation and value area or along a hue bar.
 * Hue, saturation and value are the working state, and both painting and picking use the same two
 * rectangles, so the thumbs stay where the pointer put them. setColor fills that state silently,
 * while pickAt changes it and emits the new colour.
 */
#include "ui/kit/HsvPicker.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

HsvPicker::HsvPicker(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("colorPicker.area"));
    setMinimumSize(200, 200);
    setCursor(Qt::CrossCursor);
}

void HsvPicker::setColor(const QColor& color) {
    m_color = color;
    const QColor hsv = color.toHsv();
    // Greys have no hue and report -1. Keeping the old hue leaves the slider where it was when the
    // colour passes through grey, white or black.
    if (hsv.hsvHueF() >= 0)
        m_hue = hsv.hsvHueF();
    m_sat = hsv.hsvSaturationF();
    m_val = hsv.valueF();
    update();
}

QRectF HsvPicker::areaRect() const {
    return QRectF(0, 0, width(), width() * 0.7);
}

// At width 300 the area ends at 210 and the bar covers x 12 to 288 and y 230 to 244. The side
// margin of 12 leaves room for the thumb, whose radius and half its outline come to 11.5.
QRectF HsvPicker::hueRect() const {
    const QRectF a = areaRect();
    return QRectF(12, a.bottom() + 20, width() - 24, 14);
}

void HsvPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF a = areaRect();
    // Saturation left to right, value top to bottom: white-to-hue, then transparent-to-black.
    QLinearGradient sat(a.topLeft(), a.topRight());
    sat.setColorAt(0, Qt::white);
    sat.setColorAt(1, QColor::fromHsvF(m_hue, 1, 1));
    p.fillRect(a, sat);
    QLinearGradient val(a.topLeft(), a.bottomLeft());
    val.setColorAt(0, Qt::transparent);
    val.setColorAt(1, Qt::black);
    p.fillRect(a, val);
    const QRectF h = hueRect();
    QLinearGradient hue(h.topLeft(), h.topRight());
    // Seven stops a sixth apart, from red round to red. The last hue is 0.9999, the same upper
    // limit that pickAt uses.
    for (int i = 0; i <= 6; ++i)
        hue.setColorAt(i / 6.0, QColor::fromHsvF(std::min(i / 6.0, 0.9999), 1, 1));
    p.setPen(Qt::NoPen);
    p.setBrush(hue);
    p.drawRoundedRect(h, 7, 7);
    const auto thumb = [&](QPointF c, const QColor& fill) {
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(fill);
        p.drawEllipse(c, 10, 10);
    };
    thumb(QPointF(a.left() + m_sat * a.width(), a.top() + (1 - m_val) * a.height()), m_color);
    thumb(QPointF(h.left() + m_hue * h.width(), h.center().y()), QColor::fromHsvF(m_hue, 1, 1));
}

// Positions are clamped, so a drag that leaves the widget stays at the nearest edge. At width 300
// a point at (150, 105) in the area gives saturation 0.5 and value 0.5; x 150 on the bar gives hue
// 138 / 276 = 0.5.
void HsvPicker::pickAt(QPointF pos, bool onHue) {
    if (onHue) {
        const QRectF h = hueRect();
        m_hue = std::clamp((pos.x() - h.left()) / h.width(), 0.0, 0.9999);
    } else {
        const QRectF a = areaRect();
        m_sat = std::clamp((pos.x() - a.left()) / a.width(), 0.0, 1.0);
        m_val = 1 - std::clamp((pos.y() - a.top()) / a.height(), 0.0, 1.0);
    }
    m_color = QColor::fromHsvF(m_hue, m_sat, m_val).toRgb();
    update();
    emit colorPicked(m_color);
}

void HsvPicker::mousePressEvent(QMouseEvent* e) {
    // The part is chosen at the press and kept for the whole drag, so crossing from the area to
    // the bar does not switch. The gap between them counts as the bar.
    m_dragHue = e->position().y() > areaRect().bottom();
    pickAt(e->position(), m_dragHue);
}

void HsvPicker::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton)
        pickAt(e->position(), m_dragHue);
}
