#pragma once

// A connect in a benchmark leaves the machine's system proxy and the app's own request routing alone.

#include "core/ConnectionPorts.h"

namespace benchports {
class NoSystemProxy : public SystemProxyPort {
public:
    QCoro::Task<bool> enableSystemProxy() override { co_return true; }
    QCoro::Task<> disableSystemProxy() override { co_return; }
};
class NoRoute : public NetworkRoutePort {
public:
    void updateProxyConfig() override {}
    void forceProxy() override {}
};
} // namespace benchports
