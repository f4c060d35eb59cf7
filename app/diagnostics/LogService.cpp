/*
 * Keeps one encrypted log file per day: messages are stamped, encrypted with an AES-CTR key stream
 * and appended. m_fileLength and m_hasMagic describe the current file and fix the key-stream
 * position, so a change to the file has to go with a realigned m_cipher. When the file grows past
 * maxFileBytes, the stream is closed and a worker cuts the file, while new lines wait in m_held
 * until finishBackgroundCut() reopens it and writes them. init() has to run first: it picks the
 * folder, opens the file and installs the global log sink. readDecrypted() is the way back and
 * also reads older layouts.
 */
#include "diagnostics/LogService.h"

#include "base/AesUtil.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Clock.h"

#include "platform/MachineInfo.h"
#include "platform/ToolRunner.h"

#include <BuildSettings.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>

// Eight clear bytes at the head of a file. They are not part of the key stream: the byte right
// after them is encrypted at offset 0.
const QByteArray LogService::ctrMagic("ORVCTR02", 8);

namespace {

// The service whose buffer the application's final clean-up flushes.
void flushAtExit(LogService* service) {
    // A QPointer, so the clean-up routine skips a service that is already destroyed. The latest
    // service to call this is the one flushed.
    static QPointer<LogService> active;
    static bool registered = false;
    active = service;
    // The routine is registered once however many services start. Without an application object
    // nothing is registered, and a later call can still do it.
    if (!registered && QCoreApplication::instance()) {
        registered = true;
        qAddPostRoutine([] {
            if (active)
                active->flush();
        });
    }
}

const QRegularExpression& timestampPattern() {
    static const QRegularExpression re(
        QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] "));
    return re;
}
const QRegularExpression& legacyLinePattern() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9+/]+=*$"));
    return re;
}
bool isLegacyLine(const QString& trimmed) {
    // A short plain word such as "Started" also fits the Base64 character set; the minimum length
    // keeps it from being taken for an encrypted line.
    return trimmed.size() >= 24 && legacyLinePattern().match(trimmed).hasMatch();
}
bool startsWithTimestamp(const QString& text) {
    return timestampPattern().match(text).hasMatch();
}

struct FileState {
    qint64 length = 0;
    bool hasMagic = false;
};
// Length and magic flag as they are on disk.
FileState readFileState(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(f.errorString().toStdString());
    FileState s;
    s.length = f.size();
    // A file shorter than 8 bytes cannot hold the magic and is not read at all.
    s.hasMagic = s.length >= 8 && f.read(8) == LogService::ctrMagic;
    return s;
}
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    // The permissions are narrowed before the first byte is written. Until commit() succeeds the
    // file under the real name is untouched, so a failure here loses nothing that was there
    // before.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(kOwnerOnly) || f.write(bytes) != bytes.size() ||
        !f.commit())
        throw std::runtime_error(f.errorString().toStdString());
}

// The logs folder is the user's alone; so is every file in it.
bool makeOwnerOnlyDir(const QString& dir) {
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}
} // namespace

LogService::LogService(const Clock& clock, ToolRunner& tools, QString supportDir)
    : m_clock(clock), m_tools(tools), m_supportDir(std::move(supportDir)) {
    connect(&m_cleanupTimer, &QTimer::timeout, this, [this]() { cleanOldFiles(); });
}

LogService::~LogService() {
    // A running cut has to end first: finishBackgroundCut() reopens the stream and writes the held
    // lines, which closeStream() then flushes.
    waitForCut();
    closeStream();
}

// ---- key stream ----

QByteArray LogService::logKey() {
    return AesUtil::normalizeIv(AesUtil::builtinAesKey().toUtf8());
}
QByteArray LogService::logCounterBlock() {
    return AesUtil::normalizeIv(AesUtil::builtinAesIv().toUtf8());
}
std::unique_ptr<AesCtrStream> LogService::newLogCipher() {
    return std::make_unique<AesCtrStream>(logKey(), logCounterBlock());
}

// CTR mode combines the data with a key stream, so the same call encrypts and decrypts. The offset
// is the key-stream position of the first byte passed in, which is how a piece from the middle of
// a file can be read alone.
QByteArray LogService::decryptFromOffset(const QByteArray& bytes, qint64 offset) {
    auto cipher = newLogCipher();
    cipher->seek(offset);
    return cipher->process(bytes);
}

QByteArray LogService::encryptText(const QString& text) {
    return decryptFromOffset(text.toUtf8(), 0);
}

// ---- time ----

QString LogService::formatTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString LogService::fileNameFor(qint64 ms) {
    return QStringLiteral("app_") +
           QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

const QString& LogService::timePrefix(qint64 ms) {
    // Rounds down for times before 1970 too: -1 ms gives second -1, and appendStamp() then gets
    // 999 milliseconds. Plain division would give second 0 and a millisecond part of -1.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    // Date formatting runs only when the second changes. The file name is refreshed in the same
    // step, so stamp and day always belong together.
    if (second != m_cachedSecond) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(second * 1000);
        m_cachedSecond = second;
        m_cachedStamp = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m_cachedFileName = QStringLiteral("app_") + m_cachedStamp.left(10) + QStringLiteral(".log");
    }
    return m_cachedStamp;
}

// ---- initialisation ----

QCoro::Task<std::optional<QString>> LogService::init(bool enableFileLog) {
    m_enabled = enableFileLog;
    const QString flag = enableFileLog ? QStringLiteral("true") : QStringLiteral("false");
    if (!enableFileLog) {
        appLog(QStringLiteral("[LogService] 文件日志已禁用（enableFileLog=%1）").arg(flag));
        co_return std::nullopt;
    }
    const QString supportDir = m_supportDir.isEmpty() ? AppPaths::supportDir() : m_supportDir;
    try {
        m_logsDir = supportDir + QStringLiteral("/logs");
        if (!makeOwnerOnlyDir(m_logsDir))
            throw std::runtime_error("cannot create " + m_logsDir.toStdString());
        // openTodayFile() swallows its errors, so only the state of the stream tells whether it
        // worked.
        openTodayFile();
        if (!m_stream.isOpen())
            throw std::runtime_error("cannot open " + m_currentPath.toStdString() + ": " +
                                     m_stream.errorString().toStdString());
        const QString now = formatTime(m_clock.nowMs());
        // writeDirect() adds no stamp, so these lines bring their own.
        writeDirect(QStringLiteral("[%1] ══════ LogService 初始化 ══════").arg(now));
        writeDirect(QStringLiteral("[%1] enableFileLog=%2, _enabled=%3").arg(now, flag, flag));
        flush();
        // Installed only once the file is open; from here lines logged elsewhere in the
        // application arrive in write() and writeLines().
        installGlobalWriter();
        // Lines of the last event-loop pass must not stay in the buffer when the app quits, nor
        // those logged while the window is torn down after the loop: the service is never
        // destroyed, so nothing else would hand them to the file.
        if (QCoreApplication::instance())
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LogService::flush,
                    Qt::UniqueConnection);
        flushAtExit(this);
        cleanOldFiles();
        startCleanupTimer();

        // The coroutine may be suspended here while the machine is queried, so lines from other
        // code can land in the file before the banner below.
        const QString machine = co_await MachineInfo::describeMachine(m_tools);
        const QString rule(59, QChar(0x2550));
        write(rule);
        write(QStringLiteral("📝 日志服务已启动"));
        write(QStringLiteral("   App 版本: %1 (%2)")
                  .arg(appVersion(), QString::fromUtf8(BuildSettings::buildNumber)));
        write(
            QStringLiteral("   平台: %1 %2").arg(MachineInfo::platformName(), MachineInfo::osVersionText()));
        write(QStringLiteral("   CPU: ") + machine);
        write(QStringLiteral("   日志目录: ") + m_logsDir);
        write(rule);
        co_return std::optional<QString>(m_logsDir); // a copy: QCoro 0.8 moves from an lvalue of another type
    } catch (const std::exception& e) {
        writeInitError(supportDir, errorText(e));
        // Switched off before the next appLog() call, so a sink that is already installed does not
        // pass that line to a service whose start failed.
        m_enabled = false;
        appLog(QStringLiteral("[LogService] 初始化失败: ") + errorText(e));
        co_return std::nullopt;
    }
}

void LogService::writeInitError(const QString& supportDir, const QString& error) {
    const QString text =
        QStringLiteral("Error: %1\nStack: (not captured)\nTime: %2\n")
            .arg(error, QDateTime::fromMSecsSinceEpoch(m_clock.nowMs()).toString(Qt::ISODateWithMs));
    try {
        QDir().mkpath(supportDir);
        // Written in clear and beside the logs folder, since that folder may be the very thing
        // that could not be created.
        writeWhole(supportDir + QStringLiteral("/log_init_error.txt"), text.toUtf8());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[LogService] Failed to write error log file: ") + errorText(e));
    }
}

void LogService::installGlobalWriter() {
    // The global function may outlive this service (a test's own instance): a gone service drops.
    const QPointer<LogService> self(this);
    setAppLogSink(
        [self](const QString& line) {
            if (self && self->m_enabled && !line.isNull())
                self->write(line);
        },
        [self](const LogLines& lines) {
            if (self && self->m_enabled)
                self->writeLines(lines);
        });
}

void LogService::startCleanupTimer() {
    m_cleanupTimer.stop();
    m_cleanupTimer.start(cleanupIntervalMs);
}

// ---- writing ----

void LogService::appendStamp(QString& prefix, qint64 now) {
    // Has to come before the milliseconds are worked out: timePrefix() updates m_cachedSecond,
    // which is subtracted below. For 5042 ms the second is 5, the rest 42, and the digits are 0,
    // 4, 2.
    const QString& stamp = timePrefix(now);
    prefix += QLatin1Char('[');
    prefix += stamp;
    prefix += QLatin1Char('.');
    const int millis = int(now - m_cachedSecond * 1000);
    prefix += QLatin1Char(char('0' + millis / 100));
    prefix += QLatin1Char(char('0' + millis / 10 % 10));
    prefix += QLatin1Char(char('0' + millis % 10));
    prefix += QStringLiteral("] ");
}

void LogService::write(const QString& message) {
    if (!m_enabled || m_streamLost)
        return;
    try {
        QString line;
        line.reserve(32 + message.size());
        // Also refreshes m_cachedFileName, which the day check below compares with the open file.
        // Without this call first, the first line after midnight would go to the old day's file.
        appendStamp(line, m_clock.nowMs());
        line += message;
        if (m_truncating) {
            holdDuringCut(line);
            return;
        }
        // A day file that could not be opened costs that day's lines only: the next day tries again.
        if (!m_currentPath.endsWith(m_cachedFileName))
            openTodayFile();
        if (!m_stream.isOpen())
            return;
        writeDirect(line);
        // Checked after the write, so the file may pass the limit by the last line or batch. Lines
        // that follow are held until the cut is done.
        if (m_fileLength > maxFileBytes)
            startBackgroundCut();
    } catch (...) {
        // A log call never fails its caller.
    }
}

void LogService::writeLines(const LogLines& messages) {
    if (!m_enabled || m_streamLost || messages.isEmpty())
        return;
    try {
        QString prefix;
        // One stamp serves the whole batch, so its lines all show the same time.
        appendStamp(prefix, m_clock.nowMs());
        const QByteArray stamp = prefix.toUtf8();
        if (m_truncating) {
            holdDuringCut(stamp, messages);
            return;
        }
        if (!m_currentPath.endsWith(m_cachedFileName))
            openTodayFile();
        if (!m_stream.isOpen())
            return;
        writeStamped(stamp, messages);
        if (m_fileLength > maxFileBytes)
            startBackgroundCut();
    } catch (...) {
        // A log call never fails its caller.
    }
}

void LogService::writeStamped(const QByteArray& stamp, const LogLines& lines) {
    if (lines.isEmpty())
        return;
    if (m_truncating) {
        holdDuringCut(stamp, lines);
        return;
    }
    // The lines are UTF-8 already: each is copied once, behind the stamp, into one buffer. The
    // buffer is kept from batch to batch: a fresh one of this size is fresh pages to touch.
    m_batch.resize(lines.size() * (stamp.size() + 1) + lines.byteCount());
    // The copies below do not check bounds, so the size set above must be exactly what they write.
    // With the 26-byte stamp and two lines of 12 bytes together, that is 2 * 27 + 12 = 66 bytes.
    char* out = m_batch.data();
    lines.forEachUtf8([&out, &stamp](std::string_view line) {
        out = std::copy(stamp.cbegin(), stamp.cend(), out);
        out = std::copy(line.cbegin(), line.cend(), out);
        *out++ = '\n';
    });
    appendEncryptedBytes(m_batch);
    // One outsized batch does not keep its memory for the rest of the run.
    if (m_batch.capacity() > kKeptBatchBytes)
        m_batch = QByteArray();
}

void LogService::writeDirect(const QString& line) {
    if (m_truncating) {
        holdDuringCut(line);
        return;
    }
    try {
        appendEncrypted(line);
    } catch (...) {
    }
}

void LogService::appendEncrypted(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    appendEncryptedBytes(bytes);
}

void LogService::appendEncryptedBytes(QByteArray& bytes) {
    // Both the stream and the cipher must be there; closeStream() takes away both, so nothing can
    // be appended between closing and openStream().
    if (!m_enabled || !m_stream.isOpen() || !m_cipher)
        return;
    try {
        // Encrypts in the caller's buffer, which holds cipher text afterwards, and moves the key
        // stream on by the same number of bytes.
        encryptLine(bytes);
    } catch (...) {
        // Drop it rather than write it in clear; realign the key stream with the file.
        ++m_dropped;
        resumeCipher();
        return;
    }
    const qint64 written = m_stream.write(bytes);
    // The cipher has already moved past the whole line. If 40 of 100 bytes were accepted,
    // m_fileLength grows by 40 and resumeCipher() steps the key stream back to match; otherwise
    // all later lines would be unreadable.
    if (written != bytes.size()) {
        // The stream refused (part of) the line; keep the key stream aligned with what is on disk.
        if (written > 0)
            m_fileLength += written;
        ++m_dropped;
        resumeCipher();
        return;
    }
    m_fileLength += written;
    scheduleFlush();
}

void LogService::encryptLine(QByteArray& bytes) {
    m_cipher->processInPlace(bytes.data(), bytes.size());
}

void LogService::scheduleFlush() {
    // Lines reach the file system once per event-loop pass, so a burst costs one system call.
    if (m_flushScheduled || !QCoreApplication::instance())
        return;
    m_flushScheduled = true;
    // With this service as context object, the call is dropped if the service is destroyed first.
    // The flag is cleared before the flush so that the next line can schedule a new one.
    QTimer::singleShot(0, this, [this]() {
        m_flushScheduled = false;
        flush();
    });
}

void LogService::flush() {
    // Without an application object no event loop delivers the end of a cut, so the held lines are
    // fetched by waiting.
    if (m_truncating && !QCoreApplication::instance())
        waitForCut();
    if (m_stream.isOpen())
        m_stream.flush();
}

// ---- the day's file ----

void LogService::closeStream() {
    if (m_stream.isOpen()) {
        m_stream.flush();
        m_stream.close();
    }
    m_cipher.reset();
}

void LogService::resumeCipher() {
    // With the magic a file of 108 bytes continues at key-stream position 100. Without it the key
    // stream counts from the start of the file, so the position is 108.
    const qint64 position = m_hasMagic ? std::max<qint64>(0, m_fileLength - 8) : m_fileLength;
    auto cipher = newLogCipher();
    cipher->seek(position);
    m_cipher = std::move(cipher);
}

void LogService::openStream() {
    // Uses m_fileLength and m_hasMagic, so callers must have set them for the current file before
    // opening it.
    resumeCipher();
    m_stream.setFileName(m_currentPath);
    if (!m_stream.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_cipher.reset();
        throw std::runtime_error("cannot open " + m_currentPath.toStdString() + ": " +
                                 m_stream.errorString().toStdString());
    }
    // A file left by an older version may still be readable by others.
    m_stream.setPermissions(kOwnerOnly);
}

void LogService::openTodayFile() {
    if (m_logsDir.isEmpty())
        return;
    const QString path = m_logsDir + QLatin1Char('/') + fileNameFor(m_clock.nowMs());
    if (path == m_currentPath && m_stream.isOpen())
        return;
    closeStream();
    m_currentPath = path;
    try {
        makeOwnerOnlyDir(m_logsDir);
        // A missing file and an empty one are both started anew with the magic. Anything else is
        // continued in the layout it already has.
        const qint64 length = QFileInfo::exists(path) ? QFileInfo(path).size() : 0;
        if (length > 0) {
            const FileState s = readFileState(path);
            m_fileLength = s.length;
            m_hasMagic = s.hasMagic;
        } else {
            writeWhole(path, ctrMagic);
            m_fileLength = 8;
            m_hasMagic = true;
        }
    } catch (...) {
        m_fileLength = 0;
        m_hasMagic = false;
    }
    try {
        openStream();
    } catch (...) {
        // write() drops lines while the stream is closed; the next day's first line tries again.
    }
}

void LogService::syncFileState() {
    const FileState s = readFileState(m_currentPath);
    m_fileLength = s.length;
    m_hasMagic = s.hasMagic;
}

// Runs on a worker thread or directly from truncateIfNeeded(). It touches no member of a service
// and hands everything back in the result, errors included. The caller must have closed the
// stream, so that buffered lines are on disk and nothing is appended while the file is replaced.
LogService::CutResult LogService::cutFile(const QString& path) {
    CutResult r;
    try {
        if (!QFileInfo::exists(path)) {
            // The file vanished: start it afresh with the magic, so what follows stays readable.
            writeWhole(path, ctrMagic);
            r.length = 8;
            r.hasMagic = true;
        } else if (QFileInfo(path).size() <= maxFileBytes) {
            // Already within the limit: the file stays as it is, and rewritten stays false so that
            // applyCut() adds no truncation notice.
            const FileState s = readFileState(path);
            r.length = s.length;
            r.hasMagic = s.hasMagic;
        } else {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(f.errorString().toStdString());
            const QByteArray raw = f.readAll();
            f.close();
            // The current layout is decrypted as it is; older ones go through the reader of every
            // layout.
            const QByteArray utf8 =
                raw.startsWith(ctrMagic) ? decryptFromOffset(raw.mid(8), 0) : readDecrypted(raw).toUtf8();
            // Keep whole lines from the end, as many as fit in the kept size (at least one).
            qsizetype end = utf8.size();
            if (end > 0 && utf8[end - 1] == '\n')
                --end;
            qsizetype keptStart = end;
            qsizetype pos = end;
            bool any = false;
            while (pos > 0) {
                // Walks back one line per round. For "aa\nbb\ncc\n" with 6 bytes to keep, end is
                // 8: "cc" starts at 6, "bb" at 3 and fits with 8 - 3 + 1 = 6 bytes, while "aa"
                // would need 9 and stops the loop. The result is "bb\ncc\n".
                const qsizetype nl = utf8.lastIndexOf('\n', pos - 1);
                const qsizetype lineStart = nl + 1;
                // The 1 added is the final newline that is put back later. The any flag lets the
                // last line through even if it alone exceeds the kept size.
                if (any && end - lineStart + 1 > keptBytes)
                    break;
                keptStart = lineStart;
                any = true;
                if (nl < 0)
                    break;
                pos = nl;
            }
            const QByteArray keptText =
                end > keptStart ? utf8.mid(keptStart, end - keptStart) + '\n' : QByteArray();
            // The kept text has moved to the front, so its old cipher text no longer fits its
            // position; it is encrypted again from offset 0 behind the magic. This also brings
            // older layouts to the current one.
            const QByteArray content = ctrMagic + decryptFromOffset(keptText, 0);
            writeWhole(path, content);
            r.length = content.size();
            r.hasMagic = true;
            r.rewritten = true;
        }
    } catch (const std::exception& e) {
        // The error travels as a value, so that applyCut() can handle it in the service.
        r.failed = true;
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

void LogService::applyCut(const CutResult& r) {
    try {
        // Sends a failed cut down the same recovery path as a failed reopening: read the state
        // from disk, then try once more to open the file.
        if (r.failed)
            throw std::runtime_error(r.error.toStdString());
        // Length and magic flag must be set before openStream(), which places the key stream by
        // them.
        m_fileLength = r.length;
        m_hasMagic = r.hasMagic;
        openStream();
        if (r.rewritten) {
            // Goes in before the held lines, so the notice stands between the kept lines and those
            // logged during the cut.
            appendEncrypted(QStringLiteral("[%1] [日志截断] 文件超过%2MB，已保留最后%3MB（按行截断）")
                                .arg(formatTime(m_clock.nowMs()))
                                .arg(maxFileBytes / (1024 * 1024))
                                .arg(keptBytes / (1024 * 1024)));
        }
    } catch (const std::exception&) {
        try {
            try {
                syncFileState();
            } catch (const std::exception& e) {
                appLog(QStringLiteral("[LogService] Failed to sync CTR magic flag from disk: ") +
                       errorText(e));
                m_fileLength = 0;
                m_hasMagic = false;
            }
            openStream();
        } catch (const std::exception& e) {
            m_streamLost = true; // the file's state is unknown: appending could garble it
            appLog(QStringLiteral("[LogService] Failed to recover log file after truncation error: ") +
                   errorText(e));
        }
    }
}

// The blocking form of the cut: the calling thread does the work and the stream is open again on
// return if that succeeded.
void LogService::truncateIfNeeded() {
    closeStream();
    if (m_currentPath.isEmpty())
        return;
    applyCut(cutFile(m_currentPath));
}

void LogService::startBackgroundCut() {
    if (m_truncating || m_currentPath.isEmpty())
        return;
    // Flushes the last lines to disk before the worker reads the file. The flag that follows makes
    // write() hold new lines instead of reopening the stream under the worker.
    closeStream();
    m_truncating = true;
    // A copy, so the worker does not read a member that this thread may change.
    const QString path = m_currentPath;
    m_cut = QtConcurrent::run(workerPool(), [path]() { return cutFile(path); });
    auto* watcher = new QFutureWatcher<CutResult>(this);
    connect(watcher, &QFutureWatcher<CutResult>::finished, this, [this, watcher]() {
        // Deferred because the watcher is still delivering its own signal.
        watcher->deleteLater();
        finishBackgroundCut();
    });
    watcher->setFuture(m_cut);
}

void LogService::finishBackgroundCut() {
    // waitForCut() may already have finished the work when the watcher's signal arrives; the
    // cleared flag then makes this second call do nothing.
    if (!m_truncating)
        return;
    const CutResult r = m_cut.result();
    // Cleared before the held lines are written, or writeStamped() would put them straight back
    // into m_held.
    m_truncating = false;
    applyCut(r);
    // Lines logged while the file was cut follow the cut, in the order they came.
    const std::vector<HeldLines> held = std::exchange(m_held, {});
    m_heldCount = 0;
    for (const HeldLines& batch : held) {
        try {
            writeStamped(batch.stamp, batch.lines);
        } catch (...) {
        }
    }
    if (m_heldDropped > 0) {
        m_dropped += m_heldDropped;
        m_heldDropped = 0;
    }
}

void LogService::holdDuringCut(const QString& line) {
    if (line.isNull())
        return;
    if (m_heldCount >= maxHeldLines) {
        ++m_heldDropped;
        return;
    }
    // Lines that come one by one, stamped already, share one list.
    if (m_held.empty() || !m_held.back().stamp.isEmpty())
        m_held.push_back({});
    // An empty stamp marks a list whose lines carry their own. A stamped batch ends such a list,
    // so a line, a batch and another line give three entries and keep their order.
    m_held.back().lines.add(line);
    ++m_heldCount;
}

void LogService::holdDuringCut(const QByteArray& stamp, const LogLines& lines) {
    const qsizetype room = std::max<qsizetype>(0, maxHeldLines - m_heldCount);
    // Keeps the head of a batch that does not fit: with room for 3 of 5 lines, the first 3 are
    // held and 2 are counted as dropped.
    const LogLines kept = lines.size() <= room ? lines : lines.mid(0, room);
    m_heldDropped += int(lines.size() - kept.size());
    if (kept.isEmpty())
        return;
    m_heldCount += kept.size();
    m_held.push_back({stamp, kept});
}

void LogService::waitForCut() {
    if (!m_truncating)
        return;
    // Blocks until the worker is done, then finishes the cut here without waiting for the
    // watcher's signal.
    m_cut.waitForFinished();
    finishBackgroundCut();
}

// ---- clean-up and listing ----

void LogService::cleanOldFiles() {
    if (m_logsDir.isEmpty())
        return;
    static const QRegularExpression namePattern(QStringLiteral("app_(\\d{4}-\\d{2}-\\d{2})\\.log"));
    const qint64 nowMs = m_clock.nowMs();
    const QFileInfoList entries =
        QDir(m_logsDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.filePath().endsWith(QStringLiteral(".log")))
            continue;
        const auto m = namePattern.match(entry.fileName());
        if (!m.hasMatch())
            continue;
        const QDate date = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        // A name can fit the pattern and still hold no real date, such as 2024-02-30; that file is
        // left alone.
        if (!date.isValid())
            continue;
        // Age is counted from the start of the day in the file's name, in local time, not from
        // when the file was last changed.
        const qint64 midnightMs = date.startOfDay().toMSecsSinceEpoch();
        if (nowMs - midnightMs > maxAgeSeconds * 1000)
            QFile::remove(entry.filePath());
    }
}

QFileInfoList LogService::listLogFiles() const {
    if (m_logsDir.isEmpty())
        return {};
    QFileInfoList files;
    for (const QFileInfo& entry : QDir(m_logsDir).entryInfoList(QDir::Files, QDir::Time)) {
        if (entry.filePath().endsWith(QStringLiteral(".log")))
            files.append(entry);
    }
    return files; // newest first
}

std::optional<std::pair<QString, QByteArray>> LogService::exportSource() {
    if (m_logsDir.isEmpty())
        return std::nullopt;
    // Brings buffered lines to disk first, since the file is read back through a separate handle.
    flush();
    const QString today = fileNameFor(m_clock.nowMs());
    QFileInfo chosen(m_logsDir + QLatin1Char('/') + today);
    if (!chosen.exists()) {
        const QFileInfoList files = listLogFiles();
        if (files.isEmpty())
            return std::nullopt;
        // No file for today: the most recently modified log takes its place.
        chosen = files.first();
    }
    QFile f(chosen.filePath());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return std::make_pair(chosen.fileName(), f.readAll());
}

// ---- reading every layout ----

QString LogService::decodeLegacyLine(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A line that was never encrypted is returned as it is. The same goes for one that cannot be
    // decrypted, so no line is lost.
    if (startsWithTimestamp(trimmed))
        return trimmed;
    try {
        return AesUtil::decrypt(trimmed, AesUtil::builtinAesKey(), AesUtil::builtinAesIv());
    } catch (...) {
        return trimmed;
    }
}

QString LogService::decodeLegacyLines(const QString& text) {
    QStringList out;
    // Blank lines are kept as empty entries, so the output has as many lines as the input.
    for (const QString& line : text.split(QLatin1Char('\n')))
        out.append(decodeLegacyLine(line));
    return out.join(QLatin1Char('\n'));
}

// Finds where leading Base64 lines end and other data begins. It counts bytes, not characters,
// because the result is also a key-stream offset: one 24-character line with its newline gives 25.
qsizetype LogService::legacyPrefixEnd(const QByteArray& bytes) {
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        const qsizetype end = nl < 0 ? bytes.size() : nl;
        const QString trimmed = QString::fromUtf8(bytes.mid(pos, end - pos)).trimmed();
        if (!trimmed.isEmpty() && !isLegacyLine(trimmed))
            return pos;
        pos = nl < 0 ? bytes.size() : nl + 1;
    }
    return bytes.size();
}

QString LogService::readDecrypted(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};

    // A file whose head was zeroed (an older truncation) keeps its key-stream offsets.
    qsizetype zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == '\0')
        ++zeros;
    if (zeros >= 256 && zeros < bytes.size()) {
        const QByteArray rest = bytes.mid(zeros);
        // The magic after the zeros means the normal layout; the second call starts on a non-zero
        // byte and so cannot come back here.
        if (rest.startsWith(ctrMagic))
            return readDecrypted(rest);
        try {
            // Bytes behind the zeros keep their old positions: after 4096 zeros the first one is
            // decrypted at offset 4096.
            const QString text = QString::fromUtf8(decryptFromOffset(rest, zeros));
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                const QString trimmed = line.trimmed();
                if (trimmed.isEmpty())
                    continue;
                // A stamp on the first non-blank line shows that the offset was right. Without one
                // the result is discarded and the layouts below are tried.
                if (startsWithTimestamp(trimmed))
                    return text;
                break;
            }
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[LogService] Failed to decrypt log with stream offset: ") + errorText(e));
        }
    }

    if (bytes.startsWith(ctrMagic)) {
        try {
            return QString::fromUtf8(decryptFromOffset(bytes.mid(8), 0));
        } catch (const std::exception& e) {
            // Failure comes back as text. LogExport::buildExport() recognises it by this prefix.
            return QStringLiteral("无法解密日志: ") + errorText(e);
        }
    }

    const QString text = QString::fromUtf8(bytes);
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    // The whole file is clear text already.
    if (!firstLine.isEmpty() && startsWithTimestamp(firstLine))
        return text;

    bool anyLegacy = false;
    bool allLegacy = true;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!isLegacyLine(trimmed)) {
            allLegacy = false;
            break;
        }
        anyLegacy = true;
    }
    // anyLegacy rules out a file of blank lines only, for which allLegacy stays true.
    if (anyLegacy && allLegacy)
        return decodeLegacyLines(text);

    const qsizetype prefixEnd = legacyPrefixEnd(bytes);
    if (prefixEnd >= bytes.size())
        return decodeLegacyLines(text);
    const QString prefix =
        prefixEnd > 0 ? decodeLegacyLines(QString::fromUtf8(bytes.left(prefixEnd))) : QString();
    try {
        // A mixed file: Base64 lines first, CTR data after them. The tail is decrypted from its
        // own place in the file, so after a 25-byte prefix it starts at offset 25, as
        // resumeCipher() does for a file without the magic.
        return prefix + QString::fromUtf8(decryptFromOffset(bytes.mid(prefixEnd), prefixEnd));
    } catch (const std::exception& e) {
        if (prefix.isEmpty())
            return QStringLiteral("无法解密日志: ") + errorText(e);
        // The lines already decoded are worth keeping, so a note about the unreadable tail is
        // added instead of returning just the error.
        return prefix + QStringLiteral("\n[日志尾部 CTR 解密失败: %1]").arg(errorText(e));
    }
}
