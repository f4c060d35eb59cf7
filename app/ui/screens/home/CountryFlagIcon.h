#pragma once

#include <QWidget>

class QPainter;

// The round flag of a node name: the country's icon among the assets, else the name's own flag
// emoji in a tinted circle, else an empty box of the size.
class CountryFlagIcon : public QWidget {
    Q_OBJECT
public:
    CountryFlagIcon(const QString& text, qreal size, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    // What is drawn: "icon", "emoji" or "none".
    QString drawnKind() const;

    QSize sizeHint() const override;
    // Paints the flag of `text` into the square `box` as the icon does; false when it has none.
    static bool paintFlag(QPainter& p, const QRectF& box, const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    qreal m_size;
};
