#include "core/ConnectionPorts.h"

#include "core/CoreInstaller.h"
#include "core/MihomoCoreService.h"
#include "net/NetworkService.h"
#include "base/AppLog.h"
#include "subscription/SubscriptionService.h"

namespace {
// Until the platform layer sets the system proxy, a connection serves the mixed port for the
// programs pointed at it by hand.
class UnsetSystemProxy : public SystemProxyPort {
public:
    QCoro::Task<bool> enableSystemProxy() override {
        appLog(
            QStringLiteral("[SystemProxyService] ⚠️ 系统代理层未接入，未设置系统代理"));
        co_return true;
    }
    QCoro::Task<> disableSystemProxy() override { co_return; }
};

class InstallerTun : public TunSystemPort {
public:
    QCoro::Task<TunCoreResult> ensureTunCore() override {
        QString shipped, name;
        try {
            shipped = MihomoCoreService::shippedCorePath();
            name = MihomoCoreService::coreFileName();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[ProxyConnectionManager] ⚠️ 解析 bundle 核心路径失败: ") +
                   errorText(e));
            co_return TunCoreResult::ready;
        }
        const CoreInstallResult r = co_await CoreInstaller::instance()->ensureInstalled(shipped, name);
        switch (r) {
        case CoreInstallResult::installed:
        case CoreInstallResult::upToDate:
            co_return TunCoreResult::ready;
        case CoreInstallResult::userCancelled:
            co_return TunCoreResult::userCancelled;
        case CoreInstallResult::failed:
            break;
        }
        co_return TunCoreResult::failed;
    }
    QCoro::Task<> cleanRoutesIfNeeded() override { co_return; }
    // Without a system check the core's own report stands.
    QCoro::Task<bool> verifyDefaultRoute(QString) override { co_return true; }
};

class AppNetworkRoute : public NetworkRoutePort {
public:
    void updateProxyConfig() override { NetworkService::instance()->updateProxyConfig(); }
    void forceProxy() override { NetworkService::instance()->forceProxy(); }
};

class SubscriptionConfigSource : public ConfigSourcePort {
public:
    QCoro::Task<QString> generateClashConfig(Subscription subscription) override {
        QString text = co_await SubscriptionService::instance()->generateClashConfig(std::move(subscription));
        co_return text;
    }
};
} // namespace

std::unique_ptr<SystemProxyPort> ConnectionDefaults::systemProxy() {
    return std::make_unique<UnsetSystemProxy>();
}
std::unique_ptr<TunSystemPort> ConnectionDefaults::tunSystem() {
    return std::make_unique<InstallerTun>();
}
std::unique_ptr<NetworkRoutePort> ConnectionDefaults::networkRoute() {
    return std::make_unique<AppNetworkRoute>();
}
std::unique_ptr<ConfigSourcePort> ConnectionDefaults::configSource() {
    return std::make_unique<SubscriptionConfigSource>();
}
