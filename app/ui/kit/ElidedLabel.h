#pragma once

#include <QLabel>
#include <QList>

#include <functional>

// The height of `text` broken into lines at `width` the way a text layout paints it, in the faces
// it is painted with (a fallback face's taller lines included).
int wrappedTextHeight(const QString& text, const QFont& font, int width, Qt::Alignment alignment = {});

// A word-wrapped label whose height for a width is measured the way its text is painted: the lines
// a text layout breaks it into at that width. QLabel's own estimate can come out a line short for a
// script drawn in a fallback face (Persian, Arabic), and the text is then cut at the bottom.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
};

// A one-line label that ends in an ellipsis when it does not fit, instead of widening its row or
// clipping the start of a trailing-aligned text. It keeps QLabel's font, palette and alignment;
// a colour function, when set, is read each time it paints.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    void setColorFunction(std::function<QColor()> color);
    // Where the text is cut: at its end (the default) or in its middle (an address or a number whose
    // start and end both tell it apart).
    void setElideMode(Qt::TextElideMode mode);
    // The text is a message meant to be read whole, not a long name: a cut is noted for the gallery.
    void setReadWhole(bool whole);
    // Smaller point sizes to step down through, largest first, before the text is cut.
    void setSmallerSizes(QList<qreal> sizes);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<QColor()> m_color;
    Qt::TextElideMode m_mode = Qt::ElideRight;
    bool m_readWhole = false;
    QList<qreal> m_smallerSizes;
};
