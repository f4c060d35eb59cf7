#pragma once

#include "auth/AuthService.h"
#include "net/ApiResult.h"
#include "panel/PanelConfig.h"
#include "ui/state/Ports.h"

#include <QObject>
#include <QString>

#include <functional>

class PreferenceStore;
class S;
class SecureStorage;

// What the sign-in screen reaches: the sign-in itself, the panel's guest settings (PPanel only),
// the stores of the remembered credentials and the texts of the current locale.
struct LoginPorts {
    std::function<QCoro::Task<AuthResult>(QString email, QString password)> signIn;
    std::function<bool()> isPpanel = [] { return false; };
    std::function<QCoro::Task<ApiResult<PanelConfig>>()> panelConfig;
    std::function<QString()> apiBaseUrl = [] { return QString(); };
    std::function<QCoro::Task<bool>()> isLoggedIn;
    PreferenceStore* preferences = nullptr;
    SecureStorage* secure = nullptr;
    std::function<const S&()> messages;
};

// The sign-in screen: the two fields, the remember box, the running sign-in, and the remembered
// credentials (flag "remember_password" in the preferences, the pair in the secure store).
class LoginState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY changed)
    Q_PROPERTY(bool rememberPassword READ rememberPassword NOTIFY changed)

public:
    static constexpr auto route = "/login";

    LoginState(LoginPorts ports, NavigatorPort& navigator, ToastSink& toasts, QObject* parent = nullptr);

    QString email() const { return m_email; }
    QString password() const { return m_password; }
    bool isLoading() const { return m_loading; }
    bool obscurePassword() const { return m_obscure; }
    bool rememberPassword() const { return m_remember; }
    // A remembered password fills the field but is not shown until the user edits it.
    bool canRevealPassword() const { return !m_passwordFromStore; }

    // Fills the fields from the remembered credentials (moving plain ones of older versions into the
    // secure store first); never fails, failures are logged.
    QCoro::Task<> loadSavedCredentials();
    QCoro::Task<> login();
    // The field's done action: signs in only when both fields hold text.
    QCoro::Task<> submitFromPassword();

public slots:
    void setEmail(const QString& text);
    void setPassword(const QString& text);
    void toggleObscure();
    void toggleRemember();
    void openRegister();
    void openForgotPassword();
    void openLanguagePicker();

signals:
    void changed();

private:
    QCoro::Task<> migrateLegacyCredentials();
    static QCoro::Task<> saveCredentials(LoginPorts ports, QString email, QString password, bool remember);
    void setLoading(bool loading);
    void startPush(const char* route);

    LoginPorts m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    QString m_email;
    QString m_password;
    bool m_loading = false;
    bool m_obscure = true;
    bool m_remember = false;
    bool m_passwordFromStore = false;
};

// The masked e-mail of the sign-in logs: its first three characters and "***".
QString maskedEmail(const QString& email);
