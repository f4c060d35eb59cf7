#pragma once

#include <functional>

#include "core/ProxyConnectionState.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

class ClashApiClient;
class CoreController;
class ProxyGroupManager;

// Starts the core for a connection, tells whether it runs and answers, waits until its controller
// lists the proxies, and carries node and mode choices to it.
class ProxySystemManager {
public:
    ProxySystemManager(ProxyConnectionState& state, ClashApiClient& api, CoreController& controller,
                       ProxyGroupManager& groups);

    QCoro::Task<> startCore(QByteArray handoff);
    QCoro::Task<bool> isCoreRunning();
    // The least number of listed proxies that counts as loaded for `expected` subscription nodes.
    static int minimumProxies(int expected);
    // Polls until the controller lists enough proxies; false on time-out or once `stop` says so.
    // When `listed` is given, it receives the proxies of the answer that ended the wait (the map
    // under "proxies", as CoreController::getProxies gives it), so the caller need not read the
    // whole list of a large subscription again.
    QCoro::Task<bool> waitForApi(int expected, std::function<bool()> stop = {}, Json* listed = nullptr);
    QCoro::Task<> setNode(QString node);
    QCoro::Task<> applyMode(QString mode);
    static QString controllerMode(const QString& mode);
    QCoro::Task<> saveState();

    // Limits of the readiness wait; tests shorten them.
    int apiLimitNoNodesMs = 10000;
    int apiLimitMs = 30000;
    int apiRequestMs = 3000;

private:
    ProxyConnectionState& m_state;
    ClashApiClient& m_api;
    CoreController& m_controller;
    ProxyGroupManager& m_groups;
    int m_apiFailureCount = 0;
};

// An answer of the controller counts as success when empty or when it carries code 0.
bool isAcceptedAnswer(const QString& answer);
