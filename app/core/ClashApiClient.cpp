#include "core/ClashApiClient.h"

#include "base/AppLog.h"
#include "base/Async.h"

#include <stdexcept>

namespace {
std::runtime_error unreachable(const QString& inner) {
    return std::runtime_error((QStringLiteral("无法连接到Clash核心: ") + inner).toStdString());
}
} // namespace

QCoro::Task<QString> ClashApiClient::getVersion(int timeoutMs) {
    const ControllerReply reply = co_await m_http.request("GET", QStringLiteral("/version"), {}, timeoutMs);
    QString inner;
    if (!reply.completed) {
        inner = reply.error;
    } else if (reply.status == 200) {
        co_return QString::fromUtf8(reply.body);
    } else {
        appLog(
            QStringLiteral("获取版本信息失败: %1, %2").arg(reply.status).arg(QString::fromUtf8(reply.body)));
        inner = QStringLiteral("获取版本信息失败: %1").arg(reply.status);
    }
    appLog(QStringLiteral("无法连接到Clash核心: ") + inner);
    throw unreachable(inner);
}

namespace {
// The reply of GET /proxies as a document. With every node of a large subscription listed it runs
// to megabytes, so it is read on a worker.
Json proxiesDocument(const QByteArray& body) {
    Json doc;
    try {
        doc = json::parseOrThrow(std::string_view(body.constData(), size_t(body.size())));
    } catch (const std::exception& e) {
        throw unreachable(errorText(e));
    }
    if (!doc.is_object())
        throw unreachable(QStringLiteral("not a JSON object"));
    return doc;
}
} // namespace

QCoro::Task<Json> ClashApiClient::getProxies(int timeoutMs) {
    const ControllerReply reply = co_await m_http.request("GET", QStringLiteral("/proxies"), {}, timeoutMs);
    if (!reply.completed)
        throw unreachable(reply.error);
    if (reply.status != 200)
        throw unreachable(QStringLiteral("获取代理状态失败: %1").arg(reply.status));
    auto reading = runOnWorker([body = reply.body] { return proxiesDocument(body); });
    co_return co_await std::move(reading);
}

QCoro::Task<int> ClashApiClient::countProxies(int timeoutMs) {
    const ControllerReply reply = co_await m_http.request("GET", QStringLiteral("/proxies"), {}, timeoutMs);
    if (!reply.completed)
        throw unreachable(reply.error);
    if (reply.status != 200)
        throw unreachable(QStringLiteral("获取代理状态失败: %1").arg(reply.status));
    auto counting = runOnWorker([body = reply.body] {
        const Json doc = proxiesDocument(body);
        const auto it = doc.find("proxies");
        return it != doc.end() && it->is_object() ? int(it->size()) : -1;
    });
    co_return co_await std::move(counting);
}
