/*
 * Swaps its own sink into the app log, collects lines for searching, and swaps the earlier sink
 * back; nested captures must therefore end in reverse order.
 */
#include "LogCapture.h"

LogCapture::LogCapture() {
    m_previous = setAppLogSink([this](const QString& line) {
        m_lines.append(line);
        if (onLine)
            onLine(line);
    });
}

LogCapture::~LogCapture() {
    setAppLogSink(std::move(m_previous));
}

bool LogCapture::contains(const QString& fragment) const {
    for (const auto& line : m_lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

QStringList LogCapture::leaks(const QStringList& secrets) const {
    QStringList found;
    for (const auto& line : m_lines) {
        for (const auto& secret : secrets) {
            // Every string contains the empty one, so empty secrets are skipped.
            if (!secret.isEmpty() && line.contains(secret))
                found.append(line);
        }
    }
    return found;
}
