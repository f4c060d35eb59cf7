#include "net/HttpTransport.h"
#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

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
};

TELVO_TEST(HttpTransportTest)
#include "HttpTransportTest.moc"
