#include "base/AppLog.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/Yaml.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <optional>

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
        node.additionalParams = Json{{"network", "ws"},
                                     {"ws-path", "/ray"},
                                     {"ws-host", "cdn.example.com"},
                                     {"tls", true},
                                     {"sni", "cdn.example.com"}};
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

static void BM_GenerateFromNodes(benchmark::State& state) {
    quiet();
    const QList<ProxyNode> nodes = makeNodes(int(state.range(0)));
    ClashConfigService service;
    for (auto _ : state) {
        const QString text = runSync(service.generateClashConfig(nodes));
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_GenerateFromNodes)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_PatchPassthrough(benchmark::State& state) {
    quiet();
    const QString doc = QString::fromStdString(passthroughDocument(int(state.range(0))));
    ClashConfigService service;
    for (auto _ : state) {
        const QString text = runSync(service.patchClashConfig(doc));
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_PatchPassthrough)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
