/*
 * Switches the system proxy of each listed network service on and off by running the platform's
 * commands through ToolRunner. Enabling tells the host the port, stores the user's settings on
 * disk, then sets address, bypass list and switch in three steps; disabling reads the current
 * state and hands back the services that still point at our ports. Both track services by their
 * index in the listed order, which ties each command result to its service. When the exit codes
 * show a rights lock and no service got through, both retry through the privileged channel. An
 * enable that still fails leaves its reason in lastFailureReason.
 */
#include "core/SystemProxyService.h"

#include "base/AppLog.h"
#include "core/CoreWarningBus.h"
#include "coreconfig/ProxyPortService.h"
#include "platform/PrivilegedChannel.h"
#include "platform/ToolRunner.h"
#include "platform/mac/MacNetworkSetup.h"

#include <QRegularExpression>
#include <QSet>

#include <stdexcept>
#include <vector>

// Cleared at the start of each enable and filled by diagnoseFailure or a cancelled password
// prompt. An enable that stops earlier, as with no network services, leaves it empty; disabling
// does not touch it.
std::optional<SystemProxyFailureReason> SystemProxyService::lastFailureReason;

namespace {
const QString kTag = QStringLiteral("[SystemProxyService] ");

void log(const QString& line) {
    appLog(kTag + line);
}

// The crash-reporting service's domain, kept out of the proxy so reports of a broken core get out.
const QString kCrashReportDomain = QStringLiteral("*.sentry.io");

// The two lists run in parallel: owners[k] is the service of commands[k]. Two services with two
// commands each give owners 0, 0, 1, 1.
struct Step {
    QList<ToolCommand> commands;
    QList<int> owners; // the service index of each command
};

// Every command of a step at once; the results in command order. A program that cannot be
// started ends the run.
QCoro::Task<QList<ToolResult>> runAll(QList<ToolCommand> commands) {
    QList<ToolResult> results;
    // Where the platform does not want its commands to overlap, each one is awaited before the
    // next is started.
    if (!NetworkSetup::instance()->concurrentCommands()) {
        for (const ToolCommand& c : commands) {
            ToolResult r = co_await ToolRunner::instance()->run(c.program, c.arguments,
                                                                SystemProxyService::kCommandTimeoutMs);
            results.append(r);
        }
    } else {
        // A QCoro task starts running when it is called, so filling the vector launches the
        // commands and the second loop merely collects them. Awaiting in launch order keeps
        // results[i] matched to commands[i], whichever finishes first.
        std::vector<QCoro::Task<ToolResult>> running;
        running.reserve(size_t(commands.size()));
        for (const ToolCommand& c : commands)
            running.push_back(
                ToolRunner::instance()->run(c.program, c.arguments, SystemProxyService::kCommandTimeoutMs));
        for (auto& task : running) {
            ToolResult r = co_await std::move(task);
            results.append(r);
        }
    }
    // Checked after the whole batch has finished, so commands that could start have already taken
    // effect when this throws. Enable and disable catch the exception at their outer call and
    // return false.
    for (int i = 0; i < results.size(); ++i) {
        if (!results[i].started)
            throw std::runtime_error(("cannot start " + commands[i].program).toStdString());
    }
    co_return results;
}

// Calls make exactly once per service, in list order and without suspending; the counter in
// disableSteps relies on this. A service for which make returns nothing gets no entry in owners.
template <typename Make> Step stepOf(const QStringList& services, Make make) {
    Step step;
    for (int i = 0; i < services.size(); ++i) {
        const QList<ToolCommand> commands = make(services[i]);
        step.commands += commands;
        for (qsizetype k = 0; k < commands.size(); ++k)
            step.owners.append(i);
    }
    return step;
}

// Runs a step, appends its results and drops the services of failed commands from `succeeded`
// (when given); `failureLine` makes the log line of a failed command from its service.
QCoro::Task<> runStep(Step step, const QStringList& services, QList<SystemProxyCommandResult>& results,
                      QSet<int>* succeeded, std::function<QString(const QString&)> failureLine) {
    const QList<ToolResult> done = co_await runAll(step.commands);
    for (int i = 0; i < done.size(); ++i) {
        const QString err = QString::fromUtf8(done[i].stderrData);
        // A timed-out command counts as -1 whatever exit code was recorded, so it can't pass as a
        // success.
        const int code = done[i].timedOut ? -1 : done[i].exitCode;
        results.append({code, err});
        if (code == 0)
            continue;
        log(failureLine(services[step.owners[i]]) +
            QStringLiteral("exitCode=%1, stderr=%2").arg(code).arg(err));
        // One failed command is enough to drop the service, and later steps never add it back.
        // Removing an index that is already gone does nothing.
        if (succeeded)
            succeeded->remove(step.owners[i]);
    }
}

// The host clears at its shutdown only a system proxy at a port it was told about, since App may be
// gone by then. Told before anything is set, so a run killed half-way is covered; without a host
// (no handler) there is nobody to tell.
QCoro::Task<> reportPortToHost(int port) {
    QVariantMap args;
    args.insert(QStringLiteral("port"), port);
    const QString method = QStringLiteral("setProxyPort");
    // The reply is awaited so that the host has the port before the first proxy command, but an
    // error is just logged and enabling goes on.
    const MethodResponse reply = co_await PrivilegedChannel::instance()->invoke(method, args);
    if (reply.kind == MethodResponse::Kind::error)
        log(QStringLiteral("端口上报失败: code=%1 message=%2").arg(reply.errorCode, reply.errorMessage));
}

// The mixed port comes first, and disableSteps relies on that with ports.first(). With mixed 7890
// and listening 7895 the list is 7890, 7895; when both are 7890 it holds one entry.
QList<int> ourPorts() {
    const ProxyPortService* ports = ProxyPortService::instance();
    QList<int> list{ports->mixedPort()};
    if (ports->listeningPort() != ports->mixedPort())
        list.append(ports->listeningPort());
    return list;
}

// Reads the user's own settings of each service and keeps them on disk before ours replace them.
// Where ours are already set (a run that never handed back), what that run kept stays.
QCoro::Task<> keepUsersSettings(const QStringList& services, const QList<int>& ports) {
    const NetworkSetup* setup = NetworkSetup::instance();
    const KeptProxySettings store;
    // Starts from what is already on disk, so entries of services that are not in this list
    // survive the save below.
    KeptProxySettings::Services kept = store.load().value_or(KeptProxySettings::Services());
    bool changed = false;
    for (const QString& service : services) {
        const QList<ToolResult> read = co_await runAll(setup->snapshotCommands(service));
        QStringList values;
        bool ok = true;
        for (const ToolResult& r : read) {
            ok = ok && r.ok();
            values.append(QString::fromUtf8(r.stdoutData).trimmed());
        }
        if (!ok) {
            log(QStringLiteral("读取用户代理设置失败，断开时将直接关闭: ") + service);
            // An entry kept by an earlier run is dropped when the present settings can't be read,
            // so switching off won't restore outdated values. The removal stands left of the || on
            // purpose: with changed first, a true value would skip it.
            changed = kept.remove(service) > 0 || changed;
            continue;
        }
        // Storing our own address as the user's would make a later hand-back restore this proxy
        // instead of removing it.
        if (setup->snapshotIsOurs(service, values, SystemProxyService::kHost, ports))
            continue;
        // Replaces what an earlier run kept for this service, since the user's settings may have
        // changed since then.
        kept.insert(service, values);
        changed = true;
    }
    if (changed && !store.save(kept))
        log(QStringLiteral("保存用户代理设置失败，断开时将直接关闭"));
}
} // namespace

QString systemProxyFailureReasonName(SystemProxyFailureReason reason) {
    // Indexed by the enum's value, so the order must match the declaration of
    // SystemProxyFailureReason, and a new reason needs its name at the same position.
    static const char* names[] = {
        "success", "notMacAdminUser", "needsRootElevation", "invalidNetworkService", "userCancelledElevation",
        "unknown"};
    return QStringLiteral("SystemProxyFailureReason.") + QLatin1String(names[int(reason)]);
}

QStringList SystemProxyService::bypassDomains() {
    return {QStringLiteral("127.0.0.1"),
            QStringLiteral("192.168.0.0/16"),
            QStringLiteral("10.0.0.0/8"),
            QStringLiteral("172.16.0.0/12"),
            QStringLiteral("localhost"),
            QStringLiteral("*.local"),
            kCrashReportDomain};
}

const QStringList& SystemProxyService::skippedServiceWords() {
    return MacNetworkSetup::skippedServiceWords();
}

// A failed listing gives an empty list instead of an exception. The two callers read that
// differently: enableSteps reports failure, disableSteps takes it as nothing to do and reports
// success.
QCoro::Task<QStringList> SystemProxyService::listNetworkServices() {
    try {
        const NetworkSetup::Services services = co_await NetworkSetup::instance()->listServices();
        if (!services.unavailable.isEmpty())
            log(QStringLiteral("⚠️ ") + services.unavailable);
        co_return services.names;
    } catch (const std::exception& e) {
        log(QStringLiteral("列出网络服务失败: ") + errorText(e));
        co_return QStringList();
    }
}

// Turns an exception from the steps, such as a program that can't be started, into a logged false.
QCoro::Task<bool> SystemProxyService::enableSystemProxy() {
    try {
        const bool ok = co_await enableSteps();
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("启用系统代理失败: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<bool> SystemProxyService::enableSteps() {
    lastFailureReason.reset();
    const QStringList services = co_await listNetworkServices();
    const int port = ProxyPortService::instance()->mixedPort();
    log(QStringLiteral("macOS 网络服务: [") + services.join(QStringLiteral(", ")) + QLatin1Char(']'));
    log(QStringLiteral("使用端口: %1").arg(port));
    if (services.isEmpty()) {
        log(QStringLiteral("无可用网络服务，跳过代理设置"));
        co_return false;
    }
    co_await reportPortToHost(port);
    // Must come before the address commands: once those have run, the snapshot would show our
    // address and the user's values would be lost.
    co_await keepUsersSettings(services, ourPorts());
    const NetworkSetup* setup = NetworkSetup::instance();
    // Each service counts as set until one of its address or switch-on commands fails.
    QSet<int> succeeded;
    for (int i = 0; i < services.size(); ++i)
        succeeded.insert(i);
    QList<SystemProxyCommandResult> results;
    const QStringList bypass = bypassDomains();

    // Address and bypass list are written before the switch-on step, which thus acts on the new
    // values. Each step covers the full service list, so a service whose address failed still gets
    // the later commands but stays out of succeeded.
    co_await runStep(
        stepOf(services, [&](const QString& s) { return setup->addressCommands(s, kHost, port); }), services,
        results, &succeeded,
        [](const QString& s) { return QStringLiteral("代理地址设置失败(%1): ").arg(s); });
    // No set is passed here, so a failed bypass command doesn't cost the service its success. It
    // still lands in results and therefore counts in classifyFailures.
    co_await runStep(stepOf(services, [&](const QString& s) { return setup->bypassCommands(s, bypass); }),
                     services, results, nullptr,
                     [](const QString&) { return QStringLiteral("bypass 设置失败: "); });
    co_await runStep(stepOf(services, [&](const QString& s) { return setup->switchOnCommands(s); }), services,
                     results, &succeeded,
                     [](const QString& s) { return QStringLiteral("代理启用失败(%1): ").arg(s); });

    QStringList setServices;
    for (int i = 0; i < services.size(); ++i) {
        if (succeeded.contains(i)) {
            setServices.append(services[i]);
            log(QStringLiteral("macOS 代理已启用: ") + services[i]);
        } else {
            log(QStringLiteral("macOS 代理失败: ") + services[i]);
        }
    }
    // One service that went through makes the whole enable a success. With three services and one
    // failure the log shows 2/3 and true is returned, without a password prompt or a diagnosis.
    if (!setServices.isEmpty()) {
        if (setServices.size() < services.size())
            log(QStringLiteral("部分接口失败，%1/%2 个成功: [%3]")
                    .arg(setServices.size())
                    .arg(services.size())
                    .arg(setServices.join(QStringLiteral(", "))));
        co_return true;
    }
    log(QStringLiteral("所有接口均设置失败"));
    if (classifyFailures(results) == SystemProxyFailureReason::notMacAdminUser) {
        log(QStringLiteral("🔐 命中权限锁指纹，尝试通过系统密码框提权重试..."));
        // The retry covers the full service list and uses the mixed port for SOCKS as well. True
        // means set, false means the user cancelled, and nullopt means the channel gave no usable
        // answer, which falls through to the diagnosis.
        const std::optional<bool> elevated = co_await callPrivilegedChannel(true, port, services, port);
        if (elevated && *elevated) {
            log(QStringLiteral("✅ 密码授权后代理启用成功"));
            lastFailureReason.reset();
            co_return true;
        }
        // A cancelled prompt returns before diagnoseFailure, so neither of its warnings is raised
        // after the user has just declined.
        if (elevated) {
            log(QStringLiteral("❎ 用户取消密码授权，不再弹引导对话框"));
            lastFailureReason = SystemProxyFailureReason::userCancelledElevation;
            co_return false;
        }
        log(QStringLiteral("⚠️ elevated 路径不可用，回退到旧诊断"));
    }
    co_await diagnoseFailure(results);
    co_return false;
}

QCoro::Task<> SystemProxyService::disableSystemProxyOrThrow() {
    // The result is read into a local before the throw: thrown straight after an awaited
    // condition, the exception's message outlived it (the compiler's coroutine frames leak it).
    const bool ok = co_await disableSystemProxy();
    if (!ok)
        throw std::runtime_error(kDisableFailed.toStdString());
}

QCoro::Task<bool> SystemProxyService::disableSystemProxy() {
    try {
        const bool ok = co_await disableSteps();
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("禁用系统代理失败: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<bool> SystemProxyService::disableSteps() {
    const QStringList services = co_await listNetworkServices();
    // Returns before the kept settings are loaded, so they stay on disk for a later switch-off.
    if (services.isEmpty())
        co_return true;
    const NetworkSetup* setup = NetworkSetup::instance();
    const QList<int> ports = ourPorts();
    const KeptProxySettings store;
    const KeptProxySettings::Services kept = store.load().value_or(KeptProxySettings::Services());

    // Read first: only what still points at this app's port is handed back, to the user's own
    // settings where they were kept.
    const Step reads = stepOf(services, [&](const QString& s) { return setup->readCommands(s); });
    const QList<ToolResult> read = co_await runAll(reads.commands);
    // One list of outputs per service, in the order of its read commands. A failed read leaves a
    // nullopt in its place, so the outputs after it keep their positions.
    QList<QList<std::optional<QString>>> outputs(services.size());
    for (int i = 0; i < read.size(); ++i)
        outputs[reads.owners[i]].append(read[i].ok() ? std::optional(QString::fromUtf8(read[i].stdoutData))
                                                     : std::nullopt);
    QSet<int> ours;
    // Follows the service index inside stepOf, which doesn't hand it to the lambda. It must go up
    // once per call, also when no commands result.
    int index = 0;
    const Step offs = stepOf(services, [&](const QString& s) {
        const std::optional<QStringList> mine =
            kept.contains(s) ? std::optional(kept.value(s)) : std::nullopt;
        QList<ToolCommand> commands = setup->handBackCommands(s, outputs[index], mine, kHost, ports);
        // An empty command list means the service no longer points at our ports, so it is left
        // alone and counts neither as success nor as failure.
        if (!commands.isEmpty())
            ours.insert(index);
        ++index;
        return commands;
    });
    // Starts from our services alone, so a non-empty set after the step means that at least one
    // was really handed back.
    QSet<int> succeeded = ours;
    QList<SystemProxyCommandResult> results;
    co_await runStep(offs, services, results, &succeeded,
                     [](const QString& s) { return QStringLiteral("代理禁用失败(%1): ").arg(s); });
    QStringList failed;
    // Collects the kept settings of services whose hand-back failed, so a later switch-off can
    // still restore them. If A and B were kept and only B fails, the file is rewritten with B
    // alone.
    KeptProxySettings::Services stillKept;
    for (int i = 0; i < services.size(); ++i) {
        if (!ours.contains(i))
            log(QStringLiteral("系统代理未指向本应用端口，保持不变: ") + services[i]);
        else if (succeeded.contains(i))
            log((kept.contains(services[i]) ? QStringLiteral("已恢复用户原有代理设置: ")
                                            : QStringLiteral("macOS 代理已禁用: ")) +
                services[i]);
        else {
            log(QStringLiteral("macOS 代理禁用失败: ") + services[i]);
            failed.append(services[i]);
            if (kept.contains(services[i]))
                stillKept.insert(services[i], kept.value(services[i]));
        }
    }
    // What was handed back, or changed by the user since, needs nothing kept any more.
    if (stillKept.isEmpty())
        store.remove();
    else if (stillKept != kept)
        store.save(stillKept);
    if (failed.isEmpty())
        co_return true;
    // The password prompt is reserved for the case where no service could be handed back and each
    // failed command shows the rights lock. With a partial success or another kind of failure the
    // result is simply false.
    if (!succeeded.isEmpty() || classifyFailures(results) != SystemProxyFailureReason::notMacAdminUser)
        co_return false;
    log(QStringLiteral("🔐 关闭代理命中权限锁，尝试通过系统密码框提权重试..."));
    // Only the failed services are sent. The ports are there to fill the signature, as the disable
    // branch of callPrivilegedChannel doesn't pass them on.
    const std::optional<bool> elevated =
        co_await callPrivilegedChannel(false, ports.first(), failed, ports.first());
    if (elevated && *elevated) {
        log(QStringLiteral("✅ 密码授权后代理关闭成功"));
        co_return true;
    }
    if (elevated)
        log(QStringLiteral("❎ 用户取消关闭授权，代理可能仍在系统偏好"));
    else
        log(QStringLiteral("⚠️ elevated 关闭路径不可用"));
    co_return false;
}

// Looks at failed commands only, so successes among them don't change the verdict. Codes 0, 14, 14
// with empty stderr give notMacAdminUser; 14 and 8 give invalidNetworkService; 14 and -1 give
// unknown.
SystemProxyFailureReason
SystemProxyService::classifyFailures(const QList<SystemProxyCommandResult>& results) {
    QList<SystemProxyCommandResult> failed;
    for (const auto& r : results)
        if (r.exitCode != 0)
            failed.append(r);
    if (failed.isEmpty())
        return SystemProxyFailureReason::success;
    bool allLocked = true, anyInvalid = false;
    for (const auto& r : failed) {
        // Code 14 counts as the lock only with blank stderr. A single failure that differs clears
        // allLocked for the whole run and so rules out the elevated retry.
        allLocked = allLocked && r.exitCode == 14 && r.stderrText.trimmed().isEmpty();
        anyInvalid = anyInvalid || r.exitCode == 8;
    }
    if (allLocked)
        return SystemProxyFailureReason::notMacAdminUser;
    return anyInvalid ? SystemProxyFailureReason::invalidNetworkService : SystemProxyFailureReason::unknown;
}

QCoro::Task<> SystemProxyService::diagnoseFailure(QList<SystemProxyCommandResult> results) {
    const SystemProxyFailureReason raw = classifyFailures(results);
    SystemProxyFailureReason final = raw;
    if (raw == SystemProxyFailureReason::notMacAdminUser) {
        // Exit codes can't tell a user without admin rights from an admin whose process lacks
        // root, so group membership decides. If the probe gives no answer, the raw reason stands.
        const std::optional<bool> admin = co_await isAdminUser();
        if (admin && *admin)
            final = SystemProxyFailureReason::needsRootElevation;
    }
    lastFailureReason = final;
    QString line = QStringLiteral("诊断结果: ") + systemProxyFailureReasonName(final);
    if (final != raw)
        line += QStringLiteral(" (raw=%1, admin 组探测确认是 admin)").arg(systemProxyFailureReasonName(raw));
    log(line);
    // Two reasons raise a warning on the bus; for the others the log line and lastFailureReason
    // are the whole outcome.
    if (final == SystemProxyFailureReason::notMacAdminUser) {
        log(QStringLiteral("⚠️ 检测到非管理员账号，无法修改系统代理"));
        CoreWarningBus::instance()->emitMacSystemProxyNoAdmin();
    } else if (final == SystemProxyFailureReason::needsRootElevation) {
        log(QStringLiteral("⚠️ admin 用户但进程缺 root —— networksetup 在 macOS 14+ 要求 "
                           "SystemConfiguration "
                           "写权限，建议切换 TUN 模式"));
        CoreWarningBus::instance()->emitMacSystemProxyNeedsRoot();
    }
}

// Nullopt means the probe itself failed, which diagnoseFailure must not mistake for a user who
// isn't an admin.
QCoro::Task<std::optional<bool>> SystemProxyService::isAdminUser() {
    try {
        const NetworkSetup* setup = NetworkSetup::instance();
        const ToolCommand id = setup->groupsCommand();
        const ToolResult r =
            co_await ToolRunner::instance()->run(id.program, id.arguments, kCommandTimeoutMs);
        // Caught by the handler below, so a program that can't start also ends as nullopt.
        if (!r.started)
            throw std::runtime_error(("cannot start " + id.program).toStdString());
        if (r.exitCode != 0 || r.timedOut) {
            log(QStringLiteral("admin 探测 exit=%1, stderr=%2")
                    .arg(r.exitCode)
                    .arg(QString::fromUtf8(r.stderrData)));
            co_return std::nullopt;
        }
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        const QStringList groups =
            QString::fromUtf8(r.stdoutData).trimmed().split(blanks, Qt::SkipEmptyParts);
        // Whole names are compared: a user in _lpadmin does not match admin. Empty output splits
        // into no groups and gives false.
        for (const QString& g : setup->adminGroups())
            if (groups.contains(g))
                co_return true;
        co_return false;
    } catch (const std::exception& e) {
        log(QStringLiteral("admin 探测异常: ") + errorText(e));
        co_return std::nullopt;
    }
}

// Asks the host to repeat the change with administrator rights. True means done, false means the
// user cancelled, and nullopt covers a channel without a handler and other errors, so callers can
// tell a refusal from a route that didn't work.
QCoro::Task<std::optional<bool>>
SystemProxyService::callPrivilegedChannel(bool enable, int port, QStringList services, int socksPort) {
    QVariantMap args{{QStringLiteral("services"), services}};
    QString method = QStringLiteral("disableProxyElevated");
    // Switching off sends the services alone; host, ports and bypass list are added just for
    // switching on.
    if (enable) {
        method = QStringLiteral("setProxyElevated");
        args.insert(QStringLiteral("host"), kHost);
        args.insert(QStringLiteral("port"), port);
        args.insert(QStringLiteral("socks"), socksPort);
        args.insert(QStringLiteral("bypass"), bypassDomains());
    }
    const MethodResponse reply = co_await PrivilegedChannel::instance()->invoke(method, args);
    switch (reply.kind) {
    case MethodResponse::Kind::success:
        co_return true;
    case MethodResponse::Kind::notImplemented:
        log(QStringLiteral("privileged_proxy channel 未注册"));
        co_return std::nullopt;
    case MethodResponse::Kind::error:
        break;
    }
    // The error code is the sole sign of a cancel. Any other code ends as nullopt, which lets an
    // enable go on to its diagnosis.
    if (reply.errorCode == QLatin1String("cancelled")) {
        log(QStringLiteral("用户在密码框按了取消"));
        co_return false;
    }
    log(QStringLiteral("elevated 调用失败: code=%1 message=%2").arg(reply.errorCode, reply.errorMessage));
    co_return std::nullopt;
}
