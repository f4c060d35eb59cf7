/*
 * Runs system tools to judge the state around the TUN device and asks the privileged channel to
 * delete leftover routes. The checks share one path: TunPlatform supplies the command, runCommand
 * runs it, and TunPlatform reads the answer out of the output. runCommand throws when a tool
 * cannot start or times out, and the coroutines that call it turn this into false or an empty
 * list, so a failed tool reaches their callers as a plain negative result.
 */
#include "core/TunSystemChecks.h"

#include "base/AppLog.h"
#include "platform/PrivilegedChannel.h"
#include "platform/ToolRunner.h"
#include "platform/TunPlatform.h"

namespace {
// A tool that ran and ended with a non-zero exit code comes back as a normal result, so a caller
// that depends on the code has to test it. The command is taken by value because the coroutine
// still needs it after a suspension.
QCoro::Task<ToolResult> runCommand(ToolCommand command, int timeoutMs) {
    ToolResult r = co_await ToolRunner::instance()->run(command.program, command.arguments, timeoutMs);
    if (!r.started)
        throw std::runtime_error(("cannot start " + command.program).toStdString());
    if (r.timedOut)
        throw std::runtime_error((command.program + " timed out").toStdString());
    co_return r;
}

QString commandLine(const ToolCommand& c) {
    return (QStringList{c.program} + c.arguments).join(QLatin1Char(' '));
}
} // namespace

QCoro::Task<bool> TunOsVerifier::verify(QString device) {
    try {
        const TunPlatform* platform = TunPlatform::instance();
        const ToolCommand address = platform->addressCommand(device);
        const ToolResult shown = co_await runCommand(address, kToolTimeoutMs);
        if (shown.exitCode != 0) {
            appLog(
                QStringLiteral("[TunOsVerifier] %1 exit=%2").arg(commandLine(address)).arg(shown.exitCode));
            co_return false;
        }
        // The address is tested before the route: without an IPv4 address the answer is already
        // no, and the second tool is not started.
        if (!TunPlatform::showsIpv4(QString::fromUtf8(shown.stdoutData))) {
            appLog(QStringLiteral("[TunOsVerifier] %1 无 IPv4，gVisor 未挂上 IP").arg(device));
            co_return false;
        }
        const ToolResult route = co_await runCommand(platform->routeCommand(), kToolTimeoutMs);
        if (route.exitCode != 0)
            co_return false;
        const QString output = QString::fromUtf8(route.stdoutData);
        if (platform->routeUsesDevice(output, device))
            co_return true;
        appLog(QStringLiteral("[TunOsVerifier] 1.1.1.1 路由未命中 %1:\n%2").arg(device, output));
        co_return false;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TunOsVerifier] 异常: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<bool> MacOsRouteCleaner::hasLeftoverMulticastRoutes() {
    try {
        const TunPlatform* platform = TunPlatform::instance();
        const ToolResult r = co_await runCommand(platform->routeTableCommand(), kToolTimeoutMs);
        co_return platform->hasLeftoverMulticastRoute(QString::fromUtf8(r.stdoutData));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[MacOsRouteCleaner] netstat 探测失败(按无残留处理): ") + errorText(e));
        // A failed probe counts as nothing left over, so cleanIfNeeded does not go on to request
        // elevation.
        co_return false;
    }
}

// True means the host reported a successful clean-up. False covers both a clean table and a
// clean-up that failed or was cancelled; only the log tells them apart.
QCoro::Task<bool> MacOsRouteCleaner::cleanIfNeeded() {
    if (!co_await hasLeftoverMulticastRoutes())
        co_return false;
    appLog(QStringLiteral("[MacOsRouteCleaner] 检测到残留多播路由，特权清理以避免 TUN add route 冲突"));
    MethodResponse reply;
    QString error;
    try {
        reply =
            co_await PrivilegedChannel::instance()->invoke(QStringLiteral("cleanupTunRoutesElevated"), {});
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    // After an exception reply still holds its default value, so error has to be tested before
    // reply.kind means anything.
    if (error.isEmpty() && reply.kind == MethodResponse::Kind::success)
        co_return true;
    if (error.isEmpty() && reply.kind == MethodResponse::Kind::notImplemented)
        error = QStringLiteral("privileged_proxy channel 未注册");
    if (!error.isEmpty())
        appLog(QStringLiteral("[MacOsRouteCleaner] 路由清理异常(忽略): ") + error);
    else if (reply.errorCode == QLatin1String("cancelled"))
        appLog(QStringLiteral("[MacOsRouteCleaner] 用户取消了路由清理授权"));
    else
        appLog(QStringLiteral("[MacOsRouteCleaner] 路由清理失败: %1 %2")
                   .arg(reply.errorCode, reply.errorMessage));
    co_return false;
}

QCoro::Task<QStringList> NetworkInterfaceUtils::detectPppoeInterface() {
    try {
        const TunPlatform* platform = TunPlatform::instance();
        const ToolResult r = co_await runCommand(platform->interfacesCommand(), kToolTimeoutMs);
        co_return platform->pppoeInterfaces(QString::fromUtf8(r.stdoutData));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[NetworkInterfaceUtils] PPPoE 检测异常: ") + errorText(e));
        // An empty list stands for a failed tool as well as for no PPPoE interface.
        co_return QStringList();
    }
}
