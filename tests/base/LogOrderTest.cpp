#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/AppLog.h"
#include "base/Async.h"

#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// The sink as the file writer takes lines: one call per batch, recorded in order.
struct BatchRecorder {
    QStringList lines;
    std::vector<qsizetype> batches;
    AppLogSink previous;
    BatchRecorder() {
        previous = setAppLogSink([this](const QString& line) { take({line}); },
                                 [this](const LogLines& some) { take(some.texts()); });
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

    // Lists made by joining and slicing share their texts, yet each keeps its own lines: adding to
    // one never shows in another.
    void linesShareTextsButStayApart() {
        LogLines a;
        a.addUtf8("α one");
        a.add(QStringLiteral("two 二"));
        a.add(QString()); // no line
        QCOMPARE(a.size(), 2);
        const LogLines tail = a.mid(1, 5);
        a.addUtf8("three");
        QCOMPARE(tail.texts(), QStringList{QStringLiteral("two 二")});
        LogLines all;
        all.append(a);
        all.append(tail);
        all.add(QStringLiteral("four 🚀"));
        a.addUtf8("five");
        const QStringList expected{QStringLiteral("α one"), QStringLiteral("two 二"), QStringLiteral("three"),
                                   QStringLiteral("two 二"), QStringLiteral("four 🚀")};
        QCOMPARE(all.texts(), expected);
        QCOMPARE(a.size(), 4);
        qsizetype bytes = 0;
        for (qsizetype i = 0; i < all.size(); ++i) {
            QCOMPARE(all.text(i), expected[i]);
            bytes += expected[i].toUtf8().size();
        }
        QCOMPARE(all.byteCount(), bytes);
        // Slices across the joined pieces, and past either end.
        const struct {
            qsizetype from, count;
        } cases[] = {{0, 5}, {1, 3}, {2, 2}, {3, 9}, {4, 1}, {5, 1}, {0, 0}};
        for (const auto& c : cases) {
            const LogLines part = all.mid(c.from, c.count);
            const qsizetype from = std::max<qsizetype>(0, c.from);
            const QStringList want = expected.mid(from, std::max<qsizetype>(0, c.count));
            QCOMPARE(part.texts(), want);
            qsizetype partBytes = 0;
            for (const QString& line : want)
                partBytes += line.toUtf8().size();
            QCOMPARE(part.byteCount(), partBytes);
        }
    }

    // Lines a worker makes as UTF-8 keep their place among its other lines.
    void utf8LinesKeepTheirPlace() {
        BatchRecorder sink;
        const int n = runTask(runOnWorker([] {
            for (int i = 0; i < 3; ++i) {
                appLog(QStringLiteral("text %1").arg(i));
                appLogUtf8("bytes " + std::to_string(i) + " ü");
            }
            return 3;
        }));
        QCOMPARE(n, 3);
        appLogUtf8("on the UI thread ü");
        QCOMPARE(sink.lines, (QStringList{"text 0", "bytes 0 ü", "text 1", "bytes 1 ü", "text 2", "bytes 2 ü",
                                          "on the UI thread ü"}));
    }
};

TELVO_TEST(LogOrderTest)

#include "LogOrderTest.moc"
