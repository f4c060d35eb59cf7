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
    QStringList lines;
    qsizetype at = 0;
    quint64 queued = 0;  // lines ever queued
    quint64 written = 0; // of those, the lines written
    bool scheduled = false;
};
Waiting& waiting() {
    static Waiting w;
    return w;
}

void toSink(const QStringList& lines) {
    if (const AppLogBatchSink& batch = batchSink()) {
        batch(lines);
        return;
    }
    const AppLogSink& s = sink();
    if (s)
        for (const QString& line : lines)
            s(line);
}

void queue(QStringList lines) {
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
        const QStringList slice = w.at == 0 && n == w.lines.size() ? w.lines : w.lines.mid(w.at, n);
        w.at += n;
        w.written += quint64(n);
        if (w.at == w.lines.size()) {
            w.lines.clear();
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

AppLogCollector::AppLogCollector(bool keep) : m_outer(t_collector), m_keep(keep) {
    t_collector = this;
}

AppLogCollector::~AppLogCollector() {
    t_collector = m_outer;
}

void AppLogCollector::add(const QString& line) {
    if (m_keep)
        m_lines.append(line);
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
        queue(QStringList{line});
        return;
    }
    const AppLogSink& s = sink();
    if (s)
        s(line);
}

void appLogLines(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    if (t_collector) {
        for (const QString& line : lines)
            t_collector->add(line);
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

quint64 appLogLinesBehind(QStringList lines) {
    if (t_collector || onOtherThread()) {
        appLogLines(lines);
        return 0;
    }
    Waiting& w = waiting();
    if (lines.isEmpty())
        return w.queued;
    const bool first = !linesWait();
    queue(std::move(lines));
    const quint64 end = w.queued;
    // Nothing ahead of them: the first slice goes now, as a short list goes whole.
    if (first)
        writeWaitingSlice();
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
