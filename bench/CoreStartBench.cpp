// Starting the stand-in core until its controller answers /version, and stopping it.
#include "base/AppLog.h"
#include "base/ConfigHandoff.h"
#include "core/MihomoCoreService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "shell/ServiceWiring.h"
#include "support/AppCoreProcess.h"
#include "support/StandinCore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {
template <typename T> void runToEnd(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<T> t, bool& fin, QEventLoop& l) -> QCoro::Task<> {
        co_await std::move(t);
        fin = true;
        l.quit();
    }(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

struct Bench {
    QTemporaryDir home;
    MihomoCoreService core{appCoreProcess()};
    QByteArray handoff;
    Bench() {
        setAppLogSink({});
        const int controller = standin::freePort();
        ControllerEndpoint::setOverridePort(controller);
        ControllerEndpoint::setControllerSecretSource([] { return QStringLiteral("bench-secret"); });
        core.timing.apiRetryDelayMs = 20;
        core.initHome(Json{{"home-dir", home.path().toStdString()}, {"version", 0}});
        handoff = ConfigHandoff::seal(
                      QStringLiteral("mixed-port: %1\nexternal-controller: 127.0.0.1:%2\n"
                                     "secret: bench-secret\nproxies: []\nrules:\n  - MATCH,DIRECT\n")
                          .arg(standin::freePort())
                          .arg(controller))
                      .bytes;
    }
};

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
} // namespace

// The production retry interval of the readiness wait is 300 ms; the figure with it is the one
// a user sees. Polled every millisecond (Arg 1), the wait ends within a millisecond of the core's
// controller answering: that is the core's own readiness, reported beside the client's.
static void BM_CoreReady(benchmark::State& state) {
    Bench b;
    b.core.timing.apiRetryDelayMs = int(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runToEnd(b.core.setupConfig(b.handoff));
        state.SetIterationTime(ms(std::chrono::steady_clock::now() - start) / 1000.0);
        runToEnd(b.core.stop());
    }
}
BENCHMARK(BM_CoreReady)
    ->ArgName("retryMs")
    ->Arg(300)
    ->Arg(20)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5);

static void BM_CoreStop(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        runToEnd(b.core.setupConfig(b.handoff));
        const auto start = std::chrono::steady_clock::now();
        runToEnd(b.core.stop());
        state.SetIterationTime(ms(std::chrono::steady_clock::now() - start) / 1000.0);
    }
}
BENCHMARK(BM_CoreStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
