#include "core/ProxyHeartbeatManager.h"

#include "base/AppLog.h"

#include <exception>

ProxyHeartbeatManager::ProxyHeartbeatManager(Check check, Failure onFailure, int intervalMs)
    : m_check(std::move(check)), m_onFailure(std::move(onFailure)), m_intervalMs(intervalMs) {}

ProxyHeartbeatManager::~ProxyHeartbeatManager() {
    *m_alive = false;
}

void ProxyHeartbeatManager::start() {
    stop();
    m_consecutiveFailures = 0;
    m_failureReported = false;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_intervalMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this]() { tick(); });
    m_timer->start();
}

void ProxyHeartbeatManager::stop() {
    m_timer.reset();
    m_busy = false;
}

bool ProxyHeartbeatManager::isRunning() const {
    return m_timer != nullptr;
}

void ProxyHeartbeatManager::reportFailure() {
    // The crash handling clears the system proxy and sets the error state; doing that on every
    // tick of a dead core would repeat it every 10 s, so it runs once until the core recovers.
    if (m_failureReported)
        return;
    m_failureReported = true;
    if (m_onFailure)
        m_onFailure();
}

QCoro::Task<> ProxyHeartbeatManager::tick() {
    if (m_busy)
        co_return;
    m_busy = true;
    auto alive = m_alive;
    bool ok = false;
    QString error;
    bool raised = false;
    try {
        ok = co_await m_check();
    } catch (const std::exception& e) {
        raised = true;
        error = errorText(e);
    } catch (...) {
        raised = true;
        error = QStringLiteral("unknown error");
    }
    if (!*alive)
        co_return;
    if (raised) {
        ++m_consecutiveFailures;
        logThrottled(
            QStringLiteral("[ProxyHeartbeatManager] Heartbeat check error: %1 (consecutive failures: %2)")
                .arg(error)
                .arg(m_consecutiveFailures));
        if (m_consecutiveFailures > 2)
            reportFailure();
    } else if (ok) {
        m_consecutiveFailures = 0;
        m_failureReported = false;
    } else {
        ++m_consecutiveFailures;
        logThrottled(QStringLiteral("[ProxyHeartbeatManager] Core not running (consecutive failures: %1)")
                         .arg(m_consecutiveFailures));
        reportFailure();
    }
    m_busy = false;
}

void ProxyHeartbeatManager::logThrottled(const QString& text) const {
    if (m_consecutiveFailures == 1 || m_consecutiveFailures % 5 == 0)
        appLog(text);
}
