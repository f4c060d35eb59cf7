#pragma once

#include "base/Json.h"
#include "core/ConnectionPorts.h"
#include "core/CoreInstaller.h"
#include "core/DeferredTunCheck.h"
#include "core/ProxyConnectionState.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CoreController;
class MihomoCoreService;

// What TUN switching drives besides the shared state.
struct TunCollaborators {
    std::function<QCoro::Task<bool>(Subscription)> connect;
    std::function<QCoro::Task<>()> stopCore;
    // Required: the running core's path, the setuid copy of the core and the core itself.
    std::function<std::optional<QString>()> corePath;
    std::function<QCoro::Task<CoreInstallResult>()> installCore;
    MihomoCoreService* core = nullptr;
    std::unique_ptr<SystemProxyPort> systemProxy; // none: the platform's
    std::unique_ptr<TunSystemPort> tun;           // none: the platform's checks

    // The application's: the given controller's core and the installer with the shipped core.
    static TunCollaborators app(CoreController& controller, CoreInstaller& installer);
};

// Turns TUN mode on and off and changes the TUN interface name: on a connected core through one
// PATCH of the controller's /configs, checked with the system, with the system proxy as fallback;
// otherwise for the next connect.
class ProxyTunManager {
public:
    ProxyTunManager(ProxyConnectionState& state, TunCollaborators collaborators);
    ~ProxyTunManager();

    QCoro::Task<> setTunMode(bool enable);
    QCoro::Task<> setTunInterfaceName(QString name);
    QCoro::Task<bool> installTunCore();
    QCoro::Task<> hotSwitchTun(bool enable, bool refresh = true, std::optional<QString> interfaceName = {});
    QCoro::Task<QStringList> resolveNodeServerIps(bool refresh);
    void scheduleDeferredCheck();
    void cancelDeferredCheck() { m_deferred->cancel(); }
    bool hasDeferredCheck() const { return m_deferred->isPending(); }

    static Json tunPatchBody(bool enable, const std::optional<QStringList>& serverAddresses,
                             std::optional<bool> ipv6, const std::optional<QString>& interfaceName);

    // Timings; tests shorten them.
    int deferredCheckMs = kDeferredTunCheckMs;
    int patchTimeoutMs = 5000;

private:
    QCoro::Task<> applyTunMode(bool enable, bool newlyInstalled);
    MihomoCoreService& core() const;
    void clearCoreReady();

    ProxyConnectionState& m_state;
    TunCollaborators m_with;
    std::unique_ptr<DeferredTunCheck> m_deferred;
};
