#include "PanelFixture.h"
#include "support/TestMain.h"

#include "config/AppConfig.h"
#include "subscription/ProtocolParser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroNetworkReply>

// The demo panel program: it serves a configuration document the client can read, and a demo
// account the client can sign in with.
class DemoPanelTest : public QObject {
    Q_OBJECT
private slots:
    void servesConfigurationAndAccount() {
        QTcpServer probe; // a free port for the program
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();

        QProcess demo;
        demo.setProgram(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"));
        demo.setArguments({"--port", QString::number(port)});
        demo.start();
        QVERIFY(demo.waitForStarted(5000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += demo.readAllStandardOutput()).contains("serving"), 10000);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(base + "/config.json")));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        const auto doc = json::parse(reply->readAll());
        reply->deleteLater();
        QVERIFY(doc && doc->is_object());
        const ConfigParseResult parsed = AppConfig::fromJson(*doc);
        QCOMPARE(parsed.failedCount, 0);
        QCOMPARE(parsed.config.panelType, PanelType::v3board);
        QCOMPARE(parsed.config.apiSettings.urls, QStringList{base});

        PanelFixture f(FakePanelFamily::v3board);
        f.netConfig.urls = {base};
        const auto login = runTask(f.api->login("demo@telvo.test", "demo-pass-2026"));
        QVERIFY(login.isSuccess());
        runTask(f.tokens.saveToken(login.data()->token));
        const auto info = runTask(f.api->getSubscribe());
        QVERIFY(info.isSuccess());
        QVERIFY(info.data()->subscribeUrl->startsWith(base + "/api/v1/client/subscribe?token="));

        // The subscription it serves is one the client can read.
        QNetworkReply* sub = nam.get(QNetworkRequest(QUrl(*info.data()->subscribeUrl)));
        QSignalSpy subDone(sub, &QNetworkReply::finished);
        QVERIFY(subDone.wait(10000));
        const QList<ProxyNode> nodes =
            ProtocolParser::parse(ProtocolParser::decodeBase64Text(QString::fromUtf8(sub->readAll())));
        sub->deleteLater();
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes.first().name, QStringLiteral("Demo Tokyo"));

        demo.terminate();
        QVERIFY(demo.waitForFinished(5000));
    }
};

TELVO_TEST(DemoPanelTest)
#include "DemoPanelTest.moc"
