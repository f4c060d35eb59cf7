#pragma once

#include "base/Clock.h"

// A clock the test moves by hand; installs itself for its lifetime.
class FakeClock : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'800'000'000'000) : m_now(startMs) { Clock::setInstance(this); }
    ~FakeClock() override { Clock::setInstance(nullptr); }
    qint64 nowMs() const override { return m_now; }
    void setMs(qint64 ms) { m_now = ms; }
    void advanceMs(qint64 ms) { m_now += ms; }
    void advanceSeconds(qint64 s) { m_now += s * 1000; }

private:
    qint64 m_now;
};
