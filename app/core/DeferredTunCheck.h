#pragma once

#include "core/ConnectionPorts.h"
#include "core/ProxyConnectionState.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// When the TUN device's default route is checked again after TUN came up (some systems drop it).
constexpr int kDeferredTunCheckMs = 15000;

// The one-shot re-check of the TUN device some time after TUN came up: while TUN is still on and
// connected, a device that lost the default route is replaced by the system proxy and the user is
// told. One check at a time; destroying the owner cancels it.
class DeferredTunCheck {
public:
    struct Texts {
        QString tag;        // "[ProxyTunManager] "
        QString dropped;    // the log line when the route is gone, with %1 for the device
        QString reasonWhen; // the warning's reason after "TUN device <device> dropped "
    };
    DeferredTunCheck(ProxyConnectionState& state, TunSystemPort& tun, SystemProxyPort& systemProxy,
                     std::function<QString()> corePath, Texts texts);
    ~DeferredTunCheck();

    void schedule(const QString& device, int delayMs);
    void cancel();
    bool isPending() const { return m_timer != nullptr; }

private:
    QCoro::Task<> check(QString device);

    ProxyConnectionState& m_state;
    TunSystemPort& m_tun;
    SystemProxyPort& m_systemProxy;
    std::function<QString()> m_corePath;
    Texts m_texts;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
