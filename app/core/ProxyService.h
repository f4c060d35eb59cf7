#pragma once

#include "base/AppWide.h"

#include "core/ClashApiClient.h"
#include "core/ConnectionPorts.h"
#include "core/ProxyAppServices.h"
#include "core/ProxyConnectionState.h"
#include "core/ProxyHeartbeatManager.h"
#include "core/ProxyManagers.h"
#include "core/ProxyStatePersistence.h"

#include <QObject>

#include <functional>
#include <memory>

class AuthService;
class ProxyService;
class ProxyTunManager;

// How the service builds its managers. Each factory runs once, in the order of the fields, and
// may reach the shared state and the heartbeat through the service it is given.
struct ProxyServiceParts {
    std::function<std::unique_ptr<DelayTestPort>(ProxyService&)> delayTests;
    std::function<std::unique_ptr<GroupManagerPort>(ProxyService&)> groups;
    std::function<std::unique_ptr<SubscriptionCheckerPort>(ProxyService&)> subscriptionChecker;
    std::function<std::unique_ptr<ConnectionManagerPort>(ProxyService&)> connection;
    std::function<std::unique_ptr<CoreRuntimePort>(ProxyService&)> runtime;
    // None: TUN mode cannot be switched.
    std::function<std::unique_ptr<ProxyTunManager>(ProxyService&)> tun;

    // The parts the application runs with, over the services start-up hands; the entitlement
    // check refreshes the user through the given sign-in service (none: the check has no fresh
    // user record), and each connect's core configuration comes from the given generator (none:
    // connects fail).
    static ProxyServiceParts standard(const ProxyAppServices& services, AuthService* signIn,
                                      ConfigGenerator generateConfig);
};

// The one object through which screens, the tray, start-up and sign-out reach the connection. It
// owns every manager, holds the shared connection state and emits changed() after each change.
class ProxyService : public QObject, public AppWide<ProxyService> {
    Q_OBJECT
public:
    // Start-up builds and installs the app's one over the standard parts, its sign-in service and
    // its subscription service; reaching instance() before that stops the run.
    explicit ProxyService(ProxyServiceParts parts, QObject* parent = nullptr);
    static constexpr const char* kInstalledByStartup = "ProxyService";
    ~ProxyService() override;

    ProxyConnectionState& state() { return m_state; }
    const ProxyConnectionState& state() const { return m_state; }
    ProxyHeartbeatManager& heartbeat() { return *m_heartbeat; }
    ClashApiClient& apiClient() { return m_api; }
    GroupManagerPort& groups() { return *m_groups; }
    SubscriptionCheckerPort& subscriptionChecker() { return *m_subscriptionChecker; }
    DelayTestPort& delayTests() { return *m_delayTests; }
    ConnectionManagerPort& connection() { return *m_connection; }
    CoreRuntimePort& runtime() { return *m_runtime; }

    bool isRunning() const { return m_state.status.state == ProxyState::running; }
    // Running, or a connect still starting: what a sign-out or a reload must stop.
    bool isActive() const {
        return m_state.status.state == ProxyState::running || m_state.status.state == ProxyState::starting;
    }
    bool isCoreReady() const { return m_state.coreReady; }
    bool isTunEnabled() const { return m_state.tunEnabled; }
    bool isIpv6Enabled() const { return m_state.ipv6Enabled; }
    QString selectedMode() const { return m_state.selectedMode; }
    std::optional<Subscription> currentSubscription() const { return m_state.subscription; }
    bool isTestingDelays() const { return m_delayTests->isTestingDelays(); }

    QCoro::Task<bool> connect(Subscription subscription);
    QCoro::Task<bool> disconnect();
    QCoro::Task<bool> reconnect();
    QCoro::Task<> selectNode(QString name);
    QCoro::Task<> setSelectedMode(QString mode);
    QCoro::Task<bool> ensureCoreReady(Subscription subscription);
    QCoro::Task<bool> startCoreSilently();
    std::optional<QString> findMainGroupName(const Json& proxies) const;
    QCoro::Task<Json> getProxyGroups();
    QCoro::Task<bool> switchGroupNode(QString group, QString node);
    QCoro::Task<> cleanExpiredGroupSelections(Json groups);
    QCoro::Task<> cacheGroupData(Json groups);
    QCoro::Task<QMap<QString, QString>> loadGroupSelections();
    QCoro::Task<Json> loadCachedGroupData();
    QCoro::Task<int> testNodeDelay(ProxyNode node);
    // A batch of latency tests; prepares the core first when it is not ready and a subscription
    // is held.
    QCoro::Task<bool> testDelays(QList<ProxyNode> nodes, bool automatic = false);
    QHash<QString, int> displayedDelays() const { return m_delayTests->displayedDelays(); }
    QSet<QString> testingNodes() const { return m_delayTests->testingNodeNames(); }
    void clearDelays();
    QString selectedNode() const { return m_state.selectedNode; }

    // TUN and IPv6; each raises the user's text when applying failed.
    QCoro::Task<> setTunMode(bool enable);
    QCoro::Task<> setTunInterfaceName(QString name);
    QString tunInterfaceName() const { return m_state.tunInterfaceName; }
    QCoro::Task<> setIpv6Enabled(bool enable);

    QCoro::Task<> restoreState();
    QCoro::Task<> cleanup();
    void resetCoreReady();
    void handleWindowHidden();
    void handleWindowShown();
    void onNativeVpnStateChanged(bool running);
    QCoro::Task<> onCoreCrash();
    void onSubscriptionCheckFailed();

signals:
    void changed();
    // Each new connection status, in order (starting, running, stopping, stopped, error).
    void statusChanged(ProxyState state);
    // The heartbeat found the core gone under a connection; the status is now error.
    void coreStopped();

private:
    ClashApiClient m_api;
    std::unique_ptr<DelayTestPort> m_delayTests;
    ProxyConnectionState m_state;
    ProxyStatePersistence m_persistence;
    std::unique_ptr<GroupManagerPort> m_groups;
    std::unique_ptr<SubscriptionCheckerPort> m_subscriptionChecker;
    std::unique_ptr<ProxyHeartbeatManager> m_heartbeat;
    std::unique_ptr<ConnectionManagerPort> m_connection;
    std::unique_ptr<CoreRuntimePort> m_runtime;
    std::unique_ptr<ProxyTunManager> m_tun;
    bool m_timersPaused = false;
    bool m_checkerWasRunning = false;
};
