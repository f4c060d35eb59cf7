#pragma once

#include <QString>
#include <QtGlobal>

class Clock;

// A log line every 30 s with uptime, memory, the error count and the long frames since the last
// beat. Runs for the whole process, also while the window is hidden.
class Heartbeat {
public:
    // Errors that reached the two top-level hooks; never reset.
    static inline int exceptionCount = 0;
    static inline int beatCount = 0;
    // The period; tests may shorten it.
    static inline int intervalMs = 30000;

    // First call only: remembers the start time on the clock (which must outlive the run) and starts
    // the timer.
    static void start(const Clock& clock);
    static bool isStarted();
    static void beat();
};

// Bytes as "<MiB with one decimal>MB"; 0 or less gives "N/A".
QString formatMegabytes(qint64 bytes);
