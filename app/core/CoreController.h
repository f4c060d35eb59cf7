#pragma once

#include "base/AppWide.h"

#include "base/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <QMetaObject>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ControllerHttp;
class MihomoCoreService;

// The application-wide facade over the core process and its controller. Controller requests never
// raise: they answer the neutral value of their kind.
class CoreController : public AppWide<CoreController> {
public:
    explicit CoreController(MihomoCoreService& core) : m_core(core) {}
    // Start-up builds and installs the app-wide one over the app-wide core; reaching it before that
    // stops the run. A test builds its own over its own core instead of swapping the core.
    static constexpr const char* kInstalledByStartup = "CoreController";

    QCoro::Task<bool> init();
    QString resetInit();
    // Empty: the configuration runs; "[preValidate] ...": refused. Start failures raise.
    QCoro::Task<QString> setupConfig(QByteArray handoffBytes);
    QCoro::Task<bool> startListener() { co_return true; }
    QCoro::Task<bool> stopListener() { co_return true; }
    QCoro::Task<> stop();
    // Quitting the app: stops the core within the quit watchdog's budget.
    QCoro::Task<> stopForQuit();
    // Stops `controller`'s core when the application quits (every normal exit ends there), so no
    // core outlives the app holding its ports. Waits at most `budgetMs`. The controller must
    // outlive the connection (start-up passes the app-wide one).
    static QMetaObject::Connection stopWhenAppQuits(CoreController& controller, int budgetMs = 3000);
    QCoro::Task<bool> restart();
    // Ends cores that an earlier run of this app left behind (it was killed before its clean-up):
    // they hold the ports and may still serve a system proxy.
    static QCoro::Task<> stopLeftoverCores();
    bool isRunning() const;
    std::optional<QString> corePath() const { return m_corePath; }
    MihomoCoreService* coreService() const { return &m_core; }

    QCoro::Task<Json> getProxies();
    QCoro::Task<QString> changeProxy(QString group, QString proxy);
    QCoro::Task<QString> setMode(QString mode);
    QCoro::Task<bool> closeAllConnections();
    QCoro::Task<int> testDelay(QString proxyName, QString testUrl);
    // The delay tests of many proxies, `parallel` side by side, off the UI thread; `deliver` gets each
    // frame's results as (position in `proxyNames`, delay or -1).
    QCoro::Task<> testDelays(QStringList proxyNames, QString testUrl,
                             std::function<void(const QList<std::pair<qsizetype, int>>&)> deliver,
                             int parallel = 20);

    // Limits of the requests; tests shorten them.
    int requestTimeoutMs = 10000;
    int delayTimeoutMs = 6000;

private:
    MihomoCoreService* core() const { return &m_core; }
    // The client for one delay test: the least busy of the kept ones, or one of its own when
    // each of those has all its connections in use.
    std::shared_ptr<ControllerHttp> delayClient();

    MihomoCoreService& m_core;
    bool m_initialized = false;
    std::optional<QString> m_corePath;
    // A batch tests 20 nodes side by side; a client opens at most six connections to the controller.
    static constexpr int kConnectionsPerClient = 6;
    std::array<std::shared_ptr<ControllerHttp>, 4> m_delayClients;
};
