#include "base/PendingEvent.h"

#include <utility>

PendingEvent::~PendingEvent() {
    resumeAll(true);
}

void PendingEvent::fire() {
    m_fired = true;
    resumeAll(false);
}

void PendingEvent::resumeAll(bool abandoned) {
    // A resumed waiter may wait again or destroy this event: take the list first.
    const std::vector<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter& waiter : waiters) {
        *waiter.abandoned = abandoned;
        waiter.handle.resume();
    }
}

QCoro::Task<> PendingEvent::wait() {
    if (m_fired)
        co_return;
    bool abandoned = false;
    co_await Suspend{this, &abandoned};
    // When abandoned, this event is being destroyed: nothing of it is touched any more.
    if (abandoned)
        throw WaitAbandoned();
}
