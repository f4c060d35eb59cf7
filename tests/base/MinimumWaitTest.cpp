#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/Async.h"
#include "base/Clock.h"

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
    }
};
TELVO_TEST(MinimumWaitTest)

#include "MinimumWaitTest.moc"
