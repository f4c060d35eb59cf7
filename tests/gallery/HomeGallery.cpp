#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "ui/HomeFakes.h"

#include "base/Async.h"
#include "shell/AppServices.h"
#include "ui/common/CountryFlags.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/CountryFlagIcon.h"
#include "ui/screens/home/HomeScreenView.h"
#include "ui/screens/home/MainScreenView.h"
#include "ui/state/home/HomeScreenState.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QTest>

#include <array>
#include <vector>

namespace {
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

struct NoMain : MainNavigation {
    void switchTab(int) override {}
    void goHome() override {}
    void openShopPlanById(qint64) override {}
    void openShopForPlan(const Plan&) override {}
    void openShopResetTraffic() override {}
    bool shopEnabled() const override { return true; }
};

// A signed-in account of the fake panel, the scripted connection and a subscription of one node.
struct Scene : ScriptedProxy {
    PanelFixture panel;
    PanelUserPorts userPorts;
    std::unique_ptr<UserProvider> user;
    SubscriptionEventBus bus;
    FakePorts subscription;
    NoMain main;
    AppServices services;

    explicit Scene(std::function<void(FakeTokenPanel::Doc&)> edit = {}, bool withNodes = true) {
        FakeTokenPanel::Account& account = panel.panel.addAccount(QStringLiteral("ada@example.com"), "pw");
        if (edit)
            edit(account.user);
        panel.signIn(account.email);
        userPorts.api = panel.api.get();
        user = std::make_unique<UserProvider>(&userPorts, panel.auth.get(), &panel.tokens);
        runTask(user->fetchUserInfo());
        ProxyNode hk = node(QStringLiteral("🇭🇰 香港 01"));
        hk.rate = 1.5;
        if (withNodes)
            subscription.subscription.nodes = {hk, node(QStringLiteral("🇯🇵 Tokyo 02"))};
        services.proxy = proxy.get();
        services.user = user.get();
        services.tokens = &panel.tokens;
        services.subscriptionEvents = &bus;
        services.clock = &clock;
    }
};

using Edit = std::function<void(FakeTokenPanel::Doc&)>;
using Settle = std::function<void(Scene&, HomeScreenState&)>;

// Each variant gets a scene of its own (a connection already made would carry over); the scenes
// live until the shots are taken.
void shootHome(const QString& name, const Edit& edit, const Settle& settle, bool withNodes = true) {
    std::vector<std::unique_ptr<Scene>> scenes;
    AppServices none;
    galleryShoot(none, name, [&](Navigator& nav) {
        scenes.push_back(std::make_unique<Scene>(edit, withNodes));
        Scene* scene = scenes.back().get();
        nav.addRoute(QStringLiteral("/home"), [scene, &settle](AppServices&, const QVariant&) -> QWidget* {
            auto* page = new ThemedBackground(0.5);
            QWidget* home = makeHomeScreen(scene->services, scene->main, page, &scene->subscription);
            home->setGeometry(0, kTopInset, 400, 700 - kTopInset);
            auto* view = static_cast<HomeScreenView*>(home);
            view->state().start();
            runTask(view->state().afterFirstFrame());
            settle(*scene, view->state());
            return page;
        });
        nav.replaceAll(QStringLiteral("/home"));
    });
    // The pages asked the fake panel for the user once more after their first frame; the answers
    // land before the scenes go.
    for (auto& scene : scenes) {
        if (scene->subscription.gate)
            scene->subscription.gate->finish();
        QVERIFY(QTest::qWaitFor([&] { return !scene->user->isLoading(); }, 5000));
    }
    QCoreApplication::processEvents();
}
} // namespace

class HomeGalleryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
    }

    void disconnected() {
        shootHome(QStringLiteral("home-disconnected"), {}, [](Scene&, HomeScreenState&) {});
    }

    // The core died under the connection: the status says so until the next connect.
    void coreStopped() {
        shootHome(QStringLiteral("home-core-stopped"), {}, [](Scene& scene, HomeScreenState& state) {
            runTask(state.onConnectPressed());
            scene.proxy->state().setStatus({ProxyState::error});
            emit scene.proxy->coreStopped();
        });
    }

    void connected() {
        shootHome(QStringLiteral("home-connected"), {}, [](Scene& scene, HomeScreenState& state) {
            scene.delays->delays.insert(QStringLiteral("🇭🇰 香港 01"), 86);
            runTask(scene.proxy->selectNode(QStringLiteral("🇭🇰 香港 01")));
            state.provider().applyRouteArguments({{QStringLiteral("node"), QStringLiteral("🇭🇰 香港 01")}});
            runTask(state.onConnectPressed());
        });
    }

    // The automatic choice names the node it took after an arrow, which points the reading way.
    void autoSelect() {
        shootHome(QStringLiteral("home-auto-select"), {}, [](Scene& scene, HomeScreenState& state) {
            scene.delays->delays.insert(QStringLiteral("🇭🇰 香港 01"), 86);
            runTask(state.onConnectPressed());
            runTask(state.provider().refreshAutoSelectedNode());
        });
    }

    // The toggle held open: the spinning arc and "Connecting...".
    void connecting() {
        shootHome(QStringLiteral("home-connecting"), {}, [](Scene& scene, HomeScreenState& state) {
            scene.subscription.gate = std::make_shared<QPromise<void>>();
            scene.subscription.gate->start();
            startDetached(QString(), [s = &state]() -> QCoro::Task<> { co_await s->onConnectPressed(); });
        });
    }

    // A usable plan whose subscription brought no node: the card offers a retry.
    void loadFailed() {
        shootHome(
            QStringLiteral("home-load-failed"), {}, [](Scene&, HomeScreenState&) {}, false);
    }

    void noSubscription() {
        shootHome(
            QStringLiteral("home-no-subscription"), [](FakeTokenPanel::Doc& user) { user["plan_id"] = 0; },
            [](Scene&, HomeScreenState&) {}, false);
    }

    void trafficExhausted() {
        shootHome(
            QStringLiteral("home-traffic-exhausted"),
            [](FakeTokenPanel::Doc& user) {
                user["u"] = 60 * kGiB;
                user["d"] = 40 * kGiB;
            },
            [](Scene&, HomeScreenState&) {});
    }

    // Every country icon of the table at the node list's size, then an unknown flag and a name
    // without one.
    void flagSheet() {
        AppServices none;
        galleryShoot(none, QStringLiteral("flags"), [](Navigator& nav) {
            nav.addRoute(QStringLiteral("/flags"), [](AppServices&, const QVariant&) -> QWidget* {
                auto* page = new ThemedBackground(1);
                auto* grid = new QWidget;
                auto* layout = new QGridLayout(grid);
                layout->setSpacing(10);
                QStringList names;
                // Each row by its own flag emoji (a code such as LA belongs to an earlier row).
                for (const QString& code : CountryFlagResolver::codes()) {
                    QString flag;
                    for (QChar c : code)
                        flag += QString::fromUcs4(
                            std::array<char32_t, 1>{char32_t(0x1F1E6 + (c.unicode() - 'a'))}.data(), 1);
                    names << flag;
                }
                names << QStringLiteral("🇦🇶 Base") << QStringLiteral("Premium");
                for (int i = 0; i < names.size(); ++i)
                    layout->addWidget(new CountryFlagIcon(names.at(i), 32), i / 9, i % 9);
                page->contentLayout()->addSpacing(kTopInset + 16);
                page->contentLayout()->addWidget(grid);
                page->contentLayout()->addStretch();
                return page;
            });
            nav.replaceAll(QStringLiteral("/flags"));
        });
    }

    // The main screen with the bar; the home tab on the scripted scene.
    void mainScreen() {
        Scene scene;
        setMainTabFactory(MainTab::home, [&scene](AppServices& app, MainNavigation& main) {
            return makeHomeScreen(app, main, nullptr, &scene.subscription);
        });
        galleryShoot(scene.services, QStringLiteral("main-nav"), [](Navigator& nav) {
            registerMainRoutes(nav, [] {});
            nav.replaceAll(QStringLiteral("/main"));
        });
        setMainTabFactory(MainTab::home, {});
        QVERIFY(QTest::qWaitFor([&] { return !scene.user->isLoading(); }, 5000));
    }
};

TELVO_TEST(HomeGalleryTest)
#include "HomeGallery.moc"
