#include "panel/ppanel/PpanelNoticeApi.h"

#include "base/JsonRead.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "net/HttpErrorTexts.h"

#include <algorithm>
#include <cmath>

PpanelNoticeApi::PpanelNoticeApi(NetworkService* network, TokenService* tokens)
    : PpanelBaseApi(network, tokens) {}

bool PpanelNoticeApi::readFlag(const Json& obj, const char* key, bool fallback) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return fallback;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number())
        return v->get<double>() != 0.0;
    if (v->is_string()) {
        const QString text = QString::fromStdString(v->get<std::string>()).toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    return fallback;
}

Notice PpanelNoticeApi::parseNotice(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("an announcement is not an object");
    Notice n;
    if (readFlag(obj, "pinned", false))
        n.tags.append(Notice::kPinnedTag);
    if (readFlag(obj, "popup", false))
        n.tags.append(Notice::kPopupTag);
    if (const Json* id = jsonread::member(obj, "id")) {
        if (!id->is_number())
            throw JsonFormatError("\"id\" is not a number");
        n.id = id->is_number_integer() ? id->get<qint64>() : jsonread::wholePart(id->get<double>());
    }
    if (const Json* title = jsonread::member(obj, "title"))
        n.title = jsonread::textForm(title);
    if (const Json* content = jsonread::member(obj, "content"))
        n.content = jsonread::textForm(content);
    n.show = readFlag(obj, "show", true);
    if (const Json* at = jsonread::member(obj, "created_at"))
        n.createdAt = toEpochSeconds(*at).value_or(0);
    if (const Json* at = jsonread::member(obj, "updated_at"))
        n.updatedAt = toEpochSeconds(*at).value_or(0);
    return n;
}

NoticePage PpanelNoticeApi::parsePage(const Json& data) {
    NoticePage page;
    if (!data.is_object())
        return page;
    if (const Json* total = jsonread::member(data, "total"); total && total->is_number())
        page.total =
            total->is_number_integer() ? total->get<qint64>() : jsonread::wholePart(total->get<double>());
    const Json* list = jsonread::member(data, "announcements");
    if (!list || !list->is_array())
        list = jsonread::member(data, "list");
    if (list && list->is_array()) {
        for (const Json& item : *list) {
            Notice n = parseNotice(item);
            if (n.show)
                page.notices.append(std::move(n));
        }
    }
    std::stable_sort(page.notices.begin(), page.notices.end(), [](const Notice& a, const Notice& b) {
        if (a.isPinned() != b.isPinned())
            return a.isPinned();
        return a.createdAt > b.createdAt;
    });
    return page;
}

QCoro::Task<ApiResult<NoticePage>> PpanelNoticeApi::fetch(int page) {
    return guarded<NoticePage>(
        QStringLiteral("[PpanelNoticeApi] fetch error: "), operationFailedText(currentMessages().opNotices()),
        [this, page]() -> QCoro::Task<ApiResult<NoticePage>> {
            const QString path =
                QStringLiteral("v1/public/announcement/list?page=%1&size=%2").arg(page).arg(kPageSize);
            const HttpResponse reply = co_await get(path);
            co_return parseResponse<NoticePage>(reply, &parsePage);
        });
}
