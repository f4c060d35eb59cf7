#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/AppLog.h"
#include "base/Async.h"

#include <QTest>

#include <vector>

namespace {
// The sink as the file writer takes lines: one call per batch, recorded in order.
struct BatchRecorder {
    QStringList lines;
    std::vector<qsizetype> batches;
    AppLogSink previous;
    BatchRecorder() {
        previous = setAppLogSink([this](const QString& line) { take({line}); },
                                 [this](const QStringList& some) { take(some); });
    }
    ~BatchRecorder() { setAppLogSink(std::move(previous)); }
    void take(const QStringList& some) {
        lines += some;
        batches.push_back(some.size());
    }
};

QStringList numbered(const QString& word, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << word + QString::number(i);
    return out;
}

// Work for a worker that logs `count` numbered lines.
auto logging(const QString& word, int count) {
    return [word, count] {
        for (const QString& line : numbered(word, count))
            appLog(line);
        return count;
    };
}
} // namespace

// Lines logged on workers reach the UI thread's sink in the order they were logged, whichever step
// handed them back first and whatever the UI thread logged meanwhile.
class LogOrderTest : public QObject {
    Q_OBJECT

private slots:
    // A step whose long log is written behind hands back its result first; the UI thread's lines and
    // the next step's lines then follow its lines, and no batch holds the UI thread for long.
    void linesWrittenBehindKeepTheirPlace() {
        BatchRecorder sink;
        QCOMPARE(runTask(runOnWorkerLogBehind(logging(QStringLiteral("node "), 4500))), 4500);
        QVERIFY(sink.lines.size() < 4500);
        appLog(QStringLiteral("between"));
        QCOMPARE(runTask(runOnWorker(logging(QStringLiteral("end "), 3))), 3);
        QCOMPARE(sink.lines, numbered(QStringLiteral("node "), 4500) +
                                 QStringList{QStringLiteral("between")} +
                                 numbered(QStringLiteral("end "), 3));
        for (const qsizetype batch : sink.batches)
            QVERIFY(batch <= 2000);
        // Nothing waits any more: a line goes straight through.
        appLog(QStringLiteral("now"));
        QCOMPARE(sink.lines.last(), QStringLiteral("now"));
    }

    // A short log is written before the step's result comes back, as it always was.
    void shortLogWrittenAtOnce() {
        BatchRecorder sink;
        runTask(runOnWorkerLogBehind(logging(QStringLiteral("a"), 5)));
        QCOMPARE(sink.lines, numbered(QStringLiteral("a"), 5));
    }

    // Lines still waiting when the sink is replaced go to the sink they were logged for.
    void waitingLinesGoToTheirSink() {
        QStringList later;
        {
            BatchRecorder sink;
            runTask(runOnWorkerLogBehind(logging(QStringLiteral("n"), 4500)));
            QVERIFY(sink.lines.size() < 4500);
            const AppLogSink before = setAppLogSink([&later](const QString& line) { later << line; });
            QCOMPARE(sink.lines, numbered(QStringLiteral("n"), 4500));
            appLog(QStringLiteral("after"));
            setAppLogSink(before);
        }
        QCOMPARE(later, QStringList{QStringLiteral("after")});
    }
};

TELVO_TEST(LogOrderTest)

#include "LogOrderTest.moc"
