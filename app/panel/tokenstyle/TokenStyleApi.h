#pragma once

#include "base/AppLog.h"
#include "l10n/Localizations.h"
#include "net/BaseApi.h"

#include <QCoroTask>

#include <functional>

class AppConfigService;
class PpanelSiteConfig;
class TokenService;

// Common ground of the token-style facades: construction from the network and token services,
// the guard every operation runs in, and the reply rules the panel families need beyond BaseApi.
class TokenStyleApi : public BaseApi {
public:
    // Both services are required (the token service holds the session the requests carry), and so
    // is the configuration that names the panel family the facade speaks to. The PPanel site
    // settings are those the facade's PPanel clients read; without them PPanel calls fail as
    // unavailable.
    TokenStyleApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                  PpanelSiteConfig* ppanelSite = nullptr);

    TokenService* tokens() const { return m_tokens; }
    const AppConfigService& config() const { return *m_config; }
    PpanelSiteConfig* ppanelSite() const { return m_ppanelSite; }

    // "Network error, please try again later" in the current locale.
    static QString networkFailureText() { return currentMessages().networkErrorRetry(); }

protected:
    // A facade that speaks to every family alike and never reads the configuration.
    TokenStyleApi(NetworkService* network, TokenService* tokens);

    // Runs `body`; an exception is logged as "<logPrefix><error>" and gives `failureText` (the
    // certificate text when every route failed on the server's certificate).
    template <typename T>
    static QCoro::Task<ApiResult<T>> guarded(QString logPrefix,
                                             std::function<QCoro::Task<ApiResult<T>>()> body,
                                             QString failureText = networkFailureText()) {
        QString error;
        try {
            co_return co_await body();
        } catch (const NetworkUnavailableError& e) {
            // A certificate that failed verification on every route is worth telling as such.
            if (e.isCertificateError) {
                if (!logPrefix.isEmpty())
                    appLogLine(logPrefix + errorText(e));
                co_return ApiResult<T>::failure(e.message);
            }
            error = errorText(e);
        } catch (const std::exception& e) {
            error = errorText(e);
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (!logPrefix.isEmpty())
            appLogLine(logPrefix + error);
        co_return ApiResult<T>::failure(failureText);
    }

    // Requests of a signed-in user. A JSON 403 is the server families' lost session: it ends the
    // session like a 401 does (the block pages of a CDN or nginx do not).
    QCoro::Task<HttpResponse> authedGet(QString apiPath);
    QCoro::Task<HttpResponse> authedPost(QString apiPath, Json body);
    void announceLostSession(HttpResponse& reply);

    // parseBoolResponse, except that a 200 reply that says it failed ("data": false, or
    // "status": "fail") is a failure with the reply's message.
    ApiResult<bool> parseActionResponse(const HttpResponse& reply,
                                        const std::optional<QString>& operation = std::nullopt) const;

    // The "[<Facade>.<operation>] ..." log lines of the facades that log their replies.
    static QString errorLinePrefix(const char* facade, const char* operation);
    static void logResponse(const char* facade, const char* operation, const HttpResponse& reply);

    // The JSON text form of a body's "message", or nothing.
    static std::optional<QString> messageOf(const Json& body);

private:
    static void appLogLine(const QString& line);
    TokenService* m_tokens;
    const AppConfigService* m_config = nullptr;
    PpanelSiteConfig* m_ppanelSite = nullptr;
};
