#pragma once

#include "ui/kit/Buttons.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class Spinner;
class ThemeProvider;
class QTimer;

// A colour of the current theme configuration by key, with the sign-in screens' fallback.
QColor signInColor(const std::optional<QString>& key, QRgb fallback);
// Primary on a dark screen, primaryDark on a light one.
QColor signInAccent(bool dark);

// The full-window background of the sign-in screens: a gradient with soft glows, by brightness.
class SignInBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Shows and cycles the theme mode (dark, light, system). A press held for three seconds emits
// longPressed (the sign-in screen exports the logs with it).
class ThemeModeButton : public IconButton {
    Q_OBJECT
public:
    static constexpr int longPressMs = 3000;
    ThemeModeButton(ThemeProvider& theme, QWidget* parent = nullptr);

signals:
    void longPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sync();
    ThemeProvider& m_theme;
    QTimer* m_press;
};

// The full-width gradient submit button (primary to its lighter role); busy shows a spinner and
// ignores taps.
class SignInSubmitButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SignInSubmitButton(QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    QSize sizeHint() const override { return {200, 52}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    bool m_busy = false;
    Spinner* m_spinner;
};

// One centred line: a prompt followed by the link text; a tap anywhere runs the link.
class SignInLinkLine : public QAbstractButton {
    Q_OBJECT
public:
    explicit SignInLinkLine(QWidget* parent = nullptr);
    void setTexts(const QString& prompt, const QString& link);
    QString prompt() const { return m_prompt; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_prompt;
};

// The remember box: a 20-point square (filled with a check mark when ticked) and its label.
class RememberBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit RememberBox(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};
