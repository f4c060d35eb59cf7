#include "core/ProxyService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "config/AppConfigService.h"
#include "core/CoreController.h"
#include "core/CoreService.h"
#include "core/DelayTestService.h"
#include "core/PreProxyService.h"
#include "core/ProxyConnectionManager.h"
#include "core/ProxyGroupManager.h"
#include "core/ProxySubscriptionChecker.h"
#include "core/ProxyTunManager.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ProxyPortService.h"
#include "net/NetworkService.h"
#include "session/TokenService.h"
#include "storage/SecureStorage.h"

#include <QPointer>

namespace {

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Stand-ins for managers this build does not carry yet: every request is refused with a log line,
// so a screen never waits on a flow that cannot run.
void logMissing(const char* what) {
    appLog(QStringLiteral("[ProxyService] ⚠️ %1 不可用").arg(QString::fromLatin1(what)));
}

class NoDelayTests : public DelayTestPort {
public:
    bool isTestingDelays() const override { return false; }
    QCoro::Task<int> testNode(ProxyNode) override {
        logMissing("DelayTestService");
        co_return -1;
    }
    void clearResults() override {}
};

class NoGroups : public GroupManagerPort {
public:
    std::optional<QString> findMainGroupName(const Json&) const override { return std::nullopt; }
    QCoro::Task<Json> getProxyGroups() override { co_return Json::object(); }
    QCoro::Task<bool> switchGroup(QString, QString, ProxyState) override {
        logMissing("ProxyGroupManager");
        co_return false;
    }
    QCoro::Task<> cleanExpiredGroupSelections(Json) override { co_return; }
    QCoro::Task<> cacheGroupData(Json) override { co_return; }
    QCoro::Task<QMap<QString, QString>> loadGroupSelections() override { co_return {}; }
    QCoro::Task<Json> loadCachedGroupData() override { co_return Json::array(); }
};

class NoSubscriptionChecker : public SubscriptionCheckerPort {
public:
    void startPeriodicCheck(bool) override {}
    void stopPeriodicCheck() override {}
    bool hasTimer() const override { return false; }
};

class NoConnection : public ConnectionManagerPort {
public:
    void init() override {}
    QCoro::Task<bool> connect(Subscription) override { co_return refuse(); }
    QCoro::Task<bool> disconnect() override { co_return true; }
    QCoro::Task<bool> reconnect() override { co_return refuse(); }
    QCoro::Task<> setNode(QString) override { co_return; }
    QCoro::Task<> setSelectedMode(QString) override { co_return; }
    QCoro::Task<bool> ensureCoreReady(Subscription) override { co_return refuse(); }
    QCoro::Task<bool> startCoreSilently() override { co_return refuse(); }
    QCoro::Task<bool> isCoreRunning() override { co_return false; }
    QCoro::Task<> handleCoreCrash() override { co_return; }
    void handleSubscriptionFailed() override {}

private:
    static bool refuse() {
        logMissing("ProxyConnectionManager");
        return false;
    }
};

class NoRuntime : public CoreRuntimePort {
public:
    QCoro::Task<> stopCore() override { co_return; }
    void resetPreProxyAfterExternalStop() override {}
    void updateNetworkProxyConfig() override {}
    QCoro::Task<bool> isLoggedIn() override { co_return false; }
};

template <typename Port, typename Fallback>
std::unique_ptr<Port> build(const std::function<std::unique_ptr<Port>(ProxyService&)>& factory,
                            ProxyService& s) {
    if (factory)
        if (auto made = factory(s))
            return made;
    return std::make_unique<Fallback>();
}
} // namespace

namespace {
class AppRuntime : public CoreRuntimePort {
public:
    explicit AppRuntime(const ProxyAppServices& services) : m_services(services) {}
    QCoro::Task<> stopCore() override { co_await m_services.controller.stop(); }
    void resetPreProxyAfterExternalStop() override { m_services.preProxy.resetAfterExternalStop(); }
    void updateNetworkProxyConfig() override { m_services.network.updateProxyConfig(); }
    QCoro::Task<bool> isLoggedIn() override {
        const bool in = co_await TokenService::isLoggedInNow();
        co_return in;
    }

private:
    ProxyAppServices m_services;
};
} // namespace

ProxyServiceParts ProxyServiceParts::standard(const ProxyAppServices& services, AuthService* signIn,
                                              ConfigGenerator generateConfig) {
    ProxyServiceParts parts;
    parts.subscriptionChecker = [services,
                                 signIn](ProxyService& s) -> std::unique_ptr<SubscriptionCheckerPort> {
        return std::make_unique<ProxySubscriptionChecker>([&s] { s.onSubscriptionCheckFailed(); },
                                                          [&s] { return s.currentSubscription(); },
                                                          EntitlementPorts::app(services, signIn));
    };
    AppConfigService* config = &services.config;
    parts.delayTests = [services, config](ProxyService& s) -> std::unique_ptr<DelayTestPort> {
        auto tests = std::make_unique<DelayTestService>(
            &services.controller, [&s] { return s.state().coreReady; },
            [config] { return config->delayTestConfig(); },
            [config] { return config->delayReductionPercent(); });
        tests->setNodesSource(
            [&s] { return s.state().subscription ? s.state().subscription->nodes : QList<ProxyNode>(); });
        return tests;
    };
    parts.groups = [services](ProxyService& s) -> std::unique_ptr<GroupManagerPort> {
        return std::make_unique<ProxyGroupManager>(&services.controller, [&s] { s.state().notify(); });
    };
    parts.connection = [services, generateConfig](ProxyService& s) -> std::unique_ptr<ConnectionManagerPort> {
        auto* groups = dynamic_cast<ProxyGroupManager*>(&s.groups());
        if (!groups)
            return nullptr;
        ConnectionCollaborators with;
        if (auto* checker = dynamic_cast<ProxySubscriptionChecker*>(&s.subscriptionChecker()))
            with.entitlement = [checker](Subscription sub) -> QCoro::Task<EntitlementCheck> {
                const SubscriptionCheckResult r = co_await checker->checkSubscription(std::move(sub));
                co_return EntitlementCheck{r.allowed, r.message.value_or(QString())};
            };
        with.configSource = ConnectionDefaults::configSource(generateConfig);
        with.preProxy = &services.preProxy;
        with.ports = &services.ports;
        with.runValues = &ProxyConfigManager::appRunValues;
        return std::make_unique<ProxyConnectionManager>(s.state(), s.apiClient(), services.controller,
                                                        *groups, s.heartbeat(), std::move(with));
    };
    parts.tun = [services](ProxyService& s) -> std::unique_ptr<ProxyTunManager> {
        TunCollaborators with = TunCollaborators::app(services.controller, services.installer);
        with.connect = [&s](Subscription sub) { return s.connect(std::move(sub)); };
        with.stopCore = [&s] { return s.runtime().stopCore(); };
        return std::make_unique<ProxyTunManager>(s.state(), std::move(with));
    };
    parts.runtime = [services](ProxyService&) -> std::unique_ptr<CoreRuntimePort> {
        return std::make_unique<AppRuntime>(services);
    };
    return parts;
}

ProxyService::ProxyService(ProxyServiceParts parts, QObject* parent) : QObject(parent) {
    m_delayTests = build<DelayTestPort, NoDelayTests>(parts.delayTests, *this);
    m_state.onChanged = [this] { emit changed(); };
    m_state.onStatus = [this](ProxyState s) { emit statusChanged(s); };
    m_groups = build<GroupManagerPort, NoGroups>(parts.groups, *this);
    m_subscriptionChecker =
        build<SubscriptionCheckerPort, NoSubscriptionChecker>(parts.subscriptionChecker, *this);
    m_heartbeat = std::make_unique<ProxyHeartbeatManager>(
        [this]() -> QCoro::Task<bool> { co_return co_await m_connection->isCoreRunning(); },
        [this] {
            // The service may be gone by the time the crash handling resumes (tests build their own).
            startDetached(QStringLiteral("[ProxyService] 内核崩溃处理失败: "), [this]() -> QCoro::Task<> {
                co_await runForOwner(
                    this, QStringLiteral("[ProxyService] 内核崩溃处理失败: "),
                    [this](OwnerGuard& guard) -> QCoro::Task<> { co_await guard(onCoreCrash()); });
            });
        });
    m_connection = build<ConnectionManagerPort, NoConnection>(parts.connection, *this);
    m_runtime = build<CoreRuntimePort, NoRuntime>(parts.runtime, *this);
    // Without a TUN part (tests of other parts) TUN mode cannot be switched.
    if (parts.tun)
        m_tun = parts.tun(*this);
}

ProxyService::~ProxyService() = default;

QCoro::Task<bool> ProxyService::connect(Subscription s) {
    co_return co_await m_connection->connect(std::move(s));
}
QCoro::Task<bool> ProxyService::disconnect() {
    co_return co_await m_connection->disconnect();
}
QCoro::Task<bool> ProxyService::reconnect() {
    co_return co_await m_connection->reconnect();
}
QCoro::Task<> ProxyService::selectNode(QString name) {
    co_await m_connection->setNode(std::move(name));
}
QCoro::Task<> ProxyService::setSelectedMode(QString mode) {
    co_await m_connection->setSelectedMode(std::move(mode));
}
QCoro::Task<bool> ProxyService::ensureCoreReady(Subscription s) {
    co_return co_await m_connection->ensureCoreReady(std::move(s));
}
QCoro::Task<bool> ProxyService::startCoreSilently() {
    co_return co_await m_connection->startCoreSilently();
}
std::optional<QString> ProxyService::findMainGroupName(const Json& proxies) const {
    return m_groups->findMainGroupName(proxies);
}
QCoro::Task<Json> ProxyService::getProxyGroups() {
    co_return co_await m_groups->getProxyGroups();
}
QCoro::Task<bool> ProxyService::switchGroupNode(QString group, QString node) {
    co_return co_await m_groups->switchGroup(std::move(group), std::move(node), m_state.status.state);
}
QCoro::Task<> ProxyService::cleanExpiredGroupSelections(Json groups) {
    co_await m_groups->cleanExpiredGroupSelections(std::move(groups));
}
QCoro::Task<> ProxyService::cacheGroupData(Json groups) {
    co_await m_groups->cacheGroupData(std::move(groups));
}
QCoro::Task<QMap<QString, QString>> ProxyService::loadGroupSelections() {
    co_return co_await m_groups->loadGroupSelections();
}
QCoro::Task<Json> ProxyService::loadCachedGroupData() {
    co_return co_await m_groups->loadCachedGroupData();
}
QCoro::Task<int> ProxyService::testNodeDelay(ProxyNode node) {
    m_delayTests->setProgressCallback([this] { m_state.notify(); });
    co_return co_await m_delayTests->testNode(std::move(node));
}

QCoro::Task<bool> ProxyService::testDelays(QList<ProxyNode> nodes, bool automatic) {
    m_delayTests->setProgressCallback([this] { m_state.notify(); });
    if (!m_state.coreReady && m_state.subscription) {
        appLog(QStringLiteral("[ProxyService] 核心未就绪，尝试自动初始化..."));
        co_await m_connection->ensureCoreReady(*m_state.subscription);
    }
    const bool ran = co_await m_delayTests->testAll(std::move(nodes), automatic);
    co_return ran;
}

void ProxyService::clearDelays() {
    m_delayTests->clearResults();
    m_state.notify();
}

QCoro::Task<> ProxyService::setTunMode(bool enable) {
    if (!m_tun) {
        appLog(QStringLiteral("[ProxyService] TUN 不可用，忽略切换"));
        co_return;
    }
    co_await m_tun->setTunMode(enable);
}

QCoro::Task<> ProxyService::setTunInterfaceName(QString name) {
    if (!m_tun)
        co_return;
    co_await m_tun->setTunInterfaceName(std::move(name));
}

QCoro::Task<> ProxyService::setIpv6Enabled(bool enable) {
    if (enable == m_state.ipv6Enabled)
        co_return;
    appLog(QStringLiteral("[ProxyService] 设置 IPv6 全栈支持: ") + boolText(enable));
    auto apply = [this](bool value) {
        m_state.ipv6Enabled = value;
        ClashConfigService::setUserIpv6(value);
    };
    apply(enable);
    try {
        co_await SecureStorage::write(QStringLiteral("proxy_ipv6_enabled"), boolText(enable));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyService] ⚠️ 持久化 IPv6 偏好失败: ") + errorText(e));
    }
    m_state.notify();
    std::exception_ptr error;
    try {
        if (m_state.status.state != ProxyState::running || !m_state.subscription) {
            if (m_state.coreReady) {
                appLog(QStringLiteral(
                           "[ProxyService] 内核仅预启动（用户未连接），关闭核心让 IPv6=%1 下次连接时生效")
                           .arg(boolText(enable)));
                resetCoreReady();
                co_await m_runtime->stopCore();
            } else {
                appLog(QStringLiteral("[ProxyService] 内核未就绪，IPv6 设置已保存，下次连接生效"));
            }
        } else {
            appLog(
                QStringLiteral("[ProxyService] 用户已连接，重启核心以应用 IPv6=%1...").arg(boolText(enable)));
            const Subscription subscription = *m_state.subscription;
            resetCoreReady();
            co_await m_runtime->stopCore();
            const bool ok = co_await m_connection->connect(subscription);
            if (!ok)
                throw std::runtime_error(QStringLiteral("重启核心后连接失败，IPv6 设置未生效").toStdString());
            appLog(QStringLiteral("[ProxyService] ✅ 已重启并恢复连接，IPv6=%1 生效").arg(boolText(enable)));
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyService] ❌ 应用 IPv6 失败，回滚 IPv6=%1: ").arg(boolText(!enable)) +
               errorText(e));
        appLog(QStringLiteral("[ProxyService] 堆栈: (unavailable)"));
        error = std::current_exception();
    }
    if (!error)
        co_return;
    apply(!enable);
    try {
        co_await SecureStorage::write(QStringLiteral("proxy_ipv6_enabled"), boolText(!enable));
    } catch (const std::exception&) {
    }
    m_state.notify();
    std::rethrow_exception(error);
}

QCoro::Task<> ProxyService::restoreState() {
    const RestoredProxyState restored = co_await m_persistence.restore();
    m_state.selectedNode = restored.node;
    m_state.selectedMode = restored.mode;
    m_state.tunEnabled = restored.tun;
    m_state.tunInterfaceName = restored.tunInterfaceName;
    m_state.ipv6Enabled = restored.ipv6;
    ClashConfigService::setUserIpv6(restored.ipv6);
    appLog(QStringLiteral("[ProxyService] 🔄 状态已恢复: 节点=%1, 模式=%2, TUN=%3, IPv6=%4")
               .arg(restored.node, restored.mode, boolText(restored.tun), boolText(restored.ipv6)));
    CoreService::instance()->setCallback([this](bool running) { onNativeVpnStateChanged(running); });
    m_connection->init();
    const bool loggedIn = co_await m_runtime->isLoggedIn();
    if (loggedIn)
        m_subscriptionChecker->startPeriodicCheck(false);
    else
        appLog(QStringLiteral("[ProxyService] 用户未登录，跳过订阅检查定时器"));
}

QCoro::Task<> ProxyService::cleanup() {
    appLog(QStringLiteral("[ProxyService] 清理资源..."));
    m_subscriptionChecker->stopPeriodicCheck();
    m_heartbeat->stop();
    const ProxyState current = m_state.status.state;
    if (current != ProxyState::stopped && current != ProxyState::error) {
        try {
            co_await disconnect();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[ProxyService] 断开连接失败: ") + errorText(e));
        }
    }
    appLog(QStringLiteral("[ProxyService] 关闭桌面内核进程..."));
    QString stopError;
    try {
        co_await m_runtime->stopCore();
        m_runtime->resetPreProxyAfterExternalStop();
    } catch (const std::exception& e) {
        stopError = errorText(e);
        if (stopError.isEmpty())
            stopError = QStringLiteral("unknown error");
    }
    if (!stopError.isEmpty())
        appLog(QStringLiteral("[ProxyService] 关闭内核失败: ") + stopError);
    m_state.coreReady = false;
    m_state.subscription.reset();
    m_delayTests->clearResults();
    m_runtime->updateNetworkProxyConfig();
    appLog(QStringLiteral("[ProxyService] ✅ 资源已清理"));
}

void ProxyService::resetCoreReady() {
    m_state.coreReady = false;
    if (m_state.coreReadyCompleter)
        m_state.coreReadyCompleter->complete(false);
    m_state.coreReadyCompleter.reset();
    appLog(QStringLiteral("[ProxyService] 🔄 内核就绪状态已重置"));
}

void ProxyService::handleWindowHidden() {
    if (m_timersPaused)
        return;
    m_timersPaused = true;
    m_checkerWasRunning = m_subscriptionChecker->hasTimer();
    m_subscriptionChecker->stopPeriodicCheck();
    appLog(QStringLiteral(
        "[ProxyService] ⏸️ 订阅检查定时器已暂停（窗口隐藏），心跳保持运行"));
}

void ProxyService::handleWindowShown() {
    if (!m_timersPaused)
        return;
    m_timersPaused = false;
    if (m_checkerWasRunning)
        m_subscriptionChecker->startPeriodicCheck(true);
    appLog(QStringLiteral("[ProxyService] ▶️ 定时器已恢复（窗口显示）"));
}

void ProxyService::onNativeVpnStateChanged(bool running) {
    appLog(QStringLiteral("[ProxyService] 收到 native VPN 状态变化: ") +
           (running ? QStringLiteral("运行中") : QStringLiteral("已停止")));
    const bool isRunningNow = m_state.status.state == ProxyState::running;
    if (!running && isRunningNow) {
        appLog(QStringLiteral("[ProxyService] native 端已停止 VPN，同步状态为已停止"));
        m_heartbeat->stop();
        m_state.setStatus({ProxyState::stopped});
    } else if (running && !isRunningNow) {
        appLog(QStringLiteral("[ProxyService] native 端已启动 VPN，同步状态为运行中"));
        m_state.setStatus({ProxyState::running});
        m_heartbeat->start();
    }
}

QCoro::Task<> ProxyService::onCoreCrash() {
    QPointer<ProxyService> self(this);
    co_await m_connection->handleCoreCrash();
    if (self)
        emit self->coreStopped();
}

void ProxyService::onSubscriptionCheckFailed() {
    m_connection->handleSubscriptionFailed();
}
