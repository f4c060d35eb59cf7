#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>

class QFont;
class QPainter;
class QWidget;

// The texts one paint of a widget draws, each measured against the box it is given: when the paint
// ends, the texts that needed more room than their box replace the widget's earlier cut report
// (noteCutText), and a paint with none clears it. While it lives, the kit's painting helpers
// (paintElided, paintWrapped, paintChip) add the texts they cut to it.
class PaintedTexts {
public:
    explicit PaintedTexts(QWidget* widget);
    ~PaintedTexts();
    PaintedTexts(const PaintedTexts&) = delete;
    PaintedTexts& operator=(const PaintedTexts&) = delete;

    // Draws `text` in `box` with `flags` (alignment, Qt::TextWordWrap) in the painter's font and pen;
    // `used`, when given, receives the room the text took.
    void draw(QPainter& p, const QRectF& box, int flags, const QString& text, QRectF* used = nullptr);
    // A text the widget had to cut by its own means (elided, or stepped down to its last size).
    void noteCut(const QString& text) { m_cut << text; }

    // The report of the paint `widget` is in, if one is gathered.
    static PaintedTexts* active(const QWidget* widget);

private:
    QWidget* m_widget;
    PaintedTexts* m_outer;
    QStringList m_cut;
};

// Draws `text` as PaintedTexts::draw does, in the report of the paint the painter's widget is in; a
// helper that paints into a widget it does not own uses it. Without a report it notes a cut itself.
void drawPaintedText(QPainter& p, const QRectF& box, int flags, const QString& text, QRectF* used = nullptr);

// Notes `text` as cut in the report of the paint `widget` is in, else on the widget itself.
void notePaintedCut(QWidget* widget, const QString& text);

// The width one line of `text` takes as drawn in `font`: its advance and what the glyphs of a
// shaped script (Arabic, Persian, marks above Vietnamese) set past it, as the cut report measures.
// A box for a painted line is sized from it.
qreal paintedTextWidth(const QFont& font, const QString& text);
// `text` cut with an ellipsis so that it takes at most `width` as drawn.
QString elidedToPaintedWidth(const QFont& font, const QString& text, qreal width);
