#pragma once

#include "base/Json.h"
#include "coreconfig/ControllerEndpoint.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

// A plain HTTP client for the core's controller on loopback: never through a proxy, one overall
// time limit per request.
struct ControllerReply {
    bool completed = false; // false: no HTTP reply (connection error, time-out)
    int status = 0;
    QByteArray body;
    QString error; // the failure, when not completed

    bool success() const { return completed && (status == 200 || status == 204); }
    // The body as JSON; throws for a text that is not JSON or nests deeper than json::maxDepth.
    Json document() const {
        return json::parseOrThrow(std::string_view(body.constData(), size_t(body.size())));
    }
};

class ControllerHttp {
public:
    ControllerHttp();
    // `url` is absolute; `timeoutMs` bounds the whole exchange ("API timeout" when it runs out).
    QCoro::Task<ControllerReply> send(QByteArray method, QString url, ControllerEndpoint::Headers headers,
                                      QByteArray body, int timeoutMs);
    // The same against `controllerBaseUrl` + path with `controllerHeaders`.
    QCoro::Task<ControllerReply> request(QByteArray method, QString path, QByteArray body, int timeoutMs);

private:
    QNetworkAccessManager m_network;
};
