#pragma once

#include "base/AppLog.h"

#include <QStringList>

// Captures every appLog line for its lifetime and restores the previous sink afterwards.
// `leaks` reports every captured line that contains one of the given secrets.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList& lines() const { return m_lines; }
    bool contains(const QString& fragment) const;
    QStringList leaks(const QStringList& secrets) const;
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
    AppLogSink m_previous;
};
