#pragma once

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class Tween;
class KitTimer;

// The one clock behind the kit's animations and overlay timers. It ticks in real time; a test
// makes it manual and then moves it with advance() or finishes every animation with jumpToEnd().
class AnimationClock : public QObject {
    Q_OBJECT
public:
    static AnimationClock& shared();

    void setManual(bool manual);
    bool manual() const { return m_manual; }
    qint64 now() const;
    // Manual mode: moves time on, updating animations and firing the timers that fall due.
    void advance(int ms);
    // Finishes every running animation at its end value (timers stay as they are).
    void jumpToEnd();
    // Running animations plus pending timers: what a closed view must not leave behind.
    int activeCount() const;

private:
    friend class Tween;
    friend class KitTimer;
    AnimationClock();
    void add(Tween* tween);
    void add(KitTimer* timer);
    void tick();
    void scheduleTick();

    bool m_manual = false;
    qint64 m_manualNow = 0;
    QElapsedTimer m_elapsed;
    QTimer m_driver;
    QList<QPointer<Tween>> m_tweens;
    QList<QPointer<KitTimer>> m_timers;
};

// Cubic curves of the look: ease-out-cubic (0.215, 0.61, 0.355, 1), ease-in-out (0.42, 0, 0.58, 1),
// fast-out-slow-in (0.4, 0, 0.2, 1).
QEasingCurve cubicCurve(qreal x1, qreal y1, qreal x2, qreal y2);
QEasingCurve easeOutCubic();
QEasingCurve easeInOut();
QEasingCurve fastOutSlowIn();

// An animation from one value to another over a duration; a child of the widget it moves, so it
// ends with the widget.
class Tween : public QObject {
    Q_OBJECT
public:
    Tween(QObject* owner, int durationMs, QEasingCurve curve = QEasingCurve(QEasingCurve::Linear));

    void start(qreal from, qreal to);
    // Starts from the current value towards `to`.
    void retarget(qreal to) { start(m_value, to); }
    void stop();
    void setLooping(bool looping) { m_looping = looping; }
    bool running() const { return m_running; }
    qreal value() const { return m_value; }
    void setValue(qreal value);
    void setDuration(int ms) { m_duration = ms; }

    std::function<void(qreal)> onUpdate;
    std::function<void()> onFinished;

private:
    friend class AnimationClock;
    void step(qint64 now);
    void finish();

    int m_duration;
    QEasingCurve m_curve;
    qreal m_from = 0, m_to = 0, m_value = 0;
    qint64 m_startedAt = 0;
    bool m_running = false;
    bool m_looping = false;
};

// A one-shot timer on the animation clock; a child of its owner.
class KitTimer : public QObject {
    Q_OBJECT
public:
    explicit KitTimer(QObject* owner) : QObject(owner) {}
    // Cancels a pending shot first.
    void start(int ms, std::function<void()> fire);
    void cancel() {
        m_pending = false;
        m_fire = nullptr;
    }
    bool pending() const { return m_pending; }

private:
    friend class AnimationClock;
    qint64 m_due = 0;
    bool m_pending = false;
    std::function<void()> m_fire;
};
