#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QString>

#include <stdexcept>

// A port outside the allowed range; the message is the user's text.
class PortArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// The port is held by another program; the message is the user's text.
class PortStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owns the core's mixed port: the one local port for HTTP and SOCKS that the system proxy, the
// configuration builder, the pre-proxy and the app's own requests use.
class ProxyPortService : public AppWide<ProxyPortService> {
public:
    ProxyPortService();

    // The 31-bit string hash of the bundle identifier that both local ports derive from.
    static quint32 bundleIdHash(const QString& bundleId);
    static int defaultMixedPort();

    int mixedPort() const { return m_mixedPort; }
    // Where the core started before a port change still listens until it restarts.
    int listeningPort() const { return m_portChanged ? m_portAtStart : m_mixedPort; }
    bool loaded() const { return m_loaded; }
    // The port changed since the core last started; the connect flow restarts the core once.
    bool portChanged() const { return m_portChanged; }
    void clearPortChanged() {
        m_portChanged = false;
        m_portAtStart = m_mixedPort;
    }
    // A core just started from a configuration built for `port` listens there: when that is still
    // the current port, the change is behind it and no restart is owed.
    void coreStartedOn(int port) {
        if (port == m_mixedPort)
            clearPortChanged();
    }

    // Reads "proxy_port" once per run.
    QCoro::Task<> load();
    // Forgets the loaded value so the next load reads the store again (configuration reload).
    void resetLoaded() { m_loaded = false; }
    // Throws PortArgumentError or PortStateError with the user's text.
    QCoro::Task<> setPort(int port);
    static QCoro::Task<bool> isPortFree(int port);
    static bool isPortFreeNow(int port);

private:
    int m_mixedPort;
    int m_portAtStart;
    bool m_loaded = false;
    bool m_portChanged = false;
};

// The core's controller address: the port derived from the bundle identifier, or the spare port
// a start moved the controller to (kept for the rest of the run).
namespace ControllerEndpoint {
int defaultPort();
int port();
void setOverridePort(int port);
// Tests only: forgets the override.
void clearOverridePort();
QString baseUrl();
} // namespace ControllerEndpoint
