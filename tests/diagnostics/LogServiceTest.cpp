/*
 * Tests the encrypted daily log: its file layout, day change, size limit, threading, clean-up and
 * failure paths. Once init succeeds, the service takes over the global log, so appLog and
 * appLogLines reach it without a reference. Lines are stamped, encrypted in counter mode and
 * appended behind an 8-byte magic, which makes the key stream position depend on the file length;
 * many tests therefore read the file back twice, with the service's reader and with openssl. File
 * contents are compared after flush, and the fake clock decides both the stamps and which day's
 * file is current.
 */
#include "diagnostics/LogService.h"
#include "base/AesUtil.h"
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace {

// An independent reading of the current layout: the openssl command line, AES-128-CTR under the
// first 16 bytes of the key text, the IV text as the initial counter, from the byte after the magic.
QByteArray opensslDecrypt(const QByteArray& fileBytes) {
    return testfiles::openssl({"enc", "-d", "-aes-128-ctr", "-K",
                               QByteArray(BuildSettings::aesKeyText).left(16).toHex(), "-iv",
                               QByteArray(BuildSettings::aesIvText).left(16).toHex()},
                              fileBytes.mid(8));
}

// A line as the service stamps it; the stamp "[yyyy-MM-dd HH:mm:ss.zzz] " is 26 bytes.
constexpr int kStampLength = 26;
// Anchored at the start of the text, so it also tells whether a longer piece of log begins at a
// whole line.
const QRegularExpression
    kStamped(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] "));

// Strings that must not turn up in a decrypted log. The 16-character prefix is listed because that
// part of the key text alone is the AES-128 key.
QStringList secrets() {
    return {QString::fromUtf8(BuildSettings::aesKeyText), QString::fromUtf8(BuildSettings::aesIvText),
            QString::fromUtf8(BuildSettings::aesKeyText).left(16), QStringLiteral("hunter2-secret")};
}

// A service whose encryption fails on demand.
class BrokenCipherLogService : public LogService {
public:
    using LogService::LogService;
    // Off at first, so that init can write its banner; a test switches it on around a single line.
    bool broken = false;

protected:
    void encryptLine(QByteArray& bytes) override {
        if (broken)
            throw std::runtime_error("cipher failure");
        LogService::encryptLine(bytes);
    }
};

// A service that shows how many lines it holds while a cut runs.
struct CappedLogService : LogService {
    using LogService::LogService;
    // Republishes the inherited limit under a name the test can use, so the test follows the limit
    // if it changes.
    static constexpr int cap = maxHeldLines;
};

const qint64 kDay = 24LL * 3600 * 1000;
// Local time, because the day files are named by local date. Noon is the default so that adding 24
// hours lands on the next date even when a clock change shifts the hour.
qint64 localMs(int y, int m, int d, int h = 12) {
    return QDateTime(QDate(y, m, d), QTime(h, 0)).toMSecsSinceEpoch();
}
} // namespace

class LogServiceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScriptedToolRunner> m_tools;
    AppLogSink m_savedSink;
    QString support() const { return m_dir->path(); }
    QString logs() const { return m_dir->path() + "/logs"; }
    // Follows the fake clock: after a test advances it by a day, this names the new day's file.
    QString todayFile() const { return logs() + "/" + LogService::fileNameFor(m_clock->nowMs()); }

    QString textOf(const QString& path) { return LogService::readDecrypted(testfiles::read(path)); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_clock = std::make_unique<FakeClock>(localMs(2026, 3, 14));
        m_tools = std::make_unique<ScriptedToolRunner>();
        // The banner reports the processor from this answer, with x86_64 shown as amd64.
        m_tools->onExact("uname", {"-m"}, ScriptedToolRunner::success("x86_64\n"));
        // Keeps the sink that was active and leaves none, so a service under test is the one that
        // installs its own.
        m_savedSink = setAppLogSink({});
    }
    void cleanup() {
        // Whatever a test made the service write, no key material or test secret reached a file.
        for (const QFileInfo& f : QDir(logs()).entryInfoList(QDir::Files)) {
            // Decrypted first, since a secret inside the encrypted bytes would not be visible to a
            // plain search.
            const QString text = LogService::readDecrypted(testfiles::read(f.filePath()));
            for (const QString& s : secrets())
                QVERIFY2(!text.contains(s), qPrintable(f.fileName()));
        }
        setAppLogSink(std::move(m_savedSink));
        m_tools.reset();
        m_clock.reset();
        m_dir.reset();
    }

    void initWritesMagicBannerAndTakesOverTheGlobalLog() {
        LogService service(*m_clock, *m_tools, support());
        const auto dir = runTask(service.init(true));
        QCOMPARE(dir, std::optional<QString>(logs()));
        appLog(QStringLiteral("[Test] 你好 line"));
        service.flush();
        const QByteArray bytes = testfiles::read(todayFile());
        QVERIFY(bytes.startsWith("ORVCTR02"));
        // Both readings start from the same bytes, so a mistake shared by the service's writer and
        // reader would still show against openssl.
        const QString text = LogService::readDecrypted(bytes);
        // The independent decryption agrees byte for byte.
        QCOMPARE(QString::fromUtf8(opensslDecrypt(bytes)), text);
        QStringList lines = text.split('\n');
        QCOMPARE(lines.takeLast(), QString()); // every line ends in a line feed
        for (const QString& line : lines)
            QVERIFY2(kStamped.match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines[0].endsWith("] ══════ LogService 初始化 ══════"));
        QVERIFY(lines[1].endsWith("] enableFileLog=true, _enabled=true"));
        QVERIFY(text.contains("] 📝 日志服务已启动\n"));
        QVERIFY(text.contains("]    App 版本: " + QString(BuildSettings::appVersion) + " ("));
        QVERIFY(text.contains("]    CPU: amd64 | "));
        QVERIFY(text.contains("]    日志目录: " + logs() + "\n"));
        QVERIFY(text.contains("] " + QString(59, QChar(0x2550)) + "\n"));
        // The last piece after the split was taken off above, so this is the last real line,
        // stamped with the fake clock's noon.
        QVERIFY(lines.last().startsWith("[2026-03-14 12:00:00.000] [Test] 你好 line"));
        // The service keeps its own length count; after a flush it must equal the size on disk.
        QCOMPARE(service.fileLength(), bytes.size());
    }

    void writerOfADestroyedServiceDropsLines() {
        // The service lives in storage the test controls, so the old object's memory can be
        // garbled the way a reused allocation would be.
        alignas(LogService) unsigned char storage[sizeof(LogService)];
        auto* service = new (storage) LogService(*m_clock, *m_tools, support());
        runTask(service->init(true));
        // The destructor runs by hand while the global log may still hold the service's writer.
        // The memory is then overwritten, so a writer that looked inside the old object would read
        // garbage; it has to learn from elsewhere that the service is gone.
        service->~LogService();
        std::memset(storage, 0xff, sizeof storage);
        appLog(QStringLiteral("[Test] after the service is gone"));
        QVERIFY(!textOf(todayFile()).contains("after the service is gone"));
    }

    void newDayFileIsExactlyTheMagic() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        m_clock->advanceMs(kDay);
        // Opening a new day's file writes the magic and no banner; the banner belongs to init.
        service.openTodayFile();
        QCOMPARE(testfiles::read(todayFile()), QByteArray("ORVCTR02"));
        QCOMPARE(LogService::readDecrypted("ORVCTR02"), QString());
        // The first line of the new day goes to the new day's file.
        appLog("[Test] tomorrow");
        service.flush();
        QVERIFY(textOf(todayFile()).endsWith("] [Test] tomorrow\n"));
        QVERIFY(!textOf(logs() + "/app_2026-03-14.log").contains("tomorrow"));
    }

    void dayFileThatCannotBeOpenedCostsOnlyThatDay() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        m_clock->advanceMs(kDay);
        // The open fails because the path is a directory. The line for that day is lost, but the
        // service stays enabled and tries again when the date changes.
        QVERIFY(QDir().mkpath(todayFile())); // a folder where the day's file belongs
        appLog("[Test] lost with the blocked day");
        m_clock->advanceMs(kDay);
        appLog("[Test] the next day logs again");
        service.flush();
        QVERIFY(service.isEnabled());
        const QString text = textOf(todayFile());
        QVERIFY2(text.endsWith("] [Test] the next day logs again\n"), qPrintable(text));
        QVERIFY(text.startsWith("[")); // a fresh file behind the magic
    }

    void linesFromOtherThreadsAreWrittenByTheUiThread() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        const qint64 before = service.fileLength();
        std::thread worker([] {
            for (int i = 0; i < 50; ++i)
                appLog(QStringLiteral("[Test] worker line %1").arg(i));
        });
        worker.join();
        // The worker has finished, yet the length has not moved: its lines wait in the UI thread's
        // event queue until processEvents runs, and must then come out in the order they were
        // logged.
        QCOMPARE(service.fileLength(), before); // nothing touched the file from the worker
        QCoreApplication::processEvents();
        service.flush();
        const QString text = QString::fromUtf8(opensslDecrypt(testfiles::read(todayFile())));
        QCOMPARE(text.count("] [Test] worker line "), 50);
        QVERIFY(text.indexOf("worker line 0\n") < text.indexOf("worker line 49\n"));
    }

    // The second run picks the key stream up wherever the first one stopped inside a block.
    void appendingContinuesTheKeyStreamAcrossRuns_data() {
        QTest::addColumn<int>("offsetInBlock");
        QTest::newRow("on a block boundary") << 0;
        QTest::newRow("one byte into a block") << 1;
        QTest::newRow("mid-block") << 9;
        QTest::newRow("last byte of a block") << 15;
    }
    void appendingContinuesTheKeyStreamAcrossRuns() {
        QFETCH(int, offsetInBlock);
        const QString head = QStringLiteral("[Test] first run ");
        QString firstLine;
        {
            LogService first(*m_clock, *m_tools, support());
            runTask(first.init(true));
            // Brings the banner to disk before the length is used to work out the padding.
            first.flush();
            // The banner's length varies with the machine, so the line is padded to end the run
            // where the row asks; the stream starts after the 8-byte magic.
            const qint64 end = first.fileLength() - 8 + kStampLength + head.size() + 1;
            // Adding 16 before the second remainder is needed because % keeps the sign of a
            // negative number. With end = 105 and a wanted offset of 1, -104 % 16 is -8, so 8
            // letters are added and the run ends at 113, which is 7 * 16 + 1.
            firstLine = head + QString(int(((offsetInBlock - end) % 16 + 16) % 16), QLatin1Char('p'));
            appLog(firstLine);
            first.flush();
        }
        // Confirms that the padding put the end of the first run where the row wants it; otherwise
        // the rest would test another offset. The first service is already destroyed, so the
        // second one opens the file alone.
        const qint64 firstLength = QFileInfo(todayFile()).size();
        QCOMPARE((firstLength - 8) % 16, qint64(offsetInBlock));
        LogService second(*m_clock, *m_tools, support());
        runTask(second.init(true));
        appLog("[Test] second run");
        second.flush();
        const QByteArray bytes = testfiles::read(todayFile());
        const QString whole = QString::fromUtf8(opensslDecrypt(bytes));
        // The second banner follows the first run's last line directly, so no second magic was
        // written between them, and one pass of the key stream decrypts both runs.
        QVERIFY(whole.contains("] " + firstLine + "\n[2026-03-14 12:00:00.000] ══════ LogService 初始化"));
        QVERIFY(whole.endsWith("] [Test] second run\n"));
        QCOMPARE(LogService::readDecrypted(bytes), whole);
        QCOMPARE(whole.count("══════ LogService 初始化 ══════"), 2);
    }

    void olderLayoutsAreAppendedAtTheirFileOffset_data() {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("expectedHead");
        const QString plainLine = QStringLiteral("[2024-01-01 10:00:00.000] legacy line");
        const QByteArray legacy =
            AesUtil::encrypt(plainLine, AesUtil::builtinAesKey(), AesUtil::builtinAesIv()).toLatin1();
        // A single line feed is too short to hold the magic, so it must be kept as it is, with new
        // text encrypted from offset 1.
        QTest::newRow("short file without magic") << QByteArray("\n") << QString("\n");
        QTest::newRow("legacy Base64 lines") << legacy + "\n" + legacy + "\n"
                                             << plainLine + "\n" + plainLine + "\n";
    }
    void olderLayoutsAreAppendedAtTheirFileOffset() {
        QFETCH(QByteArray, existing);
        QFETCH(QString, expectedHead);
        // Written before the service exists, so init finds a file that already has content and
        // must append to it.
        QVERIFY(testfiles::write(todayFile(), existing));
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        // The old file is not converted: without a magic, the key stream position is the offset in
        // the whole file, and the reader has to find where the old part stops.
        QVERIFY(!service.hasMagic());
        appLog("[Test] appended");
        service.flush();
        const QString text = textOf(todayFile());
        QVERIFY2(text.startsWith(expectedHead + "[2026-03-14 12:00:00.000] ══════ LogService 初始化"),
                 qPrintable(text));
        QVERIFY(text.endsWith("] [Test] appended\n"));
    }

    void readerLayouts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString line = QStringLiteral("[2024-01-01 10:00:00.000] hello\n");
        const QByteArray ctr = LogService::encryptText(line);
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("magic only") << QByteArray("ORVCTR02") << QString();
        QTest::newRow("current") << QByteArray("ORVCTR02") + ctr << line;
        QTest::newRow("plain") << line.toUtf8() << line;
        // Leading zero bytes are skipped. Counter mode applies the same operation both ways, so
        // decryptFromOffset also produces the encrypted text here, placed at offset 300 to match
        // its position in the file.
        QTest::newRow("zero-led, stream offset")
            << QByteArray(300, '\0') + LogService::decryptFromOffset(line.toUtf8(), 300) << line;
        // When a magic follows the zeros, the stream starts again at zero behind it, and the
        // number of zero bytes no longer matters.
        QTest::newRow("zero-led, magic") << QByteArray(256, '\0') + "ORVCTR02" + ctr << line;
        // 23 Base64 characters are not a legacy line, so the tail is read as counter-mode text.
        const QByteArray b23(23, 'A');
        QTest::newRow("23 chars is not legacy")
            << b23 + "\n"
            << QString::fromUtf8(LogService::decryptFromOffset(b23 + "\n", 0));
        // 24 is the Base64 length of one 16-byte block, the shortest legacy line. These 24
        // characters decode to 18 bytes, not a whole number of blocks, so decryption fails and the
        // line is shown unchanged.
        QTest::newRow("24 chars is legacy, kept when it does not decrypt") << QByteArray(24, 'A') + "\n"
                                                                           << QString(24, 'A') + "\n";
    }
    void readerLayouts() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(LogService::readDecrypted(bytes), text);
    }

    void damagedCiphertextStillReads() {
        QByteArray bytes =
            QByteArray("ORVCTR02") + LogService::encryptText("[2024-01-01 10:00:00.000] abcdef\n");
        // Byte 12 is the fifth byte after the magic, the "4" of 2024. Counter mode carries the
        // flipped bit to that one character, which becomes invalid UTF-8 and reads as one
        // replacement character, so the length stays 26 + 7 = 33.
        bytes[12] = char(bytes[12] ^ 0x80);
        const QString text = LogService::readDecrypted(bytes);
        QVERIFY(text.endsWith("abcdef\n"));
        QCOMPARE(text.size(), 33);
    }

    void truncatesPast10MiBToLast5MiB() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        const QString filler(100, 'f');
        // Stops within 4096 bytes of the limit. Filler lines take 127 bytes, so enough room is
        // left for one last line of exact length.
        while (service.fileLength() < LogService::maxFileBytes - 4096)
            service.write(filler);
        // A line that brings the file to exactly 10 MiB is kept as it is.
        const qint64 lineOverhead = 27; // "[<23-char time>] " and the line feed
        // The last line's text fills what remains after its own stamp and line feed, so the file
        // ends exactly at the limit and no cut starts.
        const qint64 fill = LogService::maxFileBytes - service.fileLength() - lineOverhead;
        service.write(QString(int(fill), 'x'));
        QCOMPARE(service.fileLength(), LogService::maxFileBytes);
        service.flush();
        QCOMPARE(QFileInfo(todayFile()).size(), LogService::maxFileBytes);
        // One byte more cuts it, on a worker; lines logged meanwhile follow the cut in order.
        service.write(QStringLiteral("the line that tips it"));
        QVERIFY(service.isTruncating());
        // While the cut runs, single lines and batches are held in one queue. They must appear
        // after the cut in the order they were logged, whichever function they came through.
        service.write(QStringLiteral("held one"));
        appLogLines(LogLines{QStringLiteral("held batch 1"), QStringLiteral("held batch 2")});
        appLog(QStringLiteral("held two"));
        service.waitForCut();
        service.flush();
        QVERIFY(!service.isTruncating());
        const QByteArray bytes = testfiles::read(todayFile());
        QVERIFY(bytes.startsWith("ORVCTR02"));
        // The length count has to be set anew after the cut, because later lines take their key
        // stream position from it.
        QCOMPARE(qint64(bytes.size()), service.fileLength());
        QVERIFY(bytes.size() < LogService::keptBytes + 200);
        const QString text = LogService::readDecrypted(bytes);
        // The kept text has moved to a new position in the file, so it must have been encrypted
        // again from the start of the stream for openssl to read it.
        QCOMPARE(QString::fromUtf8(opensslDecrypt(bytes)), text);
        const qsizetype note = text.indexOf("] [日志截断] 文件超过10MB，已保留最后5MB（按行截断）\n");
        QVERIFY(note > 0);
        // What follows the line feed of the cut's own note, which should be the four held lines
        // and nothing else.
        const QString afterNote = text.mid(text.indexOf('\n', note) + 1);
        QVERIFY2(afterNote.contains(QRegularExpression("^\\[[^]]+\\] held one\n\\[[^]]+\\] held batch 1\n"
                                                       "\\[[^]]+\\] held batch 2\n\\[[^]]+\\] held two\n$")),
                 qPrintable(afterNote.left(300)));
        // The search runs backwards from the note's closing bracket to the line feed before its
        // stamp; adding 1 keeps that line feed. What remains is the part carried over from the old
        // file, including the line that set off the cut.
        const QString kept = text.left(text.lastIndexOf("\n[", note) + 1);
        QVERIFY(kept.toUtf8().size() <= LogService::keptBytes + 1);
        QVERIFY(kept.endsWith("] the line that tips it\n"));
        QVERIFY(kStamped.match(kept).hasMatch()); // starts at a whole line
        // Writing goes on after the cut.
        service.write("after the cut");
        service.flush();
        QVERIFY(textOf(todayFile()).endsWith("] after the cut\n"));
    }

    // A batch is the same bytes as its lines written one by one, and the key stream goes on behind it.
    void batchIsWrittenAsItsLinesOneByOne() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        // Chosen to trip a batch writer: characters of several bytes, a null and an empty string,
        // and a line feed inside a line. An empty entry still has to produce its own stamped line.
        const QStringList lines{QStringLiteral("[Test] 节点 🇯🇵 one"), QString(),
                                QStringLiteral("[Test] two\nparts"), QStringLiteral("[Test] ü"),
                                QStringLiteral("")};
        LogLines batch;
        for (const QString& line : lines) {
            appLog(line);
            batch.add(line);
        }
        service.flush();
        // Holds the banner and the lines written singly. The clock does not move, so the batch
        // must get the same stamps.
        const QString before = textOf(todayFile());
        appLogLines(batch);
        appLog(QStringLiteral("[Test] after"));
        service.flush();
        const QByteArray bytes = testfiles::read(todayFile());
        const QString text = LogService::readDecrypted(bytes);
        // Steps back over the stamp from the first test line, which leaves exactly the singly
        // written lines as the expected text of the batch.
        const QString once = before.mid(before.indexOf("[Test] 节点") - kStampLength);
        QVERIFY(once.startsWith("[2026-03-14 12:00:00.000] [Test] 节点 🇯🇵 one\n"));
        QCOMPARE(text, before + once + "[2026-03-14 12:00:00.000] [Test] after\n");
        // The line logged after the batch decrypts too, so the batch moved the stream on by its
        // full byte length.
        QCOMPARE(QString::fromUtf8(opensslDecrypt(bytes)), text);
        QCOMPARE(service.fileLength(), bytes.size());
    }

    // While a cut runs, lines wait up to a cap; those past it are counted as dropped, never lost
    // unseen, and the ones kept follow the cut in order.
    void linesHeldPastTheCapAreCounted() {
        CappedLogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        // Lines of 1 MiB pass the limit in few writes. The loop ends as soon as the length is over
        // it, so the cut has started and no filler is held.
        const QString filler(1 << 20, 'f');
        while (service.fileLength() <= LogService::maxFileBytes)
            service.write(filler);
        QVERIFY(service.isTruncating());
        LogLines batch;
        for (int i = 0; i < CappedLogService::cap + 7; ++i)
            batch.addUtf8("[Test] held " + std::to_string(i));
        appLogLines(batch);
        service.waitForCut();
        service.flush();
        const QString text = textOf(todayFile());
        const qsizetype kept = text.count("] [Test] held ");
        QCOMPARE(service.droppedLineCount(), 7);
        QCOMPARE(kept, CappedLogService::cap);
        QVERIFY(text.contains(QStringLiteral("] [Test] held %1\n").arg(kept - 1)));
        QVERIFY(!text.contains(QStringLiteral("] [Test] held %1\n").arg(kept)));
        QVERIFY(text.indexOf("] [Test] held 0\n") < text.indexOf("] [Test] held 1\n"));
    }

    void logFilesAreTheUsersAlone() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        service.flush();
        // In Qt's permission bits, 0x0077 covers read, write and execute for group and others;
        // none may be set on the folder or the file.
        QCOMPARE(QFileInfo(logs()).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(todayFile()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(QFileInfo(todayFile()).permissions().testFlag(QFileDevice::WriteOwner));
    }

    void vanishedFileStartsAfresh() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        QFile::remove(todayFile());
        // On Unix a deleted file still accepts writes through an open handle, and they would
        // vanish with it. This check has to notice that the path is gone and start a new file with
        // its magic.
        service.truncateIfNeeded();
        service.write("still readable");
        service.flush();
        const QByteArray bytes = testfiles::read(todayFile());
        QVERIFY(bytes.startsWith("ORVCTR02"));
        QVERIFY(LogService::readDecrypted(bytes).endsWith("] still readable\n"));
    }

    void lineThatCannotBeEncryptedIsDroppedNotWrittenInClear() {
        BrokenCipherLogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        appLog("[Test] before");
        service.broken = true;
        appLog("[Test] hunter2-secret in the clear?");
        // Switched back before the flush. The dropped count of 1 therefore shows that a line is
        // encrypted when it is logged, not when the file is flushed.
        service.broken = false;
        appLog("[Test] after");
        service.flush();
        QCOMPARE(service.droppedLineCount(), 1);
        const QByteArray bytes = testfiles::read(todayFile());
        QVERIFY(!bytes.contains("hunter2-secret"));
        const QString text = LogService::readDecrypted(bytes);
        QVERIFY(text.contains("] [Test] before\n"));
        QVERIFY(text.endsWith("] [Test] after\n"));
        // The dropped line must not move the key stream either, or the line after it would decrypt
        // to garbage.
        QCOMPARE(QString::fromUtf8(opensslDecrypt(bytes)), text);
    }

    void cleanupDeletesFilesOlderThanSevenDays() {
        LogService service(*m_clock, *m_tools, support());
        runTask(service.init(true));
        for (const char* name : {"app_2026-03-01.log", "app_2026-03-01", "app_2026-03-07.log", "notes.log"})
            QVERIFY(testfiles::write(logs() + "/" + name, "x"));
        // Exactly seven days after the file's midnight: kept; a moment later: deleted.
        m_clock->setMs(QDateTime(QDate(2026, 3, 8), QTime(0, 0)).toMSecsSinceEpoch());
        service.cleanOldFiles();
        QVERIFY(QFile::exists(logs() + "/app_2026-03-01.log"));
        m_clock->advanceMs(1);
        service.cleanOldFiles();
        QVERIFY(!QFile::exists(logs() + "/app_2026-03-01.log"));
        // Age alone does not delete a file: this name lacks the .log ending, and notes.log below
        // carries no date, so both stay.
        QVERIFY(QFile::exists(logs() + "/app_2026-03-01"));
        QVERIFY(QFile::exists(logs() + "/app_2026-03-07.log"));
        QVERIFY(QFile::exists(logs() + "/notes.log"));
    }

    void exportSourcePrefersTodayThenNewest() {
        LogService service(*m_clock, *m_tools, support());
        // Before init there is nothing to export, and the result is an empty optional.
        QVERIFY(!service.exportSource());
        runTask(service.init(true));
        appLog("[Test] today");
        const auto today = service.exportSource();
        QVERIFY(today);
        QCOMPARE(today->first, QStringLiteral("app_2026-03-14.log"));
        QVERIFY(LogService::readDecrypted(today->second).endsWith("] [Test] today\n")); // flushed first
        // The new day has no file, so the newest existing one is offered under its own name.
        m_clock->advanceMs(kDay); // no file for the new day yet
        const auto newest = service.exportSource();
        QVERIFY(newest);
        QCOMPARE(newest->first, QStringLiteral("app_2026-03-14.log"));
    }

    void disabledAndFailedInit() {
        LogCapture log;
        LogService off(*m_clock, *m_tools, support());
        QCOMPARE(runTask(off.init(false)), std::nullopt);
        QVERIFY(log.contains("[LogService] 文件日志已禁用（enableFileLog=false）"));
        // A disabled service leaves no trace on disk. The next step relies on this, as it puts a
        // plain file where the folder would be.
        QVERIFY(!QDir(logs()).exists());

        // "logs" is taken by a plain file: initialisation fails and says why in log_init_error.txt.
        QVERIFY(testfiles::write(logs(), "not a directory"));
        LogService broken(*m_clock, *m_tools, support());
        // The failure comes back as an empty result, not as an exception. The reason goes to the
        // support folder, because the log folder could not be made.
        QCOMPARE(runTask(broken.init(true)), std::nullopt);
        QVERIFY(!broken.isEnabled());
        QVERIFY(log.contains("[LogService] 初始化失败: "));
        const QStringList lines =
            QString::fromUtf8(testfiles::read(support() + "/log_init_error.txt")).split('\n');
        // value() gives an empty string for a missing line, so a short file fails the check
        // instead of reading out of range.
        QVERIFY(lines.value(0).startsWith("Error: "));
        QVERIFY(lines.value(1).startsWith("Stack: "));
        QVERIFY(lines.value(2).startsWith("Time: "));
        QFile::remove(logs());
    }
};

TELVO_TEST(LogServiceTest)
#include "LogServiceTest.moc"
