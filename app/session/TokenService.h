#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class PreferenceStore;

// The session secret of the signed-in user: the token of the token-style and PPanel panels, or
// the SSPanel-Metron session cookie. Kept in memory and in the secure store; the plain copies that
// older versions left in the preference store are moved into the secure store at init.
class TokenService : public AppWide<TokenService> {
public:
    TokenService();
    // Start-up installs the app's session before anything reads it.
    static constexpr const char* kInstalledByStartup = "TokenService";

    QCoro::Task<> init();
    QCoro::Task<> migrateLegacyKeys(PreferenceStore& prefs);

    QCoro::Task<std::optional<QString>> getToken();
    // True once the secure store persisted the token (it stays in memory either way).
    QCoro::Task<bool> saveToken(const QString& token);
    QCoro::Task<std::optional<QString>> getSessionCookie();
    QCoro::Task<bool> saveSessionCookie(const QString& cookie);
    // True the first time a lost SSPanel session is reported since the cookie was last saved, so
    // that overlapping calls meeting the same loss tell the user once.
    bool claimSessionLossReport() { return !std::exchange(m_sessionLossReported, true); }

    QCoro::Task<bool> isLoggedIn();
    // For callers without a reference: the installed instance.
    static QCoro::Task<bool> isLoggedInNow();

    // {"Authorization": token} when a non-empty token is held, else empty; no scheme word added.
    QCoro::Task<QMap<QString, QString>> authHeaders();
    // What is in memory right now, without touching the store (the SSPanel clients read this).
    std::optional<QString> cachedToken() const { return m_token; }
    std::optional<QString> cachedSessionCookie() const { return m_cookie; }
    std::optional<qint64> cachedUserId() const { return m_userId; }

    // Forgets the whole session; errors of the stores reach the caller.
    QCoro::Task<> clearToken();

    // Whether the configured panel speaks SSPanel-Metron; start-up installs the configuration's
    // answer. Without a probe the panel counts as token-style.
    void setSspanelMetronProbe(std::function<bool()> probe) { m_isSspanelMetron = std::move(probe); }
    // True when the cookie's expire_in lies more than one hour in the past (a cookie without it
    // never counts as expired).
    static bool cookieExpired(const QString& cookie, qint64 nowMs);

private:
    QCoro::Task<bool> migrateOne(PreferenceStore& prefs, const char* prefKey, const char* secureKey,
                                 const QString& what, const QString& title);
    bool isSspanelMetron() const;

    std::optional<QString> m_token;
    std::optional<qint64> m_userId;
    std::optional<QString> m_cookie;
    bool m_sessionLossReported = false;
    std::function<bool()> m_isSspanelMetron;
};
