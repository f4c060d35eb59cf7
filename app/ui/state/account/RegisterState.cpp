#include "ui/state/account/RegisterState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "l10n/S.h"
#include "ui/state/account/CodeCountdown.h"
#include "ui/state/account/SignInText.h"

#include <QPointer>

namespace {
const QString kTag = QStringLiteral("[RegisterScreen] ");

std::optional<QString> given(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}
} // namespace

PanelConfig defaultRegisterConfig() {
    PanelConfig c;
    c.isEmailVerify = false;
    c.isInviteForce = false;
    c.isRegister = true;
    c.emailWhitelist.clear();
    c.verifyCodeInterval = RegisterState::defaultCodeInterval;
    c.loginVerify = c.registerVerify = c.resetPasswordVerify = false;
    return c;
}

RegisterState::RegisterState(RegisterPorts ports, NavigatorPort& navigator, ToastSink& toasts,
                             QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_navigator(navigator), m_toasts(toasts),
      m_countdown(new CodeCountdown(m_ports.clock, this)) {
    connect(m_countdown, &CodeCountdown::changed, this, &RegisterState::changed);
}

RegisterState::~RegisterState() = default;

int RegisterState::countdown() const {
    return m_countdown->remaining();
}

void RegisterState::setText(QString& field, const QString& text) {
    if (field == text)
        return;
    field = text;
    emit changed();
}

void RegisterState::setFlag(bool& flag, bool value) {
    if (flag == value)
        return;
    flag = value;
    emit changed();
}

void RegisterState::setName(const QString& text) {
    setText(m_name, text);
}
void RegisterState::setEmail(const QString& text) {
    setText(m_email, text);
}
void RegisterState::setPassword(const QString& text) {
    setText(m_password, text);
}
void RegisterState::setConfirmPassword(const QString& text) {
    setText(m_confirm, text);
}
void RegisterState::setInviteCode(const QString& text) {
    setText(m_invite, text);
}
void RegisterState::setEmailCode(const QString& text) {
    setText(m_code, text);
}

void RegisterState::toggleObscure() {
    setFlag(m_obscure, !m_obscure);
}

void RegisterState::toggleObscureConfirm() {
    setFlag(m_obscureConfirm, !m_obscureConfirm);
}

void RegisterState::selectSuffix(const QString& suffix) {
    if (suffix.isEmpty() || m_suffix == suffix)
        return;
    m_suffix = suffix;
    emit changed();
}

void RegisterState::openLogin() {
    m_navigator.replaceAll(QStringLiteral("/login"));
}

QStringList RegisterState::emailSuffixes() const {
    if (m_config && !m_config->emailWhitelist.isEmpty())
        return m_config->emailWhitelist;
    if (m_ports.isSspanelMetron())
        return m_ports.sspanelSuffixes();
    return {};
}

QString RegisterState::fullEmail() const {
    const QString text = m_email.trimmed();
    if (!emailSuffixes().isEmpty() && m_suffix && !text.contains(QLatin1Char('@')))
        return text + QLatin1Char('@') + *m_suffix;
    return text;
}

bool RegisterState::inviteRequired() const {
    if (m_config && m_config->isInviteForce)
        return true;
    return m_ports.isSspanelMetron() && m_ports.sspanelInviteForce();
}

bool RegisterState::emailCodeRequired() const {
    if (m_config && m_config->isEmailVerify)
        return true;
    return m_ports.isSspanelMetron() && m_ports.sspanelEmailVerify();
}

void RegisterState::pickSuffix() {
    const QStringList suffixes = emailSuffixes();
    if (!suffixes.isEmpty() && !m_suffix)
        m_suffix = suffixes.first();
}

void RegisterState::applyConfig(const PanelConfig& config) {
    m_config = config;
    pickSuffix();
    m_loadingConfig = false;
    emit changed();
}

QCoro::Task<> RegisterState::loadPanelConfig() {
    if (m_ports.isSspanelMetron()) {
        appLog(kTag + QStringLiteral("SSPanel-Metron 面板，使用 OSS 配置"));
        applyConfig(defaultRegisterConfig());
        if (!m_ports.clock)
            co_return;
        m_refresh = m_ports.clock->startTimer(sspanelRefreshMs, [this] {
            const QStringList suffixes = m_ports.sspanelSuffixes();
            appLog(kTag + QStringLiteral("延迟刷新检查: hasEmailSuffix=") +
                   (suffixes.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")) +
                   QStringLiteral(", emailSuffix=") + suffixes.join(QLatin1Char(',')));
            if (suffixes.isEmpty())
                return;
            appLog(kTag + QStringLiteral("✓ 检测到 OSS 远程配置已加载，刷新 UI"));
            pickSuffix();
            emit changed();
        });
        co_return;
    }
    QPointer<RegisterState> self(this);
    std::optional<PanelConfig> loaded;
    try {
        const ApiResult<PanelConfig> r = co_await m_ports.panelConfig();
        if (r.isSuccess() && r.data())
            loaded = r.data();
    } catch (const std::exception& e) {
        appLog(kTag + QStringLiteral("加载面板配置失败: ") + errorText(e));
    }
    if (!self)
        co_return;
    applyConfig(loaded.value_or(defaultRegisterConfig()));
}

void RegisterState::startCountdown() {
    qint64 length = m_config ? m_config->verifyCodeInterval : defaultCodeInterval;
    if (length < 0)
        length = defaultCodeInterval;
    m_countdown->start(int(qMin<qint64>(length, 24 * 3600)));
}

QCoro::Task<> RegisterState::sendCode() {
    if (!canSendCode())
        co_return;
    const S& s = m_ports.messages();
    if (m_email.trimmed().isEmpty()) {
        m_toasts.showToast(ToastKind::plain, s.enterEmailFirst());
        co_return;
    }
    const QString email = fullEmail();
    if (!email.contains(QLatin1Char('@'))) {
        m_toasts.showToast(ToastKind::plain, s.enterValidEmail());
        co_return;
    }
    // The panel wants its CAPTCHA's token with the code request too; that is for its web site.
    if (m_config && m_config->registerVerify) {
        m_toasts.showToast(ToastKind::plain,
                           s.captchaRequired(siteUrlForMessage(m_config, m_ports.apiBaseUrl())));
        co_return;
    }
    setFlag(m_sending, true);
    QPointer<RegisterState> self(this);
    ToastSink* toasts = &m_toasts;
    const RegisterPorts ports = m_ports;
    try {
        const ApiResult<bool> r = co_await ports.sendCode(email, QStringLiteral("register"));
        if (!self)
            co_return;
        const S& now = ports.messages();
        if (r.isSuccess()) {
            toasts->showToast(ToastKind::plain, now.verificationCodeSent());
            startCountdown();
        } else {
            toasts->showToast(ToastKind::plain, r.message().value_or(now.sendCodeFailed()));
        }
    } catch (const std::exception& e) {
        appLog(kTag + QStringLiteral("发送验证码异常: ") + errorText(e));
        if (!self)
            co_return;
        toasts->showToast(ToastKind::plain, ports.messages().sendCodeFailed());
    }
    self->setFlag(self->m_sending, false);
}

QCoro::Task<> RegisterState::submit() {
    if (m_loading)
        co_return;
    const S& s = m_ports.messages();
    const auto refuse = [this](const QString& text) { m_toasts.showToast(ToastKind::plain, text); };
    if (m_email.trimmed().isEmpty() || m_password.isEmpty() || m_confirm.isEmpty())
        co_return refuse(s.fillAllFields());
    const QString email = fullEmail();
    if (!email.contains(QLatin1Char('@')))
        co_return refuse(s.enterValidEmail());
    if (m_password != m_confirm)
        co_return refuse(s.passwordsDoNotMatch());
    // Token-style servers refuse passwords under 8 characters; the others take 6.
    const bool tokenStyle = !m_ports.isPpanel() && !m_ports.isSspanelMetron();
    if (tokenStyle && m_password.size() < 8)
        co_return refuse(s.passwordMin8());
    if (m_password.size() < 6)
        co_return refuse(s.passwordMin6());
    if (m_config && !m_config->isRegister)
        co_return refuse(s.registrationDisabledOnPanel());
    if (m_config && m_config->registerVerify)
        co_return refuse(s.captchaRequired(siteUrlForMessage(m_config, m_ports.apiBaseUrl())));
    if (inviteRequired() && m_invite.trimmed().isEmpty())
        co_return refuse(s.enterInviteCode());
    if (emailCodeRequired() && m_code.trimmed().isEmpty())
        co_return refuse(s.fillEmailCode());

    RegisterRequest request;
    request.email = email;
    request.password = m_password;
    request.emailCode = given(m_code);
    request.inviteCode = given(m_invite);
    if (showsNameField())
        request.username = given(m_name);
    setFlag(m_loading, true);
    QPointer<RegisterState> self(this);
    ToastSink* toasts = &m_toasts;
    NavigatorPort* navigator = &m_navigator;
    const RegisterPorts ports = m_ports;
    try {
        const AuthResult r = co_await ports.registerAccount(request);
        if (!self)
            co_return;
        if (r.success) {
            navigator->replaceAll(QStringLiteral("/main"));
        } else {
            const S& now = ports.messages();
            toasts->showToast(ToastKind::plain,
                              mapServerError(now, r.message).value_or(now.registrationFailed()));
        }
    } catch (const std::exception& e) {
        appLog(kTag + QStringLiteral("注册异常: ") + errorText(e));
        if (!self)
            co_return;
        toasts->showToast(ToastKind::plain, ports.messages().networkErrorRetry());
    }
    self->setFlag(self->m_loading, false);
}
