/*
 * Keeps what the home screen shows in step with the proxy service, which stays the authority on
 * the running state and the chosen node. Changes arrive from three sides: the service's change
 * signal, subscription events, and the coroutines that load, toggle or ask for the automatic node.
 * They write the same members and then announce it through one gate that falls silent after
 * disposal. Since a coroutine can resume after the provider was destroyed, each one checks its
 * owner after a wait before it touches a member.
 */
#include "ui/state/HomeScreenProvider.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/OwnerGuard.h"
#include "core/ProxyService.h"
#include "core/ProxySettings.h"
#include "shell/AppServices.h"
#include "subscription/SubscriptionService.h"

#include <QCoroFuture>
#include <QSet>

#include <climits>

namespace {
const QString kLog = QStringLiteral("[HomeScreenProvider] ");
void log(const QString& line) {
    appLog(kLog + line);
}
} // namespace

// The lambdas hold the raw pointers, so both services must outlive the ports. Ports not set here
// keep the defaults of the struct: without a subscription service a load yields an empty
// subscription.
HomeScreenPorts HomeScreenPorts::app(SubscriptionService* subscriptions, ProxySettings* settings) {
    HomeScreenPorts ports;
    if (subscriptions) {
        ports.getSubscription = [subscriptions] { return subscriptions->getSubscription(); };
        ports.clearSubscriptionCache = [subscriptions] { subscriptions->clearCache(); };
    }
    ports.rememberLastNode = [settings] {
        return settings ? settings->rememberLastNode() : ProxySettings::kRememberLastNodeDefault;
    };
    return ports;
}

// Ports passed in are not owned and must outlive the provider. m_ownPorts is declared before
// m_ports, so it is already built when m_ports takes its address.
HomeScreenProvider::HomeScreenProvider(const AppServices& services, HomeScreenPorts* ports, QObject* parent)
    : QObject(parent), m_proxy(services.proxy), m_clock(services.clock),
      m_ownPorts(ports ? nullptr
                       : std::make_unique<HomeScreenPorts>(
                             HomeScreenPorts::app(services.subscription, services.proxySettings))),
      m_ports(ports ? ports : m_ownPorts.get()) {
    m_isConnected = m_proxy->isRunning();
    m_proxyWatch = connect(m_proxy, &ProxyService::changed, this, &HomeScreenProvider::onProxyServiceChanged);
    m_events = services.subscriptionEvents->listen(this, [this](const SubscriptionEvent& event) {
        // An expired token does not ask for a reload; the other event types do, and the loading
        // itself is left to the callback.
        if (event.type == SubscriptionEventType::tokenExpired)
            return;
        log(QStringLiteral("收到订阅变更事件 (%1)，刷新订阅...").arg(toString(event.type)));
        if (onSubscriptionChanged)
            onSubscriptionChanged();
    });
}

HomeScreenProvider::~HomeScreenProvider() {
    dispose();
}

HomeScreenPorts& HomeScreenProvider::ports() const {
    return *m_ports;
}

void HomeScreenProvider::notifyIfAlive() {
    if (!m_isDisposed)
        emit changed();
}

void HomeScreenProvider::dispose() {
    if (m_isDisposed)
        return;
    // Disconnecting stops new calls, but a coroutine already waiting may still resume; the flag
    // keeps it from emitting. It also makes a second call, such as the destructor's, do nothing.
    m_isDisposed = true;
    disconnect(m_proxyWatch);
    m_events.cancel();
}

void HomeScreenProvider::startAutoRefresh() {
    startDetached(kLog + QStringLiteral("获取自动选择节点失败: "),
                  [self = QPointer<HomeScreenProvider>(this)]() -> QCoro::Task<> {
                      if (self)
                          co_await self->refreshAutoSelectedNode();
                  });
}

void HomeScreenProvider::onProxyServiceChanged() {
    const bool running = m_proxy->isRunning();
    const QString node = m_proxy->selectedNode();
    // While a toggle runs the intermediate states of a connect do not flicker the button.
    const bool connectedChanged = running != m_isConnected && !m_isToggling;
    const bool nodeChanged = node != m_selectedNode;
    if (connectedChanged || nodeChanged) {
        if (connectedChanged)
            m_isConnected = running;
        if (nodeChanged) {
            m_selectedNode = node;
            // A node picked by name makes the automatic group's last answer meaningless. Under
            // automatic selection the old answer stays on display until the refresh below replaces
            // it.
            if (node != kAutoSelect)
                m_autoSelectedNode.reset();
        }
        notifyIfAlive();
    }
    // Runs at every notification while connected, not just on a change, and must come after the
    // block above because it reads the updated selection.
    if (running && m_selectedNode == kAutoSelect)
        startAutoRefresh();
    const bool testing = m_proxy->isTestingDelays();
    // A finished latency test may have changed the fastest node.
    if (m_wasTesting && !testing && m_selectedNode == kAutoSelect)
        startAutoRefresh();
    // Stored last, so the check above sees the step from testing to not testing exactly once per
    // test.
    m_wasTesting = testing;
}

QCoro::Task<> HomeScreenProvider::loadSubscription(bool forceRefresh) {
    // Nodes already held are enough unless a refresh is forced. An empty result is never kept, so
    // the next plain call asks again.
    if (m_subscription && !m_subscription->nodes.isEmpty() && !forceRefresh)
        co_return;
    // A wait passed through the guard ends in OwnerGone when the provider is gone, so the lines
    // after each wait may use members.
    OwnerGuard guard(this);
    try {
        if (forceRefresh)
            ports().clearSubscriptionCache();
        const Subscription loaded = co_await guard(ports().getSubscription());
        // The callback gets the number of failures in a row: two failures report 1 and 2, and
        // after a success the next one reports 1 again.
        m_failCount = 0;
        if (loaded.nodes.isEmpty()) {
            m_selectedNode.clear();
            co_await guard(m_proxy->selectNode(QString()));
            m_subscription.reset();
            m_isLoading = false;
            notifyIfAlive();
            log(QStringLiteral("节点列表为空，不缓存订阅"));
            co_return;
        }
        m_subscription = loaded;
        m_isLoading = false;
        // Stays true unless the remembered name is still usable. With "A" remembered and listed,
        // "A" is kept; with "A" missing, or listed as a placeholder, the choice falls back to
        // automatic. An empty name falls back too, without a log line.
        bool selectAuto = true;
        if (ports().rememberLastNode()) {
            const QString last = m_proxy->selectedNode();
            const ProxyNode* found = nullptr;
            for (const ProxyNode& node : loaded.nodes) {
                if (node.name == last) {
                    found = &node;
                    break;
                }
            }
            const bool placeholder = found && isPlaceholderNode(*found);
            const bool keep = last == kAutoSelect || (found && !placeholder);
            if (!last.isEmpty() && keep) {
                m_selectedNode = last;
                selectAuto = false;
                log(QStringLiteral("恢复上次选择的节点: ") + last);
            } else if (!last.isEmpty()) {
                log(QStringLiteral("上次节点 %1 %2，回退到自动选择")
                        .arg(last,
                             placeholder ? QStringLiteral("是信息占位节点") : QStringLiteral("已不存在")));
            }
        }
        if (selectAuto) {
            m_selectedNode = kAutoSelect;
            // Only the fallback is written to the service; a kept name was read from it a moment
            // ago.
            co_await guard(m_proxy->selectNode(kAutoSelect));
        }
        notifyIfAlive();
        log(QStringLiteral("成功加载 %1 个节点").arg(loaded.nodes.size()));

        ports().loadTrayNodes();
        // The core gets ready in the background, then the automatic latency test runs; a failure
        // ends at the detached task's handler.
        ProxyService* proxy = m_proxy;
        // The task captures the service and its own copy of the subscription, not the provider, so
        // it goes on when the home screen closes.
        startDetached(QStringLiteral("[ProxyService] ensureCoreReady 失败: "),
                      [proxy, loaded]() -> QCoro::Task<> {
                          const bool ready = co_await proxy->ensureCoreReady(loaded);
                          if (ready)
                              co_await proxy->testDelays(loaded.nodes, true);
                      });
    } catch (const OwnerGone&) {
        // No member may be touched here, as the provider no longer exists.
        throw;
    } catch (const std::exception& e) {
        // The subscription is left alone, so nodes from an earlier load stay on screen after a
        // failed refresh.
        ++m_failCount;
        log(QStringLiteral("订阅加载失败，失败次数: %1").arg(m_failCount));
        m_isLoading = false;
        notifyIfAlive();
        if (onLoadFailed)
            onLoadFailed(m_failCount);
    }
}

std::optional<QString> HomeScreenProvider::fastestDisplayedNode() const {
    // Asked at each change while a latency test runs: one pass over the delays, and the order of the
    // subscription's nodes only among the nodes that tie for the fastest.
    const QHash<QString, int> delays = m_proxy->displayedDelays();
    // INT_MAX stands for "none found"; delays of zero or less do not count. With A 0, B 120, C 80
    // and D 80 the bound becomes 80 and C and D tie; if the subscription lists D first, D is
    // returned.
    int bound = INT_MAX;
    for (auto it = delays.constBegin(); it != delays.constEnd(); ++it)
        if (*it > 0 && *it < bound)
            bound = *it;
    if (bound == INT_MAX)
        return std::nullopt;
    QSet<QString> ties;
    for (auto it = delays.constBegin(); it != delays.constEnd(); ++it)
        if (*it == bound)
            ties.insert(it.key());
    if (ties.size() > 1 && m_subscription)
        for (const ProxyNode& node : m_subscription->nodes)
            if (ties.contains(node.name))
                return node.name;
    // Names outside the subscription (none in practice) go in name order.
    QStringList names(ties.cbegin(), ties.cend());
    names.sort();
    return names.first();
}

namespace {
// Wraps the shared future in a task, so that the guard can await it like the other calls.
QCoro::Task<QString> whenRead(QFuture<QString> reading) {
    const QString now = co_await reading;
    co_return QString(now);
}
// The automatic group's current node in the core's proxy list. With every node of a large
// subscription listed the list runs to tens of thousands of entries: it is searched and freed on a
// worker, and the askers share the name, not copies of the list.
QCoro::Task<QString> autoGroupNow(ProxyService* proxy) {
    Json groups = co_await proxy->getProxyGroups();
    auto finding = runOnWorker([groups = std::move(groups)] {
        const std::optional<Json> group = HomeScreenProvider::findAutoGroup(groups);
        // A group without a text "now" gives an empty name, which the asker takes as no news.
        if (group && group->contains("now") && (*group)["now"].is_string())
            return QString::fromStdString((*group)["now"].get<std::string>());
        return QString();
    });
    QString now = co_await std::move(finding);
    co_return now;
}
} // namespace

QCoro::Task<> HomeScreenProvider::refreshAutoSelectedNode() {
    OwnerGuard guard(this);
    try {
        // Delays already on display answer without asking the core. If neither way yields a name,
        // or the read fails, the previous automatic node stays.
        if (const auto fastest = fastestDisplayedNode()) {
            m_autoSelectedNode = *fastest;
            notifyIfAlive();
            co_return;
        }
        // Asked at every notification while connected, and a batch latency test notifies after
        // each group: each ask reading the core's whole proxy list kept the core from the tests.
        ProxyService* proxy = m_proxy;
        const QFuture<QString> reading = m_groupsRead.run([proxy] { return autoGroupNow(proxy); });
        const QString now = co_await guard(whenRead(reading));
        if (!now.isEmpty()) {
            m_autoSelectedNode = now;
            notifyIfAlive();
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("获取自动选择节点失败: ") + errorText(e));
    }
}

std::optional<QString> HomeScreenProvider::fastestNode(const QList<QPair<QString, int>>& delays) {
    std::optional<QString> best;
    int bound = INT_MAX;
    for (const auto& [name, ms] : delays) {
        // The strict comparison keeps the first of equals: A 90, B 60, C 60, D -1 gives B.
        if (ms > 0 && ms < bound) {
            bound = ms;
            best = name;
        }
    }
    return best;
}

std::optional<Json> HomeScreenProvider::findAutoGroup(const Json& groups) {
    if (!groups.is_object())
        return std::nullopt;
    // Gives an empty text for a group that is no object or lacks the key, so an odd entry is
    // passed over instead of throwing.
    const auto text = [](const Json& g, const char* key) {
        return g.is_object() && g.contains(key) && g[key].is_string()
                   ? QString::fromStdString(g[key].get<std::string>())
                   : QString();
    };
    // Each pass covers all groups before the next begins, so a match by name wins over a match by
    // type that is listed earlier.
    for (const auto& [name, group] : groups.items()) {
        if (QString::fromStdString(name).contains(kAutoSelect))
            return group;
    }
    for (const auto& [name, group] : groups.items()) {
        const QString type = text(group, "type").toLower();
        if (type == QLatin1String("url-test") || type == QLatin1String("urltest") ||
            type == QLatin1String("fallback"))
            return group;
    }
    // The outer loop sets the priority: a group matching an earlier name wins wherever it is
    // listed. A group here must also name a current node, since its type does not show that it
    // chooses one.
    for (const QString& wanted :
         {QStringLiteral("🔰国外流量"), QStringLiteral("国外流量"), QStringLiteral("GLOBAL"),
          QStringLiteral("Proxy"), QStringLiteral("代理")}) {
        for (const auto& [name, group] : groups.items()) {
            if (QString::fromStdString(name).contains(wanted) && !text(group, "now").isEmpty())
                return group;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> HomeScreenProvider::toggleConnection(Subscription subscription) {
    // One toggle at a time: a second press returns false at once and does not wait for the first.
    if (m_isToggling)
        co_return false;
    // Read once, before any wait, because it decides both the direction and the connected flag set
    // at the end.
    const bool wasRunning = m_proxy->isRunning();
    m_isToggling = true;
    m_isDisconnecting = wasRunning;
    notifyIfAlive();
    const qint64 startedMs = m_clock->nowMs();
    // A plain pointer check is used here instead of the guard, so the caller still gets the result
    // when the provider is gone.
    const QPointer<HomeScreenProvider> self(this);
    bool result = false;
    try {
        if (wasRunning)
            result = co_await m_proxy->disconnect();
        else
            result = co_await m_proxy->connect(std::move(subscription));
        // The session may have ended meanwhile and taken this holder with it.
        if (!self)
            co_return result;
        // A fast toggle does not flash the button.
        const qint64 elapsed = m_clock->nowMs() - startedMs;
        // A connect that took 300 ms waits another 700; one that took 1000 or more does not wait.
        if (elapsed < kMinimumToggleMs)
            co_await ports().wait(int(kMinimumToggleMs - elapsed));
        // The wait was another chance for the provider to go, hence the second check. A false
        // result leaves the connected flag as it was.
        if (self && result) {
            m_isConnected = !wasRunning;
            notifyIfAlive();
        }
    } catch (...) {
        // Without this reset a failed toggle would leave the button busy and block every later
        // one; the error itself goes on to the caller.
        if (self) {
            m_isToggling = false;
            m_isDisconnecting = false;
            notifyIfAlive();
        }
        throw;
    }
    if (!self)
        co_return result;
    m_isToggling = false;
    m_isDisconnecting = false;
    notifyIfAlive();
    co_return result;
}

void HomeScreenProvider::syncFromProxyService() {
    m_selectedNode = m_proxy->selectedNode();
    notifyIfAlive();
    if (m_selectedNode == kAutoSelect)
        startAutoRefresh();
}

void HomeScreenProvider::applyRouteArguments(const QVariantMap& arguments) {
    const QVariant sub = arguments.value(QStringLiteral("subscription"));
    // The exact type is required as well, so a value that merely converts to a subscription is not
    // taken.
    if (sub.canConvert<Subscription>() && sub.metaType() == QMetaType::fromType<Subscription>())
        m_subscription = sub.value<Subscription>();
    m_selectedNode = m_proxy->selectedNode();
    const QVariant node = arguments.value(QStringLiteral("node"));
    if (node.isValid() && !node.isNull()) {
        // The argument overrides the service's node in this provider only; the service is not told
        // to select it.
        m_selectedNode = node.toString();
        if (m_autoSelectedNode != kAutoSelect)
            m_autoSelectedNode.reset();
    }
    notifyIfAlive();
    // Unlike the change handler, this asks for the automatic node even while the connection is
    // down.
    if (m_selectedNode == kAutoSelect)
        startAutoRefresh();
    else
        m_autoSelectedNode.reset();
}

void HomeScreenProvider::completeFirstInit() {
    if (!m_isFirstInit)
        return;
    m_isFirstInit = false;
    notifyIfAlive();
    log(QStringLiteral("首次初始化完成"));
}
