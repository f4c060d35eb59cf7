#pragma once

#include "ui/kit/Icons.h"

#include <QAbstractButton>

#include <functional>

class Tween;

using ColorFn = std::function<QColor()>;

// A painted icon button; shape and colours are functions of the current theme.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(Icon icon, qreal iconSize, QWidget* parent = nullptr);
    void setIcon(Icon icon) {
        m_icon = icon;
        update();
    }
    Icon icon() const { return m_icon; }
    // Background with the corner radius (a circle when radius is half the side); none by default.
    void setShape(qreal radius, ColorFn background) {
        m_radius = radius;
        m_background = std::move(background);
    }
    void setIconColor(ColorFn color) { m_iconColor = std::move(color); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    qreal m_iconSize;
    qreal m_scale = 1;

private:
    Icon m_icon;
    qreal m_radius = 0;
    ColorFn m_background;
    ColorFn m_iconColor;
};

// The full-width primary action. While loading it shows a white spinner and ignores taps.
class PrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    PrimaryButton(const QString& label, int height = 52, QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool loading() const { return m_loading; }
    // The fill (the theme's primary by default).
    void setFill(ColorFn fill) {
        m_fill = std::move(fill);
        update();
    }
    void setRadius(qreal radius) {
        m_radius = radius;
        update();
    }
    QSize sizeHint() const override;
    // The width that shows the label whole at the button's own size.
    int labelWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    bool m_loading = false;
    qreal m_radius = 14;
    int m_height;
    ColorFn m_fill;
    Tween* m_spin;
};

// A refresh icon that turns into a small spinner while loading.
class RefreshIconButton : public IconButton {
    Q_OBJECT
public:
    explicit RefreshIconButton(QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool loading() const { return m_loading; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_loading = false;
    Tween* m_spin;
};

// The small copy button beside an e-mail address; the caller owns the copied flag.
class CopyEmailButton : public IconButton {
    Q_OBJECT
public:
    explicit CopyEmailButton(QWidget* parent = nullptr);
    void setCopied(bool copied);
    bool copied() const { return m_copied; }
    // The tooltip in the app locale.
    void retranslate();

private:
    bool m_copied = false;
    Tween* m_pop;
};

// A button with an icon and a label: filled with the primary colour, or outlined as a secondary
// action. While busy it is disabled and shows a small spinner in place of the icon.
class ActionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { filled, outlined };
    ActionButton(Icon icon, const QString& label, Style style, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    void setIcon(Icon icon) {
        m_icon = icon;
        update();
    }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    Icon m_icon;
    Style m_style;
    bool m_busy = false;
    Tween* m_spin;
};
