/*
 * Drives NoticeButtonState through a scripted notice source and file-backed storage in a temporary
 * directory, then compares its list, page number and flags. A test fills the source first, builds
 * the state on it, runs the state's coroutines with runTask, and reads `asked` to see which
 * requests went out. The source is one member shared by the test functions, so init() empties it
 * before each of them and before each data row. Pop-ups and the resume refresh are not part of an
 * awaited task, so their results are polled with QTRY_COMPARE.
 */
#include "base/PendingEvent.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "panel/NoticeStorage.h"
#include "storage/SecureStorage.h"
#include "ui/state/NoticeButtonState.h"

#include <QCoroSignal>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
Notice notice(qint64 id) {
    Notice n;
    n.id = id;
    n.title = QStringLiteral("Notice %1").arg(id);
    return n;
}

// Ids run upwards from `first`: notices(6, 5) holds 6 to 10 and so continues notices(1, 5) without
// overlap. A count of 0 gives an empty list.
QList<Notice> notices(qint64 first, int count) {
    QList<Notice> list;
    for (int i = 0; i < count; ++i)
        list.append(notice(first + i));
    return list;
}

QList<qint64> idsOf(const QList<Notice>& list) {
    QList<qint64> ids;
    for (const Notice& n : list)
        ids.append(n.id);
    return ids;
}

// Answers pages from a table; a page held back waits until `release`.
class FakeNoticeSource : public QObject, public NoticeSource {
    Q_OBJECT
public:
    // Keyed by page number from 1. A page without an entry is answered as a success with an empty
    // list, not as a failure.
    QMap<int, QList<Notice>> pages;
    // Read after the wait on `released`, so a change made while a request is held back still
    // decides that request's answer.
    QSet<int> failing;
    // Read when a request starts. Clearing it later does not free a request that is already
    // waiting; release() does.
    bool holdBack = false;
    std::optional<NoticePage> cache;
    bool fresh = false;
    // Page number and forceRefresh in call order, written before the wait and the failure check,
    // so held and failed requests count too.
    QList<QPair<int, bool>> asked;

    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int page, bool forceRefresh) override {
        asked.append({page, forceRefresh});
        if (holdBack)
            co_await awaitSignal(this, &FakeNoticeSource::released);
        if (failing.contains(page))
            co_return ApiResult<NoticePage>::failure(QStringLiteral("获取公告失败，请稍后重试"));
        NoticePage p;
        p.notices = pages.value(page);
        co_return ApiResult<NoticePage>::success(p);
    }
    bool isCacheFresh() const override { return fresh; }
    std::optional<NoticePage> cachedPage() const override { return cache; }
    // Wakes the requests waiting at this moment. The signal is not remembered, so a request has to
    // be started before this call.
    void release() { emit released(); }
signals:
    void released();
};
} // namespace

// The bell's loading: the first page from the cache or the source, paging, the unread flag, and
// the resume refresh with its throttle.
class NoticeButtonStateTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecureStorage> m_store;
    std::unique_ptr<NoticeStorage> m_read;
    FakeNoticeSource m_source;

    // Gives an empty storage in a new directory, so read marks do not carry over from an earlier
    // test or row. The fixture owns it, and the pointer is good until the next call.
    NoticeStorage* freshStorage() {
        // The reader was built on the store, and the store on a file in the directory, so they go
        // in this order before the directory is replaced.
        m_read.reset();
        m_store.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<SecureStorage>(m_dir->filePath(QStringLiteral(".secure_storage.dat")));
        m_read = std::make_unique<NoticeStorage>(*m_store);
        return m_read.get();
    }

private slots:
    // A holdBack left on by one test would leave the next one's first load waiting for a signal.
    void init() {
        m_source.pages.clear();
        m_source.failing.clear();
        m_source.holdBack = false;
        m_source.cache.reset();
        m_source.fresh = false;
        m_source.asked.clear();
    }

    // Five notices count as a full page and leave hasMore true; four end the paging. An empty page
    // ends it too and raises no unread flag.
    void firstPageSetsPaging_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("five") << 5 << true;
        QTest::newRow("four") << 4 << false;
        QTest::newRow("none") << 0 << false;
    }
    void firstPageSetsPaging() {
        QFETCH(int, count);
        QFETCH(bool, hasMore);
        m_source.pages[1] = notices(1, count);
        NoticeButtonState state(&m_source, freshStorage());
        QList<Notice> offered;
        // Has to be set before the load that calls it. In the row with no notices `offered` is
        // empty whether or not the callback runs.
        state.onFirstPage = [&](const QList<Notice>& list) { offered = list; };
        runTask(state.loadInitial());
        QCOMPARE(m_source.asked, (QList<QPair<int, bool>>{{1, false}}));
        QVERIFY(!state.isLoading());
        QCOMPARE(state.notices().size(), count);
        QCOMPARE(state.hasMore(), hasMore);
        QCOMPARE(state.anyUnread(), count > 0);
        QCOMPARE(offered.size(), count);
    }

    // The cached page goes through the same unread and paging steps as a fetched one: ids 1 to 5
    // are already marked in the storage, so nothing is unread, and five notices leave hasMore
    // true.
    void freshCacheAsksNothing() {
        m_source.fresh = true;
        m_source.cache = NoticePage{notices(1, 5), 5, std::nullopt};
        NoticeStorage* read = freshStorage();
        for (qint64 id = 1; id <= 5; ++id)
            runTask(read->markRead(id));
        NoticeButtonState state(&m_source, read);
        LogCapture log;
        runTask(state.loadInitial());
        QVERIFY(m_source.asked.isEmpty());
        QVERIFY(log.contains(QStringLiteral("[NoticeButton] 使用缓存数据")));
        QCOMPARE(state.notices().size(), 5);
        QVERIFY(!state.anyUnread());
        QVERIFY(state.hasMore());
    }

    // The list is empty beforehand and has to stay so, while the failure still has to end the
    // loading flag.
    void failedFirstPageKeepsTheList() {
        m_source.failing.insert(1);
        NoticeButtonState state(&m_source, freshStorage());
        runTask(state.loadInitial());
        QVERIFY(!state.isLoading());
        QVERIFY(state.notices().isEmpty());
        QVERIFY(!state.anyUnread());
    }

    // Pages of 5, 5 and 2 make 12 notices, and the short third page ends the paging.
    void loadMoreAppendsPages() {
        m_source.pages[1] = notices(1, 5);
        m_source.pages[2] = notices(6, 5);
        m_source.pages[3] = notices(11, 2);
        NoticeStorage* read = freshStorage();
        NoticeButtonState state(&m_source, read);
        runTask(state.loadInitial());
        // Marking through the state, not the storage, brings its unread flag up to date. Page 2
        // then adds ids 6 to 10, which raise the flag again.
        for (qint64 id = 1; id <= 5; ++id)
            runTask(state.markRead(id));
        QVERIFY(!state.anyUnread());

        runTask(state.loadMore());
        QCOMPARE(state.currentPage(), 2);
        QVERIFY(state.hasMore());
        QVERIFY(state.anyUnread());
        runTask(state.loadMore());
        QCOMPARE(state.currentPage(), 3);
        QVERIFY(!state.hasMore());
        QCOMPARE(idsOf(state.notices()).size(), 12);
        // Further pages are asked with forceRefresh true, unlike the first page of loadInitial().
        QCOMPARE(m_source.asked.last(), (QPair<int, bool>{3, true}));
        // No further page once one came short.
        runTask(state.loadMore());
        QCOMPARE(m_source.asked.size(), 3);
    }

    // The page number moves on after a success, not before the request: page 2 fails,
    // currentPage() stays 1, and the next call asks for page 2 again. Its one notice makes 5 + 1 =
    // 6.
    void failedFurtherPageCanBeRetried() {
        m_source.pages[1] = notices(1, 5);
        m_source.failing.insert(2);
        NoticeButtonState state(&m_source, freshStorage());
        runTask(state.loadInitial());
        runTask(state.loadMore());
        QVERIFY(state.hasMore());
        QVERIFY(!state.isLoadingMore());
        QCOMPARE(state.currentPage(), 1);
        m_source.failing.clear();
        m_source.pages[2] = notices(6, 1);
        runTask(state.loadMore());
        QCOMPARE(state.notices().size(), 6);
    }

    // A source without paging answers every page with its whole list.
    void unpagedSourceAppendsNoDuplicates() {
        // Six notices pass for a full page, so the first load leaves hasMore true. Page 2 repeats
        // ids 1 to 6; as it brings nothing new, the paging must end, or the same list would be
        // asked for again and again.
        for (int page = 1; page <= 3; ++page)
            m_source.pages[page] = notices(1, 6);
        NoticeButtonState state(&m_source, freshStorage());
        runTask(state.loadInitial());
        QVERIFY(state.hasMore());
        runTask(state.loadMore());
        QCOMPARE(state.notices().size(), 6);
        QVERIFY(!state.hasMore());
    }

    void secondLoadMoreWhileOneRunsDoesNothing() {
        m_source.pages[1] = notices(1, 5);
        m_source.pages[2] = notices(6, 5);
        NoticeButtonState state(&m_source, freshStorage());
        runTask(state.loadInitial());
        m_source.holdBack = true;
        // The coroutine runs at once up to its first wait, so page 2 is already asked for and
        // isLoadingMore() is true. The second call must return without a request; one of its own
        // would wait for a release that comes later.
        auto first = state.loadMore();
        QVERIFY(state.isLoadingMore());
        runTask(state.loadMore());
        m_source.release();
        runTask(std::move(first));
        QCOMPARE(m_source.asked.size(), 2);
        QCOMPARE(state.notices().size(), 10);
    }

    // The state is disposed while its first page is held back, so the answer reaches a state that
    // has been given up. It must drop the answer and leave even the loading flag as it was, true.
    void disposedStateIsNotUpdated() {
        m_source.pages[1] = notices(1, 5);
        m_source.holdBack = true;
        NoticeButtonState state(&m_source, freshStorage());
        auto loading = state.loadInitial();
        int changes = 0;
        // Connected after loadInitial() has started, so a change announced at its start is not
        // counted.
        connect(&state, &NoticeButtonState::changed, this, [&] { ++changes; });
        state.dispose();
        m_source.release();
        runTask(std::move(loading));
        QCOMPARE(changes, 0);
        QVERIFY(state.notices().isEmpty());
        QVERIFY(state.isLoading());
    }

    void popups_data() {
        QTest::addColumn<bool>("once");
        QTest::addColumn<QList<qint64>>("firstBell");
        QTest::addColumn<QList<qint64>>("secondLoad");
        QTest::addColumn<QList<qint64>>("nextBell");
        // Notices 1..4; 2 and 4 are pop-ups (4 the newer), 4 was opened from the list before.
        QTest::newRow("once ever") << true << QList<qint64>{2} << QList<qint64>{} << QList<qint64>{};
        // Read marks do not matter across bells here, so 4 is shown although it was read, and both
        // return at the next bell. In the row above, the mark on 4 leaves 2, and showing 2 marks
        // it, so nothing is left for later.
        QTest::newRow("once per bell")
            << false << QList<qint64>{4, 2} << QList<qint64>{} << QList<qint64>{4, 2};
    }
    void popups() {
        QFETCH(bool, once);
        QFETCH(QList<qint64>, firstBell);
        QFETCH(QList<qint64>, secondLoad);
        QFETCH(QList<qint64>, nextBell);
        QList<Notice> list = notices(1, 4);
        // Times follow the ids a minute apart, so newest first means 4 before 2, the reverse of
        // the list order.
        for (Notice& n : list)
            n.createdAt = 1'700'000'000 + n.id * 60;
        list[1].tags = {QStringLiteral("弹窗")};
        // The pop-up tag has to be recognised in brackets and beside another tag too.
        list[3].tags = {QStringLiteral("[弹窗]"), QStringLiteral("重要")};
        m_source.pages[1] = list;
        NoticeStorage* read = freshStorage();
        runTask(read->markRead(4));
        int waits = 0;
        // Each bell starts with no memory of its own but shares the source and the read marks.
        // `shown` is captured by reference and must outlive the bell.
        const auto bell = [&](QList<QList<qint64>>& shown) {
            auto state = std::make_unique<NoticeButtonState>(&m_source, read);
            state->popupOnce = [once] { return once; };
            state->waitForUpdateCheck = [&waits]() -> QCoro::Task<> {
                ++waits;
                co_return;
            };
            // A coroutine lambda reads its captures through the closure stored in the bell, so the
            // bell has to stay alive until the last markRead() is done.
            state->presentPopups = [&shown, read](QList<Notice> due) -> QCoro::Task<> {
                shown.append(idsOf(due));
                // The dialog marks each page it shows.
                for (const Notice& n : due)
                    co_await read->markRead(n.id);
            };
            return state;
        };
        QList<QList<qint64>> shown;
        auto first = bell(shown);
        runTask(first->loadInitial());
        runTask(first->loadNotices(true));
        QList<QList<qint64>> expected;
        if (!firstBell.isEmpty())
            expected.append(firstBell);
        if (!secondLoad.isEmpty())
            expected.append(secondLoad);
        QTRY_COMPARE(shown, expected);
        // The wait belongs to a showing, not to a load: two loads with one showing give one wait.
        QCOMPARE(waits, int(expected.size()));

        QList<QList<qint64>> shownNext;
        auto next = bell(shownNext);
        runTask(next->loadInitial());
        QTRY_COMPARE(shownNext, nextBell.isEmpty() ? QList<QList<qint64>>{} : QList<QList<qint64>>{nextBell});
    }

    void popupsWaitForTheUpdateCheckAndNotForAGoneBell() {
        QList<Notice> list = notices(1, 1);
        list[0].tags = {QStringLiteral("弹窗")};
        m_source.pages[1] = list;
        auto state = std::make_unique<NoticeButtonState>(&m_source, freshStorage());
        bool presented = false;
        state->waitForUpdateCheck = [this]() -> QCoro::Task<> {
            co_await awaitSignal(&m_source, &FakeNoticeSource::released);
        };
        state->presentPopups = [&presented](QList<Notice>) -> QCoro::Task<> {
            presented = true;
            co_return;
        };
        // The load task ends although the update check is still pending, so the pop-ups run apart
        // from it.
        runTask(state->loadInitial());
        QVERIFY(!presented);
        // The bell goes while its pop-ups wait. The signal then ends that wait, and processing
        // events gives a late showing the chance to reach `presented`.
        state.reset();
        m_source.release();
        QCoreApplication::processEvents();
        QVERIFY(!presented);
    }

    void resumeIsThrottledAndRefetchesAStaleCache() {
        FakeClock clock;
        m_source.pages[1] = notices(1, 5);
        m_source.pages[2] = notices(6, 5);
        NoticeButtonState state(&m_source, freshStorage(), &clock);
        runTask(state.loadInitial());
        runTask(state.loadMore());
        QCOMPARE(state.notices().size(), 10);

        // A fresh cache replaces the list and starts paging over.
        m_source.fresh = true;
        m_source.cache = NoticePage{notices(1, 5), 5, std::nullopt};
        LogCapture log;
        // The clock has not moved since the loads, yet this return refreshes: loading does not
        // start the 60 seconds, a resume does.
        state.onResumed();
        QTRY_COMPARE(state.notices().size(), 5);
        QCOMPARE(state.currentPage(), 1);
        QVERIFY(state.hasMore());
        QCOMPARE(m_source.asked.size(), 2);

        clock.advanceSeconds(30);
        state.onResumed();
        QVERIFY(log.contains(QStringLiteral("[NoticeButton] resumed 节流：距上次不足 60 秒，跳过")));

        // Past the throttle with the cache run out: asked anew, not forced.
        clock.advanceSeconds(31);
        // 30 + 31 = 61 seconds have passed since the refresh. The skipped return must not restart
        // the count, or these last 31 seconds would be too few.
        m_source.fresh = false;
        m_source.pages[1] = notices(20, 2);
        state.onResumed();
        QTRY_COMPARE(state.notices().size(), 2);
        QCOMPARE(m_source.asked.last(), (QPair<int, bool>{1, false}));
        QVERIFY(!state.hasMore());
    }

    // A bell given no clock reads no app-wide one: each return refreshes.
    void resumeWithoutAClockIsNotThrottled() {
        // Not advanced in this test, so a state that picked it up would see the second return
        // after 0 seconds and log the skip.
        FakeClock appWide;
        m_source.pages[1] = notices(1, 5);
        NoticeButtonState state(&m_source, freshStorage());
        runTask(state.loadInitial());
        LogCapture log;
        state.onResumed();
        state.onResumed();
        QVERIFY(!log.contains(QStringLiteral("[NoticeButton] resumed 节流：距上次不足 60 秒，跳过")));
    }
};

TELVO_TEST(NoticeButtonStateTest)
#include "NoticeButtonStateTest.moc"
