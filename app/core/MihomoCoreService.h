#pragma once

#include "base/AppWide.h"

#include "base/Json.h"
#include "core/ControllerHttp.h"
#include "core/CoreWarningBus.h"
#include "platform/ToolRunner.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// Bounds of the core's lifecycle; tests shorten them.
struct CoreTiming {
    int apiTries = 20;
    int apiTryTimeoutMs = 1000;
    int apiRetryDelayMs = 300;
    int portTries = 10;
    int portRetryDelayMs = 200;
    int versionTimeoutMs = 10000;
    int stdinTimeoutMs = 5000;
    int tunCloseTimeoutMs = 2000;
    int tunCloseSettleMs = 150;
    int stopTermWaitMs = 5000;
    int stopKillWaitMs = 2000;
    // Quitting must finish inside the app's quit watchdog (3 s), the core within about 1 s.
    int quitTunCloseTimeoutMs = 300;
    int quitTermWaitMs = 500;
    int quitKillWaitMs = 300;
    int crashWindowMs = 10000;
    int crashStderrDelayMs = 50;
    int logWindowMs = 60000;
    int logLinesPerWindow = 10;
    int tunListenerWaitMs = 3000;
    int aliveCheckTimeoutMs = 500;
};

// A one-shot truth value that coroutines can wait for.
class OneShotSignal : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_value.has_value(); }
    std::optional<bool> value() const { return m_value; }
    void complete(bool value);
    // The value, or none when the time ran out first.
    QCoro::Task<std::optional<bool>> wait(int timeoutMs);

signals:
    void completed(bool value);

private:
    std::optional<bool> m_value;
};

struct PreValidation {
    QString error;                  // empty: valid
    std::optional<QByteArray> text; // the opened configuration, valid UTF-8
};

// The one child process of the proxy core: start with the hand-off on stdin, readiness, output
// scan, exit watch, configuration changes, stop.
class MihomoCoreService : public QObject, public AppWide<MihomoCoreService> {
    Q_OBJECT
public:
    static constexpr const char* kInstalledByStartup = "MihomoCoreService";
    MihomoCoreService();
    ~MihomoCoreService() override;

    CoreTiming timing;

    bool initHome(const Json& homeInfo);
    QString homeDir() const { return m_homeDir; }
    QCoro::Task<QString> setupConfig(QByteArray bytes);
    QCoro::Task<> start();
    QCoro::Task<bool> stop();
    // The quit path: the same steps within a budget that fits the app's quit watchdog. No core
    // starts after it, not even one whose start was already under way.
    QCoro::Task<bool> stopForQuit();
    QCoro::Task<> closeTunGracefully(int timeoutMs = -1);
    QCoro::Task<> waitApiReady();
    QCoro::Task<bool> isConfigUnchangedAndAlive();
    static PreValidation preValidateConfig(const QByteArray& bytes);
    // Equal fingerprints count as the same configuration.
    static QByteArray fingerprintOf(const QByteArray& text);
    void forgetAppliedConfig() { m_configFingerprint.reset(); }

    void armTunListenerSignal();
    QCoro::Task<std::optional<bool>> waitTunListener();
    QString tunDevice() const { return m_tunDevice; }

    bool hasProcess() const { return m_process != nullptr; }
    bool isReadyCompleted() const { return m_readySignal->isCompleted(); }
    OneShotSignal* readySignal() const { return m_readySignal.get(); }
    QString corePath() const { return m_corePath; }
    int crashCount() const { return m_crashTracker.consecutiveCrashes(); }
    CoreCrashTracker& crashTracker() { return m_crashTracker; }
    const QByteArray& handoffBytes() const { return m_handoffBytes; }
    ControllerHttp& http() { return m_http; }

signals:
    // The quit's stop has begun: a start still under way ends at its next step.
    void quitBegun();

public:
    // Executable resolution, checks and version.
    static QString machineArch();
    static QString archFromMachine(const QString& machine);
    static QString coreFileName();
    static QString shippedCorePath();
    static QString installedCorePath(const QString& fileName);
    static QCoro::Task<QString> resolveCorePath();
    static QCoro::Task<std::optional<QString>> validateCoreExecutable(QString path, QString arch);
    // The check of a file's first bytes (at most 512) for the expected system and architecture.
    static std::optional<QString> validateCoreHeader(const QByteArray& header, const QString& expectedOs,
                                                     const QString& arch);
    static std::optional<QString> versionFromOutput(const QString& output);
    static QCoro::Task<std::optional<QString>> readCoreVersion(QString path);
    static QCoro::Task<bool> hasSetuidRoot(QString path);
    static QCoro::Task<bool> isInstalledCoreUsable(QString shippedPath, QString installedPath);
    static QCoro::Task<std::optional<QString>> findUsableInstalledCore(QString shippedPath, QString fileName);
    static QCoro::Task<> removeOldUserCores();

    // Crashes.
    static CoreWarningType classifyCrash(int exitCode, const std::optional<QString>& fatal,
                                         const std::optional<QString>& stderrText);
    void emitCrashWarning(const QString& corePath, qint64 elapsedMs, int exitCode,
                          const std::optional<QString>& fatal, const std::optional<QString>& stderrText);
    static bool isImportantCoreLine(const QString& line);

    // Controller port recovery.
    QCoro::Task<bool> freeControllerPort(QString corePath);
    QCoro::Task<> logPortHolder(int port);
    static QCoro::Task<std::optional<int>> allocateSparePort();
    bool rewriteControllerPort(int port);
    // The configuration text with every top-level external-controller line set to the port.
    static QString withControllerPort(QString text, int port);

private:
    struct Run;
    QCoro::Task<QString> applyConfig(QByteArray bytes);
    QCoro::Task<bool> stopWithin(int tunCloseMs, int termWaitMs, int killWaitMs);
    void attachOutput(const std::shared_ptr<Run>& run);
    void onOutput(const std::shared_ptr<Run>& run, const QByteArray& data, bool isStderr);
    void handleStdoutLine(const QString& line);
    void logThroughLimiter(const QString& prefix, const QString& line);
    void scanControllerBindError(const QString& line);
    void scanTunLines(const QString& line);
    void onExit(const std::shared_ptr<Run>& run, int exitCode);
    void killForStart(const QString& why);
    void failPendingReady();
    void renewReadySignal();
    void wipeHandoff();

    static inline MihomoCoreService* s_instance = nullptr;

    std::unique_ptr<ChildProcess> m_process;
    std::shared_ptr<Run> m_run;
    std::unique_ptr<OneShotSignal> m_readySignal;
    std::unique_ptr<OneShotSignal> m_tunListenerSignal;
    QString m_tunDevice;
    bool m_starting = false;
    // Set once the app quits (stopForQuit); a start refuses from then on.
    bool m_quitting = false;
    qint64 m_generation = 0;
    CoreCrashTracker m_crashTracker;
    QString m_homeDir;
    QByteArray m_handoffBytes;
    std::optional<QByteArray> m_configFingerprint;
    std::optional<QFuture<QString>> m_pendingSetup;
    QString m_corePath;
    std::optional<QString> m_controllerBindError;
    std::optional<QString> m_lastFatalLine;
    int m_logLineCount = 0;
    int m_suppressedLineCount = 0;
    qint64 m_logWindowEnd = 0;
    ControllerHttp m_http;
};
