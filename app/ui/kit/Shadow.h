#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

// A soft shadow under a rounded box, painted from a blurred mask. Masks are cached by size,
// radius, blur and spread, so a repaint costs one image draw. Used instead of
// QGraphicsDropShadowEffect, which re-renders the whole widget on every paint.
void paintShadow(QPainter& painter, const QRectF& box, qreal radius, const QColor& color, qreal blur,
                 qreal spread = 0, QPointF offset = {});
