#pragma once

#include <QString>

#include <exception>
#include <optional>

struct CrashError;

// What the toolkit reports about a framework error.
struct FrameworkErrorDetails {
    QString typeName = QStringLiteral("QtCriticalMsg");
    QString exception;
    std::optional<QString> stack;
    QString library;
    std::optional<QString> context;
};

// The toolkit's framework-error handler: counts the error, logs it and files a crash report.
void onFrameworkError(const FrameworkErrorDetails& details);

// Qt's critical and fatal messages go to onFrameworkError; other messages keep their handler.
void installFrameworkErrorHandler();
// An exception that nothing caught (std::terminate) is filed through CrashReporter.onPlatformError
// before the process ends.
void installPlatformErrorHandler();

// The error as the crash reporter files it: the exception's type name and text.
CrashError crashErrorOf(std::exception_ptr error);
// The platform's hook for errors of tasks nobody waits on: each error that escapes a detached
// task is also filed through CrashReporter.onPlatformError.
void installDetachedErrorHandler();

// The calling thread's stack, one frame a line.
QString captureStackTrace(int skipFrames = 1);
