#pragma once

#include "base/AppWide.h"

#include <QDateTime>

#include <functional>
#include <memory>

// A pending one-shot timer of the clock; destroying it cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

// The one clock behind every time window (caches, throttles, "today") and the one-shot timers of
// debounces and watchdogs. Tests install a fake that fires timers when it is moved.
class Clock : public AppWide<Clock> {
public:
    // Start-up installs the app's clock before anything reads the time.
    static constexpr const char* kInstalledByStartup = "Clock";
    virtual ~Clock() = default;
    virtual qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
    // Runs `fire` once on the event loop after `ms`, unless the returned timer is destroyed first.
    virtual std::unique_ptr<ClockTimer> startTimer(int ms, std::function<void()> fire);
};
