#pragma once

#include "base/AppLog.h"

#include <QStringList>

#include <functional>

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
    // Called with each line as it is logged, so a test can act at a given step of a flow.
    std::function<void(const QString&)> onLine;

private:
    QStringList m_lines;
    AppLogSink m_previous;
};
