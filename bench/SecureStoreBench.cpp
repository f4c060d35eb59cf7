#include "storage/SecureStorage.h"

#include "QtBenchmarkMain.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// 200 keys written one after another into a fresh store: each write re-encrypts and atomically
// rewrites the whole file, so the cost grows with the store.
static void BM_SecureStoreWrite200Keys(benchmark::State& state) {
    const QString value(64, QLatin1Char('v'));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        SecureStorage store(dir.path() + QStringLiteral("/.secure_storage.dat"));
        state.ResumeTiming();
        for (int i = 0; i < 200; ++i) {
            if (!QCoro::waitFor(store.set(QStringLiteral("key_%1").arg(i), value)))
                state.SkipWithError("persist failed");
        }
    }
    state.counters["writes/s"] =
        benchmark::Counter(200.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SecureStoreWrite200Keys)->Unit(benchmark::kMillisecond);

TELVO_QT_BENCHMARK_MAIN()
