/*
 * Runs the account service through sign-in, registration, password reset, user refresh and
 * sign-out, and checks what callers get back as well as what remains in token storage, the cached
 * user and the emitted signals. The default cases talk to a fake panel owned by PanelFixture,
 * which records requests and can be scripted by path. The PPanel and SSPanel cases install a port
 * factory instead, and the ports it builds answer from static members. Those statics must be
 * filled before the service is called, because the test never holds the port object itself.
 */
#include "panel/PanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/DialectPorts.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("bob@example.com");
const QString kPassword = QStringLiteral("bobs-password");

// Dialect clients standing in for the PPanel and SSPanel back ends, scripted per test.
struct ScriptedPpanel : PpanelUserPort {
    // Both replies are dereferenced without a check, so a case must set the one it is going to
    // reach. They are static and keep their value into the next case.
    static inline std::optional<ApiResult<AuthToken>> reset;
    static inline std::optional<ApiResult<UserSubscribe>> user;
    QCoro::Task<ApiResult<AuthToken>> resetPassword(QString, QString, QString) override { co_return *reset; }
    QCoro::Task<ApiResult<UserSubscribe>> getSubscribeWithUser() override { co_return *user; }
};
struct ScriptedSspanel : SspanelAccountPort {
    static inline QString registeredName;
    static inline std::optional<User> user;
    QCoro::Task<SspanelAuthOutcome> login(QString, QString) override {
        // sspanelBranch looks for exactly this cookie text in the session cookie cache after
        // sign-in.
        co_return SspanelAuthOutcome{true, QStringLiteral("uid=1; key=k"), std::nullopt};
    }
    QCoro::Task<SspanelAuthOutcome> registerAccount(QString name, QString, QString, std::optional<QString>,
                                                    std::optional<QString>) override {
        // Kept so that a case can see which name the service chose when its caller gave only an
        // address and a password.
        registeredName = name;
        co_return SspanelAuthOutcome{true, QStringLiteral("uid=2"), std::nullopt};
    }
    QCoro::Task<SspanelUserOutcome> fetchUser() override {
        // The first field follows the script: with no user set, the outcome is a failure without a
        // user.
        co_return SspanelUserOutcome{bool(user), user, std::nullopt, false};
    }
};
// A PPanel client whose user requests each take the next scripted reply and wait until the test
// opens the gate.
struct GatedPpanel : PpanelUserPort {
    static inline int requests = 0;
    static inline QList<ApiResult<UserSubscribe>> replies;
    static inline std::shared_ptr<QPromise<void>> gate;
    // A promise can be finished only once, so a new gate is needed for every round. Call this
    // before the first request, since getSubscribeWithUser dereferences the gate.
    static void closeGate() {
        gate = std::make_shared<QPromise<void>>();
        gate->start();
    }
    QCoro::Task<ApiResult<UserSubscribe>> getSubscribeWithUser() override {
        ++requests;
        // The reply is taken before the wait, so replies go to requests in the order they were
        // made, not the order they resume. The list needs one entry per expected request, as
        // takeFirst() must not meet an empty list.
        const ApiResult<UserSubscribe> reply = replies.takeFirst();
        // The local future ties this request to the gate it met, even if closeGate() puts another
        // in place meanwhile.
        QFuture<void> released = gate->future();
        co_await released;
        co_return reply;
    }
};
} // namespace

class AuthServiceTest : public QObject {
    Q_OBJECT
private slots:
    // The texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    void cleanup() {
        dialects::setPpanelUserFactory({});
        dialects::setSspanelAccountFactory({});
    }

    void signInStoresTokenAndLoadsUser() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        LogCapture log;
        const AuthResult r = runTask(f.auth->login(kEmail, kPassword));
        QVERIFY(r.success);
        QVERIFY(!r.message);
        // The stored value must be the very token the fake panel handed out for this account.
        QCOMPARE(runTask(SecureStorage::read("secure_auth_data")).value_or(QString()),
                 f.panel.account(kEmail)->authData);
        QCOMPARE(f.auth->cachedUser()->email, kEmail);
        // Signing in loads the user by itself, with exactly one request.
        QCOMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 1);
        // Neither the password nor the token may show up in what was logged since the capture
        // began.
        QVERIFY(log.leaks({kPassword, f.panel.account(kEmail)->authData}).isEmpty());
    }

    // The screens follow the signed-in user through signals: a sign-in and a sign-out each flip the
    // signed-in state once, and every change of the user is announced.
    void signedInStateIsSignalled() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        QSignalSpy signedIn(f.auth.get(), &AuthService::signedInChanged);
        QSignalSpy user(f.auth.get(), &AuthService::currentUserChanged);
        QVERIFY(runTask(f.auth->login(kEmail, kPassword)).success);
        QCOMPARE(signedIn.count(), 1);
        QCOMPARE(signedIn.at(0).at(0).toBool(), true);
        QVERIFY(runTask(f.auth->getCurrentUser(true)));
        QCOMPARE(signedIn.count(), 1); // a refresh keeps the state
        runTask(f.auth->logout());
        QCOMPARE(signedIn.count(), 2);
        QCOMPARE(signedIn.at(1).at(0).toBool(), false);
        // Sign-in, forced refresh and sign-out add up to three announcements of the user, against
        // two flips of the signed-in state: the refresh accounts for the difference.
        QCOMPARE(user.count(), 3);
    }

    void signInFailures_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<QString>("message");
        // The three rows differ in where the text comes from: a reply without a token gets the
        // service's own wording, a refusal passes the panel's message through, and a dropped
        // connection becomes the general network text.
        QTest::newRow("no token") << TestResponse::json(R"({"data":{"is_admin":0}})")
                                  << QStringLiteral("登录失败：未获取到 Token");
        QTest::newRow("panel message")
            << TestResponse::json(R"({"message":"账号被封禁"})", 400) << QStringLiteral("账号被封禁");
        QTest::newRow("dropped") << TestResponse::dropped() << QStringLiteral("网络错误，请稍后重试");
    }
    void signInFailures() {
        QFETCH(TestResponse, reply);
        QFETCH(QString, message);
        PanelFixture f;
        f.panel.script("POST", "/api/v1/passport/auth/login", reply);
        const AuthResult r = runTask(f.auth->login(kEmail, kPassword));
        QVERIFY(!r.success);
        // An absent message turns into an empty string here, so the row fails with a readable
        // comparison instead of dereferencing nothing.
        QCOMPARE(r.message.value_or(QString()), message);
        // A failed sign-in must leave no trace: no stored token and no cached user.
        QVERIFY(!runTask(SecureStorage::read("secure_auth_data")));
        QVERIFY(!f.auth->cachedUser());
    }

    void registerAndReset() {
        PanelFixture f;
        QVERIFY(runTask(f.auth->registerAccount("carol@example.com", "carol-password", QString(), QString()))
                    .success);
        // With no invite code given, the field is left out of the request body altogether.
        QVERIFY(!f.lastBody("/api/v1/passport/auth/register").contains("invite_code"));
        // Registration also signs the new account in, so its user is cached without a separate
        // login.
        QCOMPARE(f.auth->cachedUser()->email, QStringLiteral("carol@example.com"));
        const AuthResult dup = runTask(f.auth->registerAccount("carol@example.com", "carol-password"));
        QCOMPARE(dup.message.value_or(QString()), QStringLiteral("邮箱已在系统中存在"));

        QVERIFY(
            runTask(f.auth->resetPassword("carol@example.com", f.panel.emailCode, "carol-new-pass")).success);
        QCOMPARE(runTask(f.auth->resetPassword("nobody@example.com", "1", "x")).message.value_or(QString()),
                 QStringLiteral("该邮箱不存在系统中"));
    }

    // Concurrent callers share one user request; forceRefresh joins a running one.
    void currentUserIsShared() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        TestResponse slow = TestResponse::json(
            QByteArray::fromStdString(Json{{"data", f.panel.account(kEmail)->user}}.dump()));
        // The delay keeps the first request open while the other two callers ask.
        slow.delayMs = 200;
        // The last argument limits the script to one request; later ones get the fake panel's
        // ordinary answer.
        f.panel.script("GET", "/api/v1/user/info", slow, 1);
        // The service comes in as a parameter because parameters are copied into the coroutine's
        // frame, while captures stay in the lambda object and are only valid as long as that
        // lives.
        auto three = [](AuthService* auth) -> QCoro::Task<int> {
            // A QCoro task starts running when it is called, so all three calls are under way
            // before the first co_await below.
            auto a = auth->getCurrentUser();
            auto b = auth->getCurrentUser();
            auto c = auth->getCurrentUser(true);
            const auto ua = co_await std::move(a);
            const auto ub = co_await std::move(b);
            const auto uc = co_await std::move(c);
            co_return int(ua && ub && uc && *ua == *ub && *ub == *uc);
        };
        QCOMPARE(runTask(three(f.auth.get())), 1);
        QCOMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 1);
        QVERIFY(runTask(f.auth->getCurrentUser())); // cached
        QCOMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 1);
        // No request is running now, so the forced refresh cannot join one and has to make the
        // second.
        QVERIFY(runTask(f.auth->getCurrentUser(true)));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/info").size(), 2);
    }

    void expiredSessionForgetsUser() {
        PanelFixture f(FakePanelFamily::v2board); // answers a lost session with 403
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        // Loads the user first, so that the expired session has something to forget.
        QVERIFY(runTask(f.auth->getCurrentUser()));
        f.panel.script("GET", "/api/v1/user/info",
                       TestResponse::json(R"({"message":"未登录或登陆已过期"})", 403), 1);
        LogCapture log;
        QVERIFY(!runTask(f.auth->getCurrentUser(true)));
        QVERIFY(!f.auth->cachedUser());
        QVERIFY(log.contains(
            "[AuthService] ⚠️ 用户信息接口返回 403（未登录或登陆已过期），广播 "
            "tokenExpired"));
        // The announcement and the clean-up may come after the call has returned, so these checks
        // keep the event loop turning for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(f.tokenExpiredCount() >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(f.proxyCleanups, 1, 5000); // the 403 ended the session once
    }

    void persistedUser() {
        PanelFixture f;
        User u = User::fromJson(Json{{"id", 5}, {"email", "p@example.com"}, {"balance", 100}});
        runTask(f.auth->persistUser(u));
        QVERIFY(runTask(f.auth->loadPersistedUser()) == u);
        // Text that does not parse must count as no user and be logged; the exception must not
        // reach the caller.
        runTask(SecureStorage::write("cached_user", "{not json"));
        LogCapture log;
        QVERIFY(!runTask(f.auth->loadPersistedUser()));
        QVERIFY(log.contains("[AuthService] loadPersistedUser 失败: "));
        runTask(f.auth->clearPersistedUser());
        // Reads the raw entry, because loadPersistedUser() would also give nothing for an entry
        // that is merely broken.
        QVERIFY(!runTask(SecureStorage::read("cached_user")));
    }

    void logoutGoesOnWhenProxyCleanupFails() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        QVERIFY(runTask(f.auth->login(kEmail, kPassword)).success);
        runTask(f.auth->persistUser(*f.auth->cachedUser()));
        QStringList order;
        f.cleanup.stopProxy = []() -> QCoro::Task<> {
            throw std::runtime_error("core busy");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of surfacing when the returned task is awaited.
            co_return;
        };
        f.cleanup.clearSubscriptionCache = [&] { order << "subscription"; };
        f.cleanup.clearPpanelSubscriptionState = [&]() -> QCoro::Task<> {
            order << "ppanelState";
            co_return;
        };
        f.cleanup.clearPpanelSiteConfig = [&] { order << "ppanelSite"; };
        LogCapture log;
        runTask(f.auth->logout());
        QVERIFY(log.contains("[AuthService] ProxyService cleanup failed: core busy"));
        QVERIFY(!runTask(f.tokens.isLoggedIn()));
        QVERIFY(!f.auth->cachedUser());
        QVERIFY(!runTask(SecureStorage::read("cached_user")));
        // All three later steps ran, in this order, although the proxy step before them threw.
        QCOMPARE(order, QStringList({"subscription", "ppanelState", "ppanelSite"}));
    }

    // A user that arrives after a sign-out belongs to the ended session: it does not come back,
    // and a fetch of the next session is a request of its own.
    void userAnsweredAfterSignOutIsDropped() {
        PanelFixture f;
        f.setPanelType(PanelType::ppanel);
        dialects::setPpanelUserFactory([] { return std::make_unique<GatedPpanel>(); });
        GatedPpanel::requests = 0;
        const User before = User::fromJson(Json{{"email", "old@example.com"}});
        const User after = User::fromJson(Json{{"email", "new@example.com"}});
        // The held request of the first session takes the old user, the request after the second
        // sign-in takes the new one.
        GatedPpanel::replies = {ApiResult<UserSubscribe>::success({before, SubscribeInfo()}),
                                ApiResult<UserSubscribe>::success({after, SubscribeInfo()})};
        GatedPpanel::closeGate();
        auto signOutAndInAgain = [](PanelFixture& f) -> QCoro::Task<QList<std::optional<User>>> {
            // Saving a token directly opens a session without a login, which would fetch a user
            // and use up a reply.
            co_await f.tokens.saveToken("first-session");
            // Runs up to the closed gate and stays there while the sign-out goes through.
            QCoro::Task<std::optional<User>> late = f.auth->getCurrentUser();
            co_await f.auth->logout();
            co_await f.tokens.saveToken("second-session");
            QCoro::Task<std::optional<User>> fresh = f.auth->getCurrentUser();
            // Opens the gate for both requests at once, so the late answer arrives when the second
            // session is already active.
            GatedPpanel::gate->finish();
            const std::optional<User> lateUser = co_await std::move(late);
            const std::optional<User> freshUser = co_await std::move(fresh);
            co_return QList<std::optional<User>>{lateUser, freshUser};
        };
        const auto users = runTask(signOutAndInAgain(f));
        // Two requests show that the second fetch did not join the one left over from the first
        // session.
        QCOMPARE(GatedPpanel::requests, 2);
        QVERIFY(!users[0]);
        QVERIFY(users[1] == after);
        QVERIFY(f.auth->cachedUser() == after);
    }

    void sspanelBranch() {
        PanelFixture f;
        f.setPanelType(PanelType::sspanelMetron);
        dialects::setSspanelAccountFactory([] { return std::make_unique<ScriptedSspanel>(); });
        QVERIFY(runTask(f.auth->login(kEmail, kPassword)).success);
        QCOMPARE(f.tokens.cachedSessionCookie().value_or(QString()), QStringLiteral("uid=1; key=k"));
        QVERIFY(!f.auth->cachedUser()); // fetched later, not at sign-in
        ScriptedSspanel::user = User::fromJson(Json{{"email", kEmail.toStdString()}});
        QCOMPARE(runTask(f.auth->getCurrentUser())->email, kEmail);
        QVERIFY(runTask(f.auth->registerAccount("dave@example.com", "pw")).success);
        QCOMPARE(ScriptedSspanel::registeredName, QStringLiteral("dave"));
        // Everything went through the port; the fake HTTP panel saw no request.
        QVERIFY(f.panel.server().requests().isEmpty());
    }

    void ppanelBranch() {
        PanelFixture f;
        f.setPanelType(PanelType::ppanel);
        dialects::setPpanelUserFactory([] { return std::make_unique<ScriptedPpanel>(); });
        const User user = User::fromJson(Json{{"email", kEmail.toStdString()}});
        ScriptedPpanel::user = ApiResult<UserSubscribe>::success({user, SubscribeInfo()});
        ScriptedPpanel::reset = ApiResult<AuthToken>::success({"pp-token"});
        QVERIFY(runTask(f.auth->resetPassword(kEmail, "1", "new")).success);
        // A successful reset signs the user in: the token from the reply is cached and the user is
        // loaded through the same port.
        QCOMPARE(f.tokens.cachedToken().value_or(QString()), QStringLiteral("pp-token"));
        QVERIFY(f.auth->cachedUser());

        // A lost PPanel session announces itself but keeps the user until sign-out.
        ScriptedPpanel::user = ApiResult<UserSubscribe>::failure("expired", 401);
        QVERIFY(!runTask(f.auth->fetchUser()));
        QVERIFY(f.auth->cachedUser());
        QCOMPARE(f.tokenExpiredCount(), 1);
        ScriptedPpanel::reset = ApiResult<AuthToken>::success({QString()});
        // Clears the token from the first reset, so that one found afterwards could only come from
        // the second.
        runTask(f.tokens.clearToken());
        QVERIFY(runTask(f.auth->resetPassword(kEmail, "1", "new")).success);
        QVERIFY(!f.tokens.cachedToken());
    }

private:
    // Optional, so that the locale's scope begins in initTestCase() and ends in cleanupTestCase()
    // rather than with the test object.
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(AuthServiceTest)
#include "AuthServiceTest.moc"
