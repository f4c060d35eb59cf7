/*
 * Drives the main screen's state against a fake panel, a fake clock and recording pages, then
 * reads back what reached the recorders. Tests of the state each build a MainFixture of their own,
 * and time moves in them only when they advance its FakeClock. Work that the state puts off until
 * after a frame waits in the fixture until runFrames is called. The route test places the real
 * view in a Navigator over the same fixture's services, and the two bar tests build a
 * FloatingNavBar alone.
 */
#include "ui/state/home/MainScreenState.h"
#include "HomeFakes.h"
#include "UiFakes.h"
#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "panel/PanelFixture.h"
#include "shell/AppServices.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "ui/kit/Animation.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/MainScreenView.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("mira@example.com");

// All three calls go into one list as short tagged strings, so a single comparison checks which
// calls came, with which argument, and in what order.
struct RecordingShop : ShopTabPort {
    QStringList calls;
    void openPlanById(qint64 id) override { calls << QStringLiteral("plan:%1").arg(id); }
    void showPlanSheet(const Plan& plan) override { calls << QStringLiteral("sheet:") + plan.name; }
    void showResetTrafficDetail() override { calls << QStringLiteral("reset"); }
};

struct RecordingProfile : ProfileTabPort {
    int visible = 0;
    void onPageVisible() override { ++visible; }
};

// A main screen state over a signed-in account of the fake panel; frames are run by the test.
struct MainFixture {
    FakeClock clock;
    PanelFixture panel;
    PanelUserPorts userPorts;
    // Built in the constructor body rather than as a plain member, because userPorts.api has to be
    // set from the panel first.
    std::unique_ptr<UserProvider> user;
    FakeNavigator navigator;
    RecordingShop shop;
    RecordingProfile profile;
    QStringList hints;
    int leaves = 0;
    // Work handed to afterFrame, in the order given. Nothing runs it by itself, so a test can look
    // at the state between the request and the frame.
    QList<std::function<void()>> frames;
    // Declared last so that it is destroyed first: it holds raw pointers to the user, the tokens,
    // the clock and the navigator above it, and its ports capture this fixture.
    std::unique_ptr<MainScreenState> state;

    // Wires the state to the recorders. The account is added to the panel but not signed in, so a
    // fixture starts with no session until a test calls panel.signIn.
    explicit MainFixture(bool shopEnabled) {
        panel.panel.addAccount(kEmail, QStringLiteral("pw"));
        userPorts.api = panel.api.get();
        user = std::make_unique<UserProvider>(&userPorts, panel.auth.get(), &panel.tokens);
        MainScreenPorts ports;
        ports.navigator = &navigator;
        ports.showHint = [this](const QString& text, int ms) {
            // A wrong duration fails here and returns from the lambda before the text is stored,
            // so the count of hints comes out short as well.
            QCOMPARE(ms, 2000);
            hints << text;
        };
        ports.leaveApp = [this] { ++leaves; };
        ports.shopPage = [this]() -> ShopTabPort* { return &shop; };
        ports.profilePage = [this]() -> ProfileTabPort* { return &profile; };
        ports.afterFrame = [this](std::function<void()> work) { frames << std::move(work); };
        state = std::make_unique<MainScreenState>(shopEnabled, user.get(), &panel.tokens, clock,
                                                  std::move(ports));
    }
    // Takes the whole list before running it. Work that asks for another frame lands in the
    // emptied list and waits for the next call, and the list being walked never changes under the
    // loop.
    void runFrames() {
        const auto due = std::exchange(frames, {});
        for (const auto& work : due)
            work();
    }
};
} // namespace

class MainScreenStateTest : public QObject {
    Q_OBJECT
private slots:
    // The shop sits between home and profile, so switching it on moves profile from index 1 to
    // index 2. Code that needs the shop's index has to ask for it and cope with having none.
    void tabsFollowTheShopSwitch() {
        MainFixture off(false);
        QCOMPARE(off.state->tabs(), (QList<MainTab>{MainTab::home, MainTab::profile}));
        QVERIFY(!off.state->shopTabIndex());
        MainFixture on(true);
        QCOMPARE(on.state->tabs(), (QList<MainTab>{MainTab::home, MainTab::shop, MainTab::profile}));
        // The fallback of -1 turns a missing index into an ordinary mismatch instead of reading an
        // empty optional.
        QCOMPARE(on.state->shopTabIndex().value_or(-1), 1);
    }

    // Without the shop every shop operation only logs; with it the shop tab shows and its page is
    // called after the next frame.
    void shopOperations() {
        Plan plan;
        plan.name = QStringLiteral("Pro");
        MainFixture off(false);
        LogCapture log;
        off.state->openShopPlanById(7);
        off.state->openShopForPlan(plan);
        off.state->openShopResetTraffic();
        // Exactly one line for each of the three calls. The index and the frame list are checked
        // next, to show that the calls neither moved the tab nor left work behind.
        QCOMPARE(log.lines().count(QStringLiteral("[MainScreen] 商店功能已关闭，无法跳转")), 3);
        QCOMPARE(off.state->currentIndex(), 0);
        QVERIFY(off.frames.isEmpty());

        MainFixture on(true);
        on.state->openShopPlanById(7);
        QCOMPARE(on.state->currentIndex(), 1);
        QVERIFY(on.shop.calls.isEmpty()); // not before the frame
        // Leaves the shop while the call for plan 7 is still queued. The queued call must survive
        // that, and the next shop operation must bring the tab back to index 1.
        on.state->switchTab(0);
        on.state->openShopForPlan(plan);
        on.state->openShopResetTraffic();
        on.runFrames();
        QCOMPARE(on.shop.calls, (QStringList{"plan:7", "sheet:Pro", "reset"}));
        QCOMPARE(on.state->currentIndex(), 1);
    }

    // With the shop on, index 2 is the profile and index 1 the shop. Two taps on the profile count
    // twice, although the second changes no index, and the tap on the shop adds nothing.
    void profileTapTellsThePage() {
        MainFixture f(true);
        f.state->tabTapped(2);
        f.state->tabTapped(2); // already shown: told again
        f.state->tabTapped(1);
        QCOMPARE(f.profile.visible, 2);
        QCOMPARE(f.state->currentIndex(), 1);
    }

    // The second press leaves only when it comes less than 2000 ms after the first. At 1500 ms
    // there is one hint and one leave; at exactly 2000 ms the press counts as a new first one,
    // giving two hints and no leave.
    void backPressTwiceLeaves_data() {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("hints");
        QTest::addColumn<int>("leaves");
        QTest::newRow("1.5 s apart") << 1500 << 1 << 1;
        QTest::newRow("exactly 2 s") << 2000 << 2 << 0;
        QTest::newRow("2.5 s apart") << 2500 << 2 << 0;
    }
    void backPressTwiceLeaves() {
        QFETCH(int, gapMs);
        QFETCH(int, hints);
        QFETCH(int, leaves);
        MainFixture f(false);
        f.state->onBackPressed();
        f.clock.advanceMs(gapMs);
        f.state->onBackPressed();
        QCOMPARE(f.hints.size(), hints);
        QCOMPARE(f.leaves, leaves);
        QCOMPARE(f.hints.first(), currentMessages().pressBackAgainToExit());
    }

    // Back in the foreground: the user refresh at most once a minute, only with a session.
    void resumeRefreshIsThrottled() {
        // The clock runs 0, 30, 60 seconds over the three resumes. The skipped one at 30 must not
        // restart the minute: if it did, the one at 60 would be only 30 seconds later and would be
        // skipped too.
        MainFixture f(false);
        LogCapture log;
        f.state->onResumed(); // no user and no token: remembered, nothing fetched
        QVERIFY(!log.contains("唤醒 isolate"));
        f.panel.signIn(kEmail);
        f.clock.advanceSeconds(30);
        f.state->onResumed();
        QVERIFY(log.contains("[MainScreen] resumed 自救节流：距上次不足 60 秒，跳过"));
        f.clock.advanceSeconds(30);
        f.state->onResumed();
        QVERIFY(log.contains("[MainScreen] 🔄 resumed 自救：触发 fetchUserInfo 唤醒 isolate"));
        // The resume only starts the fetch, so the test keeps the event loop turning until the
        // user arrives, and then confirms that the panel really got the request.
        QTRY_VERIFY(f.user->user().has_value());
        QVERIFY(!f.panel.panel.requestsTo("/api/v1/user/info").isEmpty());
    }

    // Losing the session before the first user load keeps the screen; after it, back to sign-in.
    void sessionLossOnlyAfterFirstLoad() {
        MainFixture f(false);
        // From here the state follows the user provider. Without it neither the first load nor the
        // later loss would reach the screen.
        f.state->attachUser();
        runTask(f.user->logout()); // the first load has not happened yet
        QVERIFY(f.navigator.replaced.isEmpty());
        QVERIFY(!f.state->hasUserEverLoaded());

        f.panel.signIn(kEmail);
        runTask(f.user->fetchUserInfo());
        QVERIFY(f.state->hasUserEverLoaded());
        QVERIFY(f.navigator.replaced.isEmpty());

        LogCapture log;
        // The token goes before the logout, so no part of the session is left when the user is
        // dropped.
        runTask(f.panel.tokens.clearToken());
        runTask(f.user->logout());
        QCOMPARE(f.navigator.replaced, QStringList{"/login"});
        QVERIFY(log.contains(
            "[MainScreen] ⚠️ 检测到用户已登出（可能是认证失效），跳转到登录页"));
    }

    // "/main" in the navigator: the tabs kept in one stack, the bar, and back twice to leave.
    void mainRoute() {
        // The view on the route has its own state, reached through main->state(), and its own
        // leave callback. The fixture lends only the user, the tokens and the clock; its own state
        // and leave counter are not used here.
        MainFixture f(false);
        AppServices services;
        services.user = f.user.get();
        services.tokens = &f.panel.tokens;
        services.clock = &f.clock;
        Navigator nav(services);
        nav.resize(400, 700);
        int leaves = 0;
        registerMainRoutes(nav, [&] { ++leaves; });
        nav.replaceAll(QStringLiteral("/main"));
        nav.show();
        auto* main = nav.findChild<MainScreenView*>(QStringLiteral("main"));
        QVERIFY(main);
        QVERIFY(main->page(MainTab::home));
        QVERIFY(!main->page(MainTab::shop));
        QCOMPARE(main->page(MainTab::profile)->objectName(), QStringLiteral("main.tab.profile"));
        QCOMPARE(main->navBar()->barWidth(), 200.0);
        // QRect::bottom() is the last row inside the rectangle, one less than the edge, so 1 is
        // added to compare with the window's height of 700.
        QCOMPARE(main->navBar()->geometry().bottom() + 1, 700);
        QVERIFY(main->bannerSlot() && main->pickerSlot());

        // A tap on the second item shows the profile tab.
        const QRectF bar = main->navBar()->barRect();
        // Items start 16 px inside the bar. With a 200 px bar and 84 px items the tap lands 16 +
        // 126 = 142 px from its left edge, the middle of the second item, which spans 100 to 184.
        const QPoint second(int(bar.left() + 16 + main->navBar()->itemWidth() * 1.5), int(bar.center().y()));
        QTest::mouseClick(main->navBar(), Qt::LeftButton, {}, second);
        QCOMPARE(main->state().currentIndex(), 1);

        // Escape acts as the back press. The first one only hints; the second comes 1000 ms later
        // on the fixture's clock, inside the two seconds, and leaves.
        QTest::keyClick(main, Qt::Key_Escape);
        QCOMPARE(nav.currentRoute(), QStringLiteral("/main")); // the route never pops
        f.clock.advanceMs(1000);
        QTest::keyClick(main, Qt::Key_Escape);
        QCOMPARE(leaves, 1);
    }

    // Each item width is the bar width less 16 px at both ends, shared among the items: (200 - 32)
    // / 2 = 84 and (320 - 32) / 3 = 96. The wide rows show the bar stopping at 240 px for two tabs
    // and 400 px for three. No items must give zero, not a division by zero.
    void navBarWidths_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<qreal>("window");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("item");
        QTest::newRow("two tabs") << 2 << 400.0 << 200.0 << 84.0;
        QTest::newRow("three tabs") << 3 << 400.0 << 320.0 << 96.0;
        QTest::newRow("three tabs, wide") << 3 << 600.0 << 400.0 << 122.666;
        QTest::newRow("two tabs, wide") << 2 << 600.0 << 240.0 << 104.0;
        QTest::newRow("none") << 0 << 400.0 << 0.0 << 0.0;
    }
    void navBarWidths() {
        QFETCH(int, items);
        QFETCH(qreal, window);
        QFETCH(qreal, width);
        QFETCH(qreal, item);
        FloatingNavBar bar(QList<Icon>(items, Icon::home));
        bar.resize(int(window), FloatingNavBar::kAreaHeight);
        QCOMPARE(bar.barWidth(), width);
        // A tolerance is needed because 368 / 3 has no exact decimal form; the row gives it as
        // 122.666.
        QVERIFY(qAbs(bar.itemWidth() - item) < 0.01);
        if (items) {
            QCOMPARE(bar.barRect().height(), 64.0);
            QCOMPARE(bar.barRect().bottom(), qreal(FloatingNavBar::kAreaHeight - 40));
        }
    }

    // The pill slides from the old tab to the new one over 150 ms.
    void navBarPillSlides() {
        // With the shared clock in manual mode the slide moves only by the amounts advanced here,
        // so the position at half time does not depend on the machine's speed.
        AnimationClock::shared().setManual(true);
        FloatingNavBar bar({Icon::home, Icon::store, Icon::person});
        bar.resize(400, FloatingNavBar::kAreaHeight);
        QCOMPARE(bar.pillPosition(), 0.0);
        bar.setCurrentIndex(2);
        QCOMPARE(bar.pillPosition(), 0.0);
        AnimationClock::shared().advance(75);
        QVERIFY(bar.pillPosition() > 1.0 && bar.pillPosition() < 2.0); // ease-out: past half way
        // 75 + 80 = 155 ms, just past the end of the slide, so the pill must rest exactly on index
        // 2 and not beyond it.
        AnimationClock::shared().advance(80);
        QCOMPARE(bar.pillPosition(), 2.0);
        AnimationClock::shared().setManual(false);
    }
};

TELVO_TEST(MainScreenStateTest)
#include "MainScreenStateTest.moc"
