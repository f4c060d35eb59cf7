#pragma once

#include "ui/kit/Buttons.h"

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class Spinner;
class ThemeProvider;

// Primary on a dark screen, primaryDark on a light one.
QColor signInAccent(bool dark);

// The full-window background of the sign-in screens: a gradient with soft glows, by brightness.
class SignInBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Shows and cycles the theme mode (dark, light, system). A press held for three seconds on the
// given clock emits longPressed (the sign-in screen exports the logs with it); with no clock a
// press is only a tap.
class ThemeModeButton : public IconButton {
    Q_OBJECT
public:
    static constexpr int longPressMs = 3000;
    ThemeModeButton(ThemeProvider& theme, Clock* clock, QWidget* parent = nullptr);
    ~ThemeModeButton() override;

signals:
    void longPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sync();
    ThemeProvider& m_theme;
    Clock* m_clock;
    // The held press.
    std::unique_ptr<ClockTimer> m_press;
    // A held press that did its work is not also a tap.
    bool m_longPressDone = false;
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

class IconButton;
class QScrollArea;
class QVBoxLayout;
class TextField;

// Lets the painted background show through a scroll area and its page.
void seeThrough(QScrollArea* scroll, QWidget* page);

// The page frame of the register and forgot-password screens over `screen`: the background
// (kept at the screen's size), the top bar with the language and theme-mode buttons, the form
// column (at most 400 wide, scrolling) and the bottom line. `body` holds all but the background.
struct SignInFrame {
    SignInBackground* background = nullptr;
    IconButton* language = nullptr;
    ThemeModeButton* themeMode = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* form = nullptr;
    QVBoxLayout* bottom = nullptr;
    // Re-applies the bar's icon colours after a theme change.
    void restyle();
};
SignInFrame buildSignInFrame(QWidget* screen, const QString& name, ThemeProvider& theme, bool languageButton);

// The form field of the register and forgot-password screens: text white or black at 87 %, hint
// white at 50 % or light grey, 16 pt.
void styleAuthField(TextField* field, bool dark);

// Places `start` and `end` inside the field's box, at its two ends (mirrored right to left), and
// keeps the text clear of them. Either may be null.
void attachFieldParts(TextField* field, QWidget* start, QWidget* end);

// The eye button of a password field, placed at the field's end.
IconButton* addEyeButton(TextField* field, const QString& name, qreal size = 22);

// The send-code button beside a code field: a spinner while sending, the remaining seconds while
// the countdown runs, else the send label; enabled only when neither.
class SendCodeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SendCodeButton(QWidget* parent = nullptr);
    void setState(bool sending, int countdown);
    QSize sizeHint() const override { return {100, 52}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_sending = false;
    int m_countdown = 0;
    Spinner* m_spinner;
};
