#pragma once

#include "base/HttpHeaders.h"
#include "base/Json.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

// The reply record the panel layer reads: lower-case header names with one text each, the body as
// bytes and the request it answers.
struct HttpResponse {
    int statusCode = 200;
    QString reasonPhrase;
    QMap<QString, QString> headers; // lower-case name -> values joined
    QByteArray body;
    QString method;
    QUrl url;
    // Set once the transport has reported a 401 of this reply to the session, so nobody reports it twice.
    bool unauthorizedReported = false;

    QString header(const QString& lowerName) const { return headers.value(lowerName); }
    bool hasHeader(const QString& lowerName) const { return headers.contains(lowerName); }
    // The body read with the charset that the content-type names; without one, UTF-8 when the bytes
    // are valid UTF-8, else Latin-1.
    QString text() const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    // The body read as a JSON document (none when it is not JSON), parsed once by its first reader
    // for every reader: copies of the reply share it.
    const std::optional<Json>& json() const;
    mutable std::shared_ptr<const std::optional<Json>> parsedJson;
};

// Replies larger than this are parsed on a worker as they arrive, never on the UI thread.
inline constexpr qsizetype kParsedOnWorkerBytes = 256 * 1024;
// Up to this size a reply's body goes into the log (redacted); a larger one is logged by its size.
inline constexpr qsizetype kLoggedBodyBytes = 64 * 1024;
// The body for a log line, its secrets redacted and cut to `limit` characters: read from the reply's
// one parsed document when it holds an object or array, else the text with its links' secrets removed.
QString redactedReplyBody(const HttpResponse& response, int limit = 200);

// The document a reply body holds, read as HttpResponse::text() reads it; none when it is not JSON.
std::optional<Json> parseReplyBody(const QByteArray& body, const QString& contentType);
// Told of each parse of a reply body (its size), on the thread that parses: tests check where and
// how often replies are parsed. None by default.
using ReplyParseWatcher = void (*)(qsizetype bytes);
void setReplyParseWatcher(ReplyParseWatcher watcher);
// A document shared by copies of a reply whose last owner does not free it in place: freeing a
// large document takes about as long as parsing it, so a worker does it.
std::shared_ptr<const std::optional<Json>> documentFreedOnWorker(std::optional<Json> document);
// Told after each such document is freed, on the thread that freed it. None by default.
using ReplyFreeWatcher = void (*)();
void setReplyFreeWatcher(ReplyFreeWatcher watcher);
// True when the content-type names a charset other than UTF-8 (the body is converted before parsing).
bool namesOtherCharset(const QString& contentType);
// The same for a body whose content-type names no other charset: a pure function of the bytes.
std::optional<Json> parseUtf8ReplyBody(const QByteArray& body);

enum class TransportErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    // The reply passed the size a panel reply may have and was cut off unread.
    tooLarge,
    // The redirects went round in a loop or past their limit.
    tooManyRedirects,
    unknown,
};
QString transportErrorKindName(TransportErrorKind kind);

// A failed exchange on one client. `requestSent` tells whether the request may have reached the
// server (the connection was made and the request written); a non-idempotent request is only sent
// again when it did not.
struct TransportError {
    TransportErrorKind kind = TransportErrorKind::unknown;
    QString message;
    QString cause;
    std::optional<HttpResponse> response; // badResponse: the reply with a failing status
    bool requestSent = false;
    qint64 sizeLimit = 0; // tooLarge: the limit the reply passed
};

// The error raised to callers of the network layer; its what() is the user text.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const QString& userText, bool mayHaveReachedServer = false)
        : std::runtime_error(userText.toStdString()), m_text(userText),
          m_mayHaveReached(mayHaveReachedServer) {}
    const QString& text() const { return m_text; }
    // True when the request may have been acted on (so a POST must not be sent again elsewhere).
    bool mayHaveReachedServer() const { return m_mayHaveReached; }

private:
    QString m_text;
    bool m_mayHaveReached;
};

// Every route of a request failed. Callers show `message` when it is a certificate problem and
// their own generic network text otherwise.
class NetworkUnavailableError : public NetworkError {
public:
    NetworkUnavailableError(const QString& title, const QString& message, bool isCertificateError,
                            bool mayHaveReachedServer = false)
        : NetworkError(title + QStringLiteral(": ") + message, mayHaveReachedServer), title(title),
          message(message), isCertificateError(isCertificateError) {}
    QString title;
    QString message;
    bool isCertificateError;
};

// Methods whose repetition is harmless: these may be sent again after they may have reached the server.
inline bool isIdempotentMethod(const QString& method) {
    const QString m = method.toUpper();
    return m == QLatin1String("GET") || m == QLatin1String("HEAD") || m == QLatin1String("OPTIONS");
}

// Said by the caller of one request whose method alone would forbid repeating it: `yes` for calls
// that change nothing when they run twice (sign-in, registration, password reset, sending a code);
// never for orders, payments, balances, gift cards or check-ins.
enum class Repeatable { no, yes };

inline bool maySendAgain(const QString& method, Repeatable repeatable) {
    return repeatable == Repeatable::yes || isIdempotentMethod(method);
}
