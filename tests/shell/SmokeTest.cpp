#include "diagnostics/LogService.h"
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
        QProcess telvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        telvo.setProcessEnvironment(env);
        telvo.setProcessChannelMode(QProcess::MergedChannels);
        telvo.start(QStringLiteral(TELVO_BIN_DIR "/Telvo"), {});
        QVERIFY2(telvo.waitForStarted(10000), qPrintable(telvo.errorString()));
        const QString logsDir = home.path() + "/data/io.telvo.app/logs";
        QString log;
        QTRY_VERIFY_WITH_TIMEOUT((log = readLogs(logsDir)).contains("[Main] 🎉 runApp 开始") ||
                                     telvo.state() != QProcess::Running,
                                 20000);
        const bool running = telvo.state() == QProcess::Running;
        ::kill(pid_t(telvo.processId()), quitSignal);
        const bool ended = telvo.waitForFinished(5000);
        if (!ended)
            telvo.kill();
        const QByteArray output = telvo.readAll();
        QVERIFY2(running, output.constData());
        QVERIFY2(ended && telvo.exitStatus() == QProcess::NormalExit && telvo.exitCode() == 0,
                 output.constData());
        log = readLogs(logsDir);
        QVERIFY2(log.contains("[Main] 👋 应用退出，停止内核"), qPrintable(log));
        QVERIFY2(log.contains("══════ LogService 初始化 ══════"), qPrintable(log));
        QVERIFY2(log.contains("📝 日志服务已启动"), qPrintable(log));
        QVERIFY2(log.contains("[Main] 日志目录: " + logsDir), qPrintable(log));
        QVERIFY2(log.contains("[Main] 🎉 runApp 开始"), qPrintable(log));
        // The services that keep a restart's state were started: configuration, session, ports.
        for (const char* line : {"[AppConfigService] 🔐 Loading config from encrypted local file",
                                 "[TokenService] init: hasToken=false", "[Main] ⏱️ Token 服务完成",
                                 "[Main] ⏱️ 应用配置完成"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
        // Lines before the file writer are discarded, and nothing goes to the console after it.
        QVERIFY2(!log.contains("[Main] 🚀 应用启动开始"), qPrintable(log));
        // The window was fitted, and the offscreen desktop has no tray: the window alone serves.
        QVERIFY2(log.contains("[Main] 窗口初始化完成"), qPrintable(log));
        QVERIFY2(log.contains("[TrayService] 系统托盘不可用，仅通过窗口使用"), qPrintable(log));
        QVERIFY2(!output.contains("[Main]"), output.constData());
        QVERIFY(QDir(home.path() + "/data/io.telvo.app/crashes").exists());
    }
};

TELVO_TEST(SmokeTest)
#include "SmokeTest.moc"
