#include "net/HttpTransport.h"

#include "base/Async.h"

#include "net/NetworkEnvironment.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QTimer>

namespace {

// Panel sessions travel in explicit headers; the pool must not keep or replay cookies on its own.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// A request body that can be read once only (see the non-idempotent send below). A 307 or 308 asks
// for the same request again (elsewhere, or where it was answered): it allows one rewind, so the
// answer or the redirect survives; a connection that closes without any answer allows none.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override {
        if (!m_rewindAllowed)
            return false;
        m_rewindAllowed = false;
        m_pos = 0;
        return true;
    }
    void allowOneRewind() { m_rewindAllowed = true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = qMin(max, qint64(m_data.size()) - m_pos);
        if (n <= 0)
            return m_pos >= m_data.size() ? -1 : 0;
        memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
    bool m_rewindAllowed = false;
};

struct ReplyState {
    bool sent = false;
    QUrl location; // where the request went last (redirects move it)
    std::optional<TransportErrorKind> timedOut;
    bool tooLarge = false;
    bool redirectRefused = false;
    int redirects = 0; // followed so far
    QStringList sslErrors;
};

TransportErrorKind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return TransportErrorKind::connectionError;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportErrorKind::badCertificate;
    case QNetworkReply::OperationCanceledError:
        return TransportErrorKind::cancel;
    default:
        return TransportErrorKind::unknown;
    }
}

// Errors that prove the request never left this machine (nothing to repeat on the server).
bool neverLeft(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

// Never from TLS to plain HTTP; a request carrying the session (Authorization or Cookie) only to
// the same origin or the same host upgraded to HTTPS, so the session never reaches another host.
bool redirectAllowed(const QUrl& from, const QUrl& to, bool credentialed) {
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (fromScheme == QLatin1String("https") && toScheme != QLatin1String("https"))
        return false;
    if (!credentialed)
        return true;
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (fromScheme != toScheme)
        return fromScheme == QLatin1String("http") && toScheme == QLatin1String("https");
    const int defaultPort = toScheme == QLatin1String("https") ? 443 : 80;
    return from.port(defaultPort) == to.port(defaultPort);
}

constexpr int kMaxRedirects = 5;

// The statuses Qt follows to their Location.
bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Errors that cut a reply off after its status line arrived: the body is incomplete.
bool cutOff(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// The length a reply's body must reach: its Content-Length, or 0 where none is due (a HEAD, 1xx,
// 204 or 304); none when the server named no length. Qt drops the header when it unpacks a
// compressed body.
std::optional<qint64> dueLength(QNetworkReply* reply, const QByteArray& method) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (method == "HEAD" || status < 200 || status == 204 || status == 304)
        return 0;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid())
        return std::nullopt;
    return announced.toLongLong();
}

HttpResponse responseOf(QNetworkReply* reply, const QString& method, const QString& url,
                        const QString& repeatJoin) {
    HttpResponse r;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.statusCode = status.isValid() ? status.toInt() : 200;
    r.reasonPhrase =
        QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        // Qt folds repeated Set-Cookie lines with newlines (other repeats it has already joined with
        // ", ", which it does not let us tell from a comma inside one value).
        const QString text = QString::fromUtf8(value).split('\n').join(repeatJoin);
        if (text.isEmpty())
            continue;
        r.headers[key] = r.headers.contains(key) ? r.headers[key] + repeatJoin + text : text;
    }
    r.body = reply->readAll();
    r.method = method;
    r.url = QUrl(url);
    return r;
}

} // namespace

HttpTransport::HttpTransport(Options options) : m_options(std::move(options)) {
    m_nam = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager, [](QNetworkAccessManager* nam) {
        // Requests still holding the pool keep it; it goes once the last one is done.
        nam->deleteLater();
    });
    m_nam->setCookieJar(new NoCookieJar);
    if (m_options.proxyPort)
        m_nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                      quint16(*m_options.proxyPort)));
    else
        m_nam->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransport::~HttpTransport() = default;

QCoro::Task<HttpTransport::Outcome> HttpTransport::send(Request request, Progress onProgress) {
    std::shared_ptr<QNetworkAccessManager> nam = m_nam; // keeps the pool for this request
    const Options options = m_options;

    QNetworkRequest req{QUrl(request.url)};
    HttpHeaders headers = options.defaultHeaders;
    headers.merge(request.headers);
    // Qt would send an agent of its own; every request of this application names the application.
    if (!headers.containsIgnoringCase(QStringLiteral("User-Agent")))
        headers.set(QStringLiteral("User-Agent"), SessionHooks::instance()->userAgent());
    for (const auto& [name, value] : headers)
        req.setRawHeader(name.toUtf8(), value.toUtf8());
    if (request.followRedirects) {
        // Each redirect is checked below: Qt would carry every header, the session's included, to
        // whatever host the Location names.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
        req.setMaximumRedirectsAllowed(kMaxRedirects);
    } else {
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    const QByteArray method = request.method.toUpper().toLatin1();
    QNetworkReply* reply = nullptr;
    OneShotBody* oneShot = nullptr;
    if (method == "GET" && request.body.isEmpty()) {
        reply = nam->get(req);
    } else if (isIdempotentMethod(request.method)) {
        reply = nam->sendCustomRequest(req, method, request.body);
    } else {
        // Qt quietly sends a request again when the connection closes before the reply. A body it
        // cannot read twice turns that into an error, so a POST or PUT is never repeated unseen.
        req.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        oneShot = new OneShotBody(request.body);
        reply = nam->sendCustomRequest(req, method, oneShot);
        oneShot->setParent(reply);
    }
    auto state = std::make_shared<ReplyState>();
    state->location = QUrl(request.url);
    QPointer<QNetworkReply> guard(reply);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [state, reply]() {
        state->timedOut =
            state->sent ? TransportErrorKind::receiveTimeout : TransportErrorKind::connectionTimeout;
        reply->abort();
    });
    timer->start(options.connectTimeoutMs);
    if (options.totalTimeoutMs > 0) {
        auto* total = new QTimer(reply);
        total->setSingleShot(true);
        QObject::connect(total, &QTimer::timeout, reply, [state, reply]() {
            state->timedOut =
                state->sent ? TransportErrorKind::receiveTimeout : TransportErrorKind::connectionTimeout;
            reply->abort();
        });
        total->start(options.totalTimeoutMs);
    }
    auto restartReceive = [timer, state, options]() {
        if (options.receiveTimeoutMs > 0)
            timer->start(options.receiveTimeoutMs);
        else
            timer->stop();
    };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, restartReceive]() {
        state->sent = true;
        restartReceive();
    });
    QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply, [reply, state, restartReceive, oneShot]() {
            state->sent = true;
            restartReceive();
            // Qt rewinds the body as soon as it reads a 307 or 308, before it asks
            // about the redirect, and also when the redirect is not followed.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (oneShot && (status == 307 || status == 308))
                oneShot->allowOneRewind();
        });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, restartReceive);
    if (options.maxBodyBytes > 0) {
        // Stops the reading at once: a reply that never ends, or ends far too late, holds no more
        // than the limit.
        const qint64 limit = options.maxBodyBytes;
        auto checkSize = [state, reply, limit](qint64 received, qint64 total) {
            if (!state->tooLarge && (received > limit || total > limit)) {
                state->tooLarge = true;
                // Not inside the reply's own signal: aborting there ends the request (and runs its
                // awaiting code) while Qt is still working on the reply.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        };
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, checkSize);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, checkSize]() {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid())
                checkSize(0, announced.toLongLong());
        });
    }
    QMetaObject::Connection progress;
    if (onProgress)
        progress = QObject::connect(reply, &QNetworkReply::downloadProgress, reply, onProgress);

    const bool credentialed = headers.containsIgnoringCase(QStringLiteral("Authorization")) ||
                              headers.containsIgnoringCase(QStringLiteral("Cookie"));
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, state, credentialed](const QUrl& to) {
        // The reply already names the new URL here; the hop starts where the last one went.
        const QUrl target = state->location.resolved(to);
        if (redirectAllowed(state->location, target, credentialed)) {
            state->location = target;
            ++state->redirects;
            emit reply->redirectAllowed();
        } else {
            state->redirectRefused = true;
            reply->abort(); // the 3xx, status and headers read, stands as the answer
        }
    });
    const bool loopbackExempt = options.acceptLoopbackCertificates;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [state, reply, loopbackExempt](const QList<QSslError>& errors) {
                         if (loopbackExempt && isLoopbackCertificateHost(state->location.host())) {
                             reply->ignoreSslErrors(errors);
                             return;
                         }
                         for (const auto& e : errors)
                             state->sslErrors.append(e.errorString());
                     });

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();

    Outcome outcome;
    if (!guard) {
        outcome.error =
            TransportError{TransportErrorKind::cancel, QStringLiteral("Request cancelled"), {}, {}, true};
        co_return outcome;
    }
    timer->stop();
    QObject::disconnect(progress);
    const QNetworkReply::NetworkError error = reply->error();
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // The body is held to its length: Qt can end a cut-off reply without an error, and can report a
    // close after a reply that was whole.
    const std::optional<qint64> due = hasStatus ? dueLength(reply, method) : std::nullopt;
    const qint64 received = reply->bytesAvailable();
    const bool whole = due && received >= *due;
    if (state->tooLarge) {
        outcome.error = TransportError{TransportErrorKind::tooLarge,
                                       QStringLiteral("Reply larger than %1 bytes").arg(options.maxBodyBytes),
                                       {},
                                       {},
                                       true,
                                       options.maxBodyBytes};
    } else if (error == QNetworkReply::TooManyRedirectsError) {
        outcome.error =
            TransportError{TransportErrorKind::tooManyRedirects, reply->errorString(), {}, {}, state->sent};
    } else if (state->timedOut) {
        TransportError e;
        e.kind = *state->timedOut;
        e.message = e.kind == TransportErrorKind::connectionTimeout ? QStringLiteral("Connection timed out")
                                                                    : QStringLiteral("Receive timed out");
        e.requestSent = state->sent;
        outcome.error = e;
    } else if (error == QNetworkReply::ContentReSendError) {
        outcome.error = TransportError{TransportErrorKind::connectionError,
                                       QStringLiteral("Connection closed before the reply"),
                                       {},
                                       {},
                                       true};
    } else if (hasStatus && (!cutOff(error) || whole)) {
        outcome.response =
            responseOf(reply, request.method.toUpper(), request.url, request.repeatedHeaderJoin);
    } else if (error != QNetworkReply::NoError) {
        TransportError e;
        e.kind = kindOf(error);
        e.message = reply->errorString();
        if (e.kind == TransportErrorKind::badCertificate) {
            e.cause = QStringLiteral("TLS handshake failed: CERTIFICATE_VERIFY_FAILED");
            if (!state->sslErrors.isEmpty())
                e.cause += QStringLiteral(" (") + state->sslErrors.join(QStringLiteral("; ")) + ')';
        }
        e.requestSent = state->sent && !neverLeft(error);
        outcome.error = e;
    } else {
        outcome.response =
            responseOf(reply, request.method.toUpper(), request.url, request.repeatedHeaderJoin);
    }
    // Qt follows every redirect it may; once the hops run out it ends the reply without an error,
    // as the last redirect or with a bare 100: the redirects went round in a loop.
    if (outcome.response && request.followRedirects && !state->redirectRefused && state->redirects > 0 &&
        (isFollowedRedirect(outcome.response->statusCode) || outcome.response->statusCode < 200)) {
        outcome.response.reset();
        outcome.error = TransportError{
            TransportErrorKind::tooManyRedirects, QStringLiteral("Too many redirects"), {}, {}, true};
    }
    // A refused redirect is aborted on purpose: its 3xx stands without its body.
    if (outcome.response && due && !whole && error != QNetworkReply::OperationCanceledError) {
        outcome.response.reset();
        outcome.error = TransportError{
            TransportErrorKind::connectionError,
            QStringLiteral("Connection closed after %1 of %2 body bytes").arg(received).arg(*due),
            {},
            {},
            true};
    }
    reply->deleteLater();
    co_return outcome;
}

bool isLoopbackCertificateHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") ||
           host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

TransportError badResponseError(const HttpResponse& response, bool requestSent) {
    TransportError e;
    e.kind = TransportErrorKind::badResponse;
    e.message = QStringLiteral("HTTP %1").arg(response.statusCode);
    e.response = response;
    e.requestSent = requestSent;
    return e;
}

HttpTransport::Outcome applyStatusRule(HttpTransport::Outcome outcome, bool followRedirects) {
    if (!outcome.response)
        return outcome;
    const int status = outcome.response->statusCode;
    const bool ok = followRedirects ? (status >= 200 && status <= 299) : status < 600;
    if (!ok) {
        outcome.error = badResponseError(*outcome.response);
        outcome.response.reset();
    }
    return outcome;
}

QCoro::Task<HttpTransport::Outcome> withLargeReplyParsed(HttpTransport::Outcome outcome) {
    HttpResponse* reply = outcome.response                           ? &*outcome.response
                          : outcome.error && outcome.error->response ? &*outcome.error->response
                                                                     : nullptr;
    if (!reply || reply->parsedJson || reply->body.size() <= kParsedOnWorkerBytes)
        co_return outcome;
    auto parsing = runOnWorker([body = reply->body, type = reply->header(QStringLiteral("content-type"))] {
        return documentFreedOnWorker(parseReplyBody(body, type));
    });
    reply->parsedJson = co_await std::move(parsing);
    co_return outcome;
}
