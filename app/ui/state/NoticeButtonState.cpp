/*
 * Turns a cached or fetched page into the bell's list, unread flag and pop-ups. loadInitial and
 * refreshFromCache use the cache while it is fresh and otherwise fall back to loadNotices; these
 * paths meet in takeFirstPage, which restarts paging, while loadMore appends to the same list.
 * Coroutines that use members after a wait first copy the m_disposed pointer into their frame and
 * test it on waking, because the object may be gone by then. Pop-ups start detached from
 * offerFirstPage, so loading does not wait for the dialog to close.
 */
#include "ui/state/NoticeButtonState.h"

#include "ui/common/NoticeText.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "panel/NoticeApi.h"
#include "panel/NoticeStorage.h"

#include <QGuiApplication>

#include <algorithm>

#include <exception>

namespace {
QList<qint64> idsOf(const QList<Notice>& notices) {
    QList<qint64> ids;
    ids.reserve(notices.size());
    for (const Notice& n : notices)
        ids.append(n.id);
    return ids;
}

} // namespace

// Without an API this answers with a failure rather than throwing. As isCacheFresh and cachedPage
// then report no cache, loadInitial goes on to loadNotices, which ends with the loading flag
// cleared and an empty list.
QCoro::Task<ApiResult<NoticePage>> NoticeApiSource::fetchNotices(int page, bool forceRefresh) {
    if (!m_api)
        co_return ApiResult<NoticePage>::failure(QStringLiteral("no panel"));
    auto fetching = m_api->fetchNotices(page, forceRefresh);
    auto result = co_await std::move(fetching);
    co_return ApiResult<NoticePage>(result);
}
bool NoticeApiSource::isCacheFresh() const {
    return m_api && m_api->isCacheFresh();
}
std::optional<NoticePage> NoticeApiSource::cachedPage() const {
    return m_api ? m_api->cachedPage() : std::nullopt;
}

// qGuiApp is null when no GUI application runs; the state then works without refreshes on return
// unless onResumed is called directly.
NoticeButtonState::NoticeButtonState(NoticeSource* source, NoticeStorage* storage, Clock* clock,
                                     QObject* parent)
    : QObject(parent), m_source(source), m_storage(storage), m_clock(clock) {
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                onResumed();
        });
}

NoticeButtonState::~NoticeButtonState() {
    dispose();
}

// Runs once: the destructor calls it again after an explicit dispose. The flag is set through the
// shared pointer, so coroutines holding a copy see it even after this object is destroyed.
void NoticeButtonState::dispose() {
    if (*m_disposed)
        return;
    *m_disposed = true;
    if (qGuiApp)
        disconnect(qGuiApp, nullptr, this, nullptr);
}

// Reads `notices` only before the first suspension, to collect the ids, and touches no member
// after it. Callers therefore need only their own disposal check once it returns.
QCoro::Task<bool> NoticeButtonState::unreadAmong(const QList<Notice>& notices) {
    auto asking = m_storage->hasUnread(idsOf(notices));
    const bool unread = co_await std::move(asking);
    co_return unread;
}

// Replaces the list and drops pages appended by loadMore. A full page is taken as a sign of more:
// 5 notices set m_hasMore, 4 clear it. The unread flag is passed in, already computed, so list and
// dot change under one changed().
void NoticeButtonState::takeFirstPage(QList<Notice> notices, bool anyUnread) {
    // A first page always starts paging over, whether it came from the cache or the panel.
    m_hasMore = notices.size() >= kPageSize;
    m_currentPage = 1;
    m_notices = std::move(notices);
    m_anyUnread = anyUnread;
    m_isLoading = false;
    emit changed();
}

QCoro::Task<> NoticeButtonState::loadInitial() {
    const std::shared_ptr<bool> disposed = m_disposed;
    const std::optional<NoticePage> cached = m_source->isCacheFresh() ? m_source->cachedPage() : std::nullopt;
    if (!cached) {
        appLog(QStringLiteral("[NoticeButton] 无缓存，发起请求"));
        co_await loadNotices();
        co_return;
    }
    appLog(QStringLiteral("[NoticeButton] 使用缓存数据"));
    const bool unread = co_await unreadAmong(cached->notices);
    // The store's answer came after a wait; from here on members are used, so a disposed bell must
    // stop.
    if (*disposed)
        co_return;
    takeFirstPage(cached->notices, unread);
    offerFirstPage(cached->notices);
}

// Shows the loading state at once, then asks for page 1. A failed result or an exception clears
// the flag but leaves the previous notices and unread flag in place, so a failed refresh does not
// empty the bell.
QCoro::Task<> NoticeButtonState::loadNotices(bool forceRefresh) {
    const std::shared_ptr<bool> disposed = m_disposed;
    m_isLoading = true;
    m_currentPage = 1;
    m_hasMore = true;
    emit changed();
    try {
        auto fetching = m_source->fetchNotices(1, forceRefresh);
        const ApiResult<NoticePage> result = co_await std::move(fetching);
        if (*disposed)
            co_return;
        if (!result.isSuccess() || !result.data()) {
            m_isLoading = false;
            emit changed();
            co_return;
        }
        const QList<Notice> notices = result.data()->notices;
        const bool unread = co_await unreadAmong(notices);
        // Second check, because asking the store was another wait after the one for the panel.
        if (*disposed)
            co_return;
        takeFirstPage(notices, unread);
        offerFirstPage(notices);
    } catch (...) {
        // Logging needs no member, so it comes before the disposal check: the failure is recorded
        // even if the bell has gone.
        appLog(QStringLiteral("[NoticeButton] 加载公告失败: ") + errorText(std::current_exception()));
        if (*disposed)
            co_return;
        m_isLoading = false;
        emit changed();
    }
}

QCoro::Task<> NoticeButtonState::loadMore() {
    // One page at a time: a second call during a running one would ask for the same page number
    // again.
    if (m_isLoadingMore || !m_hasMore)
        co_return;
    const std::shared_ptr<bool> disposed = m_disposed;
    m_isLoadingMore = true;
    emit changed();
    // Only the local number advances here. m_currentPage follows once the page has arrived, so
    // after a failure the next call asks for the same page again.
    const int page = m_currentPage + 1;
    try {
        auto fetching = m_source->fetchNotices(page, true);
        const ApiResult<NoticePage> result = co_await std::move(fetching);
        if (*disposed)
            co_return;
        if (!result.isSuccess() || !result.data()) {
            m_isLoadingMore = false;
            emit changed();
            co_return;
        }
        // A source without paging answers every page with its whole list: keep only what is new,
        // and a page that brings nothing new ends the paging.
        const QList<qint64> known = idsOf(m_notices);
        int added = 0;
        for (const Notice& n : result.data()->notices) {
            if (known.contains(n.id))
                continue;
            m_notices.append(n);
            ++added;
        }
        m_currentPage = page;
        m_isLoadingMore = false;
        // Both conditions count. Five notices with two new ones keep paging open; five already
        // known end it, and so do three new ones, since the page is short.
        m_hasMore = added > 0 && result.data()->notices.size() >= kPageSize;
        emit changed();
        // Runs after the page is stored and announced, so if the store throws here the appended
        // notices stay and only the dot keeps its old value.
        co_await refreshUnread();
    } catch (...) {
        appLog(QStringLiteral("[NoticeButton] 加载更多失败: ") + errorText(std::current_exception()));
        if (*disposed)
            co_return;
        m_isLoadingMore = false;
        emit changed();
    }
}

QCoro::Task<> NoticeButtonState::refreshUnread() {
    const std::shared_ptr<bool> disposed = m_disposed;
    const bool unread = co_await unreadAmong(m_notices);
    if (*disposed)
        co_return;
    m_anyUnread = unread;
    emit changed();
}

// Unlike loadInitial, the cached path does not call offerFirstPage, so returning to the app with a
// fresh cache updates the list without raising pop-ups. The fallback through loadNotices does
// offer them.
QCoro::Task<> NoticeButtonState::refreshFromCache() {
    const std::shared_ptr<bool> disposed = m_disposed;
    const std::optional<NoticePage> cached = m_source->isCacheFresh() ? m_source->cachedPage() : std::nullopt;
    if (!cached) {
        // The cache ran out: ask anew (not forced), else the bell stays stale until a restart.
        co_await loadNotices();
        co_return;
    }
    const bool unread = co_await unreadAmong(cached->notices);
    if (*disposed)
        co_return;
    takeFirstPage(cached->notices, unread);
}

// The first return refreshes because no earlier time is stored. A skipped return does not move the
// stored time: after a refresh at 0 s, one at 40 s is skipped and one at 70 s refreshes.
void NoticeButtonState::onResumed() {
    if (*m_disposed)
        return;
    // Without a clock every return refreshes.
    const std::optional<qint64> now = m_clock ? std::optional(m_clock->nowMs()) : std::nullopt;
    if (m_lastResumeMs && now) {
        const qint64 elapsed = *now - *m_lastResumeMs;
        // A negative difference means the clock was set back; it counts as expired, else refreshes
        // would stop until the clock caught up.
        if (elapsed >= 0 && elapsed < kResumeThrottleMs) {
            appLog(QStringLiteral("[NoticeButton] resumed 节流：距上次不足 60 秒，跳过"));
            return;
        }
    }
    m_lastResumeMs = now;
    appLog(QStringLiteral("[NoticeButton] App resumed, refreshing data only..."));
    startDetached(QStringLiteral("[NoticeButton] 刷新公告失败: "),
                  [this, disposed = m_disposed]() -> QCoro::Task<> {
                      // Tested inside the task as well, so a run that begins after disposal leaves
                      // the state alone.
                      if (!*disposed)
                          co_await refreshFromCache();
                  });
}

// The write must finish before the unread flag is recomputed, or the store could still count this
// notice as unread.
QCoro::Task<> NoticeButtonState::markRead(qint64 id) {
    const std::shared_ptr<bool> disposed = m_disposed;
    auto marking = m_storage->markRead(id);
    co_await std::move(marking);
    if (*disposed)
        co_return;
    co_await refreshUnread();
}

// `notices` is captured by value below, because the pop-up task can outlive the caller's list.
void NoticeButtonState::offerFirstPage(const QList<Notice>& notices) {
    if (onFirstPage)
        onFirstPage(notices);
    if (!presentPopups)
        return;
    startDetached(QStringLiteral("[NoticeButton] 弹窗公告失败: "),
                  [this, disposed = m_disposed, notices]() -> QCoro::Task<> {
                      if (!*disposed)
                          co_await showPopupNotices(notices);
                  });
}

// Has two modes. Once ever, also the default when popupOnce is unset, asks the store about each
// tagged notice and skips read ones. Once per bell ignores the store: the first call returns all
// tagged notices, later calls none.
QCoro::Task<QList<Notice>> NoticeButtonState::duePopups(QList<Notice> notices) {
    const std::shared_ptr<bool> disposed = m_disposed;
    const bool once = popupOnce ? popupOnce() : true;
    QList<Notice> due;
    for (const Notice& n : notices) {
        if (!isPopupNotice(n))
            continue;
        if (once) {
            auto asking = m_storage->isRead(n.id);
            const bool read = co_await std::move(asking);
            // The bell may have gone while the store answered: nothing is due any more.
            if (*disposed)
                co_return QList<Notice>();
            if (read)
                continue;
        } else if (m_popupsShown) {
            continue;
        }
        due.append(n);
    }
    // Set after the loop, so one call can return several notices, and set even if none was tagged.
    // This mode never suspends above, so the member can be used without a disposal check.
    if (!once)
        m_popupsShown = true;
    co_return due;
}

QCoro::Task<> NoticeButtonState::showPopupNotices(QList<Notice> notices) {
    const std::shared_ptr<bool> disposed = m_disposed;
    QList<Notice> due = co_await duePopups(notices);
    // presentPopups is tested again because it may have been unset while the store answered.
    if (due.isEmpty() || *disposed || !presentPopups)
        co_return;
    if (waitForUpdateCheck) {
        auto waiting = waitForUpdateCheck();
        co_await std::move(waiting);
        if (*disposed)
            co_return;
    }
    // Stable, so notices with equal creation times keep the list's order.
    std::stable_sort(due.begin(), due.end(),
                     [](const Notice& a, const Notice& b) { return a.createdAt > b.createdAt; });
    auto presenting = presentPopups(due);
    co_await std::move(presenting);
}
