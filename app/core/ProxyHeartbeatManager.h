#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// Checks every 10 s while connected that the core still runs and reports a dead core once per
// failure: after a report it stays quiet until a check succeeds again.
class ProxyHeartbeatManager {
public:
    static constexpr int kIntervalMs = 10'000;

    using Check = std::function<QCoro::Task<bool>()>;
    using Failure = std::function<void()>;

    ProxyHeartbeatManager(Check check, Failure onFailure, int intervalMs = kIntervalMs);
    ~ProxyHeartbeatManager();

    void start();
    void stop();
    bool isRunning() const;
    // One tick of the timer; public so tests drive it without waiting.
    QCoro::Task<> tick();
    void logThrottled(const QString& text) const;

    bool busy() const { return m_busy; }
    int consecutiveFailures() const { return m_consecutiveFailures; }

private:
    void reportFailure();

    Check m_check;
    Failure m_onFailure;
    int m_intervalMs;
    std::unique_ptr<QTimer> m_timer;
    bool m_busy = false;
    int m_consecutiveFailures = 0;
    bool m_failureReported = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
