/*
 * Forwards every call straight to the proxy service and keeps no state of its own, so an answer is
 * as current as the service's; the service's change signal is passed on signal to signal.
 */
#include "ui/state/ConnectionControl.h"

#include "core/ProxyService.h"

ProxyConnectionControl::ProxyConnectionControl(ProxyService& proxy, QObject* parent)
    : ConnectionControl(parent), m_proxy(proxy) {
    connect(&proxy, &ProxyService::changed, this, &ConnectionControl::changed);
}

bool ProxyConnectionControl::isRunning() const {
    return m_proxy.isRunning();
}

QCoro::Task<bool> ProxyConnectionControl::reconnect() {
    return m_proxy.reconnect();
}

bool ProxyConnectionControl::isIpv6Enabled() const {
    return m_proxy.isIpv6Enabled();
}

QCoro::Task<> ProxyConnectionControl::setIpv6Enabled(bool enable) {
    return m_proxy.setIpv6Enabled(enable);
}
