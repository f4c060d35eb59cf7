#include "AppStartup.h"

#include "AesUtil.h"
#include "AppEngine.h"
#include "AppLog.h"
#include "Async.h"
#include "AuthService.h"
#include "CrashReporter.h"
#include "ErrorHooks.h"
#include "FrameMonitor.h"
#include "Heartbeat.h"
#include "LogService.h"
#include "PowerEvent.h"
#include "SecureStorage.h"
#include "TokenService.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "panel/ppanel/PpanelPorts.h"
#include "subscription/SubscriptionService.h"
#include "core/CoreController.h"

#include <BuildSettings.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {
bool switchOn(const char* value) {
    return QLatin1String(value) == QLatin1String("true");
}

void showPlaceholder(QWidget* rootView) {
    auto* layout = new QVBoxLayout(rootView);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder =
        new QLabel(QStringLiteral("Telvo %1").arg(QString::fromLatin1(BuildSettings::appVersion)), rootView);
    placeholder->setObjectName(QStringLiteral("rootPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    QFont font = placeholder->font();
    font.setPointSize(22);
    font.setBold(true);
    placeholder->setFont(font);
    layout->addWidget(placeholder);
}

// The start-up order. Each guarded step logs its failure line and the start-up goes on, so the
// window is always usable.
QCoro::Task<> runStartupSteps(BinaryMessenger* messenger) {
    // Until the file writer is attached, lines are discarded.
    setAppLogSink({});
    installFrameworkErrorHandler();
    installPlatformErrorHandler();
    installDetachedErrorHandler();
    QElapsedTimer stopwatch;
    stopwatch.start();
    appLog(QStringLiteral("[Main] 🚀 应用启动开始"));
    installPpanelBackend();

    co_await AesUtil::init();
    co_await CrashReporter::instance()->init();

    try {
        const auto dir = co_await LogService::instance()->init(switchOn(BuildSettings::enableFileLog));
        if (dir)
            appLog(QStringLiteral("[Main] 日志目录: ") + *dir);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Main] 日志服务初始化失败: ") + errorText(e));
    }

    if (switchOn(BuildSettings::enableDiagnostics)) {
        FrameMonitor::instance()->start();
        Heartbeat::start();
    }
    PowerEvent::registerListener(messenger);

    try {
        co_await SecureStorage::ensureLoaded();
        appLog(QStringLiteral("[Main] ⏱️ 应用配置完成: %1ms").arg(stopwatch.elapsed()));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Main] 应用配置初始化失败: ") + errorText(e));
    }

    startDetached(QStringLiteral("[Main] Keychain 迁移失败: "),
                  []() { return SecureStorage::migrateFromKeychain(); });

    appLog(QStringLiteral("[Main] ✅ 初始化完成: %1ms，进入应用").arg(stopwatch.elapsed()));
    appLog(QStringLiteral("[Main] 🎉 runApp 开始"));
}
} // namespace

void wireServiceHooks() {
    TokenService::instance()->setSspanelMetronProbe(
        [] { return AppConfigService::instance()->isSspanelMetron(); });
    SessionCleanup& signOut = SessionCleanup::standard();
    signOut.stopProxy = []() -> QCoro::Task<> { co_await ProxyService::instance()->cleanup(); };
    signOut.clearSubscriptionCache = [] { SubscriptionService::instance()->clearCache(); };
}

int runAppStartup(QWidget* rootView, BinaryMessenger* messenger) {
    AppEngine::attach(messenger, rootView);
    wireServiceHooks();
    CoreController::stopWhenAppQuits();
    showPlaceholder(rootView);
    startDetached(QStringLiteral("[Main] 启动失败: "), [messenger]() { return runStartupSteps(messenger); });
    return 0;
}
