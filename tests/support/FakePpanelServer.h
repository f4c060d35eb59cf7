#pragma once

#include "TestHttpServer.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// A PPanel server as a real local HTTP server. Every reply is the envelope {"code", "msg",
// "data"} with HTTP 200, failures included; every time in a reply is in milliseconds, as real
// PPanel servers send them. Paths live under "/v1". Requests are recorded by the TestHttpServer.
class FakePpanelServer {
public:
    using Doc = nlohmann::ordered_json;

    struct Subscription {
        qint64 id = 0;
        qint64 planId = 1;
        QString token;
        qint64 expireMs = 0; // 0: never expires
        qint64 traffic = 0;  // bytes; 0: unlimited
        qint64 upload = 0;
        qint64 download = 0;
    };
    struct Account {
        qint64 id = 0;
        QString email;
        QString password;
        QString token; // what sign-in returns and "Authorization" must carry
        qint64 balance = 1200;
        qint64 giftAmount = 0;
        qint64 commission = 3500;
        QString referCode;
        qint64 referralPercentage = 0;
        qint64 createdMs = 0;
        bool notifyBalance = false, notifyLogin = false, notifySubscribe = false, notifyTrade = false;
        std::deque<Subscription> subscriptions;
    };

    // `nowMs`: the server's present (subscription expiries are placed around it).
    explicit FakePpanelServer(qint64 nowMs = 1'800'000'000'000);
    ~FakePpanelServer();

    // An account with one subscription: plan 1, 100 GiB, 10 GiB used, 30 days left.
    Account& addAccount(const QString& email, const QString& password);
    Account* account(const QString& email);
    Subscription& addSubscription(Account& account, qint64 expireMs, qint64 traffic, qint64 used = 0);
    // Signs the account in without a request; returns the token.
    QString issueSession(const QString& email);
    // Every session ends: the next call with an old token meets "Token 无效".
    void expireSessions() {
        for (Account& a : m_accounts)
            a.token.clear();
    }

    // The "data" of "v1/common/site/config"; tests edit it freely.
    Doc siteConfig;
    Doc plans;
    Doc announcements = Doc::array();
    Doc nodes = Doc::array();
    QString emailCode = QStringLiteral("246810");
    qint64 nowMs;
    // The subscription content served at the site's subscribe path ("?token=").
    QStringList shareLinks;

    // The shop: payment methods as "v1/public/payment/methods" lists them (the balance one with
    // id -1), and every order placed, each with its "user_id"; times in milliseconds. A method with
    // "checkout_kind" answers the checkout with that type and its "checkout_data".
    Doc paymentMethods = defaultPaymentMethods();
    Doc orders = Doc::array();
    // In front of payment page links; the server's own when empty.
    QString publicBaseUrl;
    // What each checkout charged: "<order number> <amount in cents>", and the same told as it happens.
    QStringList charges;
    std::function<void(const QString& orderNo, qint64 amount)> onCharge;
    // Coupons by code: {"type": 1 percent off | 2 fixed cents, "discount"}.
    Doc coupons =
        Doc{{"SAVE10", {{"type", 1}, {"discount", 10}}}, {"FIVE", {{"type", 2}, {"discount", 500}}}};
    static Doc defaultPaymentMethods();
    // An order of the account; unset members take a pending subscription's values. Returns its number.
    QString addOrder(const Account& account, Doc order);
    // The payment of a pending order arrived: it is finished. False when there is no such order.
    bool markOrderPaid(const QString& orderNo);
    // An open ticket of the account with its description and, when given, a staff reply.
    void addTicket(const QString& email, const QString& title, const QString& description,
                   const QString& staffReply = QString());

    // Scripted reply for a path; `times` < 0: every time.
    void script(const QByteArray& method, const QString& path, const TestResponse& response, int times = -1);
    // An envelope with HTTP 200.
    static TestResponse envelope(const Doc& code, const Doc& msg, const Doc& data = nullptr);

    TestResponse handle(const RecordedRequest& request);

    bool start();
    TestHttpServer& server() { return *m_server; }
    QString baseUrl() const { return m_server->baseUrl(); }
    QList<RecordedRequest> requestsTo(const QString& path) const { return m_server->requestsTo(path); }
    const std::deque<Doc>& tickets() const { return m_tickets; }
    const QList<Doc>& withdrawals() const { return m_withdrawals; }

private:
    struct Script {
        QByteArray method;
        QString path;
        TestResponse response;
        int remaining;
    };
    TestResponse route(const RecordedRequest& request, const QString& path, const Doc& body);
    Account* byToken(const RecordedRequest& request);
    Doc userObject(const Account& a) const;
    Doc subscriptionEntry(const Subscription& s) const;
    Doc planById(qint64 id) const;
    std::optional<TestResponse> shopRoute(const RecordedRequest& request, const QString& path,
                                          const Doc& body, Account& account);

    std::unique_ptr<TestHttpServer> m_server;
    std::deque<Account> m_accounts;
    std::deque<Doc> m_tickets;
    QList<Doc> m_withdrawals;
    QList<Script> m_scripts;
    qint64 m_nextId = 1;
};
