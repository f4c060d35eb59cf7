#pragma once

#include "models/Subscription.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The platform facilities the connection flow drives. The system proxy, the TUN checks and the
// TCP ping are platform work filled in elsewhere; the connection only sees these faces.

// The system proxy of every network service, pointed at 127.0.0.1 and the mixed port.
class SystemProxyPort {
public:
    virtual ~SystemProxyPort() = default;
    virtual QCoro::Task<bool> enableSystemProxy() = 0;
    virtual QCoro::Task<> disableSystemProxy() = 0;
};

enum class TunCoreResult { ready, userCancelled, failed };

// What TUN mode needs of the system: the privileged core, stale routes cleaned, and proof that the
// device carries the default route.
class TunSystemPort {
public:
    virtual ~TunSystemPort() = default;
    virtual QCoro::Task<TunCoreResult> ensureTunCore() = 0;
    virtual QCoro::Task<> cleanRoutesIfNeeded() = 0;
    virtual QCoro::Task<bool> verifyDefaultRoute(QString device) = 0;
};

// The app's own HTTP routing, told when the core's port changes meaning.
class NetworkRoutePort {
public:
    virtual ~NetworkRoutePort() = default;
    virtual void updateProxyConfig() = 0;
    virtual void forceProxy() = 0;
};

// The core configuration text of a subscription, as UTF-8 bytes.
class ConfigSourcePort {
public:
    virtual ~ConfigSourcePort() = default;
    virtual QCoro::Task<QByteArray> generateClashConfig(Subscription subscription) = 0;
};

// Generates the core configuration of a subscription: the subscription service's, which lives above
// this layer, handed in by start-up.
using ConfigGenerator = std::function<QCoro::Task<QByteArray>(Subscription)>;

// The implementations the application runs with.
namespace ConnectionDefaults {
std::unique_ptr<SystemProxyPort> systemProxy();
std::unique_ptr<TunSystemPort> tunSystem();
std::unique_ptr<NetworkRoutePort> networkRoute();
// Over the given generator; an empty one fails each connect with a clear error instead of
// generating over whatever subscription service happens to be reachable.
std::unique_ptr<ConfigSourcePort> configSource(ConfigGenerator generate);
} // namespace ConnectionDefaults
