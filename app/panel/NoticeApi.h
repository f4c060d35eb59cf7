#pragma once

#include "base/AppWide.h"
#include "config/ContentSections.h"
#include "models/NoticeRecords.h"
#include "panel/tokenstyle/TokenStyleApi.h"

#include <optional>

// The latest first page of notices, fresh for 30 minutes; the bell reads it before asking anew.
// Forgotten at sign-out and when the panel changes, so one account's or panel's notices never
// show for another.
class NoticeCache : public AppWide<NoticeCache> {
public:
    static constexpr qint64 kFreshSeconds = 1800;

    void store(NoticePage page);
    // A store time ahead of the clock (the clock was set back) does not count as fresh.
    bool isFresh() const;
    const std::optional<NoticePage>& page() const { return m_page; }
    void clear();

private:
    std::optional<NoticePage> m_page;
    std::optional<qint64> m_storedAtMs;
};

// The notices of every dialect (token style, PPanel through its client, the SSPanel-Metron
// announcement page), with the custom notices of the app configuration in front of page 1.
class NoticeApi : public TokenStyleApi {
public:
    // The network and token services are required. Without a cache nothing is kept: every fetch
    // asks the panel (a cache of its own would outlive the session it belongs to).
    NoticeApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
              NoticeCache* cache = nullptr);

    static constexpr int kPageSize = 5;
    static constexpr qint64 kCustomIdOffset = 100000;
    // What the user sees when the notices cannot be fetched, in the current locale.
    static QString failedText();

    // `page` from 1.
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int page = 1, bool forceRefresh = false);
    bool isCacheFresh() const { return m_cache && m_cache->isFresh(); }
    std::optional<NoticePage> cachedPage() const { return m_cache ? m_cache->page() : std::nullopt; }

    // The creation time falls back to now, taken at each conversion.
    static Notice customNoticeToNotice(const ConfigNotice& custom);
    // The token-style page ("data" of the reply), custom notices in front of page 1. A list comes
    // with the reply's own "total" beside it, which counts every page.
    static NoticePage parseNoticePage(const Json& data, int page, const QList<Notice>& custom,
                                      std::optional<qint64> replyTotal = std::nullopt);
    static Notice parseSspanelNotice(const Json& obj);

private:
    void remember(const NoticePage& page) {
        if (m_cache)
            m_cache->store(page);
    }
    QCoro::Task<ApiResult<NoticePage>> fetchPpanel(int page, QList<Notice> custom);
    QCoro::Task<ApiResult<NoticePage>> fetchTokenStyle(int page, bool forceRefresh, QList<Notice> custom);
    QCoro::Task<ApiResult<NoticePage>> fetchSspanelNotices(QList<Notice> custom, bool forceRefresh);
    NoticeCache* m_cache;
};
