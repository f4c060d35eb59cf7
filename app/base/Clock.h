#pragma once

#include <QDateTime>

// The one clock behind every time window (caches, throttles, "today"). Tests install a fake.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    static Clock* instance();
    // Installs a clock (nullptr restores the system clock). The caller keeps ownership.
    static void setInstance(Clock* clock);
};
