/*
 * Runs UserProvider against the fixtures' scripted panels and checks the user it holds in memory,
 * the copy it keeps in SecureStorage under mirrorKeys(), and what is left of both after a sign-out
 * or a refused session. The ports structs start from the application's own calls and replace a few
 * of them, so a test can steer a request to the fixture's client or hold its reply at a gate. The
 * usual path is account, sign-in, ports, provider, then fetchUserInfo() run to its end by
 * runTask(). The stored copy is written apart from the fetch, so tests wait for mirrorIdle()
 * before they read it.
 */
#include "auth/UserProvider.h"
#include "auth/AuthService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "panel/PanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/LogCapture.h"
#include "support/OfflineAccount.h"
#include "support/OwnPanel.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("amy@example.com");
const QString kPassword = QStringLiteral("amys-password");
// The LL makes the product 64-bit: 100 * kGiB is 107374182400, far beyond a 32-bit int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// The token-style panel calls of the fixture's client; an optional gate holds the user-info reply
// until the test opens it.
struct FixturePorts : private OwnPanel, UserProviderPorts {
    // Borrowed from the fixture, and must be set before a call that uses it. sspanelSessionLoss
    // and derivedAnswersWithoutUser leave it null because they never reach those calls.
    UserApi* api = nullptr;
    // Null lets replies through at once; closeGate() makes the next user-info reply wait.
    std::shared_ptr<QPromise<void>> gate;
    // Read when the provider asks, so a test can fill it after construction. Empty stands for an
    // account nobody chose to remember.
    std::optional<SavedCredentials> saved;

    // OwnPanel is the first base, so it is constructed before appUserPorts() runs. Calls not
    // replaced here, the SSPanel ones among them, stay as the application makes them.
    FixturePorts() : UserProviderPorts(appUserPorts()) {
        isFeatureEnabled = [](PanelFeature) { return true; };
        getUserInfo = [this] { return gatedUserInfo(); };
        getUserWithSubscribe = [this] { return api->getUserWithSubscribe(); };
        getCommConfig = [this] { return api->getCommConfig(); };
        // A coroutine lambda reaches its capture through the closure object, so the closure has to
        // outlive the task. The port holds it, and tests declare their ports before the provider.
        savedCredentials = [this]() -> QCoro::Task<std::optional<SavedCredentials>> { co_return saved; };
    }
    // The lambdas hold this, so a copy would go on calling into the original object.
    FixturePorts(const FixturePorts&) = delete;
    // The request goes out first and the finished reply is then held back. That order lets a test
    // see the request arrive, sign out, and release a reply that was a success when it was made.
    QCoro::Task<ApiResult<User>> gatedUserInfo() {
        const ApiResult<User> reply = co_await api->getUserInfo();
        if (gate) {
            QFuture<void> released = gate->future();
            co_await released;
        }
        co_return reply;
    }
    void closeGate() {
        // A promise that is started but not finished keeps its future pending, which is what
        // suspends gatedUserInfo() until the test calls gate->finish().
        gate = std::make_shared<QPromise<void>>();
        gate->start();
    }
};

// The SSPanel-Metron calls as the application makes them, with a gate that holds the shop list
// until the test opens it.
struct GatedShopPorts : private OwnPanel, UserProviderPorts {
    // Closed from construction, unlike the gate in FixturePorts: a test that reaches the shop list
    // must call finish() or the refresh stays suspended.
    std::shared_ptr<QPromise<void>> gate = [] {
        auto p = std::make_shared<QPromise<void>>();
        p->start();
        return p;
    }();
    GatedShopPorts() : UserProviderPorts(appUserPorts()) {
        sspanelShops = [this] { return gatedShops(); };
    }
    GatedShopPorts(const GatedShopPorts&) = delete;
    QCoro::Task<SspanelResult<QList<SspanelShop>>> gatedShops() {
        // Takes a new set of application ports, since this object's own sspanelShops now leads
        // back to this method and would recurse.
        SspanelResult<QList<SspanelShop>> shops = co_await appUserPorts().sspanelShops();
        QFuture<void> released = gate->future();
        co_await released;
        co_return shops;
    }
};

// Keys with no stored value are left out, so an empty map means nothing is stored, and contains()
// tells an absent key from a stored "0".
QMap<QString, QString> mirror() {
    QMap<QString, QString> out;
    for (const QString& key : UserProvider::mirrorKeys()) {
        if (const auto v = runTask(SecureStorage::read(key)))
            out.insert(key, *v);
    }
    return out;
}
} // namespace

// Tests that need a provider build it after its ports, auth service and tokens, so it is destroyed
// before the objects it points to.
class UserProviderTest : public QObject {
    Q_OBJECT
private slots:
    // The user-info user with the subscribe reply's traffic and link; the plan name from the
    // subscription information; the device report's copy written key by key.
    void refreshMergesTheThreeReplies() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        FakeTokenPanel::Doc info = f.panel.account(kEmail)->user;
        // info is a copy of the account's document, so these edits reach the scripted user-info
        // reply alone. The two replies now disagree on purpose: 5 GiB against 100 GiB of traffic,
        // and a null uuid against a real one.
        info["transfer_enable"] = 5 * kGiB;
        info["uuid"] = nullptr;
        f.panel.script(
            "GET", "/api/v1/user/info",
            TestResponse::json(QByteArray::fromStdString(FakeTokenPanel::Doc{{"data", info}}.dump())));
        FixturePorts ports;
        ports.api = f.api.get();
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        QSignalSpy changed(&provider, &UserProvider::changed);
        LogCapture log;

        // Two screens ask at once: one set of requests, both complete together.
        QCoro::Task<> first = provider.fetchUserInfo();
        // A QCoro task starts when it is called, not when it is awaited, so the first refresh is
        // already under way here and the second call joins it.
        QCoro::Task<> second = provider.fetchUserInfo();
        runTask(std::move(first));
        runTask(std::move(second));
        QVERIFY(log.contains("[UserProvider] fetchUserInfo 已在进行中，复用现有请求"));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 1);
        QCOMPARE(f.panel.requestsTo("/api/v1/user/getSubscribe").size(), 1);

        const User user = *provider.user();
        QCOMPARE(user.transferEnable, 100 * kGiB); // the subscribe reply wins
        // value_or(-1) turns a missing number into a plain mismatch instead of reading an empty
        // optional.
        QCOMPARE(user.u.value_or(-1), 4 * kGiB);
        QVERIFY(user.subscribeUrl && user.subscribeUrl->contains("token="));
        QVERIFY(user.uuid); // absent in user info: taken from the subscribe reply
        QCOMPARE(user.balance.value_or(-1), qint64(1250));
        QVERIFY(provider.planName());
        QVERIFY(!provider.hasNetworkError());
        QVERIFY(!provider.isLoading());
        // A lower bound, so extra notifications during a refresh do not break the test.
        QVERIFY(changed.count() >= 2);
        QVERIFY(provider.subscriptionStatus() == SubscriptionStatus::valid);
        QVERIFY(provider.showNewPeriod());

        runTask(provider.mirrorIdle());
        const auto keys = mirror();
        QCOMPARE(keys.value("orvane.user.email"), kEmail);
        QCOMPARE(keys.value("orvane.user.plan_id"), QStringLiteral("1"));
        QCOMPARE(keys.value("orvane.user.plan_name"), *provider.planName());
        QCOMPARE(keys.value("orvane.user.balance"), QStringLiteral("1250"));
        QCOMPARE(keys.value("orvane.user.used_traffic"), QString::number(10 * kGiB));
        // The stored total follows the merged user: 100 GiB from the subscribe reply, not the 5
        // GiB scripted in user info.
        QCOMPARE(keys.value("orvane.user.total_traffic"), QString::number(100 * kGiB));
    }

    // Zero is a real balance and is stored as "0", whereas a zero plan id and zero used traffic
    // count as absent and leave no key.
    void mirrorZeroesAndAbsences() {
        PanelFixture f;
        FakeTokenPanel::Account& a = f.panel.addAccount(kEmail, kPassword);
        a.user["balance"] = 0;
        a.user["plan_id"] = 0;
        a.user["u"] = 0;
        a.user["d"] = 0;
        f.signIn(kEmail);
        FixturePorts ports;
        ports.api = f.api.get();
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        // An earlier value is planted so the check below proves that the key is removed, not
        // merely left unwritten.
        runTask(SecureStorage::write("orvane.user.plan_id", "7"));
        runTask(provider.fetchUserInfo());
        runTask(provider.mirrorIdle());
        const auto keys = mirror();
        QCOMPARE(keys.value("orvane.user.balance"), QStringLiteral("0"));
        QVERIFY(!keys.contains("orvane.user.plan_id"));
        QVERIFY(!keys.contains("orvane.user.used_traffic"));
        QVERIFY(!provider.planName()); // no plan: no name
        QVERIFY(provider.subscriptionStatus() == SubscriptionStatus::none);
    }

    void sessionLoss_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("401 loses the session") << 401 << true;
        QTest::newRow("403 loses the session") << 403 << true;
        QTest::newRow("500 keeps the user") << 500 << false;
    }
    // A first, successful refresh gives the test something to lose; the second one is answered
    // with the row's status. A refused session is reported through the error message and not as a
    // network error, while a 500 sets both and keeps user and copy.
    void sessionLoss() {
        QFETCH(int, status);
        QFETCH(bool, signedOut);
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        FixturePorts ports;
        ports.api = f.api.get();
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        runTask(provider.fetchUserInfo());
        QVERIFY(provider.user());
        // Puts the user under "cached_user", so that its absence after a 401 or 403 shows a real
        // removal.
        runTask(f.auth->persistUser(*provider.user()));
        runTask(provider.mirrorIdle());

        f.panel.script("GET", "/api/v1/user/info", TestResponse::json("{\"message\":\"no way\"}", status));
        runTask(provider.fetchUserInfo());
        runTask(provider.mirrorIdle());
        QCOMPARE(!provider.user(), signedOut);
        QCOMPARE(provider.hasNetworkError(), !signedOut);
        QVERIFY(provider.errorMessage());
        if (signedOut) {
            // Accepts either form of a cleared token, a missing value or an empty string.
            QVERIFY(!runTask(f.tokens.getToken()).value_or(QString()).size());
            QVERIFY(!runTask(SecureStorage::read("cached_user")));
            QVERIFY(mirror().isEmpty());
        } else {
            QCOMPARE(mirror().value("orvane.user.email"), kEmail);
        }
    }

    // A sign-out while the user request is out: the late reply puts no user back, in memory or in
    // the device report's copy.
    void signOutDuringRefreshLeavesNoUser() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        FixturePorts ports;
        ports.api = f.api.get();
        ports.closeGate();
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        QCoro::Task<> refresh = provider.fetchUserInfo();
        // Runs the event loop until the request has reached the panel. Without this wait the
        // sign-out could come before the request and the late reply would not be tested.
        QTRY_COMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 1);
        runTask(provider.logout());
        // Must come before waiting on refresh, which cannot finish while its reply is held.
        ports.gate->finish();
        runTask(std::move(refresh));
        runTask(provider.mirrorIdle());
        QVERIFY(!provider.user());
        QVERIFY(mirror().isEmpty());
    }

    // The copy is written one run after another; a sign-out right after a change leaves no key.
    void mirrorIsNotRewrittenAfterSignOut() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        FixturePorts ports;
        ports.api = f.api.get();
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        runTask(provider.fetchUserInfo()); // starts a mirror run that is still writing
        // No mirrorIdle() in between: the sign-out has to overlap the run that is still writing,
        // and a wait here would take away the case under test.
        runTask(provider.logout());
        runTask(provider.mirrorIdle());
        QVERIFY(mirror().isEmpty());
        QVERIFY(!provider.signedIn());
    }

    // The subscribe reply names no plan: its name comes from the shop's plan list.
    void planNameFromTheShopList() {
        PanelFixture f;
        FakeTokenPanel::Account& a = f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        f.panel.script("GET", "/api/v1/user/getSubscribe",
                       TestResponse::json(QByteArray::fromStdString(FakeTokenPanel::Doc{
                           {"data",
                            {{"plan_id", 1},
                             {"token", a.subscriptionToken.toStdString()},
                             {"u", 0},
                             {"d", 0},
                             {"transfer_enable", 100 * kGiB},
                             {"plan", nullptr},
                             {"subscribe_url",
                              "https://sub.example.com/s"}}}}.dump())));
        // Declared before the ports and the provider because fetchPlans captures it by reference.
        ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
        FixturePorts ports;
        ports.api = f.api.get();
        ports.fetchPlans = [&registry] { return registry.planApi().fetchPlans(); };
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        runTask(provider.fetchUserInfo());
        QCOMPARE(f.panel.requestsTo("/api/v1/user/plan/fetch").size(), 1);
        // Relies on the first plan of the fixture's panel being the one with id 1, the plan_id
        // scripted above.
        QCOMPARE(provider.planName().value_or(QString()),
                 QString::fromStdString(f.panel.plans()[0].value("name", "")));
    }

    // A sign-out while the SSPanel-Metron shop list is read for the plan's name: nothing of that
    // user comes back, in memory or in the stored copy.
    void sspanelSignOutWhileNamingThePlan() {
        SspanelFixture f;
        FakeSspanelServer::Account& a = f.panel.addAccount(kEmail, kPassword);
        a.userClass = 2;
        f.signIn(kEmail);
        AuthService auth(&f.tokens, f.userApi.get());
        // Declared after auth, so the scope ends while the service still exists.
        ScopedInstance<AuthService> authServiceScope{&auth};
        GatedShopPorts ports;
        UserProvider provider(&ports, &auth, &f.tokens);
        QCoro::Task<> refresh = provider.fetchUserInfo();
        // Once the shop list is requested the user has already been read, so the sign-out below
        // lands between reading the user and naming the plan.
        QTRY_COMPARE(f.panel.requestsTo("/getusershops").size(), 1);
        runTask(provider.logout());
        ports.gate->finish();
        runTask(std::move(refresh));
        QVERIFY(!provider.user());
        QVERIFY(!provider.planName());
        QVERIFY(!runTask(SecureStorage::read(QStringLiteral("cached_user"))));
    }

    // userReads includes the first good refresh: 1 good + 1 refused = 2, and a successful silent
    // sign-in adds one more read for 3. The hard row has remembered credentials too, which shows
    // that they are not used there.
    void sspanelSessionLoss_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("userReads");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("soft, remembered: one silent sign-in, read again")
            << QByteArray("{\"ret\":0}") << true << true << 3 << "[UserProvider] ✅ 静默重登成功";
        QTest::newRow("soft, nothing remembered: user kept")
            << QByteArray("{\"ret\":0}") << false << true << 2 << "[UserProvider] 无已保存凭据，跳过静默重登";
        QTest::newRow("hard: signed out") << QByteArray("{\"ret\":-1}") << true << false << 2
                                          << "[UserProvider] SSPanel 硬失效，清理本地状态并跳登录";
    }
    void sspanelSessionLoss() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, remembered);
        QFETCH(bool, signedIn);
        QFETCH(int, userReads);
        QFETCH(QString, logLine);
        SspanelFixture f;
        FakeSspanelServer::Account& a = f.panel.addAccount(kEmail, kPassword);
        a.userClass = 2;
        f.signIn(kEmail);
        AuthService auth(&f.tokens, f.userApi.get());
        ScopedInstance<AuthService> authServiceScope{&auth};
        FixturePorts ports;
        if (remembered)
            ports.saved = SavedCredentials{kEmail, kPassword};
        UserProvider provider(&ports, &auth, &f.tokens);
        runTask(provider.fetchUserInfo());
        QVERIFY(provider.user());
        QCOMPARE(provider.user()->email, kEmail);
        // The account's class, 2, comes out as the plan id.
        QCOMPARE(provider.user()->planId.value_or(0), qint64(2));
        QVERIFY(provider.planName());

        LogCapture log;
        // The refusal is scripted for one request, so the read after a silent sign-in gets the
        // account's normal reply.
        f.panel.script("GET", "/getuserinfo", TestResponse::json(reply), 1);
        runTask(provider.fetchUserInfo());
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        QCOMPARE(provider.signedIn(), signedIn);
        QCOMPARE(f.panel.requestsTo("/getuserinfo").size(), userReads);
        // Counts POST requests alone, so loading the sign-in page is not taken for a sign-in. The
        // fixture's own signIn() adds none, which is why rows without a silent sign-in expect 0.
        int signIns = 0;
        for (const auto& r : f.panel.requestsTo("/auth/login"))
            signIns += r.method == "POST" ? 1 : 0;
        QCOMPARE(signIns, userReads == 3 ? 1 : 0);
        // True just for the soft loss with nothing remembered: the user stays, but the refresh did
        // not succeed.
        QCOMPARE(provider.hasNetworkError(), signedIn && userReads == 2);
    }

    void planNameEndings_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("月付") << "高级月付"
                              << "高级";
        // The two-character ending goes as a whole: 标准季付 becomes 标准.
        QTest::newRow("季付 before 季") << "标准季付"
                                        << "标准";
        // A name that is nothing but an ending is kept, since stripping it would leave an empty
        // name.
        QTest::newRow("alone stays") << "年"
                                     << "年";
        QTest::newRow("no ending") << "Pro"
                                   << "Pro";
    }
    void planNameEndings() {
        QFETCH(QString, name);
        QFETCH(QString, stripped);
        QCOMPARE(UserProvider::stripPeriodSuffix(name), stripped);
    }

    // Nothing is fetched here, so the answers must hold with no user at all: the ratio is 0.0
    // although there is no total to divide by, and the expiry text is compared with the current
    // language's message rather than a fixed string.
    void derivedAnswersWithoutUser() {
        FixturePorts ports;
        OfflineAccount account;
        UserProvider provider(&ports, &account.auth, &account.tokens);
        QCOMPARE(provider.usedTrafficText(), QStringLiteral("0 B"));
        QCOMPARE(provider.usedRatio(), 0.0);
        QVERIFY(provider.subscriptionStatus() == SubscriptionStatus::none);
        QVERIFY(!provider.isSubscriptionUsable());
        QCOMPARE(provider.expiryDateText(), currentMessages().noExpiry());
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is defined in a .cpp file.
TELVO_TEST(UserProviderTest)
#include "UserProviderTest.moc"
