#pragma once

#include "net/NetworkEnvironment.h"

// The network layer's view of the main core: its mixed port and whether it runs and is ready.
class ProxyRouteState : public CoreRouteState {
public:
    int mixedPort() const override;
    int coreListenPort() const override;
    bool isCoreReady() const override;
    bool isCoreRunning() const override;
    QCoro::Task<bool> startCoreSilently() override;
};
