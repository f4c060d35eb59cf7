#pragma once

#include <QObject>

#include <memory>

class Clock;
class ClockTimer;

// The resend countdown of an e-mail code: whole seconds down to 0, one tick a second on the
// given clock. Destroying it (with its screen) cancels the next tick. With no clock there is no
// countdown: the code can be asked for again at once.
class CodeCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int tickMs = 1000;
    explicit CodeCountdown(Clock* clock, QObject* parent = nullptr);
    ~CodeCountdown() override;

    int remaining() const { return m_remaining; }
    bool running() const { return m_remaining > 0; }
    // Restarts from `seconds`; 0 or less runs no timer.
    void start(int seconds);
    void stop();

signals:
    void changed();

private:
    void schedule();
    void tick();
    Clock* m_clock;
    int m_remaining = 0;
    std::unique_ptr<ClockTimer> m_timer;
    std::unique_ptr<ClockTimer> m_spent;
};
