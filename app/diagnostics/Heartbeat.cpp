/*
 * Logs a periodic status line: a repeating timer calls beat(), which gathers uptime, memory use,
 * the error count and the long-frame counters into one entry. The clock and the start time sit in
 * file-level variables that start() sets once and beat() reads, so a beat before start() shows an
 * uptime of 0. The frame counters are fetched through takeCounts(), so each line covers only the
 * time since the beat before it.
 */
#include "diagnostics/Heartbeat.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "diagnostics/FrameMonitor.h"

#include "platform/ProcessMemory.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
bool g_started = false;
qint64 g_startMs = 0;
const Clock* g_clock = nullptr;
} // namespace

QString formatMegabytes(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("N/A");
    // Two divisions by 1024 give MiB: 1572864 bytes become 1.5 and the text "1.5MB".
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral("MB");
}

bool Heartbeat::isStarted() {
    return g_started;
}

void Heartbeat::start(const Clock& clock) {
    if (g_started)
        return;
    g_started = true;
    g_clock = &clock;
    g_startMs = clock.nowMs();
    // Lives for the whole run; the application deletes it at exit.
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, []() { beat(); });
    timer->start(intervalMs);
    appLog(
        QStringLiteral("[Heartbeat] 探针已启动 (interval=%1s, 不参与 pauseTimers)").arg(intervalMs / 1000));
}

void Heartbeat::beat() {
    ++beatCount;
    // Not started: no uptime yet.
    const qint64 uptime = g_clock ? (g_clock->nowMs() - g_startMs) / 1000 : 0;
    const FrameMonitor::Counts frames = FrameMonitor::takeCounts();
    appLog(QStringLiteral("[Heartbeat] #%1 uptime=%2s rss=%3 maxRss=%4 exceptions=%5 "
                          "longFrames(build=%6 raster=%7 extreme=%8)")
               .arg(beatCount)
               .arg(uptime)
               .arg(formatMegabytes(ProcessMemory::residentSetSize()),
                    formatMegabytes(ProcessMemory::peakResidentSetSize()))
               .arg(exceptionCount)
               .arg(frames.slowBuild)
               .arg(frames.slowRaster)
               .arg(frames.extreme));
}
