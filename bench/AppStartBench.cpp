// Starting the shipped Telvo offscreen until its window shows the root view and then the first
// screen (the sign-in page for a fresh account), with a fresh home and with the home of an earlier
// run; beside it, a bare Qt Widgets window started the same way, to its first frame.
#include "PeerWindow.h"
#include "diagnostics/LogService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {
const QString kRootShown = QStringLiteral("[Main] 🎉 runApp 开始");
const QString kFirstScreen = QStringLiteral("[AuthChecker] ✗ 用户未登录");

QString readLogs(const QString& home) {
    QString text;
    const QDir logs(home + QStringLiteral("/data/io.telvo.app/logs"));
    for (const QFileInfo& f : logs.entryInfoList({QStringLiteral("app_*.log")}, QDir::Files, QDir::Name)) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            text += LogService::readDecrypted(file.readAll());
    }
    return text;
}

QProcessEnvironment offscreenIn(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct Timing {
    double rootMs = -1;
    double screenMs = -1;
    double configMs = 0; // the app's own stopwatch when its configuration step ended
};

// The app's own timing of the configuration step in the newest run's log.
double configStepMs(const QString& log) {
    static const QRegularExpression line(QStringLiteral("\\[Main\\] ⏱️ 应用配置完成: (\\d+)ms"));
    double ms = 0;
    for (auto it = line.globalMatch(log); it.hasNext();)
        ms = it.next().captured(1).toDouble();
    return ms;
}

// One run of Telvo in `home`: the time until the root view and until the first screen are logged.
Timing runTelvo(const QString& home) {
    const qsizetype earlier = readLogs(home).count(kFirstScreen);
    QProcess telvo;
    telvo.setProcessEnvironment(offscreenIn(home));
    telvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    telvo.start(QStringLiteral(TELVO_BIN_DIR "/Telvo"), {});
    Timing t;
    while (clock.elapsed() < 20000 && telvo.state() != QProcess::NotRunning) {
        const QString log = readLogs(home);
        if (t.rootMs < 0 && log.count(kRootShown) > earlier)
            t.rootMs = double(clock.nsecsElapsed()) / 1e6;
        if (log.count(kFirstScreen) > earlier) {
            t.screenMs = double(clock.nsecsElapsed()) / 1e6;
            t.configMs = configStepMs(log);
            break;
        }
        telvo.waitForFinished(2);
    }
    telvo.terminate();
    if (!telvo.waitForFinished(5000))
        telvo.kill();
    return t;
}

struct Totals {
    double root = 0;
    double config = 0;
    void counters(benchmark::State& state) const {
        state.counters["rootViewMs"] = benchmark::Counter(root, benchmark::Counter::kAvgIterations);
        // Without a reachable configuration server most of the start is spent in this step.
        state.counters["configStepMs"] = benchmark::Counter(config, benchmark::Counter::kAvgIterations);
    }
};

void report(benchmark::State& state, const Timing& t, Totals& totals) {
    if (t.screenMs < 0) {
        state.SkipWithError("Telvo did not reach its first screen");
        return;
    }
    state.SetIterationTime(t.screenMs / 1000.0);
    totals.root += t.rootMs;
    totals.config += t.configMs;
}
} // namespace

// A fresh home each run: no configuration copy, no secure store, no logs yet.
static void BM_TelvoColdStart(benchmark::State& state) {
    Totals totals;
    for (auto _ : state) {
        QTemporaryDir home;
        report(state, runTelvo(home.path()), totals);
    }
    totals.counters(state);
}
BENCHMARK(BM_TelvoColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The home of an earlier run: its stored configuration, secure store and logs are there.
static void BM_TelvoWarmStart(benchmark::State& state) {
    QTemporaryDir home;
    runTelvo(home.path());
    Totals totals;
    for (auto _ : state)
        report(state, runTelvo(home.path()), totals);
    totals.counters(state);
}
BENCHMARK(BM_TelvoWarmStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: this executable as a bare Qt Widgets window, until it has painted its first frame.
static void BM_PeerQtWindowStart(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess peer;
        peer.setProcessEnvironment(offscreenIn(home.path()));
        QElapsedTimer clock;
        clock.start();
        peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer-window")});
        bool painted = false;
        while (!painted && peer.waitForReadyRead(20000))
            painted = peer.readAll().contains("first-frame");
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        peer.waitForFinished(5000);
        if (!painted) {
            state.SkipWithError("the peer window did not paint");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_PeerQtWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return peerwindow::main(argc, argv, false);
}
