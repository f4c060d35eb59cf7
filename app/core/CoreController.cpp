#include "core/CoreController.h"
#include "core/ControllerReplies.h"

#include "platform/CorePlatform.h"

#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "core/ControllerHttp.h"
#include "core/MihomoCoreService.h"
#include "coreconfig/ControllerEndpoint.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

#include <memory>

namespace {
void coreLog(const QString& line) {
    appLog(QStringLiteral("[MihomoCoreService] ") + line);
}
void controllerLog(const QString& line) {
    appLog(QStringLiteral("[CoreController] ") + line);
}

QByteArray jsonBody(const Json& body) {
    return QByteArray::fromStdString(body.dump());
}

QString statusText(const ControllerReply& reply) {
    return QString::number(reply.status) + QStringLiteral(": ") + QString::fromUtf8(reply.body);
}
} // namespace

QCoro::Task<bool> CoreController::init() {
    if (m_initialized)
        co_return true;
    const QString home = AppPaths::supportDir() + QStringLiteral("/clash");
    QDir().mkpath(home);
    try {
        m_corePath = co_await MihomoCoreService::resolveCorePath();
    } catch (...) {
        m_corePath.reset();
    }
    m_initialized = core()->initHome(Json{{"home-dir", home.toStdString()}, {"version", 0}});
    co_return m_initialized;
}

QCoro::Task<> CoreController::stopLeftoverCores() {
    const QString home = AppPaths::supportDir() + QStringLiteral("/clash");
    co_await CorePlatform::instance()->killLeftoverCores(MihomoCoreService::shippedCorePath(), home);
}

QString CoreController::resetInit() {
    m_initialized = false;
    if (!core()->isReadyCompleted())
        core()->readySignal()->complete(true);
    return QString();
}

QCoro::Task<QString> CoreController::setupConfig(QByteArray handoffBytes) {
    co_return co_await core()->setupConfig(std::move(handoffBytes));
}

QCoro::Task<> CoreController::stop() {
    co_await core()->stop();
    m_initialized = false;
}

QCoro::Task<> CoreController::stopForQuit() {
    co_await core()->stopForQuit();
    m_initialized = false;
}

QMetaObject::Connection CoreController::stopWhenAppQuits(CoreController& controller, int budgetMs) {
    CoreController* stopping = &controller;
    return QObject::connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [stopping, budgetMs] {
            appLog(QStringLiteral("[Main] 👋 应用退出，停止内核"));
            // The main loop has ended: events are dispatched here until the stop is done. A second
            // quit request (a repeated signal) cannot end this wait early, the budget does.
            auto done = std::make_shared<bool>(false);
            [](CoreController* controller, std::shared_ptr<bool> finished) -> QCoro::Task<> {
                try {
                    co_await controller->stopForQuit();
                } catch (const std::exception& e) {
                    controllerLog(QStringLiteral("退出时停止内核失败: ") + errorText(e));
                }
                *finished = true;
            }(stopping, done);
            QDeadlineTimer deadline(budgetMs);
            QTimer wake;
            wake.setSingleShot(true);
            wake.start(budgetMs);
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
            while (!*done && !deadline.hasExpired())
                dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (!*done)
                controllerLog(QStringLiteral("退出时停止内核超时（%1ms）").arg(budgetMs));
        });
}

bool CoreController::isRunning() const {
    return core()->isReadyCompleted();
}

QCoro::Task<bool> CoreController::restart() {
    controllerLog(QStringLiteral("重启内核..."));
    try {
        co_await stop();
        for (int attempt = 1;; ++attempt) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(attempt * 100));
            if (resetInit().isEmpty())
                break;
            controllerLog(QStringLiteral("等待端口释放... (%1/5)").arg(attempt));
            if (attempt == 5)
                throw std::runtime_error("core did not reset");
        }
    } catch (const std::exception& e) {
        controllerLog(QStringLiteral("重启内核失败: ") + errorText(e));
        co_return false;
    }
    try {
        m_corePath = co_await MihomoCoreService::resolveCorePath();
    } catch (...) {
        m_corePath.reset();
    }
    co_return true;
}

QCoro::Task<Json> CoreController::getProxies() {
    if (!core()->hasProcess())
        co_return Json::object();
    const ControllerReply reply =
        co_await core()->http().request("GET", QStringLiteral("/proxies"), {}, requestTimeoutMs);
    if (!reply.completed) {
        coreLog(QStringLiteral("GET /proxies 失败: ") + reply.error);
        co_return Json::object();
    }
    const QByteArray body = reply.status == 200 ? reply.body : QByteArray();
    if (body.trimmed().isEmpty())
        co_return Json::object();
    // With every node of a large subscription listed the reply runs to megabytes: read on a worker.
    auto reading = runOnWorker([body] { return coreReply::proxiesOf(body); });
    std::exception_ptr failure;
    Json proxies;
    try {
        proxies = co_await std::move(reading);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        coreLog(QStringLiteral("GET /proxies 失败: ") + errorText(failure));
        co_return Json::object();
    }
    co_return proxies;
}

QCoro::Task<QString> CoreController::changeProxy(QString group, QString proxy) {
    if (!core()->hasProcess())
        co_return QStringLiteral("core not started");
    const QString path = QStringLiteral("/proxies/") + ControllerEndpoint::encodeUriComponent(group);
    Json body;
    body["name"] = proxy.toStdString();
    const ControllerReply reply =
        co_await core()->http().request("PUT", path, jsonBody(body), requestTimeoutMs);
    if (!reply.completed) {
        coreLog(QStringLiteral("PUT ") + path + QStringLiteral(" 失败: ") + reply.error);
        co_return reply.error;
    }
    co_return reply.success() ? QString() : statusText(reply);
}

QCoro::Task<QString> CoreController::setMode(QString mode) {
    if (!core()->hasProcess())
        co_return QStringLiteral("core not started");
    Json body;
    body["mode"] = mode.toStdString();
    const ControllerReply reply = co_await core()->http().request("PATCH", QStringLiteral("/configs"),
                                                                  jsonBody(body), requestTimeoutMs);
    if (!reply.completed) {
        coreLog(QStringLiteral("PATCH /configs 失败: ") + reply.error);
        co_return reply.error;
    }
    co_return reply.success() ? QString() : statusText(reply);
}

QCoro::Task<bool> CoreController::closeAllConnections() {
    if (!core()->hasProcess())
        co_return false;
    const ControllerReply reply =
        co_await core()->http().request("DELETE", QStringLiteral("/connections"), {}, requestTimeoutMs);
    if (!reply.completed) {
        coreLog(QStringLiteral("DELETE /connections 失败: ") + reply.error);
        co_return false;
    }
    co_return reply.success();
}

std::shared_ptr<ControllerHttp> CoreController::delayClient() {
    std::shared_ptr<ControllerHttp>* least = nullptr;
    for (auto& client : m_delayClients) {
        if (!client)
            client = std::make_shared<ControllerHttp>();
        if (!least || client.use_count() < least->use_count())
            least = &client;
    }
    // Each running test holds its client: the count beyond the kept reference is its load.
    if (least->use_count() - 1 >= kConnectionsPerClient)
        return std::make_shared<ControllerHttp>();
    return *least;
}

namespace {
QString delayUrl(const QString& base, const QString& proxyName, const QString& encodedTestUrl) {
    return base + QStringLiteral("/proxies/") + ControllerEndpoint::encodeUriComponent(proxyName) +
           QStringLiteral("/delay?url=") + encodedTestUrl + QStringLiteral("&timeout=5000");
}

ControllerEndpoint::Headers delayHeaders() {
    ControllerEndpoint::Headers headers;
    const QString secret = ControllerEndpoint::controllerSecret();
    if (!secret.isEmpty())
        headers.append({"Authorization", "Bearer " + secret.toUtf8()});
    return headers;
}

// The shown delay of one answer, -1 when the node was not reached. Runs on any thread.
int delayOfReply(const QString& proxyName, const ControllerReply& reply) {
    if (!reply.completed) {
        controllerLog(QStringLiteral("testDelay(%1) API 失败: %2").arg(proxyName, reply.error));
        return -1;
    }
    if (reply.status == 200) {
        try {
            const Json doc = reply.document();
            const int delay = coreReply::delayOf(doc);
            controllerLog(QStringLiteral("testDelay(%1) via API = %2ms").arg(proxyName).arg(delay));
            return delay;
        } catch (const std::exception& e) {
            controllerLog(QStringLiteral("testDelay(%1) API 失败: %2").arg(proxyName, errorText(e)));
            return -1;
        }
    }
    if (reply.status == 404)
        controllerLog(
            QStringLiteral("testDelay(%1) API 返回 404（节点未找到，provider 可能未就绪）").arg(proxyName));
    else if (reply.status == 503)
        controllerLog(QStringLiteral("testDelay(%1) API 返回 503（节点不可达）").arg(proxyName));
    else
        controllerLog(QStringLiteral("testDelay(%1) API 返回 %2").arg(proxyName).arg(reply.status));
    return -1;
}
} // namespace

QCoro::Task<int> CoreController::testDelay(QString proxyName, QString testUrl) {
    const QString url =
        delayUrl(ControllerEndpoint::baseUrl(), proxyName, ControllerEndpoint::encodeUriComponent(testUrl));
    // Kept clients: one made and dropped per test started a network thread and waited for it to end,
    // on this thread, for every node of a batch.
    const std::shared_ptr<ControllerHttp> client = delayClient();
    const ControllerReply reply = co_await client->send("GET", url, delayHeaders(), {}, delayTimeoutMs);
    co_return delayOfReply(proxyName, reply);
}

QCoro::Task<> CoreController::testDelays(QStringList proxyNames, QString testUrl,
                                         std::function<void(const ControllerHttp::Results&)> deliver,
                                         int parallel) {
    const qsizetype count = proxyNames.size();
    auto urlOf = [names = proxyNames, base = ControllerEndpoint::baseUrl(),
                  test = ControllerEndpoint::encodeUriComponent(testUrl)](qsizetype i) {
        return delayUrl(base, names[i], test);
    };
    auto interpret = [names = proxyNames](qsizetype i, const ControllerReply& reply) {
        return delayOfReply(names[i], reply);
    };
    co_await ControllerHttp::getEach(count, std::move(urlOf), delayHeaders(), delayTimeoutMs, parallel,
                                     std::move(interpret), std::move(deliver));
}
