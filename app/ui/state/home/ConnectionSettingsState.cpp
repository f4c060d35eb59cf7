/*
 * Runs the TUN switch of a settings card and stores its outbound interface through ProxyService.
 * The service owns the real values; this class adds the busy flag, the PPPoE question and the
 * error toast. toggleTun() calls detectPppoe() before switching on when no interface is set, then
 * changes the mode and reports the value the switch should show.
 */
#include "ui/state/home/ConnectionSettingsState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "core/ProxyService.h"
#include "core/TunSystemChecks.h"
#include "l10n/Localizations.h"

#include <QPointer>

ConnectionSettingsState::ConnectionSettingsState(ProxyService& proxy, ToastSink& toasts, Ports ports,
                                                 QObject* parent)
    : QObject(parent), m_proxy(proxy), m_toasts(toasts), m_ports(std::move(ports)) {
    if (!m_ports.detectPppoe)
        m_ports.detectPppoe = [] { return NetworkInterfaceUtils::detectPppoeInterface(); };
    // The service's signal is passed on as this object's own, so one connection covers both its
    // values and the busy flag.
    QObject::connect(&m_proxy, &ProxyService::changed, this, &ConnectionSettingsState::changed);
}

bool ConnectionSettingsState::isTunEnabled() const {
    return m_proxy.isTunEnabled();
}
QString ConnectionSettingsState::tunInterfaceName() const {
    return m_proxy.tunInterfaceName();
}

QString ConnectionSettingsState::tunErrorText(const QString& error) {
    // The service raises its own texts; the user reads them in the app's language.
    const S& s = currentMessages();
    // Matches parts of the service's own messages: if their wording changes there, the text falls
    // through to the general one.
    if (error.contains(QStringLiteral("用户取消授权")))
        return s.authorizationCancelled();
    if (error.contains(QStringLiteral("被系统拒绝")))
        return s.tunCreationRejected();
    return s.tunSwitchFailed();
}

QCoro::Task<> ConnectionSettingsState::detectPppoe() {
    QPointer<ConnectionSettingsState> self(this);
    try {
        const QStringList names = co_await m_ports.detectPppoe();
        if (!self || m_disposed || names.isEmpty())
            co_return;
        const QString name = names.first();
        // Without an askUsePppoe port the answer is no, and the interface stays unset.
        const bool use = m_ports.askUsePppoe ? co_await m_ports.askUsePppoe(name) : false;
        if (!self || !use)
            co_return;
        co_await m_proxy.setTunInterfaceName(name);
        appLog(QStringLiteral("[TUN] PPPoE 接口已自动设置: ") + name);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TUN] PPPoE 检测失败: ") + errorText(e));
    }
}

QCoro::Task<bool> ConnectionSettingsState::toggleTun() {
    const bool current = m_proxy.isTunEnabled();
    appLog(QStringLiteral("[TUN] Switch tapped, current: ") +
           (current ? QStringLiteral("true") : QStringLiteral("false")));
    // A tap during a switch changes nothing and returns the value the service holds now.
    if (m_switching)
        co_return current;
    QPointer<ConnectionSettingsState> self(this);
    m_switching = true;
    emit changed();
    // Failures thrown as std::exception are caught inside detectPppoe(), so they do not stop the
    // switch itself.
    if (!current && m_proxy.tunInterfaceName().isEmpty())
        co_await detectPppoe();
    if (!self)
        co_return !current;
    QString error;
    try {
        co_await m_proxy.setTunMode(!current);
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self)
        co_return !current;
    m_switching = false;
    emit changed();
    if (!error.isEmpty()) {
        appLog(QStringLiteral("[TUN] 切换失败: ") + error);
        // After dispose() the toast is dropped, but the flag is still cleared and the service's
        // value still returned.
        if (!m_disposed)
            m_toasts.showToast(ToastKind::error, tunErrorText(error));
        co_return bool(m_proxy.isTunEnabled());
    }
    co_return !current;
}

void ConnectionSettingsState::saveInterfaceName(const QString& text) {
    const QString name = text;
    // The task captures the service and a copy of the text, not this object, so the save does not
    // need the card to stay.
    ProxyService* proxy = &m_proxy;
    startDetached(QStringLiteral("[TUN] 设置接口失败: "),
                  [proxy, name] { return proxy->setTunInterfaceName(name); });
}
