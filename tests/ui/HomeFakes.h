#pragma once

#include "auth/UserProvider.h"
#include "core/ProxyService.h"
#include "panel/UserApi.h"
#include "support/FakeClock.h"
#include "support/OwnPanel.h"
#include "ui/state/HomeScreenProvider.h"

#include <QCoroFuture>
#include <QPromise>

#include <stdexcept>

// The home screen's collaborators as the tests script them: the connection, the latency tests and
// the subscription source.

// The connection: connect and disconnect answer as scripted, after the clock moved by `takesMs`.
class ScriptedConnection : public ConnectionManagerPort {
public:
    ScriptedConnection(ProxyService& service, FakeClock& clock) : m_s(service), m_clock(clock) {}
    bool answer = true;
    qint64 takesMs = 0;
    QStringList nodesSelected;
    // Runs inside the connect (the session ending meanwhile, say).
    std::function<void()> whileConnecting;

    void init() override {}
    QCoro::Task<bool> connect(Subscription) override {
        m_clock.advanceMs(takesMs);
        if (whileConnecting)
            whileConnecting();
        if (answer)
            m_s.state().setStatus({ProxyState::running});
        co_return answer;
    }
    QCoro::Task<bool> disconnect() override {
        m_clock.advanceMs(takesMs);
        m_s.state().setStatus({ProxyState::stopped});
        co_return answer;
    }
    QCoro::Task<bool> reconnect() override { co_return true; }
    QCoro::Task<> setNode(QString name) override {
        nodesSelected << name;
        m_s.state().selectedNode = name;
        m_s.state().notify();
        co_return;
    }
    QCoro::Task<> setSelectedMode(QString) override { co_return; }
    QCoro::Task<bool> ensureCoreReady(Subscription) override { co_return false; }
    QCoro::Task<bool> startCoreSilently() override { co_return false; }
    QCoro::Task<bool> isCoreRunning() override { co_return m_s.isRunning(); }
    QCoro::Task<> handleCoreCrash() override { co_return; }
    void handleSubscriptionFailed() override {}

private:
    ProxyService& m_s;
    FakeClock& m_clock;
};

// Latency tests the test runs by hand.
struct ScriptedDelays : DelayTestPort {
    bool testing = false;
    QHash<QString, int> delays;
    bool isTestingDelays() const override { return testing; }
    QCoro::Task<int> testNode(ProxyNode) override { co_return 0; }
    void clearResults() override { delays.clear(); }
    QHash<QString, int> displayedDelays() const override { return delays; }
};

struct FakePorts : HomeScreenPorts {
    Subscription subscription;
    bool remember = true;
    int loads = 0;
    QList<int> waits;
    std::shared_ptr<QPromise<void>> gate;
    int failNext = 0; // loads that fail before one succeeds
    FakePorts() {
        getSubscription = [this] { return load(); };
        rememberLastNode = [this] { return remember; };
        wait = [this](int ms) { return hold(ms); };
    }
    FakePorts(const FakePorts&) = delete;
    QCoro::Task<Subscription> load() {
        ++loads;
        if (failNext > 0) {
            --failNext;
            throw std::runtime_error("subscription unreachable");
        }
        co_return subscription;
    }
    QCoro::Task<> hold(int ms) {
        waits << ms;
        if (gate) {
            QFuture<void> released = gate->future();
            co_await released;
        }
    }
};

inline ProxyNode node(const QString& name, const QString& server = QStringLiteral("hk.example.net"),
                      int port = 443) {
    ProxyNode n;
    n.name = name;
    n.type = QStringLiteral("ss");
    n.server = server;
    n.port = port;
    return n;
}

// The core's groups as `proxies`; while `held` is valid and unfinished a read waits for it (the
// core's reply still on its way). `reads` counts the reads.
struct HeldGroups : GroupManagerPort {
    Json proxies = Json::object();
    QFuture<void> held;
    int reads = 0;
    std::optional<QString> findMainGroupName(const Json&) const override { return std::nullopt; }
    QCoro::Task<Json> getProxyGroups() override {
        ++reads;
        if (held.isValid())
            co_await QFuture<void>(held);
        co_return Json(proxies);
    }
    QCoro::Task<bool> switchGroup(QString, QString, ProxyState) override { co_return true; }
    QCoro::Task<> cleanExpiredGroupSelections(Json) override { co_return; }
    QCoro::Task<> cacheGroupData(Json) override { co_return; }
    QCoro::Task<QMap<QString, QString>> loadGroupSelections() override { co_return {}; }
    QCoro::Task<Json> loadCachedGroupData() override { co_return Json::array(); }
};

// A proxy service over the scripted connection, latency tests and groups, on a fake clock.
struct ScriptedProxy {
    FakeClock clock;
    ScriptedConnection* connection = nullptr;
    ScriptedDelays* delays = nullptr;
    HeldGroups* groups = nullptr;
    std::unique_ptr<ProxyService> proxy;
    ScriptedProxy() {
        ProxyServiceParts parts;
        parts.groups = [this](ProxyService&) {
            auto g = std::make_unique<HeldGroups>();
            groups = g.get();
            return g;
        };
        parts.delayTests = [this](ProxyService&) {
            auto d = std::make_unique<ScriptedDelays>();
            delays = d.get();
            return d;
        };
        parts.connection = [this](ProxyService& s) {
            auto c = std::make_unique<ScriptedConnection>(s, clock);
            connection = c.get();
            return c;
        };
        proxy = std::make_unique<ProxyService>(parts);
    }
};

// The user state's token-style panel calls through a client of the fake panel.
struct PanelUserPorts : private OwnPanel, UserProviderPorts {
    UserApi* api = nullptr;
    PanelUserPorts() : UserProviderPorts(appUserPorts()) {
        isFeatureEnabled = [](PanelFeature) { return true; };
        getUserInfo = [this] { return api->getUserInfo(); };
        getUserWithSubscribe = [this] { return api->getUserWithSubscribe(); };
        getCommConfig = [this] { return api->getCommConfig(); };
    }
    PanelUserPorts(const PanelUserPorts&) = delete;
};
