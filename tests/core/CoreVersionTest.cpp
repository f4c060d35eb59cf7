/*
 * Checks fetchCoreVersion against a started core process and against answers that carry no usable
 * version. Each case points ControllerEndpoint at a port of its own before asking, and cleanup
 * drops that override again. The failing cases either serve a canned reply for /version or leave
 * the port without a listener.
 */
#include "support/AsyncTest.h"
#include "support/StandinCore.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "coreconfig/ControllerSecret.h"
#include "coreconfig/ProxyPortService.h"
#include "ui/state/desktop/AboutState.h"

#include <QTest>

// The About page asks the running core for its version through the controller.
class CoreVersionTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, so an override port does not
    // reach the next case.
    void cleanup() { ControllerEndpoint::clearOverridePort(); }

    void runningCoreNamesItsVersion() {
        const auto ports = standin::freePorts();
        ControllerEndpoint::setOverridePort(ports.controller);
        standin::Process core;
        QVERIFY2(core.startConfig(standin::config(ports, ControllerSecret::ensure(), 1)),
                 qPrintable(core.lines().join('\n')));
        QCOMPARE(runTask(fetchCoreVersion(3000)), QStringLiteral("1.19.2"));
    }

    // No core, a refusing controller or another body: no version, never an invented one.
    void noAnswerGivesNoVersion_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body does name a version, so only the 404 can make the result empty.
        QTest::newRow("not found") << 404 << QByteArray(R"({"version":"1.0"})");
        QTest::newRow("no JSON") << 200 << QByteArray("v1.19");
        QTest::newRow("no version") << 200 << QByteArray(R"({"meta":true})");
        QTest::newRow("no core") << 0 << QByteArray();
    }
    void noAnswerGivesNoVersion() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestHttpServer controller;
        // 0 is not an HTTP status: it marks the row in which nothing listens on the port.
        if (status == 0) {
            ControllerEndpoint::setOverridePort(TestHttpServer::unusedPort());
        } else {
            QVERIFY(controller.listen());
            controller.route("/version", TestResponse::json(body, status));
            ControllerEndpoint::setOverridePort(controller.port());
        }
        QCOMPARE(runTask(fetchCoreVersion(3000)), QString());
    }
};

TELVO_TEST(CoreVersionTest)
#include "CoreVersionTest.moc"
