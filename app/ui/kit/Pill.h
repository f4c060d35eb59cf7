#pragma once

#include "ui/kit/Icons.h"

#include <QAbstractButton>
#include <QPainter>

#include <functional>
#include <optional>

// A rounded pill tinted with one colour, its label (and an optional leading icon) in that colour.
// The colour is read each time it paints.
class Pill : public QAbstractButton {
    Q_OBJECT
public:
    Pill(const QString& name, const QString& text, std::optional<Icon> icon, std::function<QColor()> color,
         qreal fontSize = 12, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setOutlined(bool on);
    void setPaintOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<Icon> m_icon;
    std::function<QColor()> m_color;
    QFont m_font;
    bool m_outlined = false;
    qreal m_opacity = 1;
};

// An icon (or a short sign such as a currency symbol) on a rounded square tinted with its colour.
// A tint of 0 paints the icon alone; a radius of half the side makes a circle.
struct TintedIconLook {
    int side = 40;
    qreal iconSize = 22;
    qreal tint = 0.15;
    qreal radius = 10;
    qreal signSize = 22; // the point size of a sign
};

class TintedIcon : public QWidget {
    Q_OBJECT
public:
    TintedIcon(Icon icon, std::function<QColor()> color, TintedIconLook look = {}, QWidget* parent = nullptr);
    // A sign in place of the icon.
    void setSign(const QString& sign);
    void setIcon(Icon icon);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Icon m_icon;
    QString m_sign;
    std::function<QColor()> m_color;
    TintedIconLook m_look;
};

// The painter of a widget that paints its texts with the helpers below: it clears the widget's cut
// note before anything is painted, so a text that was cut once and fits now is no longer reported.
class TextPainter : public QPainter {
public:
    explicit TextPainter(QWidget* widget);
};

// Paints `text` in `box` on one line, cut with an ellipsis (and noted on the widget if it is cut).
void paintElided(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                 Qt::Alignment align);
// Paints `text` in `box` on up to `maxLines` lines, broken between words (inside a word only where one
// is wider than the box), the last line cut with an ellipsis; the lines sit in the middle of the box
// unless `align` asks for the top.
void paintWrapped(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment align, int maxLines);
// How many lines (up to `maxLines`) `text` takes at `width`, and whether it fits in them whole,
// no word broken.
int wrappedLineCount(const QString& text, const QFont& font, int width, int maxLines);
bool fitsWrapped(const QString& text, const QFont& font, int width, int maxLines);
// `text` as it shows on up to `maxLines` lines of `width`: whole when it fits, else its last line cut
// with an ellipsis.
QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines);
// Where a label (a button's, a tab's) goes in its room: the largest size from `largest` down to
// `smallest` at which it takes one line; else the largest at which it takes up to `maxLines` lines
// whole, no word broken; else the floor, on as many lines as the room's height holds (cut there).
struct LabelFit {
    QFont font;
    int lines = 1;
};
LabelFit fitLabel(const QString& text, qreal largest, qreal smallest, int weight, const QSize& room,
                  int maxLines = 2);
// Paints `text` in `box` as fitLabel places it, noting a cut on the widget; returns the fit.
LabelFit paintFittedLabel(QPainter& p, const QRect& box, const QString& text, qreal largest, qreal smallest,
                          int weight, const QColor& color, Qt::Alignment align = Qt::AlignCenter,
                          int maxLines = 2);
// A painter that had to show `text` as `shown` notes the cut on the widget it paints.
void noteIfCut(QPainter& p, const QString& text, const QString& shown);
// A painted chip: the text in `color` on `color` at 15 %, at the start or end of `box`; returns its width.
int paintChip(QPainter& p, const QRect& box, const QString& text, const QColor& color, qreal radius,
              bool alignEnd);
int chipWidth(const QString& text);
