#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// A certificate authority made at run time with OpenSSL, and a server certificate it signed for
// 127.0.0.1 and localhost. Nothing is written to disk; only code that is handed the CA trusts it.
class TestCa {
public:
    TestCa();
    const QSslCertificate& caCertificate() const { return m_caCert; }
    const QSslCertificate& serverCertificate() const { return m_serverCert; }
    const QSslKey& serverKey() const { return m_serverKey; }
    // A client configuration that trusts this CA and nothing else; verification stays on.
    QSslConfiguration clientConfiguration() const;
    // Makes every TLS client of this test process trust the CA (adds it to the default
    // configuration's CA list). The previous default comes back when the returned guard dies.
    [[nodiscard]] std::shared_ptr<void> trustInThisProcess() const;

private:
    QSslCertificate m_caCert;
    QSslCertificate m_serverCert;
    QSslKey m_serverKey;
};

// What the server answers on a route.
struct TestResponse {
    int status = 200;
    QByteArray reason;  // empty: the usual phrase for the status
    RawHeaders headers; // sent as given, in order (several Set-Cookie allowed)
    QByteArray body;
    int delayMs = 0;   // wait this long before answering (past a client's time-out)
    bool drop = false; // read the request, then close the connection without a reply
    QByteArray raw;    // when set, written as the whole reply instead of the fields above

    static TestResponse json(const QByteArray& body, int status = 200);
    static TestResponse text(const QByteArray& body, int status = 200,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static TestResponse dropped();
    TestResponse& header(const QByteArray& name, const QByteArray& value) {
        headers.append({name, value});
        return *this;
    }
};

// One request as the server read it.
struct RecordedRequest {
    int portIndex = 0;
    QByteArray method;
    QByteArray target;                    // the request target as sent (absolute form when sent to a proxy)
    QString path;                         // decoded path without the query
    QList<QPair<QString, QString>> query; // decoded, in order
    RawHeaders headers;                   // as received, in order
    QByteArray body;                      // raw bytes
    bool absoluteForm = false; // the request line named a whole URL (the server was used as a proxy)
    QString targetHost;        // host of an absolute-form target or of a CONNECT

    QByteArray header(const QByteArray& name) const; // case-insensitive, first match
    bool hasHeader(const QByteArray& name) const;
    QString queryValue(const QString& name) const;
};

// A scripted HTTP/1.1 server on 127.0.0.1, plain or TLS, on one or several ports. Routes match on
// method (empty = any) and decoded path; a handler, when set, is asked first. Unmatched requests
// get 404. It also serves as a fake HTTP proxy: absolute-form requests are answered by the routes
// (recorded with absoluteForm set), and CONNECT either tunnels to the named host (when
// `tunnelConnect` is on) or answers with the route for "CONNECT".
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<TestResponse>(const RecordedRequest&)>;

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Opens `count` plain HTTP ports. Returns false when a port could not be opened.
    bool listen(int count = 1);
    // Opens one plain port at a fixed number (for the local proxy ports P and P + 1).
    bool listenAt(quint16 port);
    // A port where nothing listens (connections are refused). The port stays bound, without
    // listening, for the rest of the test run, so no other test or process can take it meanwhile.
    static quint16 unusedPort();
    // Opens two plain servers on consecutive ports P and P + 1; returns P, or 0.
    static quint16 listenOnPair(TestHttpServer& first, TestHttpServer& second);
    // Opens `count` HTTPS ports serving the CA's server certificate.
    bool listenTls(const TestCa& ca, int count = 1);
    void close();

    int portCount() const { return int(m_servers.size()); }
    quint16 port(int index = 0) const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing slash.
    QString baseUrl(int index = 0) const;
    QString url(const QString& path, int index = 0) const { return baseUrl(index) + path; }

    // Route for every port, or for one port (portIndex >= 0, checked before the common routes).
    void route(const QByteArray& method, const QString& path, const TestResponse& response,
               int portIndex = -1);
    void route(const QString& path, const TestResponse& response, int portIndex = -1) {
        route(QByteArray(), path, response, portIndex);
    }
    // Answers in turn from `responses`; the last one repeats.
    void routeSequence(const QByteArray& method, const QString& path, QList<TestResponse> responses,
                       int portIndex = -1);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void clearRoutes();
    bool tunnelConnect = false;

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    // Waits (on the event loop) until at least `count` requests arrived; false after the guard time.
    bool waitForRequests(int count, int guardMs = 10000);
    int connectionCount() const { return m_connections; }

signals:
    void requestReceived();

private:
    struct Route {
        QByteArray method;
        QString path;
        int portIndex;
        QList<TestResponse> responses;
        int next = 0;
    };
    struct Connection;
    bool open(int count, const TestCa* ca, quint16 fixedPort = 0);
    void onConnection(QTcpSocket* socket, int portIndex);
    void processBuffer(const std::shared_ptr<Connection>& conn);
    TestResponse answerFor(const RecordedRequest& request);
    void sendResponse(const std::shared_ptr<Connection>& conn, const TestResponse& response, bool headOnly);
    void startTunnel(const std::shared_ptr<Connection>& conn, const RecordedRequest& request);

    QList<QTcpServer*> m_servers;
    bool m_tls = false;
    QList<Route> m_routes;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    int m_connections = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
