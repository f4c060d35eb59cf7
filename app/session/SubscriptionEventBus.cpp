#include "session/SubscriptionEventBus.h"

#include <vector>

QString subscriptionEventTypeName(SubscriptionEventType type) {
    switch (type) {
    case SubscriptionEventType::purchased:
        return QStringLiteral("purchased");
    case SubscriptionEventType::tokenExpired:
        return QStringLiteral("tokenExpired");
    case SubscriptionEventType::updated:
        return QStringLiteral("updated");
    }
    return QStringLiteral("updated");
}

QString toString(SubscriptionEventType type) {
    return QStringLiteral("SubscriptionEventType.") + subscriptionEventTypeName(type);
}

void SubscriptionEventBus::fire(const SubscriptionEvent& event) {
    std::vector<quint64> ids;
    ids.reserve(m_listeners.size());
    for (const auto& [id, entry] : m_listeners)
        ids.push_back(id);
    if (ids.empty())
        return;
    QMetaObject::invokeMethod(
        this, [this, ids = std::move(ids), event]() { deliver(ids, event); }, Qt::QueuedConnection);
}

void SubscriptionEventBus::deliver(const std::vector<quint64>& ids, const SubscriptionEvent& event) {
    for (quint64 id : ids) {
        const auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue; // cancelled before delivery
        if (it->second.hasContext && !it->second.context) {
            drop(id);
            continue;
        }
        // A copy: the listener may cancel itself (or others) while it runs.
        const Listener listener = it->second.listener;
        listener(event);
    }
}

SubscriptionEventBus::Subscription SubscriptionEventBus::listen(QObject* context, Listener listener) {
    const quint64 id = m_nextId++;
    Entry& entry = m_listeners[id];
    entry = Entry{context, context != nullptr, std::move(listener), {}};
    if (context)
        entry.contextWatch =
            connect(context, &QObject::destroyed, this, [this, id]() { m_listeners.erase(id); });
    return Subscription(this, id);
}

void SubscriptionEventBus::drop(quint64 id) {
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    // A long-lived context that listens again and again must not collect dead connections.
    disconnect(it->second.contextWatch);
    m_listeners.erase(it);
}

SubscriptionEventBus::Subscription::Subscription(Subscription&& other) noexcept
    : m_bus(other.m_bus), m_id(other.m_id) {
    other.m_bus = nullptr;
    other.m_id = 0;
}

SubscriptionEventBus::Subscription&
SubscriptionEventBus::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        m_bus = other.m_bus;
        m_id = other.m_id;
        other.m_bus = nullptr;
        other.m_id = 0;
    }
    return *this;
}

void SubscriptionEventBus::Subscription::cancel() {
    if (m_bus)
        m_bus->drop(m_id);
    m_bus = nullptr;
    m_id = 0;
}

bool SubscriptionEventBus::Subscription::isActive() const {
    return m_bus && m_bus->m_listeners.count(m_id) > 0;
}
