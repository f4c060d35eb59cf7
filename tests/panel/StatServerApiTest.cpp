/*
 * Runs StatApi, ServerApi, TicketApi and InviteApi against fake panels and checks both what they
 * return and what they send. A test builds a fixture, which holds the fake panel, the network
 * client and the token store, then awaits one facade call at a time through runTask. Replies come
 * either from the fake panel's own data or from a scripted answer for one route, which is how
 * malformed and dropped replies are produced. Expected texts are Chinese, so the locale set in
 * initTestCase has to be in force before the tests run.
 */
#include "PanelFixture.h"
#include "PpanelFixture.h"
#include "SspanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/InviteApi.h"
#include "panel/ServerApi.h"
#include "panel/StatApi.h"
#include "panel/TicketApi.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {
const QString kEmail = QStringLiteral("gale@example.com");
const QString kPassword = QStringLiteral("gales-password");

// Local time is this zone's while it lives (UTC+8, no daylight saving).
struct ScopedTimeZone {
    // Taken before the constructor body overwrites TZ. An unset variable and an empty one both
    // read as empty here, and the destructor unsets TZ for either.
    QByteArray old = qgetenv("TZ");
    explicit ScopedTimeZone(const char* zone) {
        qputenv("TZ", zone);
        // The C library keeps its own parsed copy of TZ, so changing the environment has no
        // dependable effect on local time until tzset runs.
        tzset();
    }
    // Restores whatever was in force at construction, so scopes can nest: an inner UTC scope ends
    // by giving the outer zone back.
    ~ScopedTimeZone() {
        if (old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
        tzset();
    }
};

// Seconds since the epoch for a wall-clock time in March 2026. The zone is passed explicitly, so
// the result is the same whatever TZ currently says.
qint64 shanghai(int day, int hour, int minute) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone("Asia/Shanghai")).toSecsSinceEpoch();
}

// One traffic record as the panel sends it. The rate is Json rather than text so that a test can
// also pass null or something that is no number.
Json record(qint64 at, qint64 u, qint64 d, Json rate = "1.00") {
    return Json{{"record_at", at}, {"u", u}, {"d", d}, {"user_id", 1}, {"server_rate", rate}};
}

// The base is built first, so the panel exists when the account is added, and the account has to
// exist before signIn can use it.
struct SignedIn : PanelFixture {
    explicit SignedIn(FakePanelFamily family = FakePanelFamily::v2board) : PanelFixture(family) {
        panel.addAccount(kEmail, kPassword);
        signIn(kEmail);
    }
};
} // namespace

// The traffic log merged per local day, the server list with its entity tag, and the ticket and
// invitation facades on an SSPanel-Metron panel.
class StatServerApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Ends the locale scope while the test run is still being wound up, not later with the test
    // object.
    void cleanupTestCase() { m_locale.reset(); }
    void trafficLogMergedPerLocalDay() {
        ScopedTimeZone zone("Asia/Shanghai");
        SignedIn f;
        // 00:10 and 23:50 of one local day, 23:59 and 00:01 across midnight, and day A again last.
        f.panel.trafficLog =
            Json::array({record(shanghai(2, 0, 10), 1, 10, " 1.5 "), record(shanghai(3, 23, 59), 4, 40),
                         record(shanghai(2, 23, 50), 2, 20, "fast"),
                         record(shanghai(4, 0, 1), 8, 80, nullptr), record(shanghai(2, 12, 0), 16, 160)});
        StatApi api(f.network.get(), &f.tokens, f.appConfig.service());
        LogCapture log;
        const auto r = runTask(api.getTrafficLog());
        QVERIFY2(r.isSuccess(), qPrintable(r.message().value_or(QString())));
        // The five records fall on 2, 3 and 4 March in Shanghai. The last one belongs to 2 March
        // and joins that first entry although other days stand in between.
        QCOMPARE(r.data()->size(), 3);
        const TrafficStat& a = r.data()->at(0);
        // The merged day keeps the time of its first record, 00:10, not that of 12:00 or 23:50.
        QCOMPARE(a.recordAt, shanghai(2, 0, 10));
        QCOMPARE(a.u, qint64(1 + 2 + 16));
        QCOMPARE(a.d, qint64(10 + 20 + 160));
        // The first record's " 1.5 " is read without its spaces, and neither "fast" nor the later
        // "1.00" of the same day replaces it.
        QCOMPARE(a.serverRate.value_or(0), 1.5);
        QCOMPARE(r.data()->at(1).recordAt, shanghai(3, 23, 59));
        QCOMPARE(r.data()->at(2).u, qint64(8));
        // A null rate stays absent; it does not turn into 0 or 1.
        QVERIFY(!r.data()->at(2).serverRate);
        QVERIFY(log.contains(QStringLiteral("[StatApi] Raw records: 5, merged daily: 3")));
        QVERIFY(log.contains(QStringLiteral("[StatApi] Response data type: list")));
        // In another zone the same records fall on other days.
        ScopedTimeZone utc("UTC");
        // The same facade object is used again, so the zone must be looked up when records are
        // merged, not when the facade is built.
        const auto inUtc = runTask(api.getTrafficLog());
        // In UTC the records fall on 1, 3, 2, 3 and 2 March, in input order. Entries follow first
        // appearance rather than date, so 3 March stands at index 1 before 2 March.
        QCOMPARE(inUtc.data()->size(), 3);
        QCOMPARE(inUtc.data()->at(0).u, qint64(1)); // 00:10 in Shanghai is the evening before in UTC
        QCOMPARE(inUtc.data()->at(1).u, qint64(4 + 8));
    }

    void trafficLogShapes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("ok");
        // The list may also sit under "stat" inside an object.
        QTest::newRow("stat member") << QByteArray(R"({"data":{"stat":[{"record_at":1,"u":1,"d":1}]}})") << 1
                                     << true;
        QTest::newRow("object without stat") << QByteArray(R"({"data":{"other":1}})") << 0 << true;
        // The bare 1 is dropped, while the object counts as a day although "u" is null and "d" is
        // missing.
        QTest::newRow("non-objects skipped") << QByteArray(R"({"data":[1,{"u":null}]})") << 1 << true;
        // A counter of the wrong type fails the whole reply instead of being converted or skipped.
        // The day count in such rows is not looked at.
        QTest::newRow("u as text") << QByteArray(R"({"data":[{"u":"5"}]})") << 0 << false;
        QTest::newRow("d as fraction") << QByteArray(R"({"data":[{"d":1.5}]})") << 0 << false;
    }
    void trafficLogShapes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, days);
        QFETCH(bool, ok);
        SignedIn f;
        f.panel.script("GET", "/api/v1/user/stat/getTrafficLog", TestResponse::json(reply));
        StatApi api(f.network.get(), &f.tokens, f.appConfig.service());
        const auto r = runTask(api.getTrafficLog());
        QCOMPARE(r.isSuccess(), ok);
        if (ok)
            QCOMPARE(r.data()->size(), days);
        else
            QCOMPARE(r.message().value_or(QString()), QStringLiteral("服务器返回了无效的数据格式"));
    }

    void trafficLogFailures() {
        SignedIn f;
        f.panel.script("GET", "/api/v1/user/stat/getTrafficLog", TestResponse::dropped());
        StatApi api(f.network.get(), &f.tokens, f.appConfig.service());
        LogCapture log;
        const auto r = runTask(api.getTrafficLog());
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("获取流量统计失败，请稍后重试"));
        // No HTTP answer arrived, so there is no status to report; the cause goes to the log while
        // the user gets the general text.
        QVERIFY(!r.statusCode() && log.contains(QStringLiteral("[StatApi] Error: ")));

        PpanelFixture p;
        StatApi ppanel(p.network.get(), &p.tokens, p.appConfig.service());
        const auto empty = runTask(ppanel.getTrafficLog());
        QVERIFY(empty.isSuccess() && empty.data()->isEmpty());
        // The empty log is a success made without any request, which is why this fixture needs no
        // account or sign-in.
        QVERIFY(p.panel.server().requests().isEmpty());
    }

    void serverListWithEntityTag_data() { addServerFamilies(); }
    void serverListWithEntityTag() {
        QFETCH(FakePanelFamily, family);
        SignedIn f(family);
        ServerApi api(f.network.get(), &f.tokens);
        // Without a known tag the request is unconditional, so the full list has to come back.
        const auto first = runTask(api.fetchServers(std::nullopt));
        QVERIFY2(first.isSuccess(), qPrintable(first.message().value_or(QString())));
        QVERIFY(!first.data()->notModified);
        QCOMPARE(first.data()->etag.value_or(QString()), f.panel.serversTag());
        QCOMPARE(
            first.data()->entries,
            (QList<ServerRateEntry>{{"Demo Tokyo", 1.0}, {"Demo Singapore", 1.5}, {"Demo Frankfurt", 2.0}}));
        QVERIFY(!f.panel.requestsTo("/api/v1/user/server/fetch").last().header("If-None-Match").size());

        const auto same = runTask(api.fetchServers(first.data()->etag));
        // An unchanged list arrives with no entries, so a caller must keep the ones it already has
        // and not take this for an empty server list.
        QVERIFY(same.isSuccess() && same.data()->notModified && same.data()->entries.isEmpty());
        // The tag is handed on with the unchanged answer, so it can be stored again as it is.
        QCOMPARE(same.data()->etag, first.data()->etag);
        QCOMPARE(ServerApi::rateListOf(same).kind, ServerRateList::Kind::notModified);

        // Changing a rate changes the panel's tag, so the old one no longer matches. The rate is
        // text here and still has to be read as 3.0.
        f.panel.servers[0]["rate"] = "3";
        const auto changed = runTask(api.fetchServers(first.data()->etag));
        QVERIFY(!changed.data()->notModified);
        QCOMPARE(ServerApi::rateListOf(changed).rates.value("Demo Tokyo"), 3.0);
        QVERIFY(runTask(api.fetchServers(QString())).data()->etag); // an empty tag is not sent
        QVERIFY(f.panel.requestsTo("/api/v1/user/server/fetch").last().header("If-None-Match").isEmpty());
    }

    void serverListReplies_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("entries");
        // Two of five elements survive: "A" with a blank rate and the number 5 taken as a name. A
        // missing name, an empty name and the bare 7 are skipped.
        QTest::newRow("entries") << TestResponse::json(R"({"data":[{"name":"A","rate":"  "},{"rate":1},
                                    {"name":"","rate":1},7,{"name":5,"rate":true}]})")
                                 << QString() << 2;
        QTest::newRow("array body") << TestResponse::json("[]") << "server/fetch 响应非 JSON 对象" << 0;
        QTest::newRow("data object") << TestResponse::json(R"({"data":{}})") << "server/fetch data 字段非数组"
                                     << 0;
        QTest::newRow("status") << TestResponse::json("{}", 502) << "server/fetch HTTP 502" << 0;
        // The parser's own words follow this prefix, which is why the test compares only the start
        // of the message.
        QTest::newRow("html 200") << TestResponse::text("<html>oops</html>", 200, "text/html")
                                  << "server/fetch 异常: " << 0;
    }
    void serverListReplies() {
        QFETCH(TestResponse, reply);
        QFETCH(QString, failure);
        QFETCH(int, entries);
        SignedIn f;
        f.panel.script("GET", "/api/v1/user/server/fetch", reply);
        ServerApi api(f.network.get(), &f.tokens);
        const auto r = runTask(api.fetchServers(std::nullopt));
        if (failure.isEmpty()) {
            QVERIFY(r.isSuccess() && !r.data()->etag);
            QCOMPARE(r.data()->entries.size(), entries);
            QVERIFY(!r.data()->entries[0].rate);
            QCOMPARE(r.data()->entries[1].name, QStringLiteral("5"));
            // A blank rate and a rate of true both count as no rate, so two entries give an empty
            // rate table.
            QCOMPARE(ServerApi::rateListOf(r).rates.size(), 0);
            return;
        }
        QVERIFY(!r.isSuccess());
        QVERIFY2(r.message().value_or(QString()).startsWith(failure), qPrintable(r.message().value_or("")));
        // Even the 502 row has no status code; the number appears only in the message.
        QVERIFY(!r.statusCode());
        QCOMPARE(ServerApi::rateListOf(r).kind, ServerRateList::Kind::failed);
    }

    // An SSPanel-Metron panel serves the shared ticket and invitation records.
    void sspanelThroughTheFacades() {
        SspanelFixture f;
        // addAccount returns the stored account, so the code is set on the panel's own record.
        f.panel.addAccount(kSsEmail, kSsPassword).inviteCode = QStringLiteral("SSCODE");
        f.signIn(kSsEmail);
        TicketApi tickets(f.network.get(), &f.tokens, f.appConfig.service());
        InviteApi invites(f.network.get(), &f.tokens, f.appConfig.service());

        const auto created = runTask(tickets.create(QStringLiteral("Slow"), QStringLiteral("Tokyo is slow")));
        QVERIFY2(created.isSuccess(), qPrintable(created.message().value_or(QString())));
        const qint64 id = created.data()->id.value_or(0);
        // The calls below need a real id, so a missing one, read as 0, stops the test here.
        QVERIFY(id > 0);
        f.panel.addStaffReply(id, QStringLiteral("已为您调整线路"));
        const auto list = runTask(tickets.fetch());
        QCOMPARE(list.data()->size(), 1);
        QCOMPARE(list.data()->first().subject, QStringLiteral("Slow"));
        QCOMPARE(list.data()->first().status.value_or(-1), 0);
        const auto detail = runTask(tickets.getDetail(id));
        QVERIFY2(detail.isSuccess(), qPrintable(detail.message().value_or(QString())));
        // The opening text counts as the first message and the staff reply as the second.
        QCOMPARE(detail.data()->messages.size(), 2);
        QVERIFY(detail.data()->messages[0].isMe && !detail.data()->messages[1].isMe);
        QVERIFY(runTask(tickets.reply(id, QStringLiteral("thanks"))).isSuccess());
        QVERIFY(runTask(tickets.close(id)).isSuccess());
        QCOMPARE(runTask(tickets.fetch()).data()->first().status.value_or(-1), 1);

        const auto info = runTask(invites.fetch());
        QVERIFY(info.isSuccess());
        QCOMPARE(info.data()->codes.value(0).code, QStringLiteral("SSCODE"));
        QCOMPARE(info.data()->invitedCount.value_or(-1), 5);
        QCOMPARE(info.data()->commissionRate, 20);
        QCOMPARE(info.data()->totalCommission.value_or(-1), 1250);
        // Generating yields the account's existing code, the same one the fetch above listed.
        QCOMPARE(runTask(invites.generate()).data().value_or(QString()), QStringLiteral("SSCODE"));
        QVERIFY(!runTask(invites.transfer(100)).isSuccess());
        // The transfer fails without the shared transfer route being called.
        QVERIFY(f.panel.requestsTo("/api/v1/user/transfer").isEmpty());

        // A lost session carries 401 as on the other dialects.
        f.panel.expireSessions();
        QCOMPARE(runTask(tickets.fetch()).statusCode().value_or(0), 401);
    }

    // A referral count that cannot be read stays absent instead of reading as nobody invited.
    void ppanelInviteCountFailure() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("GET", "/v1/public/user/affiliate/count", FakePpanelServer::envelope(500, "busy"));
        InviteApi invites(f.network.get(), &f.tokens, f.appConfig.service(), &f.site);
        const auto info = runTask(invites.fetch());
        // One failed part does not fail the whole fetch: the counts stay absent while the
        // available commission is still filled in.
        QVERIFY(info.isSuccess());
        QVERIFY(!info.data()->invitedCount && !info.data()->totalCommission);
        QCOMPARE(info.data()->availableCommission.value_or(-1), 3500);
    }

private:
    // Optional, so that the locale begins in initTestCase and not when the test object is built.
    std::optional<ScopedAppLocale> m_locale;
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included below, after
// the class definition.
TELVO_TEST(StatServerApiTest)
#include "StatServerApiTest.moc"
