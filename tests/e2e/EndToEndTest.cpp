#include "DriverHome.h"
#include "diagnostics/LogService.h"
#include "support/TestMain.h"

#include "base/Json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// A demo panel of one family on a port the system picks; its base URL once it serves.
struct DemoPanel {
    QProcess process;
    QString base;
    explicit DemoPanel(const QStringList& familyArguments) {
        process.setProgram(QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel"));
        process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + familyArguments);
        process.start();
        if (!process.waitForStarted(30000))
            return;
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

// The processes running with `home` in their command line (the core the app started runs in it);
// with `end`, each is ended so a later run does not meet its ports.
QList<qint64> processesIn(const QString& home, bool end) {
    QList<qint64> found;
    for (const QFileInfo& entry :
         QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.fileName().toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(entry.filePath() + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(home.toUtf8()))
            continue;
        found << pid;
        if (end)
            ::kill(pid_t(pid), SIGKILL);
    }
    return found;
}

// The driver run in a fresh home against `panel`, with `arguments` after its usual ones, to its end.
struct DriverRun {
    QTemporaryDir home;
    QByteArray output;
    Json report;
    QString failure; // why there is no report
    int exitCode = -1;
    bool normalExit = false;
    QList<qint64> left; // processes the run left behind in its home (ended since)

    DriverRun(const QString& panelBase, const QStringList& arguments) {
        QProcess driver;
        QProcessEnvironment env = driverEnvironment(home.path());
        driver.setProcessEnvironment(env);
        driver.setProcessChannelMode(QProcess::MergedChannels);
        const QString reportPath = home.path() + QStringLiteral("/report.json");
        driver.start(QStringLiteral(TELVO_BIN_DIR "/telvo-e2e-driver"),
                     QStringList{QStringLiteral("--config-url"), panelBase + QStringLiteral("/config.json"),
                                 QStringLiteral("--report"), reportPath} +
                         arguments);
        if (!driver.waitForStarted(30000)) {
            failure = driver.errorString();
            return;
        }
        // Every step inside waits on its own condition with its own bound; this is the outer one.
        if (!driver.waitForFinished(240000)) {
            driver.kill();
            driver.waitForFinished(10000);
            failure = QString::fromUtf8(driver.readAll().right(4000));
            return;
        }
        output = driver.readAll();
        exitCode = driver.exitCode();
        normalExit = driver.exitStatus() == QProcess::NormalExit;
        // The app stopped its core when it quit: nothing it started is left behind.
        [[maybe_unused]] const bool gone =
            QTest::qWaitFor([&] { return processesIn(home.path(), false).isEmpty(); }, 20000);
        left = processesIn(home.path(), true);
        QFile reportFile(reportPath);
        if (!reportFile.open(QIODevice::ReadOnly)) {
            failure = QString::fromUtf8(output.right(4000));
            return;
        }
        report = Json::parse(reportFile.readAll().toStdString(), nullptr, false);
        if (!report.is_object() || !report.contains("steps"))
            failure = QString::fromUtf8(output.right(4000));
    }
    // Why the run did not end as a quit should (something left running, a non-zero status); empty
    // when it did. Under the leak checker a leak at the app's exit turns the status non-zero.
    QString endFailure() const {
        if (!left.isEmpty())
            return QStringLiteral("left running: %1 process(es)").arg(left.size());
        if (report.value("exitStatus", -1) != 0 || !normalExit || exitCode != 0)
            return QStringLiteral("exit status %1/%2: ").arg(report.value("exitStatus", -1)).arg(exitCode) +
                   QString::fromUtf8(output.right(12000));
        return {};
    }
    // Fails on the first step that is missing, misnamed or failed.
    QString stepsFailure(const QStringList& expected) const {
        const Json& steps = report["steps"];
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (std::size_t(i) >= steps.size())
                return QStringLiteral("missing step ") + expected[i];
            const Json& step = steps[std::size_t(i)];
            if (QString::fromStdString(step.value("name", "")) != expected[i])
                return QStringLiteral("step %1 is %2")
                    .arg(expected[i], QString::fromStdString(step.value("name", "")));
            if (!step.value("ok", false))
                return expected[i] + QStringLiteral(": ") + QString::fromStdString(step.value("detail", "")) +
                       QStringLiteral("\n") + QString::fromUtf8(output.right(3000));
        }
        return {};
    }
};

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
} // namespace

// The whole app as a user meets it: the host's window with App's real start-up, a demo panel of each
// family and the stand-in core, driven through the widgets by the end-to-end driver in its own
// process and fresh home. Each run signs in, reads the plan, picks a node, connects, sends HTTP
// through the mixed port, switches mode, waits for the node rows' latencies in English and Arabic
// (no latency label or row title may be cut), starts a purchase, opens a notice and a ticket, taps the
// link buttons (the desktop's URL handler records what they open), changes the language to Arabic
// and back with the profile and more-options pages open (no text of the old language may stay),
// signs out and signs in again.
class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void userJourney_data() {
        QTest::addColumn<QStringList>("familyArguments");
        QTest::newRow("token-style") << QStringList();
        QTest::newRow("PPanel") << QStringList{QStringLiteral("--ppanel")};
        QTest::newRow("SSPanel-Metron") << QStringList{QStringLiteral("--sspanel")};
    }
    void userJourney() {
        QFETCH(QStringList, familyArguments);
        DemoPanel panel(familyArguments);
        QVERIFY2(!panel.base.isEmpty(), panel.process.readAllStandardError().constData());

        DriverRun run(panel.base, {});
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(run.left.isEmpty(),
                 qPrintable(QStringLiteral("left running: %1 process(es)").arg(run.left.size())));
        const Json& report = run.report;
        const QByteArray& output = run.output;
        const QStringList expected = {"login screen", "sign in",        "plan",
                                      "pick a node",  "connect",        "traffic through the mixed port",
                                      "switch mode",  "latency labels", "shop purchase",
                                      "notice",       "ticket",         "links",
                                      "language",     "sign out",       "sign in again"};
        const QString stepFault = run.stepsFailure(expected);
        QVERIFY2(stepFault.isEmpty(), qPrintable(stepFault));
        QCOMPARE(report.value("exitStatus", -1), 0);
        // Under the leak checker a leak at the app's exit turns the exit status non-zero.
        QVERIFY2(run.normalExit && run.exitCode == 0, output.right(12000).constData());
        const Json& t = report["timings"];
        qInfo(
            "%s: start to sign-in screen %lld ms, sign-in to main %lld ms, connect %lld ms, idle RSS %lld kB",
            QTest::currentDataTag(), t.value("startToLoginMs", qint64(-1)),
            t.value("signInToMainMs", qint64(-1)), t.value("connectMs", qint64(-1)),
            t.value("idleRssKb", qint64(-1)));
        // The system proxy was the desktop's, pointed at the mixed port, and switched off again.
        const QString writes = QString::fromStdString(report.value("systemProxyWrites", ""));
        QVERIFY2(writes.contains(QStringLiteral("port=%1").arg(t.value("mixedPort", 0))), qPrintable(writes));
        QVERIFY2(writes.endsWith(QStringLiteral("mode='none'")) ||
                     writes.contains(QStringLiteral("mode='none'")),
                 qPrintable(writes));

        const QString log = readLogs(run.home.path());
        QVERIFY2(log.contains(QStringLiteral("[Main] 🎉 runApp 开始")), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("[Main] 👋 应用退出，停止内核")), qPrintable(log.right(3000)));
        // The password never reaches the log.
        QVERIFY(!log.contains(QStringLiteral("demo-pass-2026")));
    }

    // Every entry of the tray, once, through the tray's real menu and actions (a tick-box entry
    // replaces the menu that owns it while its click is delivered), and the tray's Quit at the end:
    // the core stops, the system proxy goes off, the process exits with 0.
    void trayJourney_data() { userJourney_data(); }
    void trayJourney() {
        QFETCH(QStringList, familyArguments);
        DemoPanel panel(familyArguments);
        QVERIFY2(!panel.base.isEmpty(), panel.process.readAllStandardError().constData());
        DriverRun run(panel.base, {QStringLiteral("--journey"), QStringLiteral("tray")});
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString stepFault =
            run.stepsFailure({"login screen", "sign in", "tray: panel", "tray: nodes", "tray: enable proxy",
                              "tray: mode", "tray: TUN", "tray: launch at startup", "tray: disable proxy",
                              "tray: reload configuration", "tray: quit"});
        QVERIFY2(stepFault.isEmpty(), qPrintable(stepFault));
        QVERIFY2(run.endFailure().isEmpty(), qPrintable(run.endFailure()));
        const QString writes = QString::fromStdString(run.report.value("systemProxyWrites", ""));
        QVERIFY2(writes.split(u';').last().endsWith(QStringLiteral(" mode='none'")), qPrintable(writes));
    }

    // Signed in, the panel drops the session, then the user presses Connect: the app lives through
    // it, lands on the sign-in page and quits cleanly.
    void connectAfterTheSessionEnded_data() { userJourney_data(); }
    void connectAfterTheSessionEnded() {
        QFETCH(QStringList, familyArguments);
        DemoPanel panel(familyArguments);
        QVERIFY2(!panel.base.isEmpty(), panel.process.readAllStandardError().constData());
        DriverRun run(panel.base, {QStringLiteral("--journey"), QStringLiteral("expired-session")});
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString stepFault = run.stepsFailure(
            {"login screen", "sign in", "expire the session", "connect after the session ended"});
        QVERIFY2(stepFault.isEmpty(), qPrintable(stepFault));
        QVERIFY2(run.endFailure().isEmpty(), qPrintable(run.endFailure()));
        // The panel answers the connect's calls as a lost session: the app signs out.
        QCOMPARE(run.report["timings"].value("afterExpiry", std::string()), std::string("signed out"));
    }

    // The app quits while something it started still runs, in each family: a connect (the quit's
    // stop of the core ends it, and its minimum busy time then waits: that wait must end with the
    // quit, or the leak checker reports its frames at exit), or the tray's Reload Config when the
    // tray's Quit is chosen. It cleans up, leaves nothing running and exits with 0.
    void quitWhileBusy_data() {
        QTest::addColumn<QStringList>("familyArguments");
        QTest::addColumn<QString>("journey");
        QTest::addColumn<QStringList>("steps");
        const QList<std::pair<const char*, QStringList>> families{
            {"token-style", {}},
            {"PPanel", {QStringLiteral("--ppanel")}},
            {"SSPanel-Metron", {QStringLiteral("--sspanel")}}};
        for (const auto& [family, arguments] : families) {
            QTest::addRow("%s, connecting", family)
                << arguments << QStringLiteral("quit-while-connecting")
                << QStringList{"login screen", "sign in", "plan", "pick a node",
                               "connect, then quit at once"};
            QTest::addRow("%s, reloading", family)
                << arguments << QStringLiteral("reload-then-quit")
                << QStringList{"login screen", "sign in", "tray: reload, then quit while it runs"};
        }
    }
    void quitWhileBusy() {
        QFETCH(QStringList, familyArguments);
        QFETCH(QString, journey);
        QFETCH(QStringList, steps);
        DemoPanel panel(familyArguments);
        QVERIFY2(!panel.base.isEmpty(), panel.process.readAllStandardError().constData());
        DriverRun run(panel.base, {QStringLiteral("--journey"), journey});
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString stepFault = run.stepsFailure(steps);
        QVERIFY2(stepFault.isEmpty(), qPrintable(stepFault));
        QVERIFY2(run.endFailure().isEmpty(), qPrintable(run.endFailure()));
    }

    // Connected through the core, the app is sent a quit signal (the session ending, the terminal
    // closing): the host's quit path stops the core and switches the system proxy off, and the
    // process exits with status 0.
    void quitSignalWhileConnected_data() {
        QTest::addColumn<QString>("signal");
        QTest::newRow("SIGTERM") << "TERM";
        QTest::newRow("SIGHUP") << "HUP";
    }
    void quitSignalWhileConnected() {
        QFETCH(QString, signal);
        DemoPanel panel({});
        QVERIFY2(!panel.base.isEmpty(), panel.process.readAllStandardError().constData());
        DriverRun run(panel.base, {QStringLiteral("--end-by-signal"), signal});
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString stepFault =
            run.stepsFailure({"login screen", "sign in", "plan", "pick a node", "connect", "signal"});
        QVERIFY2(stepFault.isEmpty(), qPrintable(stepFault));
        QVERIFY2(run.left.isEmpty(),
                 qPrintable(QStringLiteral("left running: %1 process(es)").arg(run.left.size())));
        QCOMPARE(run.report.value("exitStatus", -1), 0);
        QVERIFY2(run.normalExit && run.exitCode == 0, run.output.right(12000).constData());
        const QString writes = QString::fromStdString(run.report.value("systemProxyWrites", ""));
        const int port = run.report["timings"].value("mixedPort", 0);
        QVERIFY2(port > 0 && writes.contains(QStringLiteral("port=%1").arg(port)), qPrintable(writes));
        const QString last = writes.split(u';').last();
        QVERIFY2(last.endsWith(QStringLiteral(" mode='none'")), qPrintable(writes));
        const QString log = readLogs(run.home.path());
        QVERIFY2(log.contains(QStringLiteral("[Main] 👋 应用退出，停止内核")), qPrintable(log.right(3000)));
    }
};

TELVO_TEST(EndToEndTest)
#include "EndToEndTest.moc"
