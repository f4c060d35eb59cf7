#include "panel/ppanel/PpanelBaseApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/Middleware.h"
#include "net/NetworkService.h"
#include "session/TokenService.h"

#include <cmath>

namespace {

const QString kLog = QStringLiteral("[PpanelBaseApi] ");

QString withLabel(const std::optional<QString>& label, const QString& text) {
    return withOperation(label, text);
}

// A whole number in any numeric form (200 and 200.0 alike); texts never count.
std::optional<qint64> wholeNumber(const Json& value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
            return qint64(d);
    }
    return std::nullopt;
}

QString messageOf(const Json& body) {
    auto it = body.find("msg");
    if (it == body.end() || it->is_null())
        it = body.find("message");
    if (it == body.end() || it->is_null())
        return QString();
    return jsonread::textForm(&*it);
}

// A guest reply is marked as already reported, so the transport never ends a session for it.
void markGuest(HttpResponse& reply) {
    reply.unauthorizedReported = true;
}

} // namespace

bool isPpanelSessionEndCode(const Json& code) {
    const auto n = wholeNumber(code);
    return n && *n >= 40002 && *n <= 40005;
}

PpanelBaseApi::PpanelBaseApi(NetworkService* network, TokenService* tokens)
    : BaseApi(network), m_tokens(tokens) {
    if (!m_tokens)
        qFatal("PpanelBaseApi: built without a token service");
}

QString PpanelBaseApi::parseFailure(const std::exception& e, const std::optional<QString>& label) {
    appLog(kLog + QStringLiteral("Parse error: ") + errorText(e));
    return withLabel(label, currentMessages().invalidDataFormat());
}

PpanelEnvelope PpanelBaseApi::readEnvelope(const HttpResponse& response,
                                           const std::optional<QString>& label) const {
    const int status = response.statusCode;
    const bool isJson = isJsonResponse(response);
    // The log never decides the outcome.
    try {
        if (isJson) {
            if (response.json())
                appLog(kLog + QStringLiteral("Response Body: ") + bodyForLog(response));
        } else if (status != 200) {
            appLog(kLog + QStringLiteral("Non-JSON (%1): ").arg(status) + redactedReplyBody(response));
        }
    } catch (...) {
    }

    PpanelEnvelope out;
    out.statusCode = status;
    if ((status < 200 || status >= 300) && !isJson) {
        out.message = friendlyHttpErrorMessage(status, label);
        return out;
    }
    try {
        const auto& decoded = response.json();
        if (!decoded)
            throw JsonFormatError("the reply is not JSON");
        const Json& body = *decoded;
        if (!body.is_object()) {
            out.message = withLabel(label, currentMessages().replyFormatError());
            return out;
        }
        const Json code = body.contains("code") ? body["code"] : Json();
        const QString message = messageOf(body);
        const auto n = wholeNumber(code);
        if (code.is_number() && n && (*n == 200 || *n == 0)) {
            out.ok = true;
            out.data = body.contains("data") ? body["data"] : Json();
            out.statusCode = 0;
            return out;
        }
        if (isPpanelSessionEndCode(code)) {
            out.message = message.isEmpty() ? sessionExpiredText() : message;
            out.statusCode = 401;
            out.sessionEnded = true;
            HttpResponse reply = response;
            if (!reply.unauthorizedReported) {
                appLog(kLog +
                       QStringLiteral("⚠️ 登录已失效（code=%1），通知登录过期").arg(*n));
                network()->reportUnauthorized(reply);
            }
            return out;
        }
        out.message = !message.isEmpty() ? message
                      : label            ? currentMessages().operationFailed(*label)
                                         : currentMessages().requestFailedPlain();
        return out;
    } catch (const std::exception& e) {
        out.message = parseFailure(e, label);
        return out;
    }
}

QString PpanelBaseApi::bodyForLog(const HttpResponse& response) const {
    const auto& decoded = response.json();
    return decoded ? redactLogMap(*decoded) : QString();
}

ApiResult<bool> PpanelBaseApi::parseBoolResponse(const HttpResponse& response) const {
    return parseResponse<bool>(response, [](const Json&) { return true; });
}

QCoro::Task<HttpResponse> PpanelBaseApi::put(QString apiPath, Json body) {
    const Middleware::PreparedPath prepared = Middleware::preparePath(apiPath);
    HttpHeaders h = co_await jsonHeaders(HttpHeaders(), prepared.iv);
    NetworkService* net = network();
    SendFunction send = [net, body](QString url, HttpHeaders hs) { return net->put(url, body, hs); };
    HttpResponse reply = co_await sendWithFailover(send, h, QStringLiteral("PUT"), prepared.path, body);
    co_return reply;
}

QCoro::Task<HttpResponse> PpanelBaseApi::guestGet(QString apiPath) {
    HttpResponse reply = co_await get(std::move(apiPath), HttpHeaders(), false);
    markGuest(reply);
    co_return reply;
}

QCoro::Task<HttpResponse> PpanelBaseApi::guestPost(QString apiPath, Json body) {
    HttpResponse reply = co_await post(std::move(apiPath), std::move(body), false);
    markGuest(reply);
    co_return reply;
}
