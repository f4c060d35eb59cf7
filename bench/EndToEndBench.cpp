// The user's journey through the real window (the end-to-end driver against the token-style demo
// panel and the stand-in core, in a fresh home each run): start to the sign-in screen, sign-in to
// the main screen, connect to connected, and the resident memory once signed in and idle. Beside
// it, a bare Qt Widgets window started the same way: its time to the first frame and its memory.
#include "PeerWindow.h"
#include "base/Json.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {
QProcessEnvironment offscreenIn(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The demo panel on a port the system picks.
struct DemoPanel {
    QProcess process;
    QString base;
    DemoPanel() {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"), {QStringLiteral("--port"), QStringLiteral("0")});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(30000))
            out += process.readAllStandardOutput();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("serving .*(http://127\\.0\\.0\\.1:\\d+) ")).match(QString::fromUtf8(out));
        if (m.hasMatch())
            base = m.captured(1);
    }
    ~DemoPanel() {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

// One journey; its report, or null when it did not complete.
Json runJourney(const QString& base) {
    QTemporaryDir home;
    QProcess driver;
    driver.setProcessEnvironment(offscreenIn(home.path()));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString reportPath = home.path() + QStringLiteral("/report.json");
    driver.start(QStringLiteral(TELVO_BIN_DIR "/telvo-e2e-driver"),
                 {QStringLiteral("--config-url"), base + QStringLiteral("/config.json"), QStringLiteral("--report"),
                  reportPath});
    if (!driver.waitForFinished(240000)) {
        driver.kill();
        driver.waitForFinished(10000);
        return nullptr;
    }
    QFile file(reportPath);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    Json report = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!report.is_object() || !report.contains("steps"))
        return nullptr;
    for (const Json& step : report["steps"])
        if (!step.value("ok", false)) {
            std::fprintf(stderr, "journey step failed: %s: %s\n", step.value("name", "").c_str(),
                         step.value("detail", "").c_str());
            return nullptr;
        }
    return report;
}
} // namespace

static void BM_UserJourney(benchmark::State& state) {
    double login = 0, main = 0, connect = 0, rssMb = 0;
    for (auto _ : state) {
        // A fresh panel each run: the order a journey leaves unpaid would refuse the next one's.
        DemoPanel panel;
        if (panel.base.isEmpty()) {
            state.SkipWithError("the demo panel did not start");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        const Json report = runJourney(panel.base);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (report.is_null()) {
            state.SkipWithError("the journey did not complete");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        const Json& t = report["timings"];
        login += t.value("startToLoginMs", 0.0);
        main += t.value("signInToMainMs", 0.0);
        connect += t.value("connectMs", 0.0);
        rssMb += t.value("idleRssKb", 0.0) / 1024.0;
    }
    state.counters["startToLoginMs"] = benchmark::Counter(login, benchmark::Counter::kAvgIterations);
    state.counters["signInToMainMs"] = benchmark::Counter(main, benchmark::Counter::kAvgIterations);
    state.counters["connectMs"] = benchmark::Counter(connect, benchmark::Counter::kAvgIterations);
    state.counters["idleRssMB"] = benchmark::Counter(rssMb, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UserJourney)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: this executable as a bare 400x700 Qt Widgets window, to its first frame.
static void BM_PeerQtWindow(benchmark::State& state) {
    double rssMb = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess peer;
        peer.setProcessEnvironment(offscreenIn(home.path()));
        QElapsedTimer clock;
        clock.start();
        peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer-window")});
        QByteArray out;
        while (!out.contains("first-frame") && peer.waitForReadyRead(30000))
            out += peer.readAll();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        peer.waitForFinished(10000);
        out += peer.readAll();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("rss (\\d+)")).match(QString::fromLatin1(out));
        if (!m.hasMatch()) {
            state.SkipWithError("the peer window did not paint");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        rssMb += m.captured(1).toDouble() / 1024.0;
    }
    state.counters["idleRssMB"] = benchmark::Counter(rssMb, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PeerQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return peerwindow::main(argc, argv, true);
}
