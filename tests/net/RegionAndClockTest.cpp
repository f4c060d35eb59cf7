/*
 * Checks how the client decides between the china and overseas regions, and how it notices that
 * the local clock is wrong. Region tests feed timings straight to decide(), or let a
 * RegionDetector probe loopback sites and then look at the chosen region, the signal and the
 * preference file. Clock tests go upward in layers: the median of several offsets, the offset of a
 * single reply, and last the whole check with its warning. A FakeClock has to exist before the
 * code under test reads the time, and sites are replaced by loopback addresses before anything is
 * probed, so results depend neither on the real date nor on the internet.
 */
#include "l10n/Localizations.h"
#include "net/RegionDetector.h"
#include "net/TimeCheckService.h"
#include "storage/PreferenceStore.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"
#include "support/TricklingServer.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// QTest carries column values through the meta-type system, which is why both types are declared
// ahead of the data tables that use them.
Q_DECLARE_METATYPE(RegionProbeResult)
Q_DECLARE_METATYPE(UserRegion)

namespace {
constexpr qint64 kHourMs = 3600LL * 1000;

// Relies on nothing listening at the port: loopback then refuses the connection at once, so a dead
// site costs a test no waiting time.
QString closedUrl() {
    return QStringLiteral("http://127.0.0.1:%1/").arg(TestHttpServer::unusedPort());
}

// The HTTP date of `ms`, as a server writes it.
QByteArray httpDate(qint64 ms) {
    // The C locale keeps day and month names English on every machine, as HTTP requires, and the
    // quotes make GMT literal text. The format has no milliseconds, so anything below a full
    // second is lost.
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}
} // namespace

// QtTest runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// its namesake. The temporary directory lives as long as the object and is shared by the tests, so
// each store needs a file name of its own or it would see values left by another test.
class RegionAndClockTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void regionChoice_data() {
        QTest::addColumn<RegionProbeResult>("domestic");
        QTest::addColumn<RegionProbeResult>("foreign");
        QTest::addColumn<UserRegion>("current");
        QTest::addColumn<UserRegion>("chosen");
        const RegionProbeResult failed;
        // Overseas has to win by more than 30 ms. Here 150 - 110 = 40, so it is chosen; in the
        // next row 150 - 120 = 30 gives china, although overseas is both faster and the current
        // region.
        QTest::newRow("40 ms faster abroad") << RegionProbeResult{true, 150} << RegionProbeResult{true, 110}
                                             << UserRegion::unknown << UserRegion::overseas;
        QTest::newRow("exactly 30 ms is not enough")
            << RegionProbeResult{true, 150} << RegionProbeResult{true, 120} << UserRegion::overseas
            << UserRegion::china;
        // With one side failed the time of the other no longer matters: 900 ms is enough to
        // replace the current region.
        QTest::newRow("only domestic")
            << RegionProbeResult{true, 900} << failed << UserRegion::overseas << UserRegion::china;
        QTest::newRow("only foreign")
            << failed << RegionProbeResult{true, 900} << UserRegion::china << UserRegion::overseas;
        // Without any answer the current region stays. Only unknown, which cannot stay, turns into
        // china.
        QTest::newRow("neither, first start") << failed << failed << UserRegion::unknown << UserRegion::china;
        QTest::newRow("neither keeps the known")
            << failed << failed << UserRegion::overseas << UserRegion::overseas;
    }
    void regionChoice() {
        QFETCH(RegionProbeResult, domestic);
        QFETCH(RegionProbeResult, foreign);
        QFETCH(UserRegion, current);
        QFETCH(UserRegion, chosen);
        QCOMPARE(RegionDetector::decide(domestic, foreign, current), chosen);
    }

    // Each side tries its sites in order: a 404 or a dead site passes to the next one.
    void eachSideTakesItsFirstAnsweringSite() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/missing", TestResponse::text("gone", 404));
        server.route("/portal", TestResponse::text("<html>"));
        server.route("/generate_204", TestResponse::text("", 204));
        server.route("/cdn-cgi/trace", TestResponse::dropped());
        PreferenceStore prefs(dir.filePath("region1.ini"));
        FakeClock clock;
        RegionDetector detector(&prefs);
        // The first address answers 404, so success depends on the detector going on to /portal.
        detector.domesticUrls = {server.url("/missing"), server.url("/portal")};
        // The three entries fail or succeed in different ways: refused connection, connection
        // closed without a reply, then an empty 204, which must count as an answer.
        detector.foreignUrls = {closedUrl(), server.url("/cdn-cgi/trace"), server.url("/generate_204")};
        QVERIFY(runTask(detector.probeDomestic()).success);
        QVERIFY(runTask(detector.probeForeign()).success);
        // Counted before detect() runs, because detect() probes again and would raise the number.
        QCOMPARE(server.requestsTo("/generate_204").size(), 1);

        // Both sides are answered from loopback, so which one is faster is down to chance. The
        // test therefore asks only for some known region, one signal and a stored result; the
        // stored time can be compared exactly because the fake clock is not moved.
        QSignalSpy changed(&detector, &RegionDetector::regionChanged);
        const UserRegion region = runTask(detector.detect());
        QVERIFY(region != UserRegion::unknown);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(prefs.getInt("detected_user_region_time"), std::optional<qint64>(clock.nowMs()));
        QVERIFY(prefs.getString("detected_user_region"));
    }

    // A site that trickles its reply holds neither probe past its limit.
    void probesEndAtTheirLimit() {
        // A timeout that restarts whenever bytes arrive, as Qt's transfer timeout does, would not
        // end a reply that keeps trickling. The 400 ms limit must therefore cover the whole probe;
        // the 2000 ms bound leaves room for a slow machine.
        TricklingServer site(100);
        RegionDetector detector(nullptr);
        detector.probeTimeoutMs = 400;
        TimeCheckService clock;
        clock.probeTimeoutMs = 400;
        QElapsedTimer stopwatch;
        stopwatch.start();
        QVERIFY(!runTask(detector.probe(site.url())).success);
        QVERIFY2(stopwatch.elapsed() < 2000, qPrintable(QString::number(stopwatch.elapsed())));
        stopwatch.restart();
        QCOMPARE(runTask(clock.probeSource(site.url())), std::optional<qint64>());
        QVERIFY2(stopwatch.elapsed() < 2000, qPrintable(QString::number(stopwatch.elapsed())));
    }

    // One built without a store keeps nothing, and leaves the app's preferences alone.
    void withoutAStoreNothingIsKept() {
        // The shared store holds overseas while the detector is told to save china, so a leak
        // shows in both directions: loadCache() would return overseas, or saveCache() would
        // overwrite it. The key is removed at the end because the instance outlives this test.
        PreferenceStore* app = PreferenceStore::instance();
        app->setString("detected_user_region", "overseas");
        RegionDetector detector(nullptr);
        QCOMPARE(detector.loadCache(), std::optional<UserRegion>());
        QVERIFY(detector.isCacheExpired());
        detector.saveCache(UserRegion::china);
        QCOMPARE(app->getString("detected_user_region"), std::optional<QString>("overseas"));
        app->remove("detected_user_region");
    }

    void cacheLifetime_data() {
        QTest::addColumn<qint64>("storedAgoMs");
        QTest::addColumn<bool>("probes");
        // The two rows lie on either side of the cache lifetime; they do not fix the exact hour at
        // which it ends.
        QTest::newRow("10 hours old: kept") << 10 * kHourMs << false;
        QTest::newRow("30 hours old: probed again") << 30 * kHourMs << true;
    }
    void cacheLifetime() {
        QFETCH(qint64, storedAgoMs);
        QFETCH(bool, probes);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/portal", TestResponse::text("<html>"));
        // The age is part of the file name, so the rows do not read each other's cache.
        PreferenceStore prefs(dir.filePath(QStringLiteral("region-%1.ini").arg(storedAgoMs)));
        FakeClock clock;
        prefs.setString("detected_user_region", "overseas");
        prefs.setInt("detected_user_region_time", clock.nowMs() - storedAgoMs);
        RegionDetector detector(&prefs);
        // Only the domestic side answers, so a new probe must give china. That is the opposite of
        // the cached overseas and tells a probed result from a cached one.
        detector.domesticUrls = {server.url("/portal")};
        detector.foreignUrls = {closedUrl()};
        detector.init();
        QCOMPARE(detector.region(), UserRegion::overseas); // the cached value until probes finish
        const UserRegion region = runTask(detector.detect());
        // The count covers init() and detect() together: with an expired cache they must cause one
        // request between them, not one each.
        QCOMPARE(server.requestsTo("/portal").size(), probes ? 1 : 0);
        QCOMPARE(region, probes ? UserRegion::china : UserRegion::overseas);
    }

    // Nothing answers on a first start: the guess is used for the run but not stored, so the next
    // start probes again.
    void offlineFirstStartStoresNothing() {
        PreferenceStore prefs(dir.filePath("region-offline.ini"));
        FakeClock clock;
        RegionDetector detector(&prefs);
        detector.domesticUrls = {closedUrl()};
        detector.foreignUrls = {closedUrl()};
        LogCapture log;
        QCOMPARE(runTask(detector.detect()), UserRegion::china);
        QVERIFY(log.contains("[RegionDetector] ⚠️ 双边都不可达，使用: UserRegion.china"));
        // Both keys are checked, since a time stored without a region would still leave a trace of
        // the guess.
        QVERIFY(!prefs.contains("detected_user_region"));
        QVERIFY(!prefs.contains("detected_user_region_time"));
    }

    void clockMedian_data() {
        QTest::addColumn<QList<std::optional<qint64>>>("offsets");
        QTest::addColumn<std::optional<qint64>>("median");
        // Missing answers are dropped and the rest sorted: 95, 98, 100, 110. With four values the
        // index 4 / 2 = 2 picks 100, not the average of the middle pair.
        QTest::newRow("upper middle of four")
            << QList<std::optional<qint64>>{95, 100, std::nullopt, 98, 110} << std::optional<qint64>(100);
        QTest::newRow("behind") << QList<std::optional<qint64>>{-89, -91, -90} << std::optional<qint64>(-90);
        // A single answer gives no median, so one wrong server cannot cause a warning by itself.
        QTest::newRow("one answer is not enough")
            << QList<std::optional<qint64>>{std::nullopt, 300, std::nullopt} << std::optional<qint64>();
    }
    void clockMedian() {
        QFETCH(QList<std::optional<qint64>>, offsets);
        QFETCH(std::optional<qint64>, median);
        QCOMPARE(TimeCheckService::median(offsets), median);
    }

    // The arguments are Age, Date, time of receipt and time of sending. The result is local time
    // minus server time in whole seconds, so a positive value means the local clock is ahead.
    void clockOffsetOfOneReply() {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        const QString behind30 = QString::fromLatin1(httpDate(now.toMSecsSinceEpoch() - 30'000));
        // A cached reply: its Age brings the Date back to the present.
        QCOMPARE(TimeCheckService::computeOffset(QStringLiteral("30"), behind30, now, now),
                 std::optional<qint64>(0));
        // The same Date without an Age is taken as the server's present time, which puts the local
        // clock 30 s ahead.
        QCOMPARE(TimeCheckService::computeOffset(std::nullopt, behind30, now, now),
                 std::optional<qint64>(30));
        // Half the round trip counts: sent 4 s before receipt, the server stamped the middle.
        QCOMPARE(TimeCheckService::computeOffset(std::nullopt,
                                                 QString::fromLatin1(httpDate(now.toMSecsSinceEpoch())), now,
                                                 now.addMSecs(-4000)),
                 std::optional<qint64>(-2));
        // A Date that cannot be parsed gives no offset at all, which differs from an offset of 0.
        QCOMPARE(TimeCheckService::computeOffset(std::nullopt, "not a date", now, now),
                 std::optional<qint64>());
    }

    void clockWarning_data() {
        QTest::addColumn<QList<int>>("offsets"); // local minus server, seconds; 9999: no Date header
        QTest::addColumn<int>("minutes");        // 0: no warning
        QTest::addColumn<bool>("ahead");
        // The four answers have the median 100 s, which is reported as 2 minutes.
        QTest::newRow("ahead 100 s") << QList<int>{95, 100, 9999, 98, 110} << 2 << true;
        // Together with the 89 s row this fixes the threshold: a median of 90 s in either
        // direction warns, 89 s does not.
        QTest::newRow("behind 90 s") << QList<int>{-89, -91, -90, 9999, 9999} << 2 << false;
        QTest::newRow("89 s is silent") << QList<int>{89, 89, 89, 89, 89} << 0 << false;
        QTest::newRow("one source only") << QList<int>{600, 9999, 9999, 9999, 9999} << 0 << false;
    }
    void clockWarning() {
        QFETCH(QList<int>, offsets);
        QFETCH(int, minutes);
        QFETCH(bool, ahead);
        FakeClock clock;
        TestHttpServer server;
        QVERIFY(server.listen());
        TimeCheckService service;
        // Drops the sources the service starts with, so that only the loopback sites added below
        // are asked.
        service.sources.clear();
        for (int i = 0; i < offsets.size(); ++i) {
            TestResponse reply = TestResponse::text("");
            // Subtracting the offset makes the server late by that amount, hence the local clock
            // ahead: 95 sends a Date 95 s in the past. For 9999 the header is left out and the
            // source yields no offset.
            if (offsets[i] != 9999)
                reply.header("Date", httpDate(clock.nowMs() - offsets[i] * 1000LL));
            const QString path = QStringLiteral("/site%1").arg(i);
            server.route(path, reply);
            service.sources << server.url(path);
        }
        QObject screen;
        QList<ClockSkew> shown;
        service.presentWarning = [&](QObject* context, const ClockSkew& skew) {
            // A failed QCOMPARE returns only from this lambda. The skew is then not added to the
            // list, and the size check further down fails too.
            QCOMPARE(context, &screen);
            shown << skew;
        };
        runTask(service.checkAndWarn(&screen));
        // Each source is asked once. HEAD is enough because only headers matter, and no-cache asks
        // caches on the way not to answer with an old Date.
        QCOMPARE(server.requests().size(), offsets.size());
        QCOMPARE(server.requests().first().method, QByteArray("HEAD"));
        QCOMPARE(server.requests().first().header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(shown.size(), minutes ? 1 : 0);
        QCOMPARE(service.warned(), minutes != 0);
        if (minutes) {
            QCOMPARE(shown.first().minutes(), qint64(minutes));
            QCOMPARE(shown.first().ahead(), ahead);
            const S& zh = lookupLocalizations(AppLocale("zh", "CN"));
            QCOMPARE(shown.first().message(zh), QStringLiteral("检测到您的电脑时间比标准时间%1了约 %2 分钟。")
                                                    .arg(ahead ? "快" : "慢")
                                                    .arg(minutes));
            // Once per run.
            runTask(service.checkAndWarn(&screen));
            // The repeated check ends before the network: the request count stays at one per
            // source and no second warning is shown.
            QCOMPARE(server.requests().size(), offsets.size());
            QCOMPARE(shown.size(), 1);
        }
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included in that same file, after
// the class.
TELVO_TEST(RegionAndClockTest)
#include "RegionAndClockTest.moc"
