#pragma once

#include "base/AppWide.h"
#include "base/HttpHeaders.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// What the network layer reads of its neighbours: the proxy cores, the remote app configuration
// with the endpoint choice, and the session. Each is a small interface; start-up installs the
// implementations over the application's services, tests put fakes in place with setInstance.
// The defaults here stand for a run without those services: no core, no configuration.

class CoreRouteState : public AppWide<CoreRouteState> {
public:
    virtual ~CoreRouteState() = default;
    // P: the main core's mixed port; the pre-proxy listens on P + 1.
    virtual int mixedPort() const { return 0; }
    // The mixed port the running core was started with: the setting may have moved since.
    virtual int coreListenPort() const { return mixedPort(); }
    virtual bool isCoreReady() const { return false; }
    virtual bool isCoreRunning() const { return false; }
    // Starts the user's core without connecting (for fetches through it); false when it did not come up.
    virtual QCoro::Task<bool> startCoreSilently() { co_return false; }
    // The pre-proxy core is not part of this build yet: it never runs.
    virtual bool isPreProxyRunning() const { return false; }
    virtual QCoro::Task<bool> ensurePreProxyStarted() { co_return false; }
    // Moves the pre-proxy to another node; false when none is reachable.
    virtual QCoro::Task<bool> switchPreProxyNow() { co_return false; }
    // The pre-proxy's health count, kept by its owner.
    virtual void recordPreProxyFailure() {}
    virtual void resetPreProxyFailureCount() {}
};

struct PreProxySettings {
    bool enabled = false;
    bool forced = false;
    int nodeCount = 0;
    bool isEnabled() const { return enabled && nodeCount > 0; }
    bool isForced() const { return forced && isEnabled(); }
};

class NetworkConfig : public AppWide<NetworkConfig> {
public:
    virtual ~NetworkConfig() = default;
    virtual bool isInitialized() const { return false; }
    virtual PreProxySettings preProxy() const { return {}; }
    // apiSettings.urls in configuration order; the base URL in use; the endpoint moves.
    virtual QStringList apiUrls() const { return {}; }
    virtual QString apiBaseUrl() const;
    virtual std::optional<QString> switchToNextApiEndpoint();
    virtual void resetApiEndpoint(const QString& url);
    virtual void markRecentFailure(const QString& url);
    virtual HttpHeaders customHeadersForAll() const { return {}; }
    // apiSettings: middleware key and path, path prefix; the panel type name ("v2board", "ppanel", ...).
    virtual QString middlewareKey() const { return {}; }
    virtual QString middlewarePath() const { return {}; }
    virtual QString apiPathPrefix() const { return {}; }
    virtual QString panelType() const { return {}; }
    // The connectivity probe of the health check (answers 204).
    virtual QString probeUrl() const;

private:
    // Without the endpoint selection service: the URL in use, moved in turn, kept in memory.
    std::optional<QString> m_currentUrl;
};

class SessionHooks : public AppWide<SessionHooks> {
public:
    virtual ~SessionHooks() = default;
    // TokenService.authHeaders: "Authorization" with the token when one is held.
    virtual HttpHeaders authHeaders() const;
    virtual bool hasSession() const;
    // Ends an expired session once: tokenExpired on the subscription bus, on which the root view
    // signs out, goes to the sign-in screen and shows the message.
    virtual QCoro::Task<> signOutExpired(QString message);
    // The User-Agent text: built on first use (getUserAgent) or the cached/fallback text (userAgent).
    virtual QCoro::Task<QString> getUserAgent() { co_return userAgent(); }
    virtual QString userAgent() const;
};
