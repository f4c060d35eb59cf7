/*
 * Exercises the log export from the service's encrypted day file to the text file the user saves.
 * The export decrypts the chosen log, encrypts its text again as one Base64 line, asks the dialog
 * for a path, writes the file and shows the outcome. A fake dialog supplies the answers and
 * records what it was asked, and the openssl command line checks the result independently of the
 * program's own cipher code. The fixture fixes the clock at 5 March 2024, which determines the
 * file names.
 */
#include "diagnostics/LogExport.h"
#include "base/AesUtil.h"
#include "diagnostics/LogService.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>

namespace {
// Stands in for the save dialog and the outcome message. choose decides how the dialog ends: a
// path, an empty optional for cancel, or an exception. It must be set before use, since calling an
// empty std::function throws.
class FakeExportUi : public LogExportUi {
public:
    std::function<std::optional<QString>(const QString& suggested)> choose;
    QString suggested;
    QList<LogExportResult> shown;
    std::optional<QString> getSaveLocation(QWidget*, const QString& suggestedName,
                                           const std::optional<QString>&) override {
        suggested = suggestedName;
        return choose(suggestedName);
    }
    void showOutcome(QWidget*, const LogExportResult& result) override { shown.append(result); }
};

// The export decrypted by the openssl command line: AES-256-CBC under the built-in key and IV text.
QString opensslOpen(const QByteArray& exportBytes) {
    // openssl takes key and IV as hex, so the key text's bytes are converted first. -A makes it
    // accept Base64 without line breaks, which is the form the export has.
    return QString::fromUtf8(testfiles::openssl({"enc", "-d", "-aes-256-cbc", "-base64", "-A", "-K",
                                                 QByteArray(BuildSettings::aesKeyText).toHex(), "-iv",
                                                 QByteArray(BuildSettings::aesIvText).toHex()},
                                                exportBytes));
}
} // namespace

class LogExportTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScriptedToolRunner> m_tools;
    std::unique_ptr<LogService> m_service;
    AppLogSink m_saved;
    FakeExportUi m_ui;
    QString out(const QString& name) const { return m_dir->path() + "/out/" + name; }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_dir->path() + "/out");
        m_clock = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 5), QTime(8, 0)).toMSecsSinceEpoch());
        m_tools = std::make_unique<ScriptedToolRunner>();
        // Removes the current log sink and keeps it for cleanup, so lines logged by a test go to
        // its own service.
        m_saved = setAppLogSink({});
        m_service = std::make_unique<LogService>(*m_clock, *m_tools, m_dir->path());
        // The test object is shared by the tests, so the recorded name and outcomes are cleared
        // before choose is set again.
        m_ui = FakeExportUi();
        m_ui.choose = [this](const QString& s) { return std::optional<QString>(out(s)); };
    }
    void cleanup() {
        // The service was built on the clock and the tool runner, so it goes before them, and the
        // directory goes last.
        m_service.reset();
        setAppLogSink(std::move(m_saved));
        m_tools.reset();
        m_clock.reset();
        m_dir.reset();
    }

    void notReadyWithoutFileLogging() {
        runTask(m_service->init(false));
        const auto r = runTask(LogExport::exportLogs(nullptr, *m_service, m_ui, true));
        QCOMPARE(r.outcome, LogExportOutcome::notReady);
        // No name was suggested, so the dialog was never opened; the outcome is still shown to the
        // user both times.
        QVERIFY(m_ui.suggested.isEmpty());
        QCOMPARE(runTask(LogExport::exportLogs(nullptr, *m_service, m_ui, false)).outcome,
                 LogExportOutcome::notReady);
        QCOMPARE(m_ui.shown.size(), 2);
    }

    void todaysLogDecryptsToWhatTheServiceReads() {
        runTask(m_service->init(true));
        appLog("[Test] 导出这一行");
        const auto r = runTask(LogExport::exportLogs(nullptr, *m_service, m_ui, true));
        QCOMPARE(r.outcome, LogExportOutcome::saved);
        QCOMPARE(m_ui.suggested, QStringLiteral("app_2024-03-05_export.txt"));
        QCOMPARE(r.path, out("app_2024-03-05_export.txt"));
        const QByteArray exported = testfiles::read(r.path);
        QVERIFY(!exported.contains('\n'));
        // The test does not flush here, so this passes only if the export has already brought the
        // logged line to disk.
        const QString source = LogService::readDecrypted(testfiles::read(m_service->currentFilePath()));
        QVERIFY(source.endsWith("] [Test] 导出这一行\n"));
        QCOMPARE(opensslOpen(exported), source);
        QCOMPARE(m_ui.shown.size(), 1);
    }

    void olderFileUnderItsOwnName() {
        runTask(m_service->init(true));
        const QString older = m_service->logsDirectory() + "/app_2024-03-01.log";
        // With today's file renamed away, the export falls back to the older one, and the
        // suggested name follows that file's date and not the clock.
        QFile::rename(m_service->currentFilePath(), older);
        const auto r = runTask(LogExport::exportLogs(nullptr, *m_service, m_ui, true));
        QCOMPARE(r.outcome, LogExportOutcome::saved);
        QCOMPARE(m_ui.suggested, QStringLiteral("app_2024-03-01_export.txt"));
    }

    void noLogFile() {
        runTask(m_service->init(true));
        QFile::remove(m_service->currentFilePath());
        QCOMPARE(runTask(LogExport::exportLogs(nullptr, *m_service, m_ui, true)).outcome,
                 LogExportOutcome::noLogFile);
    }

    void exportOfMagicOnlyFileIsTheEmptyText() {
        const auto bytes = LogExport::buildExport("ORVCTR02");
        QVERIFY(bytes);
        // Empty text still encrypts to one full 16-byte block of padding, and 16 bytes become 24
        // Base64 characters.
        QCOMPARE(bytes->size(), 24);
        QCOMPARE(*bytes,
                 AesUtil::encrypt(QString(), AesUtil::builtinAesKey(), AesUtil::builtinAesIv()).toLatin1());
    }

    void chosenPathEndings_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        // ".txt" is appended unless the name already ends in it, ignoring case; another ending is
        // kept and extended, not replaced.
        QTest::newRow("no ending") << "mylog"
                                   << "mylog.txt";
        QTest::newRow("upper-case ending kept") << "MYLOG.TXT"
                                                << "MYLOG.TXT";
        QTest::newRow("other ending") << "mylog.log"
                                      << "mylog.log.txt";
    }
    void chosenPathEndings() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        m_ui.choose = [&](const QString&) { return std::optional<QString>(out(chosen)); };
        const auto r = LogExport::saveExport(nullptr, "QUJD", "x_export.txt", m_ui);
        QCOMPARE(r.outcome, LogExportOutcome::saved);
        QCOMPARE(r.path, out(written));
        QCOMPARE(testfiles::read(out(written)), QByteArray("QUJD"));
    }

    void dialogFailuresAndCancel() {
        LogCapture log;
        // An exception from the dialog must come back as a failed result with its text as the
        // detail, not escape to the caller.
        m_ui.choose = [](const QString&) -> std::optional<QString> { throw std::runtime_error("no portal"); };
        auto r = LogExport::saveExport(nullptr, "x", "x_export.txt", m_ui);
        QCOMPARE(r.outcome, LogExportOutcome::failed);
        QCOMPARE(r.detail, QStringLiteral("no portal"));
        QVERIFY(log.contains("[LogExport] getSaveLocation failed: no portal"));
        m_ui.choose = [](const QString&) { return std::optional<QString>(); };
        QCOMPARE(LogExport::saveExport(nullptr, "x", "x_export.txt", m_ui).outcome,
                 LogExportOutcome::cancelled);
        // The export does not create missing folders, so the write fails.
        m_ui.choose = [this](const QString&) { return std::optional<QString>(out("missing-dir/x.txt")); };
        QCOMPARE(LogExport::saveExport(nullptr, "x", "x_export.txt", m_ui).outcome, LogExportOutcome::failed);
    }

    void closedScreenEndsSilently() {
        runTask(m_service->init(true));
        auto* screen = new QWidget;
        // The widget is destroyed inside the dialog call, so the export has to notice afterwards
        // that its parent is gone, and then neither write the file nor show an outcome on it.
        m_ui.choose = [&](const QString& s) {
            delete screen; // the screen closes while the dialog is open
            return std::optional<QString>(out(s));
        };
        const auto r = runTask(LogExport::exportLogs(screen, *m_service, m_ui, true));
        QCOMPARE(r.outcome, LogExportOutcome::screenClosed);
        QVERIFY(m_ui.shown.isEmpty());
        QVERIFY(!QFile::exists(out("app_2024-03-05_export.txt")));
    }

    void exportFileNames() {
        QCOMPARE(LogExport::exportFileName("app_2024-03-01.log"),
                 QStringLiteral("app_2024-03-01_export.txt"));
        // The .log ending is matched without regard to case, while the rest of the name keeps its
        // case; a name without the ending just gains the suffix.
        QCOMPARE(LogExport::exportFileName("APP.LOG"), QStringLiteral("APP_export.txt"));
        QCOMPARE(LogExport::exportFileName("notes"), QStringLiteral("notes_export.txt"));
    }
};

TELVO_TEST(LogExportTest)
#include "LogExportTest.moc"
