#include "core/DelayTestService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "core/CoreController.h"
#include "core/NativeTcpPing.h"
#include "core/ProxyGroupManager.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cmath>
#include <utility>
#include <vector>

namespace {
const QString kTag = QStringLiteral("[DelayTestService] ");

void log(const QString& line) {
    appLog(kTag + line);
}
} // namespace

DelayTestService::DelayTestService(CoreController* controller, std::function<bool()> coreReady,
                                   ConfigSource config, ReductionSource reduction)
    : m_controller(controller), m_coreReady(std::move(coreReady)), m_config(std::move(config)),
      m_reduction(std::move(reduction)) {
    if (!m_config)
        m_config = [] { return DelayTestConfig(); };
    if (!m_reduction)
        m_reduction = [] { return 0; };
}

void DelayTestService::notifyProgress() const {
    if (m_progress)
        m_progress();
}

int DelayTestService::adjustDelay(int ms, int percent) {
    if (ms <= 0 || percent <= 0)
        return ms;
    const long reduce = std::lround(double(ms) * double(percent) / 100.0);
    return int(std::max<long>(1, ms - reduce));
}

int DelayTestService::adjustDelay(int ms) const {
    return adjustDelay(ms, m_reduction());
}

QHash<QString, int> DelayTestService::displayedDelays() const {
    const int p = m_reduction();
    if (p <= 0 || m_delays.isEmpty())
        return m_delays;
    // Every painted row asks: adjust the whole table again only after a result or a new reduction
    // (a write to the results detaches them from the copy kept here).
    if (p != m_shownReduction || !m_delays.isSharedWith(m_shownFrom)) {
        QHash<QString, int> out;
        out.reserve(m_delays.size());
        for (auto it = m_delays.cbegin(); it != m_delays.cend(); ++it)
            out.insert(it.key(), adjustDelay(it.value(), p));
        m_shown = out;
        m_shownFrom = m_delays;
        m_shownReduction = p;
    }
    return m_shown;
}

QCoro::Task<QStringList> DelayTestService::coreNames(const QList<ProxyNode>& nodes, bool viaCore) {
    if (!viaCore) {
        QStringList names;
        for (const auto& n : nodes)
            names << n.name;
        co_return names;
    }
    const Json proxies = co_await m_controller->getProxies();
    co_return ProxyGroupManager::coreNamesOf(nodes, proxies);
}

QCoro::Task<int> DelayTestService::measure(const ProxyNode& node, const QString& coreName,
                                           const DelayTestMethod& method) {
    if (method.type != DelayTestMethodType::ping) {
        const int ms = co_await m_controller->testDelay(coreName, method.testUrl);
        co_return ms;
    }
    int ms = co_await NativeTcpPing::tcpPing(node.server, node.port, timeoutMs);
    if (ms == -2) {
        log(QStringLiteral("⚠️ native ping 在 %1 不可用 → 降级 OS socket（TUN "
                           "启用时数值可能受代理干扰）")
                .arg(NativeTcpPing::platformName()));
        ms = co_await NativeTcpPing::osSocketPing(node.server, node.port, timeoutMs);
    }
    co_return ms;
}

QCoro::Task<> DelayTestService::testOne(ProxyNode node, QString coreName) {
    const DelayTestMethod method = m_config().method;
    try {
        const int ms = co_await measure(node, coreName, method);
        m_delays.insert(node.name, ms);
    } catch (const std::exception& e) {
        log(QStringLiteral("批量测试节点 %1 失败 (method=%2): ")
                .arg(node.name, DelayTestMethod::typeName(method.type)) +
            errorText(e));
        m_delays.insert(node.name, -1);
    }
}

QCoro::Task<bool> DelayTestService::testAll(QList<ProxyNode> nodes, bool automatic) {
    const DelayTestConfig config = m_config();
    const QString method = DelayTestMethod::typeName(config.method.type);
    if (!config.enabled) {
        log(QStringLiteral("📴 OSS delayTest.enabled=false → 跳过批量测速"));
        co_return false;
    }
    if (automatic && !config.autoTest) {
        log(QStringLiteral("📴 OSS delayTest.autoTest=false → 跳过自动批量测速"));
        co_return false;
    }
    if (m_testing)
        co_return true;
    if (nodes.isEmpty()) {
        log(QStringLiteral("没有可测试的节点"));
        co_return false;
    }
    const bool viaCore = config.method.type != DelayTestMethodType::ping;
    if (viaCore && !m_coreReady()) {
        log(QStringLiteral("内核未就绪，无法测试延迟（method=%1）").arg(method));
        co_return false;
    }
    QList<ProxyNode> real;
    for (const auto& n : std::as_const(nodes))
        if (!isPlaceholderNode(n))
            real << n;
    m_testing = true;
    notifyProgress();
    log(QStringLiteral("开始后台延迟测试，共 %1 个节点（method=%2, 跳过 %3 个信息节点）")
            .arg(real.size())
            .arg(method)
            .arg(nodes.size() - real.size()));
    // Names as the core knows them; the whole list, so renamed duplicates count right.
    const QStringList allNames = co_await coreNames(nodes, viaCore);
    QHash<QString, QString> coreNameOf;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (!coreNameOf.contains(nodes[i].name))
            coreNameOf.insert(nodes[i].name, allNames.value(i, nodes[i].name));
    if (viaCore) {
        QStringList names;
        names.reserve(real.size());
        for (const auto& n : std::as_const(real))
            names << coreNameOf.value(n.name, n.name);
        // The results come a frame's worth at a time: one repaint for each, not one per node.
        co_await m_controller->testDelays(names, config.method.testUrl,
                                          [this, &real](const QList<std::pair<qsizetype, int>>& results) {
                                              for (const auto& [i, ms] : results)
                                                  m_delays.insert(real[i].name, ms);
                                              notifyProgress();
                                          });
    } else {
        std::vector<QCoro::Task<>> group;
        for (const auto& n : std::as_const(real)) {
            group.push_back(testOne(n, coreNameOf.value(n.name, n.name)));
            if (group.size() == kGroupSize) {
                for (auto& t : group)
                    co_await t;
                group.clear();
                notifyProgress();
            }
        }
        if (!group.empty()) {
            for (auto& t : group)
                co_await t;
            notifyProgress();
        }
    }
    m_testing = false;
    notifyProgress();
    log(QStringLiteral("✅ 后台延迟测试完成 (method=%1)").arg(method));
    co_return true;
}

QCoro::Task<int> DelayTestService::testNode(ProxyNode node) {
    const DelayTestConfig config = m_config();
    const QString method = DelayTestMethod::typeName(config.method.type);
    if (!config.singleNodeEnabled) {
        log(QStringLiteral("📴 OSS delayTest.singleNodeEnabled=false → 跳过单节点测速"));
        co_return -1;
    }
    if (isPlaceholderNode(node)) {
        log(QStringLiteral("⏭️ 单测跳过信息占位节点: %1 (%2:%3)")
                .arg(node.name, node.server)
                .arg(node.port));
        co_return -1;
    }
    const bool viaCore = config.method.type != DelayTestMethodType::ping;
    if (viaCore && !m_coreReady()) {
        log(QStringLiteral("内核未就绪，无法测试延迟（method=%1）").arg(method));
        co_return -1;
    }
    m_testingNodes.insert(node.name);
    log(QStringLiteral("🟡 单测开始: %1 (method=%2) → notify").arg(node.name, method));
    notifyProgress();
    QElapsedTimer clock;
    clock.start();
    int raw = -1;
    qint64 measured = 0;
    std::optional<QString> error;
    try {
        QString coreName = node.name;
        if (viaCore) {
            const Json proxies = co_await m_controller->getProxies();
            const QList<ProxyNode> nodes = m_nodes ? m_nodes() : QList<ProxyNode>{node};
            coreName = ProxyGroupManager::coreNameOf(node.name, nodes, proxies);
        }
        raw = co_await measure(node, coreName, config.method);
        measured = clock.elapsed();
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (error) {
        log(QStringLiteral("🔴 单测失败: %1 (method=%2, 测速耗时 %3ms): ")
                .arg(node.name, method)
                .arg(clock.elapsed()) +
            *error);
        co_await delayMs(int(spinnerMinimumMs - clock.elapsed()));
        m_delays.insert(node.name, -1);
        m_testingNodes.remove(node.name);
        notifyProgress();
        co_return -1;
    }
    co_await delayMs(int(spinnerMinimumMs - clock.elapsed()));
    m_delays.insert(node.name, raw);
    m_testingNodes.remove(node.name);
    const int shown = adjustDelay(raw);
    log(QStringLiteral(
            "🟢 单测完成: %1 raw=%2ms → UI 显示=%3ms (reduction=%4%) [method=%5, 测速耗时 "
            "%6ms, "
            "含 spinner 保底总耗时 %7ms] → notify")
            .arg(node.name)
            .arg(raw)
            .arg(shown)
            .arg(m_reduction())
            .arg(method)
            .arg(measured)
            .arg(clock.elapsed()));
    notifyProgress();
    co_return shown;
}

void DelayTestService::clearResults() {
    // The table of a large subscription takes longer than a frame to free.
    releaseOnWorker(std::exchange(m_delays, {}));
}
