#pragma once

#include <QObject>

#include <memory>

class SystemProxyCleanup;
class LogindPowerEvents;

// Clears the system proxy when the application quits (a normal quit, SIGTERM and SIGINT all end
// that way) and when the machine powers off, independently of App, which may already be gone.
class ShutdownHandler : public QObject {
    Q_OBJECT
public:
    explicit ShutdownHandler(std::unique_ptr<SystemProxyCleanup> cleanup, QObject* parent = nullptr);
    ~ShutdownHandler() override;

    // Once; later calls register nothing more.
    void registerNotifications(LogindPowerEvents* powerEvents);
    bool isRegistered() const { return m_registered; }
    void cleanupSystemProxy();

private:
    std::unique_ptr<SystemProxyCleanup> m_cleanup;
    bool m_registered = false;
};
