#pragma once

#include "base/AppWide.h"

#include "base/Async.h"
#include "models/AccountRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TokenService;
class UserApi;

// The outcome of a sign-in, registration or reset: success, or the text the screen shows.
struct AuthResult {
    bool success = false;
    std::optional<QString> message;

    static AuthResult ok() { return {true, std::nullopt}; }
    static AuthResult failure(QString message) { return {false, std::move(message)}; }
};

// The steps of a local sign-out that belong to other services. The PPanel state steps go to the
// panel state port (the PPanel back end installs its states there); the proxy and subscription
// services sit above this one, so start-up installs their steps.
struct SessionCleanup {
    std::function<QCoro::Task<>()> stopProxy;
    std::function<void()> clearSubscriptionCache;
    std::function<QCoro::Task<>()> clearPpanelSubscriptionState;
    std::function<void()> clearPpanelSiteConfig;

    // The app-wide steps; start-up puts the proxy stop in place (no core below this layer).
    static SessionCleanup& standard();
};

// Signs the user in, registers and resets passwords against the configured dialect, keeps the
// signed-in user (sharing a running fetch), its persisted copy, and clears the local session.
class AuthService : public QObject, public AppWide<AuthService> {
    Q_OBJECT
public:
    // The token service and the user API are required; no cleanup means the standard steps. Start-up
    // builds and installs the app's one over the app's token service and the registry's user API.
    AuthService(TokenService* tokens, UserApi* userApi, SessionCleanup* cleanup = nullptr);
    static constexpr const char* kInstalledByStartup = "AuthService";

    QCoro::Task<AuthResult> login(QString email, QString password);
    QCoro::Task<AuthResult> registerAccount(QString email, QString password,
                                            std::optional<QString> emailCode = {},
                                            std::optional<QString> inviteCode = {},
                                            std::optional<QString> username = {});
    QCoro::Task<AuthResult> resetPassword(QString email, QString code, QString newPassword);

    QCoro::Task<std::optional<User>> getCurrentUser(bool forceRefresh = false);
    QCoro::Task<std::optional<User>> fetchUser();
    std::optional<User> cachedUser() const { return m_user; }

    QCoro::Task<> persistUser(User user);
    QCoro::Task<std::optional<User>> loadPersistedUser();
    QCoro::Task<> clearPersistedUser();

    QCoro::Task<> logout();

signals:
    // The signed-in user or one of its fields changed (also on sign-out).
    void currentUserChanged();
    // Whether a user is signed in changed.
    void signedInChanged(bool signedIn);

private:
    TokenService* tokens() const;
    UserApi& userApi() const;
    QCoro::Task<AuthResult> storeTokenAndLoadUser(QString token, QString emptyTokenText);

    TokenService* m_tokens;
    UserApi* m_userApi;
    SessionCleanup* m_cleanup;
    std::optional<User> m_user;
    // Keeps the user and tells the screens; every change of m_user goes through here.
    void setUser(std::optional<User> user);
    SharedPending<std::optional<User>> m_pendingUser;
    // Counts sign-outs, so a user fetch that completes after one is dropped.
    quint64 m_signOuts = 0;
};
