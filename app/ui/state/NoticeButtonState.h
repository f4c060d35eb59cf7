#pragma once

#include "models/NoticeRecords.h"
#include "net/ApiResult.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class NoticeApi;
class NoticeStorage;

// Where the bell's notices come from: the panel's notice API and its first-page cache.
class NoticeSource {
public:
    virtual ~NoticeSource() = default;
    virtual QCoro::Task<ApiResult<NoticePage>> fetchNotices(int page, bool forceRefresh) = 0;
    virtual bool isCacheFresh() const = 0;
    virtual std::optional<NoticePage> cachedPage() const = 0;
};

class NoticeApiSource : public NoticeSource {
public:
    explicit NoticeApiSource(NoticeApi* api) : m_api(api) {}
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int page, bool forceRefresh) override;
    bool isCacheFresh() const override;
    std::optional<NoticePage> cachedPage() const override;

private:
    NoticeApi* m_api;
};

// The bell's notices: the first page (from the cache while it is fresh), the pages appended by
// load-more, the unread flag behind the red dot, and the refresh when the app comes back to the
// foreground, at most once a minute. One per shown bell; emits changed() after each change until
// it is disposed, and nothing after that.
class NoticeButtonState : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 5;
    static constexpr qint64 kResumeThrottleMs = 60'000;

    // `clock` spaces the refreshes on return (none: each return refreshes).
    NoticeButtonState(NoticeSource* source, NoticeStorage* storage, Clock* clock = nullptr,
                      QObject* parent = nullptr);
    ~NoticeButtonState() override;

    const QList<Notice>& notices() const { return m_notices; }
    bool anyUnread() const { return m_anyUnread; }
    bool isLoading() const { return m_isLoading; }
    int currentPage() const { return m_currentPage; }
    bool hasMore() const { return m_hasMore; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool popupsShown() const { return m_popupsShown; }
    void setPopupsShown() { m_popupsShown = true; }
    NoticeStorage* storage() const { return m_storage; }

    // Offered the notices of each first page that was loaded.
    std::function<void(const QList<Notice>&)> onFirstPage;

    // The pop-ups: whether one is shown once ever (else once per bell), the wait for the start-up
    // update check, and the dialog that pages through them (newest first) and completes when
    // closed. Unset, no pop-ups are shown.
    std::function<bool()> popupOnce;
    std::function<QCoro::Task<>()> waitForUpdateCheck;
    std::function<QCoro::Task<>(QList<Notice>)> presentPopups;
    // The notices tagged as pop-ups that are still due, in the list's order.
    QCoro::Task<QList<Notice>> duePopups(QList<Notice> notices);
    QCoro::Task<> showPopupNotices(QList<Notice> notices);

    QCoro::Task<> loadInitial();
    QCoro::Task<> loadNotices(bool forceRefresh = false);
    QCoro::Task<> loadMore();
    QCoro::Task<> refreshFromCache();
    QCoro::Task<> refreshUnread();
    // The app came back to the foreground.
    void onResumed();
    // Marks the notice read and recomputes the dot.
    QCoro::Task<> markRead(qint64 id);

    void dispose();
    bool isDisposed() const { return *m_disposed; }

signals:
    void changed();

private:
    QCoro::Task<bool> unreadAmong(const QList<Notice>& notices);
    void takeFirstPage(QList<Notice> notices, bool anyUnread);
    void offerFirstPage(const QList<Notice>& notices);

    NoticeSource* m_source;
    NoticeStorage* m_storage;
    Clock* m_clock;
    QList<Notice> m_notices;
    bool m_anyUnread = false;
    bool m_isLoading = true;
    int m_currentPage = 1;
    bool m_hasMore = true;
    bool m_isLoadingMore = false;
    bool m_popupsShown = false;
    std::optional<qint64> m_lastResumeMs;
    // Shared with running loads, so a load ending after disposal changes nothing.
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};
