/*
 * Stands in for the core, the configuration and the session that the network layer asks about.
 * Tests set the public fields to choose the answers and read the counters and lists to see what
 * was called. Some calls also change the fields, so later answers follow: a started pre-proxy
 * runs, a switched endpoint stays current, and a finished sign-out leaves no token.
 */
#pragma once

#include "net/NetworkEnvironment.h"
#include "support/ScopedInstance.h"

#include <QCoroFuture>
#include <QPromise>
#include <QStringList>

#include <memory>

// Fakes of the network layer's neighbours; each installs itself for its lifetime.

class FakeCoreRouteState : public CoreRouteState {
public:
    int mixedPort() const override { return port; }
    int coreListenPort() const override { return listenPort ? listenPort : port; }
    QCoro::Task<bool> startCoreSilently() override {
        ++silentStarts;
        co_return bool(silentStartSucceeds);
    }
    void recordPreProxyFailure() override { ++preProxyFailures; }
    void resetPreProxyFailureCount() override { ++preProxyResets; }
    bool isCoreReady() const override { return coreReady; }
    bool isCoreRunning() const override { return coreRunning; }
    bool isPreProxyRunning() const override { return preProxyRunning; }
    // Counts failed attempts too. A failure leaves preProxyRunning as it was, so one set by the
    // test stays true.
    QCoro::Task<bool> ensurePreProxyStarted() override {
        ++startCalls;
        if (startSucceeds)
            preProxyRunning = true;
        co_return bool(startSucceeds);
    }
    // Only counts and answers; the running state does not change.
    QCoro::Task<bool> switchPreProxyNow() override {
        ++switchCalls;
        co_return bool(switchSucceeds);
    }

    int port = 6000;
    int listenPort = 0; // 0: the core listens on `port`
    bool silentStartSucceeds = true;
    int silentStarts = 0;
    int preProxyFailures = 0;
    int preProxyResets = 0;
    bool coreReady = false;
    bool coreRunning = false;
    bool preProxyRunning = false;
    bool startSucceeds = false;
    bool switchSucceeds = false;
    int startCalls = 0;
    int switchCalls = 0;

private:
    ScopedInstance<CoreRouteState> m_scope{this};
};

// Configuration with an in-memory endpoint choice that moves like the real one (next in turn).
class FakeNetworkConfig : public NetworkConfig {
public:
    bool isInitialized() const override { return initialized; }
    PreProxySettings preProxy() const override { return pre; }
    QStringList apiUrls() const override { return urls; }
    // Until an endpoint is chosen this is the first URL, or empty when there are none.
    QString apiBaseUrl() const override { return current.isEmpty() ? urls.value(0) : current; }
    std::optional<QString> switchToNextApiEndpoint() override {
        if (urls.size() < 2)
            return std::nullopt;
        const QString from = apiBaseUrl();
        // With a, b and c and nothing chosen, calls give b, c, then a. A current URL outside the
        // list has index -1, so the first entry comes next.
        const QString next = urls.at((urls.indexOf(from) + 1) % urls.size());
        // The same URL listed twice is no real switch, so the current one stays.
        if (next == from)
            return std::nullopt;
        current = next;
        return next;
    }
    // Takes any URL, listed or not, and records it; switches made in turn are not recorded here.
    void resetApiEndpoint(const QString& url) override {
        current = url;
        resets.append(url);
    }
    void markRecentFailure(const QString& url) override { failures.append(url); }
    HttpHeaders customHeadersForAll() const override { return customHeaders; }
    QString middlewareKey() const override { return mwKey; }
    QString middlewarePath() const override { return mwPath; }
    QString apiPathPrefix() const override { return pathPrefix; }
    QString panelType() const override { return type; }
    QString probeUrl() const override { return probe; }

    bool initialized = true;
    PreProxySettings pre;
    QStringList urls;
    QString current;
    QStringList resets;
    QStringList failures;
    HttpHeaders customHeaders;
    QString mwKey;
    QString mwPath;
    QString pathPrefix;
    QString type = QStringLiteral("v2board");
    QString probe;

private:
    ScopedInstance<NetworkConfig> m_scope{this};
};

class FakeSessionHooks : public SessionHooks {
public:
    // The token is the whole header value, with no scheme added. An empty token means signed out,
    // here and in hasSession().
    HttpHeaders authHeaders() const override {
        if (token.isEmpty())
            return {};
        return {{QStringLiteral("Authorization"), token}};
    }
    bool hasSession() const override { return !token.isEmpty(); }
    // Holds the sign-out until the test finishes `gate` (when set), then ends the session.
    QCoro::Task<> signOutExpired(QString message) override {
        // Counted before the wait, so a test can see the sign-out begun while hasSession() is
        // still true.
        ++signOuts;
        lastMessage = message;
        if (gate) {
            // The local future keeps its own hold on the result, so the test may replace or clear
            // `gate` during the wait.
            QFuture<void> f = gate->future();
            co_await f;
        }
        token.clear();
    }
    // A copy: GCC 12 moves from a member named in co_return.
    QCoro::Task<QString> getUserAgent() override { co_return QString(agent); }
    QString userAgent() const override { return agent; }

    QString token;
    QString agent = QStringLiteral("telvo/9.9.9 (Linux; Test)");
    int signOuts = 0;
    QString lastMessage;
    std::shared_ptr<QPromise<void>> gate;

private:
    ScopedInstance<SessionHooks> m_scope{this};
};
