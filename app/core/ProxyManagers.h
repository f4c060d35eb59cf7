#pragma once

#include "base/Json.h"
#include "core/ProxyConnectionState.h"
#include "models/ProxyNode.h"
#include "models/Subscription.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The managers that `ProxyService` owns and forwards to. Each connection flow lives in its own
// manager; these are the faces `ProxyService` sees, so the service is built and tested on its own.

// Connect, disconnect and reconnect, core readiness and selections.
class ConnectionManagerPort {
public:
    virtual ~ConnectionManagerPort() = default;
    virtual void init() = 0;
    virtual QCoro::Task<bool> connect(Subscription subscription) = 0;
    virtual QCoro::Task<bool> disconnect() = 0;
    virtual QCoro::Task<bool> reconnect() = 0;
    virtual QCoro::Task<> setNode(QString name) = 0;
    virtual QCoro::Task<> setSelectedMode(QString mode) = 0;
    virtual QCoro::Task<bool> ensureCoreReady(Subscription subscription) = 0;
    virtual QCoro::Task<bool> startCoreSilently() = 0;
    // The heartbeat's check: the core runs and its controller answers.
    virtual QCoro::Task<bool> isCoreRunning() = 0;
    // The dead-core handling and the refused-entitlement handling of the connection flow.
    virtual QCoro::Task<> handleCoreCrash() = 0;
    virtual void handleSubscriptionFailed() = 0;
};

// Proxy groups and their stored selections.
class GroupManagerPort {
public:
    virtual ~GroupManagerPort() = default;
    virtual std::optional<QString> findMainGroupName(const Json& proxies) const = 0;
    virtual QCoro::Task<Json> getProxyGroups() = 0;
    virtual QCoro::Task<bool> switchGroup(QString group, QString node, ProxyState state) = 0;
    virtual QCoro::Task<> cleanExpiredGroupSelections(Json groups) = 0;
    virtual QCoro::Task<> cacheGroupData(Json groups) = 0;
    virtual QCoro::Task<QMap<QString, QString>> loadGroupSelections() = 0;
    virtual QCoro::Task<Json> loadCachedGroupData() = 0;
};

// The entitlement check's answer for one subscription.
struct EntitlementCheck {
    bool allowed = true;
    QString message;
};

// The periodic entitlement check.
class SubscriptionCheckerPort {
public:
    virtual ~SubscriptionCheckerPort() = default;
    virtual void startPeriodicCheck(bool immediate) = 0;
    virtual void stopPeriodicCheck() = 0;
    virtual bool hasTimer() const = 0;
};

// Latency tests.
class DelayTestPort {
public:
    virtual ~DelayTestPort() = default;
    virtual bool isTestingDelays() const = 0;
    virtual QCoro::Task<int> testNode(ProxyNode node) = 0;
    virtual void clearResults() = 0;
    // A batch; true when it ran or one already runs.
    virtual QCoro::Task<bool> testAll(QList<ProxyNode>, bool /*automatic*/) { co_return false; }
    virtual QHash<QString, int> displayedDelays() const { return {}; }
    virtual QSet<QString> testingNodeNames() const { return {}; }
    // Called as results arrive; the service's listeners redraw.
    virtual void setProgressCallback(std::function<void()>) {}
};

// What the clean-up needs of the rest of the system: the core process, the pre-proxy sharing it,
// the app's own HTTP routing and the session.
class CoreRuntimePort {
public:
    virtual ~CoreRuntimePort() = default;
    virtual QCoro::Task<> stopCore() = 0;
    virtual void resetPreProxyAfterExternalStop() = 0;
    virtual void updateNetworkProxyConfig() = 0;
    virtual QCoro::Task<bool> isLoggedIn() = 0;
};
