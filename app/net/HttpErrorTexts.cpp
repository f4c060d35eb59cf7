#include "net/HttpErrorTexts.h"

#include "base/FormatBytes.h"
#include "l10n/Localizations.h"

#include <QRegularExpression>

bool isJsonResponse(const HttpResponse& response) {
    return response.header(QStringLiteral("content-type")).contains(QLatin1String("application/json"));
}

bool looksLikeChallengePage(const QString& lowerBody) {
    return lowerBody.contains(QLatin1String("_cf_chl_opt")) ||
           lowerBody.contains(QLatin1String("cf-challenge")) ||
           (lowerBody.contains(QLatin1String("just a moment")) &&
            lowerBody.contains(QLatin1String("cloudflare")));
}

bool isCloudflareChallenge(const HttpResponse& response) {
    if (response.header(QStringLiteral("cf-mitigated")).contains(QLatin1String("challenge")))
        return true;
    const bool cloudflareServer =
        response.header(QStringLiteral("server")).contains(QLatin1String("cloudflare")) ||
        response.hasHeader(QStringLiteral("cf-ray"));
    const int s = response.statusCode;
    if (s != 403 && s != 503 && !(s == 200 && cloudflareServer))
        return false;
    return looksLikeChallengePage(response.text().toLower());
}

bool isCdnErrorPage(const HttpResponse& response) {
    if (response.statusCode != 200 || isJsonResponse(response))
        return false;
    const QString body = response.text();
    if (body.size() > 2048)
        return false;
    const QString lower = body.toLower();
    if (!lower.contains(QLatin1String("<html")))
        return false;
    static const QRegularExpression title(QStringLiteral("<title>\\s*(403|404|405|502|503|504)\\s"));
    if (title.match(lower).hasMatch())
        return true;
    const bool server = lower.contains(QLatin1String("nginx")) ||
                        lower.contains(QLatin1String("cloudflare")) ||
                        lower.contains(QLatin1String("<center>"));
    const bool error =
        lower.contains(QLatin1String("forbidden")) || lower.contains(QLatin1String("not found")) ||
        lower.contains(QLatin1String("not allowed")) || lower.contains(QLatin1String("bad gateway")) ||
        lower.contains(QLatin1String("service unavailable"));
    return server && error;
}

EndpointFailure classifyEndpointFailure(const HttpResponse& response) {
    const int s = response.statusCode;
    if (isCdnErrorPage(response))
        return {EndpointFailureKind::host, QStringLiteral("CDN 错误页面 (HTTP 200 但返回 HTML 错误)")};
    if (!isJsonResponse(response) && (s == 401 || s == 403) &&
        response.text().toLower().contains(QLatin1String("nginx")))
        return {EndpointFailureKind::host, QStringLiteral("nginx 拦截 (HTTP %1 HTML)").arg(s)};
    if (s == 502 || s == 503 || s == 504)
        return {EndpointFailureKind::host, QStringLiteral("HTTP %1").arg(s)};
    if (s == 404 || s == 405)
        return {EndpointFailureKind::route, QStringLiteral("HTTP %1").arg(s)};
    return {EndpointFailureKind::none, QString()};
}

QString withOperation(const std::optional<QString>& operation, const QString& reason) {
    return operation ? currentMessages().operationFailedWith(*operation, reason) : reason;
}

QString operationFailedText(const QString& operation) {
    return currentMessages().operationFailedRetryLater(operation);
}

QString cloudflareChallengeText() {
    return currentMessages().cloudflareChallenge();
}

QString sessionExpiredText() {
    return currentMessages().sessionExpired();
}

QString certificateTitle() {
    return currentMessages().certificateCheckFailed();
}

QString certificateMessage() {
    return currentMessages().certificateRootsOutdated();
}

QString friendlyHttpErrorMessage(int status, const std::optional<QString>& operation, bool accessDenied) {
    const S& texts = currentMessages();
    if (accessDenied) {
        const QString text = texts.serverAccessDeniedSwitching();
        return withOperation(operation, text);
    }
    QString base;
    switch (status) {
    case 301:
    case 302:
    case 307:
    case 308:
        base = texts.httpRedirected();
        break;
    case 400:
        base = texts.httpBadRequest();
        break;
    case 401:
    case 403: {
        const QStringList signIn{texts.opRegister(), texts.opSignIn(), texts.opSendCode(),
                                 texts.opResetPassword()};
        base =
            operation && signIn.contains(*operation) ? texts.httpRefusedCheckInput() : texts.sessionExpired();
        break;
    }
    case 404:
        base = texts.httpNotFound();
        break;
    case 405:
        base = texts.httpMethodNotAllowed();
        break;
    case 408:
        base = texts.httpRequestTimeout();
        break;
    case 429:
        base = texts.httpTooManyRequests();
        break;
    case 500:
        base = texts.httpInternalError();
        break;
    case 502:
        base = texts.httpBadGateway();
        break;
    case 503:
        base = texts.httpUnderMaintenance();
        break;
    case 504:
        base = texts.httpGatewayTimeout();
        break;
    default:
        base = status < 500 ? texts.httpRequestFailed(QString::number(status))
                            : texts.httpServerErrorCode(QString::number(status));
    }
    if (operation && !operation->isEmpty())
        return withOperation(operation, base);
    return base;
}

QString transportErrorText(const TransportError& error) {
    const S& texts = currentMessages();
    switch (error.kind) {
    case TransportErrorKind::connectionTimeout:
    case TransportErrorKind::sendTimeout:
    case TransportErrorKind::receiveTimeout:
        return texts.requestTimedOut();
    case TransportErrorKind::badCertificate:
        return certificateMessage();
    case TransportErrorKind::badResponse: {
        const QString phrase = error.response && !error.response->reasonPhrase.isEmpty()
                                   ? error.response->reasonPhrase
                                   : QStringLiteral("null");
        return texts.serverErrorWith(phrase);
    }
    case TransportErrorKind::cancel:
        return texts.requestCancelled();
    case TransportErrorKind::connectionError:
        return texts.connectionFailedUnknown();
    case TransportErrorKind::tooLarge:
        return texts.panelReplyTooLarge(formatBytes(error.sizeLimit));
    case TransportErrorKind::tooManyRedirects:
        return texts.redirectLoop();
    case TransportErrorKind::unknown:
        break;
    }
    return networkErrorText();
}

QString networkErrorText() {
    return currentMessages().networkErrorShort();
}

void throwTransportError(const TransportError& error) {
    if (error.kind == TransportErrorKind::badCertificate)
        throw NetworkUnavailableError(certificateTitle(), certificateMessage(), true, false);
    throw NetworkError(transportErrorText(error), error.requestSent);
}
