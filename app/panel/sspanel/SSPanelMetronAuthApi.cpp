#include "panel/sspanel/SSPanelMetronAuthApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"

namespace {

const QString kAuth = QStringLiteral("[SSPanelMetronAuthApi] ");
// Read when the text is made: the user may have changed the language since start.
QString networkError() {
    return currentMessages().networkErrorRetry();
}
QString parseError() {
    return currentMessages().replyUnreadableRetry();
}
QString htmlPage() {
    return currentMessages().serverSentWebPage();
}

struct JsonSyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The members every form reply carries.
struct FormReply {
    std::optional<qint64> ret;
    std::optional<QString> msg;
};

FormReply readFormReply(const HttpResponse& reply) {
    const auto& doc = reply.json();
    if (!doc)
        throw JsonSyntaxError("reply is not JSON");
    if (!doc->is_object())
        throw JsonFormatError("reply is not a JSON object");
    return {jsonread::optInt(*doc, "ret"), jsonread::optText(*doc, "msg")};
}

// How a failed attempt is worded in the log and whether another URL may be tried.
// `other` is a transport failure of the client itself; `unknown` anything else.
enum class ErrorKind { connection, socket, unavailable, parse, type, other, unknown };

ErrorKind kindOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkUnavailableError&) {
        return ErrorKind::unavailable;
    } catch (const TransportException& e) {
        const auto k = e.error.kind;
        return k == TransportErrorKind::connectionError || k == TransportErrorKind::connectionTimeout
                   ? ErrorKind::socket
                   : ErrorKind::other;
    } catch (const NetworkError&) {
        return ErrorKind::connection;
    } catch (const JsonSyntaxError&) {
        return ErrorKind::parse;
    } catch (const JsonFormatError&) {
        return ErrorKind::type;
    } catch (...) {
    }
    return ErrorKind::unknown;
}

bool isTransport(ErrorKind kind) {
    return kind == ErrorKind::connection || kind == ErrorKind::socket || kind == ErrorKind::unavailable ||
           kind == ErrorKind::other;
}

// A certificate failure says what is wrong; other network failures get the generic text.
QString networkFailureText(std::exception_ptr error, const QString& generic) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkUnavailableError& e) {
        if (e.isCertificateError)
            return e.message;
    } catch (...) {
    }
    return generic;
}

QString logLabel(ErrorKind kind, const QString& operation) {
    switch (kind) {
    case ErrorKind::connection:
        return operation + QStringLiteral(" connection error: ");
    case ErrorKind::socket:
        return operation + QStringLiteral(" socket error: ");
    case ErrorKind::unavailable:
        return operation + QStringLiteral(" network unavailable: ");
    case ErrorKind::parse:
        return operation + (operation == QLatin1String("Login") ? QStringLiteral(" parse error: ")
                                                                : QStringLiteral(" error: "));
    case ErrorKind::type:
        return operation + (operation == QLatin1String("Login") ? QStringLiteral(" type error: ")
                                                                : QStringLiteral(" error: "));
    case ErrorKind::other:
    case ErrorKind::unknown:
        break;
    }
    return operation + (operation == QLatin1String("Login") ? QStringLiteral(" unexpected error: ")
                                                            : QStringLiteral(" error: "));
}

// The next configured URL, logged, or none.
std::optional<QString> switchAfterError(const QString& error) {
    const auto next = NetworkConfig::instance()->switchToNextApiEndpoint();
    if (next)
        appLog(kAuth + QStringLiteral("⚠️ 连接失败 (%1)，自动切换到: %2").arg(error, *next));
    return next;
}

} // namespace

QCoro::Task<HttpResponse> SSPanelMetronAuthApi::postForm(QString page, Json fields, int attempt) {
    const QString url = NetworkConfig::instance()->apiBaseUrl() + page;
    const QString what =
        page == QLatin1String("/auth/login") ? QStringLiteral("Login") : QStringLiteral("Register");
    appLog(kAuth + QStringLiteral("%1: %2 (attempt %3)").arg(what, redactUrlSecrets(url)).arg(attempt));
    const HttpResponse reply = co_await network()->postFormData(url, fields, headers({}, false));
    appLog(kAuth + QStringLiteral("Response: %1").arg(reply.statusCode));
    appLog(kAuth + QStringLiteral("Headers: ") + replyHeadersForLog(reply));
    appLog(kAuth + QStringLiteral("Body: ") + redactedReplyBody(reply));
    co_return reply;
}

QCoro::Task<SspanelAuthResult> SSPanelMetronAuthApi::login(QString email, QString password) {
    const int attempts = std::max<int>(1, int(NetworkConfig::instance()->apiUrls().size()));
    const bool severalUrls = NetworkConfig::instance()->apiUrls().size() > 1;
    for (int k = 1; k <= attempts; ++k) {
        const bool last = k == attempts;
        std::exception_ptr error;
        try {
            const Json form = {
                {"email", email.toStdString()}, {"passwd", password.toStdString()}, {"remember_me", "on"}};
            const HttpResponse reply = co_await postForm(QStringLiteral("/auth/login"), form, k);
            if (isCloudflareChallenge(reply))
                co_return SspanelAuthResult::failure(cloudflareChallengeText());
            // A redirect is not followed here: it ends with the text for its status.
            if (reply.statusCode != 200)
                co_return SspanelAuthResult::failure(httpStatusMessage(reply.statusCode));
            if (isHtmlPage(reply.text())) {
                if (!last) {
                    const auto next = NetworkConfig::instance()->switchToNextApiEndpoint();
                    if (next) {
                        appLog(kAuth + QStringLiteral("⚠️ 收到 HTML 错误页，切换到: ") + *next);
                        continue;
                    }
                }
                co_return SspanelAuthResult::failure(htmlPage());
            }
            const FormReply r = readFormReply(reply);
            if (!r.ret || *r.ret != 1)
                co_return SspanelAuthResult::failure(
                    r.msg.value_or(currentMessages().operationFailed(currentMessages().opSignIn())));
            const auto cookie = extractCookies(reply);
            if (cookie && !cookie->isEmpty())
                co_return SspanelAuthResult::ok(*cookie, r.msg);
            co_return SspanelAuthResult::failure(currentMessages().sessionCookieMissing());
        } catch (...) {
            error = std::current_exception();
        }
        const ErrorKind kind = kindOf(error);
        appLog(kAuth + logLabel(kind, QStringLiteral("Login")) + errorText(error));
        if (kind == ErrorKind::parse || kind == ErrorKind::type)
            co_return SspanelAuthResult::failure(parseError());
        if (!last && severalUrls && switchAfterError(errorText(error)))
            continue;
        co_return SspanelAuthResult::failure(kind == ErrorKind::other || kind == ErrorKind::unknown
                                                 ? currentMessages().networkConnectionTrouble()
                                                 : networkFailureText(error, networkError()));
    }
    co_return SspanelAuthResult::failure(networkError());
}

QCoro::Task<SspanelAuthResult> SSPanelMetronAuthApi::registerAccount(QString email,
                                                                     std::optional<QString> emailCode,
                                                                     std::optional<QString> inviteCode,
                                                                     QString name, QString password) {
    const int attempts = std::max<int>(1, int(NetworkConfig::instance()->apiUrls().size()));
    const bool severalUrls = NetworkConfig::instance()->apiUrls().size() > 1;
    for (int k = 1; k <= attempts; ++k) {
        const bool last = k == attempts;
        std::exception_ptr error;
        try {
            Json form = {{"name", name.toStdString()},
                         {"email", email.toStdString()},
                         {"passwd", password.toStdString()},
                         {"repasswd", password.toStdString()}};
            if (inviteCode && !inviteCode->isEmpty())
                form["code"] = inviteCode->toStdString();
            if (emailCode && !emailCode->isEmpty())
                form["emailcode"] = emailCode->toStdString();
            const HttpResponse reply = co_await postForm(QStringLiteral("/auth/register"), form, k);
            if (isCloudflareChallenge(reply))
                co_return SspanelAuthResult::failure(cloudflareChallengeText());
            if (reply.statusCode != 200)
                co_return SspanelAuthResult::failure(httpStatusMessage(reply.statusCode));
            // Whatever the server answered, the account may exist now: another URL is tried only
            // after a transport failure.
            if (isHtmlPage(reply.text()))
                co_return SspanelAuthResult::failure(htmlPage());
            const FormReply r = readFormReply(reply);
            if (!r.ret || *r.ret != 1)
                co_return SspanelAuthResult::failure(
                    r.msg.value_or(currentMessages().operationFailed(currentMessages().opRegister())));
            const auto cookie = extractCookies(reply);
            if (cookie && !cookie->isEmpty())
                co_return SspanelAuthResult::ok(*cookie, r.msg);
            co_return SspanelAuthResult::failure(currentMessages().registeredPleaseSignIn());
        } catch (...) {
            error = std::current_exception();
        }
        const ErrorKind kind = kindOf(error);
        appLog(kAuth + logLabel(kind, QStringLiteral("Register")) + errorText(error));
        if (kind == ErrorKind::parse || kind == ErrorKind::type)
            co_return SspanelAuthResult::failure(parseError());
        if (!isTransport(kind))
            co_return SspanelAuthResult::failure(networkError());
        if (!last && severalUrls && switchAfterError(errorText(error)))
            continue;
        co_return SspanelAuthResult::failure(networkFailureText(error, networkError()));
    }
    co_return SspanelAuthResult::failure(networkError());
}

QCoro::Task<SspanelResult<bool>> SSPanelMetronAuthApi::sendEmailCode(QString email) {
    try {
        const QString url = NetworkConfig::instance()->apiBaseUrl() + QStringLiteral("/auth/send");
        appLog(kAuth + QStringLiteral("Send email verify code: ") + redactUrlSecrets(url));
        const Json form = {{"email", email.toStdString()}};
        const HttpResponse reply = co_await network()->postFormData(url, form, headers({}, false));
        appLog(kAuth + QStringLiteral("Response: %1").arg(reply.statusCode));
        appLog(kAuth + QStringLiteral("Body: ") + redactedReplyBody(reply));
        if (isCloudflareChallenge(reply))
            co_return SspanelResult<bool>::failure(cloudflareChallengeText());
        if (reply.statusCode != 200)
            co_return SspanelResult<bool>::failure(httpStatusMessage(reply.statusCode));
        if (isHtmlPage(reply.text()))
            co_return SspanelResult<bool>::failure(htmlPage());
        const FormReply r = readFormReply(reply);
        if (r.ret && *r.ret == 1)
            co_return SspanelResult<bool>::ok(true, r.msg);
        co_return SspanelResult<bool>::failure(
            r.msg.value_or(currentMessages().operationFailed(currentMessages().opSendCode())));
    } catch (const std::exception& e) {
        appLog(kAuth + QStringLiteral("Send email verify code error: ") + errorText(e));
    }
    co_return SspanelResult<bool>::failure(networkError());
}
