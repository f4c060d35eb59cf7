/*
 * Exercises TokenService and SavedCredentials against a real SecureStorage file and preference
 * file in a temporary directory. Session data moves from plain preference keys to secure ones, and
 * the tests follow it through migration, login checks, header building and sign-out, including a
 * store that cannot be written. init() and cleanup() run around each test function and data row,
 * so no row sees what another stored. Some checks read the secure store directly through stored(),
 * to see what was kept there and not just what the service holds.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "storage/SavedCredentials.h"
#include "storage/SecureStorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Each test gets its own secure store file and preference file.
class TokenServiceTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecureStorage> m_store;
    std::unique_ptr<PreferenceStore> m_prefs;

    // The old scope ends before m_store is replaced; otherwise the installed instance would point
    // at a freed store during the swap.
    void useStore(const QString& path) {
        m_secureStorageScope.reset();
        m_store = std::make_unique<SecureStorage>(path);
        m_secureStorageScope.emplace(m_store.get());
    }
    // A store whose file can never be written: its directory is a plain file.
    void useUnwritableStore() {
        // A path below a plain file can be neither created nor opened, whatever rights the test
        // runs with, so this also holds for root.
        QFile blocker(m_dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        useStore(m_dir->filePath("blocker/store.dat"));
    }
    static std::optional<QString> stored(const QString& key) { return runTask(SecureStorage::read(key)); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        useStore(m_dir->filePath("secure.dat"));
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath("prefs.ini"));
        m_preferenceStoreScope.emplace(m_prefs.get());
    }
    // The scopes go first, while the objects they point to still exist. The directory goes last
    // because both stores have their files in it.
    void cleanup() {
        m_secureStorageScope.reset();
        m_preferenceStoreScope.reset();
        m_store.reset();
        m_prefs.reset();
        m_dir.reset();
    }

    // A full init() moves both values to their secure keys, removes the plain ones and may log the
    // steps but not the values themselves.
    void migratesLegacyToken() {
        m_prefs->setString("auth_data", "legacy-token");
        m_prefs->setString("sspanel_session_cookie", "uid=1; key=k");
        m_prefs->setInt("user_id", 42);
        LogCapture log;
        TokenService service;
        runTask(service.init());
        QCOMPARE(stored("secure_auth_data").value_or(QString()), QStringLiteral("legacy-token"));
        QCOMPARE(stored("secure_sspanel_session_cookie").value_or(QString()), QStringLiteral("uid=1; key=k"));
        QVERIFY(!m_prefs->contains("auth_data"));
        QVERIFY(!m_prefs->contains("sspanel_session_cookie"));
        QVERIFY(runTask(service.isLoggedIn()));
        QVERIFY(log.contains("[TokenService] ✅ Token 已迁移到安全存储"));
        QVERIFY(log.contains("[TokenService] 🗑️ 已删除旧的明文 SSPanel cookie"));
        QVERIFY(log.contains("[TokenService] init: hasToken=true, hasUserId=true"));
        QVERIFY(log.leaks({"legacy-token", "key=k"}).isEmpty());
    }

    // With a token already in the secure store, the legacy one is deleted and not copied over it.
    void secureTokenWinsOverLegacy() {
        QVERIFY(runTask(SecureStorage::write("secure_auth_data", "new-token")));
        m_prefs->setString("auth_data", "old-token");
        TokenService service;
        runTask(service.init());
        QCOMPARE(runTask(service.getToken()).value_or(QString()), QStringLiteral("new-token"));
        QVERIFY(!m_prefs->contains("auth_data"));
    }

    // The plain copy must survive until the secure copy is on disk.
    void failedWriteKeepsLegacyCopy() {
        useUnwritableStore();
        m_prefs->setString("auth_data", "legacy-token");
        m_prefs->setString("sspanel_session_cookie", "uid=1");
        LogCapture log;
        TokenService service;
        // Calls the migration step on its own, so the outcome depends on the failed write and on
        // nothing else init() does.
        runTask(service.migrateLegacyKeys(*m_prefs));
        QCOMPARE(m_prefs->getString("auth_data").value_or(QString()), QStringLiteral("legacy-token"));
        QCOMPARE(m_prefs->getString("sspanel_session_cookie").value_or(QString()), QStringLiteral("uid=1"));
        QVERIFY(log.contains("[TokenService] ❌ Token 迁移写入失败，保留旧数据: "));
        // After the token write fails, the cookie migration is not even begun, so both plain
        // values stay as they were.
        QVERIFY(!log.contains("SSPanel cookie，正在迁移"));
    }

    void cookieExpiry_data() {
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<bool>("loggedIn");
        // In seconds, while the fake clock below is set in milliseconds; both name the same
        // moment.
        const qint64 now = 1'800'000'000;
        // An expiry 1800 s in the past still counts as logged in, and one 7200 s in the past does
        // not, so the grace allowed lies between those two.
        QTest::newRow("30 min past") << QStringLiteral("uid=1; expire_in=%1; key=k").arg(now - 1800) << true;
        QTest::newRow("2 h past") << QStringLiteral("uid=1; expire_in=%1").arg(now - 7200) << false;
        QTest::newRow("first pair, past") << QStringLiteral("expire_in=%1;uid=1").arg(now - 7200) << false;
        QTest::newRow("no expire_in") << QStringLiteral("uid=1; key=k") << true;
        // Read as seconds, 123456789 is in 1973 and would end the session if it were honoured. A
        // value of this length is ignored, so the cookie counts as having no expiry.
        QTest::newRow("9 digits") << QStringLiteral("uid=1; expire_in=123456789") << true;
        // The first ten digits, 1234567890, would be a moment in 2009. Matching them out of the
        // longer number would wrongly give false.
        QTest::newRow("12 digits") << QStringLiteral("uid=1; expire_in=123456789012") << true;
        // The name must stand alone. Matching the tail of x_expire_in would find a time two hours
        // past and log the user out.
        QTest::newRow("glued to another name") << QStringLiteral("x_expire_in=%1").arg(now - 7200) << true;
        QTest::newRow("empty") << QString() << false;
    }
    void cookieExpiry() {
        QFETCH(QString, cookie);
        QFETCH(bool, loggedIn);
        FakeClock clock(1'800'000'000'000);
        TokenService service;
        // No token is saved here, so with the probe answering true the login state rests on the
        // cookie alone.
        service.setSspanelMetronProbe([] { return true; });
        runTask(service.saveSessionCookie(cookie));
        QCOMPARE(runTask(service.isLoggedIn()), loggedIn);
    }

    void authHeaders() {
        TokenService service;
        QVERIFY(runTask(service.authHeaders()).isEmpty());
        // An empty token is treated like no token: it gives no header and no login.
        runTask(service.saveToken(""));
        QVERIFY(runTask(service.authHeaders()).isEmpty());
        QVERIFY(!runTask(service.isLoggedIn()));
        runTask(service.saveToken("Bearer abc"));
        const auto headers = runTask(service.authHeaders());
        QCOMPARE(headers.size(), 1);
        // The stored text is sent as it is. The service adds no "Bearer " of its own, which would
        // double the prefix here.
        QCOMPARE(headers.value("Authorization"), QStringLiteral("Bearer abc"));
        // Reading the token leaves the held copy intact.
        QCOMPARE(runTask(service.getToken()).value_or(QString()), QStringLiteral("Bearer abc"));
        QCOMPARE(service.cachedToken().value_or(QString()), QStringLiteral("Bearer abc"));

        // A second service reads what the first one stored.
        TokenService other;
        QCOMPARE(runTask(other.getToken()).value_or(QString()), QStringLiteral("Bearer abc"));
        // Asked twice so that the load from the store and a read following it are both shown to
        // give the token.
        QCOMPARE(runTask(other.getToken()).value_or(QString()), QStringLiteral("Bearer abc"));
    }

    void clearTokenForgetsEverything() {
        m_prefs->setInt("user_id", 9);
        m_prefs->setString("auth_data", "t");
        m_prefs->setString("sspanel_session_cookie", "c");
        TokenService service;
        runTask(service.saveToken("tok"));
        runTask(service.saveSessionCookie("uid=1"));
        runTask(service.clearToken());
        QVERIFY(!runTask(service.isLoggedIn()));
        // With the probe now true a surviving cookie could count as a login, so the check is
        // repeated to show that the cookie is gone as well.
        service.setSspanelMetronProbe([] { return true; });
        QVERIFY(!runTask(service.isLoggedIn()));
        QVERIFY(!stored("secure_auth_data"));
        QVERIFY(!stored("secure_sspanel_session_cookie"));
        for (const char* key : {"user_id", "auth_data", "sspanel_session_cookie"})
            QVERIFY(!m_prefs->contains(key));
    }

    void clearTokenReportsAStoreThatCannotBeRewritten() {
        useUnwritableStore();
        TokenService service;
        runTask(service.saveToken("tok"));
        // saveToken() lets the failed write pass, but clearToken() must report it, since the
        // caller would otherwise believe the stored token had been removed.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(service.clearToken()));
        QVERIFY(!service.cachedToken()); // signed out for this run all the same
    }

    void savedCredentials_data() {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("found");
        QTest::newRow("remembered") << true << "a@b.c"
                                    << "pw" << true;
        QTest::newRow("not remembered") << false << "a@b.c"
                                        << "pw" << false;
        QTest::newRow("empty password") << true << "a@b.c"
                                        << "" << false;
        QTest::newRow("no email") << true << ""
                                  << "pw" << false;
    }
    void savedCredentials() {
        QFETCH(bool, remember);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, found);
        // The flag is left unset and not stored as false, so the "not remembered" row tests what
        // an absent preference means.
        if (remember)
            m_prefs->setBool("remember_password", true);
        // The "no email" row leaves the key out altogether, while an empty password is really
        // written as empty text. Both count as nothing saved.
        if (!email.isEmpty())
            runTask(SecureStorage::write("secure_saved_email", email));
        runTask(SecureStorage::write("secure_saved_password", password));
        const auto creds = runTask(SavedCredentials::load());
        QCOMPARE(creds.has_value(), found);
        // load() returns an empty optional for the other rows, so it may be dereferenced only
        // here.
        if (found) {
            QCOMPARE(creds->email, email);
            QCOMPARE(creds->password, password);
        }
    }

private:
    // Declared after the stores so that these are destroyed before them, even when cleanup() has
    // not emptied them.
    std::optional<ScopedInstance<PreferenceStore>> m_preferenceStoreScope;
    std::optional<ScopedInstance<SecureStorage>> m_secureStorageScope;
};

TELVO_TEST(TokenServiceTest)
#include "TokenServiceTest.moc"
