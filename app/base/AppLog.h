#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

// The one global log function. Every line starts with "[ClassName] ". LogService replaces the sink
// with the encrypted file writer; until then the sink is whatever start-up installed.
using AppLogSink = std::function<void(const QString& line)>;
// Takes many lines at once, in order (the file writer stamps, encrypts and appends them in one pass).
using AppLogBatchSink = std::function<void(const QStringList& lines)>;

// On the UI thread a line is written at once, unless lines handed back from workers still wait
// (below): it then waits behind them, so the file keeps the order in which lines were logged.
void appLog(const QString& line);
// Many lines in order: through the batch sink when one is installed, else one by one.
void appLogLines(const QStringList& lines);
// Lines a worker collected, handed to the UI thread's sink behind any that still wait: a slice of
// them at once, the rest a slice per turn of the event loop, so a long list does not hold the UI
// thread. Gives the position the lines end at, for `appLogWrittenUpTo`. Off the UI thread the lines
// go as `appLogLines` sends them, and the position is 0.
quint64 appLogLinesBehind(QStringList lines);
// Whether every line up to that position reached the sink.
bool appLogWrittenUpTo(quint64 position);
// Whether a line logged now on this thread would be written anywhere. Code that builds a costly
// line per item of a large list asks first.
bool appLogEnabled();
// Installs a sink (and its batch form, if it has one) and returns the previous sink. An empty sink
// discards every line.
AppLogSink setAppLogSink(AppLogSink sink, AppLogBatchSink batch = {});
// While it lives, the lines logged on its thread are collected here rather than written (or dropped,
// when nothing would write them). Work on a worker thread runs under one, so it never touches the
// UI thread's sink; its owner writes the lines there afterwards, in order.
class AppLogCollector {
public:
    explicit AppLogCollector(bool keep);
    ~AppLogCollector();
    AppLogCollector(const AppLogCollector&) = delete;
    AppLogCollector& operator=(const AppLogCollector&) = delete;

    bool keeps() const { return m_keep; }
    void add(const QString& line);
    QStringList take() { return std::move(m_lines); }

private:
    AppLogCollector* m_outer;
    QStringList m_lines;
    bool m_keep;
};

// Writes to standard error; used before the file writer is attached and by tools.
void stderrLogSink(const QString& line);

// The text of a caught error for a log line. A JSON parser's message quotes the text it was
// reading ("last read: '...'"), which may be configuration or a reply holding secrets; that quote
// is left out.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr error);
