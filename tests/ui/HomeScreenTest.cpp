/*
 * Drives the home screen over fakes: a fixture signs an account in to a scripted panel, serves two
 * nodes, and records the toasts, tab switches and page pushes that the screen state asks for. A
 * typical test sets the fixture's answers, calls start(), runs the state's coroutines with
 * runTask, and compares the state, the recordings and often a HomeScreenView built over that
 * state. The ports read the fixture's fields at call time, so a test can change an answer halfway.
 * The button and title tests use their widgets alone. Animations run on a shared clock that is
 * moved by hand.
 */
#include "HomeFakes.h"
#include "UiFakes.h"
#include "l10n/Localizations.h"
#include "panel/NoticeStorage.h"
#include "panel/PanelFixture.h"
#include "shell/AppServices.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "ui/kit/Animation.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/ConnectButton.h"
#include "ui/screens/home/CountryFlagIcon.h"
#include "ui/screens/home/HomeScreenView.h"
#include "ui/screens/notices/NoticeViews.h"
#include "ui/state/NoticeButtonState.h"
#include "ui/state/home/HomeScreenState.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("ines@example.com");
// The first factor is 64 bits wide so that the products are too: 60 * kGiB is 64,424,509,440,
// which does not fit an int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// Keeps the texts in the order they were shown and drops the kind, so tests can compare wording
// and count but not severity. A toast that is hidden again still counts as shown.
struct RecordingToasts : ToastSink {
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown << text; }
    void hideToast() override {}
};

// Turns each navigation request into a short word, so that one comparison of the list checks which
// calls were made, how often and in what order. The tab index is kept, so switchTab(1) gives
// "tab:1"; plans and plan ids are dropped.
struct RecordingMain : MainNavigation {
    // Read both by shopEnabled() and by the fixture's port of the same name, so one write switches
    // the shop for either way of asking.
    bool shop = true;
    QStringList calls;
    void switchTab(int index) override { calls << QStringLiteral("tab:%1").arg(index); }
    void goHome() override { calls << QStringLiteral("home"); }
    void openShopPlanById(qint64) override { calls << QStringLiteral("plan"); }
    void openShopForPlan(const Plan&) override { calls << QStringLiteral("sheet"); }
    void openShopResetTraffic() override { calls << QStringLiteral("reset"); }
    bool shopEnabled() const override { return shop; }
};

// The home screen over a signed-in account of the fake panel, the scripted connection and a
// subscription of two nodes.
struct HomeFixture : ScriptedProxy {
    // Declared before the members that point into it. Members are destroyed in reverse order, so
    // the user provider and the state are gone before the panel, its tokens and its network are.
    PanelFixture panel;
    PanelUserPorts userPorts;
    std::unique_ptr<UserProvider> user;
    SubscriptionEventBus bus;
    // Where the tests script the subscription: gate holds a connect or disconnect open until its
    // promise finishes, failNext is the number of loads still to fail, and loads counts the loads
    // made.
    FakePorts subscription;
    FakeNavigator navigator;
    RecordingToasts toasts;
    RecordingMain main;
    FeaturesConfig features;
    bool elevationFailure = false;
    bool viaProxy = false;
    std::optional<bool> answerProxyFetch; // none: the dialog was not asked
    int proxyFetchAsked = 0;
    // The values handed to saveProxyFetch, in order. An empty list means that the setting was not
    // written at all.
    QList<bool> proxyFetchSaved;
    AppServices services;
    // Last in the struct and so destroyed first, while the ports it calls back into are still
    // alive.
    std::unique_ptr<HomeScreenState> state;

    // `user`: changes to the account's user record before it is loaded.
    explicit HomeFixture(std::function<void(FakeTokenPanel::Doc&)> edit = {}) {
        // The record is edited before the sign-in and before the first fetch, so the app sees the
        // changed account from its first load on.
        FakeTokenPanel::Account& account = panel.panel.addAccount(kEmail, QStringLiteral("pw"));
        if (edit)
            edit(account.user);
        panel.signIn(kEmail);
        userPorts.api = panel.api.get();
        user = std::make_unique<UserProvider>(&userPorts, panel.auth.get(), &panel.tokens);
        // The flag is part of the node's name. The full name is the key for delays and the value
        // passed between pages, while the card's title shows it without the flag.
        ProxyNode hk = node(QStringLiteral("🇭🇰 HK 1"));
        hk.rate = 0.5;
        ProxyNode jp = node(QStringLiteral("JP 1"), QStringLiteral("jp.example.net"));
        // Gives the badge "HY2". The first node keeps the type that node() sets, which shows as
        // "SS".
        jp.type = QStringLiteral("Hysteria2");
        subscription.subscription.nodes = {hk, jp};
        services.proxy = proxy.get();
        services.user = user.get();
        services.tokens = &panel.tokens;
        services.subscriptionEvents = &bus;
        services.clock = &clock;
        // The lambdas capture the fixture by address and look at its fields on each call. A
        // fixture must therefore stay where it was built: a moved or copied one would leave the
        // state reading the old object.
        HomeScreenStatePorts ports;
        ports.navigator = &navigator;
        ports.toast = &toasts;
        ports.main = &main;
        ports.shopEnabled = [this] { return main.shop; };
        ports.isV3board = [] { return false; };
        ports.features = [this] { return features; };
        ports.fetchViaProxy = [this] { return viaProxy; };
        ports.askProxyFetch = [this]() -> QCoro::Task<bool> {
            ++proxyFetchAsked;
            // An unset answer counts as a refusal. Whether the offer was made is told by
            // proxyFetchAsked, not by this value.
            co_return answerProxyFetch.value_or(false);
        };
        ports.saveProxyFetch = [this](bool on) -> QCoro::Task<> {
            // Records the write and applies it at once, so a load that starts afterwards already
            // finds fetchViaProxy true.
            proxyFetchSaved << on;
            viaProxy = on;
            co_return;
        };
        // Reads and clears the flag in one step, so a flag set once explains a single failed
        // connect and not the one after it.
        ports.takeElevationFailure = [this] { return std::exchange(elevationFailure, false); };
        state = std::make_unique<HomeScreenState>(services, std::move(ports), &subscription);
    }
    // The screen's start: the subscription, then the first user refresh.
    void start() {
        // start() leaves the provider in its first init and afterFirstFrame() ends it. Tests that
        // look at the state in between, such as trafficCard, call the two themselves.
        state->start();
        runTask(state->afterFirstFrame());
        // A check that fails here leaves this helper but not the test that called it, which runs
        // on already marked as failed.
        QVERIFY(!state->provider().isFirstInit());
    }
};

// Succeeds with an empty page and has nothing cached, so the bell test depends on layout and not
// on notices.
struct NoNotices : NoticeSource {
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int, bool) override {
        co_return ApiResult<NoticePage>::success(NoticePage{});
    }
    bool isCacheFresh() const override { return false; }
    std::optional<NoticePage> cachedPage() const override { return std::nullopt; }
};

// 60 GiB up and 40 GiB down, 100 GiB in sum, which the tests take as a used-up quota. It is meant
// for the fixture's edit function, since the record has to be changed before it is loaded.
void useUpTraffic(FakeTokenPanel::Doc& user) {
    user["u"] = 60 * kGiB;
    user["d"] = 40 * kGiB;
}
} // namespace

// Qt Test calls a slot ending in _data first to fill the table, then the slot without that ending
// once per row. The tests build their objects inside the slot, so what they share is the animation
// clock.
class HomeScreenTest : public QObject {
    Q_OBJECT
private slots:
    // init and cleanup run around each test function and, with a table, around each row. In manual
    // mode the animations move by advance() alone, so phases and scales can be compared exactly.
    void init() { AnimationClock::shared().setManual(true); }
    void cleanup() { AnimationClock::shared().setManual(false); }

    // Idle, connecting while the toggle runs, connected; the view follows each step.
    void connectAndDisconnect() {
        HomeFixture f;
        f.start();
        HomeScreenView view(*f.state, nullptr);
        view.resize(400, 672);
        const S& s = currentMessages();
        QCOMPARE(f.state->status(), HomeStatus::disconnected);
        QCOMPARE(view.badge()->label(), s.disconnected());
        QVERIFY(!view.connectButton()->connected() && !view.connectButton()->connecting());

        // The unfinished promise holds the toggle open, so that the moment between tap and result
        // can be looked at.
        f.subscription.gate = std::make_shared<QPromise<void>>();
        f.subscription.gate->start();
        // The task starts at the call and runs up to the gate, so the checks below already see the
        // connecting state although nothing has waited for the tap yet.
        QCoro::Task<> tap = f.state->onConnectPressed();
        QCOMPARE(f.state->status(), HomeStatus::connecting);
        QCOMPARE(view.badge()->label(), s.connecting());
        QVERIFY(view.connectButton()->connecting());
        // Opens the gate; runTask then waits for the rest of the tap. Reading the status without
        // that wait could still find it connecting.
        f.subscription.gate->finish();
        runTask(std::move(tap));
        QCOMPARE(f.state->status(), HomeStatus::connected);
        QCOMPARE(view.badge()->label(), s.connected());
        QVERIFY(view.connectButton()->connected() && !view.connectButton()->connecting());
        QVERIFY(f.proxy->isRunning());

        // A finished promise does not hold again, so the way down needs a gate of its own.
        f.subscription.gate = std::make_shared<QPromise<void>>();
        f.subscription.gate->start();
        QCoro::Task<> off = f.state->onConnectPressed();
        // The badge names the direction of the toggle: a tap made while connected reads as
        // disconnecting until the gate opens.
        QCOMPARE(view.badge()->label(), s.disconnecting());
        f.subscription.gate->finish();
        runTask(std::move(off));
        QCOMPARE(f.state->status(), HomeStatus::disconnected);
        QVERIFY(!f.proxy->isRunning());
        // Success is silent in both directions; the badge and the button tell it.
        QVERIFY(f.toasts.shown.isEmpty());
    }

    // A failed connect shows one toast, unless it failed for administrator rights.
    void failedConnect_data() {
        QTest::addColumn<bool>("rights");
        QTest::addColumn<int>("toasts");
        QTest::newRow("plain failure") << false << 1;
        QTest::newRow("administrator rights") << true << 0;
    }
    void failedConnect() {
        QFETCH(bool, rights);
        QFETCH(int, toasts);
        HomeFixture f;
        f.start();
        // Set after start(), so the load and the first refresh go through and just the connect is
        // refused.
        f.connection->answer = false;
        // Has to be set before the tap, because the state asks for it while it handles the failed
        // connect.
        f.elevationFailure = rights;
        runTask(f.state->onConnectPressed());
        QCOMPARE(f.toasts.shown.size(), toasts);
        // The list is empty in the row that expects no toast, and first() needs an entry, so the
        // wording is checked in the other row alone.
        if (toasts)
            QCOMPARE(f.toasts.shown.first(), currentMessages().operationFailedRetry());
        QCOMPARE(f.state->status(), HomeStatus::disconnected);
    }

    // After the first refresh a user without a usable plan is told why and sent to the shop.
    void planChecks_data() {
        QTest::addColumn<int>("planId");
        QTest::addColumn<bool>("usedUp");
        QTest::addColumn<bool>("shop");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QStringList>("calls");
        // "tab:1" is how RecordingMain notes switchTab(1), the way to the shop here.
        QTest::newRow("no plan, shop")
            << 0 << false << true << "You have no plan yet, please buy a plan first" << QStringList{"tab:1"};
        // Without a shop the explanation stays and the navigation falls away, so the user is not
        // sent to a tab that is switched off.
        QTest::newRow("no plan, no shop")
            << 0 << false << false << "You have no plan yet, please buy a plan first" << QStringList{};
        // Differs from the next row in the plan alone: plan 2 comes with a reset offer, plan 1
        // does not. The same toast is therefore followed by "reset" here and by "tab:1" there.
        QTest::newRow("used up, reset offer")
            << 2 << true << true << "Your traffic is used up, please buy more traffic or renew your plan"
            << QStringList{"reset"};
        QTest::newRow("used up, no offer")
            << 1 << true << true << "Your traffic is used up, please buy more traffic or renew your plan"
            << QStringList{"tab:1"};
    }
    void planChecks() {
        QFETCH(int, planId);
        QFETCH(bool, usedUp);
        QFETCH(bool, shop);
        QFETCH(QString, toast);
        QFETCH(QStringList, calls);
        HomeFixture f([&](FakeTokenPanel::Doc& user) {
            user["plan_id"] = planId;
            if (usedUp)
                useUpTraffic(user);
        });
        // Can still be changed after the fixture is built, as the port reads it when asked. It
        // must be set before start(), whose first refresh already checks the plan.
        f.main.shop = shop;
        f.start();
        runTask(f.state->onConnectPressed());
        // The lists cover start() and the tap together: the two steps give one toast and at most
        // one navigation between them, not one for each step.
        QCOMPARE(f.toasts.shown, QStringList{toast});
        QCOMPARE(f.main.calls, calls);
        QVERIFY(!f.proxy->isRunning());
        // A refused tap must not leave the toggle marked as running.
        QVERIFY(!f.state->provider().isToggling());
    }

    // The first load failure is a toast; the second offers fetching through the proxy unless that
    // is on already; accepting turns it on and loads again.
    void loadFailures_data() {
        QTest::addColumn<bool>("viaProxy");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("asked");
        QTest::newRow("offer declined") << false << false << 1;
        QTest::newRow("offer accepted") << false << true << 1;
        QTest::newRow("already via proxy") << true << false << 0;
    }
    void loadFailures() {
        QFETCH(bool, viaProxy);
        QFETCH(bool, accept);
        QFETCH(int, asked);
        HomeFixture f;
        f.viaProxy = viaProxy;
        f.answerProxyFetch = accept;
        // Fails the load in start() and the one asked for below. The third, made after an accepted
        // offer, succeeds.
        f.subscription.failNext = 2;
        const S& s = currentMessages();
        f.start();
        QCOMPARE(f.toasts.shown, QStringList{s.subscriptionLoadFailed()});
        // The first failure is counted, which is what sets the second one apart from it.
        QCOMPARE(f.state->provider().failCount(), 1);
        HomeScreenView view(*f.state, nullptr);
        view.resize(400, 672);
        QCOMPARE(view.nodeCard()->title(), s.nodeLoadFailedTapRetry());

        // From here on the list holds what the second failure shows.
        f.toasts.shown.clear();
        runTask(f.state->provider().loadSubscription(true));
        // The offer is not part of the awaited load and may come a few event-loop turns later,
        // hence the polling.
        QTRY_COMPARE(f.proxyFetchAsked, asked);
        if (asked == 0) {
            // With the proxy in use already there is nothing left to offer, so the second failure
            // gives the same toast as the first.
            QCOMPARE(f.toasts.shown, QStringList{s.subscriptionLoadFailed()});
            return;
        }
        if (!accept) {
            QVERIFY(f.toasts.shown.isEmpty());
            QVERIFY(f.proxyFetchSaved.isEmpty());
            // No load has succeeded so far and a refusal starts no other, so the provider still
            // has no subscription.
            QVERIFY(!f.state->provider().subscription());
            return;
        }
        // Accepting saves the setting before the reload is checked; both happen after the answer
        // and without a task to wait for.
        QTRY_COMPARE(f.proxyFetchSaved, QList<bool>{true});
        QTRY_VERIFY(f.state->provider().subscription().has_value());
        QCOMPARE(f.toasts.shown, QStringList{s.enabledReloading()});
        // A successful load puts the count of failures back to zero.
        QCOMPARE(f.state->provider().failCount(), 0);
        // The load in start(), the one asked for above and the reload after the offer was
        // accepted.
        QCOMPARE(f.subscription.loads, 3);
    }

    // Tapping connect without nodes says why instead of doing nothing.
    void connectWithoutNodes_data() {
        QTest::addColumn<int>("planId");
        QTest::addColumn<QString>("toast");
        // With a usable plan the nodes are merely missing, so the toast speaks of loading them
        // again. Without a plan a reload would not help, and the toast names the plan.
        QTest::newRow("usable plan") << 1 << currentMessages().reloadingNodes();
        QTest::newRow("no plan") << 0 << "You have no plan yet, please buy a plan first";
    }
    void connectWithoutNodes() {
        QFETCH(int, planId);
        QFETCH(QString, toast);
        HomeFixture f([&](FakeTokenPanel::Doc& user) { user["plan_id"] = planId; });
        // Cleared before start(), so that the first load already brings an empty list.
        f.subscription.subscription.nodes.clear();
        f.start();
        f.toasts.shown.clear(); // the load failure's own toast
        runTask(f.state->onConnectPressed());
        QCOMPARE(f.toasts.shown, QStringList{toast});
        QVERIFY(!f.proxy->isRunning());
    }

    // Which card a used-up account gets: the reset where the plan offers one, the upgrade where it
    // does not, and the contact card where there is no shop to send the user to.
    void trafficCard_data() {
        QTest::addColumn<int>("planId");
        QTest::addColumn<bool>("shop");
        // The enum travels as an int, which needs no metatype for the column and prints as a
        // number when a row fails.
        QTest::addColumn<int>("card");
        QTest::newRow("reset offer") << 2 << true << int(TrafficCard::buyReset);
        QTest::newRow("upgrade") << 1 << true << int(TrafficCard::upgrade);
        QTest::newRow("no shop") << 1 << false << int(TrafficCard::contact);
    }
    void trafficCard() {
        QFETCH(int, planId);
        QFETCH(bool, shop);
        QFETCH(int, card);
        HomeFixture f([&](FakeTokenPanel::Doc& user) {
            user["plan_id"] = planId;
            useUpTraffic(user);
        });
        f.main.shop = shop;
        f.state->start();
        QCOMPARE(f.state->trafficCard(), TrafficCard::none); // not during the first init
        runTask(f.state->afterFirstFrame());
        QCOMPARE(int(f.state->trafficCard()), card);
        HomeScreenView view(*f.state, nullptr);
        view.resize(400, 672);
        // Asks for the card's own hidden flag. The view is not shown in this test, so isVisible()
        // would be false for its children whatever the state is.
        QVERIFY(!view.trafficCard()->isHidden());
        QCOMPARE(view.trafficCard()->text().isEmpty(), false);
    }

    // The card: automatic choice before and after the core names its node, a flagged node with
    // its detail line, and the switches of the detail parts.
    void nodeCard() {
        HomeFixture f;
        f.start();
        const S& s = currentMessages();
        NodeCardModel card = f.state->nodeCard(s);
        QVERIFY(card.showNode);
        // Nothing has named a node yet, so the card shows the automatic choice as being fetched
        // and leaves the badge out.
        QCOMPARE(card.title, s.autoSelectFetching());
        QVERIFY(!card.badge);

        // Uses the same "node" key that the node page answers with in nodePageRoundTrip.
        f.state->provider().applyRouteArguments({{QStringLiteral("node"), QStringLiteral("🇭🇰 HK 1")}});
        // Stored under the full name with its flag. The bare title "HK 1" would not match this
        // entry.
        f.delays->delays.insert(QStringLiteral("🇭🇰 HK 1"), 80);
        card = f.state->nodeCard(s);
        QCOMPARE(card.title, QStringLiteral("HK 1"));
        // The icon needs the full name to find the flag, so it travels beside the bare title.
        QCOMPARE(card.flagText, QStringLiteral("🇭🇰 HK 1"));
        QCOMPARE(card.badge.value_or(QString()), QStringLiteral("SS"));
        QCOMPARE(card.rate.value_or(0), 0.5);
        QCOMPARE(card.delayMs.value_or(0), 80);

        HomeScreenView view(*f.state, nullptr);
        view.resize(400, 672);
        // Type, rate and delay in this order, joined by a middle dot: a rate of 0.5 reads "0.5x"
        // and a delay of 80 reads "80ms".
        QCOMPARE(view.nodeCard()->detailText(), QStringLiteral("SS · 0.5x · 80ms"));
        f.features.showHomeNodeDelay = false;
        f.features.showNodeRate = false;
        // The features are a plain struct behind a port, and changing them sends no signal.
        // Emitting changed() by hand makes the view read them again.
        emit f.state->changed();
        QCOMPARE(view.nodeCard()->detailText(), QStringLiteral("SS"));
        f.features.showNodeType = false;
        emit f.state->changed();
        // With the three parts switched off the line is empty, with no separator left over.
        QCOMPARE(view.nodeCard()->detailText(), QString());
    }

    // The automatic choice's node keeps its flag in the icon only: the title names it bare.
    void nodeCardAutoChoiceShowsTheFlagOnce() {
        HomeFixture f;
        f.start();
        const S& s = currentMessages();
        // Has to be in place before the refresh, which settles on this node.
        f.delays->delays.insert(QStringLiteral("🇭🇰 HK 1"), 80);
        runTask(f.state->provider().refreshAutoSelectedNode());
        QCOMPARE(f.state->provider().autoSelectedNode().value_or(QString()), QStringLiteral("🇭🇰 HK 1"));
        const NodeCardModel card = f.state->nodeCard(s);
        // The bare name goes into the message for the automatic choice, while flagText below keeps
        // the full one for the icon.
        QCOMPARE(card.title, s.autoSelectResult(QStringLiteral("HK 1")));
        QCOMPARE(card.flagText, QStringLiteral("🇭🇰 HK 1"));
        QCOMPARE(card.delayMs.value_or(0), 80);
    }

    // The card without nodes in its two stages: loading until the first refresh is over, then, for
    // a user without a plan, a warning that asks to buy one.
    void nodeCardWithoutNodes() {
        HomeFixture f([](FakeTokenPanel::Doc& user) { user["plan_id"] = 0; });
        f.subscription.subscription.nodes.clear();
        const S& s = currentMessages();
        f.state->start();
        QCOMPARE(f.state->nodeCard(s).title, s.loading());
        runTask(f.state->afterFirstFrame());
        const NodeCardModel card = f.state->nodeCard(s);
        QVERIFY(!card.showNode);
        QCOMPARE(card.title, s.purchasePlanPlease());
        QCOMPARE(card.tone, TitleTone::warning);
    }

    // A paying subscriber whose account fails to load, however the reply fails, is never told to
    // buy a plan: the card says the load failed, and its tap loads the account again. An account
    // loaded before keeps its plan through a failed refresh.
    void nodeCardAfterAFailedUserLoad_data() {
        QTest::addColumn<TestResponse>("reply");
        QTest::addColumn<bool>("loadedBefore");
        TestResponse cut;
        // Announces 400 bytes of body and sends 19, so the reply ends in the middle of a value.
        cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"
                  "{\"data\":{\"plan_id\":";
        // Points back at the path it answers, so following the redirect leads to the same reply
        // again.
        TestResponse loop = TestResponse::text("", 302);
        loop.header("Location", "/api/v1/user/info");
        const TestResponse html =
            TestResponse::text("<html><body>maintenance</body></html>", 200, "text/html");
        // Proper JSON with status 200, but "data" is an array where the user record has to be an
        // object.
        const TestResponse wrongTypes = TestResponse::json(R"({"data":["plan_id",1]})");
        const TestResponse huge = TestResponse::json("{\"data\":\"" + QByteArray(70 * 1024, 'x') + "\"}");
        // Five broken replies times two histories make ten rows; the tag keeps their names apart.
        for (bool before : {false, true}) {
            const char* tag = before ? ", loaded before" : "";
            QTest::addRow("cut off%s", tag) << cut << before;
            QTest::addRow("redirect loop%s", tag) << loop << before;
            QTest::addRow("not JSON%s", tag) << html << before;
            QTest::addRow("wrong types%s", tag) << wrongTypes << before;
            QTest::addRow("too large%s", tag) << huge << before;
        }
    }
    void nodeCardAfterAFailedUserLoad() {
        QFETCH(TestResponse, reply);
        QFETCH(bool, loadedBefore);
        HomeFixture f([](FakeTokenPanel::Doc& user) { user["plan_id"] = 1; });
        // Lowered to 64 KiB, so that the reply of 70 * 1024 characters runs over it while the
        // ordinary replies still fit.
        f.panel.network->maxReplyBytes = 64 * 1024;
        f.panel.network->init();
        f.subscription.subscription.nodes.clear();
        // Must come before script(), which breaks this very request.
        if (loadedBefore)
            runTask(f.user->fetchUserInfo());
        QCOMPARE(f.user->user().has_value(), loadedBefore);
        f.panel.panel.script("GET", "/api/v1/user/info", reply);
        f.state->start();
        runTask(f.state->afterFirstFrame());
        QVERIFY(f.user->hasNetworkError());
        const S& s = currentMessages();
        NodeCardModel card = f.state->nodeCard(s);
        QVERIFY(!card.showNode);
        QCOMPARE(card.tone, TitleTone::warning);
        // The known plan survives the failed refresh, so the card speaks of the nodes and not of
        // the account.
        if (loadedBefore) {
            QCOMPARE(f.user->user()->planId.value_or(0), 1);
            QCOMPARE(card.title, s.nodeLoadFailedTapRetry());
            return;
        }
        QCOMPARE(card.title, s.userLoadFailedTapRetry());

        // The panel answers normally again before the card is tapped.
        f.panel.panel.clearScripts();
        runTask(f.state->openNodePage());
        // Waits for both conditions: the reload may outlast openNodePage(), and a user that is
        // already set does not mean that the load has ended.
        QTRY_VERIFY(f.user->user().has_value() && !f.user->isLoading());
        QVERIFY(!f.user->hasNetworkError());
        // The account is back but the nodes are still missing, so the message moves from the one
        // to the other.
        QCOMPARE(f.state->nodeCard(s).title, s.nodeLoadFailedTapRetry());
    }

    // The card opens the node page with the subscription; the page's answer picks the node.
    void nodePageRoundTrip() {
        HomeFixture f;
        f.start();
        // Pushes the page at once and then waits for its answer. The task is kept open until
        // resolve() below; running it to its end before that would wait for an answer that has not
        // been given.
        QCoro::Task<> open = f.state->openNodePage();
        QCOMPARE(f.navigator.pushed, QStringList{QString::fromLatin1(kNodeSelectionRoute)});
        const QVariantMap argument = f.navigator.lastArgument.toMap();
        // Nothing was picked, so the automatic choice goes out under its own constant instead of a
        // node's name.
        QCOMPARE(argument.value("currentNode").toString(), HomeScreenProvider::kAutoSelect);
        QVERIFY(argument.value("subscriptionUsable").toBool());
        QCOMPARE(argument.value("subscription").value<Subscription>().nodes.size(), 2);
        f.navigator.resolve(QVariantMap{{QStringLiteral("node"), QStringLiteral("JP 1")}});
        runTask(std::move(open));
        QCOMPARE(f.state->provider().selectedNode(), QStringLiteral("JP 1"));
        QCOMPARE(f.state->nodeCard(currentMessages()).badge.value_or(QString()), QStringLiteral("HY2"));
    }

    // Right to left the card mirrors: the flag stands right of the card's middle, the button and
    // pill stay centred.
    void rightToLeft() {
        HomeFixture f;
        f.start();
        f.state->provider().applyRouteArguments({{QStringLiteral("node"), QStringLiteral("🇭🇰 HK 1")}});
        HomeScreenView view(*f.state, nullptr);
        view.setLayoutDirection(Qt::RightToLeft);
        view.resize(400, 672);
        view.show();
        // Positions and visibility are settled once the window is on screen, so they are read
        // after this.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* flag = view.nodeCard()->findChild<CountryFlagIcon*>();
        QVERIFY(flag && flag->isVisible());
        QCOMPARE(flag->drawnKind(), QStringLiteral("icon"));
        QVERIFY(flag->geometry().center().x() > view.nodeCard()->width() / 2);
        const QRect button = view.connectButton()->geometry(), badge = view.badge()->geometry();
        // 200 is the middle of the 400 wide view. One pixel of play covers the integer halves: a
        // 207 wide button at x = 96 comes out at 96 + 103 = 199.
        QVERIFY(qAbs(button.x() + button.width() / 2 - 200) <= 1);
        QVERIFY(qAbs(badge.x() + badge.width() / 2 - 200) <= 1);
    }

    // The bell stands 16 from the top and the right of the page, once the page is in the
    // navigator, in both directions.
    void noticeBell_data() {
        QTest::addColumn<bool>("rtl");
        QTest::newRow("left to right") << false;
        QTest::newRow("right to left") << true;
    }
    void noticeBell() {
        QFETCH(bool, rtl);
        HomeFixture f;
        f.start();
        // The directory, storage, source and notices are declared before the navigator, so they
        // outlive the bell, which lives in the navigator's widget tree and points to them.
        QTemporaryDir dir;
        SecureStorage secure(dir.filePath(QStringLiteral(".secure_storage.dat")));
        NoticeStorage read(secure);
        NoNotices source;
        NoticeButtonState notices(&source, &read);
        Navigator nav(f.services);
        nav.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        nav.resize(400, 700);
        // Turns null by itself if the navigator deletes the page, so the check further down also
        // tells that the page is still there.
        QPointer<HomeScreenView> view;
        nav.addRoute(QStringLiteral("/home"), [&](AppServices&, const QVariant&) -> QWidget* {
            // The view takes a factory and not a finished bell, because the bell needs a
            // navigator's overlay and the view can pass one on once it stands in a navigator.
            view = new HomeScreenView(*f.state, [&](Navigator& n, QWidget* parent) {
                return new NoticeButton(&notices, &n.overlay(), parent);
            });
            return view;
        });
        nav.replaceAll(QStringLiteral("/home"));
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QVERIFY(view);
        auto* bell = view->findChild<NoticeButton*>(QStringLiteral("home.notices"));
        QVERIFY(bell && bell->isVisible());
        QCOMPARE(bell->geometry().top(), 16);
        // QRect::right() is x + width - 1, hence the extra 1. For a 40 wide bell at x = 344 in a
        // 400 wide view, right() is 383 and 400 - 383 - 1 = 16.
        QCOMPARE(view->width() - bell->geometry().right() - 1, 16);
    }

    // The button restarts its animations only when connected or connecting changes.
    void connectButtonRestartRule() {
        AnimationClock& clock = AnimationClock::shared();
        ConnectButton button(Icon::power, QColor(0x4ADE80), 90);
        QCOMPARE(button.size(), QSize(207, 207));
        QVERIFY(!button.spinning() && !button.breathing() && !button.rippling());

        // The arguments are connected first, then connecting.
        button.setState(true, false);
        QVERIFY(button.breathing() && button.rippling() && !button.spinning());
        // Moves the breath away from zero, so that a restart would show as a jump back.
        clock.advance(700);
        const qreal phase = button.breathValue();
        QVERIFY(phase > 0);
        button.setState(true, false); // same values: the breath keeps its phase
        QCOMPARE(button.breathValue(), phase);

        button.setState(true, true); // connecting wins over connected
        // Breath and ripple return to 0 and do not freeze at the phase they had reached.
        QCOMPARE(button.breathValue(), 0.0);
        QCOMPARE(button.rippleValue(), 0.0);
        QVERIFY(button.spinning() && !button.breathing());
        clock.advance(450);
        QVERIFY(button.spinValue() > 0);
        button.setState(false, false);
        QVERIFY(!button.spinning());
        QCOMPARE(button.spinValue(), 0.0);
    }

    // A tap while idle reports at once; while connecting it is ignored.
    // A title too long for one line wraps between words, never inside the automatic choice's arrow,
    // and right to left the arrow points left, towards the node it names.
    void nodeCardTitleKeepsItsArrow_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QString>("shown");
        // Right to left the "->" of the message is drawn as a single left arrow; the left-to-right
        // row keeps the two characters as they are.
        QTest::newRow("fa") << QStringLiteral("انتخاب خودکار -> Demo Tokyo") << true
                            << QStringLiteral("انتخاب خودکار ← Demo Tokyo");
        QTest::newRow("ar") << QStringLiteral("اختيار تلقائي -> Demo Tokyo") << true
                            << QStringLiteral("اختيار تلقائي ← Demo Tokyo");
        QTest::newRow("ru") << QStringLiteral("Автовыбор -> Demo Tokyo") << false
                            << QStringLiteral("Автовыбор -> Demo Tokyo");
    }
    void nodeCardTitleKeepsItsArrow() {
        QFETCH(QString, title);
        QFETCH(bool, rtl);
        QFETCH(QString, shown);
        CurrentNodeCard card;
        card.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        NodeCardModel model;
        model.showNode = true;
        model.title = title;
        model.flagText = QStringLiteral("Demo Tokyo");
        model.badge = QStringLiteral("SS");
        model.rate = 1.0;
        model.delayMs = -1;
        card.setModel(model, QStringLiteral("Current node"), QStringLiteral("Timeout"));
        // Renders the card without showing it, which makes it lay out its title; titleLines() is
        // read after that.
        card.grab();
        const QStringList lines = card.titleLines();
        // The right-to-left rows have to wrap to prove anything, so a title that came to fit on
        // one line fails here instead of passing idly.
        QVERIFY2(!rtl || lines.size() >= 2, qPrintable(lines.join(u'|')));
        // Joining the lines with blanks must give back the whole title: nothing was lost, and the
        // breaks stood where a blank was.
        QCOMPARE(lines.join(u' '), shown);
        // An arrow cut in two would leave "-" at the end of one line and ">" at the start of the
        // next.
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(u'>') && !line.endsWith(u'-'), qPrintable(lines.join(u'|')));
    }

    void connectButtonTaps() {
        ConnectButton button(Icon::power, QColor(0x4ADE80), 90);
        int taps = 0;
        button.onTap = [&] { ++taps; };
        // Press and release arrive together. The tap is counted right away and does not wait for
        // the animation.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(taps, 1);
        QVERIFY(button.pressScale() > 0.93); // the press animation has not finished
        // Two legs of 120: down to 0.93, then back to 1.0. The release came early, yet the scale
        // goes all the way down before it returns.
        AnimationClock::shared().advance(120);
        QCOMPARE(button.pressScale(), 0.93);
        AnimationClock::shared().advance(120);
        QCOMPARE(button.pressScale(), 1.0);
        button.setState(false, true);
        // While connecting, the click neither counts as a tap nor starts the press animation.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(taps, 1);
        QCOMPARE(button.pressScale(), 1.0);
    }
};

TELVO_TEST(HomeScreenTest)
#include "HomeScreenTest.moc"
