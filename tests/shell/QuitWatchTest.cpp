#include "support/ProbeChild.h"
#include "support/TestMain.h"

#include "base/DelayOrQuit.h"
#include "platform/AppEngine.h"
#include "shell/AppStartup.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

namespace {
const char* const kProbeVariable = "TELVO_QUIT_WATCH_PROBE";

QCoro::Task<> waitThenMark(bool* finished) {
    co_await delayMsOrUntilQuit(60 * 60 * 1000);
    *finished = true;
}
} // namespace

// Runs only in the child the test below starts: a fresh process in which no wait has run yet, and
// whose quit cannot reach the other tests of this executable.
class QuitWatchProbe : public QObject {
    Q_OBJECT
private slots:
    void aWaitBegunByAQuitHandlerEnds() {
        if (qEnvironmentVariableIsEmpty(kProbeVariable))
            QSKIP("runs only inside QuitWatchTest");
        attachToHost(nullptr, nullptr);
        // Connected after start-up's first step, as the core's stop is: it ends a connect whose
        // minimum busy time then waits, while the quit is still being announced.
        bool finished = false;
        bool began = false;
        std::optional<QCoro::Task<>> waiting;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                         [&finished, &began, &waiting] {
                             began = true;
                             waiting.emplace(waitThenMark(&finished));
                         });
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QVERIFY(began);
        QVERIFY2(finished, "the wait begun in the quit is still suspended: its frames would leak");
        AppEngine::attach(nullptr, nullptr);
    }
};

// A quit whose own handlers begin a wait (the core's stop ending a connect that then waits out its
// busy time) leaves no task suspended: the main loop that would fire its timer has ended.
class QuitWatchTest : public QObject {
    Q_OBJECT
private slots:
    void aWaitBegunByAQuitHandlerEnds() {
        const ProbeOutcome child = runProbeClass(QStringLiteral("QuitWatchProbe"),
                                                 QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
        QVERIFY(child.finished);
        QVERIFY2(!child.stopped, qPrintable(child.output));
        QVERIFY2(
            child.output.contains(QStringLiteral("PASS   : QuitWatchProbe::aWaitBegunByAQuitHandlerEnds()")),
            qPrintable(child.output));
    }
};

TELVO_TEST(QuitWatchProbe)
TELVO_TEST(QuitWatchTest)
#include "QuitWatchTest.moc"
