#pragma once

#include "support/TestHttpServer.h"

#include "base/Json.h"

#include <QList>
#include <QString>

// A device-report server on loopback. It reads each report as the provider would: it decrypts an
// encrypted path under the prefix and an encrypted body with the key and the request's
// "X-Crypto-IV", records what it understood, and answers with `reply` (a whole document), encrypted
// under the request's IV when the path came encrypted.
class FakeReportServer {
public:
    struct Report {
        QString path;        // as sent
        QString decodedPath; // "/device/report" once decrypted
        bool pathEncrypted = false;
        bool bodyEncrypted = false;
        QString iv; // "" when none was sent
        QByteArray authorization;
        Json payload;  // the report as the client meant it (null when unreadable)
        QString error; // why it could not be read, "" when it could
    };

    explicit FakeReportServer(QString key = {}, QString prefix = QStringLiteral("/rp"));
    bool start(int ports = 1) { return m_server.listen(ports); }
    bool startTls(const TestCa& ca, int ports = 1) { return m_server.listenTls(ca, ports); }
    QString baseUrl(int index = 0) const { return m_server.baseUrl(index); }
    TestHttpServer& http() { return m_server; }

    // The "data" member of a {"code": 0, "data": ...} answer.
    void replyWith(const Json& data);
    Json reply;
    int status = 200;
    int delayMs = 0;
    // Ports whose requests fail with this status (or are dropped when 0).
    QList<int> failingPorts;
    int failingStatus = 500;

    const QList<Report>& reports() const { return m_reports; }
    bool waitForReports(int count, int guardMs = 10000);

private:
    std::optional<TestResponse> handle(const RecordedRequest& request);
    QString m_key;
    QString m_prefix;
    TestHttpServer m_server;
    QList<Report> m_reports;
};
