#pragma once

#include "base/AppWide.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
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

Q_DECLARE_METATYPE(SubscriptionEvent)

// Application-wide news about the account and its subscription: one signal, delivered queued. fire()
// returns at once; every listener connected when the event was fired, and still connected when it
// is delivered, receives it once, in firing order, from the event loop (never inside fire()). An
// event fired while nobody listens is dropped.
class SubscriptionEventBus : public QObject, public AppWide<SubscriptionEventBus> {
    Q_OBJECT
public:
    using Listener = std::function<void(const SubscriptionEvent&)>;

    // A listener registration; cancelling (or destroying) it disconnects the listener, and an event
    // already queued for it is not delivered.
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
        Subscription(QMetaObject::Connection connection, std::shared_ptr<bool> active)
            : m_connection(std::move(connection)), m_active(std::move(active)) {}
        QMetaObject::Connection m_connection;
        std::shared_ptr<bool> m_active;
    };

    SubscriptionEventBus() = default;

    void fire(const SubscriptionEvent& event) { emit fired(event); }
    void fire(SubscriptionEventType type, std::optional<QString> message = std::nullopt) {
        fire(SubscriptionEvent{type, std::move(message)});
    }
    // A queued connection to fired(); it also ends when `context` is destroyed, and runs on the UI
    // thread.
    [[nodiscard]] Subscription listen(QObject* context, Listener listener);
    int listenerCount() const;

signals:
    // Connect with Qt::QueuedConnection (listen() does): the bus never calls a listener inside fire().
    void fired(const SubscriptionEvent& event);
};
