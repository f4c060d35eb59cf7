// Controller port recovery: leftover cores, the wait for the port, a spare port.
#include "core/MihomoCoreService.h"

#include "base/AppLog.h"
#include "base/ConfigHandoff.h"
#include "coreconfig/ControllerEndpoint.h"
#include "platform/CorePlatform.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>

namespace {
void log(const QString& line) {
    appLog(QStringLiteral("[MihomoCoreService] ") + line);
}

bool canBind(int port) {
    QTcpServer server;
    const bool ok = server.listen(QHostAddress::LocalHost, quint16(port));
    server.close();
    return ok;
}
} // namespace

QCoro::Task<bool> MihomoCoreService::freeControllerPort(QString corePath) {
    log(QStringLiteral("清理残留进程: ") + QFileInfo(corePath).fileName());
    try {
        co_await m_services.platform.killLeftoverCores(corePath, m_homeDir);
    } catch (...) {
    }
    const int port = ControllerEndpoint::port();
    for (int attempt = 1; attempt <= timing.portTries; ++attempt) {
        if (canBind(port)) {
            log(QStringLiteral("✅ 端口 %1 已释放（%2ms）").arg(port).arg(timing.portRetryDelayMs * attempt));
            co_return true;
        }
        if (attempt == 1)
            log(QStringLiteral("端口 %1 仍被占用，等待释放...").arg(port));
        co_await QCoro::sleepFor(std::chrono::milliseconds(timing.portRetryDelayMs));
    }
    log(QStringLiteral("⚠️ 端口 %1 未能在 2s 内释放").arg(port));
    co_await logPortHolder(port);
    co_return false;
}

QCoro::Task<> MihomoCoreService::logPortHolder(int port) {
    const CorePlatform* platform = &m_services.platform;
    const ToolResult r = co_await m_services.tools.run(platform->portHolderProgram(),
                                                       platform->portHolderArguments(port), 5000);
    if (!r.started) {
        log(QStringLiteral("查询端口占用者失败（忽略）: cannot start ") + platform->portHolderProgram());
        co_return;
    }
    QStringList lines;
    for (const QString& line : QString::fromUtf8(r.stdoutData).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    if (lines.isEmpty())
        log(QStringLiteral("端口 %1 占用者未知（lsof/netstat 无输出）").arg(port));
    else
        log(QStringLiteral("端口 %1 占用者:\n").arg(port) + lines.join(QLatin1Char('\n')));
}

QCoro::Task<std::optional<int>> MihomoCoreService::allocateSparePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        log(QStringLiteral("申请备用端口失败: ") + server.errorString());
        co_return std::nullopt;
    }
    const int port = server.serverPort();
    server.close();
    co_return port;
}

QString MihomoCoreService::withControllerPort(QString text, int port) {
    static const QRegularExpression line(QStringLiteral("^external-controller:.*$"),
                                         QRegularExpression::MultilineOption);
    const QString replacement = QStringLiteral("external-controller: \"127.0.0.1:%1\"").arg(port);
    if (text.contains(line))
        text.replace(line, replacement);
    else
        text.prepend(replacement + QLatin1Char('\n'));
    return text;
}

bool MihomoCoreService::rewriteControllerPort(int port) {
    if (m_handoffBytes.isEmpty())
        return false;
    const PreValidation check = preValidateConfig(m_handoffBytes);
    if (!check.error.isEmpty() || !check.text) {
        log(QStringLiteral("换端口重写配置失败: ") +
            (check.error.isEmpty() ? QStringLiteral("no text") : check.error));
        return false;
    }
    const QString text = withControllerPort(QString::fromUtf8(*check.text), port);
    QByteArray bytes;
    try {
        bytes = ConfigHandoff::seal(text).bytes;
    } catch (const std::exception& e) {
        log(QStringLiteral("换端口重新加密失败: ") + errorText(e));
        return false;
    }
    m_handoffBytes = bytes;
    m_configFingerprint = fingerprintOf(text.toUtf8());
    return true;
}
