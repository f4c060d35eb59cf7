#pragma once

#include "net/NetworkEnvironment.h"

class ProxyPortService;
class ProxyService;

// The network layer's view of the main core: its mixed port and whether it runs and is ready, read
// from the proxy service it is built over (start-up's, which outlives it).
class ProxyRouteState : public CoreRouteState {
public:
    ProxyRouteState(ProxyService& proxy, const ProxyPortService& ports) : m_proxy(proxy), m_ports(ports) {}
    int mixedPort() const override;
    int coreListenPort() const override;
    bool isCoreReady() const override;
    bool isCoreRunning() const override;
    QCoro::Task<bool> startCoreSilently() override;

private:
    ProxyService& m_proxy;
    const ProxyPortService& m_ports;
};
