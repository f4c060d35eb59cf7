#pragma once

#include <QMargins>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

// A page's or sheet's main action pinned under its scrolling content: a fixed footer outside the
// scroll area, so the action stays in view whatever the length of the content or of its language.
// A hairline along its top shows while content runs on under it.
class ActionFooter : public QWidget {
    Q_OBJECT
public:
    ActionFooter(QScrollArea* above, const QMargins& margins, QWidget* parent = nullptr);
    // Puts `action` in the footer, under the ones already there.
    void addAction(QWidget* action);
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QScrollArea* m_above;
    QVBoxLayout* m_column;
};
