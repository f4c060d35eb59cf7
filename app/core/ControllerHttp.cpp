#include "core/ControllerHttp.h"

#include "base/AppLog.h"
#include "base/Async.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <mutex>

namespace {
ControllerReply replyOf(QNetworkReply& reply, bool timedOut) {
    ControllerReply result;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.error = QStringLiteral("API timeout");
    } else if (status.isValid()) {
        result.completed = true;
        result.status = status.toInt();
        result.body = reply.readAll();
    } else {
        result.error = reply.errorString();
    }
    return result;
}

QNetworkRequest requestOf(const QString& url, const ControllerEndpoint::Headers& headers) {
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// One thread for the controller's lists of requests, so a long one never holds a thread that a
// parse or a generation waits for. Joined before the libraries' exit handlers run.
std::atomic_bool g_quitting{false};
Q_GLOBAL_STATIC(QThreadPool, g_controllerPool)
QThreadPool* controllerPool() {
    if (g_controllerPool.isDestroyed())
        return nullptr;
    static const bool once = [] {
        g_controllerPool()->setMaxThreadCount(1);
        g_controllerPool()->setExpiryTimeout(30000);
        qAddPostRoutine([] {
            g_quitting = true;
            if (!g_controllerPool.isDestroyed())
                g_controllerPool()->waitForDone();
        });
        return true;
    }();
    Q_UNUSED(once);
    return g_controllerPool();
}

// Shared by the thread that sends and the one that takes the results.
struct EachBatch {
    std::mutex mutex;
    ControllerHttp::Results ready;
    LogLines lines;
    std::atomic_bool done{false};
    std::atomic_bool abandoned{false};
};

constexpr int kFrameMs = 16;
constexpr int kAbandonCheckMs = 50;

void sendEach(qsizetype count, const std::function<QString(qsizetype)>& urlOf,
              const ControllerEndpoint::Headers& headers, int timeoutMs, int parallel,
              const std::function<int(qsizetype, const ControllerReply&)>& interpret, EachBatch& batch,
              bool keepLines) {
    AppLogCollector collector(keepLines);
    QEventLoop loop;
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    qsizetype next = 0;
    int running = 0;
    const auto stopping = [&batch] { return batch.abandoned.load() || g_quitting.load(); };
    std::function<void()> startMore = [&] {
        while (running < parallel && next < count && !stopping()) {
            const qsizetype index = next++;
            QNetworkReply* reply = network.get(requestOf(urlOf(index), headers));
            ++running;
            auto timedOut = std::make_shared<bool>(false);
            auto* timer = new QTimer(reply);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, reply, [timedOut, reply] {
                *timedOut = true;
                reply->abort();
            });
            timer->start(timeoutMs);
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, index, reply, timer, timedOut] {
                timer->stop();
                --running;
                if (!stopping()) {
                    const int value = interpret(index, replyOf(*reply, *timedOut));
                    std::lock_guard lock(batch.mutex);
                    batch.ready.append({index, value});
                    batch.lines.append(collector.take());
                }
                reply->deleteLater();
                startMore();
                if (running == 0)
                    loop.quit();
            });
        }
    };
    // Leaving early: what is in flight is cut short.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (stopping())
            for (QNetworkReply* reply : network.findChildren<QNetworkReply*>())
                reply->abort();
    });
    watch.start(kAbandonCheckMs);
    startMore();
    if (running > 0)
        loop.exec();
}
} // namespace

ControllerHttp::ControllerHttp() {
    // The system proxy may point at the core itself; the controller is always reached directly.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<ControllerReply> ControllerHttp::send(QByteArray method, QString url,
                                                  ControllerEndpoint::Headers headers, QByteArray body,
                                                  int timeoutMs) {
    const QNetworkRequest request = requestOf(url, headers);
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

    ControllerReply result = replyOf(*reply, timedOut);
    co_return result;
}

QCoro::Task<ControllerReply> ControllerHttp::request(QByteArray method, QString path, QByteArray body,
                                                     int timeoutMs) {
    return send(std::move(method), ControllerEndpoint::baseUrl() + path,
                ControllerEndpoint::controllerHeaders(), std::move(body), timeoutMs);
}

QCoro::Task<> ControllerHttp::getEach(qsizetype count, std::function<QString(qsizetype)> urlOf,
                                      ControllerEndpoint::Headers headers, int timeoutMs, int parallel,
                                      std::function<int(qsizetype, const ControllerReply&)> interpret,
                                      std::function<void(const Results&)> deliver) {
    if (count <= 0)
        co_return;
    auto batch = std::make_shared<EachBatch>();
    // A caller that goes away stops the rest of the list.
    const auto abandon = qScopeGuard([batch] { batch->abandoned = true; });
    auto work = [batch, count, urlOf = std::move(urlOf), headers = std::move(headers), timeoutMs, parallel,
                 interpret = std::move(interpret), keep = appLogEnabled()] {
        sendEach(count, urlOf, headers, timeoutMs, std::max(1, parallel), interpret, *batch, keep);
        batch->done = true;
    };
    QThreadPool* pool = controllerPool();
    if (workersInline() || !pool)
        work();
    else
        pool->start(std::move(work));
    for (;;) {
        const bool finished = batch->done.load();
        Results ready;
        LogLines lines;
        {
            std::lock_guard lock(batch->mutex);
            ready.swap(batch->ready);
            std::swap(lines, batch->lines);
        }
        if (!lines.isEmpty())
            appLogLinesBehind(std::move(lines));
        if (!ready.isEmpty())
            deliver(ready);
        if (finished)
            break;
        co_await delayMs(kFrameMs);
    }
}
