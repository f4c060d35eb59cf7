#include "core/PreProxyService.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "config/AppConfigService.h"
#include "core/CoreController.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/PreProxyEntry.h"
#include "coreconfig/ProxyConfigManager.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/YamlQuote.h"
#include <BuildSettings.h>

#include <QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace {
const QString kTag = QStringLiteral("[PreProxyService] ");

void log(const QString& line) {
    appLog(kTag + line);
}

QString nameOf(const std::optional<PreProxyNode>& node) {
    return node ? node->name : QStringLiteral("null");
}
} // namespace

PreProxyService::PreProxyService(CoreController* controller, ConfigSource config, DnsSource dns,
                                 Connect connect)
    : m_controller(controller), m_config(std::move(config)), m_dns(std::move(dns)),
      m_connect(std::move(connect)) {
    if (!m_controller || !m_config || !m_dns)
        qFatal("PreProxyService: built without a controller, a pre-proxy section or a DNS section");
    if (!m_connect)
        m_connect = &PreProxyService::tcpConnect;
}

PreProxyService::~PreProxyService() {
    *m_alive = false;
}

int PreProxyService::port() const {
    return ProxyPortService::instance()->mixedPort() + 1;
}

PreProxyConfig PreProxyService::preProxyConfig() const {
    return m_config();
}

bool PreProxyService::isEnabled() const {
    const PreProxyConfig c = preProxyConfig();
    return c.enabled && !c.nodes.isEmpty();
}

QCoro::Task<int> PreProxyService::tcpConnect(QString host, int port, int timeoutMs) {
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(host, quint16(port));
    const bool connected = co_await qCoro(socket).waitForConnected(timeoutMs);
    const int elapsed = int(clock.elapsed());
    socket.abort();
    co_return connected ? elapsed : -1;
}

QCoro::Task<bool> PreProxyService::portAnswers() {
    const int ms = co_await m_connect(QStringLiteral("127.0.0.1"), port(), portCheckMs);
    co_return ms >= 0;
}

QCoro::Task<bool> PreProxyService::ensureStarted() {
    if (!isEnabled()) {
        log(QStringLiteral("⚠️ 前置代理未启用"));
        co_return false;
    }
    if (m_pendingStart.isPending())
        log(QStringLiteral("⏳ 已有启动任务进行中，等待结果..."));
    const QFuture<bool> pending = m_pendingStart.run([this]() { return start(); });
    const bool ok = co_await pending;
    co_return ok;
}

QCoro::Task<bool> PreProxyService::start() {
    try {
        if (m_running) {
            if (co_await portAnswers()) {
                log(QStringLiteral("✅ 内核已在运行，端口验证通过"));
                co_return true;
            }
            log(QStringLiteral("⚠️ 内核标记为运行但端口不可用，重新启动"));
            m_running = false;
            stopHealthTimer();
        }
        if (!m_current && !preProxyConfig().nodes.isEmpty()) {
            log(QStringLiteral("📊 首次启动，执行节点测速选优..."));
            co_await selectBestNode();
        }
        log(QStringLiteral("🚀 启动前置代理内核..."));
        const std::optional<QString> text = buildConfigYaml();
        if (!text) {
            log(QStringLiteral("❌ 生成配置失败"));
            co_return false;
        }
        QByteArray bytes = co_await ProxyConfigManager::prepareHandoff(text->toUtf8());
        const bool ok = co_await startCore(std::move(bytes));
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 启动内核失败: ") + errorText(e));
        log(QStringLiteral("堆栈: ") + QString::fromUtf8(typeid(e).name()));
        co_return false;
    }
}

QCoro::Task<bool> PreProxyService::startCore(QByteArray handoff) {
    try {
        log(QStringLiteral("📡 桌面平台: 启动核心进程 (bytes mode)..."));
        controller().resetInit();
        co_await controller().init();
        const QString answer = co_await controller().setupConfig(std::move(handoff));
        log(QStringLiteral("📡 setupConfig ") +
            (answer.isEmpty() ? QStringLiteral("✅ 成功") : QStringLiteral("❌ 失败: ") + answer));
        if (!answer.isEmpty())
            co_return false;
        const bool listening = co_await controller().startListener();
        log(QStringLiteral("📡 startListener 结果: ") +
            (listening ? QStringLiteral("true") : QStringLiteral("false")));
        co_await delayMs(startPauseMs);
        if (!co_await portAnswers()) {
            log(QStringLiteral("❌ 端口 %1 不可用: connection refused").arg(port()));
            co_return false;
        }
        log(QStringLiteral("✅ 端口 %1 验证通过").arg(port()));
        m_running = true;
        startHealthTimer();
        log(QStringLiteral("✅ 桌面内核已启动，端口: %1").arg(port()));
        co_return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 桌面内核启动失败: ") + errorText(e));
    }
    try {
        co_await controller().stop();
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<> PreProxyService::stop() {
    if (!m_running)
        co_return;
    try {
        log(QStringLiteral("🛑 停止前置代理内核..."));
        co_await controller().stop();
        stopHealthTimer();
        m_running = false;
        log(QStringLiteral("✅ 内核已停止"));
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 停止内核失败: ") + errorText(e));
    }
}

QCoro::Task<bool> PreProxyService::switchNow() {
    if (m_pendingSwitch.isPending())
        log(QStringLiteral("⏳ 已有 switchNow 进行中，等待复用结果"));
    const QFuture<bool> pending = m_pendingSwitch.run([this]() { return doSwitchNow(); });
    const bool ok = co_await pending;
    co_return ok;
}

QCoro::Task<bool> PreProxyService::doSwitchNow() {
    try {
        if (m_candidates.isEmpty()) {
            log(QStringLiteral("❌ 无备用节点可切换（建议调用方降级直连）"));
            co_return false;
        }
        if (m_current) {
            m_coolDowns.insert(m_current->server, Clock::instance()->nowMs() + kCoolDownMs);
            log(QStringLiteral("🧊 节点进入 5min 冷却: ") + m_current->name);
        }
        const QString old = nameOf(m_current);
        m_current = m_candidates.takeFirst();
        m_failures = 0;
        log(QStringLiteral("🔄 立即切换: %1 → %2").arg(old, m_current->name));
        if (!m_running)
            co_return true;
        co_await stop();
        const bool ok = co_await ensureStarted();
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ switchNow 异常: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<> PreProxyService::recordFailure() {
    ++m_failures;
    log(QStringLiteral("⚠️ 节点失败计数: %1/%2").arg(m_failures).arg(kFailureLimit));
    if (m_failures >= kFailureLimit) {
        log(QStringLiteral("🔄 达到最大失败次数，尝试切换节点..."));
        co_await switchToNextNode();
    }
}

QCoro::Task<> PreProxyService::switchToNextNode() {
    if (m_candidates.isEmpty()) {
        log(QStringLiteral("❌ 无备用节点可切换"));
        co_return;
    }
    const QString old = nameOf(m_current);
    m_current = m_candidates.takeFirst();
    m_failures = 0;
    log(QStringLiteral("🔄 切换节点: %1 → %2").arg(old, m_current->name));
    if (m_running) {
        co_await stop();
        co_await ensureStarted();
    }
}

void PreProxyService::resetFailureCount() {
    if (m_failures > 0)
        m_failures = 0;
}

void PreProxyService::resetAfterExternalStop() {
    if (!m_running)
        return;
    log(QStringLiteral("🔄 外部关闭了共享核心，重置前置代理状态"));
    m_running = false;
    stopHealthTimer();
}

QCoro::Task<int> PreProxyService::connectTime(PreProxyNode node) {
    try {
        const int ms = co_await m_connect(node.server, int(node.port), nodeTimeoutMs);
        co_return ms;
    } catch (...) {
        co_return -1;
    }
}

QCoro::Task<> PreProxyService::selectBestNode() {
    const QList<PreProxyNode> nodes = preProxyConfig().nodes;
    if (nodes.isEmpty()) {
        log(QStringLiteral("⚠️ 无可用的前置代理节点"));
        m_current.reset();
        m_candidates.clear();
        co_return;
    }
    if (nodes.size() == 1) {
        m_current = nodes.first();
        m_candidates.clear();
        log(QStringLiteral("✅ 单节点模式: ") + m_current->name);
        co_return;
    }
    const qint64 now = Clock::instance()->nowMs();
    for (auto it = m_coolDowns.begin(); it != m_coolDowns.end();)
        it = it.value() <= now ? m_coolDowns.erase(it) : std::next(it);
    QList<PreProxyNode> available;
    for (const auto& n : nodes)
        if (!m_coolDowns.contains(n.server))
            available << n;
    if (available.isEmpty()) {
        log(QStringLiteral("🧊 所有节点在冷却中，临时清空冷却列表以保底可用"));
        m_coolDowns.clear();
        available = nodes;
    } else if (available.size() < nodes.size()) {
        log(QStringLiteral("🧊 跳过 %1 个冷却中的节点").arg(nodes.size() - available.size()));
    }
    log(QStringLiteral("🔍 开始测试 %1 个节点延迟...").arg(available.size()));
    // Tasks start at once: every node is measured at the same time.
    std::vector<QCoro::Task<int>> tests;
    for (const auto& n : available)
        tests.push_back(connectTime(n));
    QList<int> times;
    for (auto& t : tests) {
        const int ms = co_await t;
        times << ms;
    }
    QList<std::pair<int, PreProxyNode>> passed;
    for (qsizetype i = 0; i < available.size(); ++i) {
        log(QStringLiteral("  - %1: ").arg(available[i].name) +
            (times[i] >= 0 ? QStringLiteral("✅ %1ms").arg(times[i]) : QStringLiteral("❌ 超时")));
        if (times[i] >= 0)
            passed.append({times[i], available[i]});
    }
    std::stable_sort(passed.begin(), passed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_candidates.clear();
    if (!passed.isEmpty()) {
        m_current = passed.first().second;
        for (qsizetype i = 1; i < passed.size(); ++i)
            m_candidates << passed[i].second;
        log(QStringLiteral("✅ 最优节点: %1 (%2ms)").arg(m_current->name).arg(passed.first().first));
        if (!m_candidates.isEmpty())
            log(QStringLiteral("📋 备用节点: %1 个").arg(m_candidates.size()));
    } else {
        log(QStringLiteral("⚠️ 所有节点测速失败，使用第一个节点兜底"));
        m_current = available.first();
        m_candidates = available.mid(1);
    }
}

Json PreProxyService::buildProxyEntry(const PreProxyNode& node) {
    return PreProxyEntry::build(node);
}

const QStringList& PreProxyService::defaultDnsServers() {
    static const QStringList servers = [] {
        QStringList s = {QStringLiteral("223.5.5.5"), QStringLiteral("119.29.29.29")};
        s += QString::fromUtf8(BuildSettings::fallbackDohUrls).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        return s;
    }();
    return servers;
}

PreProxyDnsSettings PreProxyService::buildDnsSettings(const DnsConfig& dns) {
    PreProxyDnsSettings s;
    s.defaults = defaultDnsServers();
    s.proxyServerNameservers = dns.proxyServerNameservers.isEmpty() ? s.defaults : dns.proxyServerNameservers;
    for (const QString& entry : std::as_const(s.proxyServerNameservers))
        if (!entry.contains(QLatin1String("://")))
            s.bootstrap << entry;
    if (s.bootstrap.isEmpty())
        s.bootstrap = {QStringLiteral("223.5.5.5"), QStringLiteral("119.29.29.29")};
    return s;
}

std::optional<QString> PreProxyService::buildConfigYaml() const {
    const PreProxyConfig config = preProxyConfig();
    if (config.nodes.isEmpty()) {
        log(QStringLiteral("⚠️ 无前置代理节点"));
        return std::nullopt;
    }
    const PreProxyNode node = m_current.value_or(config.nodes.first());
    Json entry = buildProxyEntry(node);
    entry["name"] = "PreProxy";
    const PreProxyDnsSettings dns = buildDnsSettings(m_dns());
    log(QStringLiteral("📝 生成配置，节点: %1://%2:%3").arg(node.type, node.server).arg(node.port));
    log(QStringLiteral("📝 端口: %1").arg(port()));
    log(QStringLiteral("🌐 DNS: nameserver=4 proxy-server-nameserver=%1 bootstrap=%2")
            .arg(dns.proxyServerNameservers.size())
            .arg(dns.bootstrap.size()));
    auto listLines = [](const QStringList& items) {
        QStringList out;
        for (const QString& i : items)
            out << QStringLiteral("    - ") + quoteYamlString(i);
        return out;
    };
    QStringList lines = {QStringLiteral("# 前置代理配置 - 桌面 HTTP 代理模式"), QString(),
                         QStringLiteral("mixed-port: %1").arg(port()),
                         QStringLiteral("external-controller: 127.0.0.1:%1").arg(ControllerEndpoint::port()),
                         QStringLiteral("secret: ") + ClashConfigService::ensureControllerSecret(),
                         QStringLiteral("allow-lan: false"), QStringLiteral("mode: global"),
                         QStringLiteral("log-level: info"), QString(), QStringLiteral("dns:"),
                         QStringLiteral("  enable: true"),
                         // Loopback only, like every configuration the client starts.
                         QStringLiteral("  listen: 127.0.0.1:1053"), QStringLiteral("  default-nameserver:")};
    lines += listLines(dns.bootstrap);
    lines << QStringLiteral("  nameserver:");
    lines += listLines(dns.defaults);
    lines << QStringLiteral("  proxy-server-nameserver:");
    lines += listLines(dns.proxyServerNameservers);
    lines << QString() << QStringLiteral("proxies:")
          << QStringLiteral("  - ") + PreProxyEntry::toListItemYaml(entry);
    lines << QString() << QStringLiteral("proxy-groups:") << QStringLiteral("  - name: GLOBAL")
          << QStringLiteral("    type: select") << QStringLiteral("    proxies:")
          << QStringLiteral("      - PreProxy") << QStringLiteral("      - DIRECT");
    lines << QString() << QStringLiteral("rules:") << QStringLiteral("  - MATCH,GLOBAL");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void PreProxyService::startHealthTimer() {
    m_healthTimer = std::make_unique<QTimer>();
    QObject::connect(m_healthTimer.get(), &QTimer::timeout, [this, alive = m_alive] {
        if (!*alive)
            return;
        startDetached(kTag + QStringLiteral("健康检查异常: "), [this]() { return healthCheck(); });
    });
    m_healthTimer->start(healthPeriodMs);
}

void PreProxyService::stopHealthTimer() {
    m_healthTimer.reset();
}

QCoro::Task<> PreProxyService::healthCheck() {
    if (!m_running || !m_current)
        co_return;
    const int ms = co_await connectTime(*m_current);
    if (ms < 0) {
        log(QStringLiteral("健康检查失败，尝试切换节点"));
        co_await recordFailure();
    } else {
        m_failures = 0;
    }
}
