/*
 * Copies each incoming HTTP request into a RecordedRequest, passes it to the stored handler and
 * writes the returned TestResponse to the socket. Every path goes to the handler, so routing and
 * error replies are its business.
 */
#include "DemoHttpServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QUrlQuery>

namespace {

// Methods without a case of their own share one name.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

} // namespace

bool DemoHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.path = request.url().path();
    // Keeps path and query still percent-encoded, such as /a%20b?x=1, while the query list below
    // holds decoded pairs.
    recorded.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    for (const auto& item : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        recorded.query.append(item);
    recorded.headers = request.headers();
    recorded.body = request.body();

    const TestResponse response = m_handler(recorded);
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    // Header names are case-insensitive, so a type set by the handler in any spelling suppresses
    // the default.
    bool hasType = false;
    for (const auto& h : response.headers) {
        hasType = hasType || h.first.compare("content-type", Qt::CaseInsensitive) == 0;
        responder.writeHeader(h.first, h.second);
    }
    if (!hasType)
        responder.writeHeader("Content-Type", "application/octet-stream");
    // Written for empty bodies too, as 0, so the client knows where the reply ends.
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
    return true;
}

void DemoHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
