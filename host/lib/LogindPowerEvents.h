#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

// Sleep, wake and power-off from logind on the system bus; without a bus nothing arrives. While
// watching, a delay lock holds a power-off back until the clean-up has run (logind bounds the delay).
class LogindPowerEvents : public QObject {
    Q_OBJECT
public:
    explicit LogindPowerEvents(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    bool isWatching() const { return m_watching; }
    // Lets a power-off that waits on us go on.
    void releaseShutdownLock();

    static inline const QString kService = QStringLiteral("org.freedesktop.login1");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

signals:
    void willSleep();
    void didWake();
    void willPowerOff();

private slots:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    void takeShutdownLock();

    QDBusConnection m_bus;
    bool m_watching = false;
    QDBusUnixFileDescriptor m_shutdownLock;
};
