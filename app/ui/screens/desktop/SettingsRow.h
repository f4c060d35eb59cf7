#pragma once

#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"

#include <QAbstractButton>

class QAbstractScrollArea;
class QScrollArea;
class QVBoxLayout;
class View;
class PageHeader;

// The page look the settings, rules and About pages share: the themed background with the window's
// top inset and the header; returns the column below the header.
QVBoxLayout* pageWithHeader(View* view, PageHeader* header);

// One row of a settings card: the icon in a 40 x 40 rounded square, title and subtitle, and at the
// end a chevron (the whole row is tappable) or a widget of its own (a switch).
class SettingsRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingsRow(const QString& name, Icon icon, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    QString subtitle() const { return m_subtitle; }
    // Replaces the chevron; the row then no longer reacts to taps itself.
    void setTrailing(QWidget* widget);
    void restyle() { update(); }
    // A long subtitle wraps onto a second line (the rest elided) and the row grows to hold it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

    void paintEvent(QPaintEvent*) override;

private:
    int heightFor(int width) const;
    void fitHeight();
    int textWidth(int rowWidth) const;
    QStringList subtitleLines(int rowWidth) const;

    Icon m_icon;
    QString m_subtitle;
    QWidget* m_trailing = nullptr;
};

// A hairline between rows.
class RowDivider : public QWidget {
public:
    explicit RowDivider(int inset = 0, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_inset;
};
