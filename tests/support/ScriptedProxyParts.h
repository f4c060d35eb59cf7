#pragma once

// A connection service with scripted managers, for node-page tests, the gallery and benchmarks:
// node and mode picks land in the service's state, batch tests finish when the test says so, and
// the controller's groups are whatever the test wrote.

#include "base/Async.h"
#include "core/ControllerReplies.h"
#include "core/ProxyManagers.h"
#include "core/ProxyService.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <memory>
#include <utility>

// In a namespace of their own: other test folders have scripted managers of the same names.
namespace nodefakes {

// The node and mode as the service records them.
class RecordingConnection : public ConnectionManagerPort {
public:
    explicit RecordingConnection(ProxyService& s) : m_s(s) {}
    QStringList nodesSelected;
    QStringList modes;
    // While set, a node pick is recorded but reaches the service only when released.
    std::shared_ptr<QPromise<void>> nodeGate;
    void init() override {}
    QCoro::Task<bool> connect(Subscription) override { co_return true; }
    QCoro::Task<bool> disconnect() override { co_return true; }
    QCoro::Task<bool> reconnect() override { co_return true; }
    QCoro::Task<> setNode(QString name) override {
        nodesSelected << name;
        if (nodeGate) {
            QFuture<void> released = nodeGate->future();
            co_await released;
        }
        m_s.state().selectedNode = name;
        m_s.state().notify();
    }
    QCoro::Task<> setSelectedMode(QString mode) override {
        modes << mode;
        m_s.state().selectedMode = mode;
        m_s.state().notify();
        co_return;
    }
    QCoro::Task<bool> ensureCoreReady(Subscription) override { co_return true; }
    QCoro::Task<bool> startCoreSilently() override { co_return false; }
    QCoro::Task<bool> isCoreRunning() override { co_return true; }
    QCoro::Task<> handleCoreCrash() override { co_return; }
    void handleSubscriptionFailed() override {}

private:
    ProxyService& m_s;
};

// A batch test the test finishes by hand (through `gate`), with the delays it wrote.
struct ScriptedDelays : DelayTestPort {
    bool testing = false;
    bool result = true;
    int batches = 0;
    QHash<QString, int> delays;
    QSet<QString> single;
    std::shared_ptr<QPromise<void>> gate;
    bool isTestingDelays() const override { return testing; }
    QCoro::Task<int> testNode(ProxyNode) override { co_return 0; }
    QCoro::Task<bool> testAll(QList<ProxyNode>, bool) override {
        ++batches;
        testing = true;
        if (gate) {
            QFuture<void> released = gate->future();
            co_await released;
        }
        testing = false;
        co_return bool(result);
    }
    void clearResults() override { releaseOnWorker(std::exchange(delays, {})); }
    QHash<QString, int> displayedDelays() const override { return delays; }
    QSet<QString> testingNodeNames() const override { return single; }
};

// The controller's groups as scripted; switches and caches recorded.
struct ScriptedGroups : GroupManagerPort {
    Json proxies = Json::object();
    // When set, the groups are this GET /proxies reply, read on a worker as the controller's client
    // reads it (a large reply then costs the UI thread what it costs in the application).
    QByteArray reply;
    QMap<QString, QString> selections;
    Json cache = Json::array();
    bool switchResult = true;
    std::optional<QString> mainGroup;
    std::optional<QString> findMainGroupName(const Json&) const override { return mainGroup; }
    QCoro::Task<Json> getProxyGroups() override {
        if (reply.isEmpty())
            co_return Json(proxies);
        auto reading = runOnWorker([body = reply] { return coreReply::proxiesOf(body); });
        co_return co_await std::move(reading);
    }
    QCoro::Task<bool> switchGroup(QString, QString, ProxyState) override { co_return bool(switchResult); }
    QCoro::Task<> cleanExpiredGroupSelections(Json) override { co_return; }
    QCoro::Task<> cacheGroupData(Json groups) override {
        cache = groups;
        co_return;
    }
    QCoro::Task<QMap<QString, QString>> loadGroupSelections() override {
        co_return QMap<QString, QString>(selections);
    }
    QCoro::Task<Json> loadCachedGroupData() override { co_return Json(cache); }
};

// The service over the three scripted managers; `tun` as in ProxyServiceParts.
struct ScriptedProxy {
    RecordingConnection* connection = nullptr;
    ScriptedDelays* delays = nullptr;
    ScriptedGroups* groups = nullptr;
    std::unique_ptr<ProxyService> service;
    explicit ScriptedProxy(std::function<std::unique_ptr<ProxyTunManager>(ProxyService&)> tun = {}) {
        ProxyServiceParts parts;
        parts.delayTests = [this](ProxyService&) {
            auto d = std::make_unique<ScriptedDelays>();
            delays = d.get();
            return d;
        };
        parts.groups = [this](ProxyService&) {
            auto g = std::make_unique<ScriptedGroups>();
            groups = g.get();
            return g;
        };
        parts.connection = [this](ProxyService& s) {
            auto c = std::make_unique<RecordingConnection>(s);
            connection = c.get();
            return c;
        };
        parts.tun = std::move(tun);
        service = std::make_unique<ProxyService>(parts);
    }
};
} // namespace nodefakes
