#pragma once

#include "base/AppLog.h"
#include "base/AppWide.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AesCtrStream;
class Clock;
class ToolRunner;

// The file end of the global log function. Lines get a local time stamp, are encrypted with
// AES-128 in counter mode and appended to one file a day, "logs/app_<yyyy-MM-dd>.log", behind the
// magic "ORVCTR02"; the key stream continues across runs (position = file offset - 8). A file past
// 10 MiB is cut to its last 5 MiB at a line boundary on a worker thread, while lines logged
// meanwhile wait in order; files older than 7 days are deleted.
class LogService : public QObject, public AppWide<LogService> {
    Q_OBJECT
public:
    static constexpr qint64 maxFileBytes = 10 * 1024 * 1024;
    static constexpr qint64 keptBytes = 5 * 1024 * 1024;
    static constexpr qint64 maxAgeSeconds = 7 * 24 * 3600;
    // The clean-up period; tests may shorten it.
    static inline int cleanupIntervalMs = 24 * 3600 * 1000;
    static const QByteArray ctrMagic;

    // Files go under <supportDir>/logs; an empty supportDir means the application-support dir. The
    // clock stamps the lines and names the files; the runner asks the machine for the header.
    LogService(const Clock& clock, ToolRunner& tools, QString supportDir = {});
    ~LogService() override;
    // Start-up builds and installs the app's one over the app's clock and tool runner.
    static constexpr const char* kInstalledByStartup = "LogService";

    // Returns the logs directory, or nothing when file logging is off or could not start. From here
    // on the global log function writes only to the file.
    QCoro::Task<std::optional<QString>> init(bool enableFileLog);
    bool isEnabled() const { return m_enabled; }

    // Stamps, encrypts and appends one line; never waits for the disk, never throws.
    void write(const QString& message);
    // The same for many lines in order: one stamp, one encryption pass and one append for all.
    void writeLines(const LogLines& messages);
    // Appends an already formatted line unless a truncation runs.
    void writeDirect(const QString& line);
    // The raw append of one formatted line. A line that cannot be encrypted is dropped and
    // counted, never written in clear: one plain line would garble every later line of the file.
    void appendEncrypted(const QString& line);
    // The same for lines already UTF-8 and ending in a line break; encrypts them in place.
    void appendEncryptedBytes(QByteArray& bytes);
    // Hands buffered lines to the file system.
    void flush();

    void openTodayFile();
    void syncFileState();
    // Cuts the day's file now, on the calling thread.
    void truncateIfNeeded();
    // Waits for a cut running on a worker and writes the lines held meanwhile.
    void waitForCut();
    void cleanOldFiles();

    // The text of a whole log file, whatever layout wrote it.
    static QString readDecrypted(const QByteArray& bytes);
    QFileInfoList listLogFiles() const;
    // Today's file (or the newest one) and its bytes.
    std::optional<std::pair<QString, QByteArray>> exportSource();

    QString logsDirectory() const { return m_logsDir; }
    QString currentFilePath() const { return m_currentPath; }
    qint64 fileLength() const { return m_fileLength; }
    bool hasMagic() const { return m_hasMagic; }
    bool isTruncating() const { return m_truncating; }
    int droppedLineCount() const { return m_dropped; }

    // Key stream: the first 16 bytes of the built-in key text and of the IV text, zero-padded.
    static QByteArray logKey();
    static QByteArray logCounterBlock();
    static std::unique_ptr<AesCtrStream> newLogCipher();
    static QByteArray decryptFromOffset(const QByteArray& bytes, qint64 offset);
    static QByteArray encryptText(const QString& text);
    static QString decodeLegacyLines(const QString& text);
    static QString decodeLegacyLine(const QString& line);
    static qsizetype legacyPrefixEnd(const QByteArray& bytes);
    // "yyyy-MM-dd HH:mm:ss.SSS" in local time.
    static QString formatTime(qint64 msSinceEpoch);
    static QString fileNameFor(qint64 msSinceEpoch);

protected:
    // XORs one line with the running key stream.
    virtual void encryptLine(QByteArray& bytes);

    // Lines held while a cut runs; past this, lines are dropped and counted.
    static constexpr int maxHeldLines = 100000;

private:
    // What a cut did to the file, computed away from the UI thread.
    struct CutResult {
        qint64 length = 0;
        bool hasMagic = false;
        bool rewritten = false;
        bool failed = false;
        QString error;
    };
    static CutResult cutFile(const QString& path);
    void applyCut(const CutResult& result);
    void startBackgroundCut();
    void finishBackgroundCut();
    // Keeps lines, stamped already or with their stamp, to write after the cut; past the cap they
    // are dropped and counted.
    void holdDuringCut(const QString& line);
    void holdDuringCut(const QByteArray& stamp, const LogLines& lines);
    // Appends the lines, each behind the stamp, in one encrypted write.
    void writeStamped(const QByteArray& stamp, const LogLines& lines);
    void installGlobalWriter();
    void startCleanupTimer();
    void resumeCipher();
    void openStream();
    void closeStream();
    void scheduleFlush();
    const QString& timePrefix(qint64 ms);
    // Appends "[yyyy-MM-dd HH:mm:ss.SSS] " of the time.
    void appendStamp(QString& line, qint64 ms);
    void writeInitError(const QString& supportDir, const QString& error);

    bool m_enabled = false;
    const Clock& m_clock;
    ToolRunner& m_tools;
    QString m_supportDir;
    QString m_logsDir;
    QString m_currentPath;
    QFile m_stream;
    qint64 m_fileLength = 0;
    bool m_hasMagic = false;
    std::unique_ptr<AesCtrStream> m_cipher;
    bool m_truncating = false;
    QFuture<CutResult> m_cut;
    struct HeldLines {
        QByteArray stamp;
        LogLines lines;
    };
    std::vector<HeldLines> m_held;
    qsizetype m_heldCount = 0;
    int m_heldDropped = 0;
    // A failed recovery after a truncation error ends file logging for the run.
    bool m_streamLost = false;
    QTimer m_cleanupTimer;
    bool m_flushScheduled = false;
    int m_dropped = 0;
    // The stamp of the current second and its date, so a line costs no date formatting.
    qint64 m_cachedSecond = -1;
    QString m_cachedStamp;
    QString m_cachedFileName;
    // The stamped lines of a batch, before and after their encryption.
    QByteArray m_batch;
    static constexpr qsizetype kKeptBatchBytes = 4 * 1024 * 1024;
};
