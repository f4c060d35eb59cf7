#pragma once

#include "net/NetworkEnvironment.h"

class ProxyService;

// The network layer's view of the main core: its mixed port and whether it runs and is ready, read
// from the proxy service it is built over (start-up's, which outlives it).
class ProxyRouteState : public CoreRouteState {
public:
    explicit ProxyRouteState(ProxyService& proxy) : m_proxy(proxy) {}
    int mixedPort() const override;
    int coreListenPort() const override;
    bool isCoreReady() const override;
    bool isCoreRunning() const override;
    QCoro::Task<bool> startCoreSilently() override;

private:
    ProxyService& m_proxy;
};
