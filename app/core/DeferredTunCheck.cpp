#include "core/DeferredTunCheck.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "core/CoreWarningBus.h"

DeferredTunCheck::DeferredTunCheck(ProxyConnectionState& state, TunSystemPort& tun,
                                   SystemProxyPort& systemProxy, std::function<QString()> corePath,
                                   Texts texts)
    : m_state(state), m_tun(tun), m_systemProxy(systemProxy), m_corePath(std::move(corePath)),
      m_texts(std::move(texts)) {}

DeferredTunCheck::~DeferredTunCheck() {
    *m_alive = false;
}

void DeferredTunCheck::cancel() {
    m_timer.reset();
}

void DeferredTunCheck::schedule(const QString& device, int delayMs) {
    cancel();
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, device, alive = m_alive] {
        if (!*alive)
            return;
        // The timer is gone once it fired; deleting it inside its own signal waits for the loop.
        m_timer.release()->deleteLater();
        startDetached(m_texts.tag + QStringLiteral("延后 TUN 实证异常: "),
                      [this, device, alive]() -> QCoro::Task<> {
                          if (*alive)
                              co_await check(device);
                      });
    });
    m_timer->start(delayMs);
}

QCoro::Task<> DeferredTunCheck::check(QString device) {
    if (!m_state.tunEnabled || m_state.status.state != ProxyState::running)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    const bool ok = co_await m_tun.verifyDefaultRoute(device);
    if (!*alive)
        co_return;
    if (ok) {
        appLog(m_texts.tag + QStringLiteral("✅ 延后 TUN 实证通过：%1 仍承载默认路由").arg(device));
        co_return;
    }
    appLog(m_texts.tag + m_texts.dropped.arg(device));
    m_state.tunActive = false;
    try {
        const bool enabled = co_await m_systemProxy.enableSystemProxy();
        appLog(m_texts.tag + QStringLiteral("系统代理兜底启用结果: ") +
               (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& e) {
        appLog(m_texts.tag + QStringLiteral("系统代理兜底启用异常: ") + errorText(e));
    }
    if (!*alive)
        co_return;
    CoreWarningBus::instance()->emitTunStartFailed(
        m_corePath(), QStringLiteral("TUN device %1 dropped %2; system proxy re-enabled as fallback")
                          .arg(device, m_texts.reasonWhen));
    m_state.notify();
}
