#include "core/ControllerHttp.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

ControllerHttp::ControllerHttp() {
    // The system proxy may point at the core itself; the controller is always reached directly.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<ControllerReply> ControllerHttp::send(QByteArray method, QString url,
                                                  ControllerEndpoint::Headers headers, QByteArray body,
                                                  int timeoutMs) {
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto* buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, buffer));
    buffer->setParent(reply.get());

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()]() {
        timedOut = true;
        r->abort();
    });
    timer.start(timeoutMs);
    co_await qCoro(reply.get()).waitForFinished();
    timer.stop();

    ControllerReply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.error = QStringLiteral("API timeout");
    } else if (status.isValid()) {
        result.completed = true;
        result.status = status.toInt();
        result.body = reply->readAll();
    } else {
        result.error = reply->errorString();
    }
    co_return result;
}

QCoro::Task<ControllerReply> ControllerHttp::request(QByteArray method, QString path, QByteArray body,
                                                     int timeoutMs) {
    return send(std::move(method), ControllerEndpoint::baseUrl() + path,
                ControllerEndpoint::controllerHeaders(), std::move(body), timeoutMs);
}
