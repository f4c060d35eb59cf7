#pragma once

#include "base/Json.h"
#include "net/ApiResult.h"
#include "net/HttpTypes.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

class NetworkService;

// What a parse step hands the converter, or why it failed.
struct ParsedReply {
    bool ok = false;
    Json payload;
    QString message;
    int statusCode = 0;
};

// The base of the token-style and PPanel panel APIs: prepares a request (middleware path, headers,
// URL), sends it with failover over the configured API base URLs, logs every attempt with
// secrets removed, and turns the reply into an ApiResult.
class BaseApi {
public:
    // The network service is required: a panel client never falls back to an app-wide one.
    explicit BaseApi(NetworkService* network);
    virtual ~BaseApi() = default;

    QCoro::Task<HttpResponse> get(QString apiPath, HttpHeaders extraHeaders = {}, bool withAuth = true);
    // A POST goes to another endpoint after it may have reached one only when `repeatable` says so.
    QCoro::Task<HttpResponse> post(QString apiPath, Json body, bool withAuth = true,
                                   Repeatable repeatable = Repeatable::no);

    QCoro::Task<HttpHeaders> jsonHeaders(HttpHeaders extraHeaders = {},
                                         std::optional<QString> iv = std::nullopt);
    QCoro::Task<HttpHeaders> plainHeaders(std::optional<QString> iv = std::nullopt);
    QCoro::Task<QString> userAgent();

    QString buildUrl(const QString& apiPath) const;
    QString apiPathPrefix() const;
    static QString stripVersionPrefix(const QString& apiPath);

    using SendFunction = std::function<QCoro::Task<HttpResponse>(QString url, HttpHeaders headers)>;
    // Tries up to min(n, 5) base URLs; returns the last reply, or rethrows the last transport error.
    QCoro::Task<HttpResponse> sendWithFailover(SendFunction send, HttpHeaders headers, QString method,
                                               QString apiPath, std::optional<Json> data = std::nullopt,
                                               Repeatable repeatable = Repeatable::no);

    // Raises std::runtime_error("Invalid JSON response") when the body is not JSON.
    Json decodeJson(const HttpResponse& response) const;

    template <typename T>
    ApiResult<T> parseResponse(const HttpResponse& response, const std::function<T(const Json&)>& convert,
                               const std::optional<QString>& operation = std::nullopt) const {
        const ParsedReply parsed = parseReply(response, operation);
        if (!parsed.ok)
            return ApiResult<T>::failure(parsed.message, parsed.statusCode);
        try {
            return ApiResult<T>::success(convert(parsed.payload));
        } catch (const std::exception& e) {
            return ApiResult<T>::failure(conversionFailure(response.statusCode, operation, e),
                                         response.statusCode);
        }
    }
    ApiResult<bool> parseBoolResponse(const HttpResponse& response,
                                      const std::optional<QString>& operation = std::nullopt) const;

    NetworkService* network() const { return m_network; }

protected:
    // The parse steps before the converter; `payload` is "data" of a 200 object when present.
    ParsedReply parseReply(const HttpResponse& response, const std::optional<QString>& operation) const;
    static QString conversionFailure(int status, const std::optional<QString>& operation,
                                     const std::exception& e);

private:
    QCoro::Task<HttpHeaders> headers(bool withAuth, HttpHeaders extraHeaders, std::optional<QString> iv);
    NetworkService* m_network;
};

// A reply that proves the panel did not act on the request (a route that does not exist there, a
// CDN, nginx or Cloudflare page): such a request may be sent to another endpoint even when it is
// not idempotent.
bool replyProvesNotActed(const HttpResponse& response);
