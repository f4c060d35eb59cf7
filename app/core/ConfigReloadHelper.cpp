#include "core/ConfigReloadHelper.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "core/CoreController.h"
#include "core/ProxyService.h"
#include "core/ProxySettings.h"
#include "core/SystemProxyService.h"
#include "coreconfig/GeodataService.h"
#include "coreconfig/ProxyPortService.h"
#include "net/NetworkService.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"

namespace {
const QString kTag = QStringLiteral("[ConfigReloadHelper] ");

void log(const QString& line) {
    appLog(kTag + line);
}

// Awaits a step and logs its outcome; its failure does not stop the reload.
QCoro::Task<> guardedStep(std::function<QCoro::Task<>()> step, QString done, QString failed) {
    try {
        co_await step();
        log(done);
    } catch (const std::exception& e) {
        log(failed + errorText(e));
    }
}
} // namespace

ConfigReloadHelper::Hooks& ConfigReloadHelper::hooks() {
    static Hooks h;
    return h;
}

QCoro::Task<> ConfigReloadHelper::reload() {
    log(QStringLiteral("开始重载配置... (clearCache=true)"));
    co_await stopProxyAndCore();
    co_await clearCaches();
    co_await reloadRemoteConfig();
    co_await reinitAes();
    reinitNetwork();
    co_await reinitToken();
    restartBackgroundServices();
    restoreProxyService();
    log(QStringLiteral("✅ 所有服务已重新初始化"));
}

QCoro::Task<> ConfigReloadHelper::stopProxyAndCore() {
    try {
        ProxyService* proxy = ProxyService::instance();
        if (proxy->isRunning()) {
            co_await proxy->disconnect();
            log(QStringLiteral("✅ 已断开代理连接"));
        }
        co_await CoreController::instance()->stop();
        log(QStringLiteral("✅ 已关闭内核进程"));
        proxy->resetCoreReady();
    } catch (const std::exception& e) {
        log(QStringLiteral("停止代理/内核失败: ") + errorText(e));
    }
    // Whatever happened above, no system proxy may point at the stopped core.
    co_await guardedStep([]() -> QCoro::Task<> { co_await SystemProxyService::disableSystemProxy(); },
                         QStringLiteral("✅ 已清理系统代理"), QStringLiteral("清理系统代理失败: "));
}

QCoro::Task<> ConfigReloadHelper::clearCaches() {
    try {
        if (hooks().clearImageCache)
            hooks().clearImageCache();
    } catch (const std::exception& e) {
        log(QStringLiteral("Failed to clear image cache: ") + errorText(e));
    }
    try {
        PreferenceStore::instance()->remove(QStringLiteral("customer_service_guide_shown"));
        PreferenceStore::instance()->remove(QStringLiteral("quick_links_guide_shown"));
    } catch (const std::exception& e) {
        log(QStringLiteral("清除偏好缓存失败: ") + errorText(e));
    }
    // These two end the reload when they fail: the caller learns the caches are not clean.
    if (hooks().clearNotices)
        co_await hooks().clearNotices();
    co_await AppConfigService::instance()->clearAllCache();
    log(QStringLiteral("✅ 缓存已清除"));
}

QCoro::Task<> ConfigReloadHelper::reloadRemoteConfig() {
    co_await guardedStep([]() { return AppConfigService::instance()->refreshFromOss(); },
                         QStringLiteral("✅ OSS 配置已重新加载"), QStringLiteral("OSS refresh 失败: "));
}

QCoro::Task<> ConfigReloadHelper::reinitAes() {
    co_await guardedStep([]() { return AesUtil::init(); }, QStringLiteral("✅ AES 加密工具已重新初始化"),
                         QStringLiteral("AES 工具初始化失败: "));
}

void ConfigReloadHelper::reinitNetwork() {
    try {
        NetworkService::instance()->init();
        log(QStringLiteral("✅ NetworkService 已重新初始化"));
    } catch (const std::exception& e) {
        log(QStringLiteral("NetworkService 初始化失败: ") + errorText(e));
    }
}

QCoro::Task<> ConfigReloadHelper::reinitToken() {
    co_await guardedStep([]() { return TokenService::instance()->init(); },
                         QStringLiteral("✅ TokenService 已重新初始化"),
                         QStringLiteral("TokenService 初始化失败: "));
}

void ConfigReloadHelper::restartBackgroundServices() {
    startDetached(kTag + QStringLiteral("地理数据库初始化失败: "),
                  [] { return GeodataService::instance()->init(); });
    startDetached(kTag + QStringLiteral("地区检测服务初始化失败: "), []() -> QCoro::Task<> {
        if (hooks().initRegionDetector)
            co_await hooks().initRegionDetector();
    });
    startDetached(kTag + QStringLiteral("代理端口服务初始化失败: "),
                  [] { return ProxyPortService::instance()->load(); });
    startDetached(kTag + QStringLiteral("订阅设置服务初始化失败: "),
                  [] { return ProxySettings::instance()->load(); });
}

void ConfigReloadHelper::restoreProxyService() {
    startDetached(kTag + QStringLiteral("ProxyService 初始化失败: "),
                  [] { return ProxyService::instance()->restoreState(); });
}
