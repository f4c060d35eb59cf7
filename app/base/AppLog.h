#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

// Lines in order as UTF-8 texts, each with where its lines end. A worker collects its lines so and
// the file writer takes them so: a line costs no text of its own, nor a conversion there and back,
// and joining or slicing lists shares their texts rather than copying them.
class LogLines {
public:
    LogLines() = default;
    LogLines(std::initializer_list<QString> lines);

    // A null text is no line.
    void add(const QString& line);
    void addUtf8(std::string_view line);
    void append(const LogLines& more);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The bytes of every line, without line breaks.
    qsizetype byteCount() const { return m_bytes; }
    std::string_view utf8(qsizetype i) const;
    QString text(qsizetype i) const;
    QStringList texts() const;
    // `count` lines from `from` on, sharing these lines' texts.
    LogLines mid(qsizetype from, qsizetype count) const;
    // Every line in order.
    template <typename F> void forEachUtf8(F&& f) const {
        for (const Piece& piece : m_pieces)
            for (qsizetype k = piece.from; k < piece.to; ++k)
                f(piece.line(k));
    }

private:
    // Lines [from, to) of a text; `ends` gives where each of the text's lines ends.
    struct Piece {
        QByteArray text;
        QList<qsizetype> ends;
        qsizetype from = 0;
        qsizetype to = 0;
        qsizetype start(qsizetype k) const { return k > 0 ? ends[k - 1] : 0; }
        std::string_view line(qsizetype k) const {
            return {text.constData() + start(k), size_t(ends[k] - start(k))};
        }
    };
    Piece& growingPiece(qsizetype bytes);
    std::vector<Piece> m_pieces;
    qsizetype m_size = 0;
    qsizetype m_bytes = 0;
};

// The one global log function. Every line starts with "[ClassName] ". LogService replaces the sink
// with the encrypted file writer; until then the sink is whatever start-up installed.
using AppLogSink = std::function<void(const QString& line)>;
// Takes many lines at once, in order (the file writer stamps, encrypts and appends them in one pass).
using AppLogBatchSink = std::function<void(const LogLines& lines)>;

// On the UI thread a line is written at once, unless lines handed back from workers still wait
// (below): it then waits behind them, so the file keeps the order in which lines were logged.
void appLog(const QString& line);
// The same for a line made as UTF-8: on a worker it is collected as it is.
void appLogUtf8(std::string_view line);
// Many lines in order: through the batch sink when one is installed, else one by one.
void appLogLines(const LogLines& lines);
// Lines a worker collected, handed to the UI thread's sink behind any that still wait: a short list
// at once, a long one a slice per turn of the event loop, so it does not hold the UI thread. Gives the
// position the lines end at, for `appLogWrittenUpTo`. Off the UI thread the lines go as `appLogLines` sends
// them, and the position is 0.
quint64 appLogLinesBehind(LogLines lines);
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
    void addUtf8(std::string_view line);
    void add(const LogLines& lines);
    LogLines take() { return std::exchange(m_lines, {}); }

private:
    AppLogCollector* m_outer;
    LogLines m_lines;
    bool m_keep;
};

// Writes to standard error; used before the file writer is attached and by tools.
void stderrLogSink(const QString& line);

// The text of a caught error for a log line. A JSON parser's message quotes the text it was
// reading ("last read: '...'"), which may be configuration or a reply holding secrets; that quote
// is left out.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr error);
