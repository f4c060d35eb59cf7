#include "core/CoreService.h"

#include "base/AppLog.h"
#include "platform/AppEngine.h"

#include <QCoreApplication>

CoreService::CoreService(BinaryMessenger* messenger) {
    if (!messenger)
        return;
    m_channel = std::make_unique<MethodChannel>(messenger, kChannel);
    m_channel->setMethodCallHandler([this](MethodCall call) { return handleNativeCall(std::move(call)); });
    // The app-wide service outlives the host's engine, which ends right after the quit: the
    // handler goes while the messenger is still there.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_quit = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { releaseChannel(); });
}

void CoreService::releaseChannel() {
    if (m_channel)
        m_channel->clearMethodCallHandler();
    m_channel.reset();
}

CoreService::~CoreService() {
    QObject::disconnect(m_quit);
    releaseChannel();
}

QCoro::Task<MethodResponse> CoreService::handleNativeCall(MethodCall call) {
    if (call.method != QStringLiteral("onVpnStateChanged")) {
        appLog(QStringLiteral("[CoreService] 未处理的 native 方法调用: ") + call.method);
        co_return MethodResponse::success();
    }
    if (call.arguments.typeId() != QMetaType::Bool)
        co_return MethodResponse::error(QStringLiteral("bad_args"), QStringLiteral("running must be a bool"));
    const bool running = call.arguments.toBool();
    appLog(QStringLiteral("[CoreService] 收到 native VPN 状态变化: ") +
           (running ? QStringLiteral("运行中") : QStringLiteral("已停止")));
    if (m_callback)
        m_callback(running);
    co_return MethodResponse::success();
}
