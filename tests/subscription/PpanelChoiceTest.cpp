/*
 * Covers the choice among several PPanel subscriptions: which entry is picked unasked, how a
 * user's own choice is stored and announced, and how the chosen entry's token ends up in the
 * fetch. Lists go into PpanelSubscriptionState through update(), which settles a selection and
 * emits changes when there is something to ask; select() or an answer from the picker can then
 * override it. The choice is kept in a PreferenceStore under keys per user, so a new state object
 * over the same store acts as the next run. The last tests sign in to a fake panel and follow the
 * calls made to it.
 */
#include "../panel/PpanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "subscription/SSPanelMetronSubscriptionService.h"
#include "subscription/SubscriptionService.h"

#include <QSignalSpy>

namespace {

// Seconds, as in expire_time; FakeClock takes milliseconds, hence the factor 1000 where it is set.
const qint64 kNow = 1'800'000'000;

// Zero has a meaning in two fields: expire 0 never ends and traffic 0 is unlimited. All use goes
// on upload, and the token follows from the id, t2 for 2.
Json entry(qint64 id, qint64 expire, qint64 traffic, qint64 used) {
    return Json{{"id", id},
                {"token", "t" + std::to_string(id)},
                {"expire_time", expire},
                {"traffic", traffic},
                {"upload", used},
                {"download", 0}};
}

// While an instance lives, m_scope makes it the app-wide picker, and that is how
// answerSubscriptionAnnouncement() gets to it. An unset answer plays a dismissed dialog; shownWith
// keeps the preselected id for checking.
class ScriptedPicker : public PpanelSubscriptionPicker {
public:
    std::optional<qint64> answer;
    std::optional<qint64> shownWith;
    QCoro::Task<std::optional<qint64>> pick(std::optional<qint64> preselected, QList<Json>) override {
        shownWith = preselected;
        co_return std::optional<qint64>(answer);
    }

private:
    ScopedInstance<PpanelSubscriptionPicker> m_scope{this};
};

// An SSPanel-Metron address finder that finds none.
SSPanelMetronSubscriptionService& noSspanel() {
    // Static because a reference to it is handed out and has to stay valid after the call.
    static SSPanelMetronSubscriptionService none({});
    return none;
}

// Only the PPanel calls are real; the rest of the session is quiet.
SubscriptionPorts panelPorts(PpanelFixture& f) {
    SubscriptionPorts ports =
        SubscriptionPorts::app(*f.network, f.tokens, f.appConfig.service(), *f.auth, f.site, noSspanel());
    ports.refreshRemoteConfig = []() -> QCoro::Task<> { co_return; };
    ports.fetchThroughUserCore = []() -> QCoro::Task<bool> { co_return false; };
    ports.cachedUser = [] { return std::optional<User>(); };
    ports.isLoggedIn = []() -> QCoro::Task<bool> { co_return true; };
    ports.fetchCurrentUser = []() -> QCoro::Task<> { co_return; };
    return ports;
}

} // namespace

class PpanelChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void bestPick_data() {
        QTest::addColumn<Json>("list");
        QTest::addColumn<qint64>("picked");
        // Neither entry is usable, one being expired and the other at 100 of 100, so the expiry
        // decides: kNow + 10 is later than kNow - 10.
        QTest::newRow("expired with traffic vs current without: later expiry")
            << Json::array({entry(1, kNow - 10, 0, 0), entry(2, kNow + 10, 100, 100)}) << qint64(2);
        // Being usable comes before the expiry date: entry 1 runs longer but has 100 of 100 used
        // up.
        QTest::newRow("unlimited current beats dated out of traffic")
            << Json::array({entry(1, kNow + 999, 100, 100), entry(2, 0, 0, 0)}) << qint64(2);
        QTest::newRow("never-expiring loses a tie to a dated one")
            << Json::array({entry(1, 0, 0, 0), entry(2, kNow + 10, 0, 0)}) << qint64(2);
        QTest::newRow("full tie: earlier wins")
            << Json::array({entry(1, kNow + 5, 0, 0), entry(2, kNow + 5, 0, 0)}) << qint64(1);
        // A counter near the top of its range plus the other one is still past the plan's traffic,
        // not a sum that wraps round to below it.
        QTest::newRow("used past the counters' range is out of traffic")
            << Json::array({entry(1, kNow + 10, 0, 0), Json{{"id", 2},
                                                            {"expire_time", kNow + 99},
                                                            {"traffic", 100},
                                                            {"upload", std::numeric_limits<qint64>::max()},
                                                            {"download", 104857601}}})
            << qint64(1);
    }
    // In the last row entry 2 has the later expiry, kNow + 99 against kNow + 10, so it would win
    // if its use were taken for less than 100; picking 1 shows that it was not. The lists all hold
    // entries, which dereferencing the result relies on.
    void bestPick() {
        QFETCH(Json, list);
        QFETCH(qint64, picked);
        const QList<Json> entries(list.begin(), list.end());
        QCOMPARE(PpanelSubscriptionState::pickBestSubscription(entries, kNow)->value("id", qint64(0)),
                 picked);
    }

    void announcementsAndStoredChoice() {
        QTemporaryDir dir;
        PreferenceStore prefs(dir.filePath("prefs.ini"));
        ScopedInstance<PreferenceStore> preferenceStoreScope{&prefs};
        FakeClock clock(kNow * 1000);
        {
            PpanelSubscriptionState state;
            QSignalSpy announced(&state, &PpanelSubscriptionState::changes);
            const QList<Json> two{entry(1, kNow + 10, 0, 0), entry(2, kNow + 20, 0, 0)};
            // A single entry is selected without asking. When entry 2 joins, with a later expiry,
            // the selection stays on 1, because a listed id is kept before a better pick is
            // sought.
            runTask(state.update(7, {two[0]}));
            runTask(state.update(7, two));
            runTask(state.update(7, two));
            QTRY_COMPARE(announced.count(), 1); // once per user and run, never for one entry
            QCOMPARE(state.selectedId(), std::optional<qint64>(1)); // still listed: kept
            QVERIFY(!runTask(state.select(1)));                     // already selected: nothing written
            QVERIFY(!runTask(state.select(5)));                     // not listed
            // An automatic selection is not written; the key appears once select() changes
            // something.
            QVERIFY(!prefs.contains(PpanelSubscriptionState::selectedIdKey(7)));
            QVERIFY(runTask(state.select(2)));
            QCOMPARE(prefs.getInt(PpanelSubscriptionState::selectedIdKey(7)), std::optional<qint64>(2));
            QVERIFY(prefs.getBool(PpanelSubscriptionState::promptedKey(7)));
        }
        {
            // Next run: the stored choice holds and a user stored as asked is not announced.
            PpanelSubscriptionState state;
            QSignalSpy announced(&state, &PpanelSubscriptionState::changes);
            // Entry 1 expires later here and would be the automatic pick, so 2 can only come from
            // the store.
            runTask(state.update(7, {entry(2, kNow + 20, 0, 0), entry(1, kNow + 30, 0, 0)}));
            QCOMPARE(state.selectedId(), std::optional<qint64>(2));
            // A stored id the panel no longer lists goes, key included.
            runTask(state.update(7, {entry(3, kNow + 20, 0, 0), entry(4, kNow + 30, 0, 0)}));
            // Id 2 is gone from the list, so the automatic pick takes over: 4 ends at kNow + 30,
            // after 3.
            QCOMPARE(state.selectedId(), std::optional<qint64>(4));
            QVERIFY(!prefs.contains(PpanelSubscriptionState::selectedIdKey(7)));
            // Lets a queued announcement be delivered before the count is compared with zero.
            QTest::qWait(0);
            QCOMPARE(announced.count(), 0);
        }
        {
            // A write queued before a clear never lands after it.
            PpanelSubscriptionState state;
            runTask(state.update(8, {entry(1, kNow + 10, 0, 0), entry(2, kNow + 20, 0, 0)}));
            // User 8 has no stored keys from the blocks above. The write of select(1) is still
            // outstanding when clear() runs; the task then finishes with true, but neither key may
            // be left.
            QCoro::Task<bool> pending = state.select(1);
            runTask(state.clear());
            QVERIFY(runTask(std::move(pending)));
            QVERIFY(!prefs.contains(PpanelSubscriptionState::selectedIdKey(8)));
            QVERIFY(!prefs.contains(PpanelSubscriptionState::promptedKey(8)));
        }
    }

    void answeringTheAnnouncement() {
        QTemporaryDir dir;
        PreferenceStore prefs(dir.filePath("prefs.ini"));
        ScopedInstance<PreferenceStore> preferenceStoreScope{&prefs};
        FakeClock clock(kNow * 1000);
        ScriptedPicker picker;
        PpanelSubscriptionState state;
        const QList<Json> two{entry(1, kNow + 10, 0, 0), entry(2, kNow + 20, 0, 0)};
        runTask(state.update(9, two));
        QVERIFY(!runTask(answerSubscriptionAnnouncement(&state, two))); // dismissed: nothing stored
        // Entry 2 ends later and was picked by update(), so the picker opens on it.
        QCOMPARE(picker.shownWith, std::optional<qint64>(2));
        QVERIFY(!prefs.contains(PpanelSubscriptionState::promptedKey(9)));
        picker.answer = 2; // the current one again: only marked as asked
        QVERIFY(!runTask(answerSubscriptionAnnouncement(&state, two)));
        QVERIFY(prefs.getBool(PpanelSubscriptionState::promptedKey(9)));
        // An id other than the current one gives true. Being marked as asked does not stop this
        // call: the picker is consulted again.
        picker.answer = 1;
        QVERIFY(runTask(answerSubscriptionAnnouncement(&state, two)));
        QCOMPARE(state.selectedId(), std::optional<qint64>(1));
    }

    // The application's ports reach the panel over the services handed in: the app-wide network
    // here cannot send at all, and the SSPanel-Metron address comes from the finder given.
    void appPortsRunOverTheServicesHandedIn() {
        PpanelFixture f;
        auto& account = f.panel.addAccount("pp@example.com", "secret123");
        f.panel.addSubscription(account, 0, 0);
        f.signIn("pp@example.com");
        NetworkService unsent; // never initialised: each request through it fails
        ScopedInstance<NetworkService> elsewhere{&unsent};
        // The finder answers with a fixed user, so the URL checked below can only have come
        // through it.
        SSPanelMetronSubscriptionService finder([]() -> QCoro::Task<std::optional<SspanelSubscriptionUser>> {
            co_return SspanelSubscriptionUser{QStringLiteral("t"), QStringLiteral("https://sub.example/u"),
                                              QString()};
        });
        SubscriptionPorts ports =
            SubscriptionPorts::app(*f.network, f.tokens, f.appConfig.service(), *f.auth, f.site, finder);

        QCOMPARE(runTask(ports.sspanelSubscriptionUrl()),
                 std::optional<QString>(QStringLiteral("https://sub.example/u")));
        runTask(ports.loadPpanelSubscriptions());
        QVERIFY(f.subscriptions.selected().has_value());
        const ApiResult<SubscribeInfo> info = runTask(ports.getSubscribe());
        // Success here means that the request went over the network service of the fixture; the
        // app-wide one would have failed it.
        QVERIFY2(info.isSuccess(), qPrintable(info.message().value_or(QString())));
        QVERIFY(runTask(ports.isLoggedIn()));
    }

    // Several subscriptions on the fake PPanel: the chosen one's token is fetched, and after a
    // switch and a cache clear the other one's.
    void fetchesTheChosenSubscription() {
        PpanelFixture f;
        auto& account = f.panel.addAccount("pp@example.com", "secret123");
        const auto second = f.panel.addSubscription(account, 0, 0);
        const QString firstToken = account.subscriptions.front().token;
        f.panel.shareLinks = {"vless://u@node-a.example:443#A", "vless://u@node-b.example:443#B"};
        f.signIn("pp@example.com");
        SubscriptionService service(panelPorts(f), ExtraSubsPorts());
        LogCapture log;

        Subscription s = runTask(service.getSubscription());
        QCOMPARE(s.nodes.size(), 2);
        // Either subscription may have been picked, so the id is read back and the expected values
        // for the switch are derived from it.
        const qint64 chosen = *f.subscriptions.selectedId();
        QCOMPARE(s.id, QStringLiteral("sub_ppanel_%1").arg(chosen));
        const QString usedToken = f.panel.requestsTo("/api/subscribe").last().queryValue("token");
        QCOMPARE(usedToken,
                 QString::fromStdString(f.subscriptions.selected()->value("token", std::string())));
        QVERIFY(s.trafficLimit.has_value()); // the panel's own figures

        const qint64 other = chosen == second.id ? account.subscriptions.front().id : second.id;
        QVERIFY(runTask(f.subscriptions.select(other)));
        // Without this the second call could be answered from the list already fetched, and no
        // request with the other token would be seen.
        service.clearCache();
        s = runTask(service.getSubscription());
        QCOMPARE(s.id, QStringLiteral("sub_ppanel_%1").arg(other));
        QCOMPARE(f.panel.requestsTo("/api/subscribe").last().queryValue("token"),
                 other == second.id ? second.token : firstToken);
        // Both tokens have travelled in a query by now, so a log that wrote out request addresses
        // in full would show them.
        QCOMPARE(log.leaks({firstToken, second.token}), QStringList());
    }
};

TELVO_TEST(PpanelChoiceTest)
#include "PpanelChoiceTest.moc"
