#pragma once

#include "base/Async.h"
#include "base/Json.h"
#include "config/NetworkSections.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class CoreController;
struct DnsConfig;

struct PreProxyDnsSettings {
    QStringList defaults;
    QStringList proxyServerNameservers;
    QStringList bootstrap;
};

// Runs the core with a small configuration that sends everything through one pre-proxy node on
// the mixed port + 1, so the app's own requests can leave through it while the user is not
// connected: best node first, spare nodes on failure, a cool-down for failed nodes, a periodic
// health check.
class PreProxyService {
public:
    static constexpr int kFailureLimit = 3;
    static constexpr qint64 kCoolDownMs = 5 * 60 * 1000;
    static constexpr int kHealthPeriodMs = 300'000;

    // The controller, the configuration section and the DNS section are required (start-up builds
    // the app's one over its own); the TCP connect defaults to a plain socket connect.
    using ConfigSource = std::function<PreProxyConfig()>;
    using DnsSource = std::function<DnsConfig()>;
    using Connect = std::function<QCoro::Task<int>(QString host, int port, int timeoutMs)>;
    PreProxyService(CoreController* controller, ConfigSource config, DnsSource dns, Connect connect = {});
    ~PreProxyService();

    PreProxyConfig preProxyConfig() const;
    bool isEnabled() const;
    bool isRunning() const { return m_running; }
    std::optional<PreProxyNode> currentNode() const { return m_current; }
    const QList<PreProxyNode>& candidates() const { return m_candidates; }
    int failureCount() const { return m_failures; }
    bool hasHealthTimer() const { return m_healthTimer != nullptr; }

    QCoro::Task<bool> ensureStarted();
    QCoro::Task<bool> startCore(QByteArray handoff);
    QCoro::Task<> stop();
    QCoro::Task<bool> switchNow();
    QCoro::Task<> recordFailure();
    void resetFailureCount();
    void resetAfterExternalStop();
    QCoro::Task<> selectBestNode();
    std::optional<QString> buildConfigYaml() const;
    static Json buildProxyEntry(const PreProxyNode& node);
    static PreProxyDnsSettings buildDnsSettings(const DnsConfig& dns);
    static const QStringList& defaultDnsServers();
    QCoro::Task<int> connectTime(PreProxyNode node);
    void startHealthTimer();
    void stopHealthTimer();
    // One health check, as the timer runs it.
    QCoro::Task<> healthCheck();

    // Timings; tests shorten them.
    int nodeTimeoutMs = 5000;
    int portCheckMs = 3000;
    int startPauseMs = 500;
    int healthPeriodMs = kHealthPeriodMs;

    // A plain TCP connect in whole milliseconds, -1 on failure.
    static QCoro::Task<int> tcpConnect(QString host, int port, int timeoutMs);

private:
    QCoro::Task<bool> start();
    QCoro::Task<bool> doSwitchNow();
    QCoro::Task<bool> portAnswers();
    QCoro::Task<> switchToNextNode();
    CoreController& controller() const { return *m_controller; }
    int port() const;

    CoreController* m_controller;
    ConfigSource m_config;
    DnsSource m_dns;
    Connect m_connect;
    std::optional<PreProxyNode> m_current;
    QList<PreProxyNode> m_candidates;
    int m_failures = 0;
    QHash<QString, qint64> m_coolDowns;
    bool m_running = false;
    SharedPending<bool> m_pendingStart;
    SharedPending<bool> m_pendingSwitch;
    std::unique_ptr<QTimer> m_healthTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
