/*
 * Checks how a core's exit is turned into a warning type, how repeated crashes count as a loop,
 * and how warnings reach listeners. Classification is a table of exit code, fatal log line and
 * stderr text. The loop case runs on a fake clock, so its time limits are exact, while the
 * delivery case needs the event loop to run before anything arrives.
 */
#include "core/CoreWarningBus.h"
#include "core/MihomoCoreService.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include <QTest>

using OptText = std::optional<QString>;
// Table columns travel through QVariant, so both types are declared as metatypes ahead of
// addColumn and QFETCH.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(CoreWarningType)

class CoreWarningTest : public QObject {
    Q_OBJECT
private slots:
    void classification_data() {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<OptText>("fatal");
        QTest::addColumn<OptText>("stderrText");
        QTest::addColumn<CoreWarningType>("type");
        const OptText none;
        // The same exit code without a fatal line gives antivirusBlocked two rows down, so the
        // text has to be looked at before the signal.
        QTest::newRow("fatal line beats SIGKILL")
            << -9 << OptText("time=x level=fatal msg=\"boom\"") << none << CoreWarningType::configParseError;
        QTest::newRow("parse error on stderr")
            << 1 << none << OptText("Parse Config Error: bad") << CoreWarningType::configParseError;
        QTest::newRow("SIGKILL") << -9 << none << none << CoreWarningType::antivirusBlocked;
        // No macOS version here: an abort is only an unsupported system when the system says so.
        QTest::newRow("SIGABRT") << -6 << none << none << CoreWarningType::unknownCrash;
        QTest::newRow("SIGABRT unsupported")
            << -6 << none << OptText("dyld: Requires macOS 11") << CoreWarningType::osVersionUnsupported;
        QTest::newRow("incompatible platform")
            << 2 << none << OptText("incompatible platform") << CoreWarningType::osVersionUnsupported;
        QTest::newRow("plain exit") << 2 << none << OptText("goroutine 1") << CoreWarningType::unknownCrash;
    }
    void classification() {
        QFETCH(int, exitCode);
        QFETCH(OptText, fatal);
        QFETCH(OptText, stderrText);
        QFETCH(CoreWarningType, type);
        QCOMPARE(MihomoCoreService::classifyCrash(exitCode, fatal, stderrText), type);
    }

    void osVersionText() {
        QCOMPARE(CoreWarningBus::majorVersionFromText(QStringLiteral("Version 14.2 (Build 23C64)")),
                 std::optional<int>(14));
        QCOMPARE(CoreWarningBus::majorVersionFromText(QStringLiteral("Version  10.15.7")),
                 std::optional<int>(10));
        // Lower-case keyword and no minor part: the answer is no number, not 14.
        QCOMPARE(CoreWarningBus::majorVersionFromText(QStringLiteral("version 14")), std::optional<int>());
        QCOMPARE(CoreWarningBus::macOsMajorVersion(), std::optional<int>()); // not macOS
    }

    // Crashes are recorded at 0, 10 and 20 s, and the clock stands at 30 s after the loop. Adding
    // 289 s makes 319, which is 299 s after the last crash and still a loop; one more second makes
    // it 300 and ends it. Time counts from the last crash, as the first is long past 300 s by
    // then.
    void crashWindow() {
        FakeClock clock;
        CoreCrashTracker tracker(clock);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!tracker.isCrashLoop());
            tracker.recordCrash();
            clock.advanceSeconds(10);
        }
        QVERIFY(tracker.isCrashLoop());
        clock.advanceSeconds(289);
        QVERIFY(tracker.isCrashLoop());
        clock.advanceSeconds(1);
        QVERIFY(!tracker.isCrashLoop());
        QCOMPARE(tracker.consecutiveCrashes(), 0);
    }

    void deliveryIsAsynchronousAndOnlyToListeners() {
        CoreWarningBus bus;
        bus.emitMacSystemProxyNoAdmin(); // nobody listens: lost
        QList<CoreWarning> got;
        connect(&bus, &CoreWarningBus::warningRaised, this, [&got](const CoreWarning& w) { got.append(w); });
        bus.emitTunStartFailed(QString(), QStringLiteral("refused"));
        bus.emitMacSystemProxyNeedsRoot();
        // Raising only queues the warnings; QTRY_COMPARE runs the event loop that delivers them,
        // in the order raised.
        QVERIFY(got.isEmpty());
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got[0].type, CoreWarningType::tunStartFailedNeedsAuth);
        QVERIFY(got[0].payload == Json({{"corePath", ""}, {"reason", "refused"}}));
        QCOMPARE(got[1].type, CoreWarningType::macSystemProxyNeedsRoot);
        QVERIFY(got[1].payload.empty());
    }
};

TELVO_TEST(CoreWarningTest)
#include "CoreWarningTest.moc"
