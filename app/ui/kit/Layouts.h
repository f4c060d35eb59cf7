#pragma once

#include <QMargins>

class QAbstractScrollArea;
class QColor;
class QLabel;
class QLayout;
class QScrollArea;
class QString;
class QVBoxLayout;
class QWidget;

// Empties `layout` and the layouts inside it. Each widget leaves the tree at once (hidden, without a
// parent), so the rows rebuilt in its place are the only ones found and shown; it is deleted once
// control returns to the event loop.
void clearLayout(QLayout* layout);

// A plain-text label with an object name, wrapping its text unless told otherwise.
QLabel* plainLabel(QWidget* parent, const QString& name, bool wrap = true);
// A label showing `text` in the app's font of `size` points and CSS `weight`, in `color`; with an
// object name when one is given.
QLabel* styledLabel(const QString& text, qreal size, int weight, const QColor& color,
                    QWidget* parent = nullptr);
QLabel* styledLabel(const QString& text, qreal size, int weight, const QColor& color, const QString& name);

// A thin rounded vertical bar over a transparent track, and no horizontal one.
void thinScrollBars(QAbstractScrollArea* area);
// Lets the painted background show through a scroll area and its page; its bar is thin.
void seeThroughScroll(QScrollArea* scroll, QWidget* page);

// A page that scrolls under a see-through area; its column holds the content.
struct ScrollPage {
    QScrollArea* scroll;
    QWidget* body;
    QVBoxLayout* column;
};
// The column has the given margins, and the given spacing (the style's when negative).
ScrollPage seeThroughScrollPage(const QMargins& margins, int spacing = -1);
