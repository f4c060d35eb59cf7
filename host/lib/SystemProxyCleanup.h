#pragma once

#include <QDeadlineTimer>
#include <QStringList>

class HostToolRunner;

// Switches the system proxy off at shutdown as the signed-in user, without administrator rights and
// whatever set it; every error is ignored. Each run is bounded and the whole clean-up has a deadline,
// so a quit or a power-off never waits on it for long, and nothing here can raise a prompt.
class SystemProxyCleanup {
public:
    virtual ~SystemProxyCleanup() = default;
    virtual QStringList networkServices() = 0;
    virtual void disableProxyForService(const QString& service) = 0;
    // Returns once every run has ended or the deadline has passed.
    void cleanupSystemProxy();

    static constexpr int kRunTimeoutMs = 2000;
    static constexpr int kTotalTimeoutMs = 6000;

protected:
    explicit SystemProxyCleanup(HostToolRunner& runner, int totalTimeoutMs)
        : m_runner(runner), m_totalTimeoutMs(totalTimeoutMs) {}
    // A run of at most kRunTimeoutMs and never past the deadline; false when nothing may run any more.
    bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr,
             bool* started = nullptr);

    HostToolRunner& m_runner;
    int m_totalTimeoutMs;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
};

// macOS: the web, secure-web and SOCKS proxy states of every network service.
class NetworksetupCleanup : public SystemProxyCleanup {
public:
    explicit NetworksetupCleanup(HostToolRunner& runner, int totalTimeoutMs = kTotalTimeoutMs)
        : SystemProxyCleanup(runner, totalTimeoutMs) {}
    QStringList networkServices() override;
    void disableProxyForService(const QString& service) override;

    static QStringList fallbackServices();
};

// Linux: the desktop's one proxy setting, service "gnome"; only a manual proxy is switched off, as on
// macOS an automatic configuration stays.
class GsettingsCleanup : public SystemProxyCleanup {
public:
    explicit GsettingsCleanup(HostToolRunner& runner, int totalTimeoutMs = kTotalTimeoutMs)
        : SystemProxyCleanup(runner, totalTimeoutMs) {}
    QStringList networkServices() override;
    void disableProxyForService(const QString& service) override;
};
