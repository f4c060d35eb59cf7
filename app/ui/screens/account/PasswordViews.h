#pragma once

#include "ui/kit/View.h"
#include "ui/screens/account/SignInViews.h"

#include <functional>

class ChangePasswordState;
class ForgotPasswordState;
class IconButton;
class Navigator;
class QComboBox;
class QLabel;
class RegisterState;
class S;
class SignInLinkLine;
class SignInSubmitButton;
class TextField;
class ThemeProvider;

// The register screen: the settings' spinner, then name (SSPanel-Metron), e-mail with the suffix
// drop-down, the code row, both passwords, the invite code, the submit and the login link.
class RegisterView : public View {
    Q_OBJECT
public:
    RegisterView(RegisterState& state, ThemeProvider& theme, bool languageButton, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();

    RegisterState& m_state;
    SignInFrame m_frame;
    Spinner* m_spinner;
    QLabel* m_title;
    TextField* m_name;
    QWidget* m_nameGap;
    TextField* m_email;
    QWidget* m_suffixPart;
    QLabel* m_at;
    QComboBox* m_suffix;
    QWidget* m_codeRow;
    TextField* m_code;
    SendCodeButton* m_send;
    TextField* m_password;
    IconButton* m_eye;
    TextField* m_confirm;
    IconButton* m_confirmEye;
    TextField* m_invite;
    SignInSubmitButton* m_submit;
    SignInLinkLine* m_login;
};

// The forgot-password screen: e-mail, new password, the code row, the reset button and the way
// back to the sign-in.
class ForgotPasswordView : public View {
    Q_OBJECT
public:
    ForgotPasswordView(ForgotPasswordState& state, ThemeProvider& theme, bool languageButton,
                       QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    void sync();

    ForgotPasswordState& m_state;
    SignInFrame m_frame;
    QLabel* m_title;
    QLabel* m_hint;
    TextField* m_email;
    TextField* m_password;
    IconButton* m_eye;
    TextField* m_code;
    SendCodeButton* m_send;
    SignInSubmitButton* m_submit;
    QAbstractButton* m_back;
};

// The change-password page: three captioned password fields, the button that follows the form's
// validity, and the card of the password rules.
class ChangePasswordView : public View {
    Q_OBJECT
public:
    explicit ChangePasswordView(ChangePasswordState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();

    ChangePasswordState& m_state;
    QWidget* m_background;
    class PageHeader* m_header;
    QLabel* m_title;
    QLabel* m_hint;
    QList<QLabel*> m_captions;
    TextField* m_current;
    TextField* m_new;
    TextField* m_confirm;
    IconButton* m_newEye;
    IconButton* m_confirmEye;
    QAbstractButton* m_change;
    QLabel* m_rulesHeading;
    QList<QLabel*> m_rules;
    QList<QLabel*> m_bullets;
    QList<QWidget*> m_prefixIcons;
};

// The dialog after a successful password change; `done` runs when its button is pressed.
QWidget* makePasswordChangedDialog(const S& messages, std::function<void()> done);

// The routes "/register", "/forgot-password" and "/change-password".
void registerPasswordRoutes(Navigator& navigator, ThemeProvider& theme);
