/*
 * Serves the proxy settings page by passing reads and writes to the services behind it. Most of
 * the logic is in applyPort, which checks the text, stores the port, closes the dialog and
 * reconnects if needed, in that order. The services are held by reference and must outlive the
 * page; the coroutines that touch the page after a wait check that it still exists.
 */
#include "ui/state/desktop/SettingsState.h"

#include "base/AppLog.h"
#include "base/OwnerGuard.h"
#include "core/ProxySettings.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/ProxyPortService.h"
#include "l10n/Localizations.h"
#include "ui/state/ConnectionControl.h"
#include "ui/state/home/CustomRulesState.h"

#include <QPointer>

SettingsState::SettingsState(Ports ports, QObject* parent) : QObject(parent), m_p(ports) {
    connect(&m_p.connection, &ConnectionControl::changed, this, &SettingsState::ipv6Changed);
}

std::optional<int> SettingsState::parsePort(const QString& text) {
    bool ok = false;
    // " 8080 " gives 8080, and both limits are accepted. "80" is below the range, while "0x1F90"
    // and numbers too large for an int fail the conversion.
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < kMinPort || port > kMaxPort)
        return std::nullopt;
    return port;
}

QString SettingsState::customRulesSubtitle(int mergedRules, int remoteSources) {
    const S& s = currentMessages();
    // No merged rule gives the hint even when remote sources are configured.
    if (mergedRules == 0)
        return s.addRemoteRulesHint();
    QString text = s.rulesConfigured(mergedRules);
    if (remoteSources > 0)
        text += s.remoteSourcesSuffix(remoteSources);
    return text;
}

int SettingsState::port() const {
    return m_p.ports.mixedPort();
}

QString SettingsState::proxyAddress() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString SettingsState::customRulesSubtitle() const {
    return customRulesSubtitle(int(m_p.rules.mergedRules().size()), int(m_p.rules.remoteUrls().size()));
}

bool SettingsState::subscriptionViaProxy() const {
    return m_p.settings.fetchSubscriptionViaProxy();
}

bool SettingsState::rememberLastNode() const {
    return m_p.settings.rememberLastNode();
}

bool SettingsState::ipv6() const {
    return m_p.connection.isIpv6Enabled();
}

void SettingsState::copyProxyAddress() {
    m_p.clipboard.setText(proxyAddress());
    m_p.toasts.showToast(ToastKind::success, currentMessages().copied());
}

QCoro::Task<> SettingsState::applyPort(QString text, std::function<void()> closeDialog) {
    const std::optional<int> port = parsePort(text);
    if (!port) {
        m_p.toasts.showToast(ToastKind::error, currentMessages().invalidPort());
        co_return;
    }
    // Both facts are read before setPort, since afterwards the stored port equals the entered one
    // and a change could no longer be told. Running on 2080, entering 2081 stores it and
    // reconnects; entering 2080 skips both and just reports it saved.
    const bool wasRunning = m_p.connection.isRunning();
    // Our own running core holds the unchanged port: confirming it again changes nothing.
    const bool unchanged = *port == m_p.ports.mixedPort();
    QPointer<SettingsState> self(this);
    if (!(unchanged && wasRunning)) {
        try {
            QCoro::Task<> setting = m_p.ports.setPort(*port);
            co_await std::move(setting);
        } catch (const std::exception& e) {
            if (self)
                m_p.toasts.showToast(ToastKind::error, QString::fromStdString(e.what()));
            // Returns ahead of closeDialog, so the dialog keeps the entered text for another try.
            co_return;
        }
    }
    if (!self)
        co_return;
    if (closeDialog)
        closeDialog();
    emit changed();
    const S& s = currentMessages();
    if (!wasRunning || unchanged) {
        m_p.toasts.showToast(ToastKind::success, s.saved());
        co_return;
    }
    m_p.toasts.showToast(ToastKind::loading, s.reconnecting());
    // Taken before the wait, so the loading toast can be hidden even if the page is gone by then.
    ToastSink* toasts = &m_p.toasts;
    bool reconnected = false;
    try {
        QCoro::Task<bool> reconnecting = m_p.connection.reconnect();
        reconnected = co_await std::move(reconnecting);
    } catch (...) {
        // Without this, a failed reconnect would leave the loading toast up, as the exception
        // skips the hide below.
        toasts->hideToast();
        throw;
    }
    toasts->hideToast();
    if (!self)
        co_return;
    // A declined reconnect leaves the port stored for the next connect.
    m_p.toasts.showToast(ToastKind::success, reconnected ? s.applied() : s.saved());
}

QCoro::Task<> SettingsState::openCustomRules() {
    QPointer<SettingsState> self(this);
    QCoro::Task<QVariant> pushing = m_p.navigator.push(QString::fromLatin1(customrulesroutes::rules));
    co_await std::move(pushing);
    if (self)
        emit changed();
}

QCoro::Task<> SettingsState::setSubscriptionViaProxy(bool value) {
    QPointer<SettingsState> self(this);
    QCoro::Task<> saving = m_p.settings.saveFetchSubscriptionViaProxy(value);
    // A failed save is not caught here: the exception reaches the caller and changed is not
    // emitted.
    co_await std::move(saving);
    if (self)
        emit changed();
}

QCoro::Task<> SettingsState::setRememberLastNode(bool value) {
    QPointer<SettingsState> self(this);
    QCoro::Task<> saving = m_p.settings.saveRememberLastNode(value);
    co_await std::move(saving);
    if (self)
        emit changed();
}

// Emits nothing itself: the row is refreshed through the connection's changed signal, forwarded as
// ipv6Changed. A failure is logged and goes no further.
QCoro::Task<> SettingsState::setIpv6(bool value) {
    try {
        QCoro::Task<> setting = m_p.connection.setIpv6Enabled(value);
        co_await std::move(setting);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[IPv6] 切换失败: ") + errorText(e));
    }
}
