#pragma once

#include "AsyncTest.h"
#include "FakeNetworkEnvironment.h"
#include "net/NetworkService.h"

// A fresh network service with short time-outs, routed by fakes of its neighbours.
struct NetworkFixture {
    FakeCoreRouteState core;
    FakeNetworkConfig config;
    FakeSessionHooks session;
    NetworkService service;
    NetworkFixture() {
        service.connectTimeoutMs = 3000;
        service.receiveTimeoutMs = 3000;
        service.fallbackExecutor().stepTimeoutMs = 3000;
        service.fallbackExecutor().directTimeoutMs = 3000;
    }
    // Builds the client and waits for the route decision.
    void start() {
        service.init();
        runTask(service.awaitProxySetup());
    }
};
