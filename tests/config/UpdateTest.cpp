#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedAppConfig.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "base/Clock.h"
#include "config/UpdateManager.h"
#include "config/VersionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The notes hold a blank line and padding around b so that checks() can see noteLines() drop the
// one and trim the other: three clean lines a, b, c remain. Settings not assigned here keep their
// defaults.
AppConfig withUpdate(const QString& latest, QList<QPair<QString, QString>> downloads, bool autoPopup = true) {
    AppConfig config = AppConfig::defaults();
    config.updateInfo.latestVersion = latest;
    config.updateInfo.releaseNotes = "a\n\n b \nc";
    config.updateInfo.downloads = std::move(downloads);
    config.updateInfo.autoPopup = autoPopup;
    return config;
}

// A file that cannot be opened reads as empty, so a missing download shows up as a failed
// comparison with the expected bytes.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class UpdateTest : public QObject {
    Q_OBJECT

private slots:
    // The result is positive when the second version is the newer one: 1.9.9 against 1.10 gives 1,
    // because parts compare as numbers and 10 exceeds 9. Missing parts count as zero, which makes
    // 1.2.0 equal to 1.2.
    void versions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("trailing zero") << "1.2.0"
                                       << "1.2" << 0;
        QTest::newRow("numeric, not text") << "1.10.0"
                                           << "1.9.9" << -1;
        QTest::newRow("newer minor") << "1.9.9"
                                     << "1.10" << 1;
        QTest::newRow("text around") << "v1.2.3-beta"
                                     << "release 1.2.4" << 1;
        QTest::newRow("no digits") << "1.0.0"
                                   << "beta" << -1;
    }
    void versions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(compareVersions(a, b), result);
        // Swapping the arguments must flip the sign, so a row covers both directions and an equal
        // pair must stay at 0.
        QCOMPARE(compareVersions(b, a), -result);
    }

    void parsing() {
        // The leading v is skipped and 07 becomes 7, but x9 contributes nothing: digits must
        // follow the dot directly to count as a further part.
        QCOMPARE(parseVersionNumbers("v2.07.x9"), (QList<int>{2, 7}));
        QCOMPARE(parseVersionNumbers("beta"), QList<int>{});
        // The first number does not fit an int; it becomes 0 but keeps its place, so the 1 is
        // still the second part.
        QCOMPARE(parseVersionNumbers("99999999999.1"), (QList<int>{0, 1}));
    }

    // The rows expect linux as the platform key, so a newer version with only a macos entry is not
    // offered. autoPopup=false suppresses the check at startup only; the same setting with
    // atStartup false still yields an offer.
    void checks_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("downloadKey");
        QTest::addColumn<bool>("autoPopup");
        QTest::addColumn<bool>("atStartup");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("newer with a linux download")
            << "2.0"
            << "linux" << true << true << true << "[VersionService] New version available: 2.0";
        QTest::newRow("only a macos download")
            << "2.0"
            << "macos" << true << false << false
            << "[VersionService] New version available but no download for linux";
        // The log names the running 1.0.0 rather than the configured 1.0; the two compare equal.
        QTest::newRow("same version")
            << "1.0"
            << "linux" << true << false << false << "[VersionService] Already on latest version: 1.0.0";
        QTest::newRow("no version") << ""
                                    << "linux" << true << false << false
                                    << "[VersionService] No update info in config";
        QTest::newRow("digits missing")
            << "beta"
            << "linux" << true << false << false
            << "[VersionService] ⚠️ OSS latestVersion=\"beta\" 解析后全为 0 → "
               "[]，请检查管理员后台版本号格式";
        QTest::newRow("no popup at start")
            << "2.0"
            << "linux" << false << true << false
            << "[VersionService] autoPopup=false，跳过启动期自动检查（用户仍可在「关于」手动检查）";
        QTest::newRow("about ignores autoPopup")
            << "2.0"
            << "linux" << false << false << true << "[VersionService] New version available: 2.0";
    }
    void checks() {
        QFETCH(QString, latest);
        QFETCH(QString, downloadKey);
        QFETCH(bool, autoPopup);
        QFETCH(bool, atStartup);
        QFETCH(bool, offered);
        QFETCH(QString, logLine);
        ScopedAppConfig config(
            withUpdate(latest, {{downloadKey, "https://dl.example/telvo.deb"}}, autoPopup));
        // Fixes the running version, so the rows do not depend on the version of the build under
        // test. It has to be set before checkForUpdate() compares.
        VersionService::runningVersion() = [] { return QStringLiteral("1.0.0"); };
        LogCapture log;
        const std::optional<AvailableUpdate> update =
            runTask(VersionService::checkForUpdate(config.service(), atStartup));
        QCOMPARE(update.has_value(), offered);
        // Several rows end without an offer, so the log line is what tells which branch was taken.
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        if (update) {
            QCOMPARE(update->downloadUrl, "https://dl.example/telvo.deb");
            QCOMPARE(update->noteLines(), (QStringList{"a", "b", "c"}));
        }
    }

    // The name is the last path segment after percent-decoding, with both kinds of slash as
    // separators: ..%2F..%2Fetc%2Fpasswd decodes to ../../etc/passwd and yields passwd. This keeps
    // a URL from steering the file into another directory. A URL without a path, or a segment of
    // dots alone, falls back to update.dmg.
    void fileNames_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("last segment") << "https://h/a/b/Telvo-2.0.deb?x=1"
                                      << "Telvo-2.0.deb";
        QTest::newRow("no path") << "https://h"
                                 << "update.dmg";
        QTest::newRow("encoded separators") << "https://h/x/..%2F..%2Fetc%2Fpasswd"
                                            << "passwd";
        QTest::newRow("backslashes") << "https://h/x/..%5C..%5Cevil.sh"
                                     << "evil.sh";
        QTest::newRow("only dots") << "https://h/x/%2E%2E"
                                   << "update.dmg";
    }
    void fileNames() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(UpdateManager::fileNameFor(url), name);
    }

    void downloads() {
        // The object returned by trustInThisProcess() is held for the whole test, because the
        // server's certificate comes from this test CA and the downloads need it to be trusted.
        TestCa ca;
        const auto trust = ca.trustInThisProcess();
        TestHttpServer server;
        QVERIFY(server.listenTls(ca));
        QTemporaryDir dir;
        UpdateManager manager;
        manager.directoryOverride = dir.path();
        const QByteArray installer(4096, 'x');
        server.route("/dl/Telvo.deb", TestResponse::text(installer, 200, "application/octet-stream"));
        server.route("/dl/missing.deb", TestResponse::text("no", 404));
        // The header promises 100000 bytes but only 500 follow before the connection closes. The
        // status is 200, so the failure can be noticed only by the short body.
        TestResponse cut;
        cut.raw =
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + QByteArray(500, 'y');
        server.route("/dl/cut.deb", cut);

        // A file of the same name stays as it was; the download takes the next free name.
        QFile existing(dir.filePath("Telvo.deb"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();

        // Captured by reference in the callback, so it must live until runTask() returns. Reports
        // are fractions, and the last one must be exactly 1.0.
        QList<double> progress;
        AvailableUpdate update{"2.0", "", false, server.url("/dl/Telvo.deb")};
        const std::optional<QString> path =
            runTask(manager.download(update, [&progress](double p) { progress << p; }));
        QCOMPARE(path, std::optional<QString>(dir.filePath("Telvo (1).deb")));
        QCOMPARE(readAll(*path), installer);
        QCOMPARE(readAll(dir.filePath("Telvo.deb")), QByteArray("mine"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(server.requests().last().header("user-agent").size() > 0);

        // Capturing starts after the successful download, so the two failure lines counted below
        // belong to the 404 and the truncated reply.
        LogCapture log;
        update.downloadUrl = server.url("/dl/missing.deb");
        QCOMPARE(runTask(manager.download(update, {})), std::nullopt);
        update.downloadUrl = server.url("/dl/cut.deb");
        QCOMPARE(runTask(manager.download(update, {})), std::nullopt);
        // A failed download must leave nothing under the final name, where a partial file could
        // pass for a finished installer.
        QVERIFY(!QFile::exists(dir.filePath("cut.deb")));
        QVERIFY(!QFile::exists(dir.filePath("missing.deb")));
        QCOMPARE(log.lines().filter("[UpdateManager] Download failed: ").size(), 2);

        // Plain HTTP is never fetched.
        TestHttpServer plain;
        QVERIFY(plain.listen());
        plain.route("/dl/Telvo.deb", TestResponse::text(installer));
        update.downloadUrl = plain.url("/dl/Telvo.deb");
        QCOMPARE(runTask(manager.download(update, {})), std::nullopt);
        // The empty request list shows that the refusal comes before anything is sent, not after a
        // reply was read.
        QVERIFY(plain.requests().isEmpty());
        update.downloadUrl.clear();
        QCOMPARE(runTask(manager.download(update, {})), std::nullopt);
        QVERIFY(log.contains("[UpdateManager] Download URL is empty"));
    }

    void revealOpensTheFolderNeverTheFile() {
        ScriptedToolRunner runner;
        runner.onProgram("xdg-open", ScriptedToolRunner::success());
        UpdateManager manager;
        QVERIFY(runTask(manager.revealInFinder("/home/u/Downloads/Telvo.deb")));
        QCOMPARE(runner.calls.size(), 1);
        QCOMPARE(runner.calls.first().program, "xdg-open");
        QCOMPARE(runner.calls.first().arguments, QStringList{"/home/u/Downloads"});
        // No file manager: false, and nothing else is tried.
        ScriptedToolRunner missing;
        LogCapture log;
        QVERIFY(!runTask(manager.revealInFinder("/home/u/Downloads/Telvo.deb")));
        QVERIFY(log.contains("[UpdateManager] Reveal failed: "));
        // The newer runner receives this call although the first is still in scope. A single entry
        // means that no second program followed the failed one.
        QCOMPARE(missing.calls.size(), 1);
    }

    void waitForUpdateCheckEnds() {
        Clock clock;
        // No check begun: at once. Begun and completed: at once, and the line is logged once.
        runTask(VersionService::waitForUpdateCheck(clock, 10));
        // Created after the first wait, so the count below covers only the check begun next. The
        // second completeUpdateCheck() finds nothing pending and must not log again.
        LogCapture log;
        VersionService::beginUpdateCheck();
        VersionService::completeUpdateCheck();
        VersionService::completeUpdateCheck();
        runTask(VersionService::waitForUpdateCheck(clock, 10));
        QCOMPARE(log.lines().filter("[VersionService] 更新检查流程完成").size(), 1);
        // Left open during the wait, which must end at its limit and log the timeout instead of
        // blocking.
        VersionService::beginUpdateCheck();
        runTask(VersionService::waitForUpdateCheck(clock, 10));
        QVERIFY(log.contains("[VersionService] 等待更新检查超时，继续执行"));
        // The pending check is static state; closing it keeps a later wait from running into its
        // limit.
        VersionService::completeUpdateCheck();
    }
};

TELVO_TEST(UpdateTest)
#include "UpdateTest.moc"
