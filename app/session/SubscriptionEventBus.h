#pragma once

#include "base/AppWide.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

enum class SubscriptionEventType { purchased, tokenExpired, updated };

// "purchased", "tokenExpired", "updated".
QString subscriptionEventTypeName(SubscriptionEventType type);
// The text form used in log lines: "SubscriptionEventType.tokenExpired".
QString toString(SubscriptionEventType type);

struct SubscriptionEvent {
    SubscriptionEventType type = SubscriptionEventType::updated;
    std::optional<QString> message;
};

// Application-wide news about the account and its subscription. A broadcast stream: fire() returns
// at once; every listener subscribed when the event was fired, and still subscribed when it is
// delivered, receives it once, in firing order, from the event loop (never inside fire()). An event
// fired while nobody listens is dropped.
class SubscriptionEventBus : public QObject, public AppWide<SubscriptionEventBus> {
    Q_OBJECT
public:
    using Listener = std::function<void(const SubscriptionEvent&)>;

    // A listener registration; cancelling (or destroying) it stops delivery.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }
        void cancel();
        bool isActive() const;

    private:
        friend class SubscriptionEventBus;
        Subscription(SubscriptionEventBus* bus, quint64 id) : m_bus(bus), m_id(id) {}
        QPointer<SubscriptionEventBus> m_bus;
        quint64 m_id = 0;
    };

    SubscriptionEventBus() = default;

    void fire(const SubscriptionEvent& event);
    void fire(SubscriptionEventType type, std::optional<QString> message = std::nullopt) {
        fire(SubscriptionEvent{type, std::move(message)});
    }
    // The listener also stops when `context` is destroyed; it runs on the UI thread.
    [[nodiscard]] Subscription listen(QObject* context, Listener listener);
    int listenerCount() const { return int(m_listeners.size()); }

private:
    struct Entry {
        QPointer<QObject> context;
        bool hasContext = false;
        Listener listener;
        QMetaObject::Connection contextWatch;
    };
    // Forgets a listener and stops watching its context.
    void drop(quint64 id);
    void deliver(const std::vector<quint64>& ids, const SubscriptionEvent& event);
    std::map<quint64, Entry> m_listeners;
    quint64 m_nextId = 1;
};
