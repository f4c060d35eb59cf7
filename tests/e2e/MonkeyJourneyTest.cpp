#include "DriverHome.h"
#include "support/TestMain.h"

#include "base/Json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
// A seed of our own choosing, so a run that fails in CI fails the same way on a developer's machine.
// Each family its own, so the three runs do not walk the same path.
constexpr quint64 kDefaultSeed = 7501;
constexpr int kDefaultSeconds = 60;
constexpr int kShownSteps = 30;

// What in the driver's output says it went wrong: a sanitizer's report, a stuck UI thread.
QString faultIn(const QString& output) {
    static const QRegularExpression fault(QStringLiteral(
        "(ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|monkey: the UI thread was "
        "stuck|AddressSanitizer:DEADLYSIGNAL)"));
    const QRegularExpressionMatch m = fault.match(output);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString lastSteps(const QString& output) {
    QStringList steps;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("monkey #")))
            steps << line;
    return steps.mid(std::max<qsizetype>(0, steps.size() - kShownSteps)).join(QLatin1Char('\n'));
}

QStringList skipped() {
    QStringList arguments;
    for (const QString& kind : qEnvironmentVariable("TELVO_MONKEY_SKIP").split(u',', Qt::SkipEmptyParts))
        arguments << QStringLiteral("--monkey-skip") << kind;
    return arguments;
}

// The driver's random steps in a fresh home, to their end.
struct MonkeyRun {
    bool ended = false;
    bool crashed = false;
    int exitCode = -1;
    QString output;

    // `faultExpected`: the run is meant to fail (a planted fault), so a sanitizer told to write its
    // reports to files writes this run's into the run's own home, not among the reports that fail
    // the whole suite.
    MonkeyRun(const QStringList& panelArguments, quint64 seed, int seconds, const QStringList& extra,
              bool faultExpected = false) {
        QTemporaryDir home;
        QProcess driver;
        QProcessEnvironment env = driverEnvironment(home.path());
        static const QRegularExpression logPath(QStringLiteral("log_path=([^:]+)"));
        if (faultExpected)
            for (const QString& options : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")})
                if (env.contains(options))
                    env.insert(options,
                               env.value(options).replace(
                                   logPath, QStringLiteral("log_path=%1/sanitizer").arg(home.path())));
        // On the watchdog's abort the sanitizer prints where the UI thread is stuck.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":handle_abort=1"));
        driver.setProcessEnvironment(env);
        driver.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{
            QStringLiteral("--monkey"),         QString::number(seed),
            QStringLiteral("--monkey-seconds"), QString::number(seconds),
            QStringLiteral("--panel-program"),  QStringLiteral(TELVO_BIN_DIR "/telvo-demo-panel")};
        for (const QString& a : panelArguments)
            arguments << QStringLiteral("--panel-argument") << a;
        driver.start(QStringLiteral(TELVO_BIN_DIR "/telvo-e2e-driver"), arguments + extra);
        if (!driver.waitForStarted(30000)) {
            output = driver.errorString();
            return;
        }
        const qint64 pid = driver.processId();
        // The steps end on their own after `seconds`; the bound covers the start and the quit.
        ended = driver.waitForFinished((seconds + 240) * 1000);
        if (!ended) {
            driver.kill();
            driver.waitForFinished(10000);
        }
        output = QString::fromUtf8(driver.readAll());
        // A sanitizer told to write its reports to files wrote the driver's to one named by its pid.
        for (const QString& options : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")}) {
            const QRegularExpressionMatch m = logPath.match(env.value(options));
            QFile report(m.captured(1) + QStringLiteral(".%1").arg(pid));
            if (m.hasMatch() && report.open(QIODevice::ReadOnly))
                output += QString::fromUtf8(report.readAll());
        }
        crashed = driver.exitStatus() != QProcess::NormalExit;
        exitCode = driver.exitCode();
    }
    QString fault() const {
        return !ended          ? QStringLiteral("it did not end")
               : crashed       ? QStringLiteral("it crashed")
               : exitCode != 0 ? QStringLiteral("it exited with %1").arg(exitCode)
                               : faultIn(output);
    }
};
} // namespace

// Seeded random steps through the real window of each panel family (taps on whatever is shown,
// keys, typed text, back, tray entries, language and theme switches, the panel restarting and so
// dropping the session), in the driver's process and a fresh home. A crash, a sanitizer report or
// a UI thread stuck for over a second fails it, with the seed and the last steps.
// It runs as a test of its own per family (TELVO_MONKEY_FAMILY names it), so the families run at
// once; TELVO_MONKEY_SEED and TELVO_MONKEY_SECONDS make a longer or another run.
class MonkeyJourneyTest : public QObject {
    Q_OBJECT
private slots:
    void monkey_data() {
        QTest::addColumn<QStringList>("panelArguments");
        QTest::addColumn<quint64>("defaultSeed");
        QTest::newRow("token-style") << QStringList() << kDefaultSeed;
        QTest::newRow("PPanel") << QStringList{QStringLiteral("--ppanel")} << kDefaultSeed + 1;
        QTest::newRow("SSPanel-Metron") << QStringList{QStringLiteral("--sspanel")} << kDefaultSeed + 2;
    }
    void monkey() {
        QFETCH(QStringList, panelArguments);
        QFETCH(quint64, defaultSeed);
        const QString family = QString::fromLatin1(QTest::currentDataTag());
        const QString only = qEnvironmentVariable("TELVO_MONKEY_FAMILY");
        if (only.isEmpty())
            QSKIP("runs as a test of its own per family (TELVO_MONKEY_FAMILY)");
        if (only != family)
            QSKIP("another family's run");
        bool seedOk = false;
        quint64 seed = qEnvironmentVariable("TELVO_MONKEY_SEED").toULongLong(&seedOk);
        if (!seedOk)
            seed = defaultSeed;
        bool secondsOk = false;
        int seconds = qEnvironmentVariable("TELVO_MONKEY_SECONDS").toInt(&secondsOk);
        if (!secondsOk || seconds <= 0)
            seconds = kDefaultSeconds;

        const MonkeyRun run(panelArguments, seed, seconds, skipped());
        const QString& output = run.output;
        const QString fault = run.fault();
        const QString steps = lastSteps(output);
        if (!fault.isEmpty()) {
            // In full on the test's output: the test library cuts a failure's message short.
            std::fprintf(
                stderr, "%s\n",
                qPrintable(QStringLiteral("%1: %2 with seed %3 (TELVO_MONKEY_SEED=%3); last steps:\n%4\n"
                                          "--- the end of its output:\n%5")
                               .arg(family, fault)
                               .arg(seed)
                               .arg(steps, output.right(12000))));
            QFAIL(qPrintable(
                QStringLiteral("%1 with seed %2 (its last steps and output above)").arg(fault).arg(seed)));
        }
        QVERIFY2(!steps.isEmpty(), qPrintable(output.right(4000)));
        const QRegularExpressionMatch done =
            QRegularExpression(QStringLiteral("done: ([^\n]*)")).match(output);
        QVERIFY2(done.hasMatch(), qPrintable(output.right(4000)));
        qInfo("%s, seed %llu, %d s: %s", qPrintable(family), static_cast<unsigned long long>(seed), seconds,
              qPrintable(done.captured(1)));
    }

    // A step that holds the UI thread busy for a second and a half is caught as a stuck UI thread,
    // with the seed and that step among the last ones.
    void stuckUiThreadIsCaught() {
        const MonkeyRun run({}, 42, 60, {QStringLiteral("--monkey-plant-stall")}, true);
        QVERIFY2(run.ended, qPrintable(run.output.right(4000)));
        QVERIFY2(run.crashed || run.exitCode != 0, qPrintable(run.output.right(4000)));
        QVERIFY2(run.output.contains(QStringLiteral("monkey: the UI thread was stuck for")) &&
                     run.output.contains(QStringLiteral("(seed 42)")),
                 qPrintable(run.output.right(4000)));
        QVERIFY2(lastSteps(run.output).endsWith(QStringLiteral("stall the UI thread")),
                 qPrintable(run.output.right(4000)));
    }
};

TELVO_TEST(MonkeyJourneyTest)
#include "MonkeyJourneyTest.moc"
