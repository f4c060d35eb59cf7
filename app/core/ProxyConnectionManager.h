#pragma once

#include "base/Async.h"
#include "core/ConnectionPorts.h"
#include "core/DeferredTunCheck.h"
#include "core/ProxyManagers.h"
#include "core/ProxySystemManager.h"
#include "coreconfig/ProxyConfigManager.h"

#include <QTimer>

#include <memory>
#include <optional>

class ClashApiClient;
class CoreController;
class PreProxyService;
class ProxyGroupManager;
class ProxyHeartbeatManager;
class ProxyPortService;

// The core did not bring its TUN device up, or the device does not carry the default route.
class TunVerificationFailed : public std::runtime_error {
public:
    TunVerificationFailed() : std::runtime_error("TUN verification failed") {}
};

// What the connection flow drives besides the core.
struct ConnectionCollaborators {
    std::unique_ptr<SystemProxyPort> systemProxy;
    std::unique_ptr<TunSystemPort> tun;
    std::unique_ptr<NetworkRoutePort> network;
    std::unique_ptr<ConfigSourcePort> configSource;
    // Required: the pre-proxy, the port service and the values the configuration patches read.
    PreProxyService* preProxy = nullptr;
    ProxyPortService* ports = nullptr;
    ProxyConfigManager::RunSource runValues;
    // The entitlement check before a connect; none allows every connect.
    std::function<QCoro::Task<EntitlementCheck>(Subscription)> entitlement;

    // Missing system ports get the platform's implementations.
    void fillDefaults();
};

// Runs the connection: connect, disconnect and reconnect, core readiness for latency tests, the
// hot configuration update, the silent start for the pre-proxy, and node and mode choices.
class ProxyConnectionManager : public ConnectionManagerPort {
public:
    ProxyConnectionManager(ProxyConnectionState& state, ClashApiClient& api, CoreController& controller,
                           ProxyGroupManager& groups, ProxyHeartbeatManager& heartbeat,
                           ConnectionCollaborators collaborators);
    ~ProxyConnectionManager() override;

    void init() override;
    QCoro::Task<bool> connect(Subscription subscription) override;
    QCoro::Task<bool> disconnect() override;
    QCoro::Task<bool> reconnect() override;
    QCoro::Task<> setNode(QString name) override;
    QCoro::Task<> setSelectedMode(QString mode) override;
    QCoro::Task<bool> ensureCoreReady(Subscription subscription) override;
    QCoro::Task<bool> startCoreSilently() override;
    QCoro::Task<bool> isCoreRunning() override;
    QCoro::Task<> handleCoreCrash() override;
    void handleSubscriptionFailed() override;

    QCoro::Task<> hotUpdateConfig(Subscription subscription);
    QCoro::Task<QByteArray> buildHandoff(QByteArray text);
    QCoro::Task<bool> prepareTunCore();
    QCoro::Task<> verifyTunAfterStart();
    void scheduleDeferredTunCheck();
    QCoro::Task<QStringList> resolveServerIps(Subscription subscription);
    // TUN forces IPv6 on in the configuration, so IPv6 traffic cannot leave past the device.
    void enableIpv6ForTun(const std::optional<QStringList>& addresses);
    void notifyProxyPortReady();
    // The number of nodes the core should list: the subscription's non-placeholder nodes.
    static int expectedProxies(const Subscription& subscription);

    ProxySystemManager& systemManager() { return m_system; }
    std::optional<QByteArray> lastConfigText() const { return m_lastConfigText; }
    bool hasDeferredTunCheck() const { return m_deferredTunCheck->isPending(); }

    // Timings; tests shorten them.
    int deferredTunCheckMs = kDeferredTunCheckMs;
    int reconnectPauseMs = 500;
    int silentStartPauseMs = 500;
    int tunCloseTimeoutMs = 3000;

private:
    QCoro::Task<bool> runConnect(Subscription subscription);
    QCoro::Task<bool> runDisconnect();
    // A disconnect asked for after this connect began: the connect stops at its next step.
    void throwIfSuperseded() const;
    QCoro::Task<> connectSteps(Subscription subscription);
    QCoro::Task<QByteArray> connectionHandoff(const Subscription& subscription);
    QCoro::Task<> rollBack(std::optional<QByteArray> previous);
    void cancelDeferredTunCheck();
    void clearCoreReady();
    QString corePathText() const;
    PreProxyService& preProxy() const;
    ProxyPortService& ports() const;

    ProxyConnectionState& m_state;
    ClashApiClient& m_api;
    CoreController& m_controller;
    ProxyGroupManager& m_groups;
    ProxyHeartbeatManager& m_heartbeat;
    ConnectionCollaborators m_with;
    ProxySystemManager m_system;
    ProxyConfigManager m_config;
    std::unique_ptr<DeferredTunCheck> m_deferredTunCheck;
    std::optional<QByteArray> m_lastConfigText;
    SharedPending<bool> m_connecting;
    SharedPending<bool> m_disconnecting;
    QFuture<bool> m_connectFuture;    // the connect in flight, while m_connecting is pending
    QFuture<bool> m_disconnectFuture; // the same for the disconnect
    quint64 m_disconnectRequests = 0;
    quint64 m_connectSerial = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
