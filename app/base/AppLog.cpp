#include "base/AppLog.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {
AppLogSink& sink() {
    static AppLogSink s;
    return s;
}
} // namespace

void appLog(const QString& line) {
    // The sink (the day's file and its running key stream) belongs to the UI thread: a line from
    // another thread is handed over rather than racing it, which would garble the file.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [line]() { appLog(line); }, Qt::QueuedConnection);
        return;
    }
    const AppLogSink& s = sink();
    if (s)
        s(line);
}

AppLogSink setAppLogSink(AppLogSink next) {
    AppLogSink previous = std::move(sink());
    sink() = std::move(next);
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
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}
