/*
 * Times the home screen's answer to a tap on the connect button, and the flag look-up for 10,000
 * node names with empty and with filled caches. The tap runs through the real page and
 * ProxyService, over a connection that only sets the status. A promise shared between the
 * benchmark and the page's ports holds the toggle in its wait until the busy frame has been
 * grabbed. Finishing the promise lets the toggle complete, after which the benchmark switches off
 * again so that each tap starts disconnected. The set-up in main must come first, since the pages
 * need the application, services, fonts and hand-driven animation clock.
 */
#include "base/Clock.h"
#include "core/ProxyService.h"
#include "shell/AppServices.h"
#include "shell/ServiceWiring.h"
#include "ui/common/CountryFlags.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/screens/home/ConnectButton.h"
#include "ui/screens/home/HomeScreenView.h"
#include "ui/state/home/HomeScreenState.h"

#include <QApplication>
#include <QCoroFuture>
#include <QMouseEvent>
#include <QPromise>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
// A connection that answers at once; the toggle's busy wait holds it in "connecting".
class InstantConnection : public ConnectionManagerPort {
public:
    // Keeps a reference to the service that the factory below passes in, so that service must
    // outlive this object.
    explicit InstantConnection(ProxyService& service) : m_s(service) {}
    void init() override {}
    // Sets the status before it returns and never suspends, so the service's state already reads
    // running when the caller gets its result.
    QCoro::Task<bool> connect(Subscription) override {
        m_s.state().setStatus({ProxyState::running});
        co_return true;
    }
    QCoro::Task<bool> disconnect() override {
        m_s.state().setStatus({ProxyState::stopped});
        co_return true;
    }
    // Reports success without touching the status. The core calls below answer false in the same
    // way, with nothing started.
    QCoro::Task<bool> reconnect() override { co_return true; }
    QCoro::Task<> setNode(QString name) override {
        m_s.state().selectedNode = name;
        co_return;
    }
    QCoro::Task<> setSelectedMode(QString) override { co_return; }
    QCoro::Task<bool> ensureCoreReady(Subscription) override { co_return false; }
    QCoro::Task<bool> startCoreSilently() override { co_return false; }
    QCoro::Task<bool> isCoreRunning() override { co_return m_s.isRunning(); }
    QCoro::Task<> handleCoreCrash() override { co_return; }
    void handleSubscriptionFailed() override {}

private:
    ProxyService& m_s;
};

// Ports for the page whose wait is controlled by gate: with no gate it is over at once, and with
// one it lasts until the promise is finished.
struct HeldPorts : HomeScreenPorts {
    Subscription subscription;
    std::shared_ptr<QPromise<void>> gate;
    HeldPorts() {
        getSubscription = [this]() -> QCoro::Task<Subscription> { co_return subscription; };
        rememberLastNode = [] { return false; };
        // The requested duration is ignored, and gate is read at each call, so a gate must be set
        // before the tap that should be held.
        wait = [this](int) { return hold(gate); };
    }
    // The functions set above capture this, so those in a copy would still read the original's
    // subscription and gate.
    HeldPorts(const HeldPorts&) = delete;
    // The shared pointer is taken by value and so lives in the coroutine frame, which keeps the
    // promise alive even if the gate member is reset while a wait is suspended.
    static QCoro::Task<> hold(std::shared_ptr<QPromise<void>> gate) {
        if (gate) {
            QFuture<void> released = gate->future();
            co_await released;
        }
    }
};

// Ignores every navigation request and reports the shop as off, so nothing the page asks for leads
// away from it.
struct NoMain : MainNavigation {
    void switchTab(int) override {}
    void goHome() override {}
    void openShopPlanById(qint64) override {}
    void openShopForPlan(const Plan&) override {}
    void openShopResetTraffic() override {}
    bool shopEnabled() const override { return false; }
};

// Turns the event loop until the condition holds, and returns without processing anything if it
// already does. processEvents() does not block on an empty queue, so this is a busy loop bounded
// by turns rather than by time.
void settle(const std::function<bool()>& done, const char* what) {
    for (int spins = 0; !done(); ++spins) {
        QCoreApplication::processEvents();
        // Ends the whole process, not just this benchmark. The text passed in completes the
        // message, as in "the home screen never got to: connecting".
        if (spins == 1'000'000)
            qFatal("the home screen never got to: %s", what);
    }
}
} // namespace

// A tap on the connect button until the button has painted its "connecting" frame.
static void BM_ConnectTapToConnectingFrame(benchmark::State& state) {
    ProxyServiceParts parts;
    // The service calls this with itself, which gives the connection the state it has to update.
    parts.connection = [](ProxyService& s) { return std::make_unique<InstantConnection>(s); };
    ProxyService proxy(parts);
    HeldPorts ports;
    ProxyNode node;
    node.name = QStringLiteral("🇭🇰 香港 01");
    node.type = QStringLiteral("ss");
    node.server = QStringLiteral("hk.example.net");
    node.port = 443;
    ports.subscription.nodes = {node};
    // Usable without a signed-in user: the nodes came with an extra subscription.
    ports.subscription.mergedExtra = true;
    Clock clock;
    AppServices services;
    services.proxy = &proxy;
    services.clock = &clock;
    NoMain main;
    QWidget* page = makeHomeScreen(services, main, nullptr, &ports);
    // The cast is unchecked and relies on makeHomeScreen returning a HomeScreenView.
    auto* home = static_cast<HomeScreenView*>(page);
    home->resize(400, 672);
    home->show();
    HomeScreenProvider& provider = home->state().provider();
    // The subscription arrives through the event loop. The loop below dereferences it, so it must
    // be there before the first tap.
    settle([&] { return provider.subscription().has_value(); }, "its subscription");
    ConnectButton* button = home->connectButton();
    const QPointF centre(button->width() / 2.0, button->height() / 2.0);
    for (auto _ : state) {
        // A finished promise cannot hold anything again, so each tap gets a new one, in place
        // before the press is sent.
        ports.gate = std::make_shared<QPromise<void>>();
        ports.gate->start();
        QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // sendEvent() delivers directly and returns once the button has handled the event, so no
        // queue or window system delay is measured.
        QCoreApplication::sendEvent(button, &press);
        QCoreApplication::sendEvent(button, &release);
        settle([&] { return button->connecting(); }, "connecting");
        // grab() paints the button there and then, so the measured time includes the painting
        // itself and not just the change of state.
        QImage frame = button->grab().toImage();
        benchmark::DoNotOptimize(frame);
        state.PauseTiming();
        // From here the iteration only restores the starting state, with the timer paused. The
        // held toggle has to finish before the opposite one is started.
        ports.gate->finish();
        settle([&] { return !provider.isToggling(); }, "connected");
        // Without a gate, the wait inside the switch-off returns at once.
        ports.gate.reset();
        auto off = provider.toggleConnection(*provider.subscription());
        settle([&] { return !provider.isToggling() && !provider.isConnected(); }, "disconnected");
        // The clock is in manual mode, so a running animation would not finish by itself and could
        // show up in the next tap's frame.
        AnimationClock::shared().jumpToEnd();
        state.ResumeTiming();
    }
    // The page is deleted by hand while the ports, services and navigation object it was given
    // still exist. They are locals and go only when the function returns.
    delete page;
}
BENCHMARK(BM_ConnectTapToConnectingFrame)->Unit(benchmark::kMicrosecond);

namespace {
// 10,000 node names in the shapes subscriptions use: flags, Chinese and English places, codes,
// relays, and names that match nothing.
QStringList nodeNames() {
    // Each shape has one %1 for the number. The shape changes with every name and the number after
    // each full round of ten: i = 4327 takes shape 7 and number 432, giving "德国 Frankfurt 432". No
    // pair of shape and number repeats, so all the names are distinct.
    const QStringList shapes{
        QStringLiteral("🇭🇰 香港 %1"),        QStringLiteral("🇯🇵 Tokyo %1 | IEPL"),
        QStringLiteral("US-%1 Los Angeles"), QStringLiteral("新加坡 %1 x1.5"),
        QStringLiteral("日本-美国中转 %1"),  QStringLiteral("HK-%1"),
        QStringLiteral("Premium %1"),        QStringLiteral("德国 Frankfurt %1"),
        QStringLiteral("香港 中国移动 %1"),  QStringLiteral("剩余流量：%1 GB"),
    };
    QStringList names;
    names.reserve(10'000);
    for (int i = 0; i < 10'000; ++i)
        names << shapes.at(i % shapes.size()).arg(i / shapes.size());
    return names;
}
} // namespace

// The first resolution of 10,000 distinct names (empty code and icon caches).
static void BM_FlagResolutionCold(benchmark::State& state) {
    const QStringList names = nodeNames();
    for (auto _ : state) {
        // Clearing is part of the timed work, so from the second iteration on the figure includes
        // dropping the entries of the one before.
        CountryFlagResolver::clearCaches();
        for (const QString& name : names) {
            // One iteration covers all 10,000 names, so each millisecond reported stands for 100
            // ns a name.
            auto path = CountryFlagResolver::iconPath(name);
            benchmark::DoNotOptimize(path);
        }
    }
}
BENCHMARK(BM_FlagResolutionCold)->Unit(benchmark::kMillisecond);

// The same names again: a row rebuild, two cache look-ups a name.
static void BM_FlagResolutionCached(benchmark::State& state) {
    const QStringList names = nodeNames();
    // This untimed pass fills the caches. Without it the first measured iteration would pay for
    // the full resolution.
    for (const QString& name : names)
        CountryFlagResolver::iconPath(name);
    for (auto _ : state)
        for (const QString& name : names) {
            auto path = CountryFlagResolver::iconPath(name);
            benchmark::DoNotOptimize(path);
        }
}
BENCHMARK(BM_FlagResolutionCached)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the QApplication is constructed, so this must be set
    // before it. It replaces a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    // Animations now move only when told to, so the frame grabbed after a tap does not depend on
    // how much time has passed.
    AnimationClock::shared().setManual(true);
    // Needs the QApplication to exist, and comes before any page is built so that its text is laid
    // out with these fonts.
    registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
