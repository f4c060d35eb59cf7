// The user's journey through the real window (the end-to-end driver against the token-style demo
// panel and the stand-in core, in a fresh home each run): process start to the login page's first
// painted frame, sign-in to the main screen, connect to connected, and the resident memory once
// signed in and idle (the subscription in, the node page's rows painted). The journey runs with the
// demo's 3 nodes, or with 10,000. Beside it, in the same runs, a bare Qt Widgets window started the
// same way: its time to the first frame and its memory. On a real display when DISPLAY is set, else
// offscreen. Min and median of the runs; the driver polls by waiting for events, never by sleeping.
#include "PeerWindow.h"
#include "base/Json.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {
QProcessEnvironment freshHome(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
    return env;
}

// The demo panel on a port the system picks, its subscription `nodes` long.
struct DemoPanel {
    QProcess process;
    QString base;
    explicit DemoPanel(int nodes) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--nodes"),
                       QString::number(nodes)});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(30000))
            out += process.readAllStandardOutput();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("serving .*(http://127\\.0\\.0\\.1:\\d+) "))
                .match(QString::fromUtf8(out));
        if (m.hasMatch())
            base = m.captured(1);
    }
    ~DemoPanel() {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

struct Journey {
    double startToLoginFrameMs = -1; // from the driver's exec to the login page's painted frame
    double signInToMainMs = -1;
    double connectMs = -1;
    double idleRssMb = -1;
};

// One journey against a fresh panel of `nodes` nodes; nothing when it did not complete.
std::optional<Journey> runJourney(int nodes) {
    // A fresh panel each run: the order a journey leaves unpaid would refuse the next one's.
    DemoPanel panel(nodes);
    if (panel.base.isEmpty()) {
        std::fprintf(stderr, "the demo panel did not start\n");
        return std::nullopt;
    }
    QTemporaryDir home;
    QProcess driver;
    driver.setProcessEnvironment(freshHome(home.path()));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString reportPath = home.path() + QStringLiteral("/report.json");
    Journey journey;
    QElapsedTimer clock;
    clock.start();
    driver.start(QStringLiteral(TELVO_BIN_DIR "/telvo-e2e-driver"),
                 {QStringLiteral("--config-url"), panel.base + QStringLiteral("/config.json"),
                  QStringLiteral("--report"), reportPath});
    QByteArray out;
    while (!out.contains("login-painted") && driver.waitForReadyRead(120000))
        out += driver.readAllStandardOutput();
    if (out.contains("login-painted"))
        journey.startToLoginFrameMs = double(clock.nsecsElapsed()) / 1e6;
    if (!driver.waitForFinished(600000)) {
        driver.kill();
        driver.waitForFinished(10000);
        return std::nullopt;
    }
    QFile file(reportPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const Json report = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!report.is_object() || !report.contains("steps"))
        return std::nullopt;
    for (const Json& step : report["steps"])
        if (!step.value("ok", false)) {
            std::fprintf(stderr, "journey step failed: %s: %s\n", step.value("name", "").c_str(),
                         step.value("detail", "").c_str());
            return std::nullopt;
        }
    const Json& t = report["timings"];
    journey.signInToMainMs = t.value("signInToMainMs", -1.0);
    journey.connectMs = t.value("connectMs", -1.0);
    journey.idleRssMb = t.value("idleRssKb", -1024.0) / 1024.0;
    if (journey.startToLoginFrameMs < 0 || journey.connectMs < 0 || journey.idleRssMb < 0)
        return std::nullopt;
    return journey;
}

// This executable as a bare 400x700 Qt Widgets window: the time to its first frame and its memory.
std::optional<std::pair<double, double>> runPeer() {
    QTemporaryDir home;
    QProcess peer;
    peer.setProcessEnvironment(freshHome(home.path()));
    QElapsedTimer clock;
    clock.start();
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer-window")});
    QByteArray out;
    while (!out.contains("first-frame") && peer.waitForReadyRead(30000))
        out += peer.readAll();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    peer.waitForFinished(10000);
    out += peer.readAll();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("rss (\\d+)")).match(QString::fromLatin1(out));
    if (!out.contains("first-frame") || !m.hasMatch())
        return std::nullopt;
    return std::pair(ms, m.captured(1).toDouble() / 1024.0);
}

void report(benchmark::State& state, const std::string& name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    state.counters[name + "Min"] = values.front();
    state.counters[name + "Median"] = values[values.size() / 2];
}
} // namespace

// Each run: the journey over `state.range(0)` nodes, then the peer window.
static void BM_UserJourney(benchmark::State& state) {
    const int nodes = int(state.range(0));
    std::vector<double> login, main, connect, rss, peerFrame, peerRss;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const std::optional<Journey> journey = runJourney(nodes);
        const auto peer = runPeer();
        if (!journey || !peer) {
            state.SkipWithError("the journey or the peer window did not complete");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        login.push_back(journey->startToLoginFrameMs);
        main.push_back(journey->signInToMainMs);
        connect.push_back(journey->connectMs);
        rss.push_back(journey->idleRssMb);
        peerFrame.push_back(peer->first);
        peerRss.push_back(peer->second);
    }
    report(state, "startToLoginFrameMs", login);
    report(state, "signInToMainMs", main);
    report(state, "connectMs", connect);
    report(state, "idleRssMB", rss);
    report(state, "peerFirstFrameMs", peerFrame);
    report(state, "peerRssMB", peerRss);
}
BENCHMARK(BM_UserJourney)->Arg(3)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return peerwindow::main(argc, argv, true);
}
