/*
 * Runs ConfigReloadHelper::reload() with its hooks replaced by recorders and checks the step
 * order, which steps are waited for, the log lines and what a failing step does to the rest.
 * Building a FakeHooks swaps the shared hook table and destroying it puts the old table back, so a
 * test creates one before the reload and adjusts its switches afterwards. The recorders append to
 * one event list, which the checks read either whole or reduced to start order. Each test also
 * gets its own preference file, registered as the current store while the test runs.
 */
#include "base/Async.h"
#include "core/ConfigReloadHelper.h"
#include "storage/PreferenceStore.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Every hook of a reload as a fake that records when it starts and ends; an awaited hook yields to
// the event loop in between, so a step that is not awaited shows up before its predecessor's end.
struct FakeHooks {
    // Awaited hooks add "name:start" and "name:end", plain ones the bare name, so a hook that
    // threw halfway shows as a start without an end.
    QStringList events;
    bool connected = false;
    // Looked up when a hook runs, not when it is built, so a test can fill it after the
    // constructor has installed the hooks.
    QSet<QString> failing;
    // Held open until the test releases it: shows what the reload does not wait for.
    QPromise<void> restoreGate;

    ConfigReloadHelper::Hooks saved;

    FakeHooks() {
        saved = ConfigReloadHelper::hooks();
        // A reference to the live table. Emptying it first means that a hook not faked below is
        // absent, instead of running the real step.
        ConfigReloadHelper::Hooks& h = ConfigReloadHelper::hooks();
        h = {};
        h.isConnected = [this] { return connected; };
        h.disconnect = awaited("disconnect");
        h.stopCore = awaited("stopCore");
        h.resetCoreReady = plain("resetCoreReady");
        h.disableSystemProxy = awaited("disableSystemProxy");
        h.clearImageCache = plain("clearImageCache");
        h.clearNotices = awaited("clearNotices");
        h.clearConfigCache = awaited("clearConfigCache");
        h.refreshRemoteConfig = awaited("refreshRemoteConfig");
        h.initAes = awaited("initAes");
        h.initNetwork = plain("initNetwork");
        h.initToken = awaited("initToken");
        h.initGeodata = awaited("initGeodata");
        h.initRegionDetector = awaited("initRegionDetector");
        h.loadProxyPort = awaited("loadProxyPort");
        h.loadProxySettings = awaited("loadProxySettings");
        h.restoreProxyState = [this]() -> QCoro::Task<> {
            events << "restoreProxyState:start";
            co_await restoreGate.future();
            events << "restoreProxyState:end";
        };
        // Started but not finished: the future awaited in restoreProxyState stays pending until
        // somebody calls finish().
        restoreGate.start();
    }
    ~FakeHooks() {
        // A test may have opened the gate itself, so it is finished here only when still pending.
        // That happens before the table is restored, because the waiting hook belongs to the table
        // being replaced.
        if (!restoreGate.future().isFinished())
            restoreGate.finish();
        ConfigReloadHelper::hooks() = saved;
    }

    std::function<QCoro::Task<>()> awaited(QString name) {
        return [this, name]() -> QCoro::Task<> {
            events << name + ":start";
            // Without this yield the hook would reach its end inside the call, and a step that was
            // merely started would look the same as one that was awaited.
            co_await delayMs(0);
            if (failing.contains(name))
                throw std::runtime_error((name + " broke").toStdString());
            events << name + ":end";
        };
    }
    // A failing plain hook throws before it records anything, so unlike an awaited one it is
    // missing from started().
    std::function<void()> plain(QString name) {
        return [this, name] {
            if (failing.contains(name))
                throw std::runtime_error((name + " broke").toStdString());
            events << name;
        };
    }
    // The order in which the hooks began.
    QStringList started() const {
        QStringList out;
        // "disconnect:start" becomes "disconnect", "disconnect:end" is dropped, and "initNetwork",
        // which has no colon, passes unchanged.
        for (const QString& e : events)
            if (!e.endsWith(":end"))
                out << e.section(':', 0, 0);
        return out;
    }
    QStringList reloadLines(const LogCapture& log) const {
        return log.lines().filter("[ConfigReloadHelper]");
    }
};

const QString kTag = QStringLiteral("[ConfigReloadHelper] ");
} // namespace

class ConfigReloadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // The file lives inside m_dir, so the store has to be gone before the directory is removed.
    std::unique_ptr<PreferenceStore> m_prefs;

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath("prefs.ini"));
        m_preferenceStoreScope.emplace(m_prefs.get());
    }
    // Reverse order of init(): first the registration that points at the store, then the store,
    // then its directory.
    void cleanup() {
        m_preferenceStoreScope.reset();
        m_prefs.reset();
        m_dir.reset();
    }

    // Connected: each awaited step ends before the next begins; the network, background and proxy
    // state steps are started and the reload ends without them.
    void connectedReloadRunsEveryStepInOrder() {
        FakeHooks fakes;
        fakes.connected = true;
        // Both guide flags are set so that their removal by the reload can be seen; theme_mode is
        // the control value that must survive.
        m_prefs->setBool("customer_service_guide_shown", true);
        m_prefs->setBool("quick_links_guide_shown", true);
        m_prefs->setBool("theme_mode", true);
        LogCapture log;
        runTask(ConfigReloadHelper::reload());

        QCOMPARE(fakes.started(),
                 (QStringList{"disconnect", "stopCore", "resetCoreReady", "disableSystemProxy",
                              "clearImageCache", "clearNotices", "clearConfigCache", "refreshRemoteConfig",
                              "initAes", "initNetwork", "initToken", "initGeodata", "initRegionDetector",
                              "loadProxyPort", "loadProxySettings", "restoreProxyState"}));
        // Leaves out the plain hooks, which have no end event, and the steps the reload only
        // starts: geodata, region detector, port, settings and proxy state.
        const QStringList awaitedSteps{"disconnect",   "stopCore",         "disableSystemProxy",
                                       "clearNotices", "clearConfigCache", "refreshRemoteConfig",
                                       "initAes",      "initToken"};
        for (int i = 0; i + 1 < awaitedSteps.size(); ++i) {
            // indexOf gives -1 for a missing event. A missing end fails the first condition, and a
            // missing start fails the second because no valid end is below -1.
            const qsizetype end = fakes.events.indexOf(awaitedSteps[i] + ":end");
            const qsizetype next = fakes.events.indexOf(awaitedSteps[i + 1] + ":start");
            QVERIFY2(end >= 0 && end < next, qPrintable(fakes.events.join(' ')));
        }
        // The gate is still closed here although reload() has returned, which proves that the
        // reload does not wait for the proxy state.
        QVERIFY(!fakes.events.contains("restoreProxyState:end"));
        // Compared as a whole list, so an extra, missing or reordered line fails too. Calling
        // reload() without an argument logs clearCache=true.
        QCOMPARE(fakes.reloadLines(log),
                 (QStringList{kTag + "开始重载配置... (clearCache=true)", kTag + "✅ 已断开代理连接",
                              kTag + "✅ 已关闭内核进程", kTag + "✅ 已清理系统代理", kTag + "✅ 缓存已清除",
                              kTag + "✅ OSS 配置已重新加载", kTag + "✅ AES 加密工具已重新初始化",
                              kTag + "✅ NetworkService 已重新初始化", kTag + "✅ TokenService 已重新初始化",
                              kTag + "✅ 所有服务已重新初始化"}));
        // The first-run guides show again; other preferences stay.
        QVERIFY(!m_prefs->getString("customer_service_guide_shown"));
        QVERIFY(!m_prefs->getString("quick_links_guide_shown"));
        QVERIFY(m_prefs->getBool("theme_mode"));

        // Waiting for the end event lets the coroutine finish while fakes, whose members it uses,
        // still exists.
        fakes.restoreGate.finish();
        QTRY_VERIFY(fakes.events.contains("restoreProxyState:end"));
    }

    // Disconnected, and with the services this build does not have: no disconnect, the core still
    // stops and the system proxy is still cleared, and nothing fails.
    void disconnectedReloadWithoutOptionalServices() {
        FakeHooks fakes;
        // Changed after FakeHooks has filled the table. The destructor puts the saved table back,
        // so these removals do not reach the next test.
        ConfigReloadHelper::Hooks& h = ConfigReloadHelper::hooks();
        // An empty std::function stands for a service that is not there. Calling one throws
        // std::bad_function_call, so the reload has to test these hooks first.
        h.clearImageCache = {};
        h.clearNotices = {};
        h.initRegionDetector = {};
        LogCapture log;
        runTask(ConfigReloadHelper::reload());
        QCOMPARE(fakes.started(),
                 (QStringList{"stopCore", "resetCoreReady", "disableSystemProxy", "clearConfigCache",
                              "refreshRemoteConfig", "initAes", "initNetwork", "initToken", "initGeodata",
                              "loadProxyPort", "loadProxySettings", "restoreProxyState"}));
        QVERIFY(!log.contains("已断开代理连接"));
        QVERIFY(log.contains(kTag + "✅ 已关闭内核进程"));
        QVERIFY(log.contains(kTag + "✅ 所有服务已重新初始化"));
        QCOMPARE(log.lines().filter("失败").size(), 0);
    }

    // Each step logs its own failure and the reload goes on; only the caches' failure ends it.
    void failures_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("skipped");
        // Disconnect, core stop and readiness reset share one failure message: whichever throws,
        // the ones after it in the group are skipped.
        QTest::newRow("core stop") << "stopCore"
                                   << "停止代理/内核失败: stopCore broke" << QStringList{"resetCoreReady"};
        QTest::newRow("disconnect") << "disconnect"
                                    << "停止代理/内核失败: disconnect broke"
                                    << QStringList{"stopCore", "resetCoreReady"};
        QTest::newRow("system proxy") << "disableSystemProxy"
                                      << "清理系统代理失败: disableSystemProxy broke" << QStringList{};
        // Although it belongs to cache clearing, the image cache's failure is logged on its own
        // and the reload goes on, unlike the two hooks in failedCacheClearingEndsTheReload.
        QTest::newRow("image cache") << "clearImageCache"
                                     << "Failed to clear image cache: clearImageCache broke" << QStringList{};
        QTest::newRow("remote configuration")
            << "refreshRemoteConfig"
            << "OSS refresh 失败: refreshRemoteConfig broke" << QStringList{};
        QTest::newRow("AES") << "initAes"
                             << "AES 工具初始化失败: initAes broke" << QStringList{};
        QTest::newRow("network") << "initNetwork"
                                 << "NetworkService 初始化失败: initNetwork broke" << QStringList{};
        QTest::newRow("token") << "initToken"
                               << "TokenService 初始化失败: initToken broke" << QStringList{};
        // This hook and the proxy port are started without being awaited, so their failure may be
        // logged only after the reload has returned.
        QTest::newRow("geodata, started") << "initGeodata"
                                          << "地理数据库初始化失败: initGeodata broke" << QStringList{};
        QTest::newRow("proxy port, started")
            << "loadProxyPort"
            << "代理端口服务初始化失败: loadProxyPort broke" << QStringList{};
    }
    void failures() {
        QFETCH(QString, failing);
        QFETCH(QString, line);
        QFETCH(QStringList, skipped);
        FakeHooks fakes;
        fakes.connected = true;
        fakes.failing = {failing};
        LogCapture log;
        runTask(ConfigReloadHelper::reload());
        // Retries while the event loop runs, which the rows marked "started" need: their hook may
        // not have thrown yet.
        QTRY_VERIFY2(log.contains(kTag + line), qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains(kTag + "✅ 所有服务已重新初始化"));
        for (const QString& s : skipped)
            QVERIFY2(!fakes.started().contains(s), qPrintable(s));
        // The last step of the sequence; its start shows that the failure did not cut the reload
        // short.
        QVERIFY(fakes.started().contains("restoreProxyState"));
    }

    void failedCacheClearingEndsTheReload_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("notices") << "clearNotices";
        QTest::newRow("configuration cache") << "clearConfigCache";
    }
    void failedCacheClearingEndsTheReload() {
        QFETCH(QString, failing);
        FakeHooks fakes;
        fakes.failing = {failing};
        LogCapture log;
        // The exception has to come out of the task itself. The checks after it make sure that no
        // later step ran and that no success line was logged.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(ConfigReloadHelper::reload()));
        QVERIFY(!fakes.started().contains("refreshRemoteConfig"));
        QVERIFY(!log.contains("缓存已清除"));
        QVERIFY(!log.contains("所有服务已重新初始化"));
    }

private:
    std::optional<ScopedInstance<PreferenceStore>> m_preferenceStoreScope;
};

TELVO_TEST(ConfigReloadTest)
#include "ConfigReloadTest.moc"
