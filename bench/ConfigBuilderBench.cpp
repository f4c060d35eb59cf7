#include "base/AllocatorArenas.h"
#include "base/AppLog.h"
#include "base/Clock.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/Yaml.h"
#include "diagnostics/LogService.h"
#include "platform/ToolRunner.h"
#include "shell/ServiceWiring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

namespace {
template <typename T> T runSync(QCoro::Task<T> task) {
    std::optional<T> out;
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& o, bool& d, QEventLoop& l) -> QCoro::Task<> {
        o.emplace(co_await std::move(t));
        d = true;
        l.quit();
    }(std::move(task), out, done, loop);
    if (!done)
        loop.exec();
    return std::move(*out);
}

QList<ProxyNode> makeNodes(int n) {
    QList<ProxyNode> nodes;
    nodes.reserve(n);
    for (int i = 0; i < n; ++i) {
        ProxyNode node;
        node.id = QString::number(i);
        node.name = QStringLiteral("🇭🇰 香港 %1").arg(i);
        node.type = i % 2 ? QStringLiteral("vmess") : QStringLiteral("trojan");
        node.server = QStringLiteral("n%1.example.com").arg(i);
        node.port = 443;
        node.uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b3%1").arg(i, 4, 10, QLatin1Char('0'));
        node.additionalParams = NodeOptions::fromJson(Json{{"network", "ws"},
                                                           {"ws-path", "/ray"},
                                                           {"ws-host", "cdn.example.com"},
                                                           {"tls", true},
                                                           {"sni", "cdn.example.com"}});
        nodes.append(node);
    }
    return nodes;
}

std::string passthroughDocument(int n) {
    std::string doc = "port: 7890\nsocks-port: 7891\nmode: rule\nproxies:\n";
    for (int i = 0; i < n; ++i)
        doc += "  - {name: \"🇯🇵 日本 " + std::to_string(i) + "\", type: ss, server: s" + std::to_string(i) +
               ".example.com, port: 8388, cipher: aes-256-gcm, password: \"p" + std::to_string(i) +
               "\", udp: true}\n";
    doc += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
    for (int i = 0; i < n; ++i)
        doc += "      - \"🇯🇵 日本 " + std::to_string(i) + "\"\n";
    doc += "rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,Proxy\n";
    return doc;
}

void quiet() {
    setAppLogSink({});
}
} // namespace

// How the generation's lines are taken: 0 no sink (no line is built at all), 1 the file log as in
// the app (encrypted, written on the UI thread), 2 a sink that takes them as the file writer does
// (one batch of UTF-8 lines at a time, each line stamped into one text), without the disk.
// Wall time: the heavy steps run on workers.
struct LogSetup {
    QTemporaryDir dir;
    std::optional<LogService> service;
    qint64 bytes = 0;
    explicit LogSetup(int mode) {
        quiet();
        if (mode == 1) {
            service.emplace(*Clock::instance(), *ToolRunner::instance(), dir.path());
            runSync([](LogService& s) -> QCoro::Task<bool> {
                co_await s.init(true);
                co_return true;
            }(*service));
        } else if (mode == 2) {
            const QString stamp =
                QStringLiteral("[") + LogService::formatTime(1'800'000'000'000) + QStringLiteral("] ");
            const auto take = [this, stamp = stamp.toUtf8()](const LogLines& lines) {
                QByteArray text;
                text.reserve(lines.size() * (stamp.size() + 1) + lines.byteCount());
                for (qsizetype i = 0; i < lines.size(); ++i) {
                    const std::string_view line = lines.utf8(i);
                    text.append(stamp).append(line.data(), qsizetype(line.size())).append('\n');
                }
                bytes += text.size();
                benchmark::DoNotOptimize(text.constData());
            };
            setAppLogSink([take](const QString& line) { take(LogLines{line}); }, take);
        }
    }
    ~LogSetup() {
        if (service)
            service->flush();
        quiet();
    }
};

// 1,000, 10,000 and 100,000 items, by wall time.
static void nodeCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("nodes")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

static void BM_GenerateFromNodes(benchmark::State& state) {
    const QList<ProxyNode> nodes = makeNodes(int(state.range(0)));
    LogSetup log(int(state.range(1)));
    for (auto _ : state) {
        // A service of its own each time: one service takes a configuration asked again for the
        // same nodes as it made it. Timed up to the UTF-8 bytes the patches of a connect take.
        ClashConfigService service;
        const QByteArray text = runSync(service.generateClashConfig(nodes));
        benchmark::DoNotOptimize(text.size());
    }
    if (log.bytes > 0)
        state.counters["logMB"] = double(log.bytes) / 1e6 / double(state.iterations());
}
BENCHMARK(BM_GenerateFromNodes)
    ->ArgNames({"nodes", "log"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The mapping step alone: every node to its core entry on the calling thread, the entries freed
// inside the timing.
static void BM_MapNodes(benchmark::State& state) {
    const QList<ProxyNode> nodes = makeNodes(int(state.range(0)));
    setAppLogSink({});
    for (auto _ : state) {
        std::vector<Json> proxies;
        proxies.reserve(size_t(nodes.size()));
        for (const ProxyNode& node : nodes)
            if (auto proxy = ClashProxyMapper::toClashProxy(node))
                proxies.push_back(std::move(*proxy));
        benchmark::DoNotOptimize(proxies.data());
    }
}
BENCHMARK(BM_MapNodes)->Apply(nodeCounts);

// The peer of the log's share: the lines one generation logs, stamped, through a buffered plain
// file write.
static void BM_PlainWriteOfGenerationLog(benchmark::State& state) {
    const QList<ProxyNode> nodes = makeNodes(int(state.range(0)));
    QStringList lines;
    setAppLogSink([&lines](const QString& line) { lines << line; });
    {
        ClashConfigService service;
        runSync(service.generateClashConfig(nodes));
    }
    quiet();
    const QString stamp =
        QStringLiteral("[") + LogService::formatTime(1'800'000'000'000) + QStringLiteral("] ");
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/plain.log"));
        file.open(QIODevice::WriteOnly | QIODevice::Append);
        state.ResumeTiming();
        bytes = 0;
        for (const QString& message : lines) {
            QByteArray line = (stamp + message).toUtf8();
            line += '\n';
            bytes += file.write(line);
        }
        file.flush();
    }
    state.counters["lines"] = double(lines.size());
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_PlainWriteOfGenerationLog)->Apply(nodeCounts);

static void BM_PatchPassthrough(benchmark::State& state) {
    quiet();
    const QString doc = QString::fromStdString(passthroughDocument(int(state.range(0))));
    ClashConfigService service;
    for (auto _ : state) {
        const QByteArray text = runSync(service.patchClashConfig(doc));
        benchmark::DoNotOptimize(text.size());
    }
    state.counters["MB"] = double(doc.toUtf8().size()) / 1e6;
}
BENCHMARK(BM_PatchPassthrough)->Apply(nodeCounts);

int main(int argc, char** argv) {
    // The allocator as the application sets it up: the generation's workers share its arenas.
    limitAllocatorArenas();
    QCoreApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
