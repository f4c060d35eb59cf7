// Starting the shipped Telvo: from process exec to its first painted frame, beside a bare Qt Widgets
// window in the same run; and offscreen until the app's log shows the root view and then the first
// screen (the sign-in page for a fresh account), with a fresh home and with the home of an earlier run.
#include "BenchSupport.h"
#include "PeerWindow.h"
#include "diagnostics/LogService.h"

#include <BuildSettings.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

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

// The configuration document where this build looks for it: the demo panel on the loopback port
// of the build's configuration URL (the bench and demo builds point it there), so that a start
// measures the start, not a time-out. A panel that already holds the port serves as well.
class ConfigPanel {
public:
    ConfigPanel() {
        const QUrl url(QString::fromUtf8(BuildSettings::configUrls).section(u',', 0, 0).trimmed());
        if (url.host() != QLatin1String("127.0.0.1") || url.port() <= 0) {
            std::fprintf(stderr, "the configuration URL is not on loopback: the start waits for it\n");
            return;
        }
        m_panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_panel.start(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"),
                      {QStringLiteral("--port"), QString::number(url.port())});
        QByteArray out;
        while (!out.contains('\n') && m_panel.waitForReadyRead(30000))
            out += m_panel.readAllStandardOutput();
        if (!out.contains("serving"))
            std::fprintf(stderr, "no demo panel of our own on port %d: another one answers there, or none\n",
                         url.port());
    }
    ~ConfigPanel() {
        m_panel.terminate();
        if (!m_panel.waitForFinished(10000))
            m_panel.kill();
    }

private:
    QProcess m_panel;
};

struct Timing {
    double rootMs = -1;
    double screenMs = -1;
    double configMs = 0; // the app's own stopwatch when its configuration step ended
};

// The app's own timing of the configuration step in the newest run's log.
double stopwatchAt(const QString& log, const QString& step) {
    const QRegularExpression line(QStringLiteral("\\[Main\\] ⏱️ ") + step + QStringLiteral(": (\\d+)ms"));
    double ms = 0;
    for (auto it = line.globalMatch(log); it.hasNext();)
        ms = it.next().captured(1).toDouble();
    return ms;
}
double configStepMs(const QString& log) {
    return stopwatchAt(log, QStringLiteral("应用配置完成"));
}
// From the toolkit binding to the configuration's end: mostly the wait for the remote configuration.
double configWaitMs(const QString& log) {
    return configStepMs(log) - stopwatchAt(log, QStringLiteral("Qt Widgets 绑定完成"));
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
        // Without a reachable configuration server most of the start would be spent in this step.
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
    const ConfigPanel config;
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
    const ConfigPanel config;
    QTemporaryDir home;
    runTelvo(home.path());
    Totals totals;
    for (auto _ : state)
        report(state, runTelvo(home.path()), totals);
    totals.counters(state);
}
BENCHMARK(BM_TelvoWarmStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Process exec to the first frame painted and flushed, the shipped Telvo (fresh home) and a bare Qt
// Widgets window, one run of each in turn so that both meet the same load; for Telvo also exec to
// the sign-in page painted (a fresh home has no account). The window must paint: on a
// display (DISPLAY set) both use it; else both run offscreen, where the peer paints on a grab. Beside
// the wall time, each process's own processor time (user + system) and resident memory at that frame.
namespace {
struct Frame {
    double ms = -1;
    double cpuMs = 0;
    double rssKb = 0;
    double signInMs = -1; // the sign-in page painted (the app only)
    double signInCpuMs = 0;
    double configWaitMs = 0;
};

// Processor time and resident memory of a running process, from /proc.
void sample(qint64 pid, Frame& f) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            f.cpuMs =
                (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }
    f.rssKb = double(bench::residentKb(pid));
}

QProcessEnvironment frameEnvironment(const QString& home) {
    QProcessEnvironment env = offscreenIn(home);
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TELVO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    return env;
}

// With `untilSignIn`, also until the sign-in page has painted.
Frame firstFrame(const QString& program, const QStringList& arguments, bool untilSignIn = false) {
    QTemporaryDir home;
    QProcess child;
    child.setProcessEnvironment(frameEnvironment(home.path()));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    Frame f;
    QByteArray out;
    while (child.waitForReadyRead(20000)) {
        out += child.readAllStandardOutput();
        if (f.ms < 0 && out.contains("first-frame")) {
            f.ms = double(clock.nsecsElapsed()) / 1e6;
            sample(child.processId(), f);
            if (!untilSignIn)
                break;
        }
        if (untilSignIn && out.contains("signin-frame")) {
            f.signInMs = double(clock.nsecsElapsed()) / 1e6;
            Frame at;
            sample(child.processId(), at);
            f.signInCpuMs = at.cpuMs;
            f.configWaitMs = configWaitMs(readLogs(home.path()));
            break;
        }
    }
    child.terminate();
    if (!child.waitForFinished(5000))
        child.kill();
    return f;
}

double percentile(std::vector<double> v, bool median) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return median ? v[v.size() / 2] : v.front();
}
} // namespace

// The sign-in page waits for the start gate (the least time the first screen checks the login
// state); the figure beside the peer leaves that wait out.
constexpr double kStartGateMs = 300;

static void BM_StartToFirstFrame(benchmark::State& state) {
    std::vector<double> app, appCpu, appRss, peer, peerCpu, peerRss, signIn, signInCpu, signInRatio;
    std::vector<double> configWait, signInWorkRatio;
    const ConfigPanel config;
    for (auto _ : state) {
        const Frame a = firstFrame(QStringLiteral(TELVO_BIN_DIR "/Telvo"), {}, true);
        const Frame p =
            firstFrame(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer-window")});
        if (a.ms < 0 || p.ms < 0 || a.signInMs < 0) {
            state.SkipWithError(a.ms < 0         ? "Telvo painted no frame"
                                : a.signInMs < 0 ? "Telvo painted no sign-in page"
                                                 : "the peer window painted no frame");
            return;
        }
        signIn.push_back(a.signInMs), signInCpu.push_back(a.signInCpuMs),
            configWait.push_back(a.configWaitMs);
        signInRatio.push_back((a.signInMs - kStartGateMs) / p.ms);
        signInWorkRatio.push_back((a.signInMs - kStartGateMs - a.configWaitMs) / p.ms);
        state.SetIterationTime(a.ms / 1000.0);
        app.push_back(a.ms), appCpu.push_back(a.cpuMs), appRss.push_back(a.rssKb / 1024);
        peer.push_back(p.ms), peerCpu.push_back(p.cpuMs), peerRss.push_back(p.rssKb / 1024);
    }
    const auto put = [&](const char* name, const std::vector<double>& v) {
        state.counters[std::string(name) + "Min"] = percentile(v, false);
        state.counters[std::string(name) + "Median"] = percentile(v, true);
    };
    put("appMs", app);
    put("peerMs", peer);
    put("appCpuMs", appCpu);
    put("peerCpuMs", peerCpu);
    put("appRssMb", appRss);
    put("peerRssMb", peerRss);
    put("signInMs", signIn);
    put("signInCpuMs", signInCpu);
    // Each run's sign-in page, the start gate aside, over the peer of the same turn.
    put("signInGateAsideRatio", signInRatio);
    // And with the wait for the remote configuration aside too: the app's own work to its first page.
    put("configWaitMs", configWait);
    put("signInWorkRatio", signInWorkRatio);
    state.counters["medianRatio"] = percentile(app, true) / percentile(peer, true);
    state.counters["cpuMedianRatio"] = percentile(appCpu, true) / percentile(peerCpu, true);
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char** argv) {
    return peerwindow::main(argc, argv, false);
}
