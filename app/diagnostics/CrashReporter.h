#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// An error as the top-level hooks see it: its type name, its text and, when known, a stack trace.
struct CrashError {
    QString typeName;
    QString message;
};

// Turns errors that reach the top-level hooks into readable report files in "<support>/crashes",
// credentials removed. At most 20 files a run, one per signature in 5 minutes.
class CrashReporter : public AppWide<CrashReporter> {
public:
    using Extras = QList<QPair<QString, QString>>;
    static constexpr int maxReportsPerRun = 20;
    static constexpr qint64 dedupWindowMs = 5 * 60 * 1000;
    static constexpr int maxSignatures = 100;
    static constexpr int maxDirectoryEntries = 200;
    static constexpr int keptReports = 20;
    // The source names of the two hooks.
    static inline const QString frameworkSource = QStringLiteral("QtFrameworkError");
    static inline const QString platformSource = QStringLiteral("PlatformUncaughtError");

    // Reports go under <supportDir>/crashes; an empty supportDir means the application-support dir.
    explicit CrashReporter(QString supportDir = {});

    QCoro::Task<> init();
    // Writes the report synchronously; never throws.
    void writeFatalReport(const CrashError& error, const std::optional<QString>& stack, const QString& source,
                          const std::optional<Extras>& extras = std::nullopt);
    // The platform's uncaught-error handler: counts the error, files it, and reports it handled.
    bool onPlatformError(const CrashError& error, const std::optional<QString>& stack);

    bool shouldWrite(const CrashError& error, const std::optional<QString>& stack, const QString& source,
                     qint64 nowMs);
    static QString signature(const CrashError& error, const std::optional<QString>& stack,
                             const QString& source);
    static QString redact(const QString& text);
    void pruneDirectory();

    std::optional<QString> crashDirectory() const { return m_crashDir; }
    int writtenCount() const { return m_written; }
    int suppressedCount() const { return m_suppressed; }
    // "2026-01-31T09-05-07-123" (microseconds are never set by a millisecond clock).
    static QString timeText(const QDateTime& localTime);

private:
    QString m_supportDir;
    std::optional<QString> m_crashDir;
    QString m_appVersion = QStringLiteral("unknown");
    bool m_initialised = false;
    int m_written = 0;
    int m_suppressed = 0;
    QHash<QString, qint64> m_signatures;
};
