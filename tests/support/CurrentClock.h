#pragma once

#include "base/Clock.h"

#include <functional>
#include <memory>

// The clock in place at each reading: a test's FakeClock while one lives, else the app's. For an
// object a shared fixture builds before the test installs its own clock.
class CurrentClock : public Clock {
public:
    qint64 nowMs() const override { return Clock::instance()->nowMs(); }
    std::unique_ptr<ClockTimer> startTimer(int ms, std::function<void()> fire) override {
        return Clock::instance()->startTimer(ms, std::move(fire));
    }
};

inline const Clock& currentClock() {
    static const CurrentClock clock;
    return clock;
}
