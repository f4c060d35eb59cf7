#pragma once

#include "base/Json.h"
#include "net/HttpTypes.h"
#include "panel/sspanel/SspanelResult.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <optional>

class NetworkService;
class TokenService;

// "The server sent an empty reply" in the current locale.
QString sspanelEmptyReplyText();

// Which request headers may follow a redirect from the first URL of a request to the next hop.
struct SspanelHopRule {
    bool keepCookie = false;
    bool keepCustomHeaders = false;
};
// The cookie goes only to the first host or its own subdomains (never a parent domain), and never
// from https to http; the custom headers of scope "all" only to the first host itself.
SspanelHopRule sspanelHopRule(const QUrl& first, const QUrl& current, const QUrl& next);

// The request layer of the SSPanel-Metron clients: form posts and AJAX reads of the panel site with
// the session cookie, the redirect loop of its GETs, the reply rules and the session-loss report.
// Clients hold no state beyond their collaborators; callers make one per operation.
class SSPanelMetronBaseApi {
public:
    // Both are required: a client never falls back to the app-wide ones.
    SSPanelMetronBaseApi(NetworkService* network, TokenService* tokens);
    virtual ~SSPanelMetronBaseApi() = default;

    // "/<path>", with the configured path prefix put in front unless the path already carries it.
    QString prefixPath(const QString& path) const;
    // The API base URL in use followed by prefixPath(path).
    QString requestUrl(const QString& path) const;
    std::optional<QString> sessionCookie() const;
    HttpHeaders headers(const HttpHeaders& extra = {}, bool withSession = true) const;

    // Follows at most 4 redirects itself; a redirect to the sign-in page comes back unfollowed.
    QCoro::Task<HttpResponse> get(QString path, HttpHeaders extra = {});
    // Fields as a JSON object in send order (values sent as text); null for no fields.
    QCoro::Task<HttpResponse> post(QString path, Json fields = Json());
    QCoro::Task<HttpResponse> put(QString path, Json fields);

    template <typename T>
    SspanelResult<T> parseResponse(const HttpResponse& reply, const std::function<T(const Json*)>& parser,
                                   const std::optional<QString>& dataKey = std::nullopt,
                                   bool requireLogin = false) const {
        std::optional<T> value;
        const ReplyVerdict v =
            judge(reply, dataKey, requireLogin, [&](const Json* payload) { value.emplace(parser(payload)); });
        switch (v.kind) {
        case ReplyVerdict::ok:
            return SspanelResult<T>::ok(std::move(*value), v.message);
        case ReplyVerdict::expired:
            return SspanelResult<T>::sessionExpired();
        case ReplyVerdict::soft:
            return SspanelResult<T>::sessionSoftFailure(v.message.value_or(QString()));
        case ReplyVerdict::failed:
            break;
        }
        return SspanelResult<T>::failure(v.message.value_or(QString()));
    }

    // A table reply of the panel's AJAX routes ({"data": [...]} or {"error": {"message"}}), after the
    // session, status, empty-body and HTML checks; each row is read with R::fromJson. `htmlText` is
    // the failure text for an HTML page; `hadData` tells whether the reply had a data list at all.
    // Raises on a malformed document (the caller logs it and answers its own failure text).
    template <typename R>
    SspanelResult<QList<R>> readTableReply(const HttpResponse& reply, const QString& htmlText,
                                           bool* hadData = nullptr) const {
        QList<R> rows;
        const TableVerdict v =
            judgeTable(reply, htmlText, [&rows](const Json& row) { rows.append(R::fromJson(row)); });
        if (hadData)
            *hadData = v.hadData;
        switch (v.kind) {
        case TableVerdict::ok:
            return SspanelResult<QList<R>>::ok(rows);
        case TableVerdict::expired:
            return SspanelResult<QList<R>>::sessionExpired();
        case TableVerdict::failed:
            break;
        }
        return SspanelResult<QList<R>>::failure(v.message);
    }

    // A lost session (redirect to the sign-in page, 401, or the bare {"ret": -1} of the JSON
    // routes) reports tokenExpired once per session and gives true.
    bool checkSession(const HttpResponse& reply) const;
    static bool isLoginRedirect(const HttpResponse& reply);
    static bool isBareSessionLoss(const HttpResponse& reply);
    static bool isCloudflareChallenge(const HttpResponse& reply);
    static bool isHtmlPage(const QString& body);
    static QString httpStatusMessage(int status);
    // The session cookie pairs of a sign-in reply joined with "; ", or none.
    static std::optional<QString> extractCookies(const HttpResponse& reply);
    // The reply headers for the log with the set-cookie value hidden.
    static QString replyHeadersForLog(const HttpResponse& reply);
    // Form-encoded PUT body: UTF-8 percent-encoding that keeps A-Z a-z 0-9 - _ . ! ~ * ' ( ).
    static QByteArray encodePutBody(const Json& fields);

    NetworkService* network() const;
    TokenService* tokens() const;

protected:
    // Decodes a reply body as a JSON object; raises on anything else.
    static Json decodeObject(const HttpResponse& reply);

private:
    struct TableVerdict {
        enum Kind { ok, failed, expired } kind = failed;
        QString message;
        bool hadData = false;
    };
    TableVerdict judgeTable(const HttpResponse& reply, const QString& htmlText,
                            const std::function<void(const Json&)>& row) const;
    struct ReplyVerdict {
        enum Kind { ok, failed, expired, soft } kind = failed;
        std::optional<QString> message;
    };
    ReplyVerdict judge(const HttpResponse& reply, const std::optional<QString>& dataKey, bool requireLogin,
                       const std::function<void(const Json*)>& consume) const;
    void logRequest(const QString& method, const QString& url, const HttpHeaders& headers,
                    const Json* fields) const;

    NetworkService* m_network;
    TokenService* m_tokens;
};

// "null" for no text, "[REDACTED]" otherwise: no part of a cookie reaches the log.
QString redactForLog(const QString& text);
