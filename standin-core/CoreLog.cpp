/*
 * Filters log lines against one process-wide threshold and writes the rest to stdout as key=value
 * text, escaped so that each entry stays on a single line.
 */
#include "CoreLog.h"

#include <QDateTime>

#include <cstdio>

namespace {
int threshold = int(CoreLog::Level::info);

const char* levelName(CoreLog::Level level) {
    switch (level) {
    case CoreLog::Level::debug:
        return "debug";
    case CoreLog::Level::info:
        return "info";
    case CoreLog::Level::warning:
        return "warning";
    case CoreLog::Level::error:
        return "error";
    case CoreLog::Level::fatal:
        return "fatal";
    }
    return "info";
}

// Backslashes are escaped first, since doing them later would double the ones added for quotes and
// line breaks. The input a"b comes out as "a\"b".
QString quoted(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}
} // namespace

// Case and surrounding spaces are ignored. An empty or unknown name sets info; it does not keep
// the previous level.
void CoreLog::setLevel(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("debug"))
        threshold = int(Level::debug);
    else if (n == QLatin1String("warning"))
        threshold = int(Level::warning);
    else if (n == QLatin1String("error"))
        threshold = int(Level::error);
    else if (n == QLatin1String("silent"))
        threshold = int(Level::fatal);
    else
        threshold = int(Level::info);
}

void CoreLog::write(Level level, const QString& message) {
    if (int(level) < threshold)
        return;
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // One arg() call with three values substitutes them in a single pass, so a message that
    // contains %1 is printed unchanged.
    const QByteArray line = QStringLiteral("time=%1 level=%2 msg=%3\n")
                                .arg(quoted(time), QLatin1String(levelName(level)), quoted(message))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}
