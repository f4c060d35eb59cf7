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
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// POST here ends every session of the demo panel (for the journeys that meet a lost session).
constexpr const char* kExpireSessionsPath = "/demo/expire-sessions";

// How long after a checkout the demo's payment arrives.
constexpr int kDemoPaymentDelayMs = 4000;

// The app configuration document the demo build fetches: this panel as the only API endpoint.
QByteArray configDocument(const QString& base, const char* panelType) {
    const FakeTokenPanel::Doc doc = {
        {"panelType", panelType},
        {"apiSettings", {{"urls", FakeTokenPanel::Doc::array({base.toStdString()})}}},
        {"features",
         {{"checkin", true},
          {"luckyCheckin", true},
          {"giftcard", true},
          {"ticket", true},
          {"invite", true},
          {"coupon", true},
          {"couponFetch", true},
          {"deposit", true},
          {"serverFetch", true}}},
        // A quick link and a community link, so the link buttons have somewhere to go.
        {"quickLinks",
         FakeTokenPanel::Doc::array({{{"name", "Help"}, {"url", "https://help.telvo.test/start"}}})},
        {"community",
         FakeTokenPanel::Doc::array(
             {{{"platform", "telegram"}, {"name", "Telvo News"}, {"url", "https://t.me/telvo_demo"}}})},
        // Every language the client has, so the language screens are reachable.
        {"i18n",
         {{"enabled", true},
          {"defaultLocale", "zh_CN"},
          {"supportedLocales",
           FakeTokenPanel::Doc::array({"zh_CN", "zh_TW", "en", "ja", "ko", "ru", "vi", "ar", "fa"})}}},
        {"notices",
         {{"fetchFromPanel", true},
          {"items", FakeTokenPanel::Doc::array({{{"id", 1},
                                                 {"title", "Telvo 演示版"},
                                                 {"content", "这是演示面板的自定义公告。"},
                                                 {"popup", false},
                                                 {"show", true}}})}}},
    };
    return QByteArray::fromStdString(doc.dump(2));
}

// Notices, a ticket with a staff reply, invitation codes with commission, a week of traffic and
// the server list, for the support, invitation and traffic screens.
void addSupportData(FakeTokenPanel& panel, const QString& email) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const char* titles[] = {"春节期间客服安排", "新增新加坡节点", "系统维护通知",
                            "邀请返利活动",     "使用教程更新",   "套餐价格调整"};
    for (int i = 0; i < 6; ++i)
        panel.notices.push_back({{"id", 6 - i},
                                 {"title", titles[i]},
                                 {"content", "<p>详情请见公告内容。</p>"},
                                 {"img_url", nullptr},
                                 {"tags", FakeTokenPanel::Doc::array({"公告"})},
                                 {"show", 1},
                                 {"sort", nullptr},
                                 {"created_at", now - i * 86400},
                                 {"updated_at", now - i * 86400}});
    panel.addTicket(email, QStringLiteral("东京节点速度慢"), QStringLiteral("晚上高峰期速度很慢"),
                    QStringLiteral("已为您调整线路，请再试。"));
    panel.addTicket(email, QStringLiteral("发票申请"), QStringLiteral("请开具上月发票"));
    panel.addInviteCode(QStringLiteral("DEMO2026"));
    panel.addInviteCode(QStringLiteral("FRIENDS8"));
    panel.account(email)->user["commission_balance"] = 3200;
    // Two records a day, both around local noon, so the week is seven days whatever the hour.
    const qint64 noon = QDateTime(QDate::currentDate(), QTime(12, 0)).toSecsSinceEpoch();
    FakeTokenPanel::Doc traffic = FakeTokenPanel::Doc::array();
    for (int day = 0; day < 7; ++day) {
        for (int part = 0; part < 2; ++part)
            traffic.push_back({{"u", (day + 1) * 12'000'000LL},
                               {"d", (day + 2) * 95'000'000LL},
                               {"record_at", noon - day * 86400 - part * 3600},
                               {"user_id", panel.account(email)->id},
                               {"server_rate", part == 0 ? "1.00" : "1.5"}});
    }
    panel.trafficLog = traffic;
}

void addSupportData(FakePpanelServer& panel, const QString& email) {
    const qint64 nowMs = panel.nowMs;
    panel.announcements = FakePpanelServer::Doc::array({{{"id", 1},
                                                         {"title", "欢迎使用"},
                                                         {"content", "感谢您的支持。"},
                                                         {"pinned", true},
                                                         {"created_at", nowMs - 86400000}},
                                                        {{"id", 2},
                                                         {"title", "新增节点"},
                                                         {"content", "新加坡节点已上线。"},
                                                         {"popup", true},
                                                         {"created_at", nowMs}},
                                                        {{"id", 3},
                                                         {"title", "维护通知"},
                                                         {"content", "周日凌晨维护。"},
                                                         {"created_at", nowMs - 3 * 86400000LL}}});
    panel.addTicket(email, QStringLiteral("无法连接"), QStringLiteral("今天无法连接任何节点"),
                    QStringLiteral("已修复，请更新订阅。"));
}

// The demo subscription: nodes on a loopback address other than 127.0.0.1 (which marks an
// information entry, not a node), so the client builds them into the core's configuration; the
// stand-in core connects everything directly.
QStringList demoNodes() { // the PPanel and SSPanel-Metron families serve the first two
    return {
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.2:21001#Demo%20Tokyo"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.2:21002#Demo%20Singapore"),
        QStringLiteral("trojan://demo-pass@127.0.0.2:21003?sni=localhost&allowInsecure=1#Demo%20Frankfurt"),
    };
}

// The token-style subscription with `count` nodes: the demo nodes, then numbered ones of the same
// kind, as a large provider lists them.
QStringList demoNodes(int count) {
    QStringList nodes = demoNodes().mid(0, std::max(count, 0));
    for (int i = int(nodes.size()); i < count; ++i)
        nodes << QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.2:%1#Demo%20Node%20%2")
                     .arg(22000 + i % 40000)
                     .arg(i + 1);
    return nodes;
}

// Marks every pending order named in a checkout request paid after a short delay.
void payLater(const QByteArray& body, FakePpanelServer* ppanel, FakeTokenPanel* token) {
    QStringList numbers;
    const auto collect = [&](const FakeTokenPanel::Doc& orders, const char* key) {
        for (const auto& order : orders) {
            const QString number = QString::fromStdString(order.value(key, std::string()));
            if (!number.isEmpty() && body.contains(number.toUtf8()))
                numbers.append(number);
        }
    };
    if (ppanel)
        collect(ppanel->orders, "order_no");
    if (token)
        collect(token->orders, "trade_no");
    for (const QString& number : numbers)
        QTimer::singleShot(kDemoPaymentDelayMs, [ppanel, token, number] {
            if (ppanel)
                ppanel->markOrderPaid(number);
            if (token)
                token->markOrderPaid(number);
        });
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("telvo-demo-panel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback demo panel for Telvo"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free one, printed)."),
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
    const QCommandLineOption nodesOption(
        QStringLiteral("nodes"), QStringLiteral("Nodes in the token-style subscription (at least 1)."),
        QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption brokenUserInfoOption(
        QStringLiteral("broken-user-info"),
        QStringLiteral("Answer the account call (/user/info) with a reply cut off mid-way, as a panel "
                       "behind a failing proxy does (token-style and PPanel)."));
    parser.addOptions({portOption, emailOption, passwordOption, ppanelOption, sspanelOption, nodesOption,
                       brokenUserInfoOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        QTextStream(stderr) << "telvo-demo-panel: invalid --port " << parser.value(portOption) << "\n";
        return 2;
    }
    bool nodesOk = false;
    const int nodeCount = parser.value(nodesOption).toInt(&nodesOk);
    if (!nodesOk || nodeCount < 1) {
        QTextStream(stderr) << "telvo-demo-panel: invalid --nodes " << parser.value(nodesOption) << "\n";
        return 2;
    }
    // Known once the server listens: with port 0 the system picks it.
    QString base;

    const bool ppanel = parser.isSet(ppanelOption);
    const bool sspanel = !ppanel && parser.isSet(sspanelOption);
    FakeTokenPanel panel(FakePanelFamily::v3board);
    const auto& tokenAccount = panel.addAccount(parser.value(emailOption), parser.value(passwordOption));
    // Orders of the shop screens: one paid, one cancelled (plans, payment methods and coupons are
    // the fake's own).
    const qint64 nowSecs = QDateTime::currentSecsSinceEpoch();
    panel.addOrder(tokenAccount, {{"plan_id", 1},
                                  {"total_amount", 1500},
                                  {"status", 3},
                                  {"created_at", nowSecs - 35 * 86400},
                                  {"balance_amount", 0}});
    panel.addOrder(tokenAccount, {{"plan_id", 2},
                                  {"period", "year_price"},
                                  {"total_amount", 45000},
                                  {"status", 2},
                                  {"created_at", nowSecs - 3 * 86400}});
    panel.addGiftCard(QStringLiteral("DEMO-GIFT-10"),
                      {{"type", 1}, {"value", 1000}, {"balance_cents", 1000}});
    addSupportData(panel, parser.value(emailOption));
    // The PPanel demo account holds two subscriptions, so the client has one to choose.
    FakePpanelServer ppanelServer(QDateTime::currentMSecsSinceEpoch());
    auto& ppanelAccount = ppanelServer.addAccount(parser.value(emailOption), parser.value(passwordOption));
    ppanelServer.addSubscription(ppanelAccount, 0, 0);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    ppanelServer.addOrder(ppanelAccount, {{"subscribe_id", 1},
                                          {"subscribe", ppanelServer.plans[0]},
                                          {"price", 1500},
                                          {"amount", 1500},
                                          {"status", 5},
                                          {"created_at", nowMs - 35 * 86400'000LL}});
    ppanelServer.addOrder(ppanelAccount, {{"type", 4},
                                          {"price", 5000},
                                          {"amount", 5000},
                                          {"status", 3},
                                          {"created_at", nowMs - 2 * 86400'000LL}});
    ppanelServer.siteConfig["auth"]["email"]["enable_verify"] = false;
    addSupportData(ppanelServer, parser.value(emailOption));

    // The SSPanel-Metron demo account has an open ticket with a staff reply.
    FakeSspanelServer sspanelServer;
    auto& sspanelAccount = sspanelServer.addAccount(parser.value(emailOption), parser.value(passwordOption));
    // A paid top-up and a bought plan for the billing records.
    sspanelAccount.payList.push_back({{"id", 1},
                                      {"tradeno", "T20260101000001"},
                                      {"total", "30.00元"},
                                      {"status", 1},
                                      {"datetime", "2026-01-01 10:00:00"}});
    sspanelAccount.bought.push_back({{"id", 1},
                                     {"shopid", 1},
                                     {"shopname", sspanelServer.shops[0]["name"]},
                                     {"price", sspanelServer.shops[0]["price"]},
                                     {"datetime", "2026-01-01 10:01:00"},
                                     {"renew", "不自动续费"},
                                     {"auto_reset", "不自动重置"},
                                     {"usedd", 1}});
    const auto& ticket = sspanelServer.addTicket(parser.value(emailOption), QStringLiteral("东京节点速度慢"),
                                                 QStringLiteral("晚上高峰期速度很慢"));
    sspanelServer.addStaffReply(ticket.id, QStringLiteral("已为您调整线路，请再试。"));
    sspanelServer.account(parser.value(emailOption))->inviteCode = QStringLiteral("DEMOSS01");

    QByteArray config;
    const bool brokenUserInfo = parser.isSet(brokenUserInfoOption);
    DemoHttpServer server([&](const RecordedRequest& request) {
        if (request.path == QLatin1String("/config.json"))
            return TestResponse::json(config);
        // The demo's own control, outside every panel's routes: the panel drops every session, as
        // a real one does when it expires them or restarts without its session store.
        if (request.method == "POST" && request.path == QLatin1String(kExpireSessionsPath)) {
            panel.expireSessions();
            ppanelServer.expireSessions();
            sspanelServer.expireSessions();
            return TestResponse::json(R"({"expired":true})");
        }
        // A reply cut off on its way, as a panel behind a failing proxy sends it.
        if (brokenUserInfo && request.path.endsWith(QLatin1String("/user/info")))
            return TestResponse::json(R"({"data":{"email":"demo@telvo.test","transfer_enable":10737)");
        if (sspanel)
            return sspanelServer.handle(request);
        const TestResponse response = ppanel ? ppanelServer.handle(request) : panel.handle(request);
        // A payment page opened: the demo's payment arrives a little later, so the client's poll
        // sees the order paid.
        if (request.method == "POST" && request.path.endsWith(QLatin1String("/order/checkout")))
            payLater(request.body, ppanel ? &ppanelServer : nullptr, ppanel ? nullptr : &panel);
        return response;
    });
    const quint16 listening = server.listen(QHostAddress::LocalHost, quint16(port));
    if (listening == 0) {
        QTextStream(stderr) << "telvo-demo-panel: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    base = QStringLiteral("http://127.0.0.1:%1").arg(listening);
    panel.publicBaseUrl = base;
    sspanelServer.publicBaseUrl = base;
    ppanelServer.publicBaseUrl = base;
    // What the demo's payment gateways are asked to charge, for whoever watches the run.
    sspanelServer.onGatewayCharge = [](const QString& tradeNo, const QString& price) {
        QTextStream(stdout) << "telvo-demo-panel: gateway charge " << tradeNo << " " << price << "\n"
                            << Qt::flush;
    };
    const auto printCharge = [](const QString& orderNo, qint64 amount) {
        QTextStream(stdout) << "telvo-demo-panel: checkout charge " << orderNo << " "
                            << QString::number(double(amount) / 100.0, 'f', 2) << "\n"
                            << Qt::flush;
    };
    ppanelServer.onCharge = printCharge;
    panel.onCharge = printCharge;
    panel.setNodes(demoNodes(nodeCount));
    ppanelServer.shareLinks = demoNodes().mid(0, 2);
    sspanelServer.nodes = demoNodes().mid(0, 2);
    config = configDocument(base, ppanel ? "ppanel" : sspanel ? "sspanel" : "v3board");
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
