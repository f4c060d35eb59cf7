/*
 * Drives the scripted HTTP server with Qt's real network client and checks both ends of each
 * exchange: what the client received and what the server recorded. The local fetch() turns an
 * asynchronous request into a blocking call, so each test reads as a plain sequence of listen,
 * route, fetch and compare. Covered are routing, reply sequences, delays and drops, several ports,
 * TLS with a test CA, and use as a proxy.
 */
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

namespace {
// Holds copies of what a reply carried, so results can be examined after the reply is gone. A
// status of 0 means that no HTTP status arrived.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
};

// The nested event loop blocks the caller while sockets and timers of this thread go on working,
// including those of server objects that live in it. The loop ends when the reply finishes.
Fetched fetch(QNetworkAccessManager& nam, QNetworkRequest request, const QByteArray& method = "GET",
              const QByteArray& body = {}) {
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Limits the wait, so a reply that never finishes cannot hang the run; the fields then hold
    // whatever has arrived. With the loop as its context, the timer call is dropped once the loop
    // is destroyed.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched f;
    f.error = reply->error();
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.headers = reply->rawHeaderPairs();
    f.body = reply->readAll();
    reply->deleteLater();
    return f;
}
} // namespace

// The scripted server is the peer of every network test, so its own behaviour is checked here.
class TestHttpServerTest : public QObject {
    Q_OBJECT
private slots:
    void answersRoutesAndRecordsRequests() {
        TestHttpServer server;
        QVERIFY(server.listen());
        // Adding a header of the same name twice must append, since a server that kept only the
        // last cookie could not test a client properly.
        server.route("POST", "/api/v1/login",
                     TestResponse::json(R"({"ok":true})", 201)
                         .header("Set-Cookie", "a=1; Path=/")
                         .header("Set-Cookie", "b=2; HttpOnly"));
        QNetworkAccessManager nam;
        // The query holds an escaped space and the UTF-8 escapes of one Chinese character, so that
        // the decoding in queryValue() can be checked below.
        QNetworkRequest req(QUrl(server.url("/api/v1/login?token=a%20b&x=%E4%BD%A0")));
        req.setRawHeader("X-Test", "yes");
        // The control byte in the body shows that the server records it raw and does not treat it
        // as text.
        const Fetched f = fetch(nam, req, "POST", "raw\x01body");
        QCOMPARE(f.status, 201);
        QCOMPARE(f.body, QByteArray(R"({"ok":true})"));
        int cookies = 0;
        for (const auto& [name, value] : f.headers)
            cookies += name.compare("set-cookie", Qt::CaseInsensitive) == 0;
        // Qt folds repeated Set-Cookie into one header joined by newlines; both must arrive.
        const QByteArray setCookie = [&] {
            for (const auto& [name, value] : f.headers)
                if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                    return value;
            return QByteArray();
        }();
        QVERIFY2(cookies == 2 || (setCookie.contains("a=1") && setCookie.contains("b=2")),
                 setCookie.constData());

        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest& r = server.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/api/v1/login"));
        QCOMPARE(r.queryValue("token"), QStringLiteral("a b"));
        QCOMPARE(r.queryValue("x"), QStringLiteral("你"));
        // The header was sent as X-Test and is looked up in lower case, as header names are not
        // case-sensitive.
        QCOMPARE(r.header("x-test"), QByteArray("yes"));
        QCOMPARE(r.body, QByteArray("raw\x01body"));
        // A direct request carries only the path in its request line; the proxy test below checks
        // the opposite case.
        QVERIFY(!r.absoluteForm);
    }

    void unmatchedIsNotFoundAndSequencesRepeatTheirLast() {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The first request to /s takes the 500, the second takes "two", and from then on the last
        // entry is repeated.
        server.routeSequence("GET", "/s", {TestResponse::text("one", 500), TestResponse::text("two")});
        QNetworkAccessManager nam;
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/nowhere")))).status, 404);
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/s")))).status, 500);
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/s")))).body, QByteArray("two"));
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/s")))).body, QByteArray("two"));
        server.route("/h", TestResponse::text("body"));
        // A route given without a method also answers HEAD, with the status but without the body.
        const Fetched head = fetch(nam, QNetworkRequest(QUrl(server.url("/h"))), "HEAD");
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
    }

    void delayOutlastsATimeoutAndDropClosesWithoutReply() {
        TestHttpServer server;
        QVERIFY(server.listen());
        TestResponse slow = TestResponse::text("late");
        slow.delayMs = 5000;
        server.route("/slow", slow);
        server.route("/drop", TestResponse::dropped());
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(server.url("/slow")));
        // The client gives up after 200 ms, long before the 5000 ms delay ends, and Qt reports its
        // own timeout as a cancelled operation.
        req.setTransferTimeout(200);
        QCOMPARE(fetch(nam, req).error, QNetworkReply::OperationCanceledError);
        const Fetched dropped = fetch(nam, QNetworkRequest(QUrl(server.url("/drop"))));
        QVERIFY(dropped.error != QNetworkReply::NoError);
        // With no status line received the attribute is an invalid QVariant, which toInt() turns
        // into 0.
        QCOMPARE(dropped.status, 0);
    }

    void severalPortsAnswerApart() {
        TestHttpServer server;
        QVERIFY(server.listen(3));
        QVERIFY(server.port(0) != server.port(1) && server.port(1) != server.port(2));
        server.route("/x", TestResponse::text("common"));
        // The last argument ties this route to the port with index 1. There it takes precedence
        // over the common route, while ports 0 and 2 still answer with that one.
        server.route("/x", TestResponse::text("second", 503), 1);
        QNetworkAccessManager nam;
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/x", 0)))).body, QByteArray("common"));
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/x", 1)))).status, 503);
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(server.url("/x", 2)))).body, QByteArray("common"));
        // All ports record into one list in order of arrival, so the second request is at index 1
        // and names the port it came in on.
        QCOMPARE(server.requests().at(1).portIndex, 1);
    }

    void tlsIsVerifiedAgainstTheTestCa() {
        TestCa ca;
        TestHttpServer server;
        QVERIFY(server.listenTls(ca));
        // The client connects by IP address and Qt checks the peer's name, so the certificate must
        // be valid for 127.0.0.1.
        QVERIFY(server.baseUrl().startsWith("https://127.0.0.1:"));
        server.route("/secure", TestResponse::text("hello"));
        QNetworkAccessManager nam;

        QNetworkRequest trusted(QUrl(server.url("/secure")));
        trusted.setSslConfiguration(ca.clientConfiguration());
        const Fetched ok = fetch(nam, trusted);
        QCOMPARE(ok.error, QNetworkReply::NoError);
        QCOMPARE(ok.body, QByteArray("hello"));

        // Another CA's client does not accept this server (a fresh manager: no cached session).
        TestCa other;
        QNetworkAccessManager otherNam;
        QNetworkRequest untrusted(QUrl(server.url("/secure")));
        untrusted.setSslConfiguration(other.clientConfiguration());
        QCOMPARE(fetch(otherNam, untrusted).error, QNetworkReply::SslHandshakeFailedError);

        // Process-wide trust through the default configuration, withdrawn with the guard.
        {
            // Trust lasts only as long as the guard. Each step uses a new manager, because an
            // existing one could reuse a connection made while the CA was still trusted.
            auto guard = ca.trustInThisProcess();
            QNetworkAccessManager fresh;
            QCOMPARE(fetch(fresh, QNetworkRequest(QUrl(server.url("/secure")))).error,
                     QNetworkReply::NoError);
        }
        QNetworkAccessManager afterwards;
        QCOMPARE(fetch(afterwards, QNetworkRequest(QUrl(server.url("/secure")))).error,
                 QNetworkReply::SslHandshakeFailedError);
    }

    void actsAsAForwardingProxy() {
        TestCa ca;
        // The proxy only passes the encrypted bytes on, so the client itself must accept the
        // certificate of the TLS origin.
        auto trust = ca.trustInThisProcess();
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.route("/via", TestResponse::text("origin"));
        TestHttpServer tlsOrigin;
        QVERIFY(tlsOrigin.listenTls(ca));
        tlsOrigin.route("/via", TestResponse::text("tls origin"));
        TestHttpServer proxy;
        QVERIFY(proxy.listen());
        // Needed for the https request: the client first sends CONNECT and then speaks TLS through
        // the opened tunnel.
        proxy.tunnelConnect = true;

        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(origin.url("/via?q=1")))).body, QByteArray("origin"));
        QCOMPARE(fetch(nam, QNetworkRequest(QUrl(tlsOrigin.url("/via")))).body, QByteArray("tls origin"));
        // There is one entry per fetch. The GET to the TLS origin travels encrypted inside the
        // tunnel, so the proxy records only the CONNECT.
        QCOMPARE(proxy.requests().size(), 2);
        QVERIFY(proxy.requests().at(0).absoluteForm);
        QCOMPARE(proxy.requests().at(0).path, QStringLiteral("/via"));
        QCOMPARE(proxy.requests().at(1).method, QByteArray("CONNECT"));
        // The query has to survive the forwarding from the absolute address to the origin.
        QCOMPARE(origin.requests().first().queryValue("q"), QStringLiteral("1"));
    }
};

TELVO_TEST(TestHttpServerTest)
#include "TestHttpServerTest.moc"
