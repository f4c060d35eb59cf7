#pragma once

#include "net/HttpTypes.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// One route of the application's HTTP traffic: a connection pool that goes direct or through a
// local proxy port, with its own time-outs and default headers. Server certificates are always
// verified. A request keeps its pool alive until it finishes, so replacing a route never cuts a
// request that is already under way.
class HttpTransport {
public:
    struct Options {
        std::optional<int> proxyPort; // "PROXY 127.0.0.1:<port>" for every URL; none = direct
        int connectTimeoutMs = 60000; // until the request is written
        int receiveTimeoutMs = 60000; // silence while waiting for the reply; 0 = no limit
        HttpHeaders defaultHeaders;   // under the request's own headers
        // Certificate errors are accepted for a server on this machine (127.0.0.1 or localhost)
        // and for no other host.
        bool acceptLoopbackCertificates = false;
        // The whole exchange, from the start to the last byte; 0 = no limit.
        int totalTimeoutMs = 0;
        // A reply body past this many bytes (announced or received) is cut off unread and the
        // exchange fails as tooLarge; 0 = no limit.
        qint64 maxBodyBytes = 0;
    };
    struct Request {
        QString method = QStringLiteral("GET");
        QString url;
        HttpHeaders headers;
        QByteArray body;
        bool followRedirects = true; // at most 5
        // Sent again after it may have reached the server (the caller knows repeating it is harmless).
        Repeatable repeatable = Repeatable::no;
        // Between the values of a header the server sent more than once.
        QString repeatedHeaderJoin = QStringLiteral(", ");
    };
    // Body bytes so far and the announced total (-1 when unknown), as they arrive.
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // Either a reply (any status) or a transport error without one.
    struct Outcome {
        std::optional<HttpResponse> response;
        std::optional<TransportError> error;
    };

    explicit HttpTransport(Options options);
    ~HttpTransport();
    const Options& options() const { return m_options; }

    QCoro::Task<Outcome> send(Request request, Progress onProgress = {});

private:
    Options m_options;
    std::shared_ptr<QNetworkAccessManager> m_nam;
};

// Exactly "127.0.0.1" or "localhost" (any case): the only hosts a loopback exception covers.
bool isLoopbackCertificateHost(const QString& host);

// The client's status rule: with redirects followed a status outside 200..299 becomes a transport
// error of kind badResponse carrying the reply; without, every status below 600 is a reply.
TransportError badResponseError(const HttpResponse& response, bool requestSent = true);
HttpTransport::Outcome applyStatusRule(HttpTransport::Outcome outcome, bool followRedirects);
// The outcome with its reply (or the reply its error carries) parsed on a worker when it is large,
// so that no reader parses it on the UI thread; a small one is left for its first reader.
QCoro::Task<HttpTransport::Outcome> withLargeReplyParsed(HttpTransport::Outcome outcome);
