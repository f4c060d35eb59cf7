#pragma once

#include "base/Json.h"
#include "coreconfig/ControllerEndpoint.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <utility>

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

    // `count` GET requests on a thread of the controller's own, with connections of its own, at most
    // `parallel` in flight: the replies of a list of 10,000 would otherwise fill the UI thread.
    // `urlOf` and `interpret` run there (they must reach nothing of the UI thread; their log lines are
    // written here, in order); `deliver` runs here with the results that came in since its last call,
    // at most once a frame. Ends when every request has been answered or has timed out.
    using Results = QList<std::pair<qsizetype, int>>;
    static QCoro::Task<> getEach(qsizetype count, std::function<QString(qsizetype)> urlOf,
                                 ControllerEndpoint::Headers headers, int timeoutMs, int parallel,
                                 std::function<int(qsizetype, const ControllerReply&)> interpret,
                                 std::function<void(const Results&)> deliver);

private:
    QNetworkAccessManager m_network;
};
