#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "support/AsyncTest.h"

#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "base/PendingEvent.h"

#include <QTest>

#include <memory>

namespace {
// Records how a wait ended; `alive` is held by the waiting frame, so it drops when the frame is freed.
struct Outcome {
    bool resumed = false;
    bool abandoned = false;
};
QCoro::Task<> waitOn(PendingEvent& event, std::shared_ptr<Outcome> outcome, std::shared_ptr<int> alive) {
    (void)alive;
    try {
        co_await event.wait();
        outcome->resumed = true;
    } catch (const WaitAbandoned&) {
        outcome->abandoned = true;
    }
}
} // namespace

// A wait on an event ends when it fires or when the event goes, and no waiting frame outlives it.
class PendingEventTest : public QObject {
    Q_OBJECT

private slots:
    void firingResumesEveryWaiterAndLaterWaitsPass() {
        PendingEvent event;
        auto first = std::make_shared<Outcome>();
        auto second = std::make_shared<Outcome>();
        auto alive = std::make_shared<int>();
        QCoro::Task<> a = waitOn(event, first, alive);
        QCoro::Task<> b = waitOn(event, second, alive);
        QCOMPARE(event.waiting(), 2);
        QVERIFY(!first->resumed && !second->resumed);
        event.fire();
        QVERIFY(first->resumed && second->resumed);
        QVERIFY(a.isReady() && b.isReady());
        auto late = std::make_shared<Outcome>();
        QCoro::Task<> c = waitOn(event, late, alive);
        QVERIFY(late->resumed);
        QCOMPARE(event.waiting(), 0);
    }

    void destroyingTheEventAbandonsItsWaitsAndFreesTheirFrames() {
        auto event = std::make_unique<PendingEvent>();
        auto outcome = std::make_shared<Outcome>();
        auto alive = std::make_shared<int>();
        // Detached: nothing holds the task, so only an ended wait frees the frame.
        waitOn(*event, outcome, alive);
        QCOMPARE(alive.use_count(), 2);
        event.reset();
        QVERIFY(outcome->abandoned && !outcome->resumed);
        QCOMPARE(alive.use_count(), 1);
    }

    void anAbandonedWaitEndsADetachedTaskQuietly() {
        int reported = 0;
        setDetachedErrorHook([&reported](std::exception_ptr) { ++reported; });
        LogCapture log;
        auto parent = std::make_unique<QObject>();
        auto* event = new PendingEvent(parent.get());
        bool after = false;
        startDetached(QStringLiteral("[Test] 失败: "), [event, &after]() -> QCoro::Task<> {
            co_await event->wait();
            after = true;
        });
        parent.reset();
        setDetachedErrorHook({});
        QVERIFY(!after);
        QCOMPARE(reported, 0);
        QVERIFY(!log.contains("[Test] 失败"));
    }

    // An abandoned wait is no failure: a handler of ordinary errors does not take it (the owner that
    // handler would report to is gone), and the coroutine guard ends without a log line.
    void anAbandonedWaitPassesFailureHandlers() {
        LogCapture log;
        auto owner = std::make_unique<QObject>();
        auto* event = new PendingEvent(owner.get());
        bool failureSeen = false;
        bool after = false;
        QCoro::Task<bool> guarded = runForOwner(owner.get(), QStringLiteral("[Test] 失败: "),
                                                [event, &failureSeen, &after](OwnerGuard&) -> QCoro::Task<> {
                                                    try {
                                                        co_await event->wait();
                                                        after = true;
                                                    } catch (const std::exception&) {
                                                        failureSeen = true;
                                                    }
                                                });
        owner.reset();
        QVERIFY(guarded.isReady());
        QVERIFY(!runTask(std::move(guarded)));
        QVERIFY(!failureSeen && !after);
        QVERIFY(!log.contains("[Test] 失败"));
        // A catch-all handler that logs still names it.
        QCOMPARE(errorText(std::make_exception_ptr(WaitAbandoned())), QStringLiteral("wait abandoned"));
    }
};

TELVO_TEST(PendingEventTest)
#include "PendingEventTest.moc"
