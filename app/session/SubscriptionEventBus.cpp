#include "session/SubscriptionEventBus.h"

#include <utility>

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

SubscriptionEventBus::Subscription SubscriptionEventBus::listen(QObject* context, Listener listener) {
    static const int registered = qRegisterMetaType<SubscriptionEvent>();
    Q_UNUSED(registered);
    // Qt delivers an event queued before a disconnect all the same; the flag drops it.
    auto active = std::make_shared<bool>(true);
    auto connection = connect(
        this, &SubscriptionEventBus::fired, context ? context : this,
        [active, listener = std::move(listener)](const SubscriptionEvent& event) {
            if (*active)
                listener(event);
        },
        Qt::QueuedConnection);
    return Subscription(connection, active);
}

int SubscriptionEventBus::listenerCount() const {
    return receivers(SIGNAL(fired(SubscriptionEvent)));
}

SubscriptionEventBus::Subscription::Subscription(Subscription&& other) noexcept
    : m_connection(std::exchange(other.m_connection, {})), m_active(std::move(other.m_active)) {}

SubscriptionEventBus::Subscription&
SubscriptionEventBus::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        m_connection = std::exchange(other.m_connection, {});
        m_active = std::move(other.m_active);
    }
    return *this;
}

void SubscriptionEventBus::Subscription::cancel() {
    if (m_active)
        *m_active = false;
    QObject::disconnect(m_connection);
    m_connection = {};
    m_active.reset();
}

bool SubscriptionEventBus::Subscription::isActive() const {
    return m_active && *m_active && bool(m_connection);
}
