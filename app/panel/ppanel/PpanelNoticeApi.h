#pragma once

#include "models/NoticeRecords.h"
#include "panel/ppanel/PpanelBaseApi.h"

// The PPanel announcements, a page at a time: hidden ones dropped, pinned ones first, then newest.
class PpanelNoticeApi : public PpanelBaseApi {
public:
    explicit PpanelNoticeApi(NetworkService* network, TokenService* tokens);

    static constexpr int kPageSize = 5;

    QCoro::Task<ApiResult<NoticePage>> fetch(int page);

    static Notice parseNotice(const Json& obj);
    static NoticePage parsePage(const Json& data);
    // A PPanel flag: true/false, a number (0 is false), the texts "true"/"1"/"false"/"0" in any
    // case; anything else, absent or null gives `fallback`.
    static bool readFlag(const Json& obj, const char* key, bool fallback);
};
