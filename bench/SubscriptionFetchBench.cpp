#include "QtBenchmarkMain.h"
#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"
#include "support/TestHttpServer.h"

#include "base/AppLog.h"
#include "storage/SecureStorage.h"
#include "subscription/SubscriptionService.h"

#include <QTemporaryDir>

// Obtaining a 10,000-node subscription end to end: the panel's link, the direct GET from a local
// server, Base64 decoding, parsing, the stored copy.
namespace {

QByteArray tenThousandLinks() {
    QByteArray out;
    for (int i = 0; i < 10000; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 2)
            out += "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vl" + n +
                   ".example.com:443?encryption=none&security=reality&sni=www.microsoft.com&fp=chrome"
                   "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=tcp#VL%20" +
                   n + "\n";
        else
            out += "trojan://password" + n + "@tj" + n +
                   ".example.com:443?sni=tj.example.com&type=ws&path=%2Fws#TJ%20" + n + "\n";
    }
    return out.toBase64();
}

class BenchPorts : public SubscriptionPorts {
public:
    QString url;
    BenchPorts() {
        getSubscribe = [this]() -> QCoro::Task<ApiResult<SubscribeInfo>> {
            SubscribeInfo info;
            info.subscribeUrl = url;
            co_return ApiResult<SubscribeInfo>::success(info);
        };
    }
};

} // namespace

static void BM_ObtainTenThousandNodes(benchmark::State& state) {
    setAppLogSink([](const QString&) {});
    QTemporaryDir dir;
    SecureStorage store(dir.filePath("secure.dat"));
    ScopedInstance<SecureStorage> secureStorageScope{&store};
    FakeCoreRouteState core;
    FakeSessionHooks session;
    ScopedAppConfig config;
    TestHttpServer server;
    server.listen();
    server.route("/api/v1/client/subscribe", TestResponse::text(tenThousandLinks()));
    BenchPorts ports;
    ports.url = server.url("/api/v1/client/subscribe?token=bench");
    SubscriptionService service(ports, ExtraSubsPorts());
    for (auto _ : state) {
        const Subscription s = runTask(service.getSubscription(), 120000);
        if (s.nodes.size() != 10000)
            state.SkipWithError("not every node arrived");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ObtainTenThousandNodes)->Unit(benchmark::kMillisecond)->Iterations(5);

TELVO_QT_BENCHMARK_MAIN()
