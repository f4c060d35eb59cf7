/*
 * Drives the core from start-up to node selection. startCore() loads the configuration and opens
 * the listener, waitForApi() polls until enough proxies are listed, and setNode() and applyMode()
 * turn the user's choices into controller calls. Those two fetch the live groups and have a worker
 * translate the chosen node into the core's own name. The shared connection state supplies node,
 * mode and subscription and is only read here.
 */
#include "core/ProxySystemManager.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "core/ClashApiClient.h"
#include "core/CoreController.h"
#include "core/ProxyGroupManager.h"
#include "coreconfig/ClashConfigService.h"
#include "storage/SecureStorage.h"

#include <QElapsedTimer>

#include <algorithm>

// Searches the text instead of parsing it, with and without a space after the colon. {"code":0}
// passes, {"code":1} fails, and so does any other non-empty text that carries no code 0.
bool isAcceptedAnswer(const QString& answer) {
    return answer.isEmpty() || answer.contains(QLatin1String("\"code\":0")) ||
           answer.contains(QLatin1String("\"code\": 0"));
}

ProxySystemManager::ProxySystemManager(ProxyConnectionState& state, ClashApiClient& api,
                                       CoreController& controller, ProxyGroupManager& groups)
    : m_state(state), m_api(api), m_controller(controller), m_groups(groups) {}

// The steps depend on each other: the controller is initialised afresh, then given the
// configuration, and only then told to listen. A configuration error ends the start with an
// exception, while a false from startListener() is logged without throwing.
QCoro::Task<> ProxySystemManager::startCore(QByteArray handoff) {
    try {
        appLog(QStringLiteral("[ProxySystemManager] 桌面平台: 启动核心进程..."));
        m_controller.resetInit();
        co_await m_controller.init();
        const QString answer = co_await m_controller.setupConfig(std::move(handoff));
        // Only an empty answer is success here; this is stricter than isAcceptedAnswer(), which
        // also takes a code 0.
        if (!answer.isEmpty())
            throw std::runtime_error((QStringLiteral("Clash配置解析失败: ") + answer).toStdString());
        const bool listening = co_await m_controller.startListener();
        appLog(QStringLiteral("[ProxySystemManager] 桌面平台: startListener 结果: ") +
               (listening ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxySystemManager] 启动Clash核心失败: ") + errorText(e));
        throw;
    }
}

QCoro::Task<bool> ProxySystemManager::isCoreRunning() {
    // The local test comes first and spares a request when there is no core; the version request
    // then shows that the API really answers.
    if (!m_controller.isRunning())
        co_return false;
    try {
        const QString version = co_await m_api.getVersion();
        if (version.isEmpty())
            co_return false;
        m_apiFailureCount = 0;
        co_return true;
    } catch (const std::exception& e) {
        // Logs only the first failure of a streak, since repeated checks of a silent core would
        // fill the log. The next successful answer sets the counter back to 0.
        if (++m_apiFailureCount == 1)
            appLog(QStringLiteral("[ProxyConnectionManager] 桌面平台 API 检查失败: ") + errorText(e));
        co_return false;
    }
}

// With no known nodes 2 entries suffice, up to 4 nodes all are needed, and above that half,
// rounded down: 0 gives 2, 3 gives 3, 5 gives 2 and 100 gives 50.
int ProxySystemManager::minimumProxies(int expected) {
    if (expected <= 0)
        return 2;
    return expected <= 4 ? expected : expected / 2;
}

QCoro::Task<bool> ProxySystemManager::waitForApi(int expected, std::function<bool()> stop, Json* listed) {
    const int needed = minimumProxies(expected);
    const int limit = expected <= 0 ? apiLimitNoNodesMs : apiLimitMs;
    QElapsedTimer clock;
    clock.start();
    int pause = 200;
    for (;;) {
        // Asked before the time limit in every round, so a cancelled wait ends without a time-out
        // line in the log. A request or pause in progress is finished before either test is made
        // again.
        if (stop && stop())
            co_return false;
        if (clock.elapsed() >= limit) {
            appLog(
                QStringLiteral("[ProxyConnectionManager] Clash API ready timeout (%1s)").arg(limit / 1000));
            co_return false;
        }
        try {
            const QString version = co_await m_api.getVersion(apiRequestMs);
            if (!version.isEmpty()) {
                // Stays -1 when the answer has no "proxies" object, which counts as not ready and
                // leads to another round.
                int count = -1;
                if (listed) {
                    Json doc = co_await m_api.getProxies(apiRequestMs);
                    if (const auto it = doc.find("proxies"); it != doc.end() && it->is_object()) {
                        count = int(it->size());
                        // The size is taken before the move, and the map is moved out only when it
                        // ends the wait. A list that is still too short leaves the caller's value
                        // untouched.
                        if (count >= needed)
                            *listed = std::move(*it);
                    }
                    // Torn down off the UI thread: it may list every node.
                    releaseOnWorker(std::move(doc));
                } else {
                    count = co_await m_api.countProxies(apiRequestMs);
                }
                if (count >= 0 && count >= needed) {
                    appLog(
                        QStringLiteral("[ProxyConnectionManager] Clash API ready in %1ms, %2 proxies loaded "
                                       "(expected >= %3)")
                            .arg(clock.elapsed())
                            .arg(count)
                            .arg(needed));
                    co_return true;
                }
            }
        } catch (const std::exception&) {
            // Not up yet: polled again after the pause.
        }
        co_await delayMs(pause);
        // Grows the pause by half each round up to two seconds: 200, 300, 450, 675, 1012, 1518,
        // then 2000 ms. A quick start is noticed early and a slow one is not flooded with
        // requests.
        pause = std::clamp(int(pause * 1.5), 200, 2000);
    }
}

namespace {
// The main group and the core's name for `node` in the core's proxy list. With every node of a large
// subscription listed the list runs to tens of thousands of entries: it is searched and freed on a
// worker, from its own copy of what the search reads.
struct GroupTargets {
    // Empty when no main group is found; the callers then use the application's short name as the
    // group.
    std::optional<QString> main;
    QString node;
};
QCoro::Task<GroupTargets> groupTargets(ProxyGroupManager& groups, Json proxies, QString node,
                                       std::optional<QList<ProxyNode>> nodes) {
    // The group manager is not copied along with the data: it must outlive the worker's run, and
    // findMainGroupName() must remain usable off the UI thread.
    const ProxyGroupManager* reader = &groups;
    auto finding =
        runOnWorker([reader, proxies = std::move(proxies), node = std::move(node), nodes = std::move(nodes)] {
            // The automatic choice becomes the name of the auto-select group. A named node is
            // translated with the subscription's nodes when there are any, and otherwise passed on
            // unchanged.
            GroupTargets t;
            t.main = reader->findMainGroupName(proxies);
            if (node == ProxyConnectionState::kAutoNode)
                t.node = ProxyGroupManager::findAutoSelectGroupName(proxies);
            else
                t.node = nodes ? ProxyGroupManager::coreNameOf(node, *nodes, proxies) : node;
            return t;
        });
    GroupTargets found = co_await std::move(finding);
    co_return found;
}
} // namespace

QCoro::Task<> ProxySystemManager::setNode(QString node) {
    const QString fallback = ClashConfigService::appShortName();
    Json groups = co_await m_groups.getProxyGroups();
    // Copied after the await above, so it matches the subscription held at this moment, and the
    // worker does not depend on the state staying unchanged while it searches.
    std::optional<QList<ProxyNode>> nodes;
    if (m_state.subscription)
        nodes = m_state.subscription->nodes;
    const GroupTargets found = co_await groupTargets(m_groups, std::move(groups), node, std::move(nodes));
    const QString group = found.main.value_or(fallback);
    const QString target = found.node;
    appLog(QStringLiteral("[ProxyConnectionManager] 设置节点: %1 -> %2 (组: %3)").arg(node, target, group));
    const QString answer = co_await m_controller.changeProxy(group, target);
    appLog(QStringLiteral("[ProxyConnectionManager] 设置节点结果: ") + answer);
    // A refusal becomes an exception naming group, node and the raw answer, so the caller cannot
    // take a rejected switch for a completed one.
    if (!isAcceptedAnswer(answer))
        throw std::runtime_error(QStringLiteral("节点切换被内核拒绝（组=%1, 节点=%2）：%3")
                                     .arg(group, target, answer)
                                     .toStdString());
}

// Every text other than the two tested gives rule mode: "全局" becomes "global", "直连" becomes
// "direct", and "智能" or an unknown or empty text becomes "rule".
QString ProxySystemManager::controllerMode(const QString& mode) {
    if (mode == QStringLiteral("全局"))
        return QStringLiteral("global");
    if (mode == QStringLiteral("直连"))
        return QStringLiteral("direct");
    return QStringLiteral("rule");
}

QCoro::Task<> ProxySystemManager::applyMode(QString mode) {
    const QString target = controllerMode(mode);
    const QString answer = co_await m_controller.setMode(target);
    if (!isAcceptedAnswer(answer))
        throw std::runtime_error(answer.toStdString());
    // In global mode the core routes through its built-in GLOBAL group, which keeps a selection of
    // its own. Without the step below it would stay on whatever it had selected before.
    if (target != QLatin1String("global"))
        co_return;
    Json groups = co_await m_groups.getProxyGroups();
    std::optional<QList<ProxyNode>> nodes;
    if (m_state.subscription)
        nodes = m_state.subscription->nodes;
    const GroupTargets found =
        co_await groupTargets(m_groups, std::move(groups), m_state.selectedNode, std::move(nodes));
    const QString main = found.main.value_or(ClashConfigService::appShortName());
    const QString node = found.node;
    // The main group is tried first, so that GLOBAL follows the node selected there; the node
    // itself is the second choice. The first call that returns without throwing ends the loop. If
    // both throw, the mode change stands and no error is raised.
    for (const QString& choice : {main, node}) {
        if (choice.isEmpty())
            continue;
        try {
            co_await m_controller.changeProxy(QStringLiteral("GLOBAL"), choice);
            break;
        } catch (const std::exception&) {
        }
    }
}

// A storage failure is logged and not raised, so the choice in memory stays in force for the
// running session.
QCoro::Task<> ProxySystemManager::saveState() {
    try {
        co_await SecureStorage::write(QStringLiteral("selected_node"), m_state.selectedNode);
        co_await SecureStorage::write(QStringLiteral("selected_mode"), m_state.selectedMode);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("保存状态失败: ") + errorText(e));
    }
}
