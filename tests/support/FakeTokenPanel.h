#pragma once

#include "TestHttpServer.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// How the fake answers. `documented` follows the request style the client's documentation gives
// (401 for a lost session, 400/422 for failures); the other four answer as the server families do:
// 403 for a lost session, 500 {"message"} for business errors (the v2board family), and Xboard's
// {"status", "message", "data"} wrapper with 400/422/500 failures.
enum class FakePanelFamily { documented, v2board, v2boardXiao, v3board, xboard };
QString fakePanelFamilyName(FakePanelFamily family);

// A token-style panel as a real local HTTP server: accounts, plans, gift cards, a subscription of a
// few nodes, and scripted replies that take precedence over the behaviour. Paths live under
// "/api/v1"; requests are recorded by the underlying TestHttpServer.
class FakeTokenPanel {
public:
    using Doc = nlohmann::ordered_json;

    struct Account {
        qint64 id = 0;
        QString email;
        QString password;
        QString authData;          // what sign-in returns and the Authorization header must carry
        QString subscriptionToken; // the token of the subscription link
        Doc user;                  // the user record's members (traffic, plan, balance, switches)
        bool checkedInToday = false;
    };

    explicit FakeTokenPanel(FakePanelFamily family = FakePanelFamily::documented);
    ~FakeTokenPanel();

    FakePanelFamily family() const { return m_family; }
    void setFamily(FakePanelFamily family) { m_family = family; }

    // A signed-up account with an active plan (plan 1, 100 GB, 10 GB used, expiry in 30 days).
    Account& addAccount(const QString& email, const QString& password);
    Account* account(const QString& email);
    Account* accountByAuth(const QString& authorization);
    // Signs the account in without a request; returns the Authorization value.
    QString issueSession(const QString& email);
    // Every session ends, as a token the panel no longer knows: each call after meets a lost session
    // and a new sign-in gets a new token.
    void expireSessions();

    // An open ticket of the account with its first message and, when given, a staff reply.
    void addTicket(const QString& email, const QString& subject, const QString& message,
                   const QString& staffReply = QString());
    void addInviteCode(const QString& code) { m_inviteCodes.push_back(code.toStdString()); }
    void setPlans(Doc plans) { m_plans = std::move(plans); }
    const Doc& plans() const { return m_plans; }
    // A gift card: `reward` is what redeeming it gives ({"type": 1, "value": 1000} style).
    void addGiftCard(const QString& code, Doc reward) { m_giftCards[code.toStdString()] = std::move(reward); }
    void setNodes(QStringList shareLinks) { m_nodes = std::move(shareLinks); }
    const QStringList& nodes() const { return m_nodes; }
    // The shop: payment methods and coupons as the panel lists them, and every order placed (each
    // with its "user_id"). Tests and the demo edit them freely. A method with "checkout_kind"
    // answers the checkout with that type (a number or a text; null leaves "type" out) and its
    // "checkout_data", else the panel's payment page.
    Doc paymentMethods = defaultPaymentMethods();
    Doc coupons = defaultCoupons();
    Doc orders = Doc::array();
    static Doc defaultPaymentMethods();
    static Doc defaultCoupons();
    // An order of the account as the panel stores it; returns its number.
    QString addOrder(const Account& account, Doc order);
    // The payment of a pending order arrived: it is completed, its plan becomes the account's and
    // a top-up goes to the balance. False when there is no such pending order.
    bool markOrderPaid(const QString& tradeNo);

    // The notices (newest first, as the panel sorts them), the server list of "user/server/fetch"
    // (served with an entity tag) and the traffic records of "user/stat/getTrafficLog".
    Doc notices = Doc::array();
    Doc servers;
    Doc trafficLog;
    // The entity tag of the server list as served now.
    QString serversTag() const;
    // The e-mail code the reset and registration accept.
    QString emailCode = QStringLiteral("123456");
    // The base URL put in front of subscription links; the server's own when empty.
    QString publicBaseUrl;
    // What each checkout handed to its gateway: "<trade number> <amount in cents>", and the same
    // told as it happens.
    QStringList charges;
    std::function<void(const QString& tradeNo, qint64 amount)> onCharge;
    // A CAPTCHA guards registration and the e-mail code: the guest configuration says so and
    // both refuse a request without its token.
    bool captcha = false;

    // Scripted reply for a path ("/api/v1/user/info"); `times` < 0 means every time.
    void script(const QByteArray& method, const QString& path, const TestResponse& response, int times = -1);
    void clearScripts() { m_scripts.clear(); }

    // The behaviour itself, independent of the transport.
    TestResponse handle(const RecordedRequest& request);

    // Serves on `ports` loopback ports (several for failover tests).
    bool start(int ports = 1);
    TestHttpServer& server() { return *m_server; }
    QString baseUrl(int index = 0) const { return m_server->baseUrl(index); }
    QList<RecordedRequest> requestsTo(const QString& path) const { return m_server->requestsTo(path); }

private:
    struct Script {
        QByteArray method;
        QString path;
        TestResponse response;
        int remaining;
    };
    TestResponse route(const RecordedRequest& request, const QString& apiPath, const Doc& body);
    TestResponse ok(const Doc& data, const Doc& extra = Doc::object()) const;
    TestResponse fail(const QString& message) const;
    TestResponse invalid(const QString& field, const QString& message) const;
    TestResponse sessionLost() const;
    Doc userInfo(const Account& account) const;
    QString authDataOf(const Account& account) const;
    Doc subscribeInfo(const Account& account, const RecordedRequest& request) const;
    Doc signInData(const Account& account) const;
    bool hasRoute(const QString& apiPath) const;
    std::optional<TestResponse> shopRoute(const RecordedRequest& request, const QString& apiPath,
                                          const Doc& body, Account& account);
    Doc* orderOf(const Account& account, const QString& tradeNo);

    FakePanelFamily m_family;
    int m_sessionEpoch = 0; // bumped by each expiry
    std::unique_ptr<TestHttpServer> m_server;
    std::deque<Account> m_accounts; // references stay valid as accounts are added
    Doc m_plans;
    Doc m_giftCards = Doc::object();
    QStringList m_nodes;
    QList<Script> m_scripts;
    std::vector<Doc> m_tickets;
    std::vector<std::string> m_inviteCodes;
    qint64 m_nextId = 1;
};
