#include "base/AppLog.h"
#include "base/Clock.h"
#include "diagnostics/LogService.h"
#include "platform/ToolRunner.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

// 100,000 appLog lines through the encrypted file writer, timing every call. The run passes 10 MiB
// once, so one call starts the cut (which runs on a worker); it is reported on its own, and the
// longest call of all, the cut included, as maxCallUs. The event loop runs between calls, as in the app.
static void BM_AppLog100kEncrypted(benchmark::State& state) {
    const QString message =
        QStringLiteral("[ProxyService] ✅ 节点切换完成: 香港 01 | delay=123ms mode=rule port=7890 tun=false");
    double maxCallUs = 0;
    double truncationUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        LogService service(*Clock::instance(), *ToolRunner::instance(), dir.path());
        QCoro::waitFor(service.init(true));
        state.ResumeTiming();
        for (int i = 0; i < 100000; ++i) {
            const bool cutting = service.isTruncating();
            const auto t0 = std::chrono::steady_clock::now();
            appLog(message);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            if (!cutting && service.isTruncating())
                truncationUs = std::max(truncationUs, us);
            maxCallUs = std::max(maxCallUs, us);
            if (i % 256 == 0)
                QCoreApplication::processEvents();
        }
        service.waitForCut();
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

// The peer: the same 100,000 lines, stamped the same way, through a buffered plain file write.
static void BM_PlainBufferedWrite100k(benchmark::State& state) {
    const QString message =
        QStringLiteral("[ProxyService] ✅ 节点切换完成: 香港 01 | delay=123ms mode=rule port=7890 tun=false");
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/plain.log"));
        file.open(QIODevice::WriteOnly | QIODevice::Append);
        // The service formats the date once a second too.
        const QString stamp =
            QStringLiteral("[") + LogService::formatTime(1'800'000'000'000) + QStringLiteral("] ");
        state.ResumeTiming();
        for (int i = 0; i < 100000; ++i) {
            QByteArray line = (stamp + message).toUtf8();
            line += '\n';
            file.write(line);
        }
        file.flush();
    }
    state.counters["lines/s"] =
        benchmark::Counter(100000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainBufferedWrite100k)->Unit(benchmark::kMillisecond)->UseRealTime();

TELVO_QT_BENCHMARK_MAIN()
