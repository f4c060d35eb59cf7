/*
 * Stacks actions in a column below a scroll area and draws a top line that depends on that area's
 * scroll position.
 */
#include "ui/kit/ActionFooter.h"

#include "ui/theme/AppTheme.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

ActionFooter::ActionFooter(QScrollArea* above, const QMargins& margins, QWidget* parent)
    : QWidget(parent), m_above(above), m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(margins);
    m_column->setSpacing(AppTheme::current().spacing.compact);
    QScrollBar* bar = above->verticalScrollBar();
    // The line depends on position and range, so content that grows without being scrolled must
    // trigger a repaint too.
    connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(bar, &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
}

void ActionFooter::addAction(QWidget* action) {
    m_column->addWidget(action);
}

void ActionFooter::paintEvent(QPaintEvent*) {
    const QScrollBar* bar = m_above->verticalScrollBar();
    // Content that fits has value and maximum both 0, so no line is drawn.
    if (bar->value() >= bar->maximum())
        return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), AppTheme::current().colors.divider);
}
