/*
 * Checks how the bus queues events and when a listener stops receiving them. A fire only schedules
 * delivery; the callbacks run when drain() lets the Qt event loop process what is pending. A
 * listener gets an event if it was listening at the fire and is still subscribed at delivery.
 * Listening ends with cancel(), with the destruction of the returned handle, or with that of the
 * context object.
 */
#include "session/SubscriptionEventBus.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

class SubscriptionEventBusTest : public QObject {
    Q_OBJECT
    static void drain() { QCoreApplication::processEvents(); }

private slots:
    void deliveredLaterInOrderToEveryListener() {
        SubscriptionEventBus bus;
        QStringList a, b;
        // The handle has to be kept in a variable, since its destruction ends the subscription. A
        // missing message is written as "-", which sets it apart from an empty one.
        auto subA = bus.listen(nullptr, [&](const SubscriptionEvent& e) {
            a << subscriptionEventTypeName(e.type) + ":" + e.message.value_or("-");
        });
        auto subB =
            bus.listen(this, [&](const SubscriptionEvent& e) { b << subscriptionEventTypeName(e.type); });
        bus.fire(SubscriptionEventType::tokenExpired, QStringLiteral("登录已过期，请重新登录"));
        bus.fire(SubscriptionEventType::updated);
        QVERIFY(a.isEmpty()); // never inside fire()
        drain();
        QCOMPARE(a, QStringList({"tokenExpired:登录已过期，请重新登录", "updated:-"}));
        QCOMPARE(b, QStringList({"tokenExpired", "updated"}));
    }

    void onlyListenersPresentAtFireTimeAndStillSubscribed() {
        SubscriptionEventBus bus;
        int early = 0, late = 0, cancelled = 0;
        bus.fire(SubscriptionEventType::purchased); // nobody listens: dropped
        auto subEarly = bus.listen(nullptr, [&](const SubscriptionEvent&) { ++early; });
        auto subCancelled = bus.listen(nullptr, [&](const SubscriptionEvent&) { ++cancelled; });
        bus.fire(SubscriptionEventType::purchased);
        // This listener joins after the fire but before the delivery, so who receives an event is
        // settled at the fire: late stays 0 now and reaches 1 with the next event.
        auto subLate = bus.listen(nullptr, [&](const SubscriptionEvent&) { ++late; });
        subCancelled.cancel(); // after the fire, before delivery
        drain();
        QCOMPARE(early, 1);
        QCOMPARE(late, 0);
        QCOMPARE(cancelled, 0);
        QVERIFY(!subCancelled.isActive());
        // The bus keeps working for the others.
        bus.fire(SubscriptionEventType::updated);
        drain();
        QCOMPARE(early, 2);
        QCOMPARE(late, 1);
        QCOMPARE(cancelled, 0);
    }

    void listenerEndsWithItsContextOrHandle() {
        SubscriptionEventBus bus;
        int hits = 0;
        auto owner = std::make_unique<QObject>();
        auto sub = bus.listen(owner.get(), [&](const SubscriptionEvent&) { ++hits; });
        {
            // The handle dies at the closing brace, which leaves just the listener tied to owner
            // and a count of 1.
            auto scoped = bus.listen(nullptr, [&](const SubscriptionEvent&) { ++hits; });
        }
        QCOMPARE(bus.listenerCount(), 1);
        bus.fire(SubscriptionEventType::updated);
        // The context goes away while its event is still queued. The delivery must then be
        // dropped, because the callback may use what the context owned.
        owner.reset();
        drain();
        QCOMPARE(hits, 0);
        QCOMPARE(bus.listenerCount(), 0);
    }

    void cancelledListenersLeaveNothingOnTheirContext() {
        // A context that listens again and again (each time a screen opens) must not collect dead
        // connections to the bus.
        class Owner : public QObject {
        public:
            // receivers() is protected in QObject, hence the small subclass that exposes it.
            int watchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
        } owner;
        SubscriptionEventBus bus;
        for (int i = 0; i < 3; ++i) {
            auto sub = bus.listen(&owner, [](const SubscriptionEvent&) {});
            QCOMPARE(bus.listenerCount(), 1);
        }
        // Each pass ended its handle, so the context must be left with no connection on its
        // destroyed signal. Checking listenerCount() alone would not show one left behind.
        QCOMPARE(owner.watchers(), 0);
        QCOMPARE(bus.listenerCount(), 0);
    }

    void listenerMayCancelItselfWhileRunning() {
        SubscriptionEventBus bus;
        int first = 0, second = 0;
        // Declared ahead of the listener and captured by reference, because listen() returns the
        // handle only after the callback has been built.
        SubscriptionEventBus::Subscription self;
        self = bus.listen(nullptr, [&](const SubscriptionEvent&) {
            ++first;
            self.cancel();
        });
        auto other = bus.listen(nullptr, [&](const SubscriptionEvent&) { ++second; });
        // Both events are queued before either is delivered. The first delivery cancels the
        // listener, so its second is skipped: first ends at 1, while the other listener counts 2.
        bus.fire(SubscriptionEventType::updated);
        bus.fire(SubscriptionEventType::updated);
        drain();
        QCOMPARE(first, 1);
        QCOMPARE(second, 2);
    }

    void textForms() {
        QCOMPARE(toString(SubscriptionEventType::tokenExpired),
                 QStringLiteral("SubscriptionEventType.tokenExpired"));
        QCOMPARE(SubscriptionEventBus::instance(), SubscriptionEventBus::instance());
    }
};

TELVO_TEST(SubscriptionEventBusTest)
#include "SubscriptionEventBusTest.moc"
