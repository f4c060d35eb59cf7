#pragma once

#include <QLabel>

#include <functional>

// A one-line label that ends in an ellipsis when it does not fit, instead of widening its row or
// clipping the start of a trailing-aligned text. It keeps QLabel's font, palette and alignment;
// a colour function, when set, is read each time it paints.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    void setColorFunction(std::function<QColor()> color);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<QColor()> m_color;
};
