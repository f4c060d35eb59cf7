#pragma once

#include "base/AppWide.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// One measured frame, times in microseconds. With Qt Widgets a "frame" is one pass of the event
// loop: build is the pass's busy time outside painting (event-loop stall), raster the time spent
// painting and flushing the top-level windows in that pass.
struct FrameTiming {
    qint64 frameNumber = 0;
    qint64 buildStartUs = 0;
    qint64 buildEndUs = 0;
    qint64 rasterStartUs = 0;
    qint64 rasterEndUs = 0;
};

struct LongFrameCounts {
    int slowBuild = 0;
    int slowRaster = 0;
    int extreme = 0;
};

// Reports frames that took too long to build or to paint, at most one line per kind a second.
class FrameMonitor : public AppWide<FrameMonitor> {
public:
    static constexpr qint64 slowBuildMs = 200;
    static constexpr qint64 slowRasterMs = 500;
    static constexpr qint64 extremeMs = 2000;
    static constexpr qint64 warmupFrames = 90;
    static constexpr qint64 throttleMs = 1000;

    using Counts = LongFrameCounts;
    // Long frames since the last heartbeat, which reads and resets them.
    static inline Counts counts;
    static Counts takeCounts();

    FrameMonitor();
    ~FrameMonitor();

    // First call only: measures the application's event loop and windows from now on.
    void start();
    bool isStarted() const { return m_adapter != nullptr; }
    void onFrameTimings(const QList<FrameTiming>& frames);

private:
    struct Throttle {
        std::optional<qint64> sinceMs;
        int suppressed = 0;
    };
    void report(Throttle& throttle, const QString& line);

    Throttle m_build;
    Throttle m_raster;
    Throttle m_extreme;
    class Adapter;
    std::unique_ptr<Adapter> m_adapter;
};
