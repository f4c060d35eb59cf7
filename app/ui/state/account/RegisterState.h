#pragma once

#include "auth/AuthService.h"
#include "net/ApiResult.h"
#include "panel/PanelConfig.h"
#include "ui/state/Ports.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class CodeCountdown;
class S;

// What the registration asks the panel.
struct RegisterRequest {
    QString email;
    QString password;
    std::optional<QString> emailCode;
    std::optional<QString> inviteCode;
    std::optional<QString> username;
};

// What the register screen reaches: the panel family, its registration settings (or, for
// SSPanel-Metron, those of the remote configuration), the code request and the registration.
struct RegisterPorts {
    std::function<bool()> isSspanelMetron = [] { return false; };
    std::function<bool()> isPpanel = [] { return false; };
    std::function<QCoro::Task<ApiResult<PanelConfig>>()> panelConfig;
    std::function<QStringList()> sspanelSuffixes = [] { return QStringList(); };
    std::function<bool()> sspanelInviteForce = [] { return false; };
    std::function<bool()> sspanelEmailVerify = [] { return false; };
    // `scene` is "register" or "reset".
    std::function<QCoro::Task<ApiResult<bool>>(QString email, QString scene)> sendCode;
    std::function<QCoro::Task<AuthResult>(RegisterRequest request)> registerAccount;
    std::function<QString()> apiBaseUrl = [] { return QString(); };
    std::function<const S&()> messages;
    // The code's resend countdown and the deferred settings refresh; none runs neither.
    Clock* clock = nullptr;
};

// The register screen: the form, the registration settings in force, the code request with its
// resend countdown, and the ordered checks before the registration.
class RegisterState : public QObject {
    Q_OBJECT
public:
    static constexpr auto route = "/register";
    // The remote configuration may still arrive from object storage after the screen opened.
    static constexpr int sspanelRefreshMs = 1500;
    static constexpr int defaultCodeInterval = 60;

    RegisterState(RegisterPorts ports, NavigatorPort& navigator, ToastSink& toasts,
                  QObject* parent = nullptr);
    ~RegisterState() override;

    QString name() const { return m_name; }
    QString email() const { return m_email; }
    QString password() const { return m_password; }
    QString confirmPassword() const { return m_confirm; }
    QString inviteCode() const { return m_invite; }
    QString emailCode() const { return m_code; }
    bool obscurePassword() const { return m_obscure; }
    bool obscureConfirm() const { return m_obscureConfirm; }
    bool isLoading() const { return m_loading; }
    bool isSendingCode() const { return m_sending; }
    bool isLoadingConfig() const { return m_loadingConfig; }
    int countdown() const;
    bool canSendCode() const { return !m_sending && countdown() < 1; }
    std::optional<PanelConfig> panelConfig() const { return m_config; }
    std::optional<QString> selectedSuffix() const { return m_suffix; }

    bool showsNameField() const { return m_ports.isSspanelMetron(); }
    QStringList emailSuffixes() const;
    QString fullEmail() const;
    bool inviteRequired() const;
    bool emailCodeRequired() const;

    QCoro::Task<> loadPanelConfig();
    QCoro::Task<> sendCode();
    QCoro::Task<> submit();

public slots:
    void setName(const QString& text);
    void setEmail(const QString& text);
    void setPassword(const QString& text);
    void setConfirmPassword(const QString& text);
    void setInviteCode(const QString& text);
    void setEmailCode(const QString& text);
    void selectSuffix(const QString& suffix);
    void toggleObscure();
    void toggleObscureConfirm();
    void openLogin();

signals:
    void changed();

private:
    void applyConfig(const PanelConfig& config);
    void pickSuffix();
    void startCountdown();
    void setFlag(bool& flag, bool value);
    void setText(QString& field, const QString& text);

    RegisterPorts m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    QString m_name, m_email, m_password, m_confirm, m_invite, m_code;
    bool m_obscure = true;
    bool m_obscureConfirm = true;
    bool m_loading = false;
    bool m_sending = false;
    bool m_loadingConfig = true;
    std::optional<PanelConfig> m_config;
    std::optional<QString> m_suffix;
    CodeCountdown* m_countdown;
    std::unique_ptr<ClockTimer> m_refresh;
};

// The registration settings used for SSPanel-Metron and whenever the panel's cannot be read.
PanelConfig defaultRegisterConfig();
