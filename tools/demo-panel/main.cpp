// telvo-demo-panel: a token-style panel (or a PPanel or SSPanel-Metron one) on loopback for the run
// command and end-to-end tests.
#include "DemoHttpServer.h"
#include "FakePpanelServer.h"
#include "FakeSspanelServer.h"
#include "FakeTokenPanel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QTextStream>

#include <cstdio>

namespace {

// The app configuration document the demo build fetches: this panel as the only API endpoint.
QByteArray configDocument(const QString& base, const char* panelType) {
    const FakeTokenPanel::Doc doc = {
        {"panelType", panelType},
        {"apiSettings", {{"urls", FakeTokenPanel::Doc::array({base.toStdString()})}}},
        {"features",
         {{"checkin", true}, {"luckyCheckin", true}, {"giftcard", true}, {"ticket", true}, {"invite", true}}},
    };
    return QByteArray::fromStdString(doc.dump(2));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("telvo-demo-panel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback demo panel for Telvo"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."),
                                        QStringLiteral("port"), QStringLiteral("18080"));
    const QCommandLineOption emailOption(QStringLiteral("email"), QStringLiteral("Demo account e-mail."),
                                         QStringLiteral("email"), QStringLiteral("demo@telvo.test"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Demo account password."),
                                            QStringLiteral("password"), QStringLiteral("demo-pass-2026"));
    const QCommandLineOption ppanelOption(
        QStringLiteral("ppanel"), QStringLiteral("Serve a PPanel panel instead of a token-style one."));
    const QCommandLineOption sspanelOption(
        QStringLiteral("sspanel"),
        QStringLiteral("Serve an SSPanel-Metron panel instead of a token-style one."));
    parser.addOptions({portOption, emailOption, passwordOption, ppanelOption, sspanelOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        QTextStream(stderr) << "telvo-demo-panel: invalid --port " << parser.value(portOption) << "\n";
        return 2;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    const bool ppanel = parser.isSet(ppanelOption);
    const bool sspanel = !ppanel && parser.isSet(sspanelOption);
    FakeTokenPanel panel(FakePanelFamily::v3board);
    panel.publicBaseUrl = base;
    panel.addAccount(parser.value(emailOption), parser.value(passwordOption));
    panel.addGiftCard(QStringLiteral("DEMO-GIFT-10"),
                      {{"type", 1}, {"value", 1000}, {"balance_cents", 1000}});
    // The PPanel demo account holds two subscriptions, so the client has one to choose.
    FakePpanelServer ppanelServer(QDateTime::currentMSecsSinceEpoch());
    auto& ppanelAccount = ppanelServer.addAccount(parser.value(emailOption), parser.value(passwordOption));
    ppanelServer.addSubscription(ppanelAccount, 0, 0);
    ppanelServer.siteConfig["auth"]["email"]["enable_verify"] = false;

    // The SSPanel-Metron demo account has an open ticket with a staff reply.
    FakeSspanelServer sspanelServer;
    sspanelServer.publicBaseUrl = base;
    sspanelServer.addAccount(parser.value(emailOption), parser.value(passwordOption));
    const auto& ticket = sspanelServer.addTicket(parser.value(emailOption), QStringLiteral("东京节点速度慢"),
                                                 QStringLiteral("晚上高峰期速度很慢"));
    sspanelServer.addStaffReply(ticket.id, QStringLiteral("已为您调整线路，请再试。"));

    const QByteArray config = configDocument(base, ppanel ? "ppanel" : sspanel ? "sspanel" : "v3board");
    DemoHttpServer server([&](const RecordedRequest& request) {
        if (request.path == QLatin1String("/config.json"))
            return TestResponse::json(config);
        if (sspanel)
            return sspanelServer.handle(request);
        return ppanel ? ppanelServer.handle(request) : panel.handle(request);
    });
    if (server.listen(QHostAddress::LocalHost, quint16(port)) == 0) {
        QTextStream(stderr) << "telvo-demo-panel: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    QTextStream(stdout) << "telvo-demo-panel: serving "
                        << (ppanel    ? "PPanel "
                            : sspanel ? "SSPanel-Metron "
                                      : "")
                        << base << " (account " << parser.value(emailOption) << ", configuration at " << base
                        << "/config.json)\n"
                        << Qt::flush;
    std::fflush(stdout); // whoever started us waits for this line
    return app.exec();
}
