#include "panel/NoticeApi.h"

#include "base/Clock.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"
#include "net/UserAgentService.h"
#include "panel/ppanel/PpanelNoticeApi.h"
#include "panel/sspanel/SSPanelMetronBaseApi.h"
#include "session/TokenService.h"

#include <QRegularExpression>

namespace {

const QString kLog = QStringLiteral("[NoticeApi] ");

// Custom notices in front of the panel's.
void prependCustom(NoticePage& page, const QList<Notice>& custom) {
    if (custom.isEmpty())
        return;
    page.notices = custom + page.notices;
    page.total += custom.size();
    appLog(kLog + QStringLiteral("已拼接 %1 条自定义公告").arg(custom.size()));
}

NoticePage customOnly(const QList<Notice>& custom, std::optional<QString> panelError = std::nullopt) {
    NoticePage page;
    page.notices = custom;
    page.total = custom.size();
    page.panelError = std::move(panelError);
    return page;
}

// The servers answer {"data": [...], "total": n}: the total of every page stands beside the list.
std::optional<qint64> totalBesideData(const HttpResponse& reply) {
    const std::optional<Json>& body = reply.json();
    if (!body || !body->is_object())
        return std::nullopt;
    const auto total = body->find("total");
    if (total == body->end() || !total->is_number_integer())
        return std::nullopt;
    return total->get<qint64>();
}

bool startsLikeHtml(const QString& body) {
    const QString head = body.trimmed();
    return head.startsWith(QLatin1String("<!DOCTYPE")) || head.startsWith(QLatin1String("<html"));
}

} // namespace

// ---- cache ----

void NoticeCache::store(NoticePage page) {
    m_page = std::move(page);
    m_storedAtMs = Clock::instance()->nowMs();
}

bool NoticeCache::isFresh() const {
    if (!m_page || !m_storedAtMs)
        return false;
    const qint64 age = Clock::instance()->nowMs() - *m_storedAtMs;
    return age >= 0 && age < kFreshSeconds * 1000;
}

void NoticeCache::clear() {
    m_page.reset();
    m_storedAtMs.reset();
}

// ---- records ----

QString NoticeApi::failedText() {
    return operationFailedText(currentMessages().opNotices());
}

Notice NoticeApi::customNoticeToNotice(const ConfigNotice& custom) {
    Notice n;
    n.id = custom.id + kCustomIdOffset;
    n.title = custom.title;
    n.content = custom.content;
    n.show = custom.show;
    if (custom.popup)
        n.tags.append(Notice::kPopupTag);
    n.createdAt = custom.createdAt.value_or(Clock::instance()->nowMs() / 1000);
    n.updatedAt = n.createdAt;
    return n;
}

NoticePage NoticeApi::parseNoticePage(const Json& data, int page, const QList<Notice>& custom,
                                      std::optional<qint64> replyTotal) {
    NoticePage out;
    const Json* list = nullptr;
    std::optional<qint64> total = data.is_array() ? replyTotal : std::nullopt;
    if (data.is_object()) {
        list = jsonread::member(data, "data");
        if (list && !list->is_array())
            throw JsonFormatError("notice \"data\" is not a list");
        total = jsonread::optInt(data, "total");
    } else if (data.is_array()) {
        list = &data;
    }
    if (list) {
        for (const Json& item : *list)
            out.notices.append(Notice::fromTokenJson(item));
    }
    out.total = total.value_or(out.notices.size());
    if (page == 1)
        prependCustom(out, custom);
    return out;
}

Notice NoticeApi::parseSspanelNotice(const Json& obj) {
    Notice n;
    n.id = jsonread::optInt(obj, "id").value_or(0);
    n.content = jsonread::optText(obj, "content").value_or(QString());
    static const QRegularExpression heading(QStringLiteral("<h1[^>]*>(.+?)</h1>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const QRegularExpressionMatch m = heading.match(n.content);
    n.title =
        m.hasMatch() ? QString(m.captured(1)).remove(tag).trimmed() : currentMessages().noticeUntitled();
    const QString date = jsonread::optText(obj, "date").value_or(QString()).trimmed();
    qint64 at = Clock::instance()->nowMs() / 1000;
    if (!date.isEmpty()) {
        QString iso = date;
        if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
            iso[10] = QLatin1Char('T');
        const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODate);
        if (parsed.isValid())
            at = parsed.toSecsSinceEpoch();
        else
            appLog(kLog + QStringLiteral("Error: unreadable date \"%1\"").arg(date));
    }
    n.createdAt = at;
    n.updatedAt = at;
    return n;
}

// ---- fetching ----

NoticeApi::NoticeApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                     NoticeCache* cache)
    : TokenStyleApi(network, tokens, config), m_cache(cache) {}

QCoro::Task<ApiResult<NoticePage>> NoticeApi::fetchNotices(int page, bool forceRefresh) {
    const NoticesConfig notices = config().noticesConfig();
    QList<Notice> custom;
    for (const ConfigNotice& item : notices.items)
        custom.append(customNoticeToNotice(item));
    if (!notices.fetchFromPanel) {
        appLog(kLog + QStringLiteral("面板公告已禁用，仅返回 %1 条自定义公告").arg(custom.size()));
        NoticePage only = customOnly(custom);
        remember(only);
        co_return ApiResult<NoticePage>::success(only);
    }
    // Each task is made before it is awaited: g++ 12 mishandles temporaries inside co_await.
    const AppConfigService& app = config();
    QCoro::Task<ApiResult<NoticePage>> task = app.isSspanelMetron()
                                                  ? fetchSspanelNotices(custom, forceRefresh)
                                              : app.isPpanel() ? fetchPpanel(page, custom)
                                                               : fetchTokenStyle(page, forceRefresh, custom);
    ApiResult<NoticePage> result = co_await task;
    co_return result;
}

QCoro::Task<ApiResult<NoticePage>> NoticeApi::fetchPpanel(int page, QList<Notice> custom) {
    PpanelNoticeApi ppanel(network(), tokens());
    const ApiResult<NoticePage> fetched = co_await ppanel.fetch(page);
    if (!fetched.isSuccess())
        co_return fetched;
    try {
        NoticePage merged = *fetched.data();
        if (page == 1) {
            prependCustom(merged, custom);
            remember(merged);
        }
        co_return ApiResult<NoticePage>::success(merged);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("PPanel fetchNotices error: ") + errorText(e));
    }
    co_return ApiResult<NoticePage>::failure(failedText());
}

QCoro::Task<ApiResult<NoticePage>> NoticeApi::fetchTokenStyle(int page, bool forceRefresh,
                                                              QList<Notice> custom) {
    if (!forceRefresh && page == 1 && isCacheFresh()) {
        appLog(kLog + QStringLiteral("使用缓存的公告数据"));
        co_return ApiResult<NoticePage>::success(*cachedPage());
    }
    const QString logLine = kLog + QStringLiteral("fetchNotices error: ");
    std::function<QCoro::Task<ApiResult<NoticePage>>()> request =
        [this, page, custom]() -> QCoro::Task<ApiResult<NoticePage>> {
        const QString path =
            QStringLiteral("api/v1/user/notice/fetch?current=%1&pageSize=%2").arg(page).arg(kPageSize);
        const HttpResponse reply = co_await authedGet(path);
        co_return parseResponse<NoticePage>(reply, [&reply, page, custom](const Json& data) {
            return parseNoticePage(data, page, custom, totalBesideData(reply));
        });
    };
    QCoro::Task<ApiResult<NoticePage>> task = guarded<NoticePage>(logLine, request, failedText());
    ApiResult<NoticePage> result = co_await task;
    if (result.isSuccess() && page == 1) {
        remember(*result.data());
        appLog(kLog + QStringLiteral("已缓存 %1 条公告").arg(result.data()->notices.size()));
    }
    co_return result;
}

QCoro::Task<ApiResult<NoticePage>> NoticeApi::fetchSspanelNotices(QList<Notice> custom, bool forceRefresh) {
    if (!forceRefresh && isCacheFresh()) {
        appLog(kLog + QStringLiteral("SSPanel 使用缓存的公告数据"));
        co_return ApiResult<NoticePage>::success(*cachedPage());
    }
    const std::optional<QString> cookie = tokens()->cachedSessionCookie();
    try {
        appLog(kLog + QStringLiteral("SSPanel 拉取公告: /user/announcement?json=1"));
        appLog(kLog + QStringLiteral("SSPanel Cookie: ") + redactForLog(cookie.value_or(QString())));
        HttpHeaders headers;
        headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
        const QString agent = co_await UserAgentService::instance()->getUserAgent();
        headers.set(QStringLiteral("User-Agent"), agent);
        if (cookie && !cookie->isEmpty())
            headers.set(QStringLiteral("Cookie"), *cookie);
        NetworkConfig* settings = NetworkConfig::instance();
        const QString url =
            settings->apiBaseUrl() + settings->apiPathPrefix() + QStringLiteral("/user/announcement?json=1");
        // Redirects are not followed: the cookie goes to the configured site only.
        const HttpResponse reply = co_await network()->get(url, headers, false);
        appLog(kLog + QStringLiteral("SSPanel Response: %1").arg(reply.statusCode));
        const QString body = reply.text();
        if (startsLikeHtml(body) || SSPanelMetronBaseApi::isLoginRedirect(reply)) {
            appLog(kLog + QStringLiteral("SSPanel 返回了 HTML，可能未登录，回退到自定义公告"));
            co_return ApiResult<NoticePage>::success(customOnly(custom, sessionExpiredText()));
        }
        const std::optional<Json>& decoded = reply.json();
        if (!decoded || !decoded->is_object())
            throw std::runtime_error("the announcement reply is not a JSON object");
        const std::optional<qint64> ret = jsonread::optInt(*decoded, "ret");
        if (ret != 1) {
            appLog(kLog + QStringLiteral("SSPanel 返回 ret=%1, 回退到自定义公告")
                              .arg(ret ? QString::number(*ret) : QStringLiteral("null")));
            co_return ApiResult<NoticePage>::success(customOnly(custom, failedText()));
        }
        NoticePage page;
        if (const Json* anns = jsonread::member(*decoded, "Anns"); anns && anns->is_array()) {
            for (const Json& item : *anns) {
                if (item.is_object())
                    page.notices.append(parseSspanelNotice(item));
            }
        }
        appLog(kLog + QStringLiteral("SSPanel 面板公告数量: %1").arg(page.notices.size()));
        prependCustom(page, custom);
        page.total = page.notices.size();
        remember(page);
        appLog(kLog + QStringLiteral("SSPanel 已缓存 %1 条公告").arg(page.notices.size()));
        co_return ApiResult<NoticePage>::success(page);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("SSPanel fetchNotices error: ") + errorText(e));
    } catch (...) {
        appLog(kLog + QStringLiteral("SSPanel fetchNotices error: unknown error"));
    }
    co_return ApiResult<NoticePage>::success(customOnly(custom, failedText()));
}
