#include "base/AppLog.h"

#include "base/PendingEvent.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <atomic>
#include <cstdio>

namespace {
AppLogSink& sink() {
    static AppLogSink s;
    return s;
}
AppLogBatchSink& batchSink() {
    static AppLogBatchSink s;
    return s;
}
// Read from any thread; the sinks themselves belong to the UI thread.
std::atomic<bool> g_hasSink{false};
thread_local AppLogCollector* t_collector = nullptr;

bool onOtherThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

// Lines a slice of the waiting ones holds: a few milliseconds of the file writer's work.
constexpr qsizetype kLinesPerSlice = 2000;

// The lines that wait for the sink on the UI thread, oldest first, from `at` on.
struct Waiting {
    LogLines lines;
    qsizetype at = 0;
    quint64 queued = 0;  // lines ever queued
    quint64 written = 0; // of those, the lines written
    bool scheduled = false;
};
Waiting& waiting() {
    static Waiting w;
    return w;
}

void toSink(const LogLines& lines) {
    if (const AppLogBatchSink& batch = batchSink()) {
        batch(lines);
        return;
    }
    if (const AppLogSink& s = sink())
        lines.forEachUtf8(
            [&s](std::string_view line) { s(QString::fromUtf8(line.data(), qsizetype(line.size()))); });
}

void queue(LogLines lines) {
    Waiting& w = waiting();
    w.queued += quint64(lines.size());
    if (w.lines.isEmpty())
        w.lines = std::move(lines);
    else
        w.lines.append(lines);
}

void scheduleSlice();

// The next slice of the waiting lines, or all of them with no event loop to turn.
void writeWaitingSlice(bool all = false) {
    Waiting& w = waiting();
    while (w.at < w.lines.size()) {
        const qsizetype n = std::min(kLinesPerSlice, w.lines.size() - w.at);
        // A list of its own: the sink may log, which queues behind these.
        const LogLines slice = w.at == 0 && n == w.lines.size() ? w.lines : w.lines.mid(w.at, n);
        w.at += n;
        w.written += quint64(n);
        if (w.at == w.lines.size()) {
            w.lines = {};
            w.at = 0;
        }
        toSink(slice);
        if (!all)
            break;
    }
    if (w.at < w.lines.size())
        scheduleSlice();
}

void scheduleSlice() {
    Waiting& w = waiting();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        writeWaitingSlice(true);
        return;
    }
    if (w.scheduled)
        return;
    w.scheduled = true;
    QTimer::singleShot(0, app, [] {
        waiting().scheduled = false;
        writeWaitingSlice();
    });
}

bool linesWait() {
    const Waiting& w = waiting();
    return w.at < w.lines.size();
}
} // namespace

LogLines::LogLines(std::initializer_list<QString> lines) {
    for (const QString& line : lines)
        add(line);
}

namespace {
// A text of lines stays below the size the allocator maps on its own: a long log is then made of
// blocks it reuses, not of fresh pages mapped and unmapped each time.
constexpr qsizetype kPieceBytes = 64 * 1024;
} // namespace

LogLines::Piece& LogLines::growingPiece(qsizetype bytes) {
    // Lines go on the end of the last text while this list alone holds it, and all of its tail.
    if (m_pieces.empty() || m_pieces.back().to != m_pieces.back().ends.size() ||
        !m_pieces.back().text.isDetached() || !m_pieces.back().ends.isDetached() ||
        (m_pieces.back().text.size() + bytes > kPieceBytes && !m_pieces.back().text.isEmpty())) {
        m_pieces.emplace_back();
        m_pieces.back().text.reserve(std::min(kPieceBytes, std::max<qsizetype>(bytes, 256)));
    }
    return m_pieces.back();
}

void LogLines::add(const QString& line) {
    if (line.isNull())
        return;
    const QByteArray utf8 = line.toUtf8();
    addUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void LogLines::addUtf8(std::string_view line) {
    Piece& piece = growingPiece(qsizetype(line.size()));
    piece.text.append(line.data(), qsizetype(line.size()));
    piece.ends.append(piece.text.size());
    piece.to = piece.ends.size();
    ++m_size;
    m_bytes += qsizetype(line.size());
}

void LogLines::append(const LogLines& more) {
    m_pieces.insert(m_pieces.end(), more.m_pieces.begin(), more.m_pieces.end());
    m_size += more.m_size;
    m_bytes += more.m_bytes;
}

std::string_view LogLines::utf8(qsizetype i) const {
    for (const Piece& piece : m_pieces) {
        if (i < piece.to - piece.from)
            return piece.line(piece.from + i);
        i -= piece.to - piece.from;
    }
    return {};
}

QString LogLines::text(qsizetype i) const {
    const std::string_view line = utf8(i);
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

QStringList LogLines::texts() const {
    QStringList out;
    out.reserve(size());
    forEachUtf8(
        [&out](std::string_view line) { out << QString::fromUtf8(line.data(), qsizetype(line.size())); });
    return out;
}

LogLines LogLines::mid(qsizetype from, qsizetype count) const {
    LogLines out;
    from = std::max<qsizetype>(0, from);
    for (const Piece& piece : m_pieces) {
        if (count <= 0)
            break;
        const qsizetype lines = piece.to - piece.from;
        if (from >= lines) {
            from -= lines;
            continue;
        }
        Piece part = piece;
        part.from = piece.from + from;
        part.to = std::min(piece.to, part.from + count);
        from = 0;
        count -= part.to - part.from;
        out.m_size += part.to - part.from;
        out.m_bytes += part.start(part.to) - part.start(part.from);
        out.m_pieces.push_back(std::move(part));
    }
    return out;
}

AppLogCollector::AppLogCollector(bool keep) : m_outer(t_collector), m_keep(keep) {
    t_collector = this;
}

AppLogCollector::~AppLogCollector() {
    t_collector = m_outer;
}

void AppLogCollector::add(const QString& line) {
    if (m_keep)
        m_lines.add(line);
}

void AppLogCollector::addUtf8(std::string_view line) {
    if (m_keep)
        m_lines.addUtf8(line);
}

void AppLogCollector::add(const LogLines& lines) {
    if (m_keep)
        m_lines.append(lines);
}

bool appLogEnabled() {
    if (t_collector)
        return t_collector->keeps();
    return g_hasSink.load(std::memory_order_relaxed);
}

void appLog(const QString& line) {
    if (t_collector) {
        t_collector->add(line);
        return;
    }
    // The sink (the day's file and its running key stream) belongs to the UI thread: a line from
    // another thread is handed over rather than racing it, which would garble the file.
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [line]() { appLog(line); }, Qt::QueuedConnection);
        return;
    }
    if (linesWait()) {
        queue(LogLines{line});
        return;
    }
    const AppLogSink& s = sink();
    if (s)
        s(line);
}

void appLogUtf8(std::string_view line) {
    if (t_collector) {
        t_collector->addUtf8(line);
        return;
    }
    appLog(QString::fromUtf8(line.data(), qsizetype(line.size())));
}

void appLogLines(const LogLines& lines) {
    if (lines.isEmpty())
        return;
    if (t_collector) {
        t_collector->add(lines);
        return;
    }
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [lines]() { appLogLines(lines); }, Qt::QueuedConnection);
        return;
    }
    if (linesWait()) {
        queue(lines);
        return;
    }
    toSink(lines);
}

quint64 appLogLinesBehind(LogLines lines) {
    if (t_collector || onOtherThread()) {
        appLogLines(lines);
        return 0;
    }
    Waiting& w = waiting();
    if (lines.isEmpty())
        return w.queued;
    const bool first = !linesWait();
    const bool whole = lines.size() <= kLinesPerSlice;
    queue(std::move(lines));
    const quint64 end = w.queued;
    // Nothing ahead of them: a short list goes now, whole. A long one starts with the next turn of
    // the event loop, so the caller's next step is under way meanwhile.
    if (first && whole)
        writeWaitingSlice();
    else if (first)
        scheduleSlice();
    return end;
}

bool appLogWrittenUpTo(quint64 position) {
    return waiting().written >= position;
}

AppLogSink setAppLogSink(AppLogSink next, AppLogBatchSink batch) {
    // What waits was logged for the sink in place.
    if (linesWait())
        writeWaitingSlice(true);
    AppLogSink previous = std::move(sink());
    sink() = std::move(next);
    batchSink() = sink() ? std::move(batch) : AppLogBatchSink();
    g_hasSink.store(bool(sink()), std::memory_order_relaxed);
    return previous;
}

void stderrLogSink(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString errorText(const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    const qsizetype quote = text.indexOf(QStringLiteral("; last read: "));
    if (quote >= 0)
        text.truncate(quote);
    return text;
}

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (const WaitAbandoned& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}
