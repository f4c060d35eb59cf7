/*
 * Turns logind's two D-Bus signals into willSleep, didWake and willPowerOff. The constructor
 * subscribes first and takes the shutdown lock only if both subscriptions worked. Whoever handles
 * willPowerOff has to call releaseShutdownLock when done, because nothing here does so after the
 * signal.
 */
#include "LogindPowerEvents.h"

#include <QDBusMessage>
#include <QDBusReply>

LogindPowerEvents::LogindPowerEvents(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected())
        return;
    const bool sleep = m_bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                                     SLOT(onPrepareForSleep(bool)));
    const bool shutdown = m_bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"),
                                        this, SLOT(onPrepareForShutdown(bool)));
    // Without the shutdown signal nobody would know when to release the lock, so a partial
    // subscription does not count as watching.
    m_watching = sleep && shutdown;
    if (m_watching)
        takeShutdownLock();
}

void LogindPowerEvents::takeShutdownLock() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    // Inhibit expects what, who, why and mode in this order. Its reply is a file descriptor, and
    // the lock lasts as long as that stays open. The call blocks for at most 2000 ms.
    call << QStringLiteral("shutdown") << QStringLiteral("Telvo")
         << QStringLiteral("Clearing the system proxy") << QStringLiteral("delay");
    // No logind behind the bus: no lock, the events still arrive if anyone sends them.
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, 2000);
    if (reply.isValid())
        m_shutdownLock = reply.value();
}

void LogindPowerEvents::releaseShutdownLock() {
    // Replacing the descriptor with an empty one closes ours, which gives up the lock. Without a
    // lock this changes nothing.
    m_shutdownLock = QDBusUnixFileDescriptor();
}

void LogindPowerEvents::onPrepareForSleep(bool start) {
    // logind sends true before the sleep and false after it.
    if (start)
        emit willSleep();
    else
        emit didWake();
}

void LogindPowerEvents::onPrepareForShutdown(bool start) {
    if (!start)
        return;
    emit willPowerOff();
}
