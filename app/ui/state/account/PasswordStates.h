#pragma once

#include "auth/AuthService.h"
#include "net/ApiResult.h"
#include "panel/PanelConfig.h"
#include "ui/state/Ports.h"

#include <QObject>
#include <QString>

#include <functional>

class Clock;
class CodeCountdown;
class S;

// What the forgot-password screen reaches: the panel family, the PPanel settings (CAPTCHA), the
// code request, the reset and whether it left the user signed in.
struct ForgotPasswordPorts {
    std::function<bool()> isPpanel = [] { return false; };
    // SSPanel-Metron has no reset of its own.
    std::function<bool()> resetUnavailable = [] { return false; };
    std::function<QCoro::Task<ApiResult<PanelConfig>>()> panelConfig;
    std::function<QCoro::Task<ApiResult<bool>>(QString email, QString scene)> sendCode;
    std::function<QCoro::Task<AuthResult>(QString email, QString code, QString newPassword)> resetPassword;
    std::function<QCoro::Task<bool>()> isLoggedIn;
    std::function<QString()> apiBaseUrl = [] { return QString(); };
    std::function<const S&()> messages;
    // The code's resend countdown; none runs no countdown.
    Clock* clock = nullptr;
};

// The forgot-password screen: e-mail, new password and code, the code request with a 60-second
// resend countdown, and the reset.
class ForgotPasswordState : public QObject {
    Q_OBJECT
public:
    static constexpr auto route = "/forgot-password";
    static constexpr int codeInterval = 60;

    ForgotPasswordState(ForgotPasswordPorts ports, NavigatorPort& navigator, ToastSink& toasts,
                        QObject* parent = nullptr);

    QString email() const { return m_email; }
    QString newPassword() const { return m_password; }
    QString code() const { return m_code; }
    bool isLoading() const { return m_loading; }
    bool isSendingCode() const { return m_sending; }
    bool obscurePassword() const { return m_obscure; }
    int countdown() const;
    bool canSendCode() const { return !m_sending && countdown() < 1; }

    QCoro::Task<> sendCode();
    QCoro::Task<> submit();

public slots:
    void setEmail(const QString& text);
    void setNewPassword(const QString& text);
    void setCode(const QString& text);
    void toggleObscure();
    void openLogin();

signals:
    void changed();

private:
    void setText(QString& field, const QString& text);
    void setFlag(bool& flag, bool value);

    ForgotPasswordPorts m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    QString m_email, m_password, m_code;
    bool m_loading = false;
    bool m_sending = false;
    bool m_obscure = true;
    CodeCountdown* m_countdown;
};

// What the change-password screen reaches: the change itself, the success dialog (completes when
// it is closed) and the local sign-out.
struct ChangePasswordPorts {
    std::function<QCoro::Task<ApiResult<bool>>(QString newPassword, QString oldPassword)> changePassword;
    std::function<QCoro::Task<>()> showSuccessDialog;
    std::function<QCoro::Task<>()> signOut;
    std::function<const S&()> messages;
};

// The change-password screen: current, new and repeated password, the validity that enables the
// button, and the change that ends the session.
class ChangePasswordState : public QObject {
    Q_OBJECT
public:
    static constexpr auto route = "/change-password";
    static constexpr int minLength = 8;

    ChangePasswordState(ChangePasswordPorts ports, NavigatorPort& navigator, ToastSink& toasts,
                        QObject* parent = nullptr);

    QString currentPassword() const { return m_current; }
    QString newPassword() const { return m_new; }
    QString confirmPassword() const { return m_confirm; }
    bool isLoading() const { return m_loading; }
    bool obscureNew() const { return m_obscureNew; }
    bool obscureConfirm() const { return m_obscureConfirm; }
    bool isFormValid() const;
    bool canSubmit() const { return !m_loading && isFormValid(); }
    // The mismatch text while the repeated password is given and differs; else empty.
    QString confirmError() const;

    QCoro::Task<> submit();

public slots:
    void setCurrentPassword(const QString& text);
    void setNewPassword(const QString& text);
    void setConfirmPassword(const QString& text);
    void toggleObscureNew();
    void toggleObscureConfirm();

signals:
    void changed();

private:
    void setText(QString& field, const QString& text);
    void setFlag(bool& flag, bool value);

    ChangePasswordPorts m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    QString m_current, m_new, m_confirm;
    bool m_loading = false;
    bool m_obscureNew = true;
    bool m_obscureConfirm = true;
};
