#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/DelayOrQuit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

// Waits that enforce a minimum (the start gate's 300 ms, the pause between configuration passes)
// never end before it; a coarse timer fires up to 5% early. What is measured here is the timer
// itself, so it runs for real, a few short rounds each.
class MinimumWaitTest : public QObject {
    Q_OBJECT

private slots:
    void waitsNeverEndEarly() {
        constexpr int kMs = 200;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            runTask(delayMs(kMs));
            QVERIFY2(clock.elapsed() >= kMs, qPrintable(QString::number(clock.elapsed())));

            Clock real;
            QEventLoop loop;
            clock.restart();
            const auto timer = real.startTimer(kMs, [&loop] { loop.quit(); });
            loop.exec();
            QVERIFY2(clock.elapsed() >= kMs, qPrintable(QString::number(clock.elapsed())));
        }
        QElapsedTimer clock;
        clock.start();
        runTask(delayMsOrUntilQuit(kMs));
        QVERIFY2(clock.elapsed() >= kMs, qPrintable(QString::number(clock.elapsed())));
    }

    // A task that waits out a minimum when the app quits still finishes: the main loop that would
    // fire its timer has ended, and a frame left suspended would never be freed. Last here: the
    // app stays quitting for the rest of the run.
    void aQuitEndsAWaitThatMustFinish() {
        bool finished = false;
        QCoro::Task<> waiting = waitThenMark(&finished);
        QVERIFY(!finished);
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QVERIFY(finished);
        // Begun once the app quits, the wait ends at once.
        bool later = false;
        QCoro::Task<> after = waitThenMark(&later);
        QVERIFY(later);
    }

private:
    static QCoro::Task<> waitThenMark(bool* finished) {
        co_await delayMsOrUntilQuit(60 * 60 * 1000);
        *finished = true;
    }
};
TELVO_TEST(MinimumWaitTest)

#include "MinimumWaitTest.moc"
