/*
 * Turns the raw bytes of an HTTP reply into text or a JSON document, and into a redacted form for
 * log lines. Text and JSON choose the charset alike: the one the content-type names, else UTF-8,
 * else Latin-1. HttpResponse::json() keeps its result in the reply and redactedReplyBody() reads
 * through it, so logging adds no second parse. The watchers are process-wide atomics because
 * parsing and freeing may happen on worker threads.
 */
#include "net/HttpTypes.h"

#include "base/Async.h"
#include "base/Redaction.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <atomic>

namespace {
std::atomic<ReplyParseWatcher> g_parseWatcher{nullptr};
std::atomic<ReplyFreeWatcher> g_freeWatcher{nullptr};

// The charset the content-type names, as a decoder; invalid when it names none or one unknown here.
QStringDecoder namedCharset(const QString& contentType) {
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const auto m = charsetRe.match(contentType);
    if (!m.hasMatch())
        return QStringDecoder();
    return QStringDecoder(m.captured(1).toLatin1().constData());
}

QString decodeBody(const QByteArray& body, const QString& contentType) {
    QStringDecoder named = namedCharset(contentType);
    if (named.isValid())
        return named.decode(body);
    // Stateless makes a sequence cut off at the end an error too: a body ending in a lone 0xC3
    // falls through to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(body);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(body);
}
} // namespace

bool namesOtherCharset(const QString& contentType) {
    QStringDecoder named = namedCharset(contentType);
    // Compares the decoder's own name, not the header's spelling, so "charset=utf8" also counts as
    // UTF-8.
    return named.isValid() && QByteArray(named.name()).toLower() != "utf-8";
}

std::optional<Json> parseUtf8ReplyBody(const QByteArray& body) {
    // The encoding is checked only after a failed parse, so a body that parses is read once.
    if (auto doc = json::parse(body))
        return doc;
    // Bytes that are not UTF-8 are read as Latin-1, as text() reads them.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(body);
    if (utf8.hasError())
        return json::parse(QString::fromLatin1(body));
    return std::nullopt;
}

void setReplyFreeWatcher(ReplyFreeWatcher watcher) {
    g_freeWatcher.store(watcher);
}

std::shared_ptr<const std::optional<Json>> documentFreedOnWorker(std::optional<Json> document) {
    // The deleter runs on whichever thread drops the last reference; there it only queues the
    // delete.
    return {new std::optional<Json>(std::move(document)), [](const std::optional<Json>* doc) {
                const auto free = [doc] {
                    delete doc;
                    // Loaded once into a local, so a watcher cleared meanwhile cannot turn null
                    // between the test and the call.
                    if (const ReplyFreeWatcher watcher = g_freeWatcher.load())
                        watcher();
                };
                // Past the pool's end (the process is exiting) it is freed in place.
                if (QThreadPool* pool = workerPool())
                    pool->start(free);
                else
                    free();
            }};
}

void setReplyParseWatcher(ReplyParseWatcher watcher) {
    g_parseWatcher.store(watcher);
}

std::optional<Json> parseReplyBody(const QByteArray& body, const QString& contentType) {
    if (const ReplyParseWatcher watcher = g_parseWatcher.load())
        watcher(body.size());
    if (namesOtherCharset(contentType))
        return json::parse(decodeBody(body, contentType));
    return parseUtf8ReplyBody(body);
}

const std::optional<Json>& HttpResponse::json() const {
    // A null pointer means not parsed yet; a pointer to an empty optional means parsed and not
    // JSON, so a failed parse is not repeated. A copy taken while this is null parses for itself.
    if (!parsedJson)
        parsedJson = std::make_shared<const std::optional<Json>>(
            parseReplyBody(body, header(QStringLiteral("content-type"))));
    return *parsedJson;
}

QString redactedReplyBody(const HttpResponse& response, int limit) {
    // Checked before json(), so a large body is not parsed just for the log.
    if (response.body.size() > kLoggedBodyBytes)
        return QStringLiteral("(%1 bytes)").arg(response.body.size());
    QString text;
    if (const std::optional<Json>& doc = response.json(); doc && (doc->is_object() || doc->is_array()))
        text = redactLogMap(*doc);
    else
        text = redactUrlSecrets(response.text());
    // Cut only after redaction, which must see whole secrets. A limit of 200 gives at most 203
    // characters; a negative one cuts nothing.
    if (limit >= 0 && text.size() > limit)
        text = text.left(limit) + QStringLiteral("...");
    return text;
}

QString HttpResponse::text() const {
    return decodeBody(body, header(QStringLiteral("content-type")));
}

QString transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case TransportErrorKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case TransportErrorKind::badCertificate:
        return QStringLiteral("badCertificate");
    case TransportErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case TransportErrorKind::cancel:
        return QStringLiteral("cancel");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case TransportErrorKind::tooLarge:
        return QStringLiteral("tooLarge");
    case TransportErrorKind::tooManyRedirects:
        return QStringLiteral("tooManyRedirects");
    case TransportErrorKind::unknown:
        // Without a default label the compiler can warn when a new kind has no name here.
        break;
    }
    return QStringLiteral("unknown");
}
