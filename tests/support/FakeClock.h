/*
 * Time stands still until a test moves it, and timers run only inside that move, on the caller's
 * stack. startTimer() queues an entry shared with the handle it returns; moveTo() fires the
 * entries that fall due, setting the time to each one's due moment first.
 */
#pragma once

#include "base/Clock.h"
#include "support/ScopedInstance.h"

#include <algorithm>
#include <memory>
#include <vector>

// A clock the test moves by hand; installs itself for its lifetime. Its timers fire, in the order
// they fall due, while the clock is moved past them.
class FakeClock : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'800'000'000'000) : m_now(startMs) {}
    ~FakeClock() override {
        for (const auto& pending : m_pending)
            pending->cancelled = true;
    }
    qint64 nowMs() const override { return m_now; }
    void setMs(qint64 ms) { moveTo(ms); }
    void advanceMs(qint64 ms) { moveTo(m_now + ms); }
    void advanceSeconds(qint64 s) { moveTo(m_now + s * 1000); }

    // A negative delay counts as 0. Even then nothing fires here; the next move does it,
    // advanceMs(0) included.
    std::unique_ptr<ClockTimer> startTimer(int ms, std::function<void()> fire) override {
        auto pending = std::make_shared<Pending>();
        pending->dueMs = m_now + std::max(0, ms);
        pending->order = m_nextOrder++;
        pending->fire = std::move(fire);
        m_pending.push_back(pending);
        return std::make_unique<Handle>(pending);
    }
    // Timers not yet fired nor cancelled.
    int pendingTimers() const {
        return int(
            std::count_if(m_pending.begin(), m_pending.end(), [](const auto& p) { return !p->cancelled; }));
    }

private:
    struct Pending {
        qint64 dueMs = 0;
        quint64 order = 0;
        bool cancelled = false;
        std::function<void()> fire;
    };
    // Dropping the handle cancels the timer, so the caller must keep it. Shared ownership lets a
    // handle outlive the clock.
    struct Handle : ClockTimer {
        explicit Handle(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
        ~Handle() override { pending->cancelled = true; }
        std::shared_ptr<Pending> pending;
    };

    void moveTo(qint64 target) {
        if (target < m_now) {
            m_now = target; // back in time: nothing falls due
            return;
        }
        // Searches afresh after each callback, which may start or cancel timers. A 30 ms timer
        // that restarts itself fires at 30, 60 and 90 during a move of 100.
        for (;;) {
            std::erase_if(m_pending, [](const auto& p) { return p->cancelled; });
            auto next =
                std::min_element(m_pending.begin(), m_pending.end(), [](const auto& a, const auto& b) {
                    return a->dueMs != b->dueMs ? a->dueMs < b->dueMs : a->order < b->order;
                });
            if (next == m_pending.end() || (*next)->dueMs > target)
                break;
            const std::shared_ptr<Pending> due = *next;
            m_now = std::max(m_now, due->dueMs);
            // Marked before the call, so a callback that moves the clock cannot fire its own timer
            // again.
            due->cancelled = true; // fired once
            if (due->fire)
                due->fire();
        }
        // A callback may have moved the clock beyond the target; that later time stands.
        m_now = std::max(m_now, target);
    }

    qint64 m_now;
    quint64 m_nextOrder = 0;
    std::vector<std::shared_ptr<Pending>> m_pending;
    ScopedInstance<Clock> m_scope{this};
};
