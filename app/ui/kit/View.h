#pragma once

#include <QWidget>

class S;

// A screen view: it reads its state, forwards clicks, and re-applies its texts and looks when the
// locale or the theme changes. Painted parts read AppTheme::current() when they paint.
class View : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void retranslate() {}
    virtual void restyle() { update(); }
};

// Every View in `root`'s tree, `root` included.
void restyleAll(QWidget* root);
void retranslateAll(QWidget* root);

// The message table of the tree around `widget`, else the app locale's.
const S& textsFor(const QWidget* widget);

// An overlay floats over its siblings on purpose (the overlay layer, a floating bar, a badge on a
// card): the layout check of the gallery lets it overlap them.
inline void markOverlay(QWidget* widget) {
    widget->setProperty("telvoOverlay", true);
}

// A strip that scrolls sideways on purpose (by wheel and drag): what runs past its ends is reached by
// scrolling, not cut off, so the layout check lets its content be wider than it.
inline void markSidewaysScroller(QWidget* scrollArea) {
    scrollArea->setProperty("telvoSideways", true);
}

// A page's main action (its primary button): the layout check of the gallery wants it in view.
inline void markMainAction(QWidget* widget) {
    widget->setProperty("telvoMainAction", true);
}

// A widget that paints a text of its own and had to cut it (a message meant to be read whole,
// not a long name) says which when it paints; an empty text clears it. The gallery reports it.
inline void noteCutText(QWidget* widget, const QString& cut) {
    widget->setProperty("telvoCutText", cut);
}

// A painted widget whose height follows its width (it answers heightForWidth): the layouts ask it
// only when its size policy says so, and a button's fixed height would not let it grow.
inline void letHeightFollowWidth(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    if (policy.verticalPolicy() == QSizePolicy::Fixed)
        policy.setVerticalPolicy(QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    widget->setSizePolicy(policy);
}

// The window's transparent title bar: pages start their content this far down.
inline constexpr int kTopInset = 28;

// Fonts and colours for stock widgets (labels, line edits) inside painted views.
class QLabel;
void styleLabel(QLabel* label, qreal size, int weight, const QColor& color);

class LocaleProvider;
// Keeps `root`'s tree in the provider's locale: each change puts the new locale and its layout
// direction on `root` (and the application, for menus and windows of their own) and retranslates
// every open view at once.
void followLocale(LocaleProvider& locale, QWidget* root);

class ThemeProvider;
// Keeps `root`'s tree on the current theme: each change of the provider rebuilds the app theme
// from the effective configuration and the mode, hands it to the palette and restyles every view.
void followTheme(ThemeProvider& theme, QWidget* root);
