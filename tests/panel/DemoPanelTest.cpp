#include "PanelFixture.h"
#include "PpanelFixture.h"
#include "SspanelFixture.h"
#include "support/TestMain.h"

#include "config/AppConfig.h"
#include "panel/sspanel/SSPanelMetronTicketApi.h"
#include "subscription/ProtocolParser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroNetworkReply>

namespace {
// Starts the program on a free port; returns its base URL, or an empty text.
QString startDemo(QProcess& demo, QStringList extraArguments = {}) {
    QTcpServer probe; // a free port for the program
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    demo.setProgram(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"));
    demo.setArguments(QStringList{"--port", QString::number(port)} + extraArguments);
    demo.start();
    if (!demo.waitForStarted(5000))
        return {};
    QByteArray out;
    for (int i = 0; i < 100 && !out.contains("serving"); ++i) {
        demo.waitForReadyRead(100);
        out += demo.readAllStandardOutput();
    }
    return out.contains("serving") ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString();
}

QByteArray fetch(QNetworkAccessManager& nam, const QString& url) {
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

ConfigParseResult configOf(QNetworkAccessManager& nam, const QString& base) {
    const auto doc = json::parse(fetch(nam, base + "/config.json"));
    return AppConfig::fromJson(doc && doc->is_object() ? *doc : Json::object());
}
} // namespace

// The demo panel program: it serves a configuration document the client can read, and a demo
// account the client can sign in with.
class DemoPanelTest : public QObject {
    Q_OBJECT
private slots:
    void servesConfigurationAndAccount() {
        QProcess demo;
        const QString base = startDemo(demo);
        QVERIFY(!base.isEmpty());

        QNetworkAccessManager nam;
        const ConfigParseResult parsed = configOf(nam, base);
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

    // With --ppanel: a PPanel panel the client signs in to and reads plan, expiry and subscription from.
    void ppanelMode() {
        QProcess demo;
        const QString base = startDemo(demo, {"--ppanel"});
        QVERIFY(!base.isEmpty());
        QNetworkAccessManager nam;
        const ConfigParseResult parsed = configOf(nam, base);
        QCOMPARE(parsed.config.panelType, PanelType::ppanel);

        PpanelFixture f;
        f.netConfig.urls = {base};
        QVERIFY(runTask(f.auth->login("demo@telvo.test", "demo-pass-2026")).success);
        const auto user = f.auth->cachedUser();
        QVERIFY(user && user->planId);
        QCOMPARE(f.subscriptions.entries().size(), 2);
        const auto info = runTask(f.userApi->getUserWithSubscribe());
        QVERIFY(info.isSuccess());
        const QString url = info.data()->subscribeInfo.subscribeUrl.value_or(QString());
        QVERIFY2(url.startsWith(base + "/v1/subscribe/config?token="), qPrintable(url));
        const QList<ProxyNode> nodes =
            ProtocolParser::parse(ProtocolParser::decodeBase64Text(QString::fromUtf8(fetch(nam, url))));
        QCOMPARE(nodes.size(), 2);

        demo.terminate();
        QVERIFY(demo.waitForFinished(5000));
    }

    // With --sspanel: an SSPanel-Metron site the client signs in to with the session cookie.
    void sspanelMode() {
        QProcess demo;
        const QString base = startDemo(demo, {"--sspanel"});
        QVERIFY(!base.isEmpty());
        QNetworkAccessManager nam;
        QCOMPARE(configOf(nam, base).config.panelType, PanelType::sspanelMetron);

        SspanelFixture f;
        f.netConfig.urls = {base};
        UserApi userApi(f.network.get(), &f.tokens);
        AuthService auth(&f.tokens, &userApi);
        QVERIFY(runTask(auth.login("demo@telvo.test", "demo-pass-2026")).success);
        const auto user = runTask(auth.getCurrentUser());
        QVERIFY(user && user->planId && user->subscribeUrl);
        QVERIFY2(user->subscribeUrl->startsWith(base + "/link/"), qPrintable(*user->subscribeUrl));
        const QList<ProxyNode> nodes = ProtocolParser::parse(
            ProtocolParser::decodeBase64Text(QString::fromUtf8(fetch(nam, *user->subscribeUrl))));
        QCOMPARE(nodes.size(), 2);
        const auto tickets = runTask(f.api<SSPanelMetronTicketApi>().fetch());
        QVERIFY(tickets.success);
        QCOMPARE(tickets.data->size(), 1);

        demo.terminate();
        QVERIFY(demo.waitForFinished(5000));
    }
};

TELVO_TEST(DemoPanelTest)
#include "DemoPanelTest.moc"
