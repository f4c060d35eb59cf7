#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts the shipped Telvo offscreen with its own home and waits for App's start-up lines.
class SmokeTest : public QObject {
    Q_OBJECT
private slots:
    void telvoLoadsApp() {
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
        QByteArray output;
        QDeadlineTimer deadline(20000);
        while (!output.contains("runApp") && !deadline.hasExpired() && telvo.state() == QProcess::Running) {
            telvo.waitForReadyRead(int(deadline.remainingTime()));
            output += telvo.readAll();
        }
        const bool running = telvo.state() == QProcess::Running;
        telvo.terminate();
        if (!telvo.waitForFinished(5000))
            telvo.kill();
        QVERIFY2(running, output.constData());
        QVERIFY2(output.contains("[Main] 🚀 应用启动开始"), output.constData());
        QVERIFY2(output.contains("[Main] 🎉 runApp 开始"), output.constData());
    }
};

TELVO_TEST(SmokeTest)
#include "SmokeTest.moc"
