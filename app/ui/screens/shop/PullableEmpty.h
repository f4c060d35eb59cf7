#pragma once

#include "ui/kit/Icons.h"
#include "ui/kit/RefreshList.h"

class EmptyState;
class PrimaryButton;

// A list's empty or failed view inside a list that can be pulled to load again; after a failure it
// also offers a retry button. `name` prefixes the object names (".empty", ".retry").
class PullableEmpty : public RefreshList {
    Q_OBJECT
public:
    PullableEmpty(const QString& name, Icon icon, QWidget* parent = nullptr);
    void present(const QString& title, const QString& hint, bool failed);
    void setRetryText(const QString& text);
    void restyle();
    EmptyState* empty() const { return m_empty; }

signals:
    void retryRequested();

private:
    EmptyState* m_empty;
    PrimaryButton* m_retry;
};

// Paints `text` in `box` with one line cut with an ellipsis.
class QPainter;
void paintElided(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                 Qt::Alignment align);
// A chip: the text in `color` on `color` at 15 %; returns its width.
int paintChip(QPainter& p, const QRect& box, const QString& text, const QColor& color, qreal radius,
              bool alignEnd);
int chipWidth(const QString& text);
