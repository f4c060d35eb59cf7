#include "net/BaseApi.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/Middleware.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"

#include <QRegularExpression>

namespace {
const QString kBa = QStringLiteral("[BaseApi] ");

QString cut(const QString& text) {
    return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text;
}

// A large document is not walked for the log: the log keeps only its first 200 characters anyway.
bool logsWholeBody(const HttpResponse& response) {
    return response.body.size() <= kLoggedBodyBytes;
}

std::optional<QString> memberText(const Json& j, const char* key) {
    if (!j.is_object())
        throw std::runtime_error(std::string("member lookup on a non-object: ") + key);
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    return logText(*it);
}

QString invalidDataText(const std::optional<QString>& operation) {
    return withOperation(operation, currentMessages().invalidDataFormat());
}

// Registers the path of a call made without the session for as long as the call runs, so that a
// 401 on it (a wrong password, a refused registration) ends no session even when the middleware
// has encrypted the path.
class SessionlessCall {
public:
    SessionlessCall(NetworkService* network, const QString& sentPath, bool sessionless)
        : m_network(network), m_path(sessionless ? BaseApi::stripVersionPrefix(sentPath) : QString()) {
        if (!m_path.isEmpty())
            m_network->addSessionlessPath(m_path);
    }
    ~SessionlessCall() {
        if (!m_path.isEmpty())
            m_network->removeSessionlessPath(m_path);
    }
    SessionlessCall(const SessionlessCall&) = delete;
    SessionlessCall& operator=(const SessionlessCall&) = delete;

private:
    NetworkService* m_network;
    QString m_path;
};

bool isNginxBlock(const HttpResponse& r) {
    return (r.statusCode == 401 || r.statusCode == 403) && !isJsonResponse(r) &&
           r.text().toLower().contains(QLatin1String("nginx"));
}
} // namespace

bool replyProvesNotActed(const HttpResponse& r) {
    return r.statusCode == 404 || r.statusCode == 405 || isCdnErrorPage(r) || isNginxBlock(r) ||
           isCloudflareChallenge(r);
}

BaseApi::BaseApi(NetworkService* network) : m_network(network) {
    if (!m_network)
        qFatal("BaseApi: built without a network service");
}

QCoro::Task<QString> BaseApi::userAgent() {
    const QString agent = co_await SessionHooks::instance()->getUserAgent();
    co_return agent;
}

QCoro::Task<HttpHeaders> BaseApi::headers(bool withAuth, HttpHeaders extraHeaders,
                                          std::optional<QString> iv) {
    NetworkConfig* config = NetworkConfig::instance();
    HttpHeaders h{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                  {QStringLiteral("Accept"), QStringLiteral("application/json")}};
    const QString agent = co_await userAgent();
    h.set(QStringLiteral("User-Agent"), agent);
    if (Middleware::isEnabled(config->middlewareKey()) && iv) {
        h.set(QStringLiteral("X-IV"), *iv);
        appLog(QStringLiteral("[Middleware] X-IV: ") + *iv);
    }
    if (config->panelType() == QLatin1String("ppanel"))
        h.set(QStringLiteral("Login-Type"), QStringLiteral("desktop"));
    if (withAuth)
        h.merge(SessionHooks::instance()->authHeaders());
    const HttpHeaders custom = config->customHeadersForAll();
    if (!custom.isEmpty()) {
        h.merge(custom);
        appLog(kBa + QStringLiteral("📋 注入自定义请求头(scope=all): ") +
               custom.names().join(QStringLiteral(", ")));
    }
    if (withAuth)
        h.merge(extraHeaders);
    co_return h;
}

QCoro::Task<HttpHeaders> BaseApi::jsonHeaders(HttpHeaders extraHeaders, std::optional<QString> iv) {
    HttpHeaders h = co_await headers(true, std::move(extraHeaders), std::move(iv));
    co_return h;
}

QCoro::Task<HttpHeaders> BaseApi::plainHeaders(std::optional<QString> iv) {
    HttpHeaders h = co_await headers(false, HttpHeaders(), std::move(iv));
    co_return h;
}

QString BaseApi::apiPathPrefix() const {
    NetworkConfig* config = NetworkConfig::instance();
    const QString configured = config->apiPathPrefix();
    if (!configured.isEmpty())
        return configured;
    const QString type = config->panelType();
    if (type == QLatin1String("ppanel"))
        return QStringLiteral("/v1");
    if (type == QLatin1String("sspanelMetron"))
        return QString();
    return QStringLiteral("/api/v1");
}

QString BaseApi::stripVersionPrefix(const QString& apiPath) {
    QString path = apiPath.startsWith('/') ? apiPath.mid(1) : apiPath;
    for (const char* prefix : {"api/v1/", "api/v2/", "v1/", "v2/"}) {
        if (path.startsWith(QLatin1String(prefix)))
            return path.mid(int(qstrlen(prefix)));
    }
    return path;
}

QString BaseApi::buildUrl(const QString& apiPath) const {
    NetworkConfig* config = NetworkConfig::instance();
    QString base = config->apiBaseUrl();
    if (base.endsWith('/'))
        base.chop(1);
    const QString path = apiPath.startsWith('/') ? apiPath : '/' + apiPath;
    const QString mwPath = config->middlewarePath();
    if (Middleware::isEnabled(config->middlewareKey()) && !mwPath.isEmpty() && path.startsWith(mwPath))
        return base + path;
    const QString stripped = stripVersionPrefix(path);
    const QString prefix = apiPathPrefix();
    QString tail = prefix.isEmpty() ? '/' + stripped : prefix + '/' + stripped;
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    tail.replace(slashes, QStringLiteral("/"));
    return base + tail;
}

QCoro::Task<HttpResponse> BaseApi::get(QString apiPath, HttpHeaders extraHeaders, bool withAuth) {
    const Middleware::PreparedPath prepared = Middleware::preparePath(apiPath);
    // (co_await kept out of conditional expressions: GCC 12 miscompiles those.)
    HttpHeaders h;
    if (withAuth)
        h = co_await jsonHeaders(extraHeaders, prepared.iv);
    else
        h = co_await plainHeaders(prepared.iv);
    NetworkService* network = m_network;
    const SessionlessCall sessionless(network, prepared.path,
                                      !withAuth || NetworkService::isSignInOrGuestUrl(apiPath));
    SendFunction send = [network](QString url, HttpHeaders hs) { return network->get(url, hs); };
    HttpResponse reply = co_await sendWithFailover(send, h, QStringLiteral("GET"), prepared.path);
    co_return reply;
}

QCoro::Task<HttpResponse> BaseApi::post(QString apiPath, Json body, bool withAuth, Repeatable repeatable) {
    const Middleware::PreparedPath prepared = Middleware::preparePath(apiPath);
    HttpHeaders h;
    if (withAuth)
        h = co_await jsonHeaders(HttpHeaders(), prepared.iv);
    else
        h = co_await plainHeaders(prepared.iv);
    NetworkService* network = m_network;
    const SessionlessCall sessionless(network, prepared.path,
                                      !withAuth || NetworkService::isSignInOrGuestUrl(apiPath));
    SendFunction send = [network, body, repeatable](QString url, HttpHeaders hs) {
        return network->post(url, body, hs, repeatable);
    };
    HttpResponse reply =
        co_await sendWithFailover(send, h, QStringLiteral("POST"), prepared.path, body, repeatable);
    co_return reply;
}

QCoro::Task<HttpResponse> BaseApi::sendWithFailover(SendFunction send, HttpHeaders headers, QString method,
                                                    QString apiPath, std::optional<Json> data,
                                                    Repeatable repeatable) {
    NetworkConfig* config = NetworkConfig::instance();
    const int n = int(config->apiUrls().size());
    const int attempts = qBound(0, n - 1, 4) + 1;
    const QString start = config->apiBaseUrl();
    const bool idempotent = maySendAgain(method, repeatable);
    QStringList routeFailed;
    const QString tag = QStringLiteral("[BaseApi.%1] ").arg(method);
    auto putStartBack = [&]() {
        if (config->apiBaseUrl() != start) {
            appLog(kBa + QStringLiteral("所有端点均失败，复位到起点: ") + start);
            config->resetApiEndpoint(start);
        }
    };

    for (int j = 0; j < attempts; ++j) {
        const bool last = j == attempts - 1;
        const QString current = config->apiBaseUrl();
        const QString url = buildUrl(apiPath);
        appLog(tag + QStringLiteral("URL: ") + redactUrlSecrets(url) +
               (j > 0 ? QStringLiteral(" (重试 #%1)").arg(j) : QString()));
        appLog(tag + QStringLiteral("Headers: ") + redactHeaders(headers));
        if (data)
            appLog(tag + QStringLiteral("Data: ") + redactLogMap(*data));

        HttpResponse reply;
        try {
            reply = co_await send(url, headers);
        } catch (const NetworkError& e) {
            // Another endpoint only when this one never saw a request that must not run twice.
            const bool mayRetry = idempotent || !e.mayHaveReachedServer();
            std::optional<QString> next;
            if (!last && n >= 2 && mayRetry)
                next = config->switchToNextApiEndpoint();
            if (next) {
                appLog(kBa +
                       QStringLiteral("⚠️ 连接失败 (%1)，自动切换到: %2").arg(e.text(), *next));
                continue;
            }
            if (config->apiBaseUrl() != start)
                config->resetApiEndpoint(start);
            throw;
        }

        if (reply.statusCode == 401 && !reply.unauthorizedReported && m_network->endsSessionOn401(reply)) {
            appLog(kBa + QStringLiteral("⚠️ 收到 401 未授权，通知登录过期"));
            m_network->reportUnauthorized(reply);
        }

        const EndpointFailure failure = classifyEndpointFailure(reply);
        if (failure.kind == EndpointFailureKind::none) {
            for (const auto& failed : routeFailed) {
                if (!failed.isEmpty())
                    config->markRecentFailure(failed);
            }
            if (isCloudflareChallenge(reply))
                appLog(kBa + QStringLiteral("⚠️ 检测到 Cloudflare 5秒盾"));
            co_return reply;
        }
        if (failure.kind == EndpointFailureKind::host) {
            if (!current.isEmpty())
                config->markRecentFailure(current);
        } else {
            routeFailed.append(current);
        }
        std::optional<QString> next;
        if (!last && n >= 2 && (idempotent || replyProvesNotActed(reply)))
            next = config->switchToNextApiEndpoint();
        if (next) {
            appLog(kBa +
                   QStringLiteral("⚠️ 端点故障 (%1)，已切换到: %2").arg(failure.reason, *next));
            continue;
        }
        putStartBack();
        co_return reply;
    }
    // Not reached: the last attempt always returns or throws.
    throw NetworkError(networkErrorText());
}

Json BaseApi::decodeJson(const HttpResponse& response) const {
    const std::optional<Json>& parsed = response.json();
    if (!parsed) {
        appLog(kBa +
               QStringLiteral("JSON decode error: not valid JSON (%1 bytes)").arg(response.body.size()));
        throw std::runtime_error("Invalid JSON response");
    }
    return *parsed;
}

QString BaseApi::conversionFailure(int status, const std::optional<QString>& operation,
                                   const std::exception& e) {
    appLog(kBa + QStringLiteral("Parse response error: ") + errorText(e));
    if (status < 200 || status > 299)
        return friendlyHttpErrorMessage(status, operation);
    return invalidDataText(operation);
}

ParsedReply BaseApi::parseReply(const HttpResponse& response, const std::optional<QString>& operation) const {
    const int s = response.statusCode;
    if (isCloudflareChallenge(response)) {
        appLog(kBa + QStringLiteral("Cloudflare Challenge detected in parseResponse (HTTP %1)").arg(s));
        return {false, {}, cloudflareChallengeText(), 503};
    }
    const bool isJson = isJsonResponse(response);
    if (isJson) {
        if (const std::optional<Json>& body = response.json(); body && logsWholeBody(response))
            appLog(kBa + QStringLiteral("Response Body: ") + cut(redactLogMap(*body)));
        else if (body)
            appLog(kBa + QStringLiteral("Response Body: (%1 bytes)").arg(response.body.size()));
        else
            appLog(kBa + QStringLiteral("Response Body (invalid JSON): ") + redactedReplyBody(response));
    } else if (s != 200) {
        appLog(kBa + QStringLiteral("Non-JSON Error Response (%1): ").arg(s) + redactedReplyBody(response));
    }
    const bool success = s >= 200 && s <= 299;
    if (success || isJson) {
        try {
            const Json j = decodeJson(response);
            if (s == 200) {
                if (j.is_object() && j.contains("data") && !j["data"].is_null())
                    return {true, j["data"], {}, s};
                return {true, j, {}, s};
            }
            if (s == 401 || s == 403)
                return {false, {}, memberText(j, "message").value_or(sessionExpiredText()), s};
            if (s == 422) {
                if (j.is_object() && j.contains("errors") && j["errors"].is_object() &&
                    !j["errors"].empty()) {
                    const Json& first = j["errors"].begin().value();
                    if (first.is_array() && !first.empty())
                        return {false, {}, logText(first.front()), s};
                }
                return {
                    false, {}, memberText(j, "message").value_or(currentMessages().validationFailed()), s};
            }
            return {false, {}, memberText(j, "message").value_or(friendlyHttpErrorMessage(s, operation)), s};
        } catch (const std::exception& e) {
            return {false, {}, conversionFailure(s, operation, e), s};
        }
    }
    const bool nginx = isNginxBlock(response);
    if (nginx)
        appLog(kBa + QStringLiteral("HTTP %1 nginx block detected").arg(s));
    const QString message = friendlyHttpErrorMessage(s, operation, nginx);
    appLog(kBa + QStringLiteral("HTTP %1 (non-JSON response): %2").arg(s).arg(message));
    return {false, {}, message, nginx ? 502 : s};
}

ApiResult<bool> BaseApi::parseBoolResponse(const HttpResponse& response,
                                           const std::optional<QString>& operation) const {
    const int s = response.statusCode;
    const bool success = s >= 200 && s <= 299;
    if (!success && !isJsonResponse(response))
        return ApiResult<bool>::failure(friendlyHttpErrorMessage(s, operation), s);
    try {
        const Json j = decodeJson(response);
        if (s == 200)
            return ApiResult<bool>::success(true);
        return ApiResult<bool>::failure(
            memberText(j, "message").value_or(friendlyHttpErrorMessage(s, operation)), s);
    } catch (const std::exception&) {
        return ApiResult<bool>::failure(
            success ? invalidDataText(operation) : friendlyHttpErrorMessage(s, operation), s);
    }
}
