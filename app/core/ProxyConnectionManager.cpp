#include "core/ProxyConnectionManager.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "core/ClashApiClient.h"
#include "core/CoreController.h"
#include "core/CoreWarningBus.h"
#include "core/MihomoCoreService.h"
#include "core/PreProxyService.h"
#include "core/ProxyGroupManager.h"
#include "core/ProxyHeartbeatManager.h"
#include "core/ProxyServerIpResolver.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ProxyPortService.h"
#include "storage/SecureStorage.h"

namespace {
const QString kTag = QStringLiteral("[ProxyConnectionManager] ");

void log(const QString& line) {
    appLog(kTag + line);
}

// What the connect takes from the core's proxy list: the main group, the automatic group, and the
// core's name for the chosen node or why the choice falls back to the automatic one.
struct MainGroupChoice {
    std::optional<QString> group;
    QString autoGroup;
    QString coreName;
    QString fallbackReason;
};

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString stateName(ProxyState s) {
    static const char* names[] = {"starting", "running", "stopping", "stopped", "error"};
    return QStringLiteral("ProxyState.") + QLatin1String(names[int(s)]);
}

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// A disconnect came while the connect was still starting: the last request wins.
struct ConnectSuperseded : std::runtime_error {
    ConnectSuperseded() : std::runtime_error("connect superseded by a disconnect") {}
};
} // namespace

void ConnectionCollaborators::fillDefaults() {
    if (!systemProxy)
        systemProxy = ConnectionDefaults::systemProxy();
    if (!tun)
        tun = ConnectionDefaults::tunSystem();
    if (!network)
        network = ConnectionDefaults::networkRoute();
    if (!configSource)
        configSource = ConnectionDefaults::configSource({});
}

ProxyConnectionManager::ProxyConnectionManager(ProxyConnectionState& state, ClashApiClient& api,
                                               CoreController& controller, ProxyGroupManager& groups,
                                               ProxyHeartbeatManager& heartbeat,
                                               ConnectionCollaborators collaborators)
    : m_state(state), m_api(api), m_controller(controller), m_groups(groups), m_heartbeat(heartbeat),
      m_with(std::move(collaborators)), m_system(state, api, controller, groups), m_config(m_with.runValues) {
    if (!m_with.preProxy || !m_with.ports)
        qFatal("ProxyConnectionManager: built without a pre-proxy or a port service");
    m_with.fillDefaults();
    m_deferredTunCheck = std::make_unique<DeferredTunCheck>(
        m_state, *m_with.tun, *m_with.systemProxy, [this] { return corePathText(); },
        DeferredTunCheck::Texts{kTag,
                                QStringLiteral("⚠️ 延后实证：%1 已不在默认路由（Tahoe 拆 "
                                               "utun?），开系统代理兜底"),
                                QStringLiteral("post-connect")});
}

ProxyConnectionManager::~ProxyConnectionManager() {
    *m_alive = false;
}

PreProxyService& ProxyConnectionManager::preProxy() const {
    return *m_with.preProxy;
}
ProxyPortService& ProxyConnectionManager::ports() const {
    return *m_with.ports;
}

void ProxyConnectionManager::init() {
    log(QStringLiteral("桌面平台内核将在连接时初始化"));
}

int ProxyConnectionManager::expectedProxies(const Subscription& subscription) {
    int n = 0;
    for (const auto& node : subscription.nodes)
        n += isPlaceholderNode(node) ? 0 : 1;
    return n;
}

QString ProxyConnectionManager::corePathText() const {
    return m_controller.corePath().value_or(QString());
}

QCoro::Task<QByteArray> ProxyConnectionManager::buildHandoff(QByteArray text) {
    m_lastConfigText = text;
    QByteArray bytes = co_await m_config.prepareHandoff(std::move(text));
    co_return bytes;
}

QCoro::Task<QStringList> ProxyConnectionManager::resolveServerIps(Subscription subscription) {
    m_state.subscription = subscription;
    QStringList ips = co_await ProxyServerIpResolver::resolveServerIps(m_state, std::move(subscription));
    co_return ips;
}

void ProxyConnectionManager::enableIpv6ForTun(const std::optional<QStringList>& addresses) {
    ClashConfigService::setTunAutoIpv6(addresses.has_value());
    if (addresses)
        log(QStringLiteral("🌐 TUN 已开启，启用 IPv6 防止泄漏"));
}

void ProxyConnectionManager::notifyProxyPortReady() {
    log(QStringLiteral("📡 通知 NetworkService 代理端口已就绪..."));
    m_with.network->forceProxy();
}

// ---- connect ----

QCoro::Task<bool> ProxyConnectionManager::connect(Subscription subscription) {
    cancelDeferredTunCheck();
    if (m_state.reconnecting) {
        log(QStringLiteral("正在重连中，忽略外部 connect 请求"));
        co_return false;
    }
    // A connect asked for while a disconnect runs starts once that disconnect has finished.
    if (m_disconnecting.isPending()) {
        const QFuture<bool> stopping = m_disconnectFuture;
        co_await stopping;
    }
    // A second connect while one runs waits for it: two flows would start two cores.
    if (m_connecting.isPending())
        log(QStringLiteral("⏳ 连接进行中，等待当前连接结果"));
    const QFuture<bool> pending =
        m_connecting.run([this, subscription]() { return runConnect(subscription); });
    m_connectFuture = pending;
    const bool ok = co_await pending;
    co_return ok;
}

void ProxyConnectionManager::throwIfSuperseded() const {
    if (m_connectSerial != m_disconnectRequests)
        throw ConnectSuperseded();
}

QCoro::Task<bool> ProxyConnectionManager::runConnect(Subscription subscription) {
    QString error;
    bool tunFailed = false;
    m_connectSerial = m_disconnectRequests;
    try {
        EntitlementCheck check;
        if (m_with.entitlement)
            check = co_await m_with.entitlement(subscription);
        throwIfSuperseded();
        if (!check.allowed) {
            log(QStringLiteral("连接被阻止: ") + check.message);
            m_state.setStatus({ProxyState::stopped});
            co_return false;
        }
        if (subscription.nodes.isEmpty()) {
            log(QStringLiteral("❌ 订阅无可用节点"));
            m_state.setStatus({ProxyState::stopped});
            co_return false;
        }
        m_state.setStatus({ProxyState::starting});
        m_state.subscription = subscription;
        // The latency test's core may still be starting: this connect takes that core once it is
        // up instead of starting or setting up one of its own beside it.
        if (m_state.coreReadyCompleter && !m_state.coreReadyCompleter->isCompleted()) {
            log(QStringLiteral("⏳ 内核正在初始化中，等待完成..."));
            const QFuture<bool> starting = m_state.coreReadyCompleter->future();
            co_await starting;
            throwIfSuperseded();
        }
        const bool tunReady = co_await prepareTunCore();
        throwIfSuperseded();
        if (!tunReady)
            co_return false;
        co_await connectSteps(std::move(subscription));
        co_return true;
    } catch (const ConnectSuperseded&) {
        // The disconnect that asked for this waits for it and then leaves everything as it would.
        m_heartbeat.stop();
        log(QStringLiteral("连接已被断开请求取消"));
        co_return false;
    } catch (const TunVerificationFailed& e) {
        error = errorText(e);
        tunFailed = true;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    m_heartbeat.stop();
    if (m_connectSerial != m_disconnectRequests) {
        log(QStringLiteral("连接已被断开请求取消: ") + error);
        co_return false;
    }
    if (tunFailed) {
        CoreWarningBus::instance()->emitTunStartFailed(
            corePathText(), QStringLiteral("verify after setupConfig saw TUN listener not started"));
        // A core left in TUN mode would route the whole machine while the state says error.
        co_await m_controller.coreService()->closeTunGracefully(tunCloseTimeoutMs);
        m_state.tunActive = false;
    }
    // Whatever failed, no system proxy may point at a port that serves no connection.
    try {
        co_await m_with.systemProxy->disableSystemProxy();
    } catch (const std::exception& inner) {
        log(QStringLiteral("Failed to disable system proxy during cleanup: ") + errorText(inner));
    }
    m_state.setStatus({ProxyState::error});
    log(QStringLiteral("✗ 代理连接失败: ") + error);
    log(QStringLiteral("堆栈: ") + QStringLiteral("(unavailable)"));
    co_return false;
}

QCoro::Task<QByteArray> ProxyConnectionManager::connectionHandoff(const Subscription& subscription) {
    ClashConfigService::setTunAutoIpv6(m_state.tunEnabled);
    const QByteArray text = co_await m_with.configSource->generateClashConfig(subscription);
    throwIfSuperseded();
    std::optional<QStringList> addresses;
    if (m_state.tunEnabled)
        addresses = co_await resolveServerIps(subscription);
    throwIfSuperseded();
    enableIpv6ForTun(addresses);
    auto patching =
        m_config.applyTunAndDnsOnWorker(text, m_state.tunInterfaceName, m_state.tunEnabled, addresses);
    const QByteArray patched = co_await std::move(patching);
    QByteArray bytes = co_await buildHandoff(patched);
    throwIfSuperseded();
    m_controller.coreService()->armTunListenerSignal();
    co_return bytes;
}

QCoro::Task<> ProxyConnectionManager::connectSteps(Subscription subscription) {
    const int expected = expectedProxies(subscription);
    const auto stop = [this] { return m_connectSerial != m_disconnectRequests; };
    // The proxies the readiness wait read, for the group step below.
    Json listed;
    const bool coreRunning = co_await m_system.isCoreRunning();
    throwIfSuperseded();
    if (coreRunning) {
        log(QStringLiteral("内核已运行，重新加载配置以确保设置正确..."));
        QByteArray handoff = co_await connectionHandoff(subscription);
        if (ports().portChanged()) {
            log(QStringLiteral("端口已变更，重启核心..."));
            co_await m_controller.closeAllConnections();
            co_await m_controller.restart();
            throwIfSuperseded();
            const QString answer = co_await m_controller.setupConfig(std::move(handoff));
            throwIfSuperseded();
            if (!answer.isEmpty())
                throw failure(QStringLiteral("端口变更后配置解析失败: ") + answer);
        } else {
            log(QStringLiteral("重启核心应用新配置..."));
            const QString answer = co_await m_controller.setupConfig(std::move(handoff));
            throwIfSuperseded();
            if (!answer.isEmpty())
                throw failure(QStringLiteral("配置解析失败: ") + answer);
        }
        const bool listening = co_await m_controller.startListener();
        throwIfSuperseded();
        log(QStringLiteral("startListener: ") + boolText(listening));
        if (!listening)
            throw failure(QStringLiteral("Listener 启动失败，无法继续"));
        co_await m_system.waitForApi(expected, stop, &listed);
        throwIfSuperseded();
        co_await m_config.clearProviderCache();
        co_await verifyTunAfterStart();
        throwIfSuperseded();
        ports().clearPortChanged();
    } else {
        log(QStringLiteral("内核未运行，开始启动..."));
        log(QStringLiteral("生成/透传 Clash 配置"));
        const int port = ports().mixedPort();
        QByteArray handoff = co_await connectionHandoff(subscription);
        co_await m_system.startCore(std::move(handoff));
        ports().coreStartedOn(port);
        throwIfSuperseded();
        const bool ready = co_await m_system.waitForApi(expected, stop, &listed);
        throwIfSuperseded();
        if (!ready && !co_await m_system.isCoreRunning())
            throw failure(QStringLiteral("Clash核心启动失败或未响应"));
        throwIfSuperseded();
        co_await verifyTunAfterStart();
        throwIfSuperseded();
    }
    m_state.coreReady = true;
    m_state.tunActive = m_state.tunEnabled;
    preProxy().resetAfterExternalStop();
    log(QStringLiteral("🔄 通知 NetworkService 更新代理配置..."));
    m_with.network->updateProxyConfig();

    log(QStringLiteral("步骤1: 获取代理组信息..."));
    // The list the wait read holds every node once it is as long as the subscription: a list of
    // ten thousand is not read twice. A shorter one may still be filling, so it is read again.
    Json proxies;
    if (expected > 0 && listed.size() >= size_t(expected)) {
        proxies = std::move(listed);
    } else {
        if (!listed.is_null())
            releaseOnWorker(std::move(listed));
        auto reading = m_controller.getProxies();
        proxies = co_await std::move(reading);
    }
    throwIfSuperseded();
    // The list names every node: it is searched, logged and torn down on a worker.
    const QString selected = m_state.selectedNode;
    const ProxyGroupManager* reader = &m_groups;
    auto finding = runOnWorker([reader, proxies = std::move(proxies), nodes = subscription.nodes, selected] {
        QStringList names;
        for (auto it = proxies.begin(); it != proxies.end(); ++it)
            names << QString::fromStdString(it.key());
        log(QStringLiteral("代理组: [") + names.join(QStringLiteral(", ")) + QStringLiteral("]"));
        MainGroupChoice c;
        c.group = reader->findMainGroupName(proxies);
        c.autoGroup = ProxyGroupManager::findAutoSelectGroupName(proxies);
        const QString target = selected == ProxyConnectionState::kAutoNode ? c.autoGroup : selected;
        if (!target.contains(ProxyConnectionState::kAutoNode)) {
            const ProxyNode* match = nullptr;
            for (const auto& node : nodes)
                if (node.name == target) {
                    match = &node;
                    break;
                }
            if (!nodes.isEmpty() && !match)
                c.fallbackReason = QStringLiteral("不在当前订阅中");
            else if (match && isPlaceholderNode(*match))
                c.fallbackReason = QStringLiteral("是信息占位节点");
            else
                c.coreName = ProxyGroupManager::coreNameOf(target, nodes, proxies);
        }
        return c;
    });
    const MainGroupChoice choice = co_await std::move(finding);
    throwIfSuperseded();
    const std::optional<QString> group = choice.group;
    QString target = selected == ProxyConnectionState::kAutoNode ? choice.autoGroup : selected;
    if (!target.contains(ProxyConnectionState::kAutoNode)) {
        if (!choice.fallbackReason.isEmpty()) {
            log(QStringLiteral("已选节点 \"%1\" %2，回退到自动选择").arg(target, choice.fallbackReason));
            target = choice.autoGroup;
            m_state.selectedNode = ProxyConnectionState::kAutoNode;
            co_await m_system.saveState();
            throwIfSuperseded();
        } else {
            target = choice.coreName;
        }
    }
    if (!group) {
        log(QStringLiteral("未找到可用的代理组"));
        throw failure(QStringLiteral("未找到可用的代理组"));
    }
    log(QStringLiteral("步骤2: 选择代理组: %1, 节点: %2").arg(*group, target));
    const QString answer = co_await m_controller.changeProxy(*group, target);
    throwIfSuperseded();
    log(QStringLiteral("步骤2: changeProxy 结果: ") + answer);

    log(QStringLiteral("步骤3: 启动 Listener..."));
    const bool listening = co_await m_controller.startListener();
    throwIfSuperseded();
    log(QStringLiteral("步骤3: startListener 结果: ") + boolText(listening));
    if (!listening)
        throw failure(QStringLiteral("Listener 启动失败，无法继续"));

    if (!m_state.tunEnabled) {
        log(QStringLiteral("步骤4: 启用系统代理..."));
        const bool ok = co_await m_with.systemProxy->enableSystemProxy();
        // The disconnect that waits for this switches it off again.
        throwIfSuperseded();
        log(QStringLiteral("步骤4: 系统代理启用结果: ") + boolText(ok));
        if (!ok)
            throw failure(QStringLiteral("系统代理设置失败"));
    } else {
        log(QStringLiteral("步骤4: TUN 模式，确保系统代理已关闭..."));
        try {
            co_await m_with.systemProxy->disableSystemProxy();
        } catch (const std::exception& e) {
            log(QStringLiteral("步骤4: ") + errorText(e));
        }
        throwIfSuperseded();
    }

    log(QStringLiteral("步骤5: 应用模式: ") + m_state.selectedMode);
    try {
        co_await m_system.applyMode(m_state.selectedMode);
        log(QStringLiteral("步骤5: 模式应用成功"));
    } catch (const std::exception& e) {
        log(QStringLiteral("步骤5: 模式应用失败（不影响连接）: ") + errorText(e));
    }
    throwIfSuperseded();
    m_heartbeat.start();
    log(QStringLiteral("步骤6: 心跳检测已启动"));
    m_state.setStatus({ProxyState::running});
    log(QStringLiteral("✓ 代理连接成功！"));
    scheduleDeferredTunCheck();
}

// ---- disconnect and reconnect ----

void ProxyConnectionManager::clearCoreReady() {
    m_state.coreReady = false;
    if (m_state.coreReadyCompleter)
        m_state.coreReadyCompleter->complete(false);
    m_state.coreReadyCompleter.reset();
}

QCoro::Task<bool> ProxyConnectionManager::disconnect() {
    cancelDeferredTunCheck();
    // Asked for now, so a connect still starting gives way to it.
    ++m_disconnectRequests;
    const QFuture<bool> pending = m_disconnecting.run([this]() { return runDisconnect(); });
    m_disconnectFuture = pending;
    const bool ok = co_await pending;
    co_return ok;
}

QCoro::Task<bool> ProxyConnectionManager::runDisconnect() {
    ClashConfigService::setTunAutoIpv6(false);
    try {
        log(QStringLiteral("开始断开连接..."));
        m_state.setStatus({ProxyState::stopping});
        m_heartbeat.stop();
        if (m_connecting.isPending()) {
            log(QStringLiteral("⏳ 等待进行中的连接停止..."));
            const QFuture<bool> starting = m_connectFuture;
            co_await starting;
            cancelDeferredTunCheck();
            ClashConfigService::setTunAutoIpv6(false);
            m_heartbeat.stop();
        }
        log(QStringLiteral("步骤0: 关闭所有连接..."));
        try {
            co_await m_controller.closeAllConnections();
        } catch (const std::exception& e) {
            log(QStringLiteral("关闭连接失败（忽略）: ") + errorText(e));
        }
        log(QStringLiteral("步骤1: 禁用系统代理..."));
        co_await m_with.systemProxy->disableSystemProxy();
        log(QStringLiteral("步骤2: 停止 Listener..."));
        co_await m_controller.stopListener();
        if (m_state.tunEnabled) {
            log(QStringLiteral("步骤3: 通过 API 关闭 TUN..."));
            co_await m_controller.coreService()->closeTunGracefully(tunCloseTimeoutMs);
            log(QStringLiteral("✅ TUN 已关闭"));
        }
        m_state.tunActive = false;
        m_with.network->updateProxyConfig();
        m_controller.coreService()->forgetAppliedConfig();
        clearCoreReady();
        m_state.setStatus({ProxyState::stopped});
        log(QStringLiteral("✓ 代理已断开连接"));
        co_return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("✗ 断开连接失败: ") + errorText(e));
        m_heartbeat.stop();
        m_controller.coreService()->forgetAppliedConfig();
        clearCoreReady();
        m_state.setStatus({ProxyState::error});
        co_return false;
    }
}

QCoro::Task<bool> ProxyConnectionManager::reconnect() {
    if (m_state.reconnecting) {
        log(QStringLiteral("已在重连中，忽略重复请求"));
        co_return false;
    }
    if (!m_state.subscription) {
        log(QStringLiteral("无法重连：没有当前订阅"));
        co_return false;
    }
    const Subscription subscription = *m_state.subscription;
    try {
        m_state.reconnecting = true;
        log(QStringLiteral("开始重连..."));
        co_await disconnect();
        co_await delayMs(reconnectPauseMs);
        m_state.reconnecting = false;
        const bool ok = co_await connect(subscription);
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 重连失败: ") + errorText(e));
        m_state.reconnecting = false;
        co_return false;
    }
}

// ---- TUN ----

QCoro::Task<bool> ProxyConnectionManager::prepareTunCore() {
    if (!m_state.tunEnabled)
        co_return true;
    const TunCoreResult result = co_await m_with.tun->ensureTunCore();
    if (result != TunCoreResult::ready) {
        if (result == TunCoreResult::failed)
            CoreWarningBus::instance()->emitTunStartFailed(
                MihomoCoreService::installedCorePath(MihomoCoreService::coreFileName()),
                QStringLiteral("CoreInstaller failed"));
        m_state.setStatus({ProxyState::stopped});
        co_return false;
    }
    co_await m_with.tun->cleanRoutesIfNeeded();
    co_return true;
}

QCoro::Task<> ProxyConnectionManager::verifyTunAfterStart() {
    if (!m_state.tunEnabled)
        co_return;
    MihomoCoreService* core = m_controller.coreService();
    const std::optional<bool> listening = co_await core->waitTunListener();
    if (!listening)
        co_return;
    if (!*listening)
        throw TunVerificationFailed();
    const QString device = core->tunDevice();
    if (device.isEmpty())
        co_return;
    if (!co_await m_with.tun->verifyDefaultRoute(device)) {
        log(QStringLiteral("⚠️ mihomo 报 listening 但 OS 上 %1 未承载默认路由").arg(device));
        throw TunVerificationFailed();
    }
    log(QStringLiteral("✅ OS 实证 TUN 设备 %1 已承载默认路由").arg(device));
}

void ProxyConnectionManager::cancelDeferredTunCheck() {
    m_deferredTunCheck->cancel();
}

void ProxyConnectionManager::scheduleDeferredTunCheck() {
    cancelDeferredTunCheck();
    if (!m_state.tunEnabled)
        return;
    const QString device = m_controller.coreService()->tunDevice();
    if (!device.isEmpty())
        m_deferredTunCheck->schedule(device, deferredTunCheckMs);
}

// ---- failures reported from outside ----

QCoro::Task<> ProxyConnectionManager::handleCoreCrash() {
    try {
        co_await m_with.systemProxy->disableSystemProxy();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyService] Failed to disable system proxy on core crash: ") +
               errorText(e));
    }
    m_state.setStatus({ProxyState::error});
}

void ProxyConnectionManager::handleSubscriptionFailed() {
    // A connect still starting is stopped as well: it would otherwise finish running.
    const ProxyState now = m_state.status.state;
    if (now != ProxyState::running && now != ProxyState::starting)
        return;
    startDetached(kTag + QStringLiteral("断开连接失败: "),
                  [this]() -> QCoro::Task<> { co_await disconnect(); });
    m_state.setStatus({ProxyState::error});
}

QCoro::Task<bool> ProxyConnectionManager::isCoreRunning() {
    co_return co_await m_system.isCoreRunning();
}

// ---- node and mode ----

QCoro::Task<> ProxyConnectionManager::setNode(QString name) {
    if (m_state.status.state == ProxyState::running) {
        try {
            co_await m_system.setNode(name);
            m_state.selectedNode = name;
            m_state.notify();
            co_await m_system.saveState();
            const Json groups = co_await m_groups.getProxyGroups();
            const QList<ProxyNode> nodes =
                m_state.subscription ? m_state.subscription->nodes : QList<ProxyNode>();
            co_await m_groups.saveMainGroupSelection(ProxyGroupManager::coreNameOf(name, nodes, groups));
        } catch (const std::exception& e) {
            appLog(QStringLiteral("设置节点失败: ") + errorText(e));
        }
        co_return;
    }
    m_state.selectedNode = name;
    m_state.notify();
    co_await m_system.saveState();
    co_await m_groups.saveMainGroupSelection(name);
}

QCoro::Task<> ProxyConnectionManager::setSelectedMode(QString mode) {
    log(QStringLiteral("setSelectedMode 被调用: ") + mode);
    log(QStringLiteral("当前运行状态: ") + stateName(m_state.status.state));
    if (m_state.status.state == ProxyState::running) {
        try {
            log(QStringLiteral("代理运行中，同步模式到内核..."));
            co_await m_system.applyMode(mode);
            m_state.selectedMode = mode;
            m_state.notify();
            co_await m_system.saveState();
            log(QStringLiteral("✅ 模式已同步到内核并保存: ") + mode);
        } catch (const std::exception& e) {
            log(QStringLiteral("❌ 设置模式失败: ") + errorText(e));
        }
        co_return;
    }
    log(QStringLiteral("代理未运行，仅保存到本地"));
    m_state.selectedMode = mode;
    m_state.notify();
    co_await m_system.saveState();
    log(QStringLiteral("✅ 模式已保存到本地: ") + mode);
}

// ---- core readiness, hot update, silent start ----

QCoro::Task<bool> ProxyConnectionManager::ensureCoreReady(Subscription subscription) {
    m_state.subscription = subscription;
    m_state.notify();
    if (m_state.coreReady) {
        log(QStringLiteral("内核已就绪，检查是否需要热更新配置..."));
        co_await hotUpdateConfig(std::move(subscription));
        co_return true;
    }
    if (m_state.coreReadyCompleter) {
        log(QStringLiteral("⏳ 内核正在初始化中，等待完成..."));
        const QFuture<bool> waiting = m_state.coreReadyCompleter->future();
        const bool ready = co_await waiting;
        co_return ready;
    }
    auto completer = std::make_shared<CoreReadyCompleter>();
    m_state.coreReadyCompleter = completer;
    auto finish = [this, completer](bool ready) {
        completer->complete(ready);
        if (m_state.coreReadyCompleter == completer)
            m_state.coreReadyCompleter.reset();
    };
    try {
        log(QStringLiteral("初始化内核以支持延迟测试..."));
        log(QStringLiteral("桌面平台：将使用新配置热更新内核（不关闭旧内核）"));
        log(QStringLiteral("生成/透传 Clash 配置（SubscriptionService）"));
        ClashConfigService::setTunAutoIpv6(false);
        const int port = ports().mixedPort();
        const QByteArray text = co_await m_with.configSource->generateClashConfig(subscription);
        auto patching = m_config.applyTunAndDnsOnWorker(text, m_state.tunInterfaceName, false);
        const QByteArray patched = co_await std::move(patching);
        QByteArray handoff = co_await buildHandoff(patched);
        // A core of its own listens where this configuration says; the pre-proxy's keeps its ports.
        const bool freshCore = !preProxy().isRunning();
        if (!freshCore) {
            log(QStringLiteral("桌面平台: 核心已在运行（前置代理），直接更新配置"));
        } else {
            log(QStringLiteral("桌面平台: 启动核心进程..."));
            m_controller.resetInit();
            co_await m_controller.init();
        }
        log(QStringLiteral("桌面平台: 调用 setupConfig (data mode)..."));
        const QString answer = co_await m_controller.setupConfig(std::move(handoff));
        log(QStringLiteral("桌面平台: setupConfig 结果: ") + answer);
        if (!answer.isEmpty()) {
            log(QStringLiteral("❌ setupConfig 失败: ") + answer);
            throw failure(QStringLiteral("Clash配置解析失败: ") + answer);
        }
        log(QStringLiteral("桌面平台: 启动 Listener 以加载代理节点..."));
        const bool listening = co_await m_controller.startListener();
        log(QStringLiteral("桌面平台: startListener 结果: ") + boolText(listening));
        if (!listening)
            throw failure(QStringLiteral("Listener 启动失败，代理节点无法加载"));
        if (freshCore)
            ports().coreStartedOn(port);
        co_await m_system.waitForApi(expectedProxies(subscription));
        co_await m_config.clearProviderCache();
        m_state.coreReady = true;
        m_state.tunActive = false;
        log(QStringLiteral("✅ 桌面内核已就绪，可以测试延迟"));
        preProxy().resetAfterExternalStop();
        co_await m_groups.applyCachedSelections();
        log(QStringLiteral("🔄 通知 NetworkService 更新代理配置..."));
        m_with.network->updateProxyConfig();
        finish(true);
        co_return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("确保内核就绪失败: ") + errorText(e));
        finish(false);
        co_return false;
    }
}

QCoro::Task<> ProxyConnectionManager::rollBack(std::optional<QByteArray> previous) {
    if (!previous)
        co_return;
    QByteArray bytes = co_await buildHandoff(*previous);
    co_await m_controller.setupConfig(std::move(bytes));
    log(QStringLiteral("↩️ 已回滚到旧配置"));
}

QCoro::Task<> ProxyConnectionManager::hotUpdateConfig(Subscription subscription) {
    if (m_state.tunSwitching) {
        log(QStringLiteral("TUN 切换中，跳过热更新"));
        co_return;
    }
    if (!co_await prepareTunCore())
        co_return;
    ClashConfigService::setTunAutoIpv6(m_state.tunEnabled);
    try {
        const QByteArray text = co_await m_with.configSource->generateClashConfig(subscription);
        std::optional<QStringList> addresses;
        if (m_state.tunEnabled)
            addresses = co_await resolveServerIps(subscription);
        enableIpv6ForTun(addresses);
        auto patching =
            m_config.applyTunAndDnsOnWorker(text, m_state.tunInterfaceName, m_state.tunEnabled, addresses);
        const QByteArray patched = co_await std::move(patching);
        const std::optional<QByteArray> previous = m_lastConfigText;
        QByteArray handoff = co_await buildHandoff(patched);
        log(QStringLiteral("热更新: 重新加载订阅配置..."));
        m_controller.coreService()->armTunListenerSignal();
        // A core that could not start the new configuration is down: it gets the old one back too.
        QString answer;
        try {
            answer = co_await m_controller.setupConfig(std::move(handoff));
        } catch (const std::exception& e) {
            answer = errorText(e);
            if (answer.isEmpty())
                answer = QStringLiteral("core start failed");
        }
        if (!answer.isEmpty()) {
            log(QStringLiteral("❌ 热更新 setupConfig 失败: ") + answer);
            co_await rollBack(previous);
            co_return;
        }
        if (!co_await m_controller.startListener()) {
            log(QStringLiteral("❌ 热更新 startListener 失败"));
            co_await rollBack(previous);
            co_return;
        }
        co_await m_system.waitForApi(expectedProxies(subscription));
        co_await m_config.clearProviderCache();
        try {
            co_await verifyTunAfterStart();
        } catch (const TunVerificationFailed&) {
            log(QStringLiteral(
                "⚠️ 热更新后 TUN 未起来，已通过 warning bus 上抛重授权事件"));
        }
        co_await m_groups.applyCachedSelections();
        log(QStringLiteral("✅ 订阅配置热更新完成"));
    } catch (const std::exception& e) {
        log(QStringLiteral("热更新配置失败: ") + errorText(e));
    }
}

QCoro::Task<bool> ProxyConnectionManager::startCoreSilently() {
    if (m_state.coreReady) {
        log(QStringLiteral("📡 内核已就绪，可直接使用代理"));
        co_return true;
    }
    try {
        log(QStringLiteral("📡 为代理拉取订阅静默启动内核..."));
        log(QStringLiteral("📝 为 Fallback 生成专用端口配置..."));
        const std::optional<QString> text = co_await m_config.buildMinimalPreProxyConfig();
        if (!text) {
            log(QStringLiteral("ℹ️ 前置代理未启用，跳过内核预启动"));
            co_return false;
        }
        QByteArray bytes = co_await m_config.prepareHandoff(text->toUtf8());
        log(QStringLiteral("📡 桌面平台: 启动核心进程 (内存 handoff)..."));
        m_controller.resetInit();
        co_await m_controller.init();
        const QString answer = co_await m_controller.setupConfig(std::move(bytes));
        log(QStringLiteral("📡 setupConfig 结果: ") + answer);
        if (!answer.isEmpty()) {
            log(QStringLiteral("❌ 前置代理 setupConfig 失败: ") + answer);
            co_return false;
        }
        const bool listening = co_await m_controller.startListener();
        log(QStringLiteral("📡 startListener 结果: ") + boolText(listening));
        if (!listening) {
            log(QStringLiteral("❌ 前置代理 startListener 失败"));
            co_return false;
        }
        co_await delayMs(silentStartPauseMs);
        // The port is announced only once the controller of this configuration answers.
        if (!co_await m_system.isCoreRunning()) {
            log(QStringLiteral("❌ 前置代理内核控制器未响应"));
            co_return false;
        }
        const std::optional<QString> stored = co_await SecureStorage::read(QStringLiteral("selected_node"));
        const QString node = stored.value_or(ProxyConnectionState::kAutoNode);
        if (!node.isEmpty() && node != ProxyConnectionState::kAutoNode) {
            log(QStringLiteral("📡 切换到用户上次选择的节点: ") + node);
            try {
                co_await m_controller.changeProxy(ClashConfigService::appShortName(), node);
            } catch (const std::exception& e) {
                log(QStringLiteral("⚠️ 切换节点失败: %1，使用默认节点").arg(errorText(e)));
            }
        }
        log(QStringLiteral("✅ 内核已静默启动，代理端口就绪（临时模式）"));
        notifyProxyPortReady();
        co_return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 静默启动内核失败: ") + errorText(e));
        co_return false;
    }
}
