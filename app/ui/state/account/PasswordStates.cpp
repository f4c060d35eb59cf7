/*
 * Drives the forgot-password and change-password screens: both hold the typed fields, check them
 * locally, call the server through their ports and report the outcome as a toast or by navigation.
 * Setters emit changed only for a real change, and a busy flag blocks a second request while one
 * runs. Before the first await, each request copies its ports and takes a QPointer to itself,
 * because the screen may close meanwhile. After an await, members are touched only once that
 * pointer has been tested. Texts are fetched again after the wait, so they follow the locale in
 * force by then.
 */
#include "ui/state/account/PasswordStates.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/S.h"
#include "ui/state/account/CodeCountdown.h"
#include "ui/state/account/SignInText.h"

#include <QPointer>

namespace {
const QString kForgotTag = QStringLiteral("[ForgotPasswordScreen] ");
const QString kChangeTag = QStringLiteral("[ChangePasswordScreen] ");

} // namespace

// ---- forgot password ----------------------------------------------------------------------

ForgotPasswordState::ForgotPasswordState(ForgotPasswordPorts ports, NavigatorPort& navigator,
                                         ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_navigator(navigator), m_toasts(toasts),
      m_countdown(new CodeCountdown(m_ports.clock, this)) {
    // canSendCode() depends on the remaining seconds, so every tick has to reach the listeners of
    // this state too.
    connect(m_countdown, &CodeCountdown::changed, this, &ForgotPasswordState::changed);
}

int ForgotPasswordState::countdown() const {
    return m_countdown->remaining();
}

// Works on a reference to the member, so one helper serves the loading, sending and obscure flags.
void ForgotPasswordState::setFlag(bool& flag, bool value) {
    if (flag == value)
        return;
    flag = value;
    emit changed();
}

// Equal text returns early; a listener that answers changed by writing the same text back
// therefore causes no endless loop.
void ForgotPasswordState::setText(QString& field, const QString& text) {
    if (field == text)
        return;
    field = text;
    emit changed();
}

void ForgotPasswordState::setEmail(const QString& text) {
    setText(m_email, text);
}
void ForgotPasswordState::setNewPassword(const QString& text) {
    setText(m_password, text);
}
void ForgotPasswordState::setCode(const QString& text) {
    setText(m_code, text);
}

void ForgotPasswordState::toggleObscure() {
    setFlag(m_obscure, !m_obscure);
}

void ForgotPasswordState::openLogin() {
    m_navigator.replaceAll(QStringLiteral("/login"));
}

// Requests a reset code for the typed address. It returns silently while a request runs or the
// countdown is at 1 or more, so a click that slips past a disabled button does nothing.
QCoro::Task<> ForgotPasswordState::sendCode() {
    if (!canSendCode())
        co_return;
    const S& s = m_ports.messages();
    const QString email = m_email.trimmed();
    if (email.isEmpty()) {
        m_toasts.showToast(ToastKind::plain, s.enterEmailFirst());
        co_return;
    }
    // A rough check for a typing slip; "a@" passes and is left to the server to judge.
    if (!email.contains(QLatin1Char('@'))) {
        m_toasts.showToast(ToastKind::plain, s.enterValidEmail());
        co_return;
    }
    // A code for a reset the panel cannot do would only mislead.
    if (m_ports.resetUnavailable()) {
        m_toasts.showToast(ToastKind::plain, s.resetUnavailableOnPanel());
        co_return;
    }
    setFlag(m_sending, true);
    QPointer<ForgotPasswordState> self(this);
    ToastSink* toasts = &m_toasts;
    const ForgotPasswordPorts ports = m_ports;
    try {
        const ApiResult<bool> r = co_await ports.sendCode(email, QStringLiteral("reset"));
        if (!self)
            co_return;
        const S& now = ports.messages();
        if (r.isSuccess()) {
            toasts->showToast(ToastKind::plain, now.verificationCodeSent());
            // The countdown starts only after a success, so a failed request can be repeated at
            // once instead of after 60 seconds.
            m_countdown->start(codeInterval);
        } else {
            toasts->showToast(ToastKind::plain, r.message().value_or(now.sendCodeFailed()));
        }
    } catch (const std::exception& e) {
        appLog(kForgotTag + QStringLiteral("发送验证码异常: ") + errorText(e));
        if (!self)
            co_return;
        toasts->showToast(ToastKind::plain, ports.messages().sendCodeFailed());
    }
    // Success and failure both end here, and the early returns above cover a destroyed state, so
    // self is valid. Skipping this would leave canSendCode() false for good.
    self->setFlag(self->m_sending, false);
}

// Checks the fields in a fixed order and reports only the first problem, then looks for a CAPTCHA
// requirement and finally sends the reset. None of the checks before the loading flag is set
// contacts the server.
QCoro::Task<> ForgotPasswordState::submit() {
    if (m_loading)
        co_return;
    const S& s = m_ports.messages();
    const auto refuse = [this](const QString& text) { m_toasts.showToast(ToastKind::plain, text); };
    const QString email = m_email.trimmed();
    if (email.isEmpty())
        co_return refuse(s.enterEmailAddress());
    if (!email.contains(QLatin1Char('@')))
        co_return refuse(s.enterValidEmail());
    if (m_password.isEmpty())
        co_return refuse(s.enterNewPassword());
    // Five characters are refused and six accepted. The password is not trimmed, so spaces count;
    // the change-password screen has its own minimum of 8.
    if (m_password.size() < 6)
        co_return refuse(s.passwordMin6());
    const QString code = m_code.trimmed();
    if (code.isEmpty())
        co_return refuse(s.enterVerificationCode());
    if (m_ports.resetUnavailable())
        co_return refuse(s.resetUnavailableOnPanel());

    setFlag(m_loading, true);
    QPointer<ForgotPasswordState> self(this);
    ToastSink* toasts = &m_toasts;
    NavigatorPort* navigator = &m_navigator;
    const ForgotPasswordPorts ports = m_ports;
    // Copied so that typing during the configuration request cannot alter what is submitted; email
    // and code are local copies as well.
    const QString password = m_password;
    // If the panel demands verification for resets, the request is not sent and the message points
    // to the site instead. This is only a precheck: when the configuration cannot be loaded, the
    // reset goes ahead.
    if (ports.isPpanel() && ports.panelConfig) {
        try {
            const ApiResult<PanelConfig> config = co_await ports.panelConfig();
            if (config.isSuccess() && config.data() && config.data()->resetPasswordVerify) {
                if (!self)
                    co_return;
                toasts->showToast(ToastKind::plain, ports.messages().captchaRequired(siteUrlForMessage(
                                                        config.data(), ports.apiBaseUrl())));
                setFlag(m_loading, false);
                co_return;
            }
        } catch (const std::exception& e) {
            appLog(kForgotTag + QStringLiteral("panel config 拉取失败，跳过 captcha 检查: ") + errorText(e));
        }
        if (!self)
            co_return;
    }
    try {
        const AuthResult r = co_await ports.resetPassword(email, code, password);
        if (!self)
            co_return;
        const S& now = ports.messages();
        if (r.success) {
            toasts->showToast(ToastKind::plain, now.passwordResetSuccess());
            // A reset may leave the user signed in, which leads to the main page; without the port
            // the answer stays false and the login page opens.
            bool signedIn = false;
            if (ports.isLoggedIn)
                signedIn = co_await ports.isLoggedIn();
            if (!self)
                co_return;
            navigator->replaceAll(signedIn ? QStringLiteral("/main") : QStringLiteral("/login"));
        } else {
            // A server message that mapServerError() recognizes is shown in its mapped form,
            // anything else as the general failure text.
            toasts->showToast(ToastKind::plain,
                              mapServerError(now, r.message).value_or(now.resetPasswordFailed()));
        }
    } catch (const std::exception& e) {
        appLog(kForgotTag + QStringLiteral("重置密码异常: ") + errorText(e));
        if (!self)
            co_return;
        toasts->showToast(ToastKind::plain, ports.messages().resetPasswordFailedRetry());
    }
    self->setFlag(self->m_loading, false);
}

// ---- change password ----------------------------------------------------------------------

ChangePasswordState::ChangePasswordState(ChangePasswordPorts ports, NavigatorPort& navigator,
                                         ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_navigator(navigator), m_toasts(toasts) {}

void ChangePasswordState::setText(QString& field, const QString& text) {
    if (field == text)
        return;
    field = text;
    emit changed();
}

void ChangePasswordState::setFlag(bool& flag, bool value) {
    if (flag == value)
        return;
    flag = value;
    emit changed();
}

void ChangePasswordState::setCurrentPassword(const QString& text) {
    setText(m_current, text);
}
void ChangePasswordState::setNewPassword(const QString& text) {
    setText(m_new, text);
}
void ChangePasswordState::setConfirmPassword(const QString& text) {
    setText(m_confirm, text);
}
void ChangePasswordState::toggleObscureNew() {
    setFlag(m_obscureNew, !m_obscureNew);
}
void ChangePasswordState::toggleObscureConfirm() {
    setFlag(m_obscureConfirm, !m_obscureConfirm);
}

// The repeated password needs no emptiness check: it must equal a new password of at least 8
// characters. With 7 characters typed twice the form stays invalid.
bool ChangePasswordState::isFormValid() const {
    return !m_current.isEmpty() && m_new.size() >= minLength && m_confirm == m_new;
}

// Reports a mismatch only. "abc" typed twice gives no text here although isFormValid() rejects it
// for its length.
QString ChangePasswordState::confirmError() const {
    if (m_confirm.isEmpty() || m_confirm == m_new)
        return {};
    return m_ports.messages().passwordsDoNotMatch();
}

// The loading flag stays set through the request, the success dialog and the sign-out, so
// canSubmit() refuses another change until all of them are done.
QCoro::Task<> ChangePasswordState::submit() {
    if (!canSubmit())
        co_return;
    setFlag(m_loading, true);
    appLog(kChangeTag + QStringLiteral("========== 开始修改密码 =========="));
    QPointer<ChangePasswordState> self(this);
    ToastSink* toasts = &m_toasts;
    NavigatorPort* navigator = &m_navigator;
    const ChangePasswordPorts ports = m_ports;
    try {
        // The new password comes first. Both arguments are strings, so swapping them would still
        // compile.
        const ApiResult<bool> r = co_await ports.changePassword(m_new, m_current);
        appLog(kChangeTag + QStringLiteral("改密结果: isSuccess=") +
               (r.isSuccess() ? QStringLiteral("true") : QStringLiteral("false")) +
               QStringLiteral(", status=") +
               (r.statusCode() ? QString::number(*r.statusCode()) : QStringLiteral("null")) +
               QStringLiteral(", message=") + r.message().value_or(QStringLiteral("null")));
        if (!self)
            co_return;
        if (r.isSuccess()) {
            // The state is deliberately not tested between dialog and sign-out: both use the
            // copied ports, so the sign-out still happens if the screen vanished while the dialog
            // was open. Only the navigation needs the state.
            if (ports.showSuccessDialog)
                co_await ports.showSuccessDialog();
            // Whatever closed the dialog, the session on this device ends with the old password.
            if (ports.signOut)
                co_await ports.signOut();
            if (!self)
                co_return;
            navigator->replaceAll(QStringLiteral("/login"));
        } else {
            const S& now = ports.messages();
            toasts->showToast(ToastKind::plain,
                              mapServerError(now, r.message()).value_or(now.changePasswordFailed()));
        }
    } catch (const std::exception& e) {
        appLog(kChangeTag + QStringLiteral("改密异常: ") + errorText(e));
        if (!self)
            co_return;
        toasts->showToast(ToastKind::plain, ports.messages().networkErrorRetry());
    }
    if (self)
        self->setFlag(self->m_loading, false);
}
