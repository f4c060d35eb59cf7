/*
 * Decides whether the user may connect and repeats that decision on a timer. The account, cookie,
 * clock and event bus are reached through callbacks that app() binds to the services. Each tick
 * starts runCheck() detached, which awaits checkSubscription() and calls the failure callback on a
 * refusal. A missing user record or a standard exception during the check leads to an allowed
 * result.
 */
#include "core/ProxySubscriptionChecker.h"

#include "auth/AuthService.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "config/AppConfigService.h"
#include "net/HttpErrorTexts.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"

#include <QDateTime>
#include <QTimer>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[ProxySubscriptionChecker] ") + line);
}

class QtTicker : public CheckTicker {
public:
    // Replacing the timer object also drops the previous one and its connection, so a second start
    // never leaves two timers ticking.
    void start(int periodMs, std::function<void()> tick) override {
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, std::move(tick));
        m_timer->start(periodMs);
    }
    void stop() override { m_timer.reset(); }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    std::unique_ptr<QTimer> m_timer;
};

} // namespace

// The callbacks keep pointers to the services, so the services must outlive every copy of the
// ports. Without a sign-in service refreshedUser stays empty, which the check reads as no user
// record and therefore allows.
EntitlementPorts EntitlementPorts::app(const ProxyAppServices& services, AuthService* signIn) {
    TokenService* tokens = &services.tokens;
    AppConfigService* config = &services.config;
    const Clock* clock = &services.clock;
    SubscriptionEventBus* events = &services.events;
    EntitlementPorts p;
    p.isLoggedIn = [tokens]() -> QCoro::Task<bool> { co_return co_await tokens->isLoggedIn(); };
    if (signIn)
        p.refreshedUser = [signIn]() -> QCoro::Task<std::optional<User>> {
            co_return co_await signIn->getCurrentUser(true);
        };
    p.isSspanelMetron = [config] { return config->isSspanelMetron(); };
    p.sessionCookie = [tokens] { return tokens->cachedSessionCookie(); };
    p.nowMs = [clock] { return clock->nowMs(); };
    p.announceTokenExpired = [events](const QString& message) {
        events->fire(SubscriptionEventType::tokenExpired, message);
    };
    return p;
}

// A null ticker selects the QTimer one, so m_ticker is always set and the methods below use it
// without a test.
ProxySubscriptionChecker::ProxySubscriptionChecker(
    std::function<void()> onFailed, std::function<std::optional<Subscription>()> currentSubscription,
    EntitlementPorts ports, std::unique_ptr<CheckTicker> ticker)
    : m_onFailed(std::move(onFailed)), m_current(std::move(currentSubscription)), m_ports(std::move(ports)),
      m_ticker(ticker ? std::move(ticker) : std::make_unique<QtTicker>()) {}

ProxySubscriptionChecker::~ProxySubscriptionChecker() = default;

QCoro::Task<bool> ProxySubscriptionChecker::isLoggedIn() {
    if (!m_ports.isLoggedIn)
        co_return false;
    co_return co_await m_ports.isLoggedIn();
}

QCoro::Task<std::optional<User>> ProxySubscriptionChecker::refreshedUser() {
    if (!m_ports.refreshedUser)
        co_return std::nullopt;
    co_return co_await m_ports.refreshedUser();
}

qint64 ProxySubscriptionChecker::nowMs() const {
    return m_ports.nowMs ? m_ports.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

bool ProxySubscriptionChecker::cookieExpired(const QString& cookie) const {
    return TokenService::cookieExpired(cookie, nowMs());
}

// Expired needs a cookie that exists, is not empty and is past its time. No cookie gives false, so
// someone who never signed in is treated as signed out and not as having lost a session.
bool ProxySubscriptionChecker::isSspanelSessionExpired() const {
    if (!m_ports.isSspanelMetron || !m_ports.isSspanelMetron() || !m_ports.sessionCookie)
        return false;
    const std::optional<QString> cookie = m_ports.sessionCookie();
    return cookie && !cookie->isEmpty() && cookieExpired(*cookie);
}

QCoro::Task<SubscriptionCheckResult>
ProxySubscriptionChecker::checkSubscription(std::optional<Subscription> subscription) {
    // Starts out allowed with no message. Two paths refuse: a signed-in user who cannot use the
    // service, and a signed-out one whose session cookie has expired.
    SubscriptionCheckResult result;
    try {
        const bool signedIn = co_await isLoggedIn();
        if (signedIn) {
            const std::optional<User> user = co_await refreshedUser();
            if (!user) {
                log(QStringLiteral("无法获取用户信息，允许连接"));
            } else if (!user->canUseService()) {
                // The caller's subscription is judged when given, otherwise the current one. An
                // extraOnly subscription lifts the refusal; with no subscription at all the
                // refusal stands.
                const std::optional<Subscription> judged = subscription ? subscription : m_current();
                if (!(judged && judged->extraOnly)) {
                    result.allowed = false;
                    result.message =
                        user->subscriptionStatusMessage().value_or(QStringLiteral("无法使用代理服务"));
                }
            }
        } else if (isSspanelSessionExpired()) {
            log(QStringLiteral("SSPanel 会话已过期，广播 tokenExpired"));
            if (m_ports.announceTokenExpired)
                m_ports.announceTokenExpired(sessionExpiredText());
            result.allowed = false;
            result.message = sessionExpiredText();
        } else {
            log(QStringLiteral("用户未登录，跳过订阅检查"));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("检查用户订阅失败: ") + errorText(e));
        // A fresh result is allowed again, so a refusal set just before the exception does not
        // survive.
        result = SubscriptionCheckResult();
    }
    co_return result;
}

QCoro::Task<SubscriptionCheckResult> ProxySubscriptionChecker::runCheck() {
    log(QStringLiteral("执行订阅状态检查..."));
    const SubscriptionCheckResult result = co_await checkSubscription();
    if (result.allowed) {
        log(QStringLiteral("订阅检查通过"));
    } else {
        log(QStringLiteral("订阅检查不通过: ") + result.message.value_or(QString()));
        if (m_onFailed)
            m_onFailed();
    }
    co_return result;
}

// Stops the old timer first, so calling this again restarts the interval. An immediate check is
// started before the timer and is not waited for; detached checks use this object, so it must
// outlive them.
void ProxySubscriptionChecker::startPeriodicCheck(bool immediate) {
    m_ticker->stop();
    auto tick = [this]() {
        startDetached(QStringLiteral("[ProxySubscriptionChecker] 检查用户订阅失败: "),
                      [this]() -> QCoro::Task<> { co_await runCheck(); });
    };
    if (immediate)
        tick();
    // The period is 15 * 60 * 1000 = 900000 ms.
    m_ticker->start(kCheckIntervalMs, tick);
    log(QStringLiteral("订阅状态定时检查已启动（间隔: 15分钟, immediate=%1）")
            .arg(immediate ? QStringLiteral("true") : QStringLiteral("false")));
}

// Ends further ticks only: a check already under way runs to its end and may still call the
// failure callback.
void ProxySubscriptionChecker::stopPeriodicCheck() {
    m_ticker->stop();
    log(QStringLiteral("订阅状态定时检查已停止"));
}

bool ProxySubscriptionChecker::hasTimer() const {
    return m_ticker->isActive();
}
