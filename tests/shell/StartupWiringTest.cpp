/*
 * Runs the start-up's wiring steps, wireServiceHooks and attachToHost, against services the tests
 * own, and checks what those services answer afterwards. A temporary folder, secure store,
 * preference store and token service are installed as the current instances before each test and
 * taken out after it, so static calls such as TokenService::isLoggedInNow reach them. Tests that
 * need a configuration, region detector or panel state install it for a scope of their own. Wiring
 * comes before the calls under test, since the hooks link one service to another.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include "auth/AuthService.h"
#include "config/CampusNetwork.h"
#include "config/ConfigNeighbours.h"
#include "core/NativeTcpPing.h"
#include "coreconfig/GeodataService.h"
#include "net/NetworkService.h"
#include "net/RegionDetector.h"
#include "panel/UserApi.h"
#include "platform/AppEngine.h"
#include "session/TokenService.h"
#include "shell/AppServices.h"
#include "shell/AppStartup.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "subscription/SubscriptionService.h"

#include <BinaryMessenger.h>
#include <MethodChannel.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QStringList kSubscriptionKeys = {"subscription_cached_config", "subscription_cached_fetch_url",
                                       "subscription_cached_headers"};

struct RecordingPanelState : PanelStatePort {
    QStringList calls;
    QCoro::Task<> clearPpanelSubscriptionState() override {
        calls << "subscriptionState";
        co_return;
    }
    void clearPpanelSiteConfig() override { calls << "siteConfig"; }
};

// Counts how many of the three keys still have a stored value, from 0 to 3. It reads through the
// installed store, so it sees deletions made by the code under test.
int storedSubscriptionKeys() {
    int n = 0;
    for (const QString& key : kSubscriptionKeys)
        n += runTask(SecureStorage::read(key)) ? 1 : 0;
    return n;
}
} // namespace

// What the start-up's wiring step connects: each service reached through a hook answers as the
// running app needs once the step has run.
class StartupWiringTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecureStorage> m_store;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<TokenService> m_tokens;

private slots:
    // Each object is installed as soon as it exists, so the token service is created with the
    // temporary store and preferences already in place.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<SecureStorage>(m_dir->filePath("secure.dat"));
        m_secureStorageScope.emplace(m_store.get());
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath("prefs.ini"));
        m_preferenceStoreScope.emplace(m_prefs.get());
        m_tokens = std::make_unique<TokenService>();
        m_tokenServiceScope.emplace(m_tokens.get());
    }
    // The scopes go first, so no static call can reach an object that is already destroyed, and
    // the folder goes last because both stores keep their files in it.
    void cleanup() {
        m_tokenServiceScope.reset();
        m_preferenceStoreScope.reset();
        m_secureStorageScope.reset();
        m_tokens.reset();
        m_prefs.reset();
        m_store.reset();
        m_dir.reset();
    }

    // The session counts the secret of the configured panel type, and follows a change of it.
    void sessionFollowsConfiguredPanelType() {
        FakeClock clock(1'800'000'000'000);
        ScopedAppConfig config(ScopedAppConfig::withPanel(PanelType::sspanelMetron));
        wireServiceHooks();
        runTask(m_tokens->saveSessionCookie("uid=1; key=k"));
        QVERIFY(runTask(TokenService::isLoggedInNow()));

        // An expired cookie is a lost session even beside a token left from another panel.
        runTask(m_tokens->saveToken("stray-token"));
        // The clock stands at 1,800,000,000,000 ms, which is 1,800,000,000 s; the cookie ends at
        // 1,799,992,800 s, two hours earlier.
        runTask(m_tokens->saveSessionCookie(QStringLiteral("uid=1; expire_in=%1").arg(1'800'000'000 - 7200)));
        QVERIFY(!runTask(TokenService::isLoggedInNow()));

        // Nothing is wired or saved again here: the same stored token now counts because the panel
        // type changed. Emptying it below ends the session, which shows that the token gave the
        // answer.
        config.set(ScopedAppConfig::withPanel(PanelType::v2board));
        QVERIFY(runTask(TokenService::isLoggedInNow()));
        runTask(m_tokens->saveToken(""));
        QVERIFY(!runTask(TokenService::isLoggedInNow()));
    }

    // Sign-out forgets the subscription (in memory at once, its stored copy right after) and the
    // PPanel states, after the session itself.
    void signOutClearsSubscriptionAndPanelStates() {
        wireServiceHooks();
        SubscriptionService subscriptions{SubscriptionPorts(), ExtraSubsPorts()};
        ScopedInstance<SubscriptionService> subscriptionServiceScope{&subscriptions};
        RecordingPanelState panel;
        ScopedInstance<PanelStatePort> panelStatePortScope{&panel};
        subscriptions.setCachedConfig(QStringLiteral("proxies: []"));
        for (const QString& key : kSubscriptionKeys)
            QVERIFY(runTask(SecureStorage::write(key, "stored")));
        runTask(m_tokens->saveToken("tok"));

        SessionCleanup steps = SessionCleanup::standard();
        int proxyStops = 0;
        // Only the proxy step is replaced; the other steps stay standard and are what this test
        // observes. AuthService is given the address of steps, so steps has to outlive it.
        steps.stopProxy = [&proxyStops]() -> QCoro::Task<> {
            ++proxyStops; // no core runs here
            co_return;
        };
        NetworkService network;
        UserApi userApi(&network, m_tokens.get(), *AppConfigService::instance());
        AuthService auth(m_tokens.get(), &userApi, &steps);
        runTask(auth.logout());
        QCOMPARE(proxyStops, 1);
        QVERIFY(!m_tokens->cachedToken());
        QVERIFY(!subscriptions.cachedConfig());
        QCOMPARE(panel.calls, QStringList({"subscriptionState", "siteConfig"}));
        // Polls for up to 5 s, because the stored copy may still be on its way out when logout has
        // returned.
        QTRY_COMPARE_WITH_TIMEOUT(storedSubscriptionKeys(), 0, 5000);
    }
    // The geodata mirrors follow the detected region.
    // Start-up hands the latency probe to the host's TCP-ping channel: a ping is answered there,
    // not by a socket of App's own.
    void pingGoesThroughTheHostChannel() {
        Engine engine;
        QList<QVariantMap> calls;
        MethodChannel host(engine.hostMessenger(), NativeTcpPing::kChannelName);
        host.setMethodCallHandler([&calls](const MethodCall& call, MethodChannel::ReplyFn reply) {
            calls << call.arguments.toMap();
            reply(call.method == QStringLiteral("tcpPing") ? MethodResponse::success(7)
                                                           : MethodResponse::notImplemented());
        });
        // Declared after the engine and the host channel, so it runs before they are destroyed,
        // also when a failed check leaves the test early. The static channel would otherwise
        // outlive the engine it talks through.
        const auto detach = qScopeGuard([] {
            NativeTcpPing::setChannel({});
            AppEngine::attach(nullptr, nullptr);
        });
        // No channel is set yet, so the answer is -2 and the handler is not called; the count of 1
        // further down includes only the ping after attachToHost.
        QCOMPARE(runTask(NativeTcpPing::tcpPing(QStringLiteral("127.0.0.1"), 9, 500)), -2);
        attachToHost(nullptr, engine.appMessenger());
        QCOMPARE(runTask(NativeTcpPing::tcpPing(QStringLiteral("127.0.0.1"), 9, 500)), 7);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(calls.first().value(QStringLiteral("port")).toInt(), 9);
        QCOMPARE(AppEngine::messenger(), engine.appMessenger());
        // The campus networks' reachability check asks the host too: a port App itself cannot reach
        // counts as reachable when the host's bound probe connects.
        const int closed = standin::freePort();
        QVERIFY(runTask(TcpReachability::instance()->isReachable(QStringLiteral("127.0.0.1"), closed)));
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last().value(QStringLiteral("port")).toInt(), closed);
    }

    void geodataMirrorsFollowTheRegion() {
        wireServiceHooks();
        m_prefs->setString("detected_user_region", "china");
        RegionDetector region(m_prefs.get());
        const QStringList urls{"https://github.com/x/geoip.dat", "https://cdn.jsdelivr.net/x/geoip.dat"};
        {
            ScopedInstance<RegionDetector> regionDetectorScope{&region};
            region.init();
            QCOMPARE(GeodataService::instance()->orderMirrors(urls).first(), urls.last());
        }
        // With the detector uninstalled the given order stands, github.com first. The region is
        // therefore looked up on each orderMirrors call, not fixed when the hooks are wired.
        QCOMPARE(GeodataService::instance()->orderMirrors(urls).first(), urls.first());
    }

private:
    // Declared after the objects they point to, so they are destroyed before them even if
    // cleanup() has not run.
    std::optional<ScopedInstance<SecureStorage>> m_secureStorageScope;
    std::optional<ScopedInstance<PreferenceStore>> m_preferenceStoreScope;
    std::optional<ScopedInstance<TokenService>> m_tokenServiceScope;
};

TELVO_TEST(StartupWiringTest)
#include "StartupWiringTest.moc"
