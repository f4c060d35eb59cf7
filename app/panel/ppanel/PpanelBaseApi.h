#pragma once

#include "base/AppLog.h"
#include "l10n/Localizations.h"
#include "net/BaseApi.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class TokenService;

// What the envelope {"code", "msg", "data"} of a PPanel reply says, before the operation's parser.
struct PpanelEnvelope {
    bool ok = false;
    Json data;       // "data" of a success (null when absent)
    QString message; // the failure text
    int statusCode = 0;
    bool sessionEnded = false; // codes 40002 to 40005
};

// The base of the PPanel clients. PPanel answers every call with the same envelope, usually with
// HTTP 200 even for failures, so the token-style reply rules of BaseApi do not apply.
class PpanelBaseApi : public BaseApi {
public:
    // Both are required (the token service holds the session the requests carry).
    PpanelBaseApi(NetworkService* network, TokenService* tokens);

    // "Network error, please try again later" in the current locale.
    static QString networkFailureText() { return currentMessages().networkErrorRetry(); }

    // Never throws: an envelope failure, an unreadable body or a parser that throws (logged) give
    // a failed result. The expired-login codes give status 401 and end the session like an HTTP 401.
    template <typename T>
    ApiResult<T> parseResponse(const HttpResponse& response, const std::function<T(const Json&)>& parser,
                               const std::optional<QString>& label = std::nullopt) const {
        const PpanelEnvelope envelope = readEnvelope(response, label);
        if (!envelope.ok)
            return ApiResult<T>::failure(envelope.message, envelope.statusCode);
        try {
            return ApiResult<T>::success(parser(envelope.data));
        } catch (const std::exception& e) {
            return ApiResult<T>::failure(parseFailure(e, label), response.statusCode);
        }
    }
    // For action calls whose data does not matter.
    ApiResult<bool> parseBoolResponse(const HttpResponse& response) const;

    // An authenticated PUT with a JSON body (failover as for GET and POST).
    QCoro::Task<HttpResponse> put(QString apiPath, Json body);
    // Guest calls: no session header, and an expired-login code in their reply ends no session
    // (a sign-in that fails must not sign anyone out).
    QCoro::Task<HttpResponse> guestGet(QString apiPath);
    QCoro::Task<HttpResponse> guestPost(QString apiPath, Json body);

    TokenService* tokens() const { return m_tokens; }

    // The envelope steps on their own (no parser).
    PpanelEnvelope readEnvelope(const HttpResponse& response, const std::optional<QString>& label) const;

protected:
    // The reply body as the log shows it; clients whose replies carry payment links hide them.
    virtual QString bodyForLog(const HttpResponse& response) const;

    // Runs one operation: an error thrown on the way is logged as "<logLine><error>" and gives
    // `failureText` (the certificate text when every route failed on the server's certificate).
    template <typename T>
    static QCoro::Task<ApiResult<T>> guarded(QString logLine, QString failureText,
                                             std::function<QCoro::Task<ApiResult<T>>()> body) {
        QString error;
        try {
            co_return co_await body();
        } catch (const NetworkUnavailableError& e) {
            error = errorText(e);
            if (e.isCertificateError) {
                appLog(logLine + error);
                co_return ApiResult<T>::failure(e.message);
            }
        } catch (const std::exception& e) {
            error = errorText(e);
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        appLog(logLine + error);
        co_return ApiResult<T>::failure(failureText);
    }

    static QString parseFailure(const std::exception& e, const std::optional<QString>& label);

private:
    TokenService* m_tokens;
};

// The envelope codes of an ended login.
bool isPpanelSessionEndCode(const Json& code);
