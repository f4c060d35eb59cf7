#include "base/AppLog.h"
#include "diagnostics/LogService.h"

#include "QtBenchmarkMain.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

// 100,000 appLog lines through the encrypted file writer, timing every call. The run passes 10 MiB
// once, so one call carries a truncation; it is reported on its own.
static void BM_AppLog100kEncrypted(benchmark::State& state) {
    const QString message =
        QStringLiteral("[ProxyService] ✅ 节点切换完成: 香港 01 | delay=123ms mode=rule port=7890 tun=false");
    double maxCallUs = 0;
    double truncationUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        LogService service(dir.path());
        QCoro::waitFor(service.init(true));
        state.ResumeTiming();
        for (int i = 0; i < 100000; ++i) {
            const qint64 before = service.fileLength();
            const auto t0 = std::chrono::steady_clock::now();
            appLog(message);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            if (service.fileLength() < before)
                truncationUs = std::max(truncationUs, us);
            else
                maxCallUs = std::max(maxCallUs, us);
        }
        service.flush();
        state.PauseTiming();
        setAppLogSink({});
        state.ResumeTiming();
    }
    state.counters["lines/s"] =
        benchmark::Counter(100000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["maxCallUs"] = maxCallUs;
    state.counters["truncationUs"] = truncationUs;
}
BENCHMARK(BM_AppLog100kEncrypted)->Unit(benchmark::kMillisecond)->UseRealTime();

TELVO_QT_BENCHMARK_MAIN()
