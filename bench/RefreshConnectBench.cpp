// The longest stall of the UI thread, as the frame monitor measures it, while a subscription of
// 10,000 share links is refreshed and connected: fetched from a local server, decoded and parsed,
// turned into the core's configuration, patched, sealed and handed to the stand-in core until its
// controller answers. The file log is on, as in the app. Each step's own longest stall is reported
// too, so a regression points at its step.
#include "BenchSupport.h"

#include "coreconfig/ControllerEndpoint.h"
#include "core/MihomoCoreService.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/ProxyConfigManager.h"
#include "base/Async.h"
#include "diagnostics/FrameMonitor.h"
#include "diagnostics/LogService.h"
#include "subscription/ExtraSubsMerger.h"
#include "subscription/SubscriptionService.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Answers every request with the subscription body, as a panel does.
class SubscriptionServer : public QTcpServer {
public:
    explicit SubscriptionServer(QByteArray body) : m_body(std::move(body)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request[socket] += socket->readAll();
                    if (!m_request[socket].contains("\r\n\r\n"))
                        return;
                    m_request.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
                    socket->write(m_body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/api/v1/client/subscribe").arg(serverPort()); }

private:
    QByteArray m_body;
    QHash<QTcpSocket*, QByteArray> m_request;
};

} // namespace

namespace {

constexpr int kSteps = 6;
const char* const kStepNames[kSteps] = {"fetch", "parse", "generate", "patch", "seal", "core"};

// The longest event-loop pass and the wall time of each step.
struct Steps {
    FrameMonitor* monitor = nullptr;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    double stallMs[kSteps] = {};
    double ms[kSteps] = {};
    void done(int i) {
        stallMs[i] = double(monitor->takeLongestPassUs()) / 1000.0;
        ms[i] = bench::msSince(at);
        at = std::chrono::steady_clock::now();
    }
};

// One refresh and connect as the app runs it: one coroutine on the event loop, the previous
// subscription replaced by the new one and torn down on the UI thread or handed to a worker.
// Empty when the core took the configuration.
QCoro::Task<QString> refreshAndConnect(QString url, SubscriptionService& subscriptions, Subscription& current,
                                       bool releaseOnUiThread, MihomoCoreService& core, Steps& steps) {
    ExtraSubsPorts transport;
    const QMap<QString, QString> headers;
    auto fetching = transport.fetchDirect(url, headers);
    const QString text = co_await std::move(fetching);
    steps.done(0);
    subscriptions.setCachedConfig(text);
    Subscription fresh;
    fresh.id = QStringLiteral("sub_real");
    auto parsing = SubscriptionService::parseOnWorker(text);
    fresh.nodes = co_await std::move(parsing);
    Subscription previous = std::exchange(current, std::move(fresh));
    if (releaseOnUiThread)
        previous = Subscription();
    else
        releaseOnWorker(std::move(previous));
    steps.done(1);
    auto generating = subscriptions.generateClashConfig(current);
    const QString config = co_await std::move(generating);
    steps.done(2);
    ProxyConfigManager manager;
    auto patching = manager.applyTunAndDnsOnWorker(config, QString(), false);
    const QString patched = co_await std::move(patching);
    steps.done(3);
    auto sealing = manager.prepareHandoff(patched);
    QByteArray handoff = co_await std::move(sealing);
    steps.done(4);
    auto starting = core.setupConfig(std::move(handoff));
    const QString refused = co_await std::move(starting);
    steps.done(5);
    co_return refused;
}

} // namespace

static void BM_RefreshAndConnect(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir logs;
    LogService log(logs.path());
    bench::run(log.init(true));
    SubscriptionServer server(bench::shareLinks(count).toUtf8().toBase64());
    ControllerEndpoint::setOverridePort(freePort());
    bench::run(ProxyPortService::instance()->setPort(freePort()));
    QTemporaryDir home;
    MihomoCoreService core;
    core.initHome(Json{{"home-dir", home.path().toStdString()}, {"version", 0}});
    FrameMonitor monitor;
    monitor.start();
    SubscriptionService subscriptions;
    Subscription current;

    Steps worst;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        monitor.takeLongestPassUs();
        Steps steps;
        steps.monitor = &monitor;
        const auto start = std::chrono::steady_clock::now();
        const QString refused =
            bench::run(refreshAndConnect(server.url(), subscriptions, current, state.range(1) == 0, core, steps));
        state.SetIterationTime(bench::msSince(start) / 1000.0);
        if (!refused.isEmpty())
            state.SkipWithError(refused.toStdString().c_str());
        for (int i = 0; i < kSteps; ++i) {
            worst.stallMs[i] = std::max(worst.stallMs[i], steps.stallMs[i]);
            worst.ms[i] = std::max(worst.ms[i], steps.ms[i]);
        }
        state.PauseTiming();
        bench::run(core.stop());
        state.ResumeTiming();
    }
    double stall = 0;
    for (int i = 0; i < kSteps; ++i) {
        stall = std::max(stall, worst.stallMs[i]);
        state.counters[std::string(kStepNames[i]) + "StallMs"] = worst.stallMs[i];
        state.counters[std::string(kStepNames[i]) + "Ms"] = worst.ms[i];
    }
    state.counters["nodes"] = double(current.nodes.size());
    state.counters["stallMs"] = stall;
    setAppLogSink({});
}
// The second argument: 0 tears the previous subscription down on the UI thread, 1 on a worker.
BENCHMARK(BM_RefreshAndConnect)
    ->ArgNames({"nodes", "releaseOnWorker"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    // The secure store, the core home and the logs go to a home of the run's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
