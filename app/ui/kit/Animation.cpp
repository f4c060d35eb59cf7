/*
 * Drives tweens and one-shot timers from one shared clock. Starting either registers it and wakes
 * a 16 ms driver; each tick steps the tweens, then fires due timers, then drops whatever is idle
 * and stops the driver when nothing is left. Callbacks run inside the tick and may start, stop or
 * delete other entries, which the loops allow for.
 */
#include "ui/kit/Animation.h"

#include <QPointF>

AnimationClock& AnimationClock::shared() {
    static AnimationClock* clock = new AnimationClock;
    return *clock;
}

AnimationClock::AnimationClock() {
    m_elapsed.start();
    m_driver.setInterval(16);
    m_driver.setTimerType(Qt::PreciseTimer);
    connect(&m_driver, &QTimer::timeout, this, &AnimationClock::tick);
}

void AnimationClock::setManual(bool manual) {
    m_manual = manual;
    m_manualNow = m_elapsed.elapsed();
    if (manual)
        m_driver.stop();
    else
        scheduleTick();
}

qint64 AnimationClock::now() const {
    return m_manual ? m_manualNow : m_elapsed.elapsed();
}

void AnimationClock::advance(int ms) {
    if (!m_manual)
        return;
    // In steps, so a timer that starts an animation sees it run on.
    const qint64 end = m_manualNow + ms;
    // advance(40) ticks at 16, 32 and 40 ms past the start.
    while (m_manualNow < end) {
        m_manualNow = std::min(end, m_manualNow + 16);
        tick();
    }
}

void AnimationClock::jumpToEnd() {
    // Iterates over a copy because callbacks may add tweens. Looping ones have no end and are left
    // running.
    const auto tweens = m_tweens;
    for (const QPointer<Tween>& t : tweens)
        if (t && t->m_running && !t->m_looping)
            t->finish();
}

int AnimationClock::activeCount() const {
    int n = 0;
    for (const QPointer<Tween>& t : m_tweens)
        n += t && t->m_running;
    for (const QPointer<KitTimer>& t : m_timers)
        n += t && t->m_pending;
    return n;
}

void AnimationClock::add(Tween* tween) {
    if (!m_tweens.contains(tween))
        m_tweens.append(tween);
    scheduleTick();
}

void AnimationClock::add(KitTimer* timer) {
    if (!m_timers.contains(timer))
        m_timers.append(timer);
    scheduleTick();
}

void AnimationClock::scheduleTick() {
    if (!m_manual && !m_driver.isActive())
        m_driver.start();
}

void AnimationClock::tick() {
    const qint64 t = now();
    const auto tweens = m_tweens;
    for (const QPointer<Tween>& tween : tweens)
        if (tween && tween->m_running)
            tween->step(t);
    // Timers in the order they fall due; one may start another.
    for (;;) {
        // The search restarts after each shot, so a callback may change the list, and a timer it
        // starts with 0 ms fires in this same tick.
        KitTimer* next = nullptr;
        for (const QPointer<KitTimer>& timer : std::as_const(m_timers))
            if (timer && timer->m_pending && timer->m_due <= t && (!next || timer->m_due < next->m_due))
                next = timer;
        if (!next)
            break;
        // The state is cleared before the call so that the callback can restart its own timer.
        next->m_pending = false;
        const auto fire = std::move(next->m_fire);
        next->m_fire = nullptr;
        if (fire)
            fire();
    }
    m_tweens.removeIf([](const QPointer<Tween>& p) { return !p || !p->m_running; });
    m_timers.removeIf([](const QPointer<KitTimer>& p) { return !p || !p->m_pending; });
    if (m_tweens.isEmpty() && m_timers.isEmpty())
        m_driver.stop();
}

QEasingCurve cubicCurve(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
QEasingCurve easeOutCubic() {
    return cubicCurve(0.215, 0.61, 0.355, 1.0);
}
QEasingCurve easeInOut() {
    return cubicCurve(0.42, 0.0, 0.58, 1.0);
}
QEasingCurve fastOutSlowIn() {
    return cubicCurve(0.4, 0.0, 0.2, 1.0);
}

Tween::Tween(QObject* owner, int durationMs, QEasingCurve curve)
    : QObject(owner), m_duration(durationMs), m_curve(std::move(curve)) {}

void Tween::start(qreal from, qreal to) {
    m_from = from;
    m_to = to;
    m_startedAt = AnimationClock::shared().now();
    m_running = true;
    setValue(from);
    // A zero duration ends inside start(), which also keeps step() from dividing by zero.
    if (m_duration <= 0) {
        finish();
        return;
    }
    AnimationClock::shared().add(this);
}

void Tween::stop() {
    m_running = false;
}

void Tween::setValue(qreal value) {
    m_value = value;
    if (onUpdate)
        onUpdate(value);
}

void Tween::step(qint64 now) {
    qreal progress = qreal(now - m_startedAt) / m_duration;
    if (m_looping && progress >= 1) {
        // Moves the start on by whole cycles and so keeps the phase: 250 ms into a 100 ms loop
        // gives progress 2.5, a start 200 ms later and progress 0.5.
        m_startedAt += qint64(progress) * m_duration;
        progress -= qint64(progress);
    }
    if (progress >= 1) {
        finish();
        return;
    }
    setValue(m_from + (m_to - m_from) * m_curve.valueForProgress(progress));
}

void Tween::finish() {
    // Cleared first, so onFinished may start the tween again.
    m_running = false;
    setValue(m_to);
    if (onFinished)
        onFinished();
}

void KitTimer::start(int ms, std::function<void()> fire) {
    m_fire = std::move(fire);
    m_due = AnimationClock::shared().now() + ms;
    m_pending = true;
    AnimationClock::shared().add(this);
}
