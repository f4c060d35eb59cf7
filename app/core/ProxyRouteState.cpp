#include "core/ProxyRouteState.h"

#include "core/ProxyService.h"
#include "coreconfig/ProxyPortService.h"

int ProxyRouteState::mixedPort() const {
    return m_ports.mixedPort();
}
bool ProxyRouteState::isCoreReady() const {
    return m_proxy.isCoreReady();
}
bool ProxyRouteState::isCoreRunning() const {
    return m_proxy.isRunning();
}
int ProxyRouteState::coreListenPort() const {
    return m_ports.listeningPort();
}
QCoro::Task<bool> ProxyRouteState::startCoreSilently() {
    co_return co_await m_proxy.startCoreSilently();
}
