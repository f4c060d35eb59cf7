#pragma once

#include "platform/NetworkSetup.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class SystemProxyFailureReason {
    success,
    notMacAdminUser,
    needsRootElevation,
    invalidNetworkService,
    userCancelledElevation,
    unknown,
};
QString systemProxyFailureReasonName(SystemProxyFailureReason reason);

struct SystemProxyCommandResult {
    int exitCode = 0;
    QString stderrText; // untrimmed
};

// Points the system proxy of every network service at the core's mixed port on 127.0.0.1, and
// switches it off again where it still points there. The commands come from the platform's
// network setup; when every service refuses for lack of rights the host retries with
// administrator rights.
class SystemProxyService {
public:
    static inline const QString kHost = NetworkSetup::kProxyHost;
    // A networksetup or gsettings call that hangs must not hold a connect forever.
    static constexpr int kCommandTimeoutMs = 30000;
    // What callers log when the switch-off did not go through.
    static inline const QString kDisableFailed = QStringLiteral("系统代理关闭失败，可能仍指向本应用端口");

    static QStringList bypassDomains();
    static const QStringList& skippedServiceWords();

    static QCoro::Task<bool> enableSystemProxy();
    static QCoro::Task<bool> disableSystemProxy();
    // The same switch-off for the connection's ports: a failure is thrown as kDisableFailed.
    static QCoro::Task<> disableSystemProxyOrThrow();
    static QCoro::Task<QStringList> listNetworkServices();
    static SystemProxyFailureReason classifyFailures(const QList<SystemProxyCommandResult>& results);
    static QCoro::Task<> diagnoseFailure(QList<SystemProxyCommandResult> results);
    static QCoro::Task<std::optional<bool>> isAdminUser();
    static QCoro::Task<std::optional<bool>> callPrivilegedChannel(bool enable, int port, QStringList services,
                                                                  int socksPort);

    static std::optional<SystemProxyFailureReason> lastFailureReason;

private:
    static QCoro::Task<bool> enableSteps();
    static QCoro::Task<bool> disableSteps();
};
