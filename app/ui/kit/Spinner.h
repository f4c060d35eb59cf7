#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class Tween;

// The circular progress indicator: indeterminate while no fraction is set. The colour is a
// function so it follows the theme at paint time.
class Spinner : public QWidget {
    Q_OBJECT
public:
    Spinner(int diameter, qreal stroke, QWidget* parent = nullptr);
    void setColorFunction(std::function<QColor()> color) {
        m_color = std::move(color);
        update();
    }
    void setFraction(std::optional<qreal> fraction);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_diameter;
    qreal m_stroke;
    std::function<QColor()> m_color;
    std::optional<qreal> m_fraction;
    Tween* m_spin;
};

// Paints an indeterminate arc at `phase` (0..1) in `box`; used where a spinner is drawn inline.
class QPainter;
void paintSpinnerArc(QPainter& p, const QRectF& box, qreal stroke, const QColor& color, qreal phase,
                     std::optional<qreal> fraction = std::nullopt);
