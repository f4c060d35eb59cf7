#include "panel/sspanel/SSPanelMetronBaseApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"

namespace {

const QString kBase = QStringLiteral("[SSPanelMetronBaseApi] ");
constexpr int kMaxRedirects = 4;

bool hostWithin(const QString& host, const QString& domain) {
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

QString fieldText(const Json& value) {
    return logText(value);
}

} // namespace

QString sspanelEmptyReplyText() {
    return currentMessages().emptyReply();
}

SspanelHopRule sspanelHopRule(const QUrl& first, const QUrl& current, const QUrl& next) {
    const QString firstHost = first.host().toLower();
    const QString nextHost = next.host().toLower();
    const bool toPlain = next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
    const bool fromTls = first.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
                         current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    SspanelHopRule rule;
    rule.keepCookie = !firstHost.isEmpty() && hostWithin(nextHost, firstHost) && !(fromTls && toPlain);
    rule.keepCustomHeaders = !firstHost.isEmpty() && nextHost == firstHost;
    return rule;
}

QString redactForLog(const QString& text) {
    return text.isEmpty() ? QStringLiteral("null") : redaction::kRedacted;
}

SSPanelMetronBaseApi::SSPanelMetronBaseApi(NetworkService* network, TokenService* tokens)
    : m_network(network), m_tokens(tokens) {
    if (!m_network || !m_tokens)
        qFatal("SSPanelMetronBaseApi: built without a network or token service");
}

NetworkService* SSPanelMetronBaseApi::network() const {
    return m_network;
}

TokenService* SSPanelMetronBaseApi::tokens() const {
    return m_tokens;
}

QString SSPanelMetronBaseApi::prefixPath(const QString& path) const {
    const QString p = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    const QString prefix = NetworkConfig::instance()->apiPathPrefix();
    if (!prefix.isEmpty() && !p.startsWith(prefix + QLatin1Char('/')) && p != prefix)
        return prefix + p;
    return p;
}

QString SSPanelMetronBaseApi::requestUrl(const QString& path) const {
    return NetworkConfig::instance()->apiBaseUrl() + prefixPath(path);
}

std::optional<QString> SSPanelMetronBaseApi::sessionCookie() const {
    const auto cookie = tokens()->cachedSessionCookie();
    if (!cookie || cookie->isEmpty())
        return std::nullopt;
    return cookie;
}

HttpHeaders SSPanelMetronBaseApi::headers(const HttpHeaders& extra, bool withSession) const {
    HttpHeaders h{{QStringLiteral("Accept"), QStringLiteral("application/json")},
                  {QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")},
                  {QStringLiteral("User-Agent"), SessionHooks::instance()->userAgent()}};
    if (withSession) {
        if (const auto cookie = sessionCookie())
            h.set(QStringLiteral("Cookie"), *cookie);
    }
    const HttpHeaders custom = NetworkConfig::instance()->customHeadersForAll();
    if (!custom.isEmpty()) {
        h.merge(custom);
        appLog(kBase + QStringLiteral("📋 注入自定义请求头(scope=all): ") +
               custom.names().join(QStringLiteral(", ")));
    }
    h.merge(extra);
    return h;
}

void SSPanelMetronBaseApi::logRequest(const QString& method, const QString& url, const HttpHeaders& headers,
                                      const Json* fields) const {
    appLog(kBase + method + QLatin1Char(' ') + redactUrlSecrets(url));
    appLog(kBase + QStringLiteral("Headers: ") + redactHeaders(headers));
    if (fields)
        appLog(kBase + QStringLiteral("Data: ") + redactSensitiveFields(*fields));
}

QCoro::Task<HttpResponse> SSPanelMetronBaseApi::get(QString path, HttpHeaders extra) {
    QUrl url(requestUrl(path));
    const QUrl first = url;
    const HttpHeaders requestHeaders = headers(extra);
    const QStringList customNames = NetworkConfig::instance()->customHeadersForAll().names();
    logRequest(QStringLiteral("GET"), url.toString(), requestHeaders, nullptr);
    HttpHeaders hop = requestHeaders;
    HttpResponse reply;
    for (int followed = 0;; ++followed) {
        reply = co_await network()->get(url.toString(), hop, false);
        if (reply.statusCode < 300 || reply.statusCode > 399 || isLoginRedirect(reply))
            break;
        const QString location = reply.header(QStringLiteral("location")).trimmed();
        if (location.isEmpty() || followed >= kMaxRedirects)
            break;
        const QUrl next = url.resolved(QUrl(location));
        if (!next.isValid() || next.host().isEmpty())
            break;
        // Decided afresh at each hop from the request's own headers.
        const SspanelHopRule rule = sspanelHopRule(first, url, next);
        hop = requestHeaders;
        if (!rule.keepCookie)
            hop.removeIgnoringCase(QStringLiteral("Cookie"));
        if (!rule.keepCustomHeaders) {
            for (const QString& name : customNames) {
                if (!extra.contains(name))
                    hop.remove(name);
            }
        }
        url = next;
        appLog(kBase + QStringLiteral("↪️ 跟随重定向: ") + redactUrlSecrets(url.toString()));
    }
    appLog(kBase + QStringLiteral("Response: %1").arg(reply.statusCode));
    co_return reply;
}

QCoro::Task<HttpResponse> SSPanelMetronBaseApi::post(QString path, Json fields) {
    const QString url = requestUrl(path);
    const HttpHeaders h = headers();
    logRequest(QStringLiteral("POST"), url, h, &fields);
    const HttpResponse reply = co_await network()->postFormData(url, fields, h);
    appLog(kBase + QStringLiteral("Response: %1").arg(reply.statusCode));
    co_return reply;
}

QByteArray SSPanelMetronBaseApi::encodePutBody(const Json& fields) {
    if (!fields.is_object())
        return {};
    QByteArrayList pairs;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        pairs.append(QUrl::toPercentEncoding(QString::fromStdString(it.key()), "!*'()") + '=' +
                     QUrl::toPercentEncoding(fieldText(it.value()), "!*'()"));
    }
    return pairs.join('&');
}

QCoro::Task<HttpResponse> SSPanelMetronBaseApi::put(QString path, Json fields) {
    const QString url = requestUrl(path);
    const HttpHeaders h = headers();
    logRequest(QStringLiteral("PUT"), url, h, &fields);
    const HttpResponse reply =
        co_await network()->putText(url, QString::fromLatin1(encodePutBody(fields)), h, false);
    appLog(kBase + QStringLiteral("Response: %1").arg(reply.statusCode));
    co_return reply;
}

bool SSPanelMetronBaseApi::isLoginRedirect(const HttpResponse& reply) {
    if (reply.statusCode < 300 || reply.statusCode > 399)
        return false;
    const QString location = reply.header(QStringLiteral("location")).trimmed();
    if (location.isEmpty())
        return false;
    const QUrl target(location);
    return target.isValid() && target.path().toLower().contains(QLatin1String("/auth/login"));
}

bool SSPanelMetronBaseApi::isBareSessionLoss(const HttpResponse& reply) {
    // The JSON routes of the panel answer a lost session with 200 {"ret": -1} and no text.
    if (reply.statusCode != 200)
        return false;
    const auto& doc = reply.json();
    if (!doc || !doc->is_object())
        return false;
    const auto ret = doc->find("ret");
    if (ret == doc->end() || !ret->is_number_integer() || ret->get<qint64>() != -1)
        return false;
    const auto msg = doc->find("msg");
    return msg == doc->end() || msg->is_null();
}

bool SSPanelMetronBaseApi::checkSession(const HttpResponse& reply) const {
    if (!isLoginRedirect(reply) && reply.statusCode != 401 && !isBareSessionLoss(reply))
        return false;
    // Overlapping calls that meet the same lost session tell the user once.
    if (tokens()->claimSessionLossReport()) {
        appLog(kBase + QStringLiteral("⚠️ 会话已失效（HTTP %1），广播 tokenExpired")
                           .arg(reply.statusCode));
        SubscriptionEventBus::instance()->fire(SubscriptionEventType::tokenExpired, sessionExpiredText());
    }
    return true;
}

bool SSPanelMetronBaseApi::isCloudflareChallenge(const HttpResponse& reply) {
    return ::isCloudflareChallenge(reply);
}

bool SSPanelMetronBaseApi::isHtmlPage(const QString& body) {
    qsizetype i = 0;
    while (i < body.size() && body.at(i).isSpace())
        ++i;
    const QStringView rest = QStringView(body).mid(i);
    return rest.startsWith(QLatin1String("<!DOCTYPE")) || rest.startsWith(QLatin1String("<html"));
}

QString SSPanelMetronBaseApi::httpStatusMessage(int status) {
    switch (status) {
    case 403:
        return currentMessages().httpAccessRefused403();
    case 301:
    case 302:
    case 307:
    case 308:
        // Not a status this panel family names: the general "request failed" text as before.
        return currentMessages().httpRequestFailed(QString::number(status));
    default:
        return friendlyHttpErrorMessage(status);
    }
}

std::optional<QString> SSPanelMetronBaseApi::extractCookies(const HttpResponse& reply) {
    if (!reply.hasHeader(QStringLiteral("set-cookie")))
        return std::nullopt;
    static const QStringList wanted{"phpsessid", "uid", "email", "key", "ip", "expire_in"};
    QList<QPair<QString, QString>> pairs;
    for (const QString& rawPiece : reply.header(QStringLiteral("set-cookie")).split(QLatin1Char(','))) {
        const QString first = rawPiece.trimmed().section(QLatin1Char(';'), 0, 0).trimmed();
        const qsizetype eq = first.indexOf(QLatin1Char('='));
        if (eq < 1)
            continue;
        QString name = first.left(eq).trimmed();
        const QString value = first.mid(eq + 1).trimmed();
        const QString lower = name.toLower();
        if (!wanted.contains(lower))
            continue;
        if (lower == QLatin1String("phpsessid"))
            name = QStringLiteral("PHPSESSID");
        bool replaced = false;
        for (auto& pair : pairs) {
            if (pair.first.toLower() == lower) {
                pair.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            pairs.append({name, value});
    }
    if (pairs.isEmpty())
        return std::nullopt;
    QStringList parts;
    for (const auto& [name, value] : pairs)
        parts.append(name + QLatin1Char('=') + value);
    const QString cookie = parts.join(QStringLiteral("; "));
    appLog(kBase + QStringLiteral("Extracted cookies: ") + redactForLog(cookie));
    return cookie;
}

QString SSPanelMetronBaseApi::replyHeadersForLog(const HttpResponse& reply) {
    QStringList parts;
    for (auto it = reply.headers.begin(); it != reply.headers.end(); ++it)
        parts.append(it.key() + QStringLiteral(": ") +
                     (it.key() == QLatin1String("set-cookie") ? redaction::kRedacted : it.value()));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

Json SSPanelMetronBaseApi::decodeObject(const HttpResponse& reply) {
    const auto& doc = reply.json();
    if (!doc)
        throw std::runtime_error("reply is not JSON");
    if (!doc->is_object())
        throw std::runtime_error("reply is not a JSON object");
    return *doc;
}

SSPanelMetronBaseApi::TableVerdict
SSPanelMetronBaseApi::judgeTable(const HttpResponse& reply, const QString& htmlText,
                                 const std::function<void(const Json&)>& row) const {
    TableVerdict v;
    if (checkSession(reply)) {
        v.kind = TableVerdict::expired;
        return v;
    }
    if (reply.statusCode != 200) {
        v.message = httpStatusMessage(reply.statusCode);
        return v;
    }
    const QString body = reply.text();
    if (body.isEmpty()) {
        v.message = sspanelEmptyReplyText();
        return v;
    }
    if (isHtmlPage(body)) {
        v.message = htmlText;
        return v;
    }
    const Json doc = decodeObject(reply);
    if (doc.contains("error")) {
        const Json& error = doc["error"];
        if (!error.is_null() && !error.is_object())
            throw JsonFormatError("\"error\" is not an object");
        const auto message = error.is_object() ? jsonread::optText(error, "message") : std::nullopt;
        v.message = message.value_or(currentMessages().requestFailedPlain());
        return v;
    }
    v.kind = TableVerdict::ok;
    const Json* rows = jsonread::member(doc, "data");
    if (!rows)
        return v;
    if (!rows->is_array())
        throw JsonFormatError("\"data\" is not a list");
    v.hadData = true;
    for (const Json& r : *rows)
        row(r);
    return v;
}

SSPanelMetronBaseApi::ReplyVerdict
SSPanelMetronBaseApi::judge(const HttpResponse& reply, const std::optional<QString>& dataKey,
                            bool requireLogin, const std::function<void(const Json*)>& consume) const {
    try {
        if (isCloudflareChallenge(reply))
            return {ReplyVerdict::failed, cloudflareChallengeText()};
        if (checkSession(reply))
            return {ReplyVerdict::expired, std::nullopt};
        if (reply.statusCode != 200)
            return {ReplyVerdict::failed, httpStatusMessage(reply.statusCode)};
        const QString body = reply.text();
        if (body.isEmpty())
            return {ReplyVerdict::failed, sspanelEmptyReplyText()};
        if (isHtmlPage(body))
            return {ReplyVerdict::failed, currentMessages().serverSentWebPageCheckConfig()};
        const Json doc = decodeObject(reply);
        const auto ret = jsonread::optInt(doc, "ret");
        const auto msg = jsonread::optText(doc, "msg");
        if (ret && *ret == 1) {
            const Json* payload = nullptr;
            if (dataKey) {
                const auto it = doc.find(dataKey->toStdString());
                payload = it == doc.end() ? nullptr : &*it;
            } else {
                const auto it = doc.find("data");
                payload = it != doc.end() && !it->is_null() ? &*it : &doc;
            }
            consume(payload);
            return {ReplyVerdict::ok, msg};
        }
        if (requireLogin)
            return {ReplyVerdict::soft, msg.value_or(sessionExpiredText())};
        return {ReplyVerdict::failed, msg.value_or(currentMessages().requestFailedPlain())};
    } catch (const std::exception& e) {
        appLog(kBase + QStringLiteral("Parse error: ") + errorText(e));
    }
    return {ReplyVerdict::failed, currentMessages().invalidDataFormat()};
}
