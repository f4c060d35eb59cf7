/*
 * Switches TUN on and off and keeps the system proxy as the alternative path for traffic.
 * setTunMode() installs the core if needed and calls applyTunMode(), which only stores the wish,
 * restarts the core, or patches the running one through hotSwitchTun(). When patching TUN on, the
 * system proxy is turned off after the listener and route checks have raised no objection, and a
 * deferred check follows. While tunSwitching is set in the shared state, both setters return
 * without acting.
 */
#include "core/ProxyTunManager.h"

#include "base/AppLog.h"
#include "core/ControllerHttp.h"
#include "core/CoreController.h"
#include "core/MihomoCoreService.h"
#include "core/ProxyServerIpResolver.h"
#include "core/TunSystemChecks.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ProxyConfigManager.h"
#include "storage/SecureStorage.h"

namespace {
const QString kTag = QStringLiteral("[ProxyTunManager] ");

void log(const QString& line) {
    appLog(kTag + line);
}

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// Clears the switching flag however the switch ends.
struct SwitchingGuard {
    // A reference, so the state must outlive the guard. Held in a coroutine, the guard lives
    // across its awaits, and the flag stays set while the switch is suspended.
    ProxyConnectionState& state;
    explicit SwitchingGuard(ProxyConnectionState& s) : state(s) {
        state.tunSwitching = true;
        state.notify();
    }
    ~SwitchingGuard() {
        state.tunSwitching = false;
        state.notify();
    }
};
} // namespace

// Fills the members that concern the core; the constructor supplies a system proxy and TUN system
// where none is given. The callbacks refer to the controller and installer, which must outlive the
// manager.
TunCollaborators TunCollaborators::app(CoreController& controller, CoreInstaller& installer) {
    TunCollaborators with;
    with.corePath = [&controller] { return controller.corePath(); };
    with.installCore = [&installer]() -> QCoro::Task<CoreInstallResult> {
        const CoreInstallResult r = co_await installer.ensureInstalled(MihomoCoreService::shippedCorePath(),
                                                                       MihomoCoreService::coreFileName());
        co_return r;
    };
    with.core = controller.coreService();
    return with;
}

ProxyTunManager::ProxyTunManager(ProxyConnectionState& state, TunCollaborators collaborators)
    : m_state(state), m_with(std::move(collaborators)) {
    if (!m_with.systemProxy)
        m_with.systemProxy = ConnectionDefaults::systemProxy();
    if (!m_with.tun)
        m_with.tun = ConnectionDefaults::tunSystem();
    // These three have no default, and qFatal ends the process at construction instead of letting
    // a later switch run into an empty member.
    if (!m_with.corePath || !m_with.installCore || !m_with.core)
        qFatal("ProxyTunManager: built without the core, its path or its installer");
    // Created last because it takes the TUN system and system proxy by dereferencing members that
    // may have been filled just above.
    m_deferred = std::make_unique<DeferredTunCheck>(
        m_state, *m_with.tun, *m_with.systemProxy, [this] { return m_with.corePath().value_or(QString()); },
        DeferredTunCheck::Texts{
            kTag,
            QStringLiteral(
                "⚠️ 延后实证：%1 不在默认路由（Tahoe 拆 utun?），开系统代理兜底"),
            QStringLiteral("post-hot-inject")});
}

ProxyTunManager::~ProxyTunManager() = default;

MihomoCoreService& ProxyTunManager::core() const {
    return *m_with.core;
}

// Whoever waits for the core is told false before the completer is dropped; in the other order
// there would be nothing left to answer them with.
void ProxyTunManager::clearCoreReady() {
    m_state.coreReady = false;
    if (m_state.coreReadyCompleter)
        m_state.coreReadyCompleter->complete(false);
    m_state.coreReadyCompleter.reset();
}

Json ProxyTunManager::tunPatchBody(bool enable, const std::optional<QStringList>& serverAddresses,
                                   std::optional<bool> ipv6, const std::optional<QString>& interfaceName) {
    Json tun = Json::object();
    tun["enable"] = enable;
    tun["stack"] = "gvisor";
    tun["auto-route"] = true;
    tun["dns-hijack"] = Json::array({"any:53"});
    tun["auto-detect-interface"] = true;
    // The node servers' addresses are kept out of the TUN routes. Otherwise the core's own
    // connections to the node could be routed back into the TUN and loop. Without addresses the
    // key is left out altogether.
    if (enable && serverAddresses && !serverAddresses->isEmpty()) {
        const QStringList cidrs = ProxyConfigManager::routeExcludeCidrs(*serverAddresses);
        if (!cidrs.isEmpty()) {
            Json list = Json::array();
            for (const QString& c : cidrs)
                list.push_back(c.toStdString());
            tun["route-exclude-address"] = list;
        }
    }
    Json body = Json::object();
    body["tun"] = tun;
    // Turning TUN off sends an empty name instead of omitting the key, because a PATCH leaves
    // absent settings as they are and the old interface would stay bound. When turning on, " en0 "
    // is sent as "en0".
    body["interface-name"] =
        enable ? interfaceName.value_or(QString()).trimmed().toStdString() : std::string();
    if (ipv6)
        body["ipv6"] = *ipv6;
    return body;
}

// Returns true only after a fresh installation. The setuid bit takes effect when a program is
// started, so a core already running gains no root rights from it and the caller must restart it.
// Cancelling and failing both throw.
QCoro::Task<bool> ProxyTunManager::installTunCore() {
    const CoreInstallResult r = co_await m_with.installCore();
    switch (r) {
    case CoreInstallResult::upToDate:
        co_return false;
    case CoreInstallResult::installed:
        log(QStringLiteral("✅ TUN 核心已安装到系统位置（setuid root），需重启核心生效"));
        co_return true;
    case CoreInstallResult::userCancelled:
        throw failure(QStringLiteral("用户取消授权"));
    case CoreInstallResult::failed:
        break;
    }
    throw failure(QStringLiteral("TUN 核心安装失败"));
}

QCoro::Task<> ProxyTunManager::setTunMode(bool enable) {
    log(QStringLiteral("设置 TUN 模式: ") + boolText(enable));
    if (m_state.tunSwitching) {
        log(QStringLiteral("TUN 切换中，忽略重复请求"));
        co_return;
    }
    bool newlyInstalled = false;
    // Runs before the flag and the state change, so a cancelled authorisation leaves memory and
    // storage as they were and needs no rollback.
    if (enable)
        newlyInstalled = co_await installTunCore();
    SwitchingGuard switching(m_state);
    m_state.tunEnabled = enable;
    // Carried out of the handler because C++ does not allow co_await inside a catch block, and the
    // rollback has to write to storage.
    std::exception_ptr error;
    try {
        co_await applyTunMode(enable, newlyInstalled);
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ TUN 切换失败: ") + errorText(e));
        log(QStringLiteral("堆栈: (unavailable)"));
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // Returns to the opposite of what was asked. After a failed switch-on tunEnabled and tunActive
    // are false and automatic IPv6 is off.
    m_state.tunEnabled = !enable;
    if (!m_state.tunEnabled) {
        ClashConfigService::setTunAutoIpv6(false);
        m_state.tunActive = false;
    }
    // applyTunMode() stores the requested value before it tries anything, so the rollback has to
    // overwrite it or the next start would restore the failed choice.
    co_await SecureStorage::write(QStringLiteral("proxy_tun_enabled"), boolText(m_state.tunEnabled));
    std::rethrow_exception(error);
}

QCoro::Task<> ProxyTunManager::applyTunMode(bool enable, bool newlyInstalled) {
    co_await SecureStorage::write(QStringLiteral("proxy_tun_enabled"), boolText(enable));
    if (enable)
        co_await m_with.tun->cleanRoutesIfNeeded();
    // A core started only for latency tests serves no connection: switching TUN on there would
    // route the whole machine through a core the user did not connect.
    const bool connected = m_state.coreReady && m_state.status.state == ProxyState::running;
    if (!connected) {
        // The core started in advance runs without the new rights. Stopping it makes the next
        // connect start a fresh process, which has them.
        if (newlyInstalled && m_state.coreReady) {
            log(QStringLiteral("首次授权，关闭预启动内核，下次连接以 root 权限启动"));
            clearCoreReady();
            co_await m_with.stopCore();
        }
        log(QStringLiteral("TUN 设置已保存，连接时生效"));
        co_return;
    }
    if (newlyInstalled) {
        log(QStringLiteral("首次授权，重启内核以应用 setuid..."));
        // Readiness is withdrawn before the core stops, so nobody counts on a core that is about
        // to go away.
        clearCoreReady();
        co_await m_with.stopCore();
        // Set before the reconnect, so it is already in force when the core comes back up.
        ClashConfigService::setTunAutoIpv6(true);
        log(QStringLiteral("🌐 TUN 已开启，重启后启用 IPv6 防止泄漏"));
        if (m_state.subscription) {
            const bool ok = co_await m_with.connect(*m_state.subscription);
            if (!ok) {
                log(QStringLiteral("❌ 重启后 connect() 返回 false，TUN 未生效"));
                throw failure(QStringLiteral("TUN 重启后连接失败"));
            }
            log(QStringLiteral("✅ 内核已以 root 权限重启，TUN 生效"));
        }
        co_return;
    }
    log(QStringLiteral("通过 API 热注入 TUN 配置..."));
    if (!enable) {
        // TUN goes first, then the pending check on its device, and the system proxy takes over
        // last. If the patch fails, the exception leaves before the proxy is touched.
        co_await hotSwitchTun(false);
        cancelDeferredCheck();
        co_await m_with.systemProxy->enableSystemProxy();
        log(QStringLiteral("✅ TUN 已关闭（热注入），系统代理已启用"));
        co_return;
    }
    MihomoCoreService& mihomo = core();
    // Armed before the patch, because the core may report the listener's outcome while the request
    // is still being answered, and a report arriving before the arming could be missed.
    mihomo.armTunListenerSignal();
    co_await hotSwitchTun(true);
    const std::optional<bool> listening = co_await mihomo.waitTunListener();
    // Only a definite false is a refusal. No value means no verdict arrived, and the switch goes
    // on without the route check below.
    if (listening && !*listening) {
        log(QStringLiteral("❌ 热注入 TUN listener 被系统拒绝，保留系统代理作为兜底"));
        throw failure(QStringLiteral("TUN 接口创建被系统拒绝（mihomo 报 Start TUN listening error）"));
    }
    const QString device = mihomo.tunDevice();
    // A listener that started does not prove that the system sends traffic to it, so the default
    // route is checked as well. Both failures throw before the system proxy is turned off, which
    // leaves that path in place.
    if (listening && !device.isEmpty() && !co_await m_with.tun->verifyDefaultRoute(device)) {
        log(QStringLiteral("❌ 热注入后 OS 上 %1 未承载默认路由，保留系统代理").arg(device));
        throw failure(QStringLiteral("TUN 接口创建被系统拒绝（OS 实证 %1 未生效）").arg(device));
    }
    // TUN is already in force here, so failing to turn the system proxy off is logged and does not
    // undo the switch.
    try {
        co_await m_with.systemProxy->disableSystemProxy();
        log(QStringLiteral("✅ TUN 已开启（热注入），系统代理已关闭"));
    } catch (const std::exception& e) {
        log(QStringLiteral("✅ TUN 已开启（热注入），") + errorText(e));
    }
    // The route can still disappear after the check above; the later look turns the system proxy
    // back on if it has.
    scheduleDeferredCheck();
}

QCoro::Task<QStringList> ProxyTunManager::resolveNodeServerIps(bool refresh) {
    // With no subscription the list is empty, and tunPatchBody() then adds no route exclusions.
    if (!m_state.subscription)
        co_return QStringList();
    QStringList ips =
        co_await ProxyServerIpResolver::resolveServerIps(m_state, *m_state.subscription, refresh);
    co_return ips;
}

// Shared by the mode switch and the interface rename. Turning on collects the server addresses and
// forces IPv6 on so that it cannot bypass the TUN; turning off returns IPv6 to the user's own
// setting. Without an explicit interface name the one in the state is used.
QCoro::Task<> ProxyTunManager::hotSwitchTun(bool enable, bool refresh, std::optional<QString> interfaceName) {
    std::optional<QStringList> addresses;
    std::optional<bool> ipv6;
    if (enable) {
        addresses = co_await resolveNodeServerIps(refresh);
        ClashConfigService::setTunAutoIpv6(true);
        log(QStringLiteral("🌐 TUN 已开启，启用 IPv6 防止泄漏"));
        ipv6 = true;
    } else {
        ClashConfigService::setTunAutoIpv6(false);
        ipv6 = ClashConfigService::userIpv6();
    }
    const Json body = tunPatchBody(enable, addresses, ipv6, interfaceName.value_or(m_state.tunInterfaceName));
    const QByteArray json = QByteArray::fromStdString(body.dump());
    log(QStringLiteral("PATCH /configs: ") + QString::fromUtf8(json));
    ControllerHttp http;
    const ControllerReply reply =
        co_await http.request("PATCH", QStringLiteral("/configs"), json, patchTimeoutMs);
    if (!reply.success()) {
        m_state.tunActive = false;
        // A request that never completed has no status or body to report, so its transport error
        // is given instead.
        if (!reply.completed)
            throw failure(QStringLiteral("TUN 配置注入失败: ") + reply.error);
        throw failure(
            QStringLiteral("TUN 配置注入失败: %1 %2").arg(reply.status).arg(QString::fromUtf8(reply.body)));
    }
    // Set after the controller accepted the patch: tunActive tells what the core does, tunEnabled
    // what the user wants.
    m_state.tunActive = enable;
    log(QStringLiteral("✅ PATCH /configs 成功 (listener=%1)").arg(boolText(enable)));
}

QCoro::Task<> ProxyTunManager::setTunInterfaceName(QString name) {
    if (m_state.tunSwitching)
        co_return;
    const QString trimmed = name.trimmed();
    log(QStringLiteral("设置 TUN 接口名: ") + (trimmed.isEmpty() ? QStringLiteral("(auto)") : trimmed));
    const QString old = m_state.tunInterfaceName;
    m_state.tunInterfaceName = trimmed;
    co_await SecureStorage::write(QStringLiteral("tun_interface_name"), trimmed);
    // Without a running connection that uses TUN there is nothing to patch. The name is already in
    // the state, where the next hotSwitchTun() finds it.
    if (!(m_state.tunEnabled && m_state.status.state == ProxyState::running && m_state.coreReady)) {
        m_state.notify();
        co_return;
    }
    SwitchingGuard switching(m_state);
    std::exception_ptr error;
    try {
        co_await hotSwitchTun(true, false, trimmed);
        log(QStringLiteral("✅ TUN 接口名已热更新"));
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ TUN 接口名热更新失败: ") + errorText(e));
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // Memory and storage both return to the old name, so a refused one is not restored at the next
    // start. The guard is still alive here, and the flag clears only after this write.
    m_state.tunInterfaceName = old;
    co_await SecureStorage::write(QStringLiteral("tun_interface_name"), old);
    std::rethrow_exception(error);
}

// Cancelling first keeps at most one check pending. Nothing is scheduled when TUN is off or the
// core has named no device, since there would be no route to look for.
void ProxyTunManager::scheduleDeferredCheck() {
    cancelDeferredCheck();
    if (!m_state.tunEnabled)
        return;
    const QString device = core().tunDevice();
    if (!device.isEmpty())
        m_deferred->schedule(device, deferredCheckMs);
}
