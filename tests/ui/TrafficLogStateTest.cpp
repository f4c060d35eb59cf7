/*
 * Checks how traffic usage is parsed, scaled, labelled and loaded, from plain functions up to the
 * real screen. The loading tests feed a TrafficLogState through a set of ports, which are
 * callbacks that either replay scripted answers or call a real api on a fake panel. Loading and
 * refreshing are told apart throughout: a load shows its failure as an error text, while a refresh
 * leaves the content alone and passes exceptions on. The ports capture their source by address, so
 * the script or api is declared before the state that uses it. Texts are compared in English, and
 * times in a zone set by the test.
 */
#include "ui/state/account/TrafficLogState.h"

#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "panel/SspanelFixture.h"
#include "panel/StatApi.h"
#include "shell/AppServices.h"
#include "support/TestMain.h"
#include "ui/screens/account/TrafficLogViews.h"

#include <QCoroSignal>
#include <QTest>

#include <ctime>

// Holds a panel answer back until the test opens it.
class StatGate : public QObject {
    Q_OBJECT
signals:
    // A signal so that a coroutine can wait for it through qCoro. Signals are not stored, so the
    // waiter has to be suspended already when this is emitted.
    void opened();
};

namespace {
constexpr qint64 kMiBytes = 1024 * 1024;

// Takes the time first and then u and d; any other field keeps its default.
TrafficStat stat(qint64 at, qint64 u, qint64 d) {
    TrafficStat s;
    s.recordAt = at;
    s.u = u;
    s.d = d;
    return s;
}

// Sets the process's zone for one test and restores the previous one afterwards.
class ScopedTimeZone {
public:
    // The old value is read in the initialisers, before the body overwrites it. Whether it was set
    // is kept separately, because qgetenv returns an empty array both for a missing and for an
    // empty variable.
    explicit ScopedTimeZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // The C library caches the zone, so it has to be told to read TZ again after the change.
        tzset();
    }
    ~ScopedTimeZone() {
        // An absent variable is removed again rather than set to an empty text, which the C
        // library may read as UTC instead of the system's zone.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Scripted panel answers, in order; the last one repeats.
struct Scripted {
    // The ports capture this object's address, so it must stay in place and outlive any state
    // built from them. In return, a test can change answers and flags between calls and the same
    // state sees it.
    StatGate gate;
    bool gated = false;
    QList<ApiResult<QList<TrafficStat>>> stats;
    QList<SspanelResult<QList<SspanelTrafficLog>>> logs;
    int statCalls = 0, logCalls = 0;
    bool sspanel = false;
    bool raise = false;
    TrafficLogPorts ports() {
        TrafficLogPorts p;
        p.isSspanelMetron = [this] { return sspanel; };
        p.getTrafficLog = [this]() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
            // Thrown inside the coroutine, so the exception is kept in the task and surfaces where
            // the task is awaited, not where the port is called. It comes before the gate and the
            // counter, so such a call is not counted.
            if (raise)
                throw std::runtime_error("connection reset");
            // The wait comes before the counter, so a call held at the gate has not yet used up an
            // answer.
            if (gated)
                co_await qCoro(&gate, &StatGate::opened);
            // The index stops at the last entry: with three answers, four calls read 0, 1, 2 and
            // 2. An empty list would give -1, so stats must be filled before the first call.
            const int i = std::min(statCalls++, int(stats.size()) - 1);
            co_return stats.at(i);
        };
        // Has its own list and counter, and does not look at the gate or the raise flag.
        p.getSspanelTrafficLogs = [this]() -> QCoro::Task<SspanelResult<QList<SspanelTrafficLog>>> {
            const int i = std::min(logCalls++, int(logs.size()) - 1);
            co_return logs.at(i);
        };
        return p;
    }
};
} // namespace

class TrafficLogStateTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and data row, so the expected texts do not depend on the
    // machine's language.
    void init() { setCurrentAppLocale(AppLocale("en")); }

    void trafficTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        // 1.5 times 1024 cubed, so the units are binary although written as GB.
        QTest::newRow("1.5 GB") << "1.5 GB" << qint64(1610612736);
        // Lower case and a missing space are accepted: 512 times 1024 squared.
        QTest::newRow("512mb") << "512mb" << qint64(536870912);
        QTest::newRow("100 B") << "100 B" << qint64(100);
        QTest::newRow("2TB") << "2TB" << qint64(2) * 1024 * 1024 * 1024 * 1024;
        // 1.3 times 1024 is 1331.2, which becomes 1331.
        QTest::newRow("kilobytes, rounded") << "1.3KB" << qint64(1331);
        QTest::newRow("inside other text") << "used 3 MB today" << qint64(3 * kMiBytes);
        // A bare number is not taken as bytes. Without a unit the result is 0, the same as for
        // text that holds no amount.
        QTest::newRow("no unit") << "12345" << qint64(0);
        QTest::newRow("words") << "unknown" << qint64(0);
        // Looks like an amount because dots stand before a unit, but it is no number and so counts
        // as 0.
        QTest::newRow("dots only") << ".. MB" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }
    void trafficTexts() {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QCOMPARE(parseTrafficText(text), bytes);
    }

    // The axis top covers the largest value in every band, with the labels it gives.
    void chartScale_data() {
        QTest::addColumn<double>("largest");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("step");
        QTest::addColumn<QStringList>("labels");
        // With no traffic the axis still reaches 100, so the scale never has a height of zero to
        // divide by.
        QTest::newRow("nothing") << 0.0 << 100.0 << 20.0
                                 << QStringList{"0", "20M", "40M", "60M", "80M", "100M"};
        QTest::newRow("80 MiB") << 80.0 << 100.0 << 20.0
                                << QStringList{"0", "20M", "40M", "60M", "80M", "100M"};
        // 250 is rounded up to the next multiple of the step: three steps of 100 give 300.
        QTest::newRow("250 MiB") << 250.0 << 300.0 << 100.0 << QStringList{"0", "100M", "200M", "300M"};
        // A value exactly on a step stays there, so the top may equal the largest value.
        QTest::newRow("500 MiB") << 500.0 << 500.0 << 100.0
                                 << QStringList{"0", "100M", "200M", "300M", "400M", "500M"};
        QTest::newRow("1000 MiB") << 1000.0 << 1000.0 << 200.0
                                  << QStringList{"0", "200M", "400M", "600M", "800M", "1000M"};
        // Just above 1000 the step stays 200 and a sixth one is added, giving 1200. The label
        // changes from M to G above 1000.
        QTest::newRow("1010 MiB is not cut at 1000")
            << 1010.0 << 1200.0 << 200.0 << QStringList{"0", "200M", "400M", "600M", "800M", "1000M", "1.2G"};
        QTest::newRow("1500 MiB") << 1500.0 << 1500.0 << 500.0 << QStringList{"0", "500M", "1000M", "1.5G"};
        QTest::newRow("1800 MiB") << 1800.0 << 2000.0 << 500.0
                                  << QStringList{"0", "500M", "1000M", "1.5G", "2.0G"};
        // From here the steps are whole GiB, so the labels need no decimals: 3000 rounds up to 3
        // times 1024.
        QTest::newRow("3000 MiB") << 3000.0 << 3072.0 << 1024.0 << QStringList{"0", "1G", "2G", "3G"};
        // The step itself grows to 3 GiB. 10000 needs four of them, since three reach just 9216,
        // so the top is 12288.
        QTest::newRow("10000 MiB") << 10000.0 << 12288.0 << 3072.0
                                   << QStringList{"0", "3G", "6G", "9G", "12G"};
    }
    void chartScale() {
        QFETCH(double, largest);
        QFETCH(double, top);
        QFETCH(double, step);
        QFETCH(QStringList, labels);
        const TrafficChartScale scale = trafficChartScale(largest);
        QCOMPARE(scale.topMiB, top);
        QCOMPARE(scale.stepMiB, step);
        // The rule behind all rows: no bar may rise above the axis.
        QVERIFY(scale.topMiB >= largest);
        QCOMPARE(trafficAxisLabels(scale), labels);
    }

    void barsAndDayLabels_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("bar");
        QTest::addColumn<int>("labelSize");
        QTest::addColumn<bool>("turned");
        // The limits are inclusive. Labels lie flat up to 15 days and are turned and smaller from
        // 16, while the bars become narrower from 21.
        QTest::newRow("15 days") << 15 << 6 << 10 << false;
        QTest::newRow("16 days") << 16 << 6 << 8 << true;
        QTest::newRow("20 days") << 20 << 6 << 8 << true;
        QTest::newRow("21 days") << 21 << 4 << 8 << true;
    }
    void barsAndDayLabels() {
        QFETCH(int, days);
        QFETCH(int, bar);
        QFETCH(int, labelSize);
        QFETCH(bool, turned);
        QCOMPARE(trafficBarWidth(days), bar);
        QCOMPARE(trafficDayLabelSize(days), labelSize);
        QCOMPARE(trafficDayLabelsTurned(days), turned);
    }

    // Times read in the zone set here, whatever the machine's.
    void localTimeTexts_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("logTime");
        QTest::addColumn<QString>("monthDay");
        QTest::addColumn<int>("day");
        // Month, day and date carry no leading zero, while the hour does.
        QTest::newRow("epoch, UTC+8") << QByteArray("Asia/Shanghai") << qint64(0) << "1/1 08:00"
                                      << "1/1" << 1;
        // Five hours behind UTC the epoch still falls on the previous day, so a day taken from UTC
        // would be wrong here.
        QTest::newRow("epoch, UTC-5") << QByteArray("America/New_York") << qint64(0) << "12/31 19:00"
                                      << "12/31" << 31;
        // 2026-07-03 09:05 in Shanghai is 01:05 UTC.
        QTest::newRow("3 July 9:05") << QByteArray("Asia/Shanghai") << qint64(1783040700) << "7/3 09:05"
                                     << "7/3" << 3;
    }
    void localTimeTexts() {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, seconds);
        QFETCH(QString, logTime);
        QFETCH(QString, monthDay);
        QFETCH(int, day);
        // Has to be in place before the three calls below and restores the old zone when the row
        // ends, also when a comparison fails.
        ScopedTimeZone tz(zone.constData());
        QCOMPARE(trafficLogTime(seconds), logTime);
        QCOMPARE(trafficMonthDay(seconds, currentMessages()), monthDay);
        QCOMPARE(trafficDayOfMonth(seconds), day);
    }

    // A full load: spinner, then records newest first or the error with its text.
    void loadOutcomes() {
        Scripted panel;
        panel.stats = {
            ApiResult<QList<TrafficStat>>::success({stat(100, 1, 2), stat(300, 3, 4), stat(200, 5, 6)})};
        TrafficLogState state(panel.ports());
        QVERIFY(state.isLoading());
        runTask(state.loadTrafficLog());
        QVERIFY(!state.isLoading());
        QVERIFY(!state.errorMessage());
        QCOMPARE(state.records().size(), 3);
        // The answer came in the order 100, 300, 200, so the state sorts by time instead of simply
        // reversing the list.
        QCOMPARE(state.records().at(0).recordAt, 300);
        QCOMPARE(state.records().at(2).recordAt, 100);

        // A failed load keeps the earlier records but shows the error.
        panel.stats = {ApiResult<QList<TrafficStat>>::failure(QStringLiteral("面板维护中"))};
        panel.statCalls = 0;
        runTask(state.loadTrafficLog());
        QCOMPARE(state.errorMessage(), std::optional<QString>(QStringLiteral("面板维护中")));
        QCOMPARE(state.records().size(), 3);

        panel.stats = {ApiResult<QList<TrafficStat>>::failure(QString())};
        // A failure without words gets a fixed text. The counter is already past the single entry,
        // and the clamp makes it read that entry again.
        runTask(state.loadTrafficLog());
        QCOMPARE(state.errorMessage(), std::optional<QString>(currentMessages().trafficStatsLoadFailed()));

        panel.raise = true;
        // A load catches the exception itself and shows a general text, so runTask returns
        // normally and the loading flag is cleared.
        runTask(state.loadTrafficLog());
        QCOMPARE(state.errorMessage(), std::optional<QString>(currentMessages().operationFailedRetry()));
        QVERIFY(!state.isLoading());

        // A separate script for the other panel kind, whose fallback text is a different one.
        Scripted ss;
        ss.sspanel = true;
        ss.logs = {SspanelResult<QList<SspanelTrafficLog>>::failure(QString())};
        TrafficLogState sspanel(ss.ports());
        runTask(sspanel.loadTrafficLog());
        QCOMPARE(sspanel.errorMessage(), std::optional<QString>(currentMessages().trafficLogLoadFailed()));
    }

    // A refresh replaces content only on success; a good refresh also clears an earlier error.
    void refreshKeepsOrReplaces() {
        Scripted panel;
        // The load takes the first answer and the refresh the second, a failure that leaves the
        // single record and no error.
        panel.stats = {ApiResult<QList<TrafficStat>>::success({stat(100, 1, 1)}),
                       ApiResult<QList<TrafficStat>>::failure(QStringLiteral("超时")),
                       ApiResult<QList<TrafficStat>>::success({stat(100, 1, 1), stat(200, 2, 2)})};
        TrafficLogState state(panel.ports());
        runTask(state.loadTrafficLog());
        runTask(state.refreshTrafficLog());
        QCOMPARE(state.records().size(), 1);
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.isRefreshing());

        // Steps back to the failure, so this time a load meets it and sets the error. The refresh
        // after it takes the third answer, which brings two records and clears the error.
        panel.statCalls = 1;
        runTask(state.loadTrafficLog());
        QVERIFY(state.errorMessage());
        runTask(state.refreshTrafficLog());
        QCOMPARE(state.records().size(), 2);
        QCOMPARE(state.records().at(0).recordAt, 200);
        QVERIFY(!state.errorMessage());

        // A refresh started while one runs is ignored.
        panel.gated = true;
        // Started but not awaited: it runs up to the gate and stays there with the refreshing flag
        // set.
        QCoro::Task<> first = state.refreshTrafficLog();
        QVERIFY(state.isRefreshing());
        const int calls = panel.statCalls;
        // Returns at once because a refresh is already running. If it went on to the port, it
        // would wait at the same closed gate.
        runTask(state.refreshTrafficLog());
        QCOMPARE(panel.statCalls, calls);
        // Wakes the held call, which can then be run to its end.
        emit panel.gate.opened();
        runTask(std::move(first));
        QVERIFY(!state.isRefreshing());
        panel.gated = false;

        // An error is passed on after the flag is cleared.
        panel.raise = true;
        bool raised = false;
        try {
            // Unlike a load, a refresh lets the exception through to its caller. The flag has to
            // be cleared on that way out too, or later refreshes would be ignored.
            runTask(state.refreshTrafficLog());
        } catch (const std::exception&) {
            raised = true;
        }
        QVERIFY(raised);
        QVERIFY(!state.isRefreshing());
        QCOMPARE(state.records().size(), 2);
    }

    // Against the fake panels: token-style records, SSPanel's usage log and its total, PPanel's none.
    // The screen's SSPanel-Metron log comes from the record's panel clients; a record without a
    // panel asks nothing (the page shows its error) instead of reaching the app-wide network.
    void screenReadsTheRecordsPanel_data() {
        QTest::addColumn<bool>("withPanel");
        QTest::newRow("record's panel") << true;
        QTest::newRow("no panel") << false;
    }
    void screenReadsTheRecordsPanel() {
        QFETCH(bool, withPanel);
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword).trafficLog = Json::array({Json{{"id", 1},
                                                                                 {"node_id", 1},
                                                                                 {"rate", 1.0},
                                                                                 {"node_name", "Tokyo 01"},
                                                                                 {"traffic", "1 GB"},
                                                                                 {"log_time", 0}}});
        f.signIn(kSsEmail);
        ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
        AppServices services;
        services.config = &f.appConfig.service();
        // Without this assignment the services carry a configuration but no panel, which is the
        // second row's case.
        if (withPanel)
            services.panel = &registry;
        // The pointer owns the widget. It is declared after the registry and the services, so the
        // view is destroyed before what it reads from.
        std::unique_ptr<TrafficLogView> view(makeTrafficLogScreen(services));
        const TrafficLogState& state = view->state();
        // The screen starts its load by itself and gives no task to wait for, so the test polls
        // until loading is over and there is either an error or a log row.
        QTRY_VERIFY(!state.isLoading() && (state.errorMessage() || !state.logs().isEmpty()));
        QCOMPARE(state.logs().size(), withPanel ? 1 : 0);
        QCOMPARE(state.errorMessage().has_value(), !withPanel);
        // The count on the fake server shows that the row without a panel failed before any
        // request was made.
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/user/ajax_data/table/traffic_log")).size(),
                 withPanel ? 1 : 0);
    }

    void againstFakePanels() {
        {
            PanelFixture f(FakePanelFamily::v2board);
            f.panel.addAccount(QStringLiteral("ada@example.com"), QStringLiteral("pw"));
            f.signIn(QStringLiteral("ada@example.com"));
            f.panel.trafficLog =
                Json::array({Json{{"u", 1048576}, {"d", 2097152}, {"record_at", 1'700'000'000}},
                             Json{{"u", 4}, {"d", 5}, {"record_at", 1'700'200'000}}});
            StatApi api(f.network.get(), &f.tokens, f.appConfig.service());
            TrafficLogPorts ports;
            // isSspanelMetron is left unset, and the state then asks for the ordinary records.
            ports.getTrafficLog = [&api] { return api.getTrafficLog(); };
            TrafficLogState state(ports);
            runTask(state.loadTrafficLog());
            QVERIFY(!state.errorMessage());
            QCOMPARE(state.records().size(), 2);
            // The panel lists the older record first, and the state puts the later one on top.
            QCOMPARE(state.records().at(0).recordAt, 1'700'200'000);
        }
        {
            SspanelFixture f;
            auto& account = f.panel.addAccount(kSsEmail, kSsPassword);
            const auto row = [](int id, const char* node, const char* traffic, qint64 at) {
                return Json{{"id", id},          {"node_id", id},      {"rate", 1.0},
                            {"node_name", node}, {"traffic", traffic}, {"log_time", at}};
            };
            // The third amount cannot be parsed. Its row is still listed but adds 0 to the total.
            account.trafficLog = Json::array(
                {row(1, "Tokyo 01", "1.5 GB", 0), row(2, "HK", "512MB", 60), row(3, "Odd", "n/a", 120)});
            f.signIn(kSsEmail);
            auto api = f.api<SSPanelMetronUserApi>();
            TrafficLogPorts ports;
            ports.isSspanelMetron = [] { return true; };
            ports.getSspanelTrafficLogs = [&api] { return api.getTrafficLogs(); };
            TrafficLogState state(ports);
            runTask(state.loadTrafficLog());
            QVERIFY(!state.errorMessage());
            QCOMPARE(state.logs().size(), 3);
            // The first row has the smallest time, so these logs keep the panel's order and are
            // not sorted like the records.
            QCOMPARE(state.logs().at(0).nodeName, QStringLiteral("Tokyo 01"));
            // 1.5 GiB and 512 MiB make 2147483648, one more than a signed 32-bit integer holds, so
            // the sum has to be 64 bits wide.
            QCOMPARE(state.sspanelTotalBytes(), qint64(1610612736) + qint64(536870912));
        }
        {
            PpanelFixture f;
            f.panel.addAccount(QStringLiteral("ada@example.com"), QStringLiteral("pw"));
            f.signIn(QStringLiteral("ada@example.com"));
            StatApi api(f.network.get(), &f.tokens, f.appConfig.service());
            TrafficLogPorts ports;
            ports.getTrafficLog = [&api] { return api.getTrafficLog(); };
            TrafficLogState state(ports);
            // For this panel kind the api answers with a success that holds no records, so the
            // page is empty rather than in error.
            runTask(state.loadTrafficLog());
            QVERIFY(!state.errorMessage());
            QVERIFY(state.records().isEmpty());
        }
    }
};

TELVO_TEST(TrafficLogStateTest)
#include "TrafficLogStateTest.moc"
