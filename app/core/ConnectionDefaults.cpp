#include "core/ConnectionPorts.h"

#include "base/AppLog.h"
#include "core/CoreInstaller.h"
#include "core/MihomoCoreService.h"
#include "core/SystemProxyService.h"
#include "core/TunSystemChecks.h"
#include "net/NetworkService.h"

#include <stdexcept>

namespace {
class PlatformSystemProxy : public SystemProxyPort {
public:
    QCoro::Task<bool> enableSystemProxy() override {
        const bool ok = co_await SystemProxyService::enableSystemProxy();
        co_return ok;
    }
    QCoro::Task<> disableSystemProxy() override { return SystemProxyService::disableSystemProxyOrThrow(); }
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
    QCoro::Task<> cleanRoutesIfNeeded() override { co_await MacOsRouteCleaner::cleanIfNeeded(); }
    QCoro::Task<bool> verifyDefaultRoute(QString device) override {
        const bool ok = co_await TunOsVerifier::verify(std::move(device));
        co_return ok;
    }
};

class AppNetworkRoute : public NetworkRoutePort {
public:
    void updateProxyConfig() override { NetworkService::instance()->updateProxyConfig(); }
    void forceProxy() override { NetworkService::instance()->forceProxy(); }
};

class GeneratedConfigSource : public ConfigSourcePort {
public:
    explicit GeneratedConfigSource(ConfigGenerator generate) : m_generate(std::move(generate)) {}
    QCoro::Task<QByteArray> generateClashConfig(Subscription subscription) override {
        if (!m_generate)
            throw std::runtime_error("no core configuration source");
        QByteArray text = co_await m_generate(std::move(subscription));
        co_return text;
    }

private:
    ConfigGenerator m_generate;
};
} // namespace

std::unique_ptr<SystemProxyPort> ConnectionDefaults::systemProxy() {
    return std::make_unique<PlatformSystemProxy>();
}
std::unique_ptr<TunSystemPort> ConnectionDefaults::tunSystem() {
    return std::make_unique<InstallerTun>();
}
std::unique_ptr<NetworkRoutePort> ConnectionDefaults::networkRoute() {
    return std::make_unique<AppNetworkRoute>();
}
std::unique_ptr<ConfigSourcePort> ConnectionDefaults::configSource(ConfigGenerator generate) {
    return std::make_unique<GeneratedConfigSource>(std::move(generate));
}
