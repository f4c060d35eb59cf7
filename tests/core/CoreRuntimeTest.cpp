#include "base/ConfigHandoff.h"
#include "core/ClashApiClient.h"
#include "core/CoreController.h"
#include "core/DelayTestService.h"
#include "core/MihomoCoreService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "support/AppCoreProcess.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedToolRunner.h"
#include "support/StandinCore.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// One value serves three ends: it is written into the configuration, handed out by the endpoint's
// secret source for the requests, and searched for in the captured log. The first two must agree,
// or the core would not accept the requests.
const QString secret = QStringLiteral("run-secret-42");

// Gives the text of the exception a task ends with, or an empty string when it ends normally. The
// task's own result is dropped, so a refusal that setupConfig() returns as text also comes out
// empty here; such refusals are checked through runTask() instead.
QString errorOf(QCoro::Task<QString> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Counts lines, not occurrences: a line that holds the fragment twice adds one.
int countLines(const LogCapture& log, const QString& fragment) {
    return int(log.lines().filter(fragment).size());
}

// A node that takes connections on a thread of its own, so a test can wait for them while its
// own thread turns no event loop.
class CountingNode {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname() reads the
    // choice back. The thread is assigned in the body, not in an initialiser, because the mutex
    // and condition variable it uses are declared after it and must exist before it runs.
    CountingNode() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7f000002); // 127.0.0.2: 127.0.0.1 marks an information entry
        socklen_t length = sizeof address;
        // The chain ends at the first call that fails and leaves m_port at 0, which the test
        // checks before it uses the node.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 128) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                // Blocks until a peer connects. The negative result after the destructor's
                // shutdown() is what ends the thread.
                const int peer = ::accept(m_fd, nullptr, nullptr);
                if (peer < 0)
                    return;
                ::close(peer);
                // The count changes under the lock, so a waiter cannot miss a change between
                // testing its condition and going to sleep. The peer is closed without a byte
                // exchanged: here a completed connect is what counts as reaching the node.
                std::lock_guard lock(m_mutex);
                ++m_accepted;
                m_changed.notify_all();
            }
        });
    }
    // The order matters: shutdown() wakes the blocked accept(), join() waits for the thread to
    // leave, and close() comes last so that the descriptor number cannot be reused while the
    // thread may still pass it to accept().
    ~CountingNode() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    int accepted() {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    // Blocks the calling thread.
    bool waitFor(int count, int guardMs = 10000) {
        // Connections accepted before the call count too, since the condition is tested before the
        // first sleep. The result is false when the count is still short after guardMs.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(guardMs),
                                  [&] { return m_accepted >= count; });
    }

private:
    // Written in the constructor before the thread starts, like m_port, so the thread reads it
    // without the lock.
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex, as the accepting thread writes it and the test's thread reads it.
    int m_accepted = 0;
};
} // namespace

// The core service driven through its whole lifecycle against the real stand-in core.
class CoreRuntimeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // A test's fakes outlive the core built over them.
    std::optional<FakeClock> m_clock;
    // Declared before m_core so that it is destroyed after it, like the clock.
    std::optional<ScriptedToolRunner> m_tools;
    std::unique_ptr<MihomoCoreService> m_core;
    // Holds on to *m_core, so it has to go before the core does, both in buildCore() and in
    // cleanup().
    std::unique_ptr<CoreController> m_controller;
    // Chosen afresh in init() and written into the configuration, so a test can later listen on
    // the same ports to prove that the core let them go.
    standin::Ports m_ports;

    // The tests pass extra as whole top-level YAML text ending in a newline, such as "ipv6:
    // true\n"; a different extra is what makes the service see a changed configuration.
    QString config(const QString& extra = {}, int nodePort = 1) const {
        return standin::config(m_ports, secret, nodePort, extra);
    }
    // Wraps the text in the sealed form that setupConfig() demands; the bare bytes of config() are
    // refused before a start.
    QByteArray handoff(const QString& extra = {}, int nodePort = 1) const {
        return ConfigHandoff::seal(config(extra, nodePort)).bytes;
    }

    // A fresh core over what is in place now (the test's fake clock or tools, else the app's).
    void buildCore() {
        // The controller refers to the old core, which the next assignment destroys, so it is
        // dropped first.
        m_controller.reset();
        m_core = std::make_unique<MihomoCoreService>(appCoreProcess());
        // Short pauses keep the retry loops quick. Some tests rely on the numbers: the free-port
        // test expects the 20 ms in its log line, and the busy-port test gives up after three
        // tries.
        m_core->timing.apiRetryDelayMs = 50;
        m_core->timing.portRetryDelayMs = 20;
        m_core->timing.portTries = 3;
        m_core->initHome(Json{{"home-dir", (m_home->path() + "/clash").toStdString()}, {"version", 0}});
        m_controller = std::make_unique<CoreController>(*m_core);
    }
    // The clock must be in place before buildCore(), because the core made in init() was built
    // without it. Call this at the start of a test, before a core process runs.
    FakeClock& useFakeClock() {
        m_clock.emplace();
        buildCore();
        return *m_clock;
    }
    // Follows the same order as useFakeClock(). The reference stays good until cleanup() resets
    // the optional.
    ScriptedToolRunner& useScriptedTools() {
        m_tools.emplace();
        buildCore();
        return *m_tools;
    }

private slots:
    // Qt Test runs this before each test function and each data row, so no row inherits a core, a
    // home or a port from the one before.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        m_ports = standin::freePorts();
        // Process-wide, not tied to m_core: a ClashApiClient built without arguments finds the
        // controller through it. Tests that put a fake server in the core's place just set it
        // again.
        ControllerEndpoint::setOverridePort(m_ports.controller);
        ControllerEndpoint::setControllerSecretSource([] { return secret; });
        buildCore();
    }
    // Also runs after a failed check, so a test that returns early still gets its core stopped.
    // The stop comes first, while the fake clock and tools the core may use still exist; then the
    // controller, the core and the fakes go, in that order.
    void cleanup() {
        if (m_core)
            runTask(m_core->stop());
        m_controller.reset();
        m_core.reset();
        m_tools.reset();
        m_clock.reset();
        // The endpoint outlives the test object's members, so a port or secret left here would
        // carry over into whatever runs next in the process.
        ControllerEndpoint::clearOverridePort();
        ControllerEndpoint::setControllerSecretSource({});
    }

    // One long pass over the normal life of a core: start, requests, the same configuration again,
    // a changed one, stop. The later counts of start lines build on the earlier steps, so steps
    // cannot be reordered freely.
    void startDriveAndStop() {
        LogCapture log;
        // Its port goes into the configuration as the node's port. Nothing here handles its
        // connections; listening is enough for the delay test further down.
        QTcpServer node;
        QVERIFY(node.listen(QHostAddress::LocalHost, 0));
        const QByteArray bytes = handoff({}, node.serverPort());
        QCOMPARE(runTask(m_controller->setupConfig(bytes)), QString());
        QVERIFY(m_core->hasProcess());
        // Compared with a filled optional, so a signal that was never set fails just as a false
        // one does.
        QCOMPARE(m_core->readySignal()->value(), std::optional<bool>(true));
        QVERIFY(m_controller->isRunning());
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] 内核版本: OrvaneCore stand-in 1.19.2")));
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] 核心解析决策: useBundled (arch=")));
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] API 就绪（第")));
        QVERIFY(log.contains(QStringLiteral("B 密文): ") + standin::corePath() + QStringLiteral(" -d ")));

        // The result is keyed directly by proxy or group name. The group's "now" is its selected
        // member, which the next steps change and read back.
        const Json proxies = runTask(m_controller->getProxies());
        QVERIFY(proxies.contains("telvo"));
        QVERIFY(proxies["telvo"]["now"] == "节点 A");
        QCOMPARE(runTask(m_controller->changeProxy(QStringLiteral("telvo"), QStringLiteral("closed"))),
                 QString());
        QVERIFY(runTask(m_controller->getProxies())["telvo"]["now"] == "closed");
        // A refusal by the core comes back as the status, a colon and the body, while success is
        // an empty string.
        QVERIFY(runTask(m_controller->changeProxy(QStringLiteral("telvo"), QStringLiteral("nope")))
                    .startsWith(QLatin1String("400: ")));
        QCOMPARE(runTask(m_controller->setMode(QStringLiteral("global"))), QString());
        QVERIFY(runTask(m_controller->closeAllConnections()));
        QVERIFY(runTask(m_controller->testDelay(QStringLiteral("节点 A"),
                                                QStringLiteral("http://127.0.0.1/"))) >= 1);
        // -1 stands for a node that gave no delay; the call neither throws nor returns an error
        // text.
        QCOMPARE(
            runTask(m_controller->testDelay(QStringLiteral("closed"), QStringLiteral("http://127.0.0.1/"))),
            -1);
        QVERIFY(
            log.contains(QStringLiteral("[CoreController] testDelay(closed) API 返回 503（节点不可达）")));
        QVERIFY(runTask(ClashApiClient().getVersion()).contains(QLatin1String("1.19.2")));

        // The same configuration while the core answers: no restart.
        QCOMPARE(runTask(m_controller->setupConfig(ConfigHandoff::seal(config({}, node.serverPort())).bytes)),
                 QString());
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] 配置未变（")));
        // Still one start line after two setups, which proves that the second setup kept the first
        // process.
        QCOMPARE(countLines(log, QStringLiteral("启动 (stdin 传入")), 1);

        // Another configuration restarts the core; the old process's exit is not a crash.
        QCOMPARE(runTask(m_controller->setupConfig(handoff(QStringLiteral("ipv6: true\n")))), QString());
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] 配置变更，重启核心以应用新密文")));
        // The old process's exit is reported through the event loop and may arrive after
        // setupConfig() has returned, hence the retrying check. The crash count is read after it,
        // once that exit has been handled.
        QTRY_VERIFY(log.contains(QStringLiteral("[MihomoCoreService] 旧进程退出，跳过")));
        QCOMPARE(countLines(log, QStringLiteral("启动 (stdin 传入")), 2);
        QCOMPARE(m_core->crashCount(), 0);

        runTask(m_controller->stop());
        QVERIFY(!m_core->hasProcess());
        QVERIFY(m_core->handoffBytes().isEmpty());
        QVERIFY(!m_controller->isRunning());
        // Listening on the controller's port works again only if the stopped process no longer
        // holds it.
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, quint16(m_ports.controller)));
        // The capture has run since the beginning of the test, so this covers both starts, the
        // requests and the stop.
        QVERIFY2(log.leaks({secret, QStringLiteral("pw-secret")}).isEmpty(),
                 qPrintable(log.leaks({secret}).join('\n')));
    }

    void configurationChangesRunOneAtATime() {
        LogCapture log;
        // QCoro tasks begin to run when they are called, so both setups are under way before
        // either is awaited. Two starts with one restart show that the second waited for the first
        // and then replaced its core.
        auto first = m_core->setupConfig(handoff(QStringLiteral("proxy-providers: {}\n")));
        auto second = m_core->setupConfig(handoff(QStringLiteral("ipv6: true\n")));
        QCOMPARE(runTask(std::move(first)), QString());
        QCOMPARE(runTask(std::move(second)), QString());
        QCOMPARE(countLines(log, QStringLiteral("启动 (stdin 传入")), 2);
        QCOMPARE(countLines(log, QStringLiteral("配置变更，重启核心")), 1);
        QVERIFY(runTask(ClashApiClient().getVersion()).contains(QLatin1String("1.19.2")));
    }

    void preValidation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // A well-formed handoff in itself. The rows below use its first 88 bytes as a valid key
        // frame and put different content behind it.
        QByteArray notUtf8 = ConfigHandoff::seal(QStringLiteral("mixed-port: 1")).bytes;
        // The explicit length counts 6 bytes of "port: " and 2 bytes that are not valid UTF-8. The
        // cipher frame itself is well made, so the failure comes from the decrypted text.
        QByteArray sealedBadUtf8 = notUtf8.left(88) + OrvaneCrypto::encrypt(QByteArray("port: \xff\xfe", 8));
        const QString unframed = "配置未加密（缺少 OVKH 首帧或 ORVN 密文），拒绝交给核心";
        QByteArray forged = ConfigHandoff::seal(config()).bytes;
        // Flipping a bit is certain to change the byte, whereas writing a fixed value could by
        // chance match what was there.
        forged[60] = char(forged[60] ^ 1); // inside the key frame's authentication code
        QTest::newRow("empty") << QByteArray() << "配置为空";
        // An empty expected error marks the one row that must be accepted.
        QTest::newRow("framed") << ConfigHandoff::seal(config()).bytes << "";
        // Nothing reaches the core in clear, whatever the log would call it.
        QTest::newRow("plain text") << QByteArray("mixed-port: 7890\n") << unframed;
        // Starts with the key frame's tag but is far too short to be one, so it counts as
        // unencrypted and not as a failed decryption.
        QTest::newRow("short with tag") << QByteArray("OVKHport") << unframed;
        QTest::newRow("plain not utf8") << QByteArray("port: \xff\n") << unframed;
        QTest::newRow("key frame and plain text") << notUtf8.left(88) + QByteArray("port: 1\n") << unframed;
        QTest::newRow("cipher frame alone")
            << OrvaneCrypto::encryptString(QStringLiteral("port: 1\n")) << unframed;
        QTest::newRow("forged key frame") << forged << "加密配置解密失败: ";
        // Decrypts without error but holds only white space, which gives the same answer as no
        // bytes at all.
        QTest::newRow("blank") << ConfigHandoff::seal(QStringLiteral("  \n")).bytes << "配置为空";
        QTest::newRow("no port") << ConfigHandoff::seal(QStringLiteral("mode: rule\n")).bytes
                                 << "配置缺少必要字段: mixed-port 或 port";
        QTest::newRow("cipher not utf8") << sealedBadUtf8 << "加密配置解密失败: ";
        // Has both tags in place, so it passes the framing check and fails in the decryption.
        // Without the second tag, as in the plain text row above, the answer is the unframed
        // error.
        QTest::newRow("cipher too short")
            << notUtf8.left(88) + QByteArray("ORVN1234") << "加密配置解密失败: ";
    }
    void preValidation() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        // Static, so no core process takes part. Its result carries either an error or a text, and
        // the checks below hold it to exactly one of the two.
        const PreValidation check = MihomoCoreService::preValidateConfig(bytes);
        if (error.isEmpty()) {
            QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
            QVERIFY(check.text);
        } else {
            // A prefix is compared because decryption errors go on with a cause after the colon.
            QVERIFY2(check.error.startsWith(error), qPrintable(check.error));
            QVERIFY(!check.text);
        }
    }

    void refusedConfigLeavesTheCoreAlone() {
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        // The refusal is a returned text with the "[preValidate]" prefix, not an exception, so
        // runTask() is used and not errorOf().
        const QString refused =
            runTask(m_core->setupConfig(ConfigHandoff::seal(QStringLiteral("mode: rule")).bytes));
        QCOMPARE(refused, QStringLiteral("[preValidate] 配置缺少必要字段: mixed-port 或 port"));
        // Shows two things at once: the running core still answers, and the configuration it is
        // compared with is still the accepted one, not the refused one.
        QVERIFY(runTask(m_core->isConfigUnchangedAndAlive()));
        const QString plain = runTask(m_core->setupConfig(config().toUtf8()));
        QVERIFY2(plain.startsWith(QStringLiteral("[preValidate] 配置未加密")), qPrintable(plain));
        QVERIFY(runTask(m_core->isConfigUnchangedAndAlive()));
    }

    // Quitting the app (window closed, quit action, or the host turning SIGTERM/SIGINT into a
    // quit) stops the core, which otherwise keeps running with its ports after the app.
    void coreStopsWhenTheAppQuits() {
        const QMetaObject::Connection stopping = CoreController::stopWhenAppQuits(*m_controller);
        // The application object outlives this test's controller, so the connection must go before
        // cleanup() destroys it. The guard also does this when a failed check leaves the function
        // early.
        const auto forget = qScopeGuard([stopping] { QObject::disconnect(stopping); });
        QCOMPARE(runTask(m_controller->setupConfig(handoff())), QString());
        QVERIFY(m_core->hasProcess());
        LogCapture log;
        // Queued for the loop that exec() is about to start, because a quit() called before exec()
        // has no effect.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QVERIFY(log.contains(QStringLiteral("[Main] 👋 应用退出，停止内核")));
        // No task is awaited between the end of exec() and this check, so the stop must have
        // finished within the quit itself.
        QVERIFY(!m_core->hasProcess());
        QTcpServer controllerPort;
        QVERIFY(controllerPort.listen(QHostAddress::LocalHost, quint16(m_ports.controller)));
        QTcpServer mixedPort;
        QVERIFY(mixedPort.listen(QHostAddress::LocalHost, quint16(m_ports.mixed)));
    }

    // A connect whose core start is still under way when the app quits (a quit signal a moment
    // after the tap) must not spawn the core afterwards: nothing would stop it then.
    void aStartUnderWayWhenTheAppQuitsSpawnsNoCore() {
        const QMetaObject::Connection stopping = CoreController::stopWhenAppQuits(*m_controller);
        const auto forget = qScopeGuard([stopping] { QObject::disconnect(stopping); });
        LogCapture log;
        // Started but not awaited: the start is suspended somewhere on its way when exec() begins
        // and the queued quit arrives.
        QCoro::Task<QString> setup = m_controller->setupConfig(handoff());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QVERIFY(log.contains(QStringLiteral("[Main] 👋 应用退出，停止内核")));
        // The interrupted setup has to end with an exception. An empty text would mean that it
        // finished as if the start had gone well.
        QVERIFY(!errorOf(std::move(setup)).isEmpty());
        QVERIFY(!m_core->hasProcess());
        QCOMPARE(countLines(log, QStringLiteral("启动 (stdin 传入")), 0);
        QTcpServer controllerPort;
        QVERIFY(controllerPort.listen(QHostAddress::LocalHost, quint16(m_ports.controller)));
        // A later start refuses as well.
        QVERIFY(!errorOf(m_controller->setupConfig(handoff())).isEmpty());
        QVERIFY(!m_core->hasProcess());
    }

    // A quit while the core's API is still coming up ends the start there: the pause between its
    // tries would otherwise wait on a timer of a main loop that has ended, and the connect waiting
    // on the start would never finish (its frames left to the end of the run).
    void aQuitWhileTheApiComesUpEndsTheStart() {
        // With the API held back for 60 s, the start is sure to be still waiting when the quit
        // comes.
        ScopedEnv env({{"STANDIN_CORE_READY_DELAY_MS", "60000"}});
        m_core->timing.apiRetryDelayMs = 60000; // a pause that only the quit cuts short
        const QMetaObject::Connection stopping = CoreController::stopWhenAppQuits(*m_controller);
        const auto forget = qScopeGuard([stopping] { QObject::disconnect(stopping); });
        LogCapture log;
        QCoro::Task<QString> setup = m_controller->setupConfig(handoff());
        QTimer poll;
        // Quits when the log shows that the start has reached its wait for the API. A fixed delay
        // could fire before the process was spawned and test a different stage.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (log.contains(QStringLiteral("等待 HTTP API 就绪...")))
                QCoreApplication::quit();
        });
        poll.start(10);
        QCoreApplication::exec();
        poll.stop();
        // Checked before errorOf(), which runs the task to its end and so could no longer tell
        // whether the quit had finished it.
        QVERIFY2(setup.isReady(), "the start still waits between its tries after the quit");
        QVERIFY(!errorOf(std::move(setup)).isEmpty());
        QVERIFY(!m_core->hasProcess());
    }

    void crashLoopBlocksStartsUntilTheWindowEnds() {
        FakeClock& clock = useFakeClock();
        LogCapture log;
        QList<CoreWarning> warnings;
        auto connection = connect(CoreWarningBus::instance(), &CoreWarningBus::warningRaised, this,
                                  [&warnings](const CoreWarning& w) { warnings.append(w); });
        {
            ScopedEnv env({{"STANDIN_CORE_CRASH_AFTER_MS", "0"},
                           {"STANDIN_CORE_CRASH_CODE", "3"},
                           {"STANDIN_CORE_STDERR", "goroutine 1 [running]"}});
            for (int i = 1; i <= 3; ++i) {
                // Each crash also fails the start that was waiting on it, and leaves neither
                // process nor handoff behind. The fake clock then moves 10 s, so the crashes fall
                // at 0, 10 and 20 s.
                const QString why = errorOf(m_core->setupConfig(handoff()));
                QVERIFY2(why == QStringLiteral("mihomo 进程已退出，API 未就绪"), qPrintable(why));
                QCOMPARE(m_core->crashCount(), i);
                QVERIFY(!m_core->hasProcess());
                QVERIFY(m_core->handoffBytes().isEmpty());
                clock.advanceSeconds(10);
            }
            // The fourth try is refused before a process is spawned, with another error. That it
            // adds no crash shows in the three warnings counted below.
            QCOMPARE(errorOf(m_core->setupConfig(handoff())),
                     QStringLiteral("核心连续崩溃 3 次，请检查核心版本或配置是否正确"));
        }
        QTRY_COMPARE(warnings.size(), 3);
        QCOMPARE(warnings[0].type, CoreWarningType::unknownCrash);
        QVERIFY(warnings[0].payload["exitCode"] == 3);
        QVERIFY(warnings[0].payload["corePath"] == standin::corePath().toStdString());
        QVERIFY(warnings[0].payload["stderr"] == "goroutine 1 [running]");
        // The "fatal" entry belongs to crashes where the core printed a fatal line; the next test
        // shows one.
        QVERIFY(!warnings[0].payload.contains("fatal"));
        // The run time is 0 ms because the fake clock stands still while the process starts and
        // dies.
        QVERIFY(log.contains(
            QStringLiteral("[MihomoCoreService] ⚠️ 核心崩溃 (连续第 3 次, exitCode=3, 0ms)")));

        // The clock stands 10 s after the third crash: the loop holds until 300 s have passed.
        clock.advanceSeconds(289);
        QVERIFY(!errorOf(m_core->setupConfig(handoff())).isEmpty());
        clock.advanceSeconds(1);
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        disconnect(connection);
    }

    void crashClassesAndTheClientsOwnKill() {
        useFakeClock();
        LogCapture log;
        QList<CoreWarning> warnings;
        auto connection = connect(CoreWarningBus::instance(), &CoreWarningBus::warningRaised, this,
                                  [&warnings](const CoreWarning& w) { warnings.append(w); });
        {
            ScopedEnv env({{"STANDIN_CORE_CRASH_AFTER_MS", "0"}, {"STANDIN_CORE_CRASH_SIGNAL", "9"}});
            // The error text does not matter here; the call waits until the start has failed. The
            // cause is judged by the warning.
            errorOf(m_core->setupConfig(handoff()));
        }
        QTRY_COMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].type, CoreWarningType::antivirusBlocked);
        // Death by a signal is reported as the negative signal number, so 9 gives -9, apart from
        // the positive codes of a normal exit.
        QVERIFY(warnings[0].payload["exitCode"] == -9);
        {
            ScopedEnv env(
                {{"STANDIN_CORE_CRASH_AFTER_MS", "0"}, {"STANDIN_CORE_CRASH_FATAL", "runtime: bad config"}});
            errorOf(m_core->setupConfig(handoff()));
        }
        QTRY_COMPARE(warnings.size(), 2);
        QCOMPARE(warnings[1].type, CoreWarningType::configParseError);
        QVERIFY(
            QString::fromStdString(warnings[1].payload["fatal"].get<std::string>()).contains("level=fatal"));

        // A controller bind error: the start fails at once, and the client's own SIGKILL of the core is
        // neither a crash nor an antivirus block.
        m_core->crashTracker().reset();
        {
            // The tracker was reset just before, as the two crashes above would still count. A
            // count of 0 after this block therefore means that the bind failure added none.
            ScopedEnv env({{"STANDIN_CORE_CONTROLLER_BIND_ERROR", "1"}});
            const QString why = errorOf(m_core->setupConfig(handoff()));
            // The controller's port stands between the two checked ends of the message and differs
            // from run to run.
            QVERIFY2(why.startsWith(QStringLiteral("mihomo REST API 监听失败: listen tcp 127.0.0.1:")),
                     qPrintable(why));
            QVERIFY(why.endsWith(QLatin1String("address already in use")));
        }
        QVERIFY(
            log.contains(QStringLiteral("[MihomoCoreService] ❌ external-controller 绑定失败，终止本次启动")));
        QCOMPARE(m_core->crashCount(), 0);
        QCOMPARE(warnings.size(), 2);
        disconnect(connection);
    }

    void noisyOutputIsLimited() {
        FakeClock& clock = useFakeClock();
        LogCapture log;
        ScopedEnv env({{"STANDIN_CORE_NOISE_LINES", "20"}});
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        // An important line marks the end of the start-up output; it is never counted or dropped.
        QCOMPARE(
            runTask(m_core->http().request("PATCH", "/configs", R"({"tun":{"enable":true}})", 5000)).status,
            204);
        // The core's output arrives in order, so once the TUN line is in the log, the start-up and
        // noise lines before it have been through the limiter and can be counted.
        QTRY_VERIFY(log.contains(QStringLiteral("[mihomo stdout] time=")) &&
                    !log.lines().filter(QStringLiteral("[TUN] Tun adapter listening")).isEmpty());
        const QStringList ordinary =
            log.lines().filter(QStringLiteral("[mihomo stdout] ")).filter(QStringLiteral("level=info"));
        // The TUN line is itself an info line and so is in the list. Taking it away leaves the
        // ordinary ones: 11 - 1 = 10, the number let through in one window.
        QCOMPARE(ordinary.filter(QStringLiteral("[TUN]")).size(), 1);
        QCOMPARE(ordinary.size() - 1, 10);
        // 4 start-up lines and 20 noise lines: 14 dropped, reported when the next window begins.
        clock.advanceSeconds(61);
        // The dropped count is reported when a line arrives after the window is over, so moving
        // the clock is not enough. The mode change makes the core print one: 4 + 20 - 10 = 14
        // dropped.
        QCOMPARE(runTask(m_controller->setMode(QStringLiteral("direct"))), QString());
        QTRY_VERIFY(log.contains(QStringLiteral("[mihomo stdout] [限流] 上一分钟抑制了 14 条日志")));
        QTRY_VERIFY(log.contains(QStringLiteral("Switch mode to direct")));
    }

    void tunListenerLines() {
        LogCapture log;
        QList<CoreWarning> warnings;
        auto connection = connect(CoreWarningBus::instance(), &CoreWarningBus::warningRaised, this,
                                  [&warnings](const CoreWarning& w) { warnings.append(w); });
        // Armed before the start, since the listener line can appear while setupConfig() is still
        // running. Waiting without arming gives an empty optional, as the end of the test shows.
        m_core->armTunListenerSignal();
        QCOMPARE(runTask(m_core->setupConfig(handoff(QStringLiteral("tun:\n  enable: true\n")))), QString());
        QCOMPARE(runTask(m_core->waitTunListener()), std::optional<bool>(true));
        // The configuration names no device, so this name can only have been taken from the core's
        // output.
        QCOMPARE(m_core->tunDevice(), QStringLiteral("Meta"));
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] ✅ TUN device 由 mihomo 自动分配: Meta")));
        runTask(m_core->stop());
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] ✅ TUN 优雅关闭请求已发送")));

        // A refused TUN device does not fail the start: setupConfig() still succeeds, and the
        // refusal shows in the listener signal and in a warning.
        ScopedEnv env({{"STANDIN_CORE_TUN_REFUSE", "operation not permitted"}});
        // Armed anew so that the wait below answers for this start and not with the first run's
        // true.
        m_core->armTunListenerSignal();
        QCOMPARE(runTask(m_core->setupConfig(handoff(QStringLiteral("tun:\n  enable: true\n")))), QString());
        QCOMPARE(runTask(m_core->waitTunListener()), std::optional<bool>(false));
        QTRY_COMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].type, CoreWarningType::tunStartFailedNeedsAuth);
        QVERIFY(warnings[0].payload["reason"] == "operation not permitted");
        QVERIFY(warnings[0].payload["corePath"] == standin::corePath().toStdString());
        disconnect(connection);
        // Nothing armed: no answer at all.
        MihomoCoreService fresh{appCoreProcess()};
        QCOMPARE(runTask(fresh.waitTunListener()), std::optional<bool>());
    }

    void ignoredSigtermIsKilled() {
        LogCapture log;
        ScopedEnv env({{"STANDIN_CORE_IGNORE_SIGTERM", "1"}});
        m_core->timing.stopTermWaitMs = 300;
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        runTask(m_core->stop());
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] 等待进程退出超时，升级到 SIGKILL")));
        QVERIFY(!m_core->hasProcess());
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, quint16(m_ports.controller)));

        // Quitting stops even such a core on the quit path's own waits, which fit the app's 3 s quit
        // watchdog. Were it to wait as a plain stop does, the task guard would end the test first.
        const CoreTiming standard;
        // Adds up the default waits of the quit path, not the values this test has changed on its
        // own core.
        QVERIFY(standard.quitTunCloseTimeoutMs + standard.tunCloseSettleMs + standard.quitTermWaitMs +
                    standard.quitKillWaitMs <
                3000);
        // An hour for each of the plain stop's waits: stopForQuit() can finish in time only if it
        // uses the separate quit waits.
        m_core->timing.stopTermWaitMs = 3'600'000;
        m_core->timing.stopKillWaitMs = 3'600'000;
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        runTask(m_controller->stopForQuit());
        QVERIFY(!m_core->hasProcess());
    }

    void busyControllerPortMovesToASparePort() {
        LogCapture log;
        // The port-holder tool; the core itself still starts for real.
        ScriptedToolRunner& tools = useScriptedTools();
        // A canned answer for the tool that names the port's holder, so the logged text does not
        // depend on the machine.
        tools.onProgram(QStringLiteral("ss"),
                        ScriptedToolRunner::success("LISTEN 0 50 127.0.0.1:1 users:((\"x\"))\n\n"));
        // Held by the test process itself, which is no core that the service could end, so the
        // port stays taken through all the tries.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, quint16(m_ports.controller)));
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        // The move is published through the shared endpoint. That is why the client and the
        // controller reach the core on its new port at the end without being told.
        const int moved = ControllerEndpoint::port();
        QVERIFY(moved != m_ports.controller);
        QVERIFY(
            log.contains(QStringLiteral("[MihomoCoreService] 🔀 API 端口 %1 被外部进程占用，切换到备用端口 %2")
                             .arg(m_ports.controller)
                             .arg(moved)));
        // The 2s is part of the message's wording; with this test's timing the service makes 3
        // tries with 20 ms pauses.
        QVERIFY(log.contains(QStringLiteral("[MihomoCoreService] ⚠️ 端口 %1 未能在 2s 内释放")
                                 .arg(m_ports.controller)));
        QVERIFY(log.contains(
            QStringLiteral("[MihomoCoreService] 端口 %1 占用者:\nLISTEN 0 50 127.0.0.1:1 users:((\"x\"))")
                .arg(m_ports.controller)));
        QCOMPARE(tools.spawnCalls.size(), 1);
        // Searched by program name, as the runner records other calls besides this one.
        const auto holder = std::find_if(tools.calls.begin(), tools.calls.end(),
                                         [](const auto& c) { return c.program == QLatin1String("ss"); });
        QVERIFY(holder != tools.calls.end());
        // The question is about the port that was taken, not the one the core moved to.
        QCOMPARE(holder->arguments,
                 QStringList({"-Hltnp", QStringLiteral("sport = :%1").arg(m_ports.controller)}));
        QVERIFY(runTask(ClashApiClient().getVersion()).contains(QLatin1String("1.19.2")));
        QCOMPARE(runTask(m_controller->setMode(QStringLiteral("global"))), QString());
    }

    // The 20 ms in the message equal one portRetryDelayMs: a single pause was enough for a port
    // that nobody holds.
    void freePortIsReportedAtTheFirstTry() {
        LogCapture log;
        QVERIFY(runTask(m_core->freeControllerPort(standin::corePath())));
        QVERIFY(log.contains(
            QStringLiteral("[MihomoCoreService] ✅ 端口 %1 已释放（20ms）").arg(m_ports.controller)));
    }

    void controllerLineRewrite_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The rewritten line carries the quoted address whatever value stood there before, so the
        // old text does not need to parse.
        const QString line = QStringLiteral("external-controller: \"127.0.0.1:4242\"");
        QTest::newRow("one") << "port: 1\nexternal-controller: 127.0.0.1:9090\nmode: rule\n"
                             << "port: 1\n" + line + "\nmode: rule\n";
        // Both lines are rewritten in place. Changing just the first would leave the text with two
        // different controller addresses.
        QTest::newRow("two") << "external-controller: a\nport: 1\nexternal-controller: b\n"
                             << line + "\nport: 1\n" + line + "\n";
        // With nothing to replace, the line goes in front of the text, where it is sure to be at
        // top level and not inside a block.
        QTest::newRow("none") << "port: 1\n" << line + "\nport: 1\n";
        // The indented key belongs to the "dns" block, so it is kept as it is and the text counts
        // as having no controller line.
        QTest::newRow("indented is not top-level") << "dns:\n  external-controller: x\n"
                                                   << line + "\ndns:\n  external-controller: x\n";
    }
    void controllerLineRewrite() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MihomoCoreService::withControllerPort(text, 4242), expected);
    }

    void leftoverCoresOfThisHomeAreEnded() {
        // Runs in this core's home directory, which is what marks it as left over from an earlier
        // run. The stranger below uses the same program without that home and must survive.
        standin::Process leftover;
        QVERIFY(leftover.startConfig(standin::config(standin::freePorts(), secret, 1), m_core->homeDir()));
        standin::Process stranger;
        QVERIFY(stranger.startConfig(standin::config(standin::freePorts(), secret, 1)));
        QVERIFY(runTask(m_core->freeControllerPort(standin::corePath())));
        QVERIFY(leftover.waitForExit(5000));
        // Checked after the leftover's exit, when the clearing has demonstrably taken effect.
        QVERIFY(stranger.running());
    }

    void readinessErrorShapes() {
        // A live process is needed first, because the wait for the API ends with a different error
        // once the process is gone. Only then is the endpoint pointed at the fake server.
        QCOMPARE(runTask(m_core->setupConfig(handoff())), QString());
        TestHttpServer fake;
        QVERIFY(fake.listen());
        ControllerEndpoint::setOverridePort(fake.port());
        m_core->timing.apiTries = 3;
        fake.route("GET", QStringLiteral("/version"),
                   TestResponse::json(R"({"message":"Unauthorized"})", 401));
        QString why;
        try {
            runTask(m_core->waitApiReady());
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        QCOMPARE(why,
                 QStringLiteral("端口 %1 已被其他 mihomo 实例占用（API 鉴权失败 401）").arg(fake.port()));
        // A 401 means that another instance answers on the port, which trying again cannot change,
        // so one request is made although three tries are allowed.
        QCOMPARE(fake.requests().size(), 1);

        // Requests are cleared along with routes, so the count below starts from zero.
        fake.clearRoutes();
        fake.clearRequests();
        fake.route("GET", QStringLiteral("/version"), TestResponse::json("{}", 500));
        // The text from the first wait is still in why, so a wait that returned without throwing
        // would fail the comparison below.
        try {
            runTask(m_core->waitApiReady());
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        // The message keeps its 26000 ms and 20 tries although apiTries is 3 here; the number of
        // requests shows the tries really made.
        QCOMPARE(why, QStringLiteral("mihomo HTTP API 启动超时（约26000ms / 20次尝试）"));
        QCOMPARE(fake.requests().size(), 3);
        QVERIFY(fake.requests()[0].header("Authorization") == "Bearer " + secret.toUtf8());
    }

    void controllerClientNeutralResults() {
        // The controller sends nothing without a started core, so a real one is started before the
        // fake server takes over its address.
        QCOMPARE(runTask(m_controller->setupConfig(handoff())), QString());
        TestHttpServer fake;
        QVERIFY(fake.listen());
        ControllerEndpoint::setOverridePort(fake.port());
        fake.route("GET", QStringLiteral("/proxies"), TestResponse::text("not json"));
        QVERIFY(runTask(m_controller->getProxies()) == Json::object());
        fake.clearRoutes();
        // A body without a "proxies" member is handed back as it stands.
        fake.route("GET", QStringLiteral("/proxies"), TestResponse::json(R"({"a":{"type":"Direct"}})"));
        QVERIFY(runTask(m_controller->getProxies())["a"]["type"] == "Direct");
        // Copying a document recurses per level: one nested a hundred thousand deep is refused first.
        const QByteArray deep =
            R"({"proxies":{"a":)" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}}";
        fake.clearRoutes();
        fake.route("GET", QStringLiteral("/proxies"), TestResponse::json(deep));
        QVERIFY(runTask(m_controller->getProxies()) == Json::object());
        QString deepWhy;
        try {
            // The client itself throws on the same body for which the controller gave an empty
            // object. That makes the reason visible and proves the depth was what stopped it.
            runTask(ClashApiClient().getProxies());
        } catch (const std::exception& e) {
            deepWhy = QString::fromUtf8(e.what());
        }
        QVERIFY2(deepWhy.contains(QLatin1String("nested deeper")), qPrintable(deepWhy));
        fake.route("PUT", QStringLiteral("/proxies/节点 🚀"),
                   TestResponse::json(R"({"message":"nope"})", 400));
        QCOMPARE(runTask(m_controller->changeProxy(QStringLiteral("节点 🚀"), QStringLiteral("x"))),
                 QStringLiteral("400: {\"message\":\"nope\"}"));
        // The route is given in plain text while the request carries the name as percent-encoded
        // UTF-8: three bytes for each Chinese character, %20 for the space and four bytes for the
        // emoji.
        QVERIFY(fake.requests().last().target.startsWith("/proxies/%E8%8A%82%E7%82%B9%20%F0%9F%9A%80"));
        QVERIFY(fake.requests().last().body == R"({"name":"x"})");
        // The connection closes without an answer, so there is no status to report, yet the caller
        // must still get a non-empty error.
        fake.route("PATCH", QStringLiteral("/configs"), TestResponse::dropped());
        QVERIFY(!runTask(m_controller->setMode(QStringLiteral("rule"))).isEmpty());
        fake.route("DELETE", QStringLiteral("/connections"), TestResponse::json("{}", 500));
        QVERIFY(!runTask(m_controller->closeAllConnections()));
        // A success status is not enough: an answer without a "delay" member counts as no delay.
        fake.route("GET", QStringLiteral("/proxies/n/delay"), TestResponse::json(R"({"other":1})"));
        QCOMPARE(runTask(m_controller->testDelay(QStringLiteral("n"), QStringLiteral("http://x/?a=1&b"))),
                 -1);
        // The address holds "=" and "&" of its own. If they were not encoded, "b" would be read as
        // a separate parameter and the address would arrive cut short.
        QCOMPARE(fake.requests().last().queryValue(QStringLiteral("url")), QStringLiteral("http://x/?a=1&b"));
        QCOMPARE(fake.requests().last().queryValue(QStringLiteral("timeout")), QStringLiteral("5000"));
        // The core's answers when the node is not reached: refused (503) and out of time (504).
        LogCapture log;
        fake.route("GET", QStringLiteral("/proxies/refused/delay"),
                   TestResponse::json(R"({"message":"An error occurred in the delay test"})", 503));
        fake.route("GET", QStringLiteral("/proxies/late/delay"),
                   TestResponse::json(R"({"message":"Timeout"})", 504));
        for (const QString& name : {QStringLiteral("refused"), QStringLiteral("late")})
            QCOMPARE(runTask(m_controller->testDelay(name, QStringLiteral("http://x/"))), -1);
        QVERIFY(log.contains(QStringLiteral("testDelay(refused) API 返回 503（节点不可达）")));
        QVERIFY(log.contains(QStringLiteral("testDelay(late) API 返回 504")));
        TestResponse late = TestResponse::json(R"({"delay":5})");
        // The answer comes after 400 ms and the controller gives up after 100 ms, so the result is
        // -1 and not the 5 in the body.
        late.delayMs = 400;
        fake.route("GET", QStringLiteral("/proxies/slow/delay"), late);
        m_controller->delayTimeoutMs = 100;
        QCOMPARE(runTask(m_controller->testDelay(QStringLiteral("slow"), QStringLiteral("http://x/"))), -1);

        fake.route("GET", QStringLiteral("/version"), TestResponse::json("{}", 500));
        QString why;
        try {
            runTask(ClashApiClient().getVersion());
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        QCOMPARE(why, QStringLiteral("无法连接到Clash核心: 获取版本信息失败: 500"));
    }

    // A batch's delay tests reach the controller side by side, more of them than one HTTP client
    // opens connections to a host, and each answer goes back to the test that asked for it.
    void delayTestsRunSideBySide() {
        QCOMPARE(runTask(m_controller->setupConfig(handoff())), QString());
        constexpr int kTests = 30;
        const auto name = [](int i) { return QStringLiteral("n%1").arg(i); };
        {
            // The controller holds every answer: all the requests must be in flight at once.
            auto held = std::make_unique<TestHttpServer>();
            QVERIFY(held->listen());
            ControllerEndpoint::setOverridePort(held->port());
            TestResponse never = TestResponse::json(R"({"delay":1})");
            // Ten minutes, far beyond the test, so no request can finish and make room for another
            // one.
            never.delayMs = 600000;
            for (int i = 0; i < kTests; ++i)
                held->route("GET", QStringLiteral("/proxies/%1/delay").arg(name(i)), never);
            std::vector<QCoro::Task<int>> tests;
            for (int i = 0; i < kTests; ++i)
                tests.push_back(m_controller->testDelay(name(i), QStringLiteral("http://x/")));
            // Thirty requests can arrive here only if none of them waits for an earlier one to
            // end, which none does while the server is holding back.
            QVERIFY(held->waitForRequests(kTests));
            held.reset(); // the connections close unanswered
            for (auto& t : tests)
                QCOMPARE(runTask(std::move(t)), -1);
        }
        TestHttpServer fake;
        QVERIFY(fake.listen());
        ControllerEndpoint::setOverridePort(fake.port());
        // Each node has an answer of its own, n0 gives 100 and n29 gives 129, so a mixed-up pair
        // of answers shows as a wrong number.
        for (int i = 0; i < kTests; ++i)
            fake.route("GET", QStringLiteral("/proxies/%1/delay").arg(name(i)),
                       TestResponse::json(QByteArray::fromStdString(Json{{"delay", 100 + i}}.dump())));
        // The second round repeats the batch after the first has finished, so whatever the first
        // left behind must not disturb it.
        for (int round = 0; round < 2; ++round) {
            std::vector<QCoro::Task<int>> tests;
            for (int i = 0; i < kTests; ++i)
                tests.push_back(m_controller->testDelay(name(i), QStringLiteral("http://x/")));
            // Awaited in the order of asking, whatever order the answers came in; the index ties
            // each result to its request.
            for (int i = 0; i < kTests; ++i)
                QCOMPARE(runTask(std::move(tests[i])), 100 + i);
        }
    }

    // The latency test of a whole list runs off this thread: its requests keep reaching the nodes while
    // this thread is busy, and each node gets its own answer.
    void aListsDelayTestsRunOffThisThread() {
        constexpr int kNodes = 100;
        CountingNode node;
        QVERIFY(node.port() > 0);
        QString text = config({}, node.port());
        QString more;
        QList<ProxyNode> nodes;
        for (int i = 0; i < kNodes; ++i) {
            // The same name goes into the configuration and into the node list, as the core is
            // asked for a delay by name.
            const QString name = QStringLiteral("n%1").arg(i);
            more += QStringLiteral("  - name: %1\n    type: ss\n    server: 127.0.0.2\n    port: %2\n"
                                   "    cipher: aes-128-gcm\n    password: pw\n")
                        .arg(name)
                        .arg(node.port());
            ProxyNode n;
            n.name = name;
            n.type = QStringLiteral("ss");
            n.server = QStringLiteral("127.0.0.2");
            n.port = node.port();
            nodes << n;
        }
        ProxyNode closed;
        closed.name = QStringLiteral("closed");
        closed.type = QStringLiteral("vmess");
        closed.server = QStringLiteral("127.0.0.2");
        closed.port = 1;
        nodes << closed;
        // The new entries are put right before the "proxy-groups:" key, which makes them the last
        // items of the proxy list; their two-space indent has to match that list.
        text.replace(QStringLiteral("proxy-groups:\n"), more + QStringLiteral("proxy-groups:\n"));
        QCOMPARE(runTask(m_controller->setupConfig(ConfigHandoff::seal(text).bytes)), QString());

        DelayTestService tests(
            m_controller.get(), [] { return true; }, [] { return DelayTestConfig(); }, {});
        QCoro::Task<bool> run = tests.testAll(nodes, true);
        // Events only until the first node is reached; from then on this thread turns no event loop
        // until every node has been.
        QDeadlineTimer guard(10000);
        // This thread has to turn events until the first connection, as the run may need it to get
        // going. The deadline keeps a run that reaches nothing from looping forever.
        while (node.accepted() == 0 && !guard.hasExpired())
            QCoreApplication::processEvents();
        // Sleeps without handling events. Requests that needed this thread would stop here and the
        // wait would time out; the failure message then shows how many connections were made.
        QVERIFY2(node.waitFor(kNodes), qPrintable(QString::number(node.accepted())));
        QVERIFY(runTask(std::move(run)));
        QCOMPARE(tests.delays().size(), kNodes + 1);
        // The default of -1 makes a missing entry fail like an unreached node.
        for (int i = 0; i < kNodes; ++i)
            QVERIFY(tests.delays().value(QStringLiteral("n%1").arg(i), -1) >= 0);
        // No default is given here: a missing entry would read as 0, so -1 proves that the failure
        // was recorded.
        QCOMPARE(tests.delays().value(QStringLiteral("closed")), -1);
    }

    void withoutACoreNothingIsSent() {
        // A service of its own that is never started. The calls return their neutral results at
        // once: an empty object, an error text, false or -1.
        MihomoCoreService idle{appCoreProcess()};
        CoreController controller(idle);
        QVERIFY(runTask(controller.getProxies()) == Json::object());
        QCOMPARE(runTask(controller.changeProxy(QStringLiteral("g"), QStringLiteral("p"))),
                 QStringLiteral("core not started"));
        QCOMPARE(runTask(controller.setMode(QStringLiteral("rule"))), QStringLiteral("core not started"));
        QVERIFY(!runTask(controller.closeAllConnections()));
        QCOMPARE(runTask(controller.testDelay(QStringLiteral("p"), QStringLiteral("http://x/"))), -1);
    }
};

// The class uses Q_OBJECT in a source file, so the generated .moc file has to be included here,
// after the class definition it refers to.
TELVO_TEST(CoreRuntimeTest)
#include "CoreRuntimeTest.moc"
