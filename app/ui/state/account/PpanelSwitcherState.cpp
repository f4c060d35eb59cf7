/*
 * Lets the user change the active PPanel subscription and brings the rest of the app in line with
 * the choice. onSwitch() asks for a pick and hands a different one to switchTo(), which stores the
 * selection, disconnects a running proxy, drops the cached subscription, announces the change and
 * then refetches subscription and user data. The ports sit in a shared constant object that
 * running coroutines hold as well, so the sequence can go on after the switcher is destroyed.
 */
#include "ui/state/account/PpanelSwitcherState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "ui/state/account/ProfileText.h"

#include <QPointer>

namespace {
const QString kLog = QStringLiteral("[PpanelSubscriptionSwitcher] ");

// A step whose failure must not stop the switch.
QCoro::Task<> tolerant(std::function<QCoro::Task<>()> step, QString what) {
    // The step is taken by value, so the callable and its captures live in this coroutine's frame
    // while it is suspended. An empty step counts as done.
    if (!step)
        co_return;
    try {
        co_await step();
    } catch (const std::exception& e) {
        appLog(kLog + what + errorText(e));
    }
}
} // namespace

PpanelSwitcherState::PpanelSwitcherState(PpanelSwitcherPorts ports, QObject* parent)
    : QObject(parent), m_ports(std::make_shared<const PpanelSwitcherPorts>(std::move(ports))) {
    if (m_ports->user)
        connect(m_ports->user, &UserProvider::changed, this, &PpanelSwitcherState::changed);
}

// With a single subscription there is nothing to switch to, so the tile needs at least two.
bool PpanelSwitcherState::showsTile() const {
    return m_ports->isPpanel() && m_ports->subscriptions && m_ports->subscriptions->entries().size() >= 2;
}

int PpanelSwitcherState::currentIndex() const {
    if (!m_ports->subscriptions)
        return -1;
    return ppanelSelectedIndex(m_ports->subscriptions->entries(), m_ports->subscriptions->selectedId());
}

// A dash stands for both cases, no selected entry and an entry without a name.
QString PpanelSwitcherState::currentName() const {
    const int index = currentIndex();
    if (index < 0)
        return QStringLiteral("-");
    return ppanelSubscriptionName(m_ports->subscriptions->entries().at(index)).value_or(QStringLiteral("-"));
}

int PpanelSwitcherState::count() const {
    return m_ports->subscriptions ? int(m_ports->subscriptions->entries().size()) : 0;
}

// An existing selection wins without being looked up in the entries; only without one is the best
// entry chosen. The result is empty when there is no best entry or it has no numeric id.
std::optional<qint64> PpanelSwitcherState::initialPick(std::optional<qint64> current,
                                                       const QList<Json>& entries, qint64 nowSeconds) {
    if (current)
        return current;
    const std::optional<Json> best = PpanelSubscriptionState::pickBestSubscription(entries, nowSeconds);
    if (!best)
        return std::nullopt;
    return ppanelNumber(*best, "id");
}

void PpanelSwitcherState::setSwitching(bool on) {
    if (m_switching == on)
        return;
    m_switching = on;
    emit changed();
}

QCoro::Task<> PpanelSwitcherState::onSwitch() {
    if (m_switching || !m_ports->subscriptions || !m_ports->pick)
        co_return;
    QPointer<PpanelSwitcherState> self(this);
    const auto ports = m_ports;
    const std::optional<qint64> current = ports->subscriptions->selectedId();
    const std::optional<qint64> chosen = co_await ports->pick(current, ports->subscriptions->entries());
    if (!chosen || !self)
        co_return;
    // Picking the current subscription again only records that the user was asked; nothing is
    // disconnected or refetched.
    if (current && *chosen == *current) {
        co_await ports->subscriptions->markPrompted();
        co_return;
    }
    co_await self->switchTo(*chosen);
}

QCoro::Task<> PpanelSwitcherState::switchTo(qint64 id) {
    if (m_switching || !m_ports->subscriptions)
        co_return;
    QPointer<PpanelSwitcherState> self(this);
    // The ports outlive the switcher: once the selection changed, the node list must follow it.
    const auto ports = m_ports;
    PpanelSubscriptionState* subscriptions = ports->subscriptions;
    co_await subscriptions->markPrompted();
    if (!self)
        co_return;
    // A selection that did not change ends here, before the proxy and the cache are touched.
    const bool changedSelection = co_await subscriptions->select(id);
    if (!changedSelection)
        co_return;
    if (self)
        self->setSwitching(true);
    // The old connection is closed before the cache is cleared, and a failing disconnect is logged
    // without stopping the switch.
    if (ports->proxyRunning()) {
        QCoro::Task<> disconnecting = tolerant(ports->disconnect, QStringLiteral("断开连接失败: "));
        co_await std::move(disconnecting);
    }
    try {
        if (ports->clearSubscriptionCache)
            ports->clearSubscriptionCache();
        if (ports->announceUpdated)
            ports->announceUpdated();
    } catch (...) {
        // Without this reset an exception would leave m_switching set, and every later switch
        // would be refused.
        if (self)
            self->setSwitching(false);
        throw;
    }
    QCoro::Task<> refetching = tolerant(ports->refetchSubscription, QStringLiteral("重新获取订阅失败: "));
    co_await std::move(refetching);
    if (!self)
        co_return;
    // The provider may disappear during the awaits, so the refresh holds a QPointer and does
    // nothing once it is gone.
    QPointer<UserProvider> users(ports->user);
    std::function<QCoro::Task<>()> refreshUser = [users]() -> QCoro::Task<> {
        if (users)
            co_await users->fetchUserInfo();
    };
    QCoro::Task<> refreshing = tolerant(refreshUser, QStringLiteral("刷新用户信息失败: "));
    co_await std::move(refreshing);
    if (self)
        self->setSwitching(false);
}
