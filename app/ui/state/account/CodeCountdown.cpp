/*
 * Counts seconds down by arming a new clock timer in each tick until 0 is reached, with changed()
 * emitted after each step.
 */
#include "ui/state/account/CodeCountdown.h"

#include "base/Clock.h"

CodeCountdown::CodeCountdown(Clock* clock, QObject* parent) : QObject(parent), m_clock(clock) {}

CodeCountdown::~CodeCountdown() = default;

void CodeCountdown::start(int seconds) {
    m_timer.reset();
    m_spent.reset();
    if (!m_clock)
        return;
    m_remaining = qMax(0, seconds);
    emit changed();
    if (m_remaining > 0)
        schedule();
}

void CodeCountdown::stop() {
    m_timer.reset();
    if (m_remaining == 0)
        return;
    m_remaining = 0;
    emit changed();
}

void CodeCountdown::schedule() {
    m_timer = m_clock->startTimer(tickMs, [this] { tick(); });
}

void CodeCountdown::tick() {
    // The timer that fired is still running this call: it is kept until the next tick.
    std::swap(m_spent, m_timer);
    m_timer.reset();
    m_remaining = qMax(0, m_remaining - 1);
    // Armed before changed() is emitted, so a slot that calls stop() or start() from there acts on
    // the new timer.
    if (m_remaining > 0)
        schedule();
    emit changed();
}
