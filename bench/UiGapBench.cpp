// The longest gap of the UI thread, and the frames over 16 ms, while a user works the node page of a
// 10,000-node subscription on the app's real path: the subscription fetched from a panel on loopback
// and parsed, the home screen's and node page's state holders and the page's view, the connection
// service over its real managers with the stand-in core, the automatic latency test of every node,
// the encrypted log on. The steps: open the page (until every row is laid out and the groups are
// loaded), scroll it from the first row to the last one wheel notch per frame, connect from the home
// screen's state, refresh while connected five times (download, parse, core configuration, the
// core reinitialised, groups reloaded, the automatic test), and switch the routing mode there and
// back. A 2 ms heartbeat on the UI thread measures the gaps, as a user feels them; beside each gap,
// the processor time the UI thread spent in the step. Each run walks the 10,000-node journey and
// then a 3-node one (the peer) under the same load; min and median over the runs.
#include "RealNodeApp.h"
#include "WidgetBenchMain.h"

#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/NodeSelectionView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Step {
    double gapMs = -1;    // the longest gap; -1 when the step did not finish
    double overFrame = 0; // gaps over 16 ms
    double cpuMs = 0;     // the UI thread's processor time in the step
    void add(const Step& s) {
        gapMs = (gapMs < 0 || s.gapMs < 0) ? (s.gapMs < 0 ? -1 : s.gapMs) : std::max(gapMs, s.gapMs);
        overFrame += s.overFrame;
        cpuMs += s.cpuMs;
    }
};

// Times the gaps between the ticks of a 2 ms timer on the UI thread.
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = double(m_since.nsecsElapsed()) / 1e6;
            m_since.restart();
            m_step.gapMs = std::max(m_step.gapMs, gap);
            if (gap > 16)
                ++m_step.overFrame;
            ++m_ticks;
            if (m_onTick)
                m_onTick();
        });
    }
    // Runs the event loop until `done` holds (checked at each tick, where `step` also runs) or
    // `maxTicks` ticks have passed.
    Step until(const std::function<bool()>& done, const std::function<void()>& step = {},
               int maxTicks = 200000) {
        QEventLoop loop;
        bool finished = false;
        m_step = Step();
        m_step.gapMs = 0;
        m_ticks = 0;
        m_onTick = [&] {
            if (done()) {
                finished = true;
                loop.quit();
            } else if (m_ticks > maxTicks) {
                loop.quit();
            } else if (step) {
                step();
            }
        };
        const double cpuStart = threadCpuMs();
        m_since.start();
        m_timer.start();
        loop.exec();
        m_timer.stop();
        m_onTick = {};
        m_step.cpuMs = threadCpuMs() - cpuStart;
        if (!finished)
            m_step.gapMs = -1;
        return m_step;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    Step m_step;
    int m_ticks = 0;
    std::function<void()> m_onTick;
};

using Steps = std::map<std::string, Step>;

// Starts `task` and sets `done` when it ends.
void startFlagging(QCoro::Task<> task, bool& done) {
    [](QCoro::Task<> t, bool& d) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
}

Steps journey(int count) {
    Steps steps;
    Heartbeat beat;
    realapp::App app(count);
    // Signed in, the home screen loads the subscription; the core starts in the background and the
    // automatic test runs. The journey starts once that settles.
    bool loaded = false;
    startFlagging(app.homeState->loadSubscription(), loaded);
    if (beat.until([&] { return loaded && app.idle(); }).gapMs < 0 || !app.homeState->subscription())
        return {{"home", Step()}};

    Navigator nav{app.services};
    nav.resize(400, 700);
    nav.show();
    NodeSelectionArgs args;
    args.subscription = *app.homeState->subscription();
    args.currentNode = app.homeState->selectedNode();
    args.subscriptionUsable = true;

    // Open: the page is built, shown and laid out to its last row, its groups loaded.
    NodeSelectionView* view = nullptr;
    NodeSelectionState* state = nullptr;
    bool opened = false;
    steps["open"] = beat.until(
        [&] {
            return view && !state->isLoadingGroups() &&
                   view->list()
                       ->visualRect(view->list()->model()->index(view->list()->model()->rowCount() - 1, 0))
                       .isValid();
        },
        [&] {
            if (opened)
                return;
            opened = true;
            state = new NodeSelectionState(*app.proxy, args, nav, nav.toast(), app.nodePorts());
            view = new NodeSelectionView(*state, *app.proxy, nav);
            state->setParent(view);
            state->start();
            view->setParent(&nav);
            view->resize(nav.size());
            view->show();
        });

    // Scroll: one wheel notch per frame, top to bottom.
    QScrollBar* bar = view->list()->verticalScrollBar();
    QWidget* viewport = view->list()->viewport();
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    steps["scroll"] =
        beat.until([&] { return bar->value() >= bar->maximum(); },
                   [&] {
                       const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
                       QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                       QCoreApplication::sendEvent(viewport, &wheel);
                       // Offscreen nothing is put on a screen: paint the frame the scroll asks for.
                       if (offscreen)
                           viewport->repaint();
                   });

    // Connect, as the home screen's button does; the page follows the service and loads its groups.
    bool connected = false;
    bool connecting = false;
    steps["connect"] = beat.until(
        [&] { return connected && app.proxy->isRunning() && app.idle() && !state->isLoadingGroups(); },
        [&] {
            if (connecting)
                return;
            connecting = true;
            [](HomeScreenProvider& home, bool& done) -> QCoro::Task<> {
                co_await home.toggleConnection(*home.subscription());
                done = true;
            }(*app.homeState, connected);
        });

    // Refresh while connected, five times, as the page's refresh does.
    Step refreshes;
    refreshes.gapMs = 0;
    for (int round = 0; round < 5; ++round) {
        bool refreshed = false;
        bool started = false;
        refreshes.add(beat.until([&] { return refreshed && app.idle() && !state->isLoadingGroups(); },
                                 [&] {
                                     if (started)
                                         return;
                                     started = true;
                                     startFlagging(state->refreshSubscription(), refreshed);
                                 }));
    }
    steps["refresh"] = refreshes;

    // Mode: to global and back, as the segmented control does.
    int switched = 0;
    bool switching = false;
    steps["mode"] =
        beat.until([&] { return switched == 2 && !switching && !state->isLoadingGroups(); },
                   [&] {
                       if (switching || switched == 2)
                           return;
                       switching = true;
                       const QString to =
                           switched == 0 ? NodeSelectionState::kModeGlobal : NodeSelectionState::kModeSmart;
                       [](NodeSelectionState* st, QString mode, int& n, bool& busy) -> QCoro::Task<> {
                           co_await st->onModeChanged(mode);
                           ++n;
                           busy = false;
                       }(state, to, switched, switching);
                   });
    bool disconnected = false;
    startFlagging([](ProxyService& p) -> QCoro::Task<> { co_await p.disconnect(); }(*app.proxy),
                  disconnected);
    beat.until([&] { return disconnected && app.idle(); });
    delete view;
    return steps;
}

void minMedian(benchmark::State& state, const std::string& name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    state.counters[name + "Min"] = v.front();
    state.counters[name + "Median"] = v[v.size() / 2];
}
} // namespace

static void BM_NodePageUiGaps(benchmark::State& state) {
    struct Series {
        std::vector<double> gap, overFrame, cpu;
    };
    std::map<std::string, Series> big, peer;
    const auto keep = [&state](std::map<std::string, Series>& into, const Steps& steps) {
        for (const auto& [name, s] : steps) {
            if (s.gapMs < 0) {
                state.SkipWithError(("the step did not finish: " + name).c_str());
                return false;
            }
            into[name].gap.push_back(s.gapMs);
            into[name].overFrame.push_back(s.overFrame);
            into[name].cpu.push_back(s.cpuMs);
        }
        return true;
    };
    for (auto _ : state) {
        if (!keep(big, journey(10000)) || !keep(peer, journey(3)))
            return;
    }
    for (const auto& [name, s] : big) {
        minMedian(state, name + "GapMs", s.gap);
        minMedian(state, name + "Over16", s.overFrame);
        minMedian(state, name + "UiCpuMs", s.cpu);
    }
    for (const auto& [name, s] : peer) {
        minMedian(state, "peer3_" + name + "GapMs", s.gap);
        minMedian(state, "peer3_" + name + "Over16", s.overFrame);
    }
}
BENCHMARK(BM_NodePageUiGaps)->Unit(benchmark::kMillisecond)->Iterations(5);

// The app's files go to a temporary home, never the user's.
int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    return widgetBenchMain(argc, argv, true);
}
