// A connect from the call to "running" against the stand-in core (system proxy faked), and a
// latency batch of 200 nodes on loopback listeners through the controller.
#include "NoSystemPorts.h"

#include "base/AppLog.h"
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
#include "shell/ServiceWiring.h"
#include "storage/SecureStorage.h"
#include "support/AppCoreProcess.h"
#include "support/ScopedInstance.h"
#include "support/StandinCore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {
// Drives a coroutine to its end from ordinary code and returns its result, turning a local event
// loop while the task is suspended. T has to be copyable, because the value is copied out of the
// optional.
template <typename T> T runToEnd(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> out;
    // The lambda captures nothing and takes all it needs as parameters, since those live in the
    // coroutine frame. The lambda object itself is gone at the end of this statement, while the
    // coroutine may still be suspended. The two references stay valid because this function does
    // not return before the coroutine has written the result.
    [](QCoro::Task<T> t, std::optional<T>& o, QEventLoop& l) -> QCoro::Task<> {
        o.emplace(co_await std::move(t));
        l.quit();
    }(std::move(task), out, loop);
    // A task that never suspends has already set the result and called quit() here. A quit()
    // before exec() has no effect, so entering the loop then would wait forever.
    if (!out)
        loop.exec();
    return *out;
}

using benchports::NoRoute;
using benchports::NoSystemProxy;
// Hands back one fixed text whatever subscription it is asked for, so the text and the
// subscription's nodes must be built to agree, as Bench does.
class TextSource : public ConfigSourcePort {
public:
    QByteArray text;
    QCoro::Task<QByteArray> generateClashConfig(Subscription) override {
        QByteArray copy = text;
        co_return copy;
    }
};

// One complete connection stack with its own ports, storage and node listeners. Member order
// matters: connection is given references and pointers to the members above it, and being declared
// later it is destroyed before them.
struct Bench {
    QTemporaryDir home;
    SecureStorage store{home.filePath("secure.dat")};
    ProxyPortService ports;
    MihomoCoreService core{appCoreProcess()};
    CoreController controller{core};
    PreProxyService preProxy{&controller, [] { return PreProxyConfig(); },
                             [] { return AppConfig::defaults().dns; }};
    ClashApiClient api;
    ProxyConnectionState state;
    ProxyGroupManager groups{&controller, {}};
    ProxyHeartbeatManager heartbeat{[]() -> QCoro::Task<bool> { co_return true; }, [] {}};
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    Subscription subscription;
    std::unique_ptr<ProxyConnectionManager> connection;

    // Puts the ports and the storage in place first, then builds the config text and the
    // subscription side by side, and creates the connection last from the finished parts. With 10
    // nodes the names run from node-0 to node-9.
    explicit Bench(int nodes) {
        // Failures are shown; the flow's other lines would only cost time.
        setAppLogSink([](const QString& line) {
            if (qEnvironmentVariableIsSet("BENCH_LOG") || line.contains(QStringLiteral("✗")))
                fprintf(stderr, "%s\n", qPrintable(line));
        });
        secureStorageScope.emplace(&store);
        // Both ports are used twice: here for the app's side, and below in the YAML the core
        // reads. If the two differed, the app would call a port the core does not listen on.
        const int controllerPort = standin::freePort();
        const int mixed = standin::freePort();
        ControllerEndpoint::setOverridePort(controllerPort);
        // runToEnd has to store a value, so the wrapper awaits the call and returns true in its
        // place.
        runToEnd([](ProxyPortService& p, int port) -> QCoro::Task<bool> {
            co_await p.setPort(port);
            co_return true;
        }(ports, mixed));
        ports.clearPortChanged();
        proxyPortServiceScope.emplace(&ports);
        // The readiness wait retries at this interval, so a connect that starts the core can end
        // up to about 20 ms after the core is ready.
        core.timing.apiRetryDelayMs = 20;
        QString text = QStringLiteral("mixed-port: %1\nexternal-controller: 127.0.0.1:%2\nproxies:\n")
                           .arg(mixed)
                           .arg(controllerPort);
        QStringList names;
        for (int i = 0; i < nodes; ++i) {
            auto server = std::make_unique<QTcpServer>();
            // Port 0 lets the system choose a free port, so serverPort() can be read only after
            // listen().
            server->listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
            ProxyNode n;
            n.name = QStringLiteral("node-%1").arg(i);
            n.type = QStringLiteral("ss");
            n.server = QStringLiteral("127.0.0.2");
            n.port = server->serverPort();
            subscription.nodes << n;
            names << n.name;
            // The entry repeats the name and port just put in the subscription. The chained arg()
            // calls would also replace a % marker inside the name, and names such as node-7
            // contain none.
            text +=
                QStringLiteral("  - {name: %1, type: ss, server: 127.0.0.2, port: %2, cipher: aes-128-gcm, "
                               "password: pw}\n")
                    .arg(n.name)
                    .arg(n.port);
            // The listener must live as long as the Bench: destroying it closes the port its node
            // points to.
            listeners.push_back(std::move(server));
        }
        // Every node goes into the one group: three nodes give proxies: [node-0, node-1, node-2].
        text += QStringLiteral(
                    "proxy-groups:\n  - {name: Main, type: select, proxies: [%1]}\nrules:\n  - MATCH,Main\n")
                    .arg(names.join(QStringLiteral(", ")));
        ConnectionCollaborators with;
        // The system proxy, network and config source are handed over with ownership, while
        // preProxy and ports below stay members of this struct and are passed as plain pointers.
        with.systemProxy = std::make_unique<NoSystemProxy>();
        with.network = std::make_unique<NoRoute>();
        auto source = std::make_unique<TextSource>();
        source->text = text.toUtf8();
        with.configSource = std::move(source);
        with.preProxy = &preProxy;
        with.ports = &ports;
        // Reads the ports at the time of the call, not now. It captures this, which holds because
        // the connection that receives it is itself a member.
        with.runValues = [this] {
            return ProxyConfigManager::RunValues{
                ports.mixedPort(), ControllerEndpoint::port(), AppConfig::defaults().dns, {}};
        };
        connection = std::make_unique<ProxyConnectionManager>(state, api, controller, groups, heartbeat,
                                                              std::move(with));
    }
    // The core is stopped first, while the storage, port service and port override it was started
    // with are still in place. Only then are those taken back.
    ~Bench() {
        runToEnd([](CoreController& c) -> QCoro::Task<bool> {
            co_await c.stop();
            co_return true;
        }(controller));
        proxyPortServiceScope.reset();
        secureStorageScope.reset();
        ControllerEndpoint::clearOverridePort();
    }
    // Empty until the constructor body fills them with pointers to store and ports. Declared last,
    // they would also be destroyed before both of those members.
    std::optional<ScopedInstance<SecureStorage>> secureStorageScope;
    std::optional<ScopedInstance<ProxyPortService>> proxyPortServiceScope;
};

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
} // namespace

// The first connect of a run starts the core (a fresh stack each time); later ones reload the
// core that a disconnect left running.
static void BM_ConnectCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new stack for each iteration, built with the timer paused, so that no core is left
        // over from the previous one.
        auto b = std::make_unique<Bench>(10);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!runToEnd(b->connection->connect(b->subscription)))
            state.SkipWithError("connect failed");
        // SetIterationTime takes seconds: a connect of 250 ms is passed as 0.25.
        state.SetIterationTime(ms(std::chrono::steady_clock::now() - start) / 1000.0);
        state.PauseTiming();
        // Destroying the Bench stops the core, which is kept out of the measured time.
        b.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_ConnectWarm(benchmark::State& state) {
    Bench b(10);
    // This untimed round pays for starting the core, so the loop begins disconnected with the core
    // already up.
    runToEnd(b.connection->connect(b.subscription));
    runToEnd(b.connection->disconnect());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!runToEnd(b.connection->connect(b.subscription)))
            state.SkipWithError("connect failed");
        state.SetIterationTime(ms(std::chrono::steady_clock::now() - start) / 1000.0);
        // Runs after the time has been recorded, and leaves the next iteration a full connect to
        // make.
        runToEnd(b.connection->disconnect());
    }
}
BENCHMARK(BM_ConnectWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Latency200(benchmark::State& state) {
    Bench b(200);
    // Only the core is brought up here, without a connect, before the first batch runs.
    runToEnd(b.connection->ensureCoreReady(b.subscription));
    DelayTestConfig config;
    config.method.testUrl = QStringLiteral("http://127.0.0.1:9/");
    // The callbacks refer to b and config by reference, so both are declared first and outlive the
    // service.
    DelayTestService tests(
        &b.controller, [&b] { return b.state.coreReady; }, [&] { return config; }, [] { return 0; });
    for (auto _ : state) {
        // Dropping the earlier delays before the clock starts keeps them out of this round's
        // count.
        tests.clearResults();
        const auto start = std::chrono::steady_clock::now();
        runToEnd(tests.testAll(b.subscription.nodes, false));
        state.SetIterationTime(ms(std::chrono::steady_clock::now() - start) / 1000.0);
        // A negative delay is not counted: 200 results with 3 below zero give 197. The counter is
        // overwritten each round, so the last round's figure is reported.
        int ok = 0;
        for (int v : tests.delays())
            ok += v >= 0 ? 1 : 0;
        state.counters["measured"] = ok;
    }
}
BENCHMARK(BM_Latency200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The app's files go to a temporary home, never the user's.
int main(int argc, char** argv) {
    QTemporaryDir home;
    // Set before the application object and the services exist, so that paths they look up later
    // already lead to the temporary directory.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    // Test mode also sends Qt's own writable locations to separate test directories.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
