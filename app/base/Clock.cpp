#include "base/Clock.h"

namespace {
Clock systemClock;
Clock* current = &systemClock;
} // namespace

Clock* Clock::instance() { return current; }
void Clock::setInstance(Clock* clock) { current = clock ? clock : &systemClock; }
