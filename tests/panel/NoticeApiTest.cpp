/*
 * Drives NoticeApi against in-process fake panels and checks the ids, totals, cache contents and
 * requests that come out. A typical test puts a configuration with custom notices in place, signs
 * in, fills or scripts the fake panel, then runs fetchNotices to completion through runTask. The
 * NoticeCache is usually a local of the test, handed to NoticeApi by pointer, so the test can look
 * into it directly and no row inherits a page from another. Configuration, account and panel
 * content have to be set before the fetch, and a LogCapture has to exist before the call whose log
 * lines it should hold.
 */
#include "PanelFixture.h"
#include "PpanelFixture.h"
#include "SspanelFixture.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "base/JsonRead.h"
#include "config/ConfigNeighbours.h"
#include "panel/NoticeApi.h"
#include "panel/ppanel/PpanelNoticeApi.h"
#include "panel/ppanel/PpanelPorts.h"
#include "panel/ppanel/PpanelSubscriptionState.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("gale@example.com");
const QString kPassword = QStringLiteral("gales-password");
// Milliseconds, while notice times are in seconds, so comparisons divide by 1000 and expect
// 1'800'000'000. That is later than the 1'700'000'000 used for notices, which keeps a time taken
// from the clock distinct from a configured one.
constexpr qint64 kClockMs = 1'800'000'000'000;

// The id given here is the configured one. In a fetched page it appears with 100000 added, so
// custom(7, ...) is expected as 100007 and cannot collide with the small panel ids used in these
// tests.
ConfigNotice custom(qint64 id, const QString& title, bool popup = false) {
    ConfigNotice n;
    n.id = id;
    n.title = title;
    n.content = title + QStringLiteral(" body");
    n.popup = popup;
    n.createdAt = 1'700'000'000;
    return n;
}

// The configuration of `type` with these custom notices.
AppConfig withNotices(PanelType type, QList<ConfigNotice> items, bool fromPanel = true) {
    return ScopedAppConfig::withPanel(type, [&](AppConfig& c) {
        c.notices.items = items;
        c.notices.fetchFromPanel = fromPanel;
    });
}

// Mixes value kinds on purpose: nulls for img_url and sort, a number for show and a one-element
// list for tags. created_at is in seconds.
Json tokenNotice(qint64 id, qint64 createdAt) {
    return Json{{"id", id},
                {"title", QStringLiteral("Notice %1").arg(id).toStdString()},
                {"content", "<p>text</p>"},
                {"img_url", nullptr},
                {"tags", {"维护"}},
                {"show", 1},
                {"sort", nullptr},
                {"created_at", createdAt},
                {"updated_at", createdAt}};
}

// Keeps the page order, so comparing the result checks sorting and the place of the custom notices
// as well as which notices are present.
QList<qint64> idsOf(const NoticePage& page) {
    QList<qint64> ids;
    for (const Notice& n : page.notices)
        ids.append(n.id);
    return ids;
}
} // namespace

// The notices of the three dialect families, the custom notices of the configuration and the
// page-1 cache on the test clock.
class NoticeApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Ends the locale scope once the last test has run, instead of leaving it to the destruction
    // of the test object.
    void cleanupTestCase() { m_locale.reset(); }
    // Supplies the family column that QFETCH reads, so the whole test runs once per row with a
    // fresh fixture and cache.
    void tokenStylePagesAndCache_data() { addServerFamilies(); }
    void tokenStylePagesAndCache() {
        QFETCH(FakePanelFamily, family);
        FakeClock clock(kClockMs);
        PanelFixture f(family);
        f.appConfig.set(withNotices(panelTypeFor(family), {custom(7, "Welcome", true)}));
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // Seven notices against a page size of five give pages of five and two. Subtracting the id
        // makes notice 1 the newest (1'699'999'999) and notice 7 the oldest, so newest first is
        // also ascending id order.
        for (qint64 id = 1; id <= 7; ++id)
            f.panel.notices.push_back(tokenNotice(id, 1'700'000'000 - id));
        NoticeCache cache;
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service(), &cache);

        const auto first = runTask(api.fetchNotices(1));
        // A failed check returns from the test here, before data() is dereferenced below; the
        // panel's message is printed as the reason.
        QVERIFY2(first.isSuccess(), qPrintable(first.message().value_or(QString())));
        // The custom notice leads with 7 + 100000 = 100007, then come the five panel notices of
        // page 1. It is added on top of the page size, so the page holds six entries.
        QCOMPARE(idsOf(*first.data()), (QList<qint64>{100007, 1, 2, 3, 4, 5}));
        // The panel's total counts every page; the custom notice counts too.
        QCOMPARE(first.data()->total, qint64(8));
        const Notice& welcome = first.data()->notices.first();
        // The popup flag of the configured notice survives only as this tag; a custom notice gets
        // no other tags here.
        QCOMPARE(welcome.tags, QStringList{Notice::kPopupTag});
        QCOMPARE(welcome.createdAt, qint64(1'700'000'000));
        const RecordedRequest asked = f.panel.requestsTo("/api/v1/user/notice/fetch").last();
        QCOMPARE(asked.queryValue("current"), QStringLiteral("1"));
        QCOMPARE(asked.queryValue("pageSize"), QStringLiteral("5"));
        QVERIFY(api.isCacheFresh());

        // Page 2: no custom notices, and the cache keeps page 1.
        const auto second = runTask(api.fetchNotices(2, true));
        // The two notices left over from seven, without 100007 in front. The call passes
        // forceRefresh, and even so the page does not replace the cached one.
        QCOMPARE(idsOf(*second.data()), (QList<qint64>{6, 7}));
        // Still one custom and five panel notices; storing page 2 would have left two.
        QCOMPARE(api.cachedPage()->notices.size(), 6);

        // Fresh for 30 minutes: no request without forceRefresh, one with it.
        const int sent = f.panel.requestsTo("/api/v1/user/notice/fetch").size();
        // The last second inside the freshness window, so the next plain fetch must be answered
        // without a request.
        clock.advanceSeconds(NoticeCache::kFreshSeconds - 1);
        QCOMPARE(runTask(api.fetchNotices(1)).data()->notices.size(), 6);
        QCOMPARE(f.panel.requestsTo("/api/v1/user/notice/fetch").size(), sent);
        // Removing notice 1 makes a new reply distinguishable from the cached page: after the
        // forced fetch, index 0 is the custom notice and index 1 is notice 2 instead of 1.
        f.panel.notices.erase(f.panel.notices.begin());
        QCOMPARE(runTask(api.fetchNotices(1, true)).data()->notices.value(1).id, qint64(2));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/notice/fetch").size(), sent + 1);
        // The forced fetch restarted the window at the present clock time, so the age is now
        // exactly kFreshSeconds. That already counts as stale, and the next plain fetch sends the
        // second extra request.
        clock.advanceSeconds(NoticeCache::kFreshSeconds);
        QVERIFY(!api.isCacheFresh());
        runTask(api.fetchNotices(1));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/notice/fetch").size(), sent + 2);
        // A clock set back leaves a store time in the future: that is not fresh.
        clock.advanceSeconds(-3600);
        // The fetch above stored the page just before the clock went back, so its age is -3600
        // seconds. A bare check that the age is below the limit would accept it; a negative age
        // has to be ruled out separately.
        QVERIFY(!api.isCacheFresh());

        // A failure leaves the cached page alone.
        const NoticePage cached = *api.cachedPage();
        // Replaces the token from the sign-in with one the fake panel does not accept, so the
        // refusal comes from the panel's own session check and not from a scripted reply.
        runTask(f.tokens.saveToken(QStringLiteral("expired-token")));
        // forceRefresh keeps the cache from answering, so the refusal is sure to be met.
        const auto lost = runTask(api.fetchNotices(1, true));
        QVERIFY(!lost.isSuccess());
        // The refusal status depends on the dialect: 401 in the documented family, 403 in the
        // others.
        QCOMPARE(lost.statusCode().value_or(0), family == FakePanelFamily::documented ? 401 : 403);
        QCOMPARE(idsOf(*api.cachedPage()), idsOf(cached));
    }

    // How the token-style reply shapes give the page.
    void tokenStylePageShapes_data() {
        // Column names and types must match the QFETCH lines of the test, which looks them up by
        // name at run time.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("ok");
        // The panel's own total wins over the list length: 12 plus one custom notice gives 13,
        // although the list holds two.
        QTest::newRow("list with total beside") << QByteArray(R"({"data":[{"id":1},{"id":2}],"total":12})")
                                                << QList<qint64>{100001, 1, 2} << qint64(13) << true;
        // Without a total the list is counted: three entries plus the custom one give 4.
        QTest::newRow("list alone") << QByteArray(R"({"data":[{"id":1},{"id":2},{"id":3}]})")
                                    << QList<qint64>{100001, 1, 2, 3} << qint64(4) << true;
        QTest::newRow("object page") << QByteArray(R"({"data":{"data":[{"id":4}],"total":12}})")
                                     << QList<qint64>{100001, 4} << qint64(13) << true;
        // Null for both list and total is an empty page, not an error, so the custom notice
        // remains with a total of 1.
        QTest::newRow("object, null list") << QByteArray(R"({"data":{"data":null,"total":null}})")
                                           << QList<qint64>{100001} << qint64(1) << true;
        // One badly typed id rejects the whole reply, custom notice included. The ids and total of
        // a failing row are fillers, since the test returns before comparing them.
        QTest::newRow("id as text") << QByteArray(R"({"data":[{"id":"1"}]})") << QList<qint64>{} << qint64(0)
                                    << false;
        QTest::newRow("sort as text")
            << QByteArray(R"({"data":[{"id":1,"sort":"2"}]})") << QList<qint64>{} << qint64(0) << false;
    }
    void tokenStylePageShapes() {
        QFETCH(QByteArray, reply);
        QFETCH(QList<qint64>, ids);
        QFETCH(qint64, total);
        QFETCH(bool, ok);
        FakeClock clock(kClockMs);
        PanelFixture f(FakePanelFamily::v2board);
        f.appConfig.set(withNotices(PanelType::v2board, {custom(1, "Hello")}));
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // Overrides what the fake panel would answer on this path, so the raw bytes of the row
        // reach the parser as they are.
        f.panel.script("GET", "/api/v1/user/notice/fetch", TestResponse::json(reply));
        NoticeCache cache;
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service(), &cache);
        const auto r = runTask(api.fetchNotices(1));
        QCOMPARE(r.isSuccess(), ok);
        if (!ok) {
            QCOMPARE(r.message().value_or(QString()), QStringLiteral("服务器返回了无效的数据格式"));
            // An unreadable reply stores nothing, so a later fetch cannot be answered with an
            // empty or partial page.
            QVERIFY(!cache.page());
            return;
        }
        QCOMPARE(idsOf(*r.data()), ids);
        QCOMPARE(r.data()->total, total);
    }

    void tokenNoticeRecord() {
        // A missing show means visible, 0 hides the notice, and text that cannot be read as a flag
        // falls back to visible.
        QVERIFY(Notice::fromTokenJson(Json{{"id", 1}}).show);
        QVERIFY(!Notice::fromTokenJson(Json{{"id", 1}, {"show", 0}}).show);
        QVERIFY(Notice::fromTokenJson(Json{{"id", 1}, {"show", "yes"}}).show);
        // Tag entries that are not text are converted, so 2 becomes "2". A null title gives an
        // empty string and a missing created_at gives 0.
        const Notice n = Notice::fromTokenJson(Json{{"id", 1}, {"tags", {"a", 2}}, {"title", nullptr}});
        QCOMPARE(n.tags, (QStringList{"a", "2"}));
        QVERIFY(n.title.isEmpty() && n.createdAt == 0);
        // A bare string is not taken as a single tag; tags that are not a list are ignored without
        // an error.
        QVERIFY(Notice::fromTokenJson(Json{{"id", 1}, {"tags", "a"}}).tags.isEmpty());
        // The id has no default: a record without it throws, whereas the title, show and
        // created_at may be missing.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, Notice::fromTokenJson(Json{{"title", "no id"}}));
    }

    // A transport failure gives the fixed text without a status.
    void tokenStyleTransportFailure() {
        PanelFixture f(FakePanelFamily::v2board);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("GET", "/api/v1/user/notice/fetch", TestResponse::dropped());
        LogCapture log;
        NoticeCache cache;
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service(), &cache);
        const auto r = runTask(api.fetchNotices(1));
        // The user sees the fixed text, while the details go to the log line checked below. The
        // absent status is what tells a dropped connection from a refusal by the panel.
        QCOMPARE(r.message().value_or(QString()), NoticeApi::failedText());
        QVERIFY(!r.statusCode());
        QVERIFY(log.contains(QStringLiteral("[NoticeApi] fetchNotices error: ")));
    }

    void ppanelAnnouncements() {
        PpanelFixture f;
        f.appConfig.set(withNotices(PanelType::ppanel, {custom(7, "Welcome")}, true));
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        const qint64 base = 1'790'000'000'000; // milliseconds, as PPanel sends
        // Page 1 takes entries 1 to 5 and the sixth falls on page 2. Entry 5 carries odd values
        // that must be tolerated: a fractional id, a numeric title, an unreadable flag and a date
        // that is not a number.
        f.panel.announcements = Json::array({
            Json{
                {"id", 1}, {"title", "newer"}, {"content", "c"}, {"show", true}, {"created_at", base + 5000}},
            Json{
                {"id", 2}, {"title", "older pinned"}, {"pinned", "TRUE"}, {"popup", 1}, {"created_at", base}},
            Json{{"id", 3}, {"title", "hidden"}, {"show", "0"}, {"created_at", base}},
            Json{{"id", 4}, {"title", "hidden too"}, {"show", false}, {"created_at", base}},
            Json{{"id", 5.9}, {"title", 12}, {"show", "maybe"}, {"created_at", "yesterday"}},
            Json{{"id", 6}, {"title", "second page"}, {"created_at", base}},
        });
        NoticeCache cache;
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service(), &cache);
        const auto first = runTask(api.fetchNotices(1));
        QVERIFY2(first.isSuccess(), qPrintable(first.message().value_or(QString())));
        const RecordedRequest asked = f.panel.requestsTo("/v1/public/announcement/list").last();
        QCOMPARE(asked.queryValue("page"), QStringLiteral("1"));
        QCOMPARE(asked.queryValue("size"), QStringLiteral("5"));
        // Entries 3 and 4 are hidden and drop out after paging, so the page is shorter than five
        // and nothing is pulled forward from page 2. Notice 2 precedes the newer notice 1 because
        // it is pinned, and 5.9 is cut to 5.
        QCOMPARE(idsOf(*first.data()), (QList<qint64>{100007, 2, 1, 5}));
        // The six announcements on the panel plus one custom notice; the two hidden ones are still
        // counted.
        QCOMPARE(first.data()->total, qint64(7));
        const Notice& pinned = first.data()->notices[1];
        QCOMPARE(pinned.tags, (QStringList{Notice::kPinnedTag, Notice::kPopupTag}));
        // Milliseconds are reduced to the seconds a Notice holds: 1'790'000'000'000 becomes
        // 1'790'000'000.
        QCOMPARE(pinned.createdAt, base / 1000);
        const Notice& odd = first.data()->notices[3];
        QCOMPARE(odd.title, QStringLiteral("12"));
        // The unreadable show text falls back to visible and the unreadable date becomes 0, not
        // the present time.
        QVERIFY(odd.show && odd.createdAt == 0 && !odd.imgUrl && !odd.sort);
        QCOMPARE(idsOf(*cache.page()), idsOf(*first.data()));

        // Page 2: the panel's alone, the cache untouched, and never answered from the cache.
        const auto second = runTask(api.fetchNotices(2));
        QCOMPARE(idsOf(*second.data()), QList<qint64>{6});
        QCOMPARE(cache.page()->notices.size(), 4);
        runTask(api.fetchNotices(1));
        // Three requests for three calls: the repeated page 1 went to the panel although a fresh
        // copy was in the cache, unlike the token-style fetch.
        QCOMPARE(f.panel.requestsTo("/v1/public/announcement/list").size(), 3);

        // Envelope failures come back unchanged; an id given as text makes the reply unreadable.
        f.panel.script("GET", "/v1/public/announcement/list", FakePpanelServer::envelope(40004, "登录过期"),
                       1);
        // Code 40004 inside the envelope surfaces as status 401. The trailing 1 in the script call
        // limits the canned reply to one request, so the next script starts clean.
        QCOMPARE(runTask(api.fetchNotices(1)).statusCode().value_or(0), 401);
        f.panel.script("GET", "/v1/public/announcement/list",
                       FakePpanelServer::envelope(200, "ok", Json{{"announcements", {{{"id", "1"}}}}}), 1);
        QVERIFY(!runTask(api.fetchNotices(1)).isSuccess());
        // Neither failure touched the cache: the custom notice and the three visible announcements
        // are still there.
        QCOMPARE(cache.page()->notices.size(), 4);
    }

    void ppanelFlags_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << Json() << true << true;
        // Rows with a readable value use a fallback opposite to the expected result, so a reader
        // that merely returned the fallback would fail them.
        QTest::newRow("TRUE") << Json("TRUE") << false << true;
        QTest::newRow("1 text") << Json("1") << false << true;
        QTest::newRow("False") << Json("False") << true << false;
        QTest::newRow("0 text") << Json("0") << true << false;
        // Unknown text counts as unreadable and yields the fallback, as does the list below; it is
        // not treated as true for being non-empty.
        QTest::newRow("other text") << Json("yes") << false << false;
        QTest::newRow("number 2") << Json(2) << false << true;
        QTest::newRow("number 0") << Json(0) << true << false;
        QTest::newRow("list") << Json::array() << true << true;
    }
    void ppanelFlags() {
        QFETCH(Json, value);
        QFETCH(bool, fallback);
        QFETCH(bool, expected);
        Json obj = Json::object();
        // A null value stands for the "absent" row: the key is left out altogether instead of
        // being set to null.
        if (!value.is_null())
            obj["flag"] = value;
        QCOMPARE(PpanelNoticeApi::readFlag(obj, "flag", fallback), expected);
    }

    // Panel notices off: the custom notices alone, on any panel and page, cached.
    void panelNoticesOff() {
        PpanelFixture f; // its clock stands at kClockMs
        f.appConfig.set(withNotices(PanelType::ppanel, {custom(1, "One"), custom(2, "Two")}, false));
        NoticeCache cache;
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service(), &cache);
        LogCapture log;
        // Page 3 is requested, yet both custom notices come back, because paging applies to panel
        // notices and none are fetched. No sign-in is needed for the same reason.
        const auto r = runTask(api.fetchNotices(3));
        QCOMPARE(idsOf(*r.data()), (QList<qint64>{100001, 100002}));
        QCOMPARE(r.data()->total, qint64(2));
        QVERIFY(cache.isFresh());
        QVERIFY(f.panel.requestsTo("/v1/public/announcement/list").isEmpty());
        QVERIFY(log.contains(QStringLiteral("[NoticeApi] 面板公告已禁用，仅返回 2 条自定义公告")));
        // Without a configured time a custom notice is as new as now.
        ConfigNotice undated = custom(3, "Three");
        // Clears the time that custom() always sets, which leaves the clock as the source:
        // 1'800'000'000'000 / 1000 seconds.
        undated.createdAt.reset();
        QCOMPARE(NoticeApi::customNoticeToNotice(undated).createdAt, kClockMs / 1000);
    }

    void sspanelAnnouncements() {
        FakeClock clock(kClockMs);
        SspanelFixture f;
        f.appConfig.set(withNotices(PanelType::sspanelMetron, {custom(7, "Welcome")}));
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        // The entry that is not an object is skipped without failing the list, which leaves two
        // announcements. The first has an attribute, padding and a nested tag in its heading, the
        // second has neither a heading nor a date.
        f.panel.announcements =
            Json::array({Json{{"id", 3},
                              {"date", "2026-05-01 08:30:00"},
                              {"content", "<H1 class=\"t\"> <b>维护</b>通知 </H1><p>x</p>"}},
                         "not an object", Json{{"id", 2}, {"date", ""}, {"content", "<p>无标题</p>"}}});
        NoticeCache cache;
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service(), &cache);
        LogCapture log;
        // Asking for page 4 still yields the whole list with the custom notice in front, so the
        // page number has no effect for this panel.
        const auto r = runTask(api.fetchNotices(4));
        QVERIFY(r.isSuccess());
        QCOMPARE(idsOf(*r.data()), (QList<qint64>{100007, 3, 2}));
        QCOMPARE(r.data()->total, qint64(3));
        QVERIFY(!r.data()->panelError);
        QCOMPARE(r.data()->notices[1].title, QStringLiteral("维护通知"));
        // The panel's date text carries no zone and is read as local time. The expected value is
        // built in local time too, so the test holds in whatever zone it runs.
        QCOMPARE(r.data()->notices[1].createdAt,
                 QDateTime(QDate(2026, 5, 1), QTime(8, 30)).toSecsSinceEpoch());
        QCOMPARE(r.data()->notices[2].title, QStringLiteral("公告"));
        // An empty date falls back to the clock, where the PPanel reader gives 0 for a date it
        // cannot read.
        QCOMPARE(r.data()->notices[2].createdAt, kClockMs / 1000);
        const RecordedRequest sent = f.panel.requestsTo("/user/announcement").last();
        QCOMPARE(sent.queryValue("json"), QStringLiteral("1"));
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QCOMPARE(QString::fromUtf8(sent.header("Cookie")), *f.tokens.cachedSessionCookie());
        QVERIFY(log.contains(QStringLiteral("[NoticeApi] SSPanel Cookie: [REDACTED]")));
        // The log must name the cookie's presence without its value, so both the redacted line and
        // the absence of the real text are checked.
        QVERIFY(!log.contains(*f.tokens.cachedSessionCookie()));
        QVERIFY(cache.isFresh());

        // Cached for any call without forceRefresh.
        runTask(api.fetchNotices(1));
        // The page stored by the call for page 4 answers this call for page 1, so the count stays
        // at one request.
        QCOMPARE(f.panel.requestsTo("/user/announcement").size(), 1);

        // A lost session or a refusal: the custom notices alone, marked, and the cache kept.
        f.panel.expireSessions();
        for (const TestResponse& refusal :
             {TestResponse(), TestResponse::json(R"({"ret":0,"msg":"no"})"), TestResponse::json("[1]")}) {
            // The empty TestResponse is a marker for scripting nothing: that round reaches the
            // fake panel with its expired session. The other two rounds script one reply each, a
            // refusal with ret 0 and an array where an object is expected.
            if (!refusal.body.isEmpty())
                f.panel.script("GET", "/user/announcement", refusal, 1);
            const auto fallback = runTask(api.fetchNotices(1, true));
            QVERIFY(fallback.isSuccess());
            QCOMPARE(idsOf(*fallback.data()), QList<qint64>{100007});
            // Here a panel failure is still a success carrying the custom notices, so panelError
            // is the sign by which a caller can tell it from an ordinary page.
            QVERIFY(fallback.data()->panelError);
            QCOMPARE(cache.page()->notices.size(), 3);
        }
    }

    void sspanelTitles_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("title");
        QTest::newRow("h1") << "<h1>Plain</h1>"
                            << "Plain";
        QTest::newRow("upper case, attribute, bold") << "<H1 id=\"a\">  <b>Big</b> news </H1>"
                                                     << "Big news";
        QTest::newRow("none") << "<p>text</p>"
                              << "公告";
        // The heading is matched within one line; a line break inside it means no match, and the
        // default title is used.
        QTest::newRow("across a line end") << "<h1>two\nlines</h1>"
                                           << "公告";
    }
    void sspanelTitles() {
        QFETCH(QString, content);
        QFETCH(QString, title);
        // A null id is accepted and becomes 0, which differs from the token-style record, where a
        // missing id throws.
        const Notice n =
            NoticeApi::parseSspanelNotice(Json{{"id", nullptr}, {"content", content.toStdString()}});
        QCOMPARE(n.title, title);
        QCOMPARE(n.id, qint64(0));
        QVERIFY(n.show && n.tags.isEmpty());
    }

    // A facade built without a cache keeps nothing: each fetch asks the panel, and the app-wide
    // cache is never filled behind the caller's back.
    void noCacheKeepsNothing() {
        FakeClock clock(kClockMs);
        PanelFixture f(FakePanelFamily::v2board);
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.notices.push_back(tokenNotice(1, 1'700'000'000));
        NoticeApi api(f.network.get(), &f.tokens, f.appConfig.service());
        QVERIFY(runTask(api.fetchNotices(1)).isSuccess());
        QVERIFY(runTask(api.fetchNotices(1)).isSuccess());
        QCOMPARE(f.panel.requestsTo("/api/v1/user/notice/fetch").size(), 2);
        QVERIFY(!api.isCacheFresh());
        QVERIFY(!api.cachedPage());
        // Looks at the shared instance directly, since api.cachedPage() would stay empty even if
        // the page had been stored there.
        QVERIFY(!NoticeCache::instance()->page());
        // Drops the shared instance that the check above asked for, so later tests do not depend
        // on it.
        NoticeCache::resetForTests();
    }

    // Signing out and a panel change forget the cached page.
    void cacheClearedWithTheSession() {
        FakeClock clock(kClockMs);
        PanelFixture f(FakePanelFamily::v2board);
        PpanelSiteConfig site(f.network.get(), &f.tokens);
        PpanelSubscriptionState subscriptions;
        NoticeCache cache;
        // The state works on the locals passed in, so they are declared before it and destroyed
        // after it.
        const std::unique_ptr<PanelStatePort> state = makePpanelPanelState(site, subscriptions, cache);
        // Makes this state the one that PanelStatePort::instance() returns for the rest of the
        // test. The local cache was handed to nothing else, so logout can reach it only by way of
        // this port.
        ScopedInstance<PanelStatePort> panelState{state.get()};
        cache.store(NoticePage{{Notice{}}, 1, std::nullopt});
        QVERIFY(cache.isFresh());
        runTask(f.auth->logout());
        QVERIFY(!cache.page());
        // The logout has emptied the cache, so it is filled again; otherwise the last check would
        // pass even if clearPanelCaches did nothing. An empty page is enough, because storing it
        // sets the time that freshness depends on.
        cache.store(NoticePage{});
        PanelStatePort::instance()->clearPanelCaches();
        QVERIFY(!cache.isFresh());
    }

private:
    // Optional so that the locale takes effect in initTestCase and not when the test object is
    // constructed.
    std::optional<ScopedAppLocale> m_locale;
};

// The Q_OBJECT class is defined in this source file, so the generated moc code has to be included
// below it for the slots to be found and the program to link.
TELVO_TEST(NoticeApiTest)
#include "NoticeApiTest.moc"
