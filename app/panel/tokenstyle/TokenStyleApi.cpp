#include "panel/tokenstyle/TokenStyleApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "net/HttpErrorTexts.h"
#include "net/NetworkService.h"
#include "session/TokenService.h"

TokenStyleApi::TokenStyleApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                             PpanelSiteConfig* ppanelSite)
    : BaseApi(network), m_tokens(tokens), m_config(&config), m_ppanelSite(ppanelSite) {
    if (!m_tokens)
        qFatal("TokenStyleApi: built without a token service");
}

TokenStyleApi::TokenStyleApi(NetworkService* network, TokenService* tokens)
    : BaseApi(network), m_tokens(tokens) {
    if (!m_tokens)
        qFatal("TokenStyleApi: built without a token service");
}

void TokenStyleApi::appLogLine(const QString& line) {
    appLog(line);
}

void TokenStyleApi::announceLostSession(HttpResponse& reply) {
    if (reply.statusCode != 403 || !isJsonResponse(reply) || isCloudflareChallenge(reply))
        return;
    appLog(QStringLiteral("[BaseApi] ⚠️ 收到 403 未授权，通知登录过期"));
    network()->reportUnauthorized(reply);
}

QCoro::Task<HttpResponse> TokenStyleApi::authedGet(QString apiPath) {
    HttpResponse reply = co_await get(std::move(apiPath));
    announceLostSession(reply);
    co_return reply;
}

QCoro::Task<HttpResponse> TokenStyleApi::authedPost(QString apiPath, Json body) {
    HttpResponse reply = co_await post(std::move(apiPath), std::move(body));
    announceLostSession(reply);
    co_return reply;
}

QString TokenStyleApi::errorLinePrefix(const char* facade, const char* operation) {
    return QStringLiteral("[%1.%2] Error: ").arg(QLatin1String(facade), QLatin1String(operation));
}

void TokenStyleApi::logResponse(const char* facade, const char* operation, const HttpResponse& reply) {
    appLog(QStringLiteral("[%1.%2] Response: ").arg(QLatin1String(facade), QLatin1String(operation)) +
           redactedReplyBody(reply));
}

std::optional<QString> TokenStyleApi::messageOf(const Json& body) {
    if (!body.is_object())
        return std::nullopt;
    const auto it = body.find("message");
    if (it == body.end() || it->is_null())
        return std::nullopt;
    return jsonread::textForm(&*it);
}

ApiResult<bool> TokenStyleApi::parseActionResponse(const HttpResponse& reply,
                                                   const std::optional<QString>& operation) const {
    ApiResult<bool> result = parseBoolResponse(reply, operation);
    if (!result.isSuccess())
        return result;
    const auto& body = reply.json();
    if (!body || !body->is_object())
        return result;
    const auto data = body->find("data");
    const auto status = body->find("status");
    const bool saysFailed =
        (data != body->end() && data->is_boolean() && !data->get<bool>()) ||
        (status != body->end() && status->is_string() && status->get<std::string>() == "fail");
    if (!saysFailed)
        return result;
    const S& texts = currentMessages();
    return ApiResult<bool>::failure(
        messageOf(*body).value_or(operation ? texts.operationFailed(*operation) : texts.actionFailed()),
        reply.statusCode);
}
