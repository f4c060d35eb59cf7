/*
 * Adapts QAbstractHttpServer to one handler function, taken at construction and called
 * synchronously for each request, so whatever the handler captures must outlive the server.
 */
#pragma once

#include "TestHttpServer.h"

#include <QAbstractHttpServer>

#include <functional>

// Serves a request-to-reply function on a fixed loopback port.
class DemoHttpServer : public QAbstractHttpServer {
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;
    explicit DemoHttpServer(Handler handler) : m_handler(std::move(handler)) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Handler m_handler;
};
