/*
 * Builds a scroll area whose column holds a hidden spinner above the rows, and turns pulling at
 * the top into a refresh request. Wheel and drag both feed pull(), which adds up the distance in
 * m_pulled. Once a refresh starts, further pulls are ignored until the owner calls
 * setRefreshing(false).
 */
#include "ui/kit/RefreshList.h"

#include "ui/kit/Spinner.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

RefreshList::RefreshList(QWidget* parent) : QScrollArea(parent), m_spinner(new Spinner(24, 2.5)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Pages scroll by wheel and drag without a bar, and their content follows the window's width
    // (rows elide or wrap rather than push the page wider than the window).
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_spinner->hide();
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addStretch();
    setWidget(content);
    // setWidget turns the fill on; the list lies on the page's own background.
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void RefreshList::setRefreshing(bool refreshing) {
    m_refreshing = refreshing;
    m_spinner->setVisible(refreshing);
    m_pulled = 0;
}

void RefreshList::pull(int distance) {
    if (m_refreshing || verticalScrollBar()->value() > 0)
        return;
    m_pulled += distance;
    if (m_pulled >= pullThreshold) {
        // Set before the signal, so a slot that finishes at once and calls setRefreshing(false)
        // has the last word.
        setRefreshing(true);
        emit refreshRequested();
    }
}

void RefreshList::wheelEvent(QWheelEvent* e) {
    // A usual wheel notch of 120 counts as 30, so the third in a row passes the threshold of 64.
    const int dy = e->angleDelta().y() / 4;
    if (dy > 0 && verticalScrollBar()->value() == 0)
        pull(dy);
    else
        m_pulled = 0;
    QScrollArea::wheelEvent(e);
}

bool RefreshList::viewportEvent(QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        m_dragStart = int(static_cast<QMouseEvent*>(e)->position().y());
        m_pulled = 0;
        break;
    case QEvent::MouseMove:
        if (m_dragStart >= 0) {
            const int y = int(static_cast<QMouseEvent*>(e)->position().y());
            // m_pulled holds what this drag has already counted, so only new distance is added:
            // pressed at 100, a move to 130 adds 30 and one to 150 adds 20. Moving back up
            // subtracts nothing.
            const int moved = y - m_dragStart - m_pulled;
            if (moved > 0)
                pull(moved);
        }
        break;
    case QEvent::MouseButtonRelease:
        m_dragStart = -1;
        m_pulled = 0;
        break;
    default:
        break;
    }
    return QScrollArea::viewportEvent(e);
}
