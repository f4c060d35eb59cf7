#pragma once

#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"
#include "ui/kit/View.h"

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

class QPainter;

#include <functional>
#include <optional>

class QSvgRenderer;
class QVBoxLayout;

// The account pages' dividers.
QColor accountDivider();
// The same padding on every side: inside a card, round a page.
QMargins cardPadding();
QMargins pagePadding();
// A two-line row text: the title `inset` below the top of `box`, the subtitle `inset` above its
// bottom, each elided to the box's width, aligned to the reading direction.
void paintTitleAndSubtitle(QPainter& p, const QRect& box, bool rtl, const QString& title, int titleWeight,
                           const QString& subtitle, int inset);
// The height those two lines need with `inset` above and below.
int titleAndSubtitleHeight(int titleWeight, int inset);

// One menu row: an icon on a rounded tinted square, the title above the dimmer subtitle, and a
// trailing chevron (or a widget in its place). Destructive rows are red.
class EntryRow : public QAbstractButton {
    Q_OBJECT
public:
    EntryRow(const QString& name, Icon icon, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    void setIcon(Icon icon) {
        m_icon = icon;
        update();
    }
    void setDestructive(bool on) {
        m_destructive = on;
        update();
    }
    // A widget at the end instead of the chevron (a switch).
    void setTrailing(QWidget* widget);
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override { return {320, 64}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Icon m_icon;
    QString m_title;
    QString m_subtitle;
    bool m_destructive = false;
    QWidget* m_trailing = nullptr;
};

// Adds the rows to `column` with a thin divider between each two (indented to the text column).
void addRowsWithDividers(QVBoxLayout* column, const QList<QWidget*>& rows, int indent = 68);

// An SVG picture (an asset file or inline markup) drawn scaled to fit; while it has none, the
// stand-in icon in its colour.
class SvgIcon : public QWidget {
    Q_OBJECT
public:
    SvgIcon(int side, Icon standIn, std::function<QColor()> standInColor, QWidget* parent = nullptr);
    ~SvgIcon() override;
    // False when the file is missing or not a picture.
    bool loadAsset(const QString& relativePath);
    // Refuses markup that is not self-contained (scripts, external references).
    bool loadMarkup(const QString& markup);
    bool hasPicture() const;
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_side;
    Icon m_standIn;
    std::function<QColor()> m_standInColor;
    QSvgRenderer* m_renderer;
};
