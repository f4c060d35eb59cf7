// The longest stall of the UI thread, as the frame monitor measures it, while a subscription of
// 10,000 share links is refreshed and connected through the app's own flows: the subscription
// obtained from a local panel and server (fetch, decode, parse, stored copy), then the connect
// (configuration generated from the nodes, patched, sealed, handed to the stand-in core, the core
// awaited until it lists every node, the main group selected). The file log is on, as in the app.
// Each stall is reported with the processor time the UI thread spent in that pass: on a loaded
// machine the rest of a pass is the wait for a processor.
#include "BenchSupport.h"
#include "RealNodeApp.h"
#include "support/ScopedInstance.h"

#include "support/FakeNetworkEnvironment.h"
#include "support/ScopedAppConfig.h"
#include "support/TestHttpServer.h"

#include "base/AllocatorArenas.h"
#include "base/Async.h"
#include "config/AppConfig.h"
#include "core/ClashApiClient.h"
#include "core/ConnectionPorts.h"
#include "core/CoreController.h"
#include "core/DelayTestService.h"
#include "core/MihomoCoreService.h"
#include "core/PreProxyService.h"
#include "core/ProxyConnectionManager.h"
#include "core/ProxyGroupManager.h"
#include "core/ProxyHeartbeatManager.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/FrameMonitor.h"
#include "diagnostics/LogService.h"
#include "shell/ServiceWiring.h"
#include "storage/SecureStorage.h"
#include "subscription/SubscriptionService.h"
#include "support/StandinCore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// The connection manager alone over the app's backend, without the connection service.
struct App : realapp::Backend {
    ClashApiClient api;
    ProxyConnectionState state;
    ProxyGroupManager groups{&controller, {}};
    ProxyHeartbeatManager heartbeat{[]() -> QCoro::Task<bool> { co_return true; }, [] {}};
    std::unique_ptr<ProxyConnectionManager> connection;
    FrameMonitor monitor;

    explicit App(int count, const QString& links = {})
        : Backend(links.isEmpty() ? bench::shareLinks(count) : links) {
        connection =
            std::make_unique<ProxyConnectionManager>(state, api, controller, groups, heartbeat,
                                                     realapp::collaborators(preProxy, ports, subscriptions));
        monitor.start();
    }
};

struct Stall {
    double wallMs = 0;
    double cpuMs = 0;
    void keep(const FrameMonitor::LongestPass& pass) {
        if (double(pass.wallUs) / 1000.0 > wallMs) {
            wallMs = double(pass.wallUs) / 1000.0;
            cpuMs = double(pass.cpuUs) / 1000.0;
        }
    }
};

// One refresh and connect as the app runs them: the new subscription replaces the previous one,
// which is torn down on the UI thread or handed to a worker.
QCoro::Task<bool> refreshAndConnect(App& app, Subscription& current, bool releaseOnUiThread, Stall& refresh) {
    auto obtaining = app.subscriptions.getSubscription();
    Subscription fresh = co_await std::move(obtaining);
    Subscription previous = std::exchange(current, std::move(fresh));
    if (releaseOnUiThread)
        previous = Subscription();
    else
        releaseOnWorker(std::move(previous));
    refresh.keep(app.monitor.takeLongestPass());
    auto connecting = app.connection->connect(current);
    const bool connected = co_await std::move(connecting);
    co_return connected;
}

} // namespace

static void BM_RefreshAndConnect(benchmark::State& state) {
    const int count = int(state.range(0));
    App app(count);
    Subscription current;
    Stall refresh;
    Stall connect;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        app.monitor.takeLongestPass();
        const auto start = std::chrono::steady_clock::now();
        const bool connected = bench::run(refreshAndConnect(app, current, state.range(1) == 0, refresh));
        connect.keep(app.monitor.takeLongestPass());
        state.SetIterationTime(bench::msSince(start) / 1000.0);
        if (!connected || current.nodes.size() != count)
            state.SkipWithError("the refresh or the connect failed");
        state.PauseTiming();
        bench::run(app.connection->disconnect());
        state.ResumeTiming();
    }
    state.counters["stallMs"] = std::max(refresh.wallMs, connect.wallMs);
    state.counters["refreshStallMs"] = refresh.wallMs;
    state.counters["refreshStallCpuMs"] = refresh.cpuMs;
    state.counters["connectStallMs"] = connect.wallMs;
    state.counters["connectStallCpuMs"] = connect.cpuMs;
}
// The second argument: 0 tears the previous subscription down on the UI thread, 1 on a worker.
BENCHMARK(BM_RefreshAndConnect)
    ->ArgNames({"nodes", "releaseOnWorker"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Resident memory over refreshes while connected, with the home screen's and node page's state
// holders over the connection service, as the app holds them: the home screen loads the
// subscription (the core starts, every node is tested), the node page opens and the home screen
// connects; then five refreshes from the node page, each reinitialising the core and testing every
// node again. Memory is read once the workers and the connection are idle after each round. The
// figure: the last round over the first.
static void BM_MemoryOverRefreshes(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        realapp::App app(count);
        realapp::NoNavigator navigator;
        realapp::NoToasts toasts;
        // Idle as the app is between a user's refreshes: the connection's work done and the freed
        // memory handed back once the idle time has passed.
        const auto settle = [&app] {
            const quint64 trims = freedMemoryTrims();
            QEventLoop loop;
            QTimer poll;
            QElapsedTimer idleFor;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (!app.idle())
                    idleFor.invalidate();
                else if (!idleFor.isValid())
                    idleFor.start();
                else if (freedMemoryTrims() > trims && idleFor.elapsed() > 2 * kFreedMemoryIdleMs)
                    loop.quit();
                else if (idleFor.elapsed() > kFreedMemoryLongestWaitMs + kFreedMemoryIdleMs)
                    loop.quit();
            });
            poll.start(5);
            loop.exec();
            QThreadPool::globalInstance()->waitForDone();
            workerPool()->waitForDone();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        bench::run(app.homeState->loadSubscription());
        settle();
        if (!app.homeState->subscription() || app.homeState->subscription()->nodes.size() != count) {
            state.SkipWithError("the subscription did not load");
            return;
        }
        NodeSelectionArgs args;
        args.subscription = *app.homeState->subscription();
        args.currentNode = app.homeState->selectedNode();
        args.subscriptionUsable = true;
        NodeSelectionState page(*app.proxy, args, navigator, toasts, app.nodePorts());
        page.start();
        if (!bench::run(app.homeState->toggleConnection(*app.homeState->subscription()))) {
            state.SkipWithError("the connect failed");
            return;
        }
        std::vector<double> rss;
        std::vector<double> inUse;
        for (int round = 0; round <= 5; ++round) {
            if (round > 0)
                bench::run(page.refreshSubscription());
            settle();
            rss.push_back(double(bench::residentKb()) / 1024.0);
            inUse.push_back(bench::allocatedMb());
        }
        if (!app.proxy->isRunning() || !app.proxy->currentSubscription() ||
            app.proxy->currentSubscription()->nodes.size() != count) {
            state.SkipWithError("the refreshes left no connection");
            return;
        }
        for (size_t i = 0; i < rss.size(); ++i) {
            state.counters["rssMb" + std::to_string(i)] = rss[i];
            state.counters["inUseMb" + std::to_string(i)] = inUse[i];
        }
        state.counters["lastOverFirst"] = rss.back() / rss[0];
        state.counters["maxOverFirst"] = *std::max_element(rss.begin(), rss.end()) / rss[0];
        bench::run(app.proxy->disconnect());
    }
}
BENCHMARK(BM_MemoryOverRefreshes)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The automatic latency test after a connect, as the app runs it: a delay test of every node through
// the core's controller, the results taken in as they come. The nodes sit on a loopback port where
// nothing listens, so the core answers each test at once and the figure is the client's own cost.
// Each round tests the 10,000 nodes and then the first 3 of them beside it (the peer). Figures: the
// UI thread's longest pass and the whole test's time, min and median over the rounds.
static void BM_AutomaticLatencyTest(benchmark::State& state) {
    const int count = int(state.range(0));
    const int closedPort = standin::freePort();
    QStringList links;
    for (int i = 0; i < count; ++i)
        links << QStringLiteral("ss://YWVzLTI1Ni1nY206cHc=@127.0.0.2:%1#N%2").arg(closedPort).arg(i);
    App app(count, links.join('\n'));
    Subscription current;
    Stall ignored;
    if (!bench::run(refreshAndConnect(app, current, false, ignored)) || current.nodes.size() != count) {
        state.SkipWithError("the refresh or the connect failed");
        return;
    }
    DelayTestService tests(&app.controller, [] { return true; }, {}, {});
    int progress = 0;
    tests.setProgressCallback([&progress] { ++progress; });
    std::vector<double> gap[2], wall[2], notices[2];
    for (auto _ : state) {
        for (int peer = 0; peer < 2; ++peer) {
            const QList<ProxyNode> nodes = peer ? current.nodes.mid(0, 3) : current.nodes;
            QCoreApplication::processEvents();
            app.monitor.takeLongestPass();
            progress = 0;
            const auto start = std::chrono::steady_clock::now();
            if (!bench::run(tests.testAll(nodes, true)) || tests.delays().size() != count) {
                state.SkipWithError("the latency test did not run");
                return;
            }
            wall[peer].push_back(bench::msSince(start));
            gap[peer].push_back(double(app.monitor.takeLongestPass().wallUs) / 1000.0);
            notices[peer].push_back(progress);
        }
    }
    const auto minMedian = [&state](const std::string& name, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        state.counters[name + "Min"] = values.front();
        state.counters[name + "Median"] = values[values.size() / 2];
    };
    minMedian("gapMs", gap[0]);
    minMedian("peerGapMs", gap[1]);
    minMedian("wallMs", wall[0]);
    minMedian("peerWallMs", wall[1]);
    minMedian("notices", notices[0]);
    bench::run(app.connection->disconnect());
}
BENCHMARK(BM_AutomaticLatencyTest)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The app's files go to a temporary home, never the user's.
int main(int argc, char** argv) {
    limitAllocatorArenas();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
