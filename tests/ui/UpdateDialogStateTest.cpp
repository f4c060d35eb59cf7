/*
 * Drives the update dialog's state object through real downloads from a local TLS server into a
 * temporary directory, without any widgets. The mandatory case goes through two failed downloads
 * and a successful one, checking at each stage which buttons are offered and whether the dialog
 * may close. The optional case closes before downloading. init() gives each test a new manager and
 * a listening server, and cleanup() takes both down, while the certificate authority and the
 * directory are shared by the whole class.
 */
#include "support/AsyncTest.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "config/UpdateManager.h"
#include "l10n/Localizations.h"
#include "ui/state/desktop/UpdateDialogState.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The dialog's states against a local HTTPS server through the app's own download.
class UpdateDialogStateTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_manager = std::make_unique<UpdateManager>();
        m_manager->directoryOverride = m_dir.path();
        QVERIFY(m_server.listenTls(m_ca));
    }
    void cleanup() {
        m_manager.reset();
        m_server.close();
        m_server.clearRoutes();
    }

    void mandatoryUpdateFailsThenRetries() {
        // Kept in a local so that it lasts for all three downloads below.
        const auto trust = m_ca.trustInThisProcess();
        TestResponse cut;
        // The header promises 9000 bytes, but the body is the 7 bytes of "partial" and then the
        // connection closes, so the transfer starts well and ends short.
        cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\nConnection: close\r\n\r\npartial";
        // Answers are served in this order, one per download() call: the 404, the cut body, then
        // 2048 complete bytes.
        m_server.routeSequence("GET", "/Telvo.deb",
                               {TestResponse::text("gone", 404), cut,
                                TestResponse::text(QByteArray(2048, 'z'), 200, "application/octet-stream")});
        UpdateDialogState state({"2.0", "", true, m_server.url("/Telvo.deb")}, m_manager.get());

        // Before the download nothing closes it, and only the download is offered.
        QVERIFY(!state.isDismissible());
        QVERIFY(!state.showsDismissButton());
        QVERIFY(state.showsDownloadButton());
        QVERIFY(!state.requestDismiss());
        state.close();
        QVERIFY(!state.isClosed());

        for (int attempt = 0; attempt < 2; ++attempt) { // the 404, then a body that stops
            runTask(state.download());
            QCOMPARE(state.state(), UpdateState::error);
            QCOMPARE(state.errorMessage(), std::optional<QString>(currentMessages().downloadFailedRetry()));
            // Failed: it may be closed, and the retry stands beside the close button.
            QVERIFY(state.isDismissible());
            QVERIFY(state.showsDismissButton());
            QVERIFY(state.showsDownloadButton());
        }

        // Takes the target name before the successful attempt, so the download has to pick "Telvo
        // (1).deb" and leave the five bytes of "older" as they are.
        QFile existing(m_dir.filePath("Telvo.deb"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("older");
        existing.close();
        QSignalSpy changed(&state, &UpdateDialogState::changed);
        runTask(state.download());
        QCOMPARE(state.state(), UpdateState::readyToInstall);
        QCOMPARE(state.downloadedFileName(), "Telvo (1).deb");
        QCOMPARE(state.percent(), 100);
        QVERIFY(changed.count() >= 3); // downloading, progress, downloaded, ready
        QFile older(m_dir.filePath("Telvo.deb"));
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("older"));
        // Success takes away the permission to dismiss that the failures had given; the explicit
        // close(false) below still goes through.
        QVERIFY(!state.isDismissible());

        QSignalSpy closed(&state, &UpdateDialogState::closed);
        state.close(false);
        QCOMPARE(closed.count(), 1);
        // The argument given to close() travels on in the signal.
        QCOMPARE(closed.first().first().toBool(), false);
    }

    void optionalUpdateClosesFromInfo() {
        // The test serves nothing at this address, so a download that did start would leave the
        // info state.
        UpdateDialogState state({"2.0", "", false, "https://127.0.0.1:1/x"}, m_manager.get());
        QVERIFY(state.isDismissible());
        QVERIFY(state.showsDismissButton());
        QSignalSpy closed(&state, &UpdateDialogState::closed);
        QVERIFY(state.requestDismiss());
        QCOMPARE(closed.count(), 1);
        // A closed dialog downloads nothing.
        runTask(state.download());
        QCOMPARE(state.state(), UpdateState::info);
    }

private:
    TestCa m_ca;
    TestHttpServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<UpdateManager> m_manager;
};

TELVO_TEST(UpdateDialogStateTest)
#include "UpdateDialogStateTest.moc"
