#include "core/MihomoCoreService.h"
#include "core/ControllerReplies.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/ConfigHandoff.h"
#include "base/DelayOrQuit.h"
#include "coreconfig/ControllerEndpoint.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPromise>
#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {
const QString tag = QStringLiteral("[MihomoCoreService] ");

void log(const QString& line) {
    appLog(tag + line);
}

// The core writes logfmt lines (msg="..."); a reason taken from such a line ends before the quote.
QString reasonIn(const QString& line, const QString& captured) {
    QString reason = captured.trimmed();
    if (line.contains(QLatin1String("msg=\"")) && reason.endsWith(QLatin1Char('"')))
        reason.chop(1);
    return reason.trimmed();
}

const QString kQuittingLine = QStringLiteral("应用正在退出，不再启动内核");

std::runtime_error error(const QString& message) {
    return std::runtime_error(message.toStdString());
}

} // namespace

// One start of the core: its generation (set once the hand-off is written), output buffers and
// whether the client itself killed it.
struct MihomoCoreService::Run {
    qint64 generation = -1;
    qint64 startedAtMs = 0;
    QString stderrText;
    QByteArray stdoutPartial;
    QByteArray stderrPartial;
    bool killedByClient = false;
    std::optional<int> earlyExit; // exited before the exit watcher was attached
    bool watching = false;
};

void OneShotSignal::complete(bool value) {
    if (m_value)
        return;
    m_value = value;
    emit completed(value);
}

QCoro::Task<std::optional<bool>> OneShotSignal::wait(int timeoutMs) {
    if (m_value)
        co_return m_value;
    QPointer<OneShotSignal> self(this);
    const auto got = co_await qCoro(this, &OneShotSignal::completed, std::chrono::milliseconds(timeoutMs));
    if (got)
        co_return *got;
    co_return std::nullopt;
}

MihomoCoreService::MihomoCoreService(const CoreProcessServices& services)
    : m_services(services), m_readySignal(std::make_unique<OneShotSignal>()), m_crashTracker(services.clock),
      m_logWindowEnd(services.clock.nowMs()) {}

MihomoCoreService::~MihomoCoreService() {
    if (m_process) {
        disconnect(m_process.get(), nullptr, this, nullptr);
        m_process->kill();
    }
    wipeHandoff();
}

bool MihomoCoreService::initHome(const Json& homeInfo) {
    m_homeDir = QString::fromStdString(homeInfo.value("home-dir", std::string()));
    QDir().mkpath(m_homeDir);
    log(QStringLiteral("init homeDir: ") + m_homeDir);
    return true;
}

void MihomoCoreService::wipeHandoff() {
    if (!m_handoffBytes.isEmpty()) {
        m_handoffBytes.detach();
        std::memset(m_handoffBytes.data(), 0, size_t(m_handoffBytes.size()));
    }
    m_handoffBytes = QByteArray();
}

// A waiter resumed by the old signal may renew it while the old one is still telling its
// waiters, so the old one goes once control is back in the event loop.
void MihomoCoreService::renewReadySignal() {
    m_readySignal.release()->deleteLater();
    m_readySignal = std::make_unique<OneShotSignal>();
}

void MihomoCoreService::failPendingReady() {
    m_readySignal->complete(false);
}

// ---- configuration changes ----

QCoro::Task<QString> MihomoCoreService::setupConfig(QByteArray bytes) {
    while (m_pendingSetup) {
        QFuture<QString> pending = *m_pendingSetup;
        try {
            co_await pending;
        } catch (...) {
        }
    }
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    m_pendingSetup = promise->future();
    QString result;
    try {
        result = co_await applyConfig(std::move(bytes));
    } catch (const std::exception& e) {
        promise->addResult(errorText(e));
        promise->finish();
        m_pendingSetup.reset();
        throw;
    }
    promise->addResult(result);
    promise->finish();
    m_pendingSetup.reset();
    co_return result;
}

QCoro::Task<QString> MihomoCoreService::applyConfig(QByteArray bytes) {
    // Opening and checking a configuration of megabytes takes longer than a frame lasts.
    auto checking = runOnWorker([bytes] {
        PreValidation check = preValidateConfig(bytes);
        QByteArray print;
        if (check.error.isEmpty())
            print = fingerprintOf(*check.text);
        check.text.reset();
        return std::pair{std::move(check), std::move(print)};
    });
    const std::pair<PreValidation, QByteArray> checked = co_await std::move(checking);
    const PreValidation& check = checked.first;
    if (!check.error.isEmpty()) {
        log(QStringLiteral("❌ 配置预验证失败: ") + check.error);
        co_return QStringLiteral("[preValidate] ") + check.error;
    }
    const QByteArray& print = checked.second;
    if (m_process) {
        bool unchanged = false;
        if (m_configFingerprint == print)
            unchanged = co_await isConfigUnchangedAndAlive();
        if (unchanged) {
            log(QStringLiteral("配置未变（%1B），跳过重启").arg(bytes.size()));
            co_return QString();
        }
        log(QStringLiteral("配置变更，重启核心以应用新密文"));
        co_await stop();
    }
    m_handoffBytes = QByteArray(bytes.constData(), bytes.size());
    m_configFingerprint = print;
    try {
        co_await start();
    } catch (...) {
        wipeHandoff();
        m_configFingerprint.reset();
        if (m_process) {
            disconnect(m_process.get(), nullptr, this, nullptr);
            m_process->kill();
            m_process.release()->deleteLater();
        }
        throw;
    }
    co_return QString();
}

QCoro::Task<bool> MihomoCoreService::isConfigUnchangedAndAlive() {
    const ControllerReply reply =
        co_await m_http.request("GET", QStringLiteral("/version"), {}, timing.aliveCheckTimeoutMs);
    co_return reply.completed&& reply.status == 200;
}

PreValidation MihomoCoreService::preValidateConfig(const QByteArray& bytes) {
    try {
        if (bytes.isEmpty())
            return {QStringLiteral("配置为空"), std::nullopt};
        // The core reads a key frame and a cipher frame; anything else would reach it in clear
        // (and be refused by it, counting as a crash).
        const bool keyFrame = bytes.size() >= OrvaneHandoff::keyFrameSize && bytes.startsWith("OVKH");
        if (!keyFrame || !OrvaneCrypto::isEncrypted(bytes.mid(OrvaneHandoff::keyFrameSize)))
            return {QStringLiteral("配置未加密（缺少 OVKH 首帧或 ORVN 密文），拒绝交给核心"), std::nullopt};
        QByteArray text;
        try {
            // Opened as the core opens it: the key frame checked, the key taken from it. The
            // megabytes are checked as UTF-8, not turned into UTF-16.
            text = OrvaneHandoff::open(bytes, OrvaneHandoff::authKey());
            if (!text.isValidUtf8())
                throw HandoffFormatError("invalid UTF-8");
        } catch (const std::exception& e) {
            return {QStringLiteral("加密配置解密失败: ") + errorText(e), std::nullopt};
        }
        // A text that names a port is never blank.
        if (text.contains("port"))
            return {QString(), text};
        if (QString::fromUtf8(text).trimmed().isEmpty())
            return {QStringLiteral("配置为空"), std::nullopt};
        return {QStringLiteral("配置缺少必要字段: mixed-port 或 port"), std::nullopt};
    } catch (const std::exception& e) {
        return {QStringLiteral("配置预验证异常: ") + errorText(e), std::nullopt};
    }
}

QByteArray MihomoCoreService::fingerprintOf(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// ---- start ----

QCoro::Task<> MihomoCoreService::start() {
    if (m_quitting) {
        log(kQuittingLine);
        throw error(kQuittingLine);
    }
    if (m_starting) {
        log(QStringLiteral("已有启动任务进行中"));
        co_return;
    }
    if (m_crashTracker.isCrashLoop()) {
        const int count = m_crashTracker.consecutiveCrashes();
        log(QStringLiteral("⛔ 核心已连续崩溃 %1 次，暂停启动（5分钟后自动重置，或更新核心/配置后重试）")
                .arg(count));
        throw error(QStringLiteral("核心连续崩溃 %1 次，请检查核心版本或配置是否正确").arg(count));
    }
    m_starting = true;
    try {
        if (m_process)
            co_await stop();
        if (m_readySignal->isCompleted())
            renewReadySignal();
        m_controllerBindError.reset();
        m_lastFatalLine.reset();

        m_corePath = co_await resolveCorePath();
        log(QStringLiteral("内核路径: ") + m_corePath);
        if (!QFileInfo::exists(m_corePath))
            throw error(QStringLiteral("mihomo 二进制文件不存在: ") + m_corePath);

        const QStringList versionArgs = {QStringLiteral("-v")};
        const ToolResult version =
            co_await m_services.tools.run(m_corePath, versionArgs, timing.versionTimeoutMs);
        if (!version.started) {
            log(QStringLiteral("ProcessException 详情: errorCode=-1, message=start failed, executable=") +
                m_corePath);
            log(QStringLiteral("获取内核版本失败: cannot start ") + m_corePath);
        } else if (const QString v = QString::fromUtf8(version.stdoutData).trimmed(); !v.isEmpty()) {
            log(QStringLiteral("内核版本: ") + v);
        }

        if (m_handoffBytes.isEmpty())
            throw error(QStringLiteral("配置字节为空，无法启动核心"));

        const bool portFreed = co_await freeControllerPort(m_corePath);
        if (!portFreed) {
            const int port = ControllerEndpoint::port();
            const std::optional<int> spare = co_await allocateSparePort();
            if (spare && rewriteControllerPort(*spare)) {
                ControllerEndpoint::setOverridePort(*spare);
                log(QStringLiteral("🔀 API 端口 %1 被外部进程占用，切换到备用端口 %2").arg(port).arg(*spare));
            } else {
                log(QStringLiteral("⚠️ 备用端口切换失败，仍尝试在 %1 启动").arg(port));
            }
        }

        const QStringList arguments = {QStringLiteral("-d"), m_homeDir, QStringLiteral("-f"),
                                       QStringLiteral("-")};
        log(QStringLiteral("启动 (stdin 传入 %1B 密文): %2 %3")
                .arg(m_handoffBytes.size())
                .arg(m_corePath, arguments.join(QLatin1Char(' '))));
        const QMap<QString, QString> environment = {
            {QStringLiteral("GOTRACEBACK"), QStringLiteral("none")},
            {QStringLiteral("GODEBUG"), QStringLiteral("panicnil=1")},
            {QStringLiteral("ORVANE_EPHEMERAL"), QStringLiteral("1")}};
        // Quitting may have begun while this start waited: a core spawned now would outlive the app.
        if (m_quitting) {
            log(kQuittingLine);
            throw error(kQuittingLine);
        }
        SpawnResult spawned = co_await m_services.tools.spawn(m_corePath, arguments, environment);
        if (m_quitting && spawned.process) {
            spawned.process->kill();
            spawned.process.release()->deleteLater();
            log(kQuittingLine);
            throw error(kQuittingLine);
        }
        if (!spawned.process) {
            log(QStringLiteral("ProcessException 详情: errorCode=%1, message=%2, executable=%3")
                    .arg(spawned.errorCode)
                    .arg(spawned.error, m_corePath));
            throw error(spawned.error);
        }
        m_process = std::move(spawned.process);
        auto run = std::make_shared<Run>();
        m_run = run;
        run->startedAtMs = m_services.clock.nowMs();
        m_logLineCount = 0;
        m_suppressedLineCount = 0;
        m_logWindowEnd = m_services.clock.nowMs() + timing.logWindowMs;
        // Output and exit are watched from the spawn on, so nothing the core says early is lost.
        attachOutput(run);

        connect(m_process.get(), &ChildProcess::stdinFailed, this, [this, run](const QString& why) {
            if (m_run != run || !m_process)
                return;
            log(QStringLiteral("stdin pipe 异常: %1，强制终止进程").arg(why));
            run->killedByClient = true;
            m_process->kill();
            failPendingReady();
        });
        const bool written =
            m_process->writeStdin(m_handoffBytes) && co_await m_process->finishStdin(timing.stdinTimeoutMs);
        if (!written) {
            const QString why = m_process ? m_process->errorString() : QStringLiteral("process gone");
            log(QStringLiteral("写 stdin 失败: %1，终止进程").arg(why));
            run->killedByClient = true;
            if (m_process)
                m_process->kill();
            failPendingReady();
            throw error(QStringLiteral("写配置到 mihomo stdin 失败: ") + why);
        }
        run->generation = ++m_generation;
        run->watching = true;
        if (run->earlyExit)
            onExit(run, *run->earlyExit);

        log(QStringLiteral("等待 HTTP API 就绪..."));
        co_await waitApiReady();
        m_readySignal->complete(true);
        log(QStringLiteral("mihomo 启动成功，API 就绪"));
        m_starting = false;
    } catch (const std::exception& e) {
        log(QStringLiteral("启动失败: ") + errorText(e));
        failPendingReady();
        m_starting = false;
        throw;
    }
}

QCoro::Task<> MihomoCoreService::waitApiReady() {
    for (int attempt = 1; attempt <= timing.apiTries; ++attempt) {
        if (m_quitting) {
            log(kQuittingLine);
            throw error(kQuittingLine);
        }
        if (m_controllerBindError)
            throw error(QStringLiteral("mihomo REST API 监听失败: ") + *m_controllerBindError);
        if (!m_process)
            throw error(QStringLiteral("mihomo 进程已退出，API 未就绪"));
        const ControllerReply reply =
            co_await m_http.request("GET", QStringLiteral("/version"), {}, timing.apiTryTimeoutMs);
        if (reply.completed && reply.status == 200) {
            QString version = QStringLiteral("unknown");
            try {
                version = coreReply::versionOf(reply.document());
            } catch (const std::exception&) {
            }
            log(QStringLiteral("API 就绪（第%1次尝试），版本: %2").arg(attempt).arg(version));
            co_return;
        }
        if (reply.completed && (reply.status == 401 || reply.status == 403))
            throw error(QStringLiteral("端口 %1 已被其他 mihomo 实例占用（API 鉴权失败 %2）")
                            .arg(ControllerEndpoint::port())
                            .arg(reply.status));
        // The pause ends when the quit's stop begins: the main loop ends with that stop, and a
        // pause left on its timer would never finish, nor would the connect waiting on this start.
        if (!m_quitting)
            co_await qCoro(this, &MihomoCoreService::quitBegun,
                           std::chrono::milliseconds(timing.apiRetryDelayMs));
    }
    throw error(QStringLiteral("mihomo HTTP API 启动超时（约26000ms / 20次尝试）"));
}

// ---- output ----

void MihomoCoreService::attachOutput(const std::shared_ptr<Run>& run) {
    connect(m_process.get(), &ChildProcess::stdoutData, this,
            [this, run](const QByteArray& data) { onOutput(run, data, false); });
    connect(m_process.get(), &ChildProcess::stderrData, this,
            [this, run](const QByteArray& data) { onOutput(run, data, true); });
    connect(m_process.get(), &ChildProcess::exited, this, [this, run](int code) {
        // Lines without a final line break still count.
        if (!run->stdoutPartial.isEmpty())
            onOutput(run, "\n", false);
        if (!run->stderrPartial.isEmpty())
            onOutput(run, "\n", true);
        if (!run->watching) {
            run->earlyExit = code;
            return;
        }
        onExit(run, code);
    });
}

void MihomoCoreService::onOutput(const std::shared_ptr<Run>& run, const QByteArray& data, bool isStderr) {
    QByteArray& partial = isStderr ? run->stderrPartial : run->stdoutPartial;
    partial += data;
    const int last = int(partial.lastIndexOf('\n'));
    if (last < 0)
        return;
    const QByteArray complete = partial.left(last);
    partial.remove(0, last + 1);
    // Malformed UTF-8 becomes replacement characters rather than dropping the line.
    for (const QString& raw : QString::fromUtf8(complete).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (isStderr) {
            run->stderrText += line + QLatin1Char('\n');
            logThroughLimiter(QStringLiteral("[mihomo stderr]"), line);
        } else if (run == m_run) {
            handleStdoutLine(line);
        } else {
            logThroughLimiter(QStringLiteral("[mihomo stdout]"), line);
        }
    }
}

void MihomoCoreService::handleStdoutLine(const QString& line) {
    scanTunLines(line);
    scanControllerBindError(line);
    if (line.contains(QLatin1String("level=fatal")))
        m_lastFatalLine = line;
    logThroughLimiter(QStringLiteral("[mihomo stdout]"), line);
}

bool MihomoCoreService::isImportantCoreLine(const QString& line) {
    static const QStringList marks = {QStringLiteral("[TUN]"),       QStringLiteral("level=warning"),
                                      QStringLiteral("level=error"), QStringLiteral("level=fatal"),
                                      QStringLiteral("panic:"),      QStringLiteral("runtime error:")};
    for (const QString& mark : marks) {
        if (line.contains(mark))
            return true;
    }
    return false;
}

void MihomoCoreService::logThroughLimiter(const QString& prefix, const QString& line) {
    const qint64 now = m_services.clock.nowMs();
    if (now > m_logWindowEnd) {
        if (m_suppressedLineCount > 0)
            appLog(prefix + QStringLiteral(" [限流] 上一分钟抑制了 %1 条日志").arg(m_suppressedLineCount));
        m_logLineCount = 0;
        m_suppressedLineCount = 0;
        m_logWindowEnd = now + timing.logWindowMs;
    }
    if (isImportantCoreLine(line)) {
        appLog(prefix + QLatin1Char(' ') + line);
        return;
    }
    if (m_logLineCount < timing.logLinesPerWindow) {
        ++m_logLineCount;
        appLog(prefix + QLatin1Char(' ') + line);
        return;
    }
    ++m_suppressedLineCount;
}

void MihomoCoreService::scanControllerBindError(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral("External controller listen error:\\s*(.+)"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return;
    m_controllerBindError = reasonIn(line, match.captured(1));
    log(QStringLiteral("❌ external-controller 绑定失败，终止本次启动（不再等 API 超时）: ") +
        *m_controllerBindError);
    killForStart(QStringLiteral("bind"));
}

void MihomoCoreService::killForStart(const QString&) {
    if (!m_process)
        return;
    // The client's own kill: not a crash, and nothing for the antivirus dialog.
    if (m_run)
        m_run->killedByClient = true;
    m_process->kill();
}

void MihomoCoreService::scanTunLines(const QString& line) {
    static const QRegularExpression listening(
        QStringLiteral("\\[TUN\\]\\s+Tun adapter listening at:\\s*([^\\s(]+)\\("));
    static const QRegularExpression refused(QStringLiteral("Start TUN listening error:\\s*(.+)"));
    for (auto it = listening.globalMatch(line); it.hasNext();) {
        const QString device = it.next().captured(1);
        log(QStringLiteral("✅ TUN device 由 mihomo 自动分配: ") + device);
        if (!device.isEmpty())
            m_tunDevice = device;
        if (m_tunListenerSignal)
            m_tunListenerSignal->complete(true);
    }
    for (auto it = refused.globalMatch(line); it.hasNext();) {
        const QString reason = reasonIn(line, it.next().captured(1));
        log(QStringLiteral(
                "❌ TUN 启动失败: %1 （macOS/Linux 升级后 setuid/cap_net_admin 多被抹掉，触发重授权流程）")
                .arg(reason));
        if (m_tunListenerSignal)
            m_tunListenerSignal->complete(false);
        m_services.warnings.emitTunStartFailed(m_corePath, reason);
    }
}

void MihomoCoreService::armTunListenerSignal() {
    if (m_tunListenerSignal)
        m_tunListenerSignal->complete(false);
    m_tunListenerSignal = std::make_unique<OneShotSignal>();
    m_tunDevice.clear();
}

QCoro::Task<std::optional<bool>> MihomoCoreService::waitTunListener() {
    if (!m_tunListenerSignal)
        co_return std::nullopt;
    const auto value = co_await m_tunListenerSignal->wait(timing.tunListenerWaitMs);
    if (!value)
        log(QStringLiteral("⏰ 等待 TUN listener 启动信号超时（3000ms）"));
    co_return value;
}

// ---- exit ----

void MihomoCoreService::onExit(const std::shared_ptr<Run>& run, int exitCode) {
    const qint64 elapsed = m_services.clock.nowMs() - run->startedAtMs;
    log(QStringLiteral("进程退出，退出码: %1, 运行时长: %2ms").arg(exitCode).arg(elapsed));
    if (run->generation != m_generation || run != m_run) {
        log(QStringLiteral("旧进程退出，跳过"));
        return;
    }
    if (m_process) {
        disconnect(m_process.get(), nullptr, this, nullptr);
        m_process.release()->deleteLater();
    }
    if (run->killedByClient) {
        log(QStringLiteral("本次退出由客户端终止，不计为崩溃"));
        return;
    }
    if (elapsed < timing.crashWindowMs && exitCode != 0) {
        m_crashTracker.recordCrash();
        log(QStringLiteral("⚠️ 核心崩溃 (连续第 %1 次, exitCode=%2, %3ms)")
                .arg(m_crashTracker.consecutiveCrashes())
                .arg(exitCode)
                .arg(elapsed));
        const QString corePath = m_corePath;
        const std::optional<QString> fatal = m_lastFatalLine;
        QPointer<MihomoCoreService> self(this);
        const int delay = timing.crashStderrDelayMs;
        startDetached(tag + QStringLiteral("崩溃告警失败: "),
                      [self, run, corePath, elapsed, exitCode, fatal, delay]() -> QCoro::Task<> {
                          co_await delayMs(delay);
                          if (!self)
                              co_return;
                          const QString text = run->stderrText.trimmed();
                          self->emitCrashWarning(corePath, elapsed, exitCode, fatal,
                                                 text.isEmpty() ? std::nullopt
                                                                : std::optional<QString>(text));
                      });
    } else if (exitCode == 0) {
        m_crashTracker.reset();
    }
}

CoreWarningType MihomoCoreService::classifyCrash(int exitCode, const std::optional<QString>& fatal,
                                                 const std::optional<QString>& stderrText) {
    const QString text =
        (stderrText.value_or(QString()) + QLatin1Char('\n') + fatal.value_or(QString())).toLower();
    if (text.contains(QLatin1String("parse config error")) || text.contains(QLatin1String("level=fatal")))
        return CoreWarningType::configParseError;
    if (exitCode == -6) {
        const std::optional<int> major = CoreWarningBus::macOsMajorVersion();
        if (major && *major < 11)
            return CoreWarningType::osVersionUnsupported;
    }
    if (exitCode == -9)
        return CoreWarningType::antivirusBlocked;
    if (stderrText) {
        const QString err = stderrText->toLower();
        if (err.contains(QLatin1String("unsupported macos")) ||
            err.contains(QLatin1String("requires macos")) ||
            err.contains(QLatin1String("incompatible platform")))
            return CoreWarningType::osVersionUnsupported;
    }
    return CoreWarningType::unknownCrash;
}

void MihomoCoreService::emitCrashWarning(const QString& corePath, qint64 elapsedMs, int exitCode,
                                         const std::optional<QString>& fatal,
                                         const std::optional<QString>& stderrText) {
    Json payload = {{"corePath", corePath.toStdString()}, {"exitCode", exitCode}, {"elapsedMs", elapsedMs}};
    if (stderrText)
        payload["stderr"] = stderrText->toStdString();
    if (fatal)
        payload["fatal"] = fatal->toStdString();
    m_services.warnings.send({classifyCrash(exitCode, fatal, stderrText), payload});
}

// ---- stop ----

QCoro::Task<bool> MihomoCoreService::stop() {
    return stopWithin(timing.tunCloseTimeoutMs, timing.stopTermWaitMs, timing.stopKillWaitMs);
}

QCoro::Task<bool> MihomoCoreService::stopForQuit() {
    // From here on no start may spawn a core: one still under way refuses at its next step.
    m_quitting = true;
    emit quitBegun();
    return stopWithin(timing.quitTunCloseTimeoutMs, timing.quitTermWaitMs, timing.quitKillWaitMs);
}

QCoro::Task<bool> MihomoCoreService::stopWithin(int tunCloseMs, int termWaitMs, int killWaitMs) {
    ++m_generation;
    co_await closeTunGracefully(tunCloseMs);
    if (m_process) {
        std::unique_ptr<ChildProcess> process = std::move(m_process);
        try {
            process->terminate();
            const bool exited = co_await process->waitForExit(termWaitMs);
            if (!exited) {
                log(QStringLiteral("等待进程退出超时，升级到 SIGKILL"));
                process->kill();
                co_await process->waitForExit(killWaitMs);
            }
        } catch (...) {
        }
        disconnect(process.get(), nullptr, this, nullptr);
        process.release()->deleteLater();
    }
    wipeHandoff();
    m_configFingerprint.reset();
    renewReadySignal();
    co_return true;
}

QCoro::Task<> MihomoCoreService::closeTunGracefully(int timeoutMs) {
    if (!m_process)
        co_return;
    try {
        const ControllerReply reply =
            co_await m_http.request("PATCH", QStringLiteral("/configs"), R"({"tun":{"enable":false}})",
                                    timeoutMs >= 0 ? timeoutMs : timing.tunCloseTimeoutMs);
        if (!reply.completed) {
            log(QStringLiteral("TUN 优雅关闭失败（忽略）: ") + reply.error);
        } else if (reply.status == 200 || reply.status == 204) {
            log(QStringLiteral("✅ TUN 优雅关闭请求已发送"));
            // Cut short by a quit: a stop under way then (a sign-out's) would wait here on a main
            // loop that has ended.
            co_await delayMsOrUntilQuit(timing.tunCloseSettleMs);
        } else {
            log(QStringLiteral("TUN 优雅关闭：API 返回 %1（忽略）").arg(reply.status));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("TUN 优雅关闭失败（忽略）: ") + errorText(e));
    }
}
