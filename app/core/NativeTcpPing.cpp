#include "core/NativeTcpPing.h"

#include "core/PreProxyService.h"
#include "base/AppLog.h"

namespace {
NativeTcpPing::Channel& channel() {
    static NativeTcpPing::Channel c;
    return c;
}
} // namespace

void NativeTcpPing::setChannel(Channel c) {
    channel() = std::move(c);
}

QCoro::Task<int> NativeTcpPing::tcpPing(QString host, int port, int timeoutMs) {
    const QString target = QStringLiteral("%1:%2").arg(host).arg(port);
    appLog(QStringLiteral("[NativeTcpPing] → tcpPing %1 (timeout=%2ms, platform=macos)")
               .arg(target)
               .arg(timeoutMs));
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
