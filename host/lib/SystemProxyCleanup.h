#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <optional>

class HostToolRunner;
struct HostToolResult;
class NetworkSetup;

// The ports App pointed the system proxy at during this run, as it reported them on the privileged
// proxy channel. Only a proxy at 127.0.0.1 and one of these is the app's to switch off.
class ReportedProxyPorts {
public:
    void add(int port);
    QList<int> ports() const;

private:
    mutable QMutex m_mutex;
    QList<int> m_ports;
};

// Switches the app's system proxy off at shutdown as the signed-in user, without administrator
// rights; every error is ignored. A proxy is the app's only where it points at 127.0.0.1 and a port
// App reported: the user's own settings stay, by the same check App's disable makes. Each run is
// bounded and the whole clean-up has a deadline, so a quit or a power-off never waits on it for
// long, and nothing here can raise a prompt.
class SystemProxyCleanup {
public:
    virtual ~SystemProxyCleanup();
    virtual QStringList networkServices() = 0;
    // Reads the service's proxies and hands back those that point at the reported ports: to the
    // user's settings App kept, otherwise switched off. False when a run failed.
    bool disableProxyForService(const QString& service, const QList<int>& ports,
                                const std::optional<QStringList>& kept = std::nullopt);
    // Returns once every run has ended or the deadline has passed; nothing runs when App reported
    // no port (it set no proxy this run).
    void cleanupSystemProxy();

    static constexpr int kRunTimeoutMs = 2000;
    static constexpr int kTotalTimeoutMs = 6000;

protected:
    SystemProxyCleanup(HostToolRunner& runner, std::unique_ptr<NetworkSetup> setup,
                       std::shared_ptr<const ReportedProxyPorts> ports, int totalTimeoutMs);
    // A run of at most kRunTimeoutMs and never past the deadline; none when nothing may run any more.
    std::optional<HostToolResult> run(const QString& program, const QStringList& arguments);

    HostToolRunner& m_runner;
    std::unique_ptr<NetworkSetup> m_setup;
    std::shared_ptr<const ReportedProxyPorts> m_ports;
    int m_totalTimeoutMs;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
};

// macOS: the web, secure-web and SOCKS proxies of every network service.
class NetworksetupCleanup : public SystemProxyCleanup {
public:
    NetworksetupCleanup(HostToolRunner& runner, std::shared_ptr<const ReportedProxyPorts> ports,
                        int totalTimeoutMs = kTotalTimeoutMs);
    QStringList networkServices() override;

    static QStringList fallbackServices();
};

// Linux: the desktop's one proxy setting, service "gnome"; a manual proxy goes to "none".
class GsettingsCleanup : public SystemProxyCleanup {
public:
    GsettingsCleanup(HostToolRunner& runner, std::shared_ptr<const ReportedProxyPorts> ports,
                     int totalTimeoutMs = kTotalTimeoutMs);
    QStringList networkServices() override;
};
