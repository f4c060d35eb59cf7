#include "core/ConfigReloadHelper.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "storage/PreferenceStore.h"

namespace {
const QString kTag = QStringLiteral("[ConfigReloadHelper] ");

void log(const QString& line) {
    appLog(kTag + line);
}

using AsyncHook = std::function<QCoro::Task<>()>;

// A hook's work, or nothing when the app has no such service.
QCoro::Task<> run(AsyncHook hook) {
    if (hook)
        co_await hook();
}

// Awaits a step and logs its outcome; its failure does not stop the reload.
QCoro::Task<> guardedStep(AsyncHook step, QString done, QString failed) {
    try {
        co_await run(std::move(step));
        log(done);
    } catch (const std::exception& e) {
        log(failed + errorText(e));
    }
}

void startHook(const QString& failureLine, const AsyncHook& hook) {
    if (hook)
        startDetached(kTag + failureLine, hook);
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
    const Hooks& h = hooks();
    try {
        if (h.isConnected && h.isConnected()) {
            co_await run(h.disconnect);
            log(QStringLiteral("✅ 已断开代理连接"));
        }
        co_await run(h.stopCore);
        log(QStringLiteral("✅ 已关闭内核进程"));
        if (h.resetCoreReady)
            h.resetCoreReady();
    } catch (const std::exception& e) {
        log(QStringLiteral("停止代理/内核失败: ") + errorText(e));
    }
    // Whatever happened above, no system proxy may point at the stopped core.
    co_await guardedStep(h.disableSystemProxy, QStringLiteral("✅ 已清理系统代理"),
                         QStringLiteral("清理系统代理失败: "));
}

QCoro::Task<> ConfigReloadHelper::clearCaches() {
    const Hooks& h = hooks();
    try {
        if (h.clearImageCache)
            h.clearImageCache();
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
    co_await run(h.clearNotices);
    co_await run(h.clearConfigCache);
    log(QStringLiteral("✅ 缓存已清除"));
}

QCoro::Task<> ConfigReloadHelper::reloadRemoteConfig() {
    co_await guardedStep(hooks().refreshRemoteConfig, QStringLiteral("✅ OSS 配置已重新加载"),
                         QStringLiteral("OSS refresh 失败: "));
}

QCoro::Task<> ConfigReloadHelper::reinitAes() {
    co_await guardedStep(hooks().initAes, QStringLiteral("✅ AES 加密工具已重新初始化"),
                         QStringLiteral("AES 工具初始化失败: "));
}

void ConfigReloadHelper::reinitNetwork() {
    try {
        if (hooks().initNetwork)
            hooks().initNetwork();
        log(QStringLiteral("✅ NetworkService 已重新初始化"));
    } catch (const std::exception& e) {
        log(QStringLiteral("NetworkService 初始化失败: ") + errorText(e));
    }
}

QCoro::Task<> ConfigReloadHelper::reinitToken() {
    co_await guardedStep(hooks().initToken, QStringLiteral("✅ TokenService 已重新初始化"),
                         QStringLiteral("TokenService 初始化失败: "));
}

void ConfigReloadHelper::restartBackgroundServices() {
    const Hooks& h = hooks();
    startHook(QStringLiteral("地理数据库初始化失败: "), h.initGeodata);
    startHook(QStringLiteral("地区检测服务初始化失败: "), h.initRegionDetector);
    startHook(QStringLiteral("代理端口服务初始化失败: "), h.loadProxyPort);
    startHook(QStringLiteral("订阅设置服务初始化失败: "), h.loadProxySettings);
}

void ConfigReloadHelper::restoreProxyService() {
    startHook(QStringLiteral("ProxyService 初始化失败: "), hooks().restoreProxyState);
}
