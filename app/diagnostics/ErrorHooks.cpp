/*
 * Catches errors at the program's outermost points and passes them to the crash reporter. Qt's
 * critical and fatal messages go through `messageHandler` to `onFrameworkError`, which logs them
 * and writes a report. Uncaught exceptions, from `std::terminate` or a detached task, become a
 * `CrashError` in `crashErrorOf` and go to `onPlatformError`. The three install functions are
 * independent of one another, and each hook takes effect only once its function has been called.
 */
#include "diagnostics/ErrorHooks.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "diagnostics/CrashReporter.h"
#include "diagnostics/Heartbeat.h"
#include "diagnostics/LogService.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {
// The handler that was active before ours. While it is null, `messageHandler` prints to stderr
// itself.
QtMessageHandler g_previousHandler = nullptr;
// Kept per thread, so one thread's reporting does not hide an error raised meanwhile on another.
thread_local bool t_inHandler = false;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if ((type == QtCriticalMsg || type == QtFatalMsg) && !t_inHandler) {
        t_inHandler = true; // a Qt message raised while reporting must not loop
        FrameworkErrorDetails d;
        d.typeName = type == QtFatalMsg ? QStringLiteral("QtFatalMsg") : QStringLiteral("QtCriticalMsg");
        d.exception = message;
        // Taken here because a queued `onFrameworkError` would see the UI thread's stack instead.
        // The two skipped frames are `captureStackTrace` and this handler.
        d.stack = captureStackTrace(2);
        d.library = QString::fromUtf8(context.category ? context.category : "default");
        if (context.file)
            d.context = QStringLiteral("%1:%2 (%3)")
                            .arg(QString::fromUtf8(context.file))
                            .arg(context.line)
                            .arg(QString::fromUtf8(context.function ? context.function : ""));
        // The log file and the crash reporter belong to the UI thread: a worker thread's message is
        // handed over. A fatal one is filed at once, since the process ends before the hand-over.
        QCoreApplication* app = QCoreApplication::instance();
        // The lambda holds its own copy of the details, whose strings were copied out of
        // `context`, so nothing refers to the message once this call returns. Without an
        // application object there is no thread to hand over to, and the message is handled here.
        if (type == QtCriticalMsg && app && QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(
                app, [d]() { onFrameworkError(d); }, Qt::QueuedConnection);
        } else {
            onFrameworkError(d);
            if (type == QtFatalMsg)
                LogService::instance()->flush();
        }
        t_inHandler = false;
    }
    // Reached for every message type, including those raised while reporting, so filing an error
    // does not take it away from the usual output.
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    } else {
        const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
}

// Turns "St13runtime_error" into "std::runtime_error". A name that cannot be demangled is returned
// as it came. The buffer comes from malloc, hence `free`, which accepts the null left by a
// failure.
QString demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && out ? out : name);
    std::free(out);
    return result;
}

[[noreturn]] void terminateHandler() {
    CrashError error{QStringLiteral("std::terminate"),
                     QStringLiteral("terminate called without an exception")};
    // Null when `std::terminate` was reached with no exception being handled; the text set above
    // then stands.
    if (const std::exception_ptr current = std::current_exception())
        error = crashErrorOf(current);
    CrashReporter::instance()->onPlatformError(error, captureStackTrace(2));
    LogService::instance()->flush();
    // A terminate handler must not return, so the log is flushed before this point.
    std::abort();
}
} // namespace

void onFrameworkError(const FrameworkErrorDetails& details) {
    // Keyboard-state assertions of the toolkit itself are noise, not errors of the app.
    if (details.exception.contains(QStringLiteral("_pressedKeys.containsKey")) ||
        details.exception.contains(QStringLiteral("KeyDownEvent is dispatched")))
        return;
    // Stands after the filter, so the ignored messages are neither counted, logged nor filed.
    ++Heartbeat::exceptionCount;
    // Qt's texts can carry request URLs and headers: redacted as in the report.
    appLog(QStringLiteral("[Main] Qt 框架错误: ") + CrashReporter::redact(details.exception));
    appLog(QStringLiteral("[Main] 堆栈: ") + CrashReporter::redact(details.stack.value_or(QString())));
    CrashReporter::Extras extras{
        {QStringLiteral("library"), details.library},
        {QStringLiteral("context"), details.context.value_or(QStringLiteral("null"))}};
    CrashReporter::instance()->writeFatalReport({details.typeName, details.exception}, details.stack,
                                                CrashReporter::frameworkSource, extras);
}

// Rethrowing is how the type behind an `exception_ptr` is recovered. Caught by reference, `typeid`
// names the actual class rather than the base. For something like `throw 42` the type is still
// found through the ABI call, which works only inside the handler, and the result is "int" with a
// fixed message.
CrashError crashErrorOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {demangle(typeid(e).name()), errorText(e)};
    } catch (...) {
        const std::type_info* t = abi::__cxa_current_exception_type();
        return {t ? demangle(t->name()) : QStringLiteral("unknown"),
                QStringLiteral("non-standard exception")};
    }
}

void installDetachedErrorHandler() {
    // The stack where the task was resumed says nothing about where it failed: none is filed.
    setDetachedErrorHook([](std::exception_ptr error) {
        CrashReporter::instance()->onPlatformError(crashErrorOf(error), {});
    });
}

void installFrameworkErrorHandler() {
    QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    // On a second install Qt returns our own handler. Storing it would make `messageHandler` call
    // itself without end.
    if (previous != messageHandler)
        g_previousHandler = previous;
}

void installPlatformErrorHandler() {
    std::set_terminate(terminateHandler);
}

// Looks at no more than 64 frames, the skipped ones included, and numbers the rest from 0: with 10
// frames and 2 skipped, the lines run from "#0" to "#7".
QString captureStackTrace(int skipFrames) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = skipFrames; i < n; ++i)
        lines.append(
            QStringLiteral("#%1 %2").arg(i - skipFrames).arg(QString::fromUtf8(symbols ? symbols[i] : "?")));
    // The symbol array and its strings are one allocation, so a single `free` releases both, after
    // the lines have copied the text.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}
