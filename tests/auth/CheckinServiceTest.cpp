/*
 * Checks which check-in answers mark the day as done, which account the mark belongs to, and that
 * a marked day is answered without asking the panel again. Desk supplies the store, the date and
 * the account in memory, and scripted() joins it to check-in calls that return a chosen reply and
 * count themselves. Several services built over one Desk act as successive runs of the app,
 * because only the store carries over between them. The last two cases put real clients in front
 * of fake panels, one through UserProvider and one through the service alone.
 */
#include "auth/CheckinService.h"
#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "panel/PanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/LogCapture.h"
#include "support/OwnPanel.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include <QCoroTimer>
#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Sizes count in steps of 1024: 3 * kGiB / 2 is 1610612736 bytes and is shown as 1.50 GB.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// A store, a calendar and an account the test moves by hand.
struct Desk {
    QMap<QString, QString> stored;
    // A fixed day keeps the stored text predictable and the tests independent of the clock.
    QDate today{2026, 3, 5};
    QString account = QStringLiteral("lena@example.com");
    int writes = 0;

    // The ports capture this Desk by pointer, so it must outlive the services that use them and
    // stay where it is. They read the date and account at the time of the call, which is why a
    // change to a field is seen at once by a service that already exists.
    void fill(CheckinPorts& ports) {
        ports.read = [this](QString key) -> QCoro::Task<std::optional<QString>> {
            // A missing key is reported as nothing, which is different from a key stored with an
            // empty value.
            if (!stored.contains(key))
                co_return std::nullopt;
            co_return std::optional<QString>(stored.value(key));
        };
        ports.write = [this](QString key, QString value) -> QCoro::Task<bool> {
            ++writes;
            stored[key] = value;
            co_return true;
        };
        ports.today = [this] { return today; };
        ports.account = [this] { return account; };
    }
};

CheckinPorts scripted(Desk& desk, std::function<ApiResult<CheckinResult>()> reply, int* calls) {
    CheckinPorts ports;
    desk.fill(ports);
    ports.checkin = [reply, calls]() -> QCoro::Task<ApiResult<CheckinResult>> {
        // Counted before the reply is made, so a reply that throws still counts as a call.
        ++*calls;
        co_return reply();
    };
    // Unit and stake are ignored; the scripted reply alone decides the outcome. tokenStylePanel
    // covers how they are sent.
    ports.luckyCheckin = [reply, calls](QString, double) -> QCoro::Task<ApiResult<CheckinResult>> {
        ++*calls;
        co_return reply();
    };
    return ports;
}

// The message stays unset, so any wording found in the result was put there by the service.
ApiResult<CheckinResult> granted(qint64 traffic) {
    CheckinResult r;
    r.checkedIn = true;
    r.traffic = traffic;
    return ApiResult<CheckinResult>::success(r);
}

// The panel's user-state ports over a real client.
struct ClientPorts : private OwnPanel, UserProviderPorts {
    // Both pointers must be set before a port is called; the constructor only captures this and
    // does not touch them.
    UserApi* api = nullptr;
    Desk* desk = nullptr;
    // Starts from the app's own ports and replaces just those assigned below, so the others keep
    // their usual behaviour.
    ClientPorts() : UserProviderPorts(appUserPorts()) {
        getUserInfo = [this] { return api->getUserInfo(); };
        getUserWithSubscribe = [this] { return api->getUserWithSubscribe(); };
        getCommConfig = [this] { return api->getCommConfig(); };
        checkinPorts = [this] {
            CheckinPorts ports;
            desk->fill(ports);
            // Takes out the account source that fill() has just put in, so the day is not kept
            // under the desk's address here.
            ports.account = {};
            // Copying the pointer lets the two calls below depend on the client alone and not on
            // this object.
            UserApi* client = api;
            ports.checkin = [client]() { return client->checkin(); };
            ports.luckyCheckin = [client](QString unit, double stake) {
                return client->luckyCheckin(unit, stake);
            };
            return ports;
        };
    }
    // The ports hold this object's address, so a copy would carry functions that still point at
    // the original.
    ClientPorts(const ClientPorts&) = delete;
};
} // namespace

// The keeper of the checked-in day: which answers mark it, for whom, and what it returns.
class CheckinServiceTest : public QObject {
    Q_OBJECT
private slots:
    // The texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    // The outcomes below are the Chinese table's; another locale has its own words for them.
    void init() { setCurrentAppLocale(AppLocale(QStringLiteral("zh"), QStringLiteral("CN"))); }

    void outcomesMarkTheDayOnlyWhenCounted_data() {
        QTest::addColumn<int>("kind");  // 0 normal, 1 lucky
        QTest::addColumn<int>("reply"); // 0 granted, 1 refused by the panel, 2 failed call, 3 throws
        QTest::addColumn<qint64>("traffic");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("message");
        // 512 * 1024 * 1024 bytes stay below one GB and are therefore worded in whole MB.
        QTest::newRow("normal granted")
            << 0 << 0 << 512LL * 1024 * 1024 << true << QStringLiteral("签到成功，获得 +512 MB 流量");
        // A grant without traffic still marks the day; only the amount is left out of the text.
        QTest::newRow("normal granted, no traffic") << 0 << 0 << 0LL << true << QStringLiteral("签到成功");
        QTest::newRow("normal refused") << 0 << 1 << 0LL << false << QStringLiteral("今日已签到，明天再来吧");
        QTest::newRow("normal network error")
            << 0 << 2 << 0LL << false << QStringLiteral("网络错误，请稍后重试");
        // An exception from the port does not escape: its text is appended to the failure wording,
        // and the lucky check-in has a prefix of its own.
        QTest::newRow("normal raises") << 0 << 3 << 0LL << false << QStringLiteral("签到失败: boom");
        QTest::newRow("lucky gain") << 1 << 0 << 3 * kGiB / 2 << true
                                    << QStringLiteral("运气签到成功，+1.50 GB 流量");
        // Losing traffic is still a counted check-in, so the day is marked and the amount keeps
        // its minus sign.
        QTest::newRow("lucky loss of 1.5 GB")
            << 1 << 0 << -3 * kGiB / 2 << true << QStringLiteral("运气签到成功，-1.50 GB 流量");
        QTest::newRow("lucky zero") << 1 << 0 << 0LL << true << QStringLiteral("运气签到成功");
        QTest::newRow("lucky refused") << 1 << 1 << 0LL << false << QStringLiteral("今日已签到，明天再来吧");
        QTest::newRow("lucky network error")
            << 1 << 2 << 0LL << false << QStringLiteral("网络错误，请稍后重试");
        QTest::newRow("lucky raises") << 1 << 3 << 0LL << false << QStringLiteral("运气签到失败: boom");
    }
    void outcomesMarkTheDayOnlyWhenCounted() {
        QFETCH(int, kind);
        QFETCH(int, reply);
        QFETCH(qint64, traffic);
        QFETCH(bool, marked);
        QFETCH(QString, message);
        Desk desk;
        int calls = 0;
        CheckinService service(scripted(
            desk,
            [reply, traffic]() -> ApiResult<CheckinResult> {
                if (reply == 0)
                    return granted(traffic);
                // The panel's refusal is a call that succeeded with a result that is not checked
                // in, so success of the call alone must not mark the day.
                if (reply == 1) {
                    CheckinResult r;
                    r.message = QStringLiteral("今日已签到，明天再来吧");
                    return ApiResult<CheckinResult>::success(r);
                }
                if (reply == 2)
                    return ApiResult<CheckinResult>::failure(QStringLiteral("网络错误，请稍后重试"));
                throw std::runtime_error("boom");
            },
            &calls));
        int refreshes = 0;
        auto refresh = [&refreshes]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        };
        const std::optional<CheckinResult> result =
            kind == 0 ? runTask(service.normalCheckin(true, refresh))
                      : runTask(service.luckyCheckin(true, refresh, QStringLiteral("GB"), 2));
        // Refusals, failed calls and exceptions all give a result with a message. An empty
        // optional is kept for a check-in that was not attempted, as in
        // disabledOrBusyGivesNothing.
        QVERIFY(result);
        QCOMPARE(result->message, message);
        QCOMPARE(result->checkedIn, marked);
        QCOMPARE(service.hasCheckedInToday(), marked);
        // The caller's refresh runs once for a counted check-in and not at all otherwise.
        QCOMPARE(refreshes, marked ? 1 : 0);
        QCOMPARE(desk.stored.contains(CheckinService::kDateKey), marked);
        // The busy state must end on every path, including the one that throws, or later check-ins
        // would be turned away.
        QVERIFY(!service.inProgress());
        // A day left open asks the panel again; a marked one answers locally.
        const std::optional<CheckinResult> again = runTask(service.normalCheckin(true, refresh));
        // A marked day leaves the count at 1. An open one asks again, making it 2. The second try
        // is a normal check-in in the lucky rows too, so both kinds share one mark.
        QCOMPARE(calls, marked ? 1 : 2);
        if (marked)
            QCOMPARE(again->message, CheckinService::alreadyDoneText());
    }

    // The outcome is worded in the user's locale, with the traffic in it.
    void outcomesFollowTheLocale() {
        // init() sets the Chinese locale again before the next case, so this switch needs no
        // undoing.
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
        Desk desk;
        int calls = 0;
        CheckinService service(scripted(
            desk, [] { return granted(512LL * 1024 * 1024); }, &calls));
        auto refresh = []() -> QCoro::Task<> { co_return; };
        QCOMPARE(runTask(service.normalCheckin(true, refresh))->message,
                 QStringLiteral("Check-in successful, +512 MB traffic received"));
        QCOMPARE(runTask(service.normalCheckin(true, refresh))->message,
                 QStringLiteral("Already checked in today, come back tomorrow"));
        service.reset();
        desk.stored.clear();
        CheckinService lucky(scripted(
            desk, [] { return granted(-3 * kGiB / 2); }, &calls));
        QCOMPARE(runTask(lucky.luckyCheckin(true, refresh, QStringLiteral("GB"), 2))->message,
                 QStringLiteral("Lucky check-in successful, -1.50 GB traffic"));
    }

    void theDayBelongsToTheAccount() {
        Desk desk;
        int calls = 0;
        {
            CheckinService first(scripted(
                desk, [] { return granted(1); }, &calls));
            // An empty refresh function is accepted, also when the check-in counts.
            runTask(first.normalCheckin(true, {}));
            QVERIFY(first.hasCheckedInToday());
            QCOMPARE(desk.stored.value(CheckinService::kDateKey), QStringLiteral("2026-03-05"));
            // Another account signs in on the same device: its day is still open.
            desk.account = QStringLiteral("kai@example.com");
            QVERIFY(!first.hasCheckedInToday());
            // Accounts are compared without regard to letter case or surrounding spaces, so this
            // spelling is still Lena's.
            desk.account = QStringLiteral("Lena@Example.com ");
            QVERIFY(first.hasCheckedInToday());
        }
        // The next run reads the stored day back for the same account only, and not tomorrow.
        CheckinService restarted(scripted(
            desk, [] { return granted(1); }, &calls));
        // A new service knows nothing until it has read the store. The desk still holds the odd
        // spelling here, so the stored account has to match it as well.
        runTask(restarted.loadCheckinState());
        QVERIFY(restarted.hasCheckedInToday());
        const std::optional<CheckinResult> local = runTask(restarted.normalCheckin(true, {}));
        QCOMPARE(local->message, CheckinService::alreadyDoneText());
        // The counter is shared by the services in this case, and the one call was made by the
        // first of them.
        QCOMPARE(calls, 1);
        desk.account = QStringLiteral("kai@example.com");
        QVERIFY(!restarted.hasCheckedInToday());
        desk.account = QStringLiteral("lena@example.com");
        CheckinService tomorrow(scripted(
            desk, [] { return granted(1); }, &calls));
        // The store still says 2026-03-05 while today is 2026-03-06, so the account matches but
        // the day does not.
        desk.today = desk.today.addDays(1);
        runTask(tomorrow.loadCheckinState());
        QVERIFY(!tomorrow.hasCheckedInToday());
        // A day stored by an older version without its account says nothing.
        desk.today = QDate(2026, 3, 5);
        // The stored date equals today again, so the missing account alone is what keeps the day
        // open.
        desk.stored.remove(CheckinService::kAccountKey);
        CheckinService legacy(scripted(
            desk, [] { return granted(1); }, &calls));
        runTask(legacy.loadCheckinState());
        QVERIFY(!legacy.hasCheckedInToday());
        // Signing out clears the flag; the stored day stays.
        restarted.reset();
        QVERIFY(!restarted.hasCheckedInToday());
        QVERIFY(desk.stored.contains(CheckinService::kDateKey));
    }

    // A sign-out and another sign-in while the panel counts the check-in: the day is the first
    // account's, in this run and in the store.
    void theDayGoesToTheAccountThatCheckedIn_data() {
        QTest::addColumn<bool>("lucky");
        QTest::newRow("normal") << false;
        QTest::newRow("lucky") << true;
    }
    void theDayGoesToTheAccountThatCheckedIn() {
        QFETCH(bool, lucky);
        Desk desk;
        int calls = 0;
        CheckinPorts ports = scripted(
            desk,
            [&desk] {
                // Changes the account while the check-in call is running: the service asked as
                // Lena, and Kai is signed in by the time the reply arrives.
                desk.account = QStringLiteral("kai@example.com");
                return granted(1);
            },
            &calls);
        CheckinService service(ports);
        const auto result = lucky ? runTask(service.luckyCheckin(true, {}, QStringLiteral("GB"), 1))
                                  : runTask(service.normalCheckin(true, {}));
        // The check-in itself counts and is reported to the caller; only its owner differs from
        // the account now signed in.
        QVERIFY(result && result->checkedIn);
        QVERIFY(!service.hasCheckedInToday());
        // The tag must come from the account read before the call. Reading it after the reply
        // would store the day under Kai and close a day he never used.
        QCOMPARE(desk.stored.value(CheckinService::kAccountKey),
                 CheckinService::accountTag(QStringLiteral("lena@example.com")));
        desk.account = QStringLiteral("lena@example.com");
        // The running service keeps the owner beside the day, so the mark shows again as soon as
        // Lena is back.
        QVERIFY(service.hasCheckedInToday());
        desk.account = QStringLiteral("kai@example.com");
        // The stored date matches today, so a restart as Kai relies on the stored tag to keep his
        // day open.
        CheckinService restarted(scripted(
            desk, [] { return granted(1); }, &calls));
        runTask(restarted.loadCheckinState());
        QVERIFY(!restarted.hasCheckedInToday());
    }

    void disabledOrBusyGivesNothing() {
        Desk desk;
        int calls = 0;
        CheckinPorts ports = scripted(
            desk, [] { return granted(1); }, &calls);
        // Replaces the scripted call, which would finish without suspending and leave no moment in
        // which the service is busy.
        ports.checkin = [&]() -> QCoro::Task<ApiResult<CheckinResult>> {
            ++calls;
            QTimer wait;
            wait.setSingleShot(true);
            // A zero timeout fires on the next turn of the event loop, which is enough to suspend
            // the check-in.
            wait.start(0);
            co_await qCoro(wait).waitForTimeout();
            co_return granted(1);
        };
        CheckinService service(ports);
        // A disabled check-in gives an empty optional and does not reach the port, in either kind.
        QVERIFY(!runTask(service.normalCheckin(false, {})));
        QVERIFY(!runTask(service.luckyCheckin(false, {}, QStringLiteral("GB"), 1)));
        QCOMPARE(calls, 0);
        // The task runs at once as far as the timer, so the service is already busy on the next
        // line although nothing has awaited it.
        QCoro::Task<std::optional<CheckinResult>> first = service.normalCheckin(true, {});
        QVERIFY(service.inProgress());
        // Normal and lucky share one busy state: the second kind is turned away while the first is
        // running, and is not queued.
        QVERIFY(!runTask(service.luckyCheckin(true, {}, QStringLiteral("GB"), 1)));
        QVERIFY(runTask(std::move(first))->checkedIn);
        QCOMPARE(calls, 1);
        QVERIFY(!service.inProgress());
    }

    // Against the fake token-style panel: the request, the day, and a failed call leaving it open.
    void tokenStylePanel() {
        PanelFixture f(FakePanelFamily::v3board);
        const QString email = QStringLiteral("lena@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        f.signIn(email);
        Desk desk;
        ClientPorts ports;
        // Set before the provider is built, since its ports go through both pointers.
        ports.api = f.api.get();
        ports.desk = &desk;
        // Declared after the desk and the ports, so it is destroyed before the things it points
        // to.
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        QVERIFY(users.user());
        QSignalSpy changed(&users, &UserProvider::changed);

        // A dropped connection: no count, the day stays open.
        f.panel.script("POST", QStringLiteral("/api/v1/user/checkin"), TestResponse::dropped(), 1);
        std::optional<CheckinResult> failed = runTask(users.normalCheckin());
        QVERIFY(failed && !failed->checkedIn);
        QVERIFY(!users.hasCheckedInToday());

        std::optional<CheckinResult> lucky = runTask(users.luckyCheckin(QStringLiteral("MB"), 512));
        QVERIFY(lucky && lucky->checkedIn);
        // Unit and stake travel as one text: 512 and MB become 512MB, and type 2 is sent for the
        // lucky kind.
        QVERIFY(f.lastBody(QStringLiteral("/api/v1/user/checkin")) ==
                (Json{{"type", 2}, {"input", "512MB"}}));
        QVERIFY(users.hasCheckedInToday());
        QVERIFY(changed.count() > 0);
        // Taken as a baseline, so the check below holds however many requests the earlier attempts
        // left in the record.
        const int requests = int(f.panel.requestsTo(QStringLiteral("/api/v1/user/checkin")).size());
        std::optional<CheckinResult> second = runTask(users.normalCheckin());
        QCOMPARE(second->message, CheckinService::alreadyDoneText());
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/api/v1/user/checkin")).size(), requests);
        // Signing out resets the flag.
        runTask(users.logout());
        QVERIFY(!users.hasCheckedInToday());
    }

    void sspanelPanel() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        Desk desk;
        CheckinPorts ports;
        desk.fill(ports);
        ports.checkin = [&f]() -> QCoro::Task<ApiResult<CheckinResult>> {
            // The client lives in the coroutine's frame, and co_await keeps that frame alive until
            // the reply is in. Handing back the inner task directly would destroy the client while
            // its request was still running.
            UserApi api(f.network.get(), &f.tokens, f.appConfig.service());
            co_return co_await api.checkin();
        };
        CheckinService service(ports);
        // Only the first request gets the 502; the next one meets the fake site's normal handling.
        f.panel.script("POST", QStringLiteral("/user/checkin"), TestResponse::text("", 502), 1);
        std::optional<CheckinResult> failed = runTask(service.normalCheckin(true, {}));
        QVERIFY(failed && !failed->checkedIn);
        QVERIFY(!service.hasCheckedInToday());
        // The same service asks again after the failure, which shows that a failed call leaves
        // neither a mark nor a busy state behind.
        std::optional<CheckinResult> done = runTask(service.normalCheckin(true, {}));
        QVERIFY(done && done->checkedIn);
        QVERIFY(service.hasCheckedInToday());
        // The site refuses a second one; the keeper answers it locally now.
        std::optional<CheckinResult> again = runTask(service.normalCheckin(true, {}));
        QCOMPARE(again->message, CheckinService::alreadyDoneText());
    }

private:
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(CheckinServiceTest)
#include "CheckinServiceTest.moc"
