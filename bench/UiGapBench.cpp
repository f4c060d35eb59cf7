// The longest gap of the UI thread while a user works the node page of a 10,000-node subscription:
// open the page (until every row is laid out), scroll it from the first row to the last one wheel
// notch per frame, connect (the page loads the core's groups, one entry per node), refresh while
// connected, and switch the routing mode there and back. The page is the real state and view; the
// connection service runs over scripted managers whose groups reply is the one the core gives for
// these nodes. A 2 ms heartbeat on the UI thread measures the gaps, as a user feels them. Each run
// walks the 10,000-node journey and then a 100-node one beside it; min and median over the runs.
#include "BenchSupport.h"
#include "WidgetBenchMain.h"

#include "support/ScriptedProxyParts.h"

#include "base/Async.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace nodefakes;

namespace {
const QString kMainGroup = QStringLiteral("🚀 节点选择");
const QString kAutoGroup = QStringLiteral("♻️ 自动选择");

QString nodeName(int i) {
    return bench::flaggedNodeName(i);
}

// GET /proxies of a core running these nodes: GLOBAL, the main selector, the automatic group and one
// entry per node, in the core's order and type names.
Json coreProxies(int count) {
    Json members = Json::array();
    for (int i = 0; i < count; ++i)
        members.push_back(nodeName(i).toStdString());
    Json globalMembers = Json::array({kMainGroup.toStdString(), kAutoGroup.toStdString()});
    for (const Json& m : members)
        globalMembers.push_back(m);
    Json mainMembers = Json::array({kAutoGroup.toStdString()});
    for (const Json& m : members)
        mainMembers.push_back(m);
    Json proxies = Json::object();
    proxies["DIRECT"] = {{"type", "Direct"}, {"name", "DIRECT"}};
    proxies["REJECT"] = {{"type", "Reject"}, {"name", "REJECT"}};
    for (int i = 0; i < count; ++i)
        proxies[nodeName(i).toStdString()] = {
            {"type", "Shadowsocks"}, {"name", nodeName(i).toStdString()}, {"history", Json::array()}};
    proxies[kMainGroup.toStdString()] = {{"type", "Selector"},
                                         {"name", kMainGroup.toStdString()},
                                         {"all", mainMembers},
                                         {"now", nodeName(2).toStdString()}};
    proxies[kAutoGroup.toStdString()] = {{"type", "URLTest"},
                                         {"name", kAutoGroup.toStdString()},
                                         {"all", members},
                                         {"now", nodeName(0).toStdString()}};
    proxies["GLOBAL"] = {
        {"type", "Selector"}, {"name", "GLOBAL"}, {"all", globalMembers}, {"now", kMainGroup.toStdString()}};
    return proxies;
}

// A signed-in user whose refresh gets the same nodes again; the automatic test waits for nothing.
struct Ports : NodeSelectionPorts {
    explicit Ports(Subscription s) {
        hasCurrentUser = []() -> QCoro::Task<bool> { co_return true; };
        getSubscription = [s = std::move(s)] { return freshCopy(s); };
        wait = [](int) -> QCoro::Task<> { co_return; };
    }
    // A fresh copy, as a new download would give; made on a worker, where the app parses it.
    static QCoro::Task<Subscription> freshCopy(Subscription from) {
        auto copying = runOnWorker([from] {
            Subscription copy = from;
            copy.nodes = QList<ProxyNode>(from.nodes.begin(), from.nodes.end());
            return copy;
        });
        co_return co_await std::move(copying);
    }
};

// Times the gaps between the ticks of a 2 ms timer on the UI thread.
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, double(m_since.nsecsElapsed()) / 1e6);
            m_since.restart();
            ++m_ticks;
            if (m_onTick)
                m_onTick();
        });
    }
    // Runs the event loop until `done` holds (checked at each tick, where `step` also runs) or
    // `maxTicks` ticks have passed; the longest gap meanwhile, or -1 when it did not finish.
    double until(const std::function<bool()>& done, const std::function<void()>& step = {},
                 int maxTicks = 200000) {
        QEventLoop loop;
        bool finished = false;
        m_worst = 0;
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
        m_since.start();
        m_timer.start();
        loop.exec();
        m_timer.stop();
        m_onTick = {};
        return finished ? m_worst : -1;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_worst = 0;
    int m_ticks = 0;
    std::function<void()> m_onTick;
};

using Gaps = std::map<std::string, double>;

Gaps journey(int count) {
    Gaps gaps;
    Heartbeat beat;
    AppServices services;
    ScriptedProxy proxy;
    services.proxy = proxy.service.get();
    Navigator nav{services};
    nav.resize(400, 700);
    nav.show();
    proxy.groups->mainGroup = kMainGroup;
    for (int i = 0; i < count; i += 2)
        proxy.delays->delays.insert(nodeName(i), (i * 37) % 700 - 20);
    const Subscription s = bench::flaggedSubscription(count);
    NodeSelectionArgs args;
    args.subscription = s;
    args.currentNode = nodeName(2);
    args.subscriptionUsable = true;

    // Open: the page is built, shown and laid out to its last row.
    NodeSelectionView* view = nullptr;
    NodeSelectionState* state = nullptr;
    bool opened = false;
    gaps["open"] = beat.until(
        [&] {
            return view &&
                   view->list()
                       ->visualRect(view->list()->model()->index(view->list()->model()->rowCount() - 1, 0))
                       .isValid();
        },
        [&] {
            if (opened)
                return;
            opened = true;
            state =
                new NodeSelectionState(*proxy.service, args, nav, nav.toast(), std::make_unique<Ports>(s));
            view = new NodeSelectionView(*state, *proxy.service, nav);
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
    gaps["scroll"] =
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

    // Connect: the core runs these nodes; the page follows the service and loads its groups.
    proxy.groups->reply = QByteArray::fromStdString(Json{{"proxies", coreProxies(count)}}.dump());
    bool connected = false;
    gaps["connect"] = beat.until([&] { return connected && !state->isLoadingGroups(); },
                                 [&] {
                                     if (connected)
                                         return;
                                     connected = true;
                                     proxy.service->state().setStatus({ProxyState::running});
                                     proxy.service->state().selectedNode = nodeName(4);
                                     proxy.service->state().notify();
                                 });

    // Refresh while connected: the nodes again, the core reinitialised, the groups reloaded.
    bool refreshed = false;
    bool refreshStarted = false;
    gaps["refresh"] = beat.until([&] { return refreshed && !state->isLoadingGroups(); },
                                 [&] {
                                     if (refreshStarted)
                                         return;
                                     refreshStarted = true;
                                     [](NodeSelectionState* st, bool& done) -> QCoro::Task<> {
                                         co_await st->refreshSubscription();
                                         done = true;
                                     }(state, refreshed);
                                 });

    // Mode: to global and back, as the segmented control does.
    int switched = 0;
    bool switching = false;
    gaps["mode"] =
        beat.until([&] { return switched == 2 && !state->isLoadingGroups(); },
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
    delete view;
    return gaps;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

static void BM_NodePageUiGaps(benchmark::State& state) {
    std::map<std::string, std::vector<double>> big, small;
    for (auto _ : state) {
        for (const auto& [step, ms] : journey(10000))
            big[step].push_back(ms);
        for (const auto& [step, ms] : journey(100))
            small[step].push_back(ms);
    }
    double worstMedian = 0;
    for (const auto& [step, values] : big) {
        if (*std::min_element(values.begin(), values.end()) < 0) {
            state.SkipWithError(("the step did not finish: " + step).c_str());
            return;
        }
        state.counters[step + "MinMs"] = *std::min_element(values.begin(), values.end());
        state.counters[step + "MedianMs"] = median(values);
        worstMedian = std::max(worstMedian, median(values));
    }
    for (const auto& [step, values] : small) {
        state.counters["peer100_" + step + "MinMs"] = *std::min_element(values.begin(), values.end());
        state.counters["peer100_" + step + "MedianMs"] = median(values);
    }
    state.counters["worstMedianMs"] = worstMedian;
}
BENCHMARK(BM_NodePageUiGaps)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return widgetBenchMain(argc, argv, true);
}
