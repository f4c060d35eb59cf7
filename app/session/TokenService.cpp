#include "session/TokenService.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"

#include <QRegularExpression>

namespace {

const QString kSecureToken = QStringLiteral("secure_auth_data");
const QString kSecureCookie = QStringLiteral("secure_sspanel_session_cookie");
const QString kLegacyToken = QStringLiteral("auth_data");
const QString kLegacyCookie = QStringLiteral("sspanel_session_cookie");
const QString kLegacyUserId = QStringLiteral("user_id");

} // namespace

TokenService::TokenService() = default;

bool TokenService::isSspanelMetron() const {
    return m_isSspanelMetron ? m_isSspanelMetron() : false;
}

QCoro::Task<> TokenService::init() {
    PreferenceStore* prefs = PreferenceStore::instance();
    co_await migrateLegacyKeys(*prefs);
    const auto token = co_await SecureStorage::read(kSecureToken);
    if (token)
        m_token = token;
    const auto cookie = co_await SecureStorage::read(kSecureCookie);
    if (cookie)
        m_cookie = cookie;
    m_userId = prefs->getInt(kLegacyUserId);
    const bool hasToken = m_token && !m_token->isEmpty();
    appLog(QStringLiteral("[TokenService] init: hasToken=%1, hasUserId=%2")
               .arg(hasToken ? QStringLiteral("true") : QStringLiteral("false"),
                    m_userId ? QStringLiteral("true") : QStringLiteral("false")));
}

// Moves one legacy plain value into the secure store. The plain copy is removed only once the
// secure store holds a persisted value; false ends the migration for this run.
QCoro::Task<bool> TokenService::migrateOne(PreferenceStore& prefs, const char* prefKey, const char* secureKey,
                                           const QString& what, const QString& title) {
    const QString legacyKey = QString::fromLatin1(prefKey);
    const auto legacy = prefs.getString(legacyKey);
    if (!legacy || legacy->isEmpty())
        co_return true;
    appLog(QStringLiteral("[TokenService] 发现旧版 %1，正在迁移到安全存储...").arg(what));
    const QString key = QString::fromLatin1(secureKey);
    const auto existing = co_await SecureStorage::read(key);
    if (!existing || existing->isEmpty()) {
        QString error;
        try {
            const bool written = co_await SecureStorage::write(key, *legacy);
            if (!written)
                error = QStringLiteral("secure store could not be written to disk");
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        if (!error.isEmpty()) {
            appLog(QStringLiteral("[TokenService] ❌ %1 迁移写入失败，保留旧数据: %2").arg(title, error));
            co_return false;
        }
        appLog(QStringLiteral("[TokenService] ✅ %1 已迁移到安全存储").arg(title));
    }
    prefs.remove(legacyKey);
    appLog(QStringLiteral("[TokenService] 🗑️ 已删除旧的明文 %1").arg(what));
    co_return true;
}

QCoro::Task<> TokenService::migrateLegacyKeys(PreferenceStore& prefs) {
    // The result goes into a local: g++ 12 never frees this frame when the await sits in the condition.
    const bool tokenMoved = co_await migrateOne(prefs, "auth_data", "secure_auth_data",
                                                QStringLiteral("token"), QStringLiteral("Token"));
    if (!tokenMoved)
        co_return;
    co_await migrateOne(prefs, "sspanel_session_cookie", "secure_sspanel_session_cookie",
                        QStringLiteral("SSPanel cookie"), QStringLiteral("SSPanel cookie"));
}

namespace {

// The cached value, else the stored one (cached when present; an absent value is read again later).
QCoro::Task<std::optional<QString>> cachedOrStored(std::optional<QString>& cache, QString key) {
    if (cache)
        co_return std::optional<QString>(cache); // a copy: GCC 12 moves from what co_return names
    const auto stored = co_await SecureStorage::read(key);
    if (stored)
        cache = stored;
    co_return stored;
}

// A value that could not be persisted still serves this run.
QCoro::Task<bool> store(QString key, QString value, QString what) {
    const bool persisted = co_await SecureStorage::write(key, value);
    if (!persisted)
        appLog(QStringLiteral("[TokenService] ⚠️ %1 未能写入安全存储，仅本次运行有效")
                   .arg(what));
    co_return persisted;
}

} // namespace

QCoro::Task<std::optional<QString>> TokenService::getToken() {
    return cachedOrStored(m_token, kSecureToken);
}

QCoro::Task<bool> TokenService::saveToken(const QString& token) {
    m_token = token;
    m_userId.reset();
    return store(kSecureToken, token, QStringLiteral("token"));
}

QCoro::Task<std::optional<QString>> TokenService::getSessionCookie() {
    return cachedOrStored(m_cookie, kSecureCookie);
}

QCoro::Task<bool> TokenService::saveSessionCookie(const QString& cookie) {
    m_cookie = cookie;
    m_sessionLossReported = false;
    return store(kSecureCookie, cookie, QStringLiteral("SSPanel cookie"));
}

bool TokenService::cookieExpired(const QString& cookie, qint64 nowMs) {
    static const QRegularExpression pattern(QStringLiteral("(?:^|;)\\s*expire_in=(\\d{10,11})(?:\\s*;|$)"));
    const auto match = pattern.match(cookie);
    if (!match.hasMatch())
        return false;
    const qint64 expireIn = match.captured(1).toLongLong();
    return nowMs > (expireIn + 3600) * 1000;
}

QCoro::Task<bool> TokenService::isLoggedIn() {
    if (!isSspanelMetron()) {
        const auto token = co_await getToken();
        co_return token && !token->isEmpty();
    }
    const auto cookie = co_await getSessionCookie();
    if (!cookie || cookie->isEmpty())
        co_return false;
    if (cookieExpired(*cookie, Clock::instance()->nowMs())) {
        appLog(QStringLiteral("[TokenService] SSPanel session cookie 已过期（expire_in 已过），视为未登录"));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> TokenService::isLoggedInNow() {
    co_return co_await instance()->isLoggedIn();
}

QCoro::Task<QMap<QString, QString>> TokenService::authHeaders() {
    QMap<QString, QString> headers;
    const auto token = co_await getToken();
    if (token && !token->isEmpty())
        headers.insert(QStringLiteral("Authorization"), *token);
    co_return headers;
}

QCoro::Task<> TokenService::clearToken() {
    m_token.reset();
    m_userId.reset();
    m_cookie.reset();
    const bool tokenGone = co_await SecureStorage::remove(kSecureToken);
    const bool cookieGone = co_await SecureStorage::remove(kSecureCookie);
    PreferenceStore* prefs = PreferenceStore::instance();
    prefs->remove(kLegacyUserId);
    prefs->remove(kLegacyToken);
    prefs->remove(kLegacyCookie);
    // A session still on disk would sign the user in again at the next start: say so.
    if (!tokenGone || !cookieGone)
        throw std::runtime_error("the secure store could not be rewritten; the session is still on disk");
}
