/*
 * Paints a bottom sheet's background and its optional drag handle. The setters store a value and
 * ask for a repaint; the colours, the handle's measures and the default corner radius are read
 * from the current theme at each paint.
 */
#include "ui/kit/SheetSurface.h"

#include "ui/theme/AppTheme.h"

#include <QPainter>
#include <QPainterPath>

SheetSurface::SheetSurface(QWidget* parent) : View(parent) {}

void SheetSurface::setHandleShown(bool shown) {
    m_handle = shown;
    update();
}

void SheetSurface::setCornerRadius(qreal radius) {
    m_radius = radius;
    update();
}

void SheetSurface::paintEvent(QPaintEvent*) {
    const SheetStyle& look = AppTheme::current().sheet;
    // Zero is a real radius and gives square corners; only a negative value falls back to the
    // theme's.
    const qreal radius = m_radius >= 0 ? m_radius : look.radius;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath path;
    // The outline starts and ends at the bottom corners, which stay square; only the top two are
    // curved.
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(look.fill);
    p.drawPath(path);
    if (m_handle) {
        p.setBrush(look.handle);
        p.drawRoundedRect(QRectF(r.center().x() - look.handleSize.width() / 2, look.handleTop,
                                 look.handleSize.width(), look.handleSize.height()),
                          look.handleSize.height() / 2, look.handleSize.height() / 2);
    }
}
