#include "base/DelayOrQuit.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace {
// Set once the application has announced that it quits.
bool& appQuitting() {
    static bool quitting = false;
    return quitting;
}

// Resumes the waiting coroutine once: when the timer fires or when the application quits,
// whichever comes first.
class TimerOrQuit {
public:
    explicit TimerOrQuit(int ms) : m_ms(std::max(0, ms)) {}
    TimerOrQuit(const TimerOrQuit&) = delete;
    TimerOrQuit& operator=(const TimerOrQuit&) = delete;
    ~TimerOrQuit() { QObject::disconnect(m_quit); }

    // The awaiter the coroutine copies; the wait itself stays in the frame.
    struct Awaiter {
        TimerOrQuit* wait;
        bool await_ready() const { return appQuitting(); }
        void await_suspend(std::coroutine_handle<> waiting) const { wait->start(waiting); }
        void await_resume() const {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void start(std::coroutine_handle<> waiting) {
        m_waiting = waiting;
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { wake(); });
        if (QCoreApplication* app = QCoreApplication::instance())
            m_quit = QObject::connect(app, &QCoreApplication::aboutToQuit, &m_timer, [this] { wake(); });
        m_timer.start(m_ms);
    }
    void wake() {
        if (!m_waiting)
            return;
        m_timer.stop();
        QObject::disconnect(m_quit);
        std::exchange(m_waiting, {}).resume();
    }

    int m_ms;
    QTimer m_timer;
    QMetaObject::Connection m_quit;
    std::coroutine_handle<> m_waiting;
};
} // namespace

void watchForAppQuit() {
    static bool watching = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (watching || !app)
        return;
    watching = true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { appQuitting() = true; });
}

QCoro::Task<> delayMsOrUntilQuit(int ms) {
    watchForAppQuit();
    TimerOrQuit wait(ms);
    co_await wait;
}
