/*
 * Signs the user in with e-mail and password and keeps that pair for the next visit when asked to.
 * loadSavedCredentials() first moves plain-text leftovers into secure storage, then fills the
 * fields if the remember flag is set. login() may stop at a captcha check, signs in through the
 * port, saves or erases the pair through saveCredentials(), then replaces the screens with /main.
 * The screen can close during an await, so the coroutines work on copies and test a QPointer
 * before touching the state.
 */
#include "ui/state/account/LoginState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "l10n/S.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "ui/state/account/SignInText.h"

#include <QPointer>

namespace {
const QString kRemember = QStringLiteral("remember_password");
const QString kSecureEmail = QStringLiteral("secure_saved_email");
const QString kSecurePassword = QStringLiteral("secure_saved_password");
const QString kPlainEmail = QStringLiteral("saved_email");
const QString kPlainPassword = QStringLiteral("saved_password");
const QString kTag = QStringLiteral("[LoginScreen] ");

void log(const QString& line) {
    appLog(kTag + line);
}
} // namespace

// Log lines carry this form: "alice@host" becomes "ali***".
QString maskedEmail(const QString& email) {
    return email.left(3) + QStringLiteral("***");
}

LoginState::LoginState(LoginPorts ports, NavigatorPort& navigator, ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_navigator(navigator), m_toasts(toasts) {}

void LoginState::setEmail(const QString& text) {
    if (text == m_email)
        return;
    m_email = text;
    emit changed();
}

void LoginState::setPassword(const QString& text) {
    // Equal text leaves before the flag below is cleared: when the field echoes a password that
    // was just loaded, it still counts as stored.
    if (text == m_password)
        return;
    m_password = text;
    // An edit makes the text the user's own again, so the eye button may show it.
    m_passwordFromStore = false;
    emit changed();
}

void LoginState::toggleObscure() {
    // Hiding works at any time; only the step from hidden to shown needs canRevealPassword().
    if (!canRevealPassword() && m_obscure)
        return;
    m_obscure = !m_obscure;
    emit changed();
}

void LoginState::toggleRemember() {
    m_remember = !m_remember;
    emit changed();
}

void LoginState::startPush(const char* route) {
    auto task = m_navigator.push(QString::fromLatin1(route));
    Q_UNUSED(task);
}

void LoginState::openRegister() {
    startPush("/register");
}

void LoginState::openForgotPassword() {
    startPush("/forgot-password");
}

void LoginState::openLanguagePicker() {
    startPush("/language");
}

void LoginState::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit changed();
}

QCoro::Task<> LoginState::migrateLegacyCredentials() {
    // Taken before the first await: from here on the coroutine uses the two stores and no member,
    // so it can finish after the screen closes.
    PreferenceStore& prefs = *m_ports.preferences;
    SecureStorage& secure = *m_ports.secure;
    // The plain copy goes only once the secure one reads back, so an interrupted move repeats.
    auto move = [&](QString plainKey, QString secureKey) -> QCoro::Task<bool> {
        const QString value = prefs.getString(plainKey).value_or(QString());
        if (value.isEmpty())
            co_return false;
        const bool written = co_await secure.set(secureKey, value);
        const std::optional<QString> back = co_await secure.get(secureKey);
        if (!written || back != value) {
            log(QStringLiteral("⚠️ 凭据未能写入安全存储，保留旧数据: ") + plainKey);
            co_return false;
        }
        prefs.remove(plainKey);
        co_return true;
    };
    if (!prefs.getString(kPlainEmail).value_or(QString()).isEmpty())
        log(QStringLiteral("发现旧版明文凭据，迁移到安全存储..."));
    // The two moves are independent: if the e-mail does not read back, the password can still
    // move, and the e-mail stays in the preferences until the next load. The lambda captures by
    // reference, which holds because each call is awaited here.
    const bool movedEmail = co_await move(kPlainEmail, kSecureEmail);
    Q_UNUSED(movedEmail);
    const bool movedPassword = co_await move(kPlainPassword, kSecurePassword);
    if (movedPassword)
        log(QStringLiteral("✅ 凭据已迁移到安全存储，旧数据已删除"));
}

QCoro::Task<> LoginState::loadSavedCredentials() {
    log(QStringLiteral("🔍 开始加载已保存的凭据..."));
    QPointer<LoginState> self(this);
    SecureStorage* secure = m_ports.secure;
    try {
        if (secure)
            co_await secure->load();
        if (!self)
            co_return;
        if (secure && secure->takeUnreadableNotice())
            m_toasts.showToast(ToastKind::error, m_ports.messages().savedDataUnreadable());
        // Runs before the remember flag is read, so old plain copies are moved out even when
        // nothing is to be filled in.
        co_await migrateLegacyCredentials();
        if (!self)
            co_return;
        const bool remember = m_ports.preferences->getBool(kRemember);
        log(QStringLiteral("📋 remember_password flag = ") +
            (remember ? QStringLiteral("true") : QStringLiteral("false")));
        if (!remember) {
            log(QStringLiteral("ℹ️ 记住密码未启用，跳过加载"));
            co_return;
        }
        // Each read has its own catch, so a key that fails counts as empty and the other field can
        // still be filled.
        auto readKey = [secure](QString key, QString failure) -> QCoro::Task<QString> {
            try {
                const std::optional<QString> value = co_await secure->get(key);
                co_return value.value_or(QString());
            } catch (const std::exception& e) {
                log(failure + errorText(e));
                co_return QString();
            }
        };
        const QString email =
            co_await readKey(kSecureEmail, QStringLiteral("❌ SecureStorage 读取 email 失败: "));
        log(QStringLiteral("📧 SecureStorage email: ") +
            (email.isEmpty() ? QStringLiteral("(空)") : maskedEmail(email)));
        const QString password =
            co_await readKey(kSecurePassword, QStringLiteral("❌ SecureStorage 读取 password 失败: "));
        log(QStringLiteral("🔑 SecureStorage password: ") +
            (password.isEmpty() ? QStringLiteral("(空)") : QStringLiteral("****")));
        if (email.isEmpty() && password.isEmpty())
            log(QStringLiteral(
                "⚠️ remember=true 但 SecureStorage 中无凭据数据！可能存储已损坏"));
        if (!self)
            co_return;
        m_remember = true;
        m_email = email;
        m_password = password;
        // Marks the text as loaded, which setPassword() undoes on an edit. An empty password is
        // not marked.
        m_passwordFromStore = !password.isEmpty();
        m_obscure = true;
        emit changed();
        log(QStringLiteral("✅ 凭据加载完成"));
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 加载凭据异常: ") + errorText(e));
    }
}

// Touches no member and takes its arguments by value, so login() can run it after the screen has
// closed. Exceptions end here in a log line; otherwise a storage failure after a good sign-in
// would reach the catch in login() and show a network error.
QCoro::Task<> LoginState::saveCredentials(LoginPorts ports, QString email, QString password, bool remember) {
    log(QStringLiteral("💾 保存凭据, rememberPassword=") +
        (remember ? QStringLiteral("true") : QStringLiteral("false")));
    PreferenceStore* prefs = ports.preferences;
    SecureStorage* secure = ports.secure;
    try {
        if (!remember) {
            // The flag goes first: should an erase throw, the choice not to remember is already
            // recorded for the next loadSavedCredentials().
            prefs->remove(kRemember);
            const bool e = co_await secure->erase(kSecureEmail);
            const bool p = co_await secure->erase(kSecurePassword);
            Q_UNUSED(e);
            Q_UNUSED(p);
            log(QStringLiteral("🗑️ 已清除保存的凭据"));
            co_return;
        }
        prefs->setBool(kRemember, true);
        const bool e = co_await secure->set(kSecureEmail, email);
        const bool p = co_await secure->set(kSecurePassword, password);
        Q_UNUSED(e);
        Q_UNUSED(p);
        log(QStringLiteral("✅ 凭据已保存到 SecureStorage (email=") + maskedEmail(email) +
            QStringLiteral(")"));
        // Read back for the log alone: OK says that a value is present, and FAIL does not change
        // the outcome.
        const std::optional<QString> emailBack = co_await secure->get(kSecureEmail);
        const std::optional<QString> passwordBack = co_await secure->get(kSecurePassword);
        log(QStringLiteral("🔍 写入验证: email=") +
            (emailBack ? QStringLiteral("OK") : QStringLiteral("FAIL")) + QStringLiteral(", pwd=") +
            (passwordBack ? QStringLiteral("OK") : QStringLiteral("FAIL")));
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 保存凭据失败: ") + errorText(e));
    }
}

// Unlike login(), says nothing when a field is empty. The e-mail is not trimmed here, so one of
// only spaces goes on to login(), which trims it and shows the toast.
QCoro::Task<> LoginState::submitFromPassword() {
    if (m_email.isEmpty() || m_password.isEmpty())
        co_return;
    co_await login();
}

QCoro::Task<> LoginState::login() {
    // Together with setLoading(true) below, which comes before the first await, this keeps a
    // second submit from starting a parallel sign-in.
    if (m_loading)
        co_return;
    log(QStringLiteral("========== 开始登录 =========="));
    // Spaces around the e-mail are dropped; the password is sent as typed, since spaces can belong
    // to it.
    const QString email = m_email.trimmed();
    const QString password = m_password;
    log(QStringLiteral("email: ") + maskedEmail(email));
    if (email.isEmpty() || password.isEmpty()) {
        log(QStringLiteral("邮箱或密码为空，取消登录"));
        m_toasts.showToast(ToastKind::plain, m_ports.messages().enterEmailAndPassword());
        co_return;
    }
    setLoading(true);
    QPointer<LoginState> self(this);
    // Copies: the state may be gone after any await.
    const LoginPorts ports = m_ports;
    // The navigator and the toast sink are not owned here and must outlive the sign-in, not just
    // the screen.
    NavigatorPort* navigator = &m_navigator;
    ToastSink* toasts = &m_toasts;
    const bool rememberAtStart = m_remember;

    // Only a config that arrives and has loginVerify set stops the sign-in. A failed call, missing
    // data or an exception lets it go on.
    if (ports.isPpanel() && ports.panelConfig) {
        try {
            const ApiResult<PanelConfig> config = co_await ports.panelConfig();
            if (config.isSuccess() && config.data() && config.data()->loginVerify) {
                if (!self)
                    co_return;
                toasts->showToast(ToastKind::plain, ports.messages().captchaRequired(siteUrlForMessage(
                                                        config.data(), ports.apiBaseUrl())));
                setLoading(false);
                co_return;
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("panel config 拉取失败，跳过 captcha 检查: ") + errorText(e));
        }
        if (!self)
            co_return;
    }

    try {
        log(QStringLiteral("调用 AuthService().login()..."));
        // There is no return on a closed screen after this await: a completed sign-in still gets
        // its credentials saved, and self is tested before each use of the screen below.
        const AuthResult result = co_await ports.signIn(email, password);
        log(QStringLiteral("登录结果: isSuccess=") +
            (result.success ? QStringLiteral("true") : QStringLiteral("false")) +
            QStringLiteral(", message=") + result.message.value_or(QStringLiteral("null")));
        if (result.success) {
            log(QStringLiteral("登录成功，保存凭据..."));
            // The box as the user left it; a closed screen keeps the choice it had at the start.
            const bool remember = self ? self->m_remember : rememberAtStart;
            co_await saveCredentials(ports, email, password, remember);
            log(QStringLiteral("凭据已保存"));
            if (ports.isLoggedIn) {
                // Asked for the log; a false answer does not hold back the navigation.
                const bool signedIn = co_await ports.isLoggedIn();
                log(QStringLiteral("验证登录状态: isLoggedIn=") +
                    (signedIn ? QStringLiteral("true") : QStringLiteral("false")));
            }
            if (!self) {
                log(QStringLiteral("⚠️ 页面已关闭，无法跳转"));
            } else {
                log(QStringLiteral("跳转到 /main..."));
                navigator->replaceAll(QStringLiteral("/main"));
                log(QStringLiteral("跳转命令已执行"));
            }
        } else {
            log(QStringLiteral("登录失败: ") + result.message.value_or(QString()));
            if (self) {
                const S& s = ports.messages();
                toasts->showToast(ToastKind::plain,
                                  mapServerError(s, result.message).value_or(s.loginFailed()));
            }
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("登录异常: ") + errorText(e));
        if (self)
            toasts->showToast(ToastKind::plain, ports.messages().networkErrorRetry());
    }
    // The call to replaceAll() may have destroyed the state by now, so self is tested once more.
    if (self)
        self->setLoading(false);
    log(QStringLiteral("========== 登录流程结束 =========="));
}
