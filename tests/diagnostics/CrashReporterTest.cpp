#include "diagnostics/CrashReporter.h"
#include "diagnostics/Heartbeat.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kJwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlLXNlY3JldA");
const QStringList kSecrets = {kJwt, "hunter2", "sess-cookie-77", "tok-abc-123", "pw-in-url"};

QStringList reportFiles(const QString& dir) {
    return QDir(dir).entryList({"crash_*.log"}, QDir::Files, QDir::Name);
}
QString readText(const QString& path) {
    return QString::fromUtf8(testfiles::read(path));
}
} // namespace

class CrashReporterTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<LogCapture> m_log;
    QString crashes() const { return m_dir->path() + "/crashes"; }

    std::unique_ptr<CrashReporter> ready() {
        auto r = std::make_unique<CrashReporter>(m_dir->path());
        runTask(r->init());
        return r;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_clock = std::make_unique<FakeClock>(
            QDateTime(QDate(2026, 1, 31), QTime(9, 5, 7, 123)).toMSecsSinceEpoch());
        m_log = std::make_unique<LogCapture>();
    }
    void cleanup() {
        // No credential reached a report file or the log.
        for (const QString& name : reportFiles(crashes())) {
            const QString text = readText(crashes() + "/" + name);
            for (const QString& s : kSecrets)
                QVERIFY2(!text.contains(s), qPrintable(name + ": " + s));
        }
        QVERIFY2(m_log->leaks(kSecrets).isEmpty(), qPrintable(m_log->leaks(kSecrets).join('\n')));
        m_log.reset();
        m_clock.reset();
        m_dir.reset();
    }

    void reportLayout() {
        auto reporter = ready();
        QVERIFY(m_log->contains("[CrashReporter] 初始化完成，目录: " + crashes()));
        reporter->writeFatalReport({"StateError", "Bad state: token=tok-abc-123"},
                                   QString("#0 main\n#1 start"), CrashReporter::frameworkSource,
                                   CrashReporter::Extras{{"library", "widgets"}});
        QCOMPARE(reportFiles(crashes()), QStringList({"crash_2026-01-31T09-05-07-123.log"}));
        const QStringList lines = readText(crashes() + "/crash_2026-01-31T09-05-07-123.log").split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("=== Fatal Crash Report ==="));
        QCOMPARE(lines.value(1), QStringLiteral("Time:     2026-01-31T09-05-07-123"));
        QCOMPARE(lines.value(2), QStringLiteral("App:      Telvo v%1+%2 (io.telvo.app)")
                                     .arg(BuildSettings::appVersion, BuildSettings::buildNumber));
        QVERIFY(lines.value(3).startsWith("Platform: linux "));
        QVERIFY(lines.value(4).startsWith("Locale:   "));
        QCOMPARE(lines.value(5), "Source:   " + CrashReporter::frameworkSource);
        QCOMPARE(lines.mid(6, 9),
                 QStringList({"Extras:", "  library = widgets", "", "Error:", "  Bad state: token=[REDACTED]",
                              "", "Stack:", "#0 main", "#1 start"}));
        QCOMPARE(lines.value(15), QString(26, '='));
        QCOMPARE(lines.value(16), QString()); // ends in a line feed
        QVERIFY(m_log->contains("[CrashReporter] ⛔ Fatal (QtFrameworkError): Bad state: token=[REDACTED]"));
        QVERIFY(
            m_log->contains("[CrashReporter] 💾 已保存: " + crashes() + "/crash_2026-01-31T09-05-07-123.log"));
    }

    void noStackAndPlatformHook() {
        auto reporter = ready();
        const int before = Heartbeat::exceptionCount;
        QVERIFY(reporter->onPlatformError({"FormatException", "bad"}, std::nullopt));
        QCOMPARE(Heartbeat::exceptionCount, before + 1);
        const QString text = readText(crashes() + "/" + reportFiles(crashes()).value(0));
        QVERIFY(text.contains("Source:   " + CrashReporter::platformSource + "\n\nError:\n  bad\n"));
        QVERIFY(text.contains("Stack:\n  (no stack captured)\n=========================="));
    }

    void sameErrorOnceInFiveMinutes() {
        auto reporter = ready();
        const CrashError e{"StateError", "boom"};
        for (int i = 0; i < 3; ++i) {
            reporter->writeFatalReport(e, QString("#0 a"), "src");
            m_clock->advanceSeconds(20);
        }
        QCOMPARE(reportFiles(crashes()).size(), 1);
        QCOMPARE(reporter->suppressedCount(), 2);
        m_clock->advanceSeconds(300 - 60); // five minutes after the first
        reporter->writeFatalReport(e, QString("#0 a"), "src");
        QCOMPARE(reportFiles(crashes()).size(), 2);
        // Another source or another stack top is another signature.
        reporter->writeFatalReport(e, QString("#0 b"), "src");
        reporter->writeFatalReport(e, QString("#0 a"), "other");
        QCOMPARE(reportFiles(crashes()).size(), 4); // same millisecond, files kept apart
    }

    void signatureUsesFirst120CharactersAndTwoStackLines() {
        const QString head(120, 'e');
        const auto sig = [](const QString& msg, const QString& stack) {
            return CrashReporter::signature({"E", msg}, stack, "s");
        };
        QCOMPARE(sig(head + "tail one", ""), sig(head + "tail two", ""));
        QVERIFY(sig(head.left(119) + "x", "") != sig(head, ""));
        QCOMPARE(sig("m", "\n  \n#0 a\n#1 b\n#2 c"), QStringLiteral("E|s|m|#0 a|#1 b"));
        QCOMPARE(sig("m", "\n  \n#0 a\n#1 b\n#2 c"), sig("m", "#0 a\n#1 b\n#2 other"));
    }

    void twentyReportsARun() {
        auto reporter = ready();
        for (int i = 0; i < 22; ++i) {
            reporter->writeFatalReport({"E", QString("error %1").arg(i)}, std::nullopt, "src");
            m_clock->advanceMs(1);
        }
        QCOMPARE(reportFiles(crashes()).size(), 20);
        QCOMPARE(reporter->writtenCount(), 20);
        QCOMPARE(reporter->suppressedCount(), 2);
        QCOMPARE(m_log->lines().filter("[CrashReporter] 已达单次运行上限 20，后续仅计数").size(), 1);
    }

    void redaction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("authorization bearer jwt")
            << "Authorization: Bearer " + kJwt << QStringLiteral("Authorization: [REDACTED]");
        QTest::newRow("query token") << "GET https://p.example/api?token=abc&x=1"
                                     << "GET https://p.example/api?token=[REDACTED]&x=1";
        QTest::newRow("json password") << "{\"email\":\"a@b.c\",\"password\":\"hunter2\"}"
                                       << "{\"email\":\"a@b.c\",\"password\": \"[REDACTED]\"}";
        QTest::newRow("cookie header") << "Cookie: uid=1; sess=sess-cookie-77"
                                       << "Cookie: [REDACTED]";
        QTest::newRow("bare bearer") << "sent Bearer tok-abc-1234567"
                                     << "sent Bearer [REDACTED]";
        QTest::newRow("map member") << "{token: tok-abc-123, n: 1}"
                                    << "{token: [REDACTED], n: 1}";
        QTest::newRow("url user info") << "proxy https://bob:pw-in-url@h.example/x"
                                       << "";
        QTest::newRow("plain text") << "nothing to hide here"
                                    << "nothing to hide here";
    }
    void redaction() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString out = CrashReporter::redact(text);
        if (!expected.isEmpty())
            QCOMPARE(out, expected);
        for (const QString& s : kSecrets)
            QVERIFY2(!out.contains(s), qPrintable(out));
    }

    void pruning() {
        QDir().mkpath(crashes());
        for (int i = 0; i < 25; ++i)
            QFile(crashes() + QString("/crash_2026-01-%1T00-00-00-000.log").arg(i + 1, 2, 10, QChar('0')))
                .open(QIODevice::WriteOnly);
        QFile(crashes() + "/notes.txt").open(QIODevice::WriteOnly);
        ready();
        const QStringList kept = reportFiles(crashes());
        QCOMPARE(kept.size(), 20);
        QCOMPARE(kept.first(), QStringLiteral("crash_2026-01-06T00-00-00-000.log"));
        QVERIFY(QFile::exists(crashes() + "/notes.txt"));
        QVERIFY(m_log->contains("[CrashReporter] 已清理 5 个历史崩溃日志"));

        for (int i = 0; i < 201; ++i)
            QFile(crashes() + QString("/junk-%1").arg(i)).open(QIODevice::WriteOnly);
        ready();
        QVERIFY(QDir(crashes()).exists());
        QVERIFY(QDir(crashes()).isEmpty());
        QVERIFY(m_log->contains("[CrashReporter] 目录条目过多（历史无轮转），整体重建"));
    }

    void beforeOrWithoutInitOnlyLogs() {
        CrashReporter early(m_dir->path());
        early.writeFatalReport({"E", "too early"}, std::nullopt, "src");
        QVERIFY(m_log->contains("[CrashReporter] ⚠️ 尚未初始化，跳过落盘"));
        QVERIFY(!QDir(crashes()).exists());
        QCOMPARE(early.writtenCount(), 0);

        QFile(crashes()).open(QIODevice::WriteOnly); // a plain file where the folder should be
        CrashReporter blocked(m_dir->path());
        runTask(blocked.init());
        QVERIFY(m_log->contains("[CrashReporter] 初始化失败（将跳过落盘）: "));
        QVERIFY(!blocked.crashDirectory());
        QFile::remove(crashes());
    }
};

TELVO_TEST(CrashReporterTest)
#include "CrashReporterTest.moc"
