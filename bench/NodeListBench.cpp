// The node page with a large subscription: the first frame after the push, and a scroll from the
// first row to the last one wheel step per frame. A 100-node page is measured beside it, so the
// figures show what the node count itself costs on this machine.

#include "BenchSupport.h"
#include "WidgetBenchMain.h"
#include "support/ScriptedProxyParts.h"

#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

using namespace nodefakes;

namespace {
struct NodePage {
    AppServices services;
    ScriptedProxy proxy;
    Navigator nav{services};
    explicit NodePage(int count) {
        services.proxy = proxy.service.get();
        proxy.service->state().selectedNode = bench::flaggedNodeName(2);
        // Half the nodes measured, so rows paint both latency labels and empty slots.
        for (int i = 0; i < count; i += 2)
            proxy.delays->delays.insert(bench::flaggedNodeName(i), (i * 37) % 700 - 20);
        registerNodeSelectionRoutes(nav);
        nav.resize(400, 700);
        nav.show();
        m_subscription = bench::flaggedSubscription(count, true);
    }
    void push() {
        auto task =
            nav.push(QString::fromLatin1(noderoutes::page),
                     QVariantMap{{QStringLiteral("subscription"), QVariant::fromValue(m_subscription)},
                                 {QStringLiteral("currentNode"), proxy.service->selectedNode()},
                                 {QStringLiteral("subscriptionUsable"), true}});
        Q_UNUSED(task);
        AnimationClock::shared().jumpToEnd();
    }
    // Runs the event loop until the list has laid out every row (the list lays rows out in
    // batches between events); the number of loop passes it took.
    int settle() {
        auto* list = nav.findChild<NodeSelectionView*>()->list();
        const QModelIndex lastRow = list->model()->index(list->model()->rowCount() - 1, 0);
        int passes = 0;
        while (!list->visualRect(lastRow).isValid() && passes < 100000) {
            QCoreApplication::processEvents();
            ++passes;
        }
        return passes;
    }
    void pop() {
        nav.pop();
        AnimationClock::shared().jumpToEnd();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Subscription m_subscription;
};

// Push to the first rendered frame of the whole window: the page is built, one pass of the event
// loop runs (the list lays out its first batch of rows) and the window is drawn.
void firstFrame(benchmark::State& state) {
    NodePage page(int(state.range(0)));
    for (auto _ : state) {
        page.push();
        QCoreApplication::processEvents();
        QImage frame = page.nav.grab().toImage();
        benchmark::DoNotOptimize(frame);
        state.PauseTiming();
        page.pop();
        state.ResumeTiming();
    }
    state.SetLabel(QStringLiteral("%1 nodes").arg(state.range(0)).toStdString());
}

// From the push until every row is laid out, the rest of the layout running between events
// while the first frames already show; reports the longest single pass of the event loop.
void layoutAllRows(benchmark::State& state) {
    NodePage page(int(state.range(0)));
    double worst = 0;
    for (auto _ : state) {
        page.push();
        auto* list = page.nav.findChild<NodeSelectionView*>()->list();
        const QModelIndex lastRow = list->model()->index(list->model()->rowCount() - 1, 0);
        int passes = 0;
        while (!list->visualRect(lastRow).isValid() && passes < 100000) {
            QElapsedTimer t;
            t.start();
            QCoreApplication::processEvents();
            worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
            ++passes;
        }
        state.counters["passes"] = passes;
        state.PauseTiming();
        page.pop();
        state.ResumeTiming();
    }
    state.counters["worst_pass_ms"] = worst;
    state.SetLabel(QStringLiteral("%1 nodes").arg(state.range(0)).toStdString());
}

// One pass from top to bottom, 120 points per frame (a wheel notch of a fast scroll); each frame is
// the scroll and a full repaint of the window. Reports the mean, the 99th percentile, the slowest
// frame and how many frames took longer than 16 ms.
void scrollEndToEnd(benchmark::State& state) {
    NodePage page(int(state.range(0)));
    page.push();
    state.counters["settle_passes"] = page.settle();
    auto* view = page.nav.findChild<NodeSelectionView*>();
    QScrollBar* bar = view->list()->verticalScrollBar();
    const int rows = view->list()->model()->rowCount();
    QImage frame(page.nav.size(), QImage::Format_ARGB32_Premultiplied);
    double worst = 0, total = 0;
    qint64 frames = 0;
    std::vector<double> times;
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        while (bar->value() < bar->maximum()) {
            QElapsedTimer t;
            t.start();
            bar->setValue(bar->value() + 120);
            page.nav.render(&frame);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            total += ms;
            ++frames;
            times.push_back(ms);
        }
    }
    state.counters["frames/pass"] = double(frames) / double(state.iterations());
    state.counters["worst_frame_ms"] = worst;
    state.counters["mean_frame_ms"] = frames ? total / double(frames) : 0;
    state.counters["rows"] = rows;
    std::sort(times.begin(), times.end());
    state.counters["p99_frame_ms"] = times.empty() ? 0 : times[size_t(double(times.size() - 1) * 0.99)];
    state.counters["frames_over_16ms"] =
        double(times.end() - std::upper_bound(times.begin(), times.end(), 16.0));
    state.counters["scrolled_px"] = bar->maximum();
    state.SetLabel(QStringLiteral("%1 nodes").arg(state.range(0)).toStdString());
}
} // namespace

BENCHMARK(firstFrame)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(layoutAllRows)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollEndToEnd)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    return widgetBenchMain(argc, argv, false);
}
