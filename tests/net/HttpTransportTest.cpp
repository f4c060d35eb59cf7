#include "net/HttpTransport.h"
#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"
#include "support/TricklingServer.h"

#include <QTest>

class HttpTransportTest : public QObject {
    Q_OBJECT
private slots:
    // A HEAD reply names the length of a body it does not carry; that is no cut-off transfer.
    void headReplyIsNotHeldToItsLength() {
        FakeSessionHooks session;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/h", TestResponse::text("twelve bytes"));
        HttpTransport transport({});
        HttpTransport::Request request;
        request.method = QStringLiteral("HEAD");
        request.url = server.url("/h");
        const HttpTransport::Outcome outcome = runTask(transport.send(request));
        QVERIFY2(outcome.response, qPrintable(outcome.error ? outcome.error->message : QString()));
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(outcome.response->header("content-length"), QStringLiteral("12"));
        QVERIFY(outcome.response->body.isEmpty());
    }

    // A body that keeps coming, each byte well within the silence limit, still ends at the whole
    // exchange's deadline rather than when the server is done (about 4 s later).
    void aSlowBodyEndsAtTheTotalDeadline() {
        FakeSessionHooks session;
        TricklingServer server(20, 200, TricklingServer::Part::body);
        HttpTransport::Options options;
        options.receiveTimeoutMs = 10000;
        options.totalTimeoutMs = 300;
        HttpTransport transport(options);
        HttpTransport::Request request;
        request.url = server.url("/slow");
        const HttpTransport::Outcome outcome = runTask(transport.send(request));
        QVERIFY2(!outcome.response, "the whole body arrived");
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, TransportErrorKind::receiveTimeout);
    }
};

TELVO_TEST(HttpTransportTest)
#include "HttpTransportTest.moc"
