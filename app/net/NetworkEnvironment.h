#pragma once

#include "net/HttpHeaders.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// What the network layer reads of its neighbours: the proxy cores, the remote app configuration
// with the endpoint choice, and the session. Each is a small interface with a neutral default
// (direct route, no configuration, no session); the owning services install their adapters with
// setInstance, tests install fakes.

// The default mixed port: 6000 + 2 x (h mod 500), h the 31-multiplier hash of the bundle identifier.
int defaultMixedPort(const QString& bundleId);

class CoreRouteState {
public:
    virtual ~CoreRouteState() = default;
    // P: the main core's mixed port; the pre-proxy listens on P + 1.
    virtual int mixedPort() const;
    virtual bool isCoreReady() const { return false; }
    virtual bool isCoreRunning() const { return false; }
    virtual bool isPreProxyRunning() const { return false; }
    virtual QCoro::Task<bool> ensurePreProxyStarted() { co_return false; }
    // Moves the pre-proxy to another node; false when none is reachable.
    virtual QCoro::Task<bool> switchPreProxyNow() { co_return false; }

    static CoreRouteState* instance();
    static void setInstance(CoreRouteState* state);
};

struct PreProxySettings {
    bool enabled = false;
    bool forced = false;
    int nodeCount = 0;
    bool isEnabled() const { return enabled && nodeCount > 0; }
    bool isForced() const { return forced && isEnabled(); }
};

class NetworkConfig {
public:
    virtual ~NetworkConfig() = default;
    virtual bool isInitialized() const { return false; }
    virtual PreProxySettings preProxy() const { return {}; }
    // apiSettings.urls in configuration order; the base URL in use; the endpoint moves.
    virtual QStringList apiUrls() const { return {}; }
    virtual QString apiBaseUrl() const;
    virtual std::optional<QString> switchToNextApiEndpoint() { return std::nullopt; }
    virtual void resetApiEndpoint(const QString& url) { Q_UNUSED(url); }
    virtual void markRecentFailure(const QString& url) { Q_UNUSED(url); }
    virtual HttpHeaders customHeadersForAll() const { return {}; }
    // apiSettings: middleware key and path, path prefix; the panel type name ("v2board", "ppanel", ...).
    virtual QString middlewareKey() const { return {}; }
    virtual QString middlewarePath() const { return {}; }
    virtual QString apiPathPrefix() const { return {}; }
    virtual QString panelType() const { return QStringLiteral("v2board"); }
    // The connectivity probe of the health check (answers 204).
    virtual QString probeUrl() const;

    static NetworkConfig* instance();
    static void setInstance(NetworkConfig* config);
};

class SessionHooks {
public:
    virtual ~SessionHooks() = default;
    // TokenService.authHeaders: "Authorization" with the token when one is held.
    virtual HttpHeaders authHeaders() const { return {}; }
    virtual bool hasSession() const { return false; }
    // Ends an expired session once (sign-out, route to the sign-in screen, the message as a toast).
    virtual QCoro::Task<> signOutExpired(QString message);
    // The User-Agent text: built on first use (getUserAgent) or the cached/fallback text (userAgent).
    virtual QCoro::Task<QString> getUserAgent() { co_return userAgent(); }
    virtual QString userAgent() const;

    static SessionHooks* instance();
    static void setInstance(SessionHooks* hooks);
};
