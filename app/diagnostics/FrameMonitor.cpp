/*
 * Finds event-loop passes that keep the application's main thread busy for too long and logs them
 * at a limited rate. The adapter splits each pass into painting time ("raster") and everything
 * else ("build"), and hands slow passes to `onFrameTimings`. That method sorts them into extreme,
 * slow-build and slow-raster counts, and `report` thins out the log lines. Nothing is measured
 * until `start` is called with an application object in place.
 */
#include "diagnostics/FrameMonitor.h"

#include "base/AppLog.h"
#include "base/Clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

// Times each event-loop pass (awake -> aboutToBlock) and, inside it, the painting of top-level
// widgets (the UpdateRequest that syncs their backing store). Passes below the thresholds are only
// counted, so the cost is two clock reads a pass.
class FrameMonitor::Adapter : public QObject {
public:
    // Needs a live application object, which `start` checks beforehand. The dispatcher is that of
    // the application's thread, whichever thread creates the adapter.
    explicit Adapter(FrameMonitor* monitor) : m_monitor(monitor) {
        m_clock.start();
        auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
        if (dispatcher) {
            connect(dispatcher, &QAbstractEventDispatcher::awake, this, &Adapter::onAwake);
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Adapter::onAboutToBlock);
        }
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Adapter() override {
        // The application object may already be gone when the monitor is destroyed.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A request that arrives while another is being painted takes the normal route; its time
        // is already inside the outer measurement and would otherwise count twice.
        if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType() || m_inPaint)
            return false;
        // Deliver it here to time it; object-level filters do not handle UpdateRequest.
        m_inPaint = true;
        const qint64 start = m_clock.nsecsElapsed() / 1000;
        watched->event(event);
        const qint64 end = m_clock.nsecsElapsed() / 1000;
        m_inPaint = false;
        // Zero means nothing has been painted yet in this pass, so the start of the first paint is
        // kept while later ones only add to the sum.
        if (m_rasterUs == 0)
            m_rasterStartUs = start;
        m_rasterUs += end - start;
        // Stops Qt from delivering the event a second time.
        return true;
    }

private:
    void onAwake() {
        m_passStartUs = m_clock.nsecsElapsed() / 1000;
        m_rasterUs = 0;
    }
    void onAboutToBlock() {
        const qint64 now = m_clock.nsecsElapsed() / 1000;
        // A pass of 30000 us with 12000 us of painting gives 18000 us of build. Both differences
        // are held at zero or above.
        const qint64 busy = std::max<qint64>(0, now - m_passStartUs);
        const qint64 build = std::max<qint64>(0, busy - m_rasterUs);
        // Quick passes are numbered as well, so the warm-up limit and the logged frame numbers
        // refer to all passes, not just slow ones.
        ++m_frame;
        if (build >= FrameMonitor::slowBuildMs * 1000 || m_rasterUs >= FrameMonitor::slowRasterMs * 1000) {
            FrameTiming t;
            t.frameNumber = m_frame;
            t.buildStartUs = m_passStartUs;
            // Only the lengths are exact: painting may fall in the middle of a pass, while build
            // time is laid out as one stretch from its start.
            t.buildEndUs = m_passStartUs + build;
            t.rasterStartUs = m_rasterUs ? m_rasterStartUs : now;
            t.rasterEndUs = t.rasterStartUs + m_rasterUs;
            m_monitor->onFrameTimings({t});
        }
        m_rasterUs = 0;
        m_passStartUs = now;
    }

    FrameMonitor* m_monitor;
    QElapsedTimer m_clock;
    qint64 m_frame = 0;
    qint64 m_passStartUs = 0;
    qint64 m_rasterStartUs = 0;
    qint64 m_rasterUs = 0;
    bool m_inPaint = false;
};

FrameMonitor::FrameMonitor() = default;
// Defined here, where `Adapter` is a complete type, because destroying the monitor also destroys
// its adapter.
FrameMonitor::~FrameMonitor() = default;

// Returns the counts gathered since the last call and starts again from zero, so each slow frame
// is handed out once.
FrameMonitor::Counts FrameMonitor::takeCounts() {
    const Counts taken = counts;
    counts = Counts{};
    return taken;
}

void FrameMonitor::start() {
    // A second call changes nothing. A call made before the application exists has no effect
    // either and can be repeated later.
    if (m_adapter || !QCoreApplication::instance())
        return;
    m_adapter = std::make_unique<Adapter>(this);
    appLog(QStringLiteral("[FrameMonitor] 长帧检测已启用 (build≥%1ms raster≥%2ms extreme≥%3ms warmupSkip=%4 "
                          "throttle=%5ms)")
               .arg(slowBuildMs)
               .arg(slowRasterMs)
               .arg(extremeMs)
               .arg(warmupFrames)
               .arg(throttleMs));
}

// The first line is logged at once and opens a window of `throttleMs`; lines inside it are only
// counted. If three were held back, the next one logged ends in " (+3 suppressed)". That number
// appears only when another line of the same kind follows.
void FrameMonitor::report(Throttle& throttle, const QString& line) {
    const qint64 now = Clock::instance()->nowMs();
    if (!throttle.sinceMs || now - *throttle.sinceMs >= throttleMs) {
        throttle.sinceMs = now;
        const QString suffix = throttle.suppressed > 0
                                   ? QStringLiteral(" (+%1 suppressed)").arg(throttle.suppressed)
                                   : QString();
        appLog(line + suffix);
        throttle.suppressed = 0;
    } else {
        ++throttle.suppressed;
    }
}

void FrameMonitor::onFrameTimings(const QList<FrameTiming>& frames) {
    for (const FrameTiming& f : frames) {
        // Passes during start-up are left out of both the counts and the log.
        if (f.frameNumber < warmupFrames)
            continue;
        // Whole milliseconds, rounded down: 17999 us counts as 17 ms. Build and raster are rounded
        // before they are added, so the total can be 1 ms below the true sum.
        const qint64 build = (f.buildEndUs - f.buildStartUs) / 1000;
        const qint64 raster = (f.rasterEndUs - f.rasterStartUs) / 1000;
        const qint64 total = build + raster;
        if (total >= extremeMs) {
            // The count rises even if `report` holds the line back, so the counts stay complete
            // while the log is thinned.
            ++counts.extreme;
            report(m_extreme,
                   QStringLiteral("[FrameMonitor] EXTREME long frame: total=%1ms build=%2ms raster=%3ms "
                                  "frame=%4")
                       .arg(total)
                       .arg(build)
                       .arg(raster)
                       .arg(f.frameNumber));
            // An extreme frame is not counted again as slow build or slow raster. Below that limit
            // one frame can count as both, each with its own throttle.
            continue;
        }
        if (build >= slowBuildMs) {
            ++counts.slowBuild;
            report(m_build, QStringLiteral("[FrameMonitor] BUILD slow: build=%1ms raster=%2ms frame=%3")
                                .arg(build)
                                .arg(raster)
                                .arg(f.frameNumber));
        }
        if (raster >= slowRasterMs) {
            ++counts.slowRaster;
            report(m_raster, QStringLiteral("[FrameMonitor] RASTER slow: raster=%1ms build=%2ms frame=%3")
                                 .arg(raster)
                                 .arg(build)
                                 .arg(f.frameNumber));
        }
    }
}
