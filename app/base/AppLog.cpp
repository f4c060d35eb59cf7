#include "base/AppLog.h"

#include "base/PendingEvent.h"

#include <QCoreApplication>
#include <QThread>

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
    if (const AppLogBatchSink& batch = batchSink()) {
        batch(lines);
        return;
    }
    const AppLogSink& s = sink();
    if (s)
        for (const QString& line : lines)
            s(line);
}

AppLogSink setAppLogSink(AppLogSink next, AppLogBatchSink batch) {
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
