#include "shell/AppStartup.h"

#include "auth/UserProvider.h"
#include "base/AesUtil.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/DelayOrQuit.h"
#include "config/AppConfigService.h"
#include "config/CampusNetwork.h"
#include "core/CoreController.h"
#include "core/NativeTcpPing.h"
#include "core/ProxyService.h"
#include "core/ProxySettings.h"
#include "core/SystemProxyService.h"
#include "coreconfig/GeodataService.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/CrashReporter.h"
#include "diagnostics/ErrorHooks.h"
#include "diagnostics/FrameMonitor.h"
#include "diagnostics/Heartbeat.h"
#include "diagnostics/LogService.h"
#include "diagnostics/PowerEvent.h"
#include "net/NetworkService.h"
#include "net/RegionDetector.h"
#include "net/UserAgentService.h"
#include "panel/device/DeviceReport.h"
#include "platform/AppEngine.h"
#include "platform/LaunchAtStartupService.h"
#include "session/TokenService.h"
#include "shell/ServiceWiring.h"
#include "storage/SecureStorage.h"
#include "subscription/SubscriptionService.h"

#include <BuildSettings.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace {
bool switchOn(const char* value) {
    return QLatin1String(value) == QLatin1String("true");
}

void showPlaceholder(QWidget* rootView) {
    auto* layout = new QVBoxLayout(rootView);
    layout->setContentsMargins(0, 0, 0, 0);
    if (desktopStartupHooks().makeSplash) {
        if (QWidget* splash = desktopStartupHooks().makeSplash(rootView)) {
            splash->setObjectName(QStringLiteral("rootPlaceholder"));
            layout->addWidget(splash);
            return;
        }
    }
    auto* placeholder = new QLabel(QStringLiteral("Telvo %1").arg(appVersion()), rootView);
    placeholder->setObjectName(QStringLiteral("rootPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    QFont font = placeholder->font();
    font.setPointSize(22);
    font.setBold(true);
    placeholder->setFont(font);
    layout->addWidget(placeholder);
}

// A synchronous guarded step: its failure is logged with the step's line and start-up goes on.
void guarded(const QString& failureLine, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        appLog(failureLine + errorText(e));
    } catch (...) {
        appLog(failureLine + QStringLiteral("unknown error"));
    }
}

// Awaits a step; its error text when it failed.
QCoro::Task<std::optional<QString>> awaitCaught(QCoro::Task<> step) {
    QString error;
    try {
        co_await step;
        co_return std::nullopt;
    } catch (const std::exception& e) {
        error = errorText(e);
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    co_return error;
}

// The start-up order. Each guarded step logs its failure line and the start-up goes on, so the
// window is always usable.
QCoro::Task<> runStartupSteps(QWidget* rootView, BinaryMessenger* messenger, qint64 bindingMs) {
    // Until the file writer is attached, lines are discarded.
    setAppLogSink({});
    installFrameworkErrorHandler();
    installPlatformErrorHandler();
    installDetachedErrorHandler();
    QElapsedTimer stopwatch;
    stopwatch.start();
    appLog(QStringLiteral("[Main] 🚀 应用启动开始"));
    appLog(QStringLiteral("[Main] ⏱️ Qt Widgets 绑定完成: %1ms").arg(bindingMs));

    co_await AesUtil::init();
    co_await CrashReporter::instance()->init();

    try {
        const auto dir = co_await LogService::instance()->init(switchOn(BuildSettings::enableFileLog));
        if (dir)
            appLog(QStringLiteral("[Main] 日志目录: ") + *dir);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Main] 日志服务初始化失败: ") + errorText(e));
    }

    if (desktopStartupHooks().initWindow) {
        if (auto failure = co_await awaitCaught(desktopStartupHooks().initWindow(rootView)))
            appLog(QStringLiteral("[Main] 窗口初始化失败: ") + *failure);
        else
            appLog(QStringLiteral("[Main] 窗口初始化完成"));
    }
    guarded(QStringLiteral("[Main] 开机自启服务初始化失败: "), [] {
        LaunchAtStartupService::instance();
        appLog(QStringLiteral("[Main] 开机自启服务初始化完成"));
    });

    if (switchOn(BuildSettings::enableDiagnostics)) {
        FrameMonitor::instance()->start();
        Heartbeat::start(*Clock::instance());
    }
    PowerEvent::registerListener(messenger);

    guarded(QStringLiteral("[Main] 网络服务初始化失败: "), [] { NetworkService::instance()->init(); });

    // The configuration and the secure store load together; what follows needs both.
    {
        QCoro::Task<> config = AppConfigService::instance()->initialize();
        QCoro::Task<> store = SecureStorage::ensureLoaded();
        std::optional<QString> failure = co_await awaitCaught(std::move(config));
        const std::optional<QString> storeFailure = co_await awaitCaught(std::move(store));
        if (!failure)
            failure = storeFailure;
        if (failure)
            appLog(QStringLiteral("[Main] 应用配置初始化失败: ") + *failure);
        else
            appLog(QStringLiteral("[Main] ⏱️ 应用配置完成: %1ms").arg(stopwatch.elapsed()));
        installEndpointSelection();
    }

    guarded(QStringLiteral("[Main] 通知 NetworkService 更新代理配置失败: "), [] {
        NetworkService::instance()->updateProxyConfig();
        installRouteUpdates();
    });
    if (auto failure = co_await awaitCaught(UserAgentService::instance()->warmUp()))
        appLog(QStringLiteral("[Main] User-Agent 预热失败: ") + *failure);
    if (auto failure = co_await awaitCaught(AesUtil::init()))
        appLog(QStringLiteral("[Main] AES 工具初始化失败: ") + *failure);
    if (auto failure = co_await awaitCaught(TokenService::instance()->init()))
        appLog(QStringLiteral("[Main] Token 服务初始化失败: ") + *failure);
    else
        appLog(QStringLiteral("[Main] ⏱️ Token 服务完成: %1ms").arg(stopwatch.elapsed()));
    // It schedules its own rounds.
    guarded(QStringLiteral("[Main] 设备上报服务启动失败: "), [] { DeviceReport::instance()->start(); });

    // Started without waiting, in this order; nothing below relies on their results.
    startDetached(QStringLiteral("[Main] 地理数据库初始化失败: "),
                  [] { return GeodataService::instance()->init(); });
    guarded(QStringLiteral("[Main] 地区检测服务初始化失败: "), [] { RegionDetector::instance()->init(); });
    startDetached(QStringLiteral("[Main] 代理端口服务初始化失败: "),
                  [] { return ProxyPortService::instance()->load(); });
    startDetached(QStringLiteral("[Main] 订阅设置服务初始化失败: "),
                  [] { return ProxySettings::instance()->load(); });
    startDetached(QStringLiteral("[Main] Keychain 迁移失败: "),
                  []() { return SecureStorage::migrateFromKeychain(); });
    if (desktopStartupHooks().initTray)
        startDetached(QStringLiteral("[Main] 托盘服务初始化失败: "),
                      [] { return desktopStartupHooks().initTray(); });
    // A run killed while connected left its core and a system proxy pointing at its port. The line
    // is logged whatever the clean-up reports.
    startDetached(QStringLiteral("[Main] 清理系统代理失败: "), []() -> QCoro::Task<> {
        co_await CoreController::stopLeftoverCores();
        co_await ProxyPortService::instance()->load();
        const bool cleared = co_await SystemProxyService::disableSystemProxy();
        appLog(cleared ? QStringLiteral("[Main] 已清理残留系统代理")
                       : QStringLiteral("[Main] 清理系统代理失败: ") + SystemProxyService::kDisableFailed);
    });
    // The stored node, mode, TUN and IPv6 choices, without connecting.
    startDetached(QStringLiteral("[Main] 代理服务初始化失败: "),
                  [] { return ProxyService::instance()->restoreState(); });

    // The services record is complete from here on; the state holders read it.
    startupServices() = assembleAppServices();
    // The state holders restore together; one failing does not stop the others.
    {
        std::vector<std::pair<QString, QCoro::Task<>>> restores;
        restores.emplace_back(QStringLiteral("[Main] 用户 Provider 初始化失败: "),
                              startupServices().user->restorePersistedUser());
        for (const StartupRestore& restore : startupRestores())
            restores.emplace_back(restore.failureLine, restore.run());
        for (auto& [failureLine, task] : restores) {
            if (auto failure = co_await awaitCaught(std::move(task)))
                appLog(failureLine + *failure);
        }
    }

    appLog(QStringLiteral("[Main] ✅ 初始化完成: %1ms，进入应用").arg(stopwatch.elapsed()));
    appLog(QStringLiteral("[Main] 🎉 runApp 开始"));
    if (desktopStartupHooks().showRoot)
        guarded(QStringLiteral("[Main] 根视图创建失败: "),
                [rootView] { desktopStartupHooks().showRoot(rootView); });
}
} // namespace

std::vector<StartupRestore>& startupRestores() {
    static std::vector<StartupRestore> restores;
    return restores;
}

AppServices& startupServices() {
    static AppServices services;
    return services;
}

AppServices assembleAppServices() {
    AppServices services = buildAppServices();
    if (desktopStartupHooks().completeServices)
        desktopStartupHooks().completeServices(services);
    return services;
}

DesktopStartupHooks& desktopStartupHooks() {
    static DesktopStartupHooks hooks;
    return hooks;
}

void attachToHost(QWidget* rootView, BinaryMessenger* messenger) {
    // Before any handler of the quit: the core's stop, connected further on, ends a connect whose
    // busy time then waits, and that wait must see the quit it began in.
    watchForAppQuit();
    AppEngine::attach(messenger, rootView);
    // Latency probes bound to the physical interface, so a TUN device does not distort them.
    NativeTcpPing::setChannel(NativeTcpPing::hostChannel(messenger));
    // The campus networks' reachability check takes the same bound probe.
    TcpReachability::setNativePing(
        [](QString host, int port, int timeoutMs) { return NativeTcpPing::tcpPing(host, port, timeoutMs); });
}

int runAppStartup(QWidget* rootView, BinaryMessenger* messenger) {
    attachToHost(rootView, messenger);
    installBaseServices();
    installServicePorts();
    installAppWideServices();
    installSessionHooks();
    wireServiceHooks();
    installReloadHooks();
    CoreController::stopWhenAppQuits(*CoreController::instance());
    QElapsedTimer binding;
    binding.start();
    showPlaceholder(rootView);
    const qint64 bindingMs = binding.elapsed();
    startDetached(QStringLiteral("[Main] 启动失败: "), [rootView, messenger, bindingMs]() {
        return runStartupSteps(rootView, messenger, bindingMs);
    });
    return 0;
}
