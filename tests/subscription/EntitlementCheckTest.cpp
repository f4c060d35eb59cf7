/*
 * Checks the verdicts of ProxySubscriptionChecker, its sspanel cookie rule and its periodic timer
 * without a panel, a session or a real timer behind them. A test fills the fields of
 * FakeEntitlement, passes bind() to a checker, runs the check to its end with runTask and compares
 * the result with what the ports recorded. The bound lambdas read those fields at call time, so a
 * field changed between two checks counts for the next one, and the fake has to outlive the
 * checker. ManualTicker hands the periodic callback to the test, which calls it as a tick.
 */
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "core/ProxySubscriptionChecker.h"

#include <QTest>

namespace {

// Milliseconds, while the cookie cases need seconds and divide by 1000. Plan expiry in verdicts()
// is built from the system clock instead.
const qint64 kNowMs = 1'800'000'000'000;

struct FakeEntitlement {
    bool signedIn = true;
    std::optional<User> user;
    bool throws = false;
    bool sspanel = false;
    std::optional<QString> cookie;
    QStringList announced;
    int userFetches = 0;

    // The captured this stays bound to the object bind() was called on, so a copy of the fake
    // would not steer the checker.
    EntitlementPorts bind() {
        EntitlementPorts p;
        p.isLoggedIn = [this]() -> QCoro::Task<bool> { co_return bool(signedIn); };
        p.refreshedUser = [this]() -> QCoro::Task<std::optional<User>> {
            ++userFetches;
            if (throws)
                throw std::runtime_error("panel unreachable");
            co_return std::optional<User>(user);
        };
        p.isSspanelMetron = [this] { return sspanel; };
        p.sessionCookie = [this] { return cookie; };
        p.nowMs = [] { return kNowMs; };
        p.announceTokenExpired = [this](const QString& m) { announced << m; };
        return p;
    }
};

// The test's clock for the periodic check: ticks when the test says so.
class ManualTicker : public CheckTicker {
public:
    // Pointers into the test's locals, because the checker takes over the ticker and the test
    // still has to see what happened to it.
    int* starts;
    int* period;
    std::function<void()>* tick;
    ManualTicker(int* s, int* p, std::function<void()>* t) : starts(s), period(p), tick(t) {}
    void start(int periodMs, std::function<void()> f) override {
        ++*starts;
        *period = periodMs;
        *tick = std::move(f);
    }
    void stop() override { *tick = nullptr; }
    // There is no separate flag: the ticker is active exactly while it holds a callback, which
    // stop() drops.
    bool isActive() const override { return bool(*tick); }
};

User userWith(std::optional<qint64> plan, std::optional<qint64> expiredAt, qint64 limit, qint64 used) {
    User u;
    u.planId = plan;
    u.expiredAt = expiredAt;
    u.transferEnable = limit;
    // All use goes on one counter, so used equal to limit, as in 100 of 100, is the case with
    // nothing left.
    u.u = used;
    u.d = 0;
    return u;
}

} // namespace

class EntitlementCheckTest : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data() {
        QTest::addColumn<int>("who"); // 0 current, 1 no plan, 2 expired, 3 no traffic
        QTest::addColumn<bool>("extraOnly");
        QTest::addColumn<QString>("message"); // empty: allowed
        QTest::newRow("current plan") << 0 << false << "";
        QTest::newRow("no plan") << 1 << false << "You have no plan yet, please buy a plan first";
        QTest::newRow("expired") << 2 << false << "Your plan has expired, please renew it";
        QTest::newRow("expired on extra nodes only") << 2 << true << "";
        QTest::newRow("traffic used up")
            << 3 << false << "Your traffic is used up, please buy more traffic or renew your plan";
    }
    void verdicts() {
        QFETCH(int, who);
        QFETCH(bool, extraOnly);
        QFETCH(QString, message);
        const qint64 future = QDateTime::currentSecsSinceEpoch() + 86400 * 30;
        const qint64 past = QDateTime::currentSecsSinceEpoch() - 86400;
        FakeEntitlement ports;
        const User users[] = {userWith(1, future, 100, 10), userWith(std::nullopt, future, 100, 0),
                              userWith(1, past, 100, 10), userWith(1, future, 100, 100)};
        ports.user = users[who];
        Subscription current;
        current.extraOnly = extraOnly;
        int failures = 0;
        ProxySubscriptionChecker checker([&] { ++failures; }, [&] { return current; }, ports.bind());
        const SubscriptionCheckResult r = runTask(checker.runCheck());
        QCOMPARE(r.allowed, message.isEmpty());
        QCOMPARE(r.message.value_or(QString()), message);
        QCOMPARE(failures, message.isEmpty() ? 0 : 1);
    }

    // Neither an exception from refreshedUser nor an empty user may lead to a refusal, so a panel
    // outage does not cut anyone off.
    void errsOnTheSideOfAllowing() {
        FakeEntitlement ports;
        ports.throws = true;
        ProxySubscriptionChecker checker([] {}, [] { return std::nullopt; }, ports.bind());
        QVERIFY(runTask(checker.checkSubscription()).allowed);
        ports.throws = false; // no user record
        QVERIFY(runTask(checker.checkSubscription()).allowed);
    }

    void sspanelCookie_data() {
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<bool>("expired");
        const qint64 now = kNowMs / 1000;
        // The cookie is refused once its time is more than an hour past: with now at 1800000000,
        // 1799996399 is refused and 1799996401 still passes.
        QTest::newRow("an hour and a second past") << QString("uid=1; expire_in=%1").arg(now - 3601) << true;
        QTest::newRow("within the hour") << QString("expire_in=%1; key=v").arg(now - 3599) << false;
        // Read as a time, 123456789 would be long past, and so would 1234567890, the first ten
        // digits of the value in the next row. Both rows stay allowed, so neither length counts as
        // a timestamp.
        QTest::newRow("nine digits") << "expire_in=123456789" << false;
        QTest::newRow("twelve digits") << "expire_in=123456789012" << false;
        QTest::newRow("none") << "uid=1" << false;
    }
    void sspanelCookie() {
        QFETCH(QString, cookie);
        QFETCH(bool, expired);
        FakeEntitlement ports;
        ports.signedIn = false;
        ports.sspanel = true;
        ports.cookie = cookie;
        ProxySubscriptionChecker checker([] {}, [] { return std::nullopt; }, ports.bind());
        const SubscriptionCheckResult r = runTask(checker.checkSubscription());
        QCOMPARE(r.allowed, !expired);
        QCOMPARE(ports.announced.size(), expired ? 1 : 0);
    }

    // Every 15 minutes; a restart replaces the timer; immediate false checks first at the tick.
    void periodicTimer() {
        FakeEntitlement ports;
        ports.user = userWith(1, std::nullopt, 0, 0);
        int starts = 0, period = 0;
        std::function<void()> tick;
        ProxySubscriptionChecker checker([] {}, [] { return std::nullopt; }, ports.bind(),
                                         std::make_unique<ManualTicker>(&starts, &period, &tick));
        checker.startPeriodicCheck(false);
        QCOMPARE(period, 15 * 60 * 1000);
        // Gives a check queued by mistake the chance to run, so that the zero on the next line
        // means something.
        QCoreApplication::processEvents();
        QCOMPARE(ports.userFetches, 0);
        tick();
        QTRY_COMPARE(ports.userFetches, 1);
        checker.startPeriodicCheck(true);
        QTRY_COMPARE(ports.userFetches, 2);
        QCOMPARE(starts, 2);
        QVERIFY(checker.hasTimer());
        checker.stopPeriodicCheck();
        QVERIFY(!checker.hasTimer());
    }
};

TELVO_TEST(EntitlementCheckTest)
#include "EntitlementCheckTest.moc"
