#include "diagnostics/LogService.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Starts the shipped Telvo offscreen with its own home and reads its start-up from the encrypted
// log file it writes there.
class SmokeTest : public QObject {
    Q_OBJECT

    static QString readLogs(const QString& logsDir) {
        QString text;
        for (const QFileInfo& f : QDir(logsDir).entryInfoList({"app_*.log"}, QDir::Files, QDir::Name)) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += LogService::readDecrypted(file.readAll());
        }
        return text;
    }

    // One run of the shipped Telvo in `home`, ended by `quitSignal` once its start has been logged;
    // the log of all runs in that home so far.
    struct Run {
        bool running = false;
        bool endedCleanly = false;
        QByteArray output;
        QString log;
    };
    static Run runTelvo(const QString& home, int quitSignal) {
        QProcess telvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        telvo.setProcessEnvironment(env);
        telvo.setProcessChannelMode(QProcess::MergedChannels);
        telvo.start(QStringLiteral(TELVO_BIN_DIR "/Telvo"), {});
        Run run;
        if (!telvo.waitForStarted(10000)) {
            run.output = telvo.errorString().toUtf8();
            return run;
        }
        // Each run in the home adds its own start line to the day's log.
        const QString logsDir = logsOf(home);
        // The first screen: a fresh account signs in first.
        const QString startLine = QStringLiteral("[AuthChecker] ✗ 用户未登录");
        const qsizetype earlierStarts = readLogs(logsDir).count(startLine);
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [&] {
                return readLogs(logsDir).count(startLine) > earlierStarts ||
                       telvo.state() != QProcess::Running;
            },
            20000);
        run.running = telvo.state() == QProcess::Running;
        ::kill(pid_t(telvo.processId()), quitSignal);
        const bool ended = telvo.waitForFinished(5000);
        if (!ended)
            telvo.kill();
        run.output = telvo.readAll();
        run.endedCleanly = ended && telvo.exitStatus() == QProcess::NormalExit && telvo.exitCode() == 0;
        run.log = readLogs(logsDir);
        return run;
    }
    static QString logsOf(const QString& home) { return home + "/data/io.telvo.app/logs"; }

private slots:
    // Both signals end the app through its normal quit: App stops its core and the exit is clean.
    void telvoLoadsAppAndLogsItsStart_data() {
        QTest::addColumn<int>("quitSignal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void telvoLoadsAppAndLogsItsStart() {
        QFETCH(int, quitSignal);
        QTemporaryDir home;
        const Run run = runTelvo(home.path(), quitSignal);
        QVERIFY2(run.running, run.output.constData());
        QVERIFY2(run.endedCleanly, run.output.constData());
        const QString& log = run.log;
        QVERIFY2(log.contains("[Main] 👋 应用退出，停止内核"), qPrintable(log));
        QVERIFY2(log.contains("══════ LogService 初始化 ══════"), qPrintable(log));
        QVERIFY2(log.contains("📝 日志服务已启动"), qPrintable(log));
        QVERIFY2(log.contains("[Main] 日志目录: " + logsOf(home.path())), qPrintable(log));
        QVERIFY2(log.contains("[Main] 🎉 runApp 开始"), qPrintable(log));
        QVERIFY2(log.contains("[AuthChecker] 认证状态: isLoggedIn=false"), qPrintable(log));
        // The services that keep a restart's state were started: configuration, session, ports.
        for (const char* line : {"[AppConfigService] 🔐 Loading config from encrypted local file",
                                 "[TokenService] init: hasToken=false", "[Main] ⏱️ Token 服务完成",
                                 "[Main] ⏱️ 应用配置完成"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
        // Lines before the file writer are discarded, and nothing goes to the console after it.
        QVERIFY2(!run.log.contains("[Main] 🚀 应用启动开始"), qPrintable(run.log));
        // The window was fitted, and the offscreen desktop has no tray: the window alone serves.
        QVERIFY2(run.log.contains("[Main] 窗口初始化完成"), qPrintable(run.log));
        QVERIFY2(run.log.contains("[TrayService] 系统托盘不可用，仅通过窗口使用"), qPrintable(run.log));
        QVERIFY2(!run.output.contains("[Main]"), run.output.constData());
        // The awaited steps in their order, the theme holder restored and handed the configuration's
        // theme before the root view.
        qsizetype previous = -1;
        for (const char* line :
             {"[Main] 窗口初始化完成", "[Main] 开机自启服务初始化完成", "[Main] ⏱️ 应用配置完成",
              "[Main] ⏱️ Token 服务完成", "[ThemeProvider] 初始化完成",
              "[ThemeProvider] 主题配置已更新", "[Main] ✅ 初始化完成", "[Main] 🎉 runApp 开始"}) {
            const qsizetype at = log.indexOf(QString::fromUtf8(line));
            QVERIFY2(at > previous, line);
            previous = at;
        }
        QVERIFY(QDir(home.path() + "/data/io.telvo.app/crashes").exists());
    }

    // The node, mode, TUN and IPv6 choices of an earlier run come back at start, and again after
    // a restart: nothing in the start-up overwrites them.
    void restartKeepsTheStoredProxyState() {
        QTemporaryDir home;
        {
            SecureStorage store(home.path() + "/data/io.telvo.app/.secure_storage.dat");
            for (const auto& [key, value] :
                 {std::pair{"selected_node", "HK 01"}, std::pair{"selected_mode", "全局"},
                  std::pair{"proxy_tun_enabled", "true"}, std::pair{"proxy_ipv6_enabled", "true"}})
                QVERIFY(runTask(store.set(QString::fromUtf8(key), QString::fromUtf8(value))));
        }
        const QString restored =
            QStringLiteral("[ProxyService] 🔄 状态已恢复: 节点=HK 01, 模式=全局, TUN=true, IPv6=true");
        for (int start = 1; start <= 2; ++start) {
            const Run run = runTelvo(home.path(), SIGTERM);
            QVERIFY2(run.running, run.output.constData());
            QVERIFY2(run.endedCleanly, qPrintable(run.log));
            QVERIFY2(run.log.count(restored) == start, qPrintable(run.log));
        }
    }
};

TELVO_TEST(SmokeTest)
#include "SmokeTest.moc"
