#pragma once

#include "base/AppWide.h"

#include "base/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class MihomoCoreService;

// The application-wide facade over the core process and its controller. Controller requests never
// raise: they answer the neutral value of their kind.
class CoreController : public AppWide<CoreController> {
public:
    explicit CoreController(MihomoCoreService* core = nullptr);

    QCoro::Task<bool> init();
    QString resetInit();
    // Empty: the configuration runs; "[preValidate] ...": refused. Start failures raise.
    QCoro::Task<QString> setupConfig(QByteArray handoffBytes);
    QCoro::Task<bool> startListener() { co_return true; }
    QCoro::Task<bool> stopListener() { co_return true; }
    QCoro::Task<> stop();
    // Quitting the app: stops the core within the quit watchdog's budget.
    QCoro::Task<> stopForQuit();
    // Stops the app-wide core when the application quits (every normal exit ends there), so no
    // core outlives the app holding its ports. Waits at most `budgetMs`.
    static void stopWhenAppQuits(int budgetMs = 3000);
    QCoro::Task<bool> restart();
    bool isRunning() const;
    std::optional<QString> corePath() const { return m_corePath; }
    MihomoCoreService* coreService() const { return core(); }

    QCoro::Task<Json> getProxies();
    QCoro::Task<QString> changeProxy(QString group, QString proxy);
    QCoro::Task<QString> setMode(QString mode);
    QCoro::Task<bool> closeAllConnections();
    QCoro::Task<int> testDelay(QString proxyName, QString testUrl);

    // Limits of the requests; tests shorten them.
    int requestTimeoutMs = 10000;
    int delayTimeoutMs = 6000;

private:
    MihomoCoreService* core() const;
    MihomoCoreService* m_core;
    bool m_initialized = false;
    std::optional<QString> m_corePath;
};
