#include "base/AppLog.h"
#include "coreconfig/ProxyConfigManager.h"

#include <benchmark/benchmark.h>

// About 3 MB of a subscription's own YAML: many proxies and rules, with the tun and dns blocks at
// the end so every block search crosses the whole text. As UTF-8 bytes, as the patches take it.
static QByteArray bigConfig(bool withBlocks) {
    QString text = QStringLiteral("mixed-port: 7890\nallow-lan: false\nexternal-controller: 127.0.0.1:9090\n"
                                  "# nodes\nproxies:\n");
    for (int i = 0; text.size() < 1'600'000; ++i)
        text += QStringLiteral("  - {name: \"HK %1 专线\", type: vmess, server: h%1.example.net, port: 443, "
                               "uuid: 9d3f1a2e-0000-4000-8000-%2, alterId: 0, cipher: auto, tls: true}\n")
                    .arg(i)
                    .arg(i, 12, 10, QLatin1Char('0'));
    text += QStringLiteral("rules:\n");
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example.com,PROXY\n").arg(i);
    if (withBlocks)
        text += QStringLiteral("tun:\n  enable: false\n  stack: system\n  device: utun7\n  auto-route: true\n"
                               "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fallback:\n    - 8.8.8.8\n"
                               "    - https://doh.pub/dns-query\n  nameserver:\n    - 223.5.5.5\n");
    return text.toUtf8();
}

static void run(benchmark::State& state, bool withBlocks) {
    setAppLogSink({});
    const QByteArray text = bigConfig(withBlocks);
    const QStringList servers = {"1.2.3.4", "5.6.7.8", "2001:db8::1"};
    ProxyConfigManager manager(&ProxyConfigManager::appRunValues);
    for (auto _ : state) {
        QByteArray out = manager.applyTunAndDns(text, QStringLiteral("en0"), true, servers);
        benchmark::DoNotOptimize(out);
    }
    state.counters["MB"] = double(text.size()) / 1e6;
}

static void BM_ApplyTunAndDns3MB(benchmark::State& state) {
    run(state, true);
}
BENCHMARK(BM_ApplyTunAndDns3MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// No tun and no dns block: both are appended after a search over the whole text.
static void BM_ApplyTunAndDns3MBAppend(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_ApplyTunAndDns3MBAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: a plain copy of the same text, the least a patch that returns a new text costs.
static void BM_PlainCopy3MB(benchmark::State& state) {
    const QByteArray text = bigConfig(true);
    for (auto _ : state) {
        QByteArray out(text.constData(), text.size());
        benchmark::DoNotOptimize(out);
    }
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_PlainCopy3MB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
