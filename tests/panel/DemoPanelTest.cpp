/*
 * Starts the demo panel program as a real process and uses it through the client's own API
 * classes, once for each panel type it can imitate. Every test follows the same path: start the
 * program and learn its address, read /config.json, point a fixture at that address, sign in, and
 * fetch the subscription and the data of the screens. The expected counts are those of the
 * program's built-in demo data, so a change there has to be repeated here. The program is asked to
 * end at the close of each test; if a check fails earlier, the QProcess destructor kills it.
 */
#include "PanelFixture.h"
#include "PpanelFixture.h"
#include "SspanelFixture.h"
#include "support/TestMain.h"

#include "config/AppConfig.h"
#include "panel/InviteApi.h"
#include "panel/NoticeApi.h"
#include "panel/PlanApi.h"
#include "panel/ServerApi.h"
#include "panel/StatApi.h"
#include "panel/TicketApi.h"
#include "panel/sspanel/SSPanelMetronTicketApi.h"
#include "subscription/ProtocolParser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroNetworkReply>

namespace {
// Starts the program on a port the system picks; returns the base URL it prints, or an empty text.
QString startDemo(QProcess& demo, QStringList extraArguments = {}) {
    // The directory is a string literal set at build time and joined to the name by the compiler,
    // so the program must have been built before the test runs.
    demo.setProgram(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"));
    demo.setArguments(QStringList{"--port", "0"} + extraArguments);
    demo.start();
    if (!demo.waitForStarted(5000))
        return {};
    QByteArray out;
    // Output can arrive in pieces, so it is collected up to the first newline. The 30 s apply to
    // each wait; a program that exits early ends the loop as well, and the missing match then
    // gives the empty result.
    while (!out.contains('\n') && demo.waitForReadyRead(30000))
        out += demo.readAllStandardOutput();
    // The space after the port ends the match, so the captured base has no trailing slash and
    // callers can append paths such as /config.json.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("serving .*(http://127\\.0\\.0\\.1:\\d+) "))
            .match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1) : QString();
}

// The spy is attached before the event loop runs again, so the finished signal cannot be missed.
// After 10 s without it, whatever has arrived is returned.
QByteArray fetch(QNetworkAccessManager& nam, const QString& url) {
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

ConfigParseResult configOf(QNetworkAccessManager& nam, const QString& base) {
    // Text that is not a JSON object is replaced by an empty one, so a broken document shows up in
    // the callers' comparisons and not as a crash.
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
        // The port is known only at run time, so the program must write its own address into the
        // document it serves.
        QCOMPARE(parsed.config.apiSettings.urls, QStringList{base});

        PanelFixture f(FakePanelFamily::v3board);
        // From here on the fixture's client talks to the demo program.
        f.netConfig.urls = {base};
        const auto login = runTask(f.api->login("demo@telvo.test", "demo-pass-2026"));
        QVERIFY(login.isSuccess());
        // This login call only returns the token. It is stored by hand so that the authorised
        // calls below can send it.
        runTask(f.tokens.saveToken(login.data()->token));
        const auto info = runTask(f.api->getSubscribe());
        QVERIFY(info.isSuccess());
        QVERIFY(info.data()->subscribeUrl->startsWith(base + "/api/v1/client/subscribe?token="));

        // The subscription it serves is one the client can read.
        QNetworkReply* sub = nam.get(QNetworkRequest(QUrl(*info.data()->subscribeUrl)));
        QSignalSpy subDone(sub, &QNetworkReply::finished);
        QVERIFY(subDone.wait(10000));
        // The subscription is one Base64 text; it is decoded first and then split into nodes.
        const QList<ProxyNode> nodes =
            ProtocolParser::parse(ProtocolParser::decodeBase64Text(QString::fromUtf8(sub->readAll())));
        sub->deleteLater();
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes.first().name, QStringLiteral("Demo Tokyo"));

        // The shop screens have data.
        PlanApi shop(f.network.get(), &f.tokens, f.appConfig.service());
        // A failed call becomes an empty list here, so the comparison reports 0 against 2 and no
        // missing value is read.
        QCOMPARE(runTask(shop.fetchPlans()).data().value_or(QList<Plan>()).size(), 2);
        QCOMPARE(runTask(shop.getOrders()).data().value_or(QList<Order>()).size(), 2);
        QCOMPARE(runTask(shop.getPaymentMethods()).data().value_or(QList<PaymentMethod>()).size(), 2);
        QCOMPARE(runTask(shop.getCoupons()).data().value_or(QList<Coupon>()).size(), 2);
        // Data for the support, invitation and traffic screens.
        f.appConfig.set(parsed.config);
        NoticeCache cache;
        const auto notices =
            runTask(NoticeApi(f.network.get(), &f.tokens, f.appConfig.service(), &cache).fetchNotices(1));
        QCOMPARE(notices.data()->notices.size(), 6); // the custom notice and five of the panel's
        // The total counts more than the page that was fetched: 7 in all, 6 returned.
        QCOMPARE(notices.data()->total, qint64(7));
        const auto tickets = runTask(TicketApi(f.network.get(), &f.tokens, f.appConfig.service()).fetch());
        QCOMPARE(tickets.data()->size(), 2);
        // The id comes from the list just fetched, which also shows that list and detail belong
        // together.
        const auto detail = runTask(TicketApi(f.network.get(), &f.tokens, f.appConfig.service())
                                        .getDetail(*tickets.data()->at(0).id));
        QCOMPARE(detail.data()->messages.size(), 2);
        const auto invites = runTask(InviteApi(f.network.get(), &f.tokens, f.appConfig.service()).fetch());
        QCOMPARE(invites.data()->codes.size(), 2);
        QCOMPARE(runTask(StatApi(f.network.get(), &f.tokens, f.appConfig.service()).getTrafficLog())
                     .data()
                     ->size(),
                 7);
        QCOMPARE(
            runTask(ServerApi(f.network.get(), &f.tokens).fetchServers(std::nullopt)).data()->entries.size(),
            3);

        // Also a check in its own right: the program has to end within 5 s of being asked.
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
        // No separate user request is made, so the login itself must have loaded and cached the
        // user together with the plan.
        const auto user = f.auth->cachedUser();
        QVERIFY(user && user->planId);
        QCOMPARE(f.subscriptions.entries().size(), 2);
        const auto info = runTask(f.userApi->getUserWithSubscribe());
        QVERIFY(info.isSuccess());
        // A missing address becomes an empty text, which fails the prefix check below and is
        // printed by it.
        const QString url = info.data()->subscribeInfo.subscribeUrl.value_or(QString());
        QVERIFY2(url.startsWith(base + "/api/subscribe?token="), qPrintable(url));
        const QList<ProxyNode> nodes =
            ProtocolParser::parse(ProtocolParser::decodeBase64Text(QString::fromUtf8(fetch(nam, url))));
        QCOMPARE(nodes.size(), 2);

        PlanApi shop(f.network.get(), &f.tokens, f.appConfig.service());
        QCOMPARE(runTask(shop.fetchPlans()).data().value_or(QList<Plan>()).size(), 2);
        QCOMPARE(runTask(shop.getOrders()).data().value_or(QList<Order>()).size(), 2);
        // Three methods in this mode, against two in the default one.
        QCOMPARE(runTask(shop.getPaymentMethods()).data().value_or(QList<PaymentMethod>()).size(), 3);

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
        // Declared before the AuthService that keeps a pointer to it, so it is destroyed after it.
        UserApi userApi(f.network.get(), &f.tokens, f.appConfig.service());
        AuthService auth(&f.tokens, &userApi);
        QVERIFY(runTask(auth.login("demo@telvo.test", "demo-pass-2026")).success);
        const auto user = runTask(auth.getCurrentUser());
        QVERIFY(user && user->planId && user->subscribeUrl);
        // In this mode the subscription address has the form /link/ and no token query, unlike the
        // other two.
        QVERIFY2(user->subscribeUrl->startsWith(base + "/link/"), qPrintable(*user->subscribeUrl));
        const QList<ProxyNode> nodes = ProtocolParser::parse(
            ProtocolParser::decodeBase64Text(QString::fromUtf8(fetch(nam, *user->subscribeUrl))));
        QCOMPARE(nodes.size(), 2);
        // The ticket class of this panel type is used directly here, where the first test goes
        // through TicketApi.
        const auto tickets = runTask(f.api<SSPanelMetronTicketApi>().fetch());
        QVERIFY(tickets.success);
        QCOMPARE(tickets.data->size(), 1);

        demo.terminate();
        QVERIFY(demo.waitForFinished(5000));
    }
};

TELVO_TEST(DemoPanelTest)
#include "DemoPanelTest.moc"
