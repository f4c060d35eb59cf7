#include "coreconfig/ProxyConfigManager.h"
#include "shell/AppLog.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {
// A subscription's own document of about 3 MB: a dns block with fallbacks, a tun block and many
// proxies, groups and rules.
QString bigConfig() {
    QString text =
        QStringLiteral("port: 7890\nmixed-port: 7890\nexternal-controller: 127.0.0.1:9090\n"
                       "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fallback:\n    - 8.8.8.8\n"
                       "    - 114.114.114.114\n  nameserver:\n    - 223.5.5.5\n"
                       "tun:\n  enable: false\n  stack: system\n  auto-route: false\n"
                       "proxies:\n");
    int i = 0;
    while (text.size() < 2'600'000) {
        text += QStringLiteral(
                    "  - {name: \"🇭🇰 香港 %1\", type: vmess, server: n%1.example.com, port: 443, uuid: "
                    "b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 0, cipher: auto, network: ws}\n")
                    .arg(i++);
    }
    text += QStringLiteral("rules:\n");
    while (text.size() < 3'000'000)
        text += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example.com,DIRECT\n").arg(i++);
    return text;
}
} // namespace

static void BM_ApplyTunAndDns(benchmark::State& state) {
    setAppLogSink({});
    const QString text = bigConfig();
    for (auto _ : state) {
        const QString out = ProxyConfigManager::applyTunAndDns(text, QStringLiteral("en0"), true,
                                                               QStringList{"1.2.3.4", "5.6.7.8"});
        benchmark::DoNotOptimize(out.size());
    }
    state.counters["bytes"] = double(text.toUtf8().size());
}
BENCHMARK(BM_ApplyTunAndDns)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
