/*
 * Builds labels and see-through scroll areas, and empties layouts so they can be filled again. The
 * functions keep no state of their own: they set up what they are handed or return new widgets for
 * the caller to place. seeThroughScrollPage() runs through the other two scroll helpers, so its
 * bar and background match an area set up by hand with them.
 */
#include "ui/kit/Layouts.h"

#include "ui/common/Colors.h"
#include "ui/kit/View.h"
#include "ui/theme/AppTheme.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            // The call may come from a signal of this very widget, which must then outlive the
            // handler.
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // The item is the inner layout itself: emptied here, deleted below.
            clearLayout(inner);
        }
        // For a widget the item is just a wrapper, so this leaves the widget itself to
        // deleteLater(); a spacer is freed here.
        delete item;
    }
}

QLabel* plainLabel(QWidget* parent, const QString& name, bool wrap) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(wrap);
    // Text such as "<b>" is shown as typed instead of being taken for markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* styledLabel(const QString& text, qreal size, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    styleLabel(l, size, weight, color);
    return l;
}

QLabel* styledLabel(const QString& text, qreal size, int weight, const QColor& color, const QString& name) {
    // Four arguments pick the overload with the optional parent, so the label starts without one
    // and belongs to the caller until a layout or parent takes it.
    QLabel* l = styledLabel(text, size, weight, color);
    l->setObjectName(name);
    return l;
}

void thinScrollBars(QAbstractScrollArea* area) {
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The handle's colour is written into the sheet as text, so a changed colour shows only after
    // another call.
    area->verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(cssColor(swatches().scrollHandle)));
}

void seeThroughScroll(QScrollArea* scroll, QWidget* page) {
    thinScrollBars(scroll);
    // Area, viewport and page lie on top of each other; a single opaque one would hide the
    // background.
    for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), page}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
}

ScrollPage seeThroughScrollPage(const QMargins& margins, int spacing) {
    auto* scroll = new QScrollArea;
    auto* body = new QWidget;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Must follow setWidget(), which turns the body's background filling on again.
    seeThroughScroll(scroll, body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(margins);
    // Zero is a real spacing, so only negative values leave the style's own.
    if (spacing >= 0)
        column->setSpacing(spacing);
    return {scroll, body, column};
}
