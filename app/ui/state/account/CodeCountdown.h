#pragma once

#include <QObject>

#include <memory>

class ClockTimer;

// The resend countdown of an e-mail code: whole seconds down to 0, one tick a second on the
// app's clock. Destroying it (with its screen) cancels the next tick.
class CodeCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int tickMs = 1000;
    explicit CodeCountdown(QObject* parent = nullptr);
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
    int m_remaining = 0;
    std::unique_ptr<ClockTimer> m_timer;
    std::unique_ptr<ClockTimer> m_spent;
};
