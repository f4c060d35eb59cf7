#include "ShutdownHandler.h"

#include "LogindPowerEvents.h"
#include "SystemProxyCleanup.h"

#include <QCoreApplication>

ShutdownHandler::ShutdownHandler(std::unique_ptr<SystemProxyCleanup> cleanup, QObject* parent)
    : QObject(parent), m_cleanup(std::move(cleanup)) {}

ShutdownHandler::~ShutdownHandler() = default;

void ShutdownHandler::registerNotifications(LogindPowerEvents* powerEvents) {
    if (m_registered)
        return;
    m_registered = true;
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &ShutdownHandler::cleanupSystemProxy);
    if (powerEvents) {
        connect(powerEvents, &LogindPowerEvents::willPowerOff, this, [this, powerEvents] {
            cleanupSystemProxy();
            powerEvents->releaseShutdownLock();
        });
    }
}

void ShutdownHandler::cleanupSystemProxy() {
    m_cleanup->cleanupSystemProxy();
}
