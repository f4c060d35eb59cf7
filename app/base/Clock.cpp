#include "base/Clock.h"

#include <QTimer>

namespace {
class QtClockTimer : public ClockTimer {
public:
    QtClockTimer(int ms, std::function<void()> fire) {
        m_timer.setSingleShot(true);
        // Timers here enforce minimum waits; a coarse one may fire up to 5% early.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
        m_timer.start(std::max(0, ms));
    }

private:
    QTimer m_timer;
};
} // namespace

std::unique_ptr<ClockTimer> Clock::startTimer(int ms, std::function<void()> fire) {
    return std::make_unique<QtClockTimer>(ms, std::move(fire));
}
