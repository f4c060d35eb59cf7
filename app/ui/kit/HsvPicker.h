#pragma once

#include <QColor>
#include <QWidget>

// A saturation/value area above a hue slider (no alpha); the thumb is filled with the colour.
// The area is 70 % of the width high; the slider sits under it.
class HsvPicker : public QWidget {
    Q_OBJECT
public:
    explicit HsvPicker(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    // Shows `color` without emitting colorPicked.
    void setColor(const QColor& color);
    QRectF areaRect() const;
    QRectF hueRect() const;
    QSize sizeHint() const override { return {300, 300}; }

signals:
    void colorPicked(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    void pickAt(QPointF pos, bool onHue);
    QColor m_color;
    qreal m_hue = 0, m_sat = 0, m_val = 1;
    bool m_dragHue = false;
};
