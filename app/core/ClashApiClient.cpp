#include "core/ClashApiClient.h"

#include "base/AppLog.h"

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

QCoro::Task<Json> ClashApiClient::getProxies(int timeoutMs) {
    const ControllerReply reply = co_await m_http.request("GET", QStringLiteral("/proxies"), {}, timeoutMs);
    if (!reply.completed)
        throw unreachable(reply.error);
    if (reply.status != 200)
        throw unreachable(QStringLiteral("获取代理状态失败: %1").arg(reply.status));
    Json doc;
    try {
        doc = reply.document();
    } catch (const std::exception& e) {
        throw unreachable(errorText(e));
    }
    if (!doc.is_object())
        throw unreachable(QStringLiteral("not a JSON object"));
    co_return doc;
}
