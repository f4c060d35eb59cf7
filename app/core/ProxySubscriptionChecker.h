#pragma once

#include "core/ProxyAppServices.h"
#include "core/ProxyManagers.h"
#include "models/AccountRecords.h"
#include "models/Subscription.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AuthService;

struct SubscriptionCheckResult {
    bool allowed = true;
    std::optional<QString> message; // the user's reason when refused
};

// What the check reads of the session and the panel. A member left empty gives nothing: signed
// out, no user record, no SSPanel-Metron cookie, the system's time, no announcement (so the check
// allows).
struct EntitlementPorts {
    std::function<QCoro::Task<bool>()> isLoggedIn;
    std::function<QCoro::Task<std::optional<User>>()> refreshedUser;
    std::function<bool()> isSspanelMetron;
    std::function<std::optional<QString>()> sessionCookie;
    std::function<qint64()> nowMs;
    std::function<void(const QString& message)> announceTokenExpired;
    // The application's: the token service, configuration, clock and bus start-up hands, and the
    // user refreshed through the given sign-in service (none: no user record).
    static EntitlementPorts app(const ProxyAppServices& services, AuthService* signIn);
};

// The periodic timer's face, so tests tick it by hand.
class CheckTicker {
public:
    virtual ~CheckTicker() = default;
    virtual void start(int periodMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Whether the signed-in user may use the service: a current plan with traffic left, unless the
// connection runs on extra-subscription nodes only; a stale SSPanel-Metron cookie is a lost
// sign-in. Errs on the side of allowing. Checked before a connect and every 15 minutes.
class ProxySubscriptionChecker : public SubscriptionCheckerPort {
public:
    static constexpr int kCheckIntervalMs = 15 * 60 * 1000;

    ProxySubscriptionChecker(std::function<void()> onFailed,
                             std::function<std::optional<Subscription>()> currentSubscription,
                             EntitlementPorts ports, std::unique_ptr<CheckTicker> ticker = nullptr);
    ~ProxySubscriptionChecker() override;

    QCoro::Task<SubscriptionCheckResult>
    checkSubscription(std::optional<Subscription> subscription = std::nullopt);
    QCoro::Task<SubscriptionCheckResult> runCheck();
    void startPeriodicCheck(bool immediate = true) override;
    void stopPeriodicCheck() override;
    bool hasTimer() const override;
    bool isSspanelSessionExpired() const;
    bool cookieExpired(const QString& cookie) const;

private:
    QCoro::Task<bool> isLoggedIn();
    QCoro::Task<std::optional<User>> refreshedUser();
    qint64 nowMs() const;
    std::function<void()> m_onFailed;
    std::function<std::optional<Subscription>()> m_current;
    EntitlementPorts m_ports;
    std::unique_ptr<CheckTicker> m_ticker;
};
