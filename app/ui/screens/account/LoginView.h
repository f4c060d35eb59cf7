#pragma once

#include "ui/kit/View.h"

#include <functional>

class Clock;
class IconButton;
class QAbstractButton;
class LanguagePickerState;
class LocaleProvider;
class LoginState;
class Navigator;
class QLabel;
class RememberBox;
class SignInLinkLine;
class SignInSubmitButton;
class TextField;
class ThemeModeButton;
class ThemeProvider;
class QScrollArea;

// The sign-in screen: top bar (language, theme mode), app icon, title, e-mail and password fields,
// the remember row with the forgot-password link, the submit button and the register link.
class LoginView : public View {
    Q_OBJECT
public:
    // `clock` times the theme button's long press (the log export); none: no long press.
    LoginView(LoginState& state, ThemeProvider& theme, bool languageButton, Clock* clock = nullptr,
              QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

    // Runs when the theme-mode button is held for three seconds.
    std::function<void()> onExportLogs;
    // The floating customer-service button, shown only when the configuration offers it here.
    void setCustomerServiceEntry(bool shown);
    std::function<void()> onCustomerService;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();

    LoginState& m_state;
    QWidget* m_background;
    IconButton* m_language;
    ThemeModeButton* m_themeMode;
    QLabel* m_icon;
    QLabel* m_title;
    TextField* m_email;
    TextField* m_password;
    IconButton* m_eye;
    RememberBox* m_remember;
    QAbstractButton* m_forgot;
    SignInSubmitButton* m_submit;
    SignInLinkLine* m_register;
    QAbstractButton* m_service;
};

// The language page: a header and a card with one row per allowed language.
class LanguagePickerView : public View {
    Q_OBJECT
public:
    explicit LanguagePickerView(LanguagePickerState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();

    LanguagePickerState& m_state;
    QWidget* m_background;
    class PageHeader* m_header;
    QWidget* m_rows;
};

// Opens the customer-service chat from a screen. Until one is installed, a tap does nothing.
void setCustomerServiceOpener(std::function<void(QWidget* screen)> opener);

// The routes "/login" and "/language" and the states behind them.
void registerSignInRoutes(Navigator& navigator, ThemeProvider& theme, LocaleProvider& locale);
