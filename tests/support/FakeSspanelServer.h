#pragma once

#include "TestHttpServer.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

// An SSPanel-Metron panel site as a real local HTTP server: form posts, a session held in cookies,
// the AJAX tables, the HTML ticket page, and the ways the real servers answer a lost session (302
// to "/auth/login" on the "/user" pages, 200 {"ret": -1} on the JSON routes). Scripted replies take
// precedence over the behaviour; requests are recorded by the underlying TestHttpServer.
class FakeSspanelServer {
public:
    using Doc = nlohmann::ordered_json;

    struct Comment {
        QString author;
        QString html; // as the panel stores it ("<p>...</p>")
        qint64 datetime = 0;
        bool staff = false;
    };
    struct Ticket {
        qint64 id = 0;
        qint64 userId = 0;
        QString title;
        qint64 status = 1; // 1 open, 0 closed
        qint64 datetime = 0;
        QList<Comment> comments;
    };
    struct Account {
        qint64 id = 0;
        QString email;
        QString password;
        QString name;
        QString subToken;
        double money = 50;
        qint64 userClass = 1;
        qint64 classExpire = 0; // seconds; written as a local date-time text
        double transferEnable = 100.0 * 1024 * 1024 * 1024;
        double u = 2.0 * 1024 * 1024 * 1024;
        double d = 3.0 * 1024 * 1024 * 1024;
        bool checkedInToday = false;
        QString inviteCode;
        Doc trafficLog = Doc::array();
        Doc payList = Doc::array();
        Doc bought = Doc::array();
        Doc chargeLog = Doc::array();
        QStringList gatewayCharges; // the price each online purchase asked the gateway to charge
    };

    FakeSspanelServer();
    ~FakeSspanelServer();

    Account& addAccount(const QString& email, const QString& password);
    Account* account(const QString& email);
    // Signs the account in without a request; returns the cookie text the client keeps.
    QString issueSession(const QString& email);
    // Every session is forgotten: the next call meets a lost session.
    void expireSessions() { m_sessions.clear(); }

    // Shops as the panel lists them ("content" a JSON text); coupons by code with their percentage.
    Doc shops;
    QMap<QString, int> coupons;
    std::deque<Ticket> tickets;
    // The "Anns" of the announcement page; one maintenance notice from yesterday when null.
    Doc announcements;
    Ticket& addTicket(const QString& email, const QString& title, const QString& firstMessage);
    void addStaffReply(qint64 ticketId, const QString& text);

    QString emailCode = QStringLiteral("123456");
    bool emailVerify = false;
    bool setsCookieOnRegister = true;
    bool jsonTicketView = false; // answer the ticket page as JSON instead of HTML
    QStringList nodes;           // share links of the subscription
    QString publicBaseUrl;       // in front of subscription links; the server's own when empty
    // Told of each amount the payment gateway is asked to charge (trade number, price).
    std::function<void(const QString&, const QString&)> onGatewayCharge;

    // Scripted reply for a path; `times` < 0 means every time, `portIndex` >= 0 one port only.
    void script(const QByteArray& method, const QString& path, const TestResponse& response, int times = -1,
                int portIndex = -1);
    void clearScripts() { m_scripts.clear(); }

    TestResponse handle(const RecordedRequest& request);
    // The ticket page of the Metron theme, in the markup the client scrapes.
    // Page `page` (1 when 0) of the thread as the panel renders it.
    static QByteArray ticketPage(const Ticket& ticket, const QString& viewerName, int page = 1);

    bool start(int ports = 1);
    TestHttpServer& server() { return *m_server; }
    QString baseUrl(int index = 0) const { return m_server->baseUrl(index); }
    QList<RecordedRequest> requestsTo(const QString& path) const { return m_server->requestsTo(path); }
    // The decoded form fields of the last request to `path`, in order.
    QList<QPair<QString, QString>> lastForm(const QString& path) const;

private:
    struct Script {
        QByteArray method;
        QString path;
        TestResponse response;
        int remaining;
        int portIndex;
    };
    Account* sessionAccount(const RecordedRequest& request);
    TestResponse sessionLost(const QString& path) const;
    TestResponse signedIn(Account& account, const Doc& reply);
    TestResponse route(const RecordedRequest& request, Account* account, const QMap<QString, QString>& form);
    Doc userInfo(const Account& account, const RecordedRequest& request) const;
    QString base(const RecordedRequest& request) const;

    std::unique_ptr<TestHttpServer> m_server;
    std::deque<Account> m_accounts;
    QMap<QString, qint64> m_sessions; // "key" cookie -> account id
    QList<Script> m_scripts;
    qint64 m_nextId = 1;
    qint64 m_nextTicket = 1;
    qint64 m_nextSession = 1;
};

// Form fields of an application/x-www-form-urlencoded body, in order ("+" is a blank).
QList<QPair<QString, QString>> decodeFormBody(const QByteArray& body);
