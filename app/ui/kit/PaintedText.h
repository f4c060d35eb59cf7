#pragma once

#include <QRectF>
#include <QStringList>

class QPainter;
class QWidget;

// The texts one paint of a widget draws, each measured against the box it is given: when the paint
// ends, the texts that needed more room than their box replace the widget's earlier cut report
// (noteCutText), and a paint with none clears it.
class PaintedTexts {
public:
    explicit PaintedTexts(QWidget* widget) : m_widget(widget) {}
    ~PaintedTexts();
    PaintedTexts(const PaintedTexts&) = delete;
    PaintedTexts& operator=(const PaintedTexts&) = delete;

    // Draws `text` in `box` with `flags` (alignment, Qt::TextWordWrap) in the painter's font and pen.
    void draw(QPainter& p, const QRectF& box, int flags, const QString& text);
    // A text the widget had to cut by its own means (elided, or stepped down to its last size).
    void noteCut(const QString& text) { m_cut << text; }

private:
    QWidget* m_widget;
    QStringList m_cut;
};
