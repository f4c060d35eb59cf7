#include "core/ProxyRouteState.h"

#include "core/ProxyService.h"
#include "coreconfig/ProxyPortService.h"

int ProxyRouteState::mixedPort() const {
    return ProxyPortService::instance()->mixedPort();
}
bool ProxyRouteState::isCoreReady() const {
    return ProxyService::instance()->isCoreReady();
}
bool ProxyRouteState::isCoreRunning() const {
    return ProxyService::instance()->isRunning();
}
