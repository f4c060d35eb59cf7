#include "core/NativeTcpPing.h"

#include "base/AppLog.h"
#include "core/PreProxyService.h"

#include <MethodChannel.h>

namespace {
#ifdef Q_OS_MACOS
const QString kPlatform = QStringLiteral("macos");
#else
const QString kPlatform = QStringLiteral("linux");
#endif

NativeTcpPing::Channel& channel() {
    static NativeTcpPing::Channel c;
    return c;
}
} // namespace

QString NativeTcpPing::platformName() {
    return kPlatform;
}

void NativeTcpPing::setChannel(Channel c) {
    channel() = std::move(c);
}

NativeTcpPing::Channel NativeTcpPing::hostChannel(BinaryMessenger* messenger) {
    if (!messenger)
        return {};
    return [messenger](QString host, int port, int timeoutMs) -> QCoro::Task<std::optional<int>> {
        const MethodChannel ch(messenger, kChannelName);
        const QVariantMap args{{QStringLiteral("host"), host},
                               {QStringLiteral("port"), port},
                               {QStringLiteral("timeoutMs"), timeoutMs}};
        const MethodResponse reply = co_await ch.invokeMethod(QStringLiteral("tcpPing"), QVariant(args));
        if (reply.kind == MethodResponse::Kind::notImplemented)
            throw NoHandler();
        if (reply.kind == MethodResponse::Kind::error)
            throw std::runtime_error(
                (reply.errorCode + QStringLiteral(": ") + reply.errorMessage).toStdString());
        if (reply.result.isNull() || !reply.result.isValid())
            co_return std::nullopt;
        bool ok = false;
        const int ms = reply.result.toInt(&ok);
        co_return ok ? std::optional(ms) : std::nullopt;
    };
}

QCoro::Task<int> NativeTcpPing::tcpPing(QString host, int port, int timeoutMs) {
    const QString target = QStringLiteral("%1:%2").arg(host).arg(port);
    appLog(QStringLiteral("[NativeTcpPing] → tcpPing %1 (timeout=%2ms, platform=%3)")
               .arg(target)
               .arg(timeoutMs)
               .arg(kPlatform));
    const Channel c = channel();
    if (!c) {
        appLog(QStringLiteral("[NativeTcpPing] ⚠️ native handler 未注册，使用 OS socket"));
        co_return -2;
    }
    try {
        const std::optional<int> reply = co_await c(host, port, timeoutMs);
        const int ms = reply.value_or(-1);
        appLog(QStringLiteral("[NativeTcpPing] ← %1 = %2ms (channel)").arg(target).arg(ms));
        co_return ms;
    } catch (const NoHandler&) {
        appLog(QStringLiteral("[NativeTcpPing] ⚠️ native handler 未注册，使用 OS socket"));
        co_return -2;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[NativeTcpPing] ⚠️ 未知异常: ") + errorText(e));
        co_return -1;
    }
}

QCoro::Task<int> NativeTcpPing::osSocketPing(QString host, int port, int timeoutMs) {
    const QString target = QStringLiteral("%1:%2").arg(host).arg(port);
    const int ms = co_await PreProxyService::tcpConnect(host, port, timeoutMs);
    if (ms < 0)
        appLog(QStringLiteral("[NativeTcpPing] ✗ %1 fallback OS socket 失败: connect failed").arg(target));
    else
        appLog(QStringLiteral("[NativeTcpPing] ← %1 = %2ms (fallback OS socket)").arg(target).arg(ms));
    co_return ms;
}

QCoro::Task<bool> NativeTcpPing::isReachable(QString host, int port) {
    int ms = co_await tcpPing(host, port, 1500);
    if (ms == -2)
        ms = co_await osSocketPing(host, port, 1500);
    co_return ms >= 0;
}
