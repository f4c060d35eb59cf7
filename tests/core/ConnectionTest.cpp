#include "core/ConnectionPorts.h"
#include "core/CoreController.h"
#include "core/CoreWarningBus.h"
#include "core/DelayTestService.h"
#include "core/FreshSecureStore.h"
#include "core/MihomoCoreService.h"
#include "core/NativeTcpPing.h"
#include "core/PreProxyService.h"
#include "core/ProxyConnectionManager.h"
#include "core/ProxyGroupManager.h"
#include "core/ProxyServerIpResolver.h"
#include "core/ProxyService.h"
#include "core/ProxyTunManager.h"
#include "core/TunSystemChecks.h"
#include "coreconfig/BuilderFixture.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ProxyPortService.h"
#include "l10n/Localizations.h"
#include "panel/PanelFixture.h"
#include "platform/linux/LinuxNetworkSetup.h"
#include "platform/linux/LinuxTunPlatform.h"
#include "session/SubscriptionEventBus.h"
#include "shell/AppServices.h"
#include "storage/SecureStorage.h"
#include "subscription/ProtocolParser.h"
#include "subscription/SubscriptionService.h"
#include "support/AppCoreProcess.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScopedInstance.h"
#include "support/ScriptedToolRunner.h"
#include "support/StandinCore.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"
#include "ui/HomeFakes.h"
#include "ui/state/home/HomeScreenState.h"

#include <QCoroAbstractSocket>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {
// The switchboard between a test and its fakes. The fakes hold references to one instance, so a
// change made in the middle of a test applies from their next call.
struct Recorded {
    // The state left by the last enable or disable. Tests also set it by hand, to start with a
    // proxy left on or to prove that a later call really switched it.
    bool systemProxyOn = false;
    int enables = 0;
    int disables = 0;
    // What FakeTun answers for the default route check. Turning it to false after a successful
    // switch plays a TUN device that loses its route.
    bool routeOk = true;
    int networkUpdates = 0;
    int forced = 0;
    std::optional<QString> configOverride; // a configuration text the source hands out instead
    // The answer of the next core installation only: the hook in Stack sets it back to upToDate
    // after handing it out.
    CoreInstallResult install = CoreInstallResult::upToDate;
};

class FakeSystemProxy : public SystemProxyPort {
public:
    // The connection manager and the TUN manager each get their own FakeSystemProxy. Sharing one
    // Recorded makes both see the same proxy state.
    explicit FakeSystemProxy(Recorded& r) : m_r(r) {}
    QCoro::Task<bool> enableSystemProxy() override {
        ++m_r.enables;
        m_r.systemProxyOn = true;
        co_return true;
    }
    QCoro::Task<> disableSystemProxy() override {
        ++m_r.disables;
        m_r.systemProxyOn = false;
        co_return;
    }

private:
    Recorded& m_r;
};

class FakeTun : public TunSystemPort {
public:
    explicit FakeTun(Recorded& r) : m_r(r) {}
    QCoro::Task<TunCoreResult> ensureTunCore() override { co_return TunCoreResult::ready; }
    QCoro::Task<> cleanRoutesIfNeeded() override { co_return; }
    // The device name is ignored; the answer is whatever the test has put in routeOk at this
    // moment.
    QCoro::Task<bool> verifyDefaultRoute(QString) override { co_return m_r.routeOk; }

private:
    Recorded& m_r;
};

// The system's TUN checks as the app runs them, over the tools the test scripts; the setuid core is
// taken as installed.
class CheckedTun : public TunSystemPort {
public:
    QCoro::Task<TunCoreResult> ensureTunCore() override { co_return TunCoreResult::ready; }
    QCoro::Task<> cleanRoutesIfNeeded() override { co_await MacOsRouteCleaner::cleanIfNeeded(); }
    QCoro::Task<bool> verifyDefaultRoute(QString device) override {
        const bool ok = co_await TunOsVerifier::verify(std::move(device));
        co_return ok;
    }
};

// The desktop's proxy settings and the TUN device's route as the scripted tools show them: reads
// answer that the proxy points at `mixedPort`, writes succeed; everything else runs for real.
struct ScriptedSystem {
    ScriptedToolRunner tools;
    // Declared before the scopes at the end of the struct, which register these two objects as the
    // current instances and must not outlive them.
    LinuxNetworkSetup setup;
    LinuxTunPlatform tun;
    explicit ScriptedSystem(int mixedPort) {
        networkSetupScope.emplace(&setup);
        tunPlatformScope.emplace(&tun);
        // Only gsettings and ip are scripted. Other programs go through to the system, so the
        // tools can be replaced without touching what else is run.
        tools.passThrough([](const QString& p, const QStringList&) { return p != "gsettings" && p != "ip"; });
        tools.desktopProxyReadsAt(mixedPort);
        tools.on([](const QString& p, const QStringList& a) { return p == "ip" && a.contains("addr"); },
                 ScriptedToolRunner::success(
                     "9: Meta: <POINTOPOINT,UP>\n    inet 198.18.0.1/30 scope global Meta\n"));
        tools.on([](const QString& p, const QStringList& a) { return p == "ip" && a.contains("get"); },
                 ScriptedToolRunner::success("1.1.1.1 dev Meta src 198.18.0.1 uid 0\n"));
        // Covers the scripted calls that no rule matches, such as the gsettings writes: they
        // succeed and are still recorded in tools.calls.
        tools.fallback = ScriptedToolRunner::success();
    }
    // Takes the registrations back in the reverse order of the constructor, before the objects
    // they point at are destroyed.
    ~ScriptedSystem() {
        tunPlatformScope.reset();
        networkSetupScope.reset();
    }
    // How often the desktop proxy was switched on ("'manual'") or off ("'none'").
    int modeSets(const QString& mode) const {
        // Counts only calls whose argument list equals "set, schema, mode, value" exactly. The
        // quotes belong to the value, so callers pass "'manual'" and not "manual".
        int n = 0;
        for (const auto& c : tools.calls)
            n += c.program == "gsettings" &&
                 c.arguments == QStringList{"set", LinuxNetworkSetup::kSchema, "mode", mode};
        return n;
    }
    std::optional<ScopedInstance<NetworkSetup>> networkSetupScope;
    std::optional<ScopedInstance<TunPlatform>> tunPlatformScope;
};

// Nothing is routed; the calls are only counted. The forced count is how
// silentStartReachesItsController sees that routing through the proxy was requested.
class FakeRoute : public NetworkRoutePort {
public:
    explicit FakeRoute(Recorded& r) : m_r(r) {}
    void updateProxyConfig() override { ++m_r.networkUpdates; }
    void forceProxy() override { ++m_r.forced; }

private:
    Recorded& m_r;
};

// The core the service stops is the stack's own.
class StackRuntime : public CoreRuntimePort {
public:
    explicit StackRuntime(CoreController& controller) : m_controller(controller) {}
    QCoro::Task<> stopCore() override { co_await m_controller.stop(); }
    // The pre-proxy and the app's routing are not part of this port's role here, so these two do
    // nothing.
    void resetPreProxyAfterExternalStop() override {}
    void updateNetworkProxyConfig() override {}
    QCoro::Task<bool> isLoggedIn() override { co_return false; }

private:
    CoreController& m_controller;
};

// The builder on the test template, so the core sees the groups a real configuration has.
class BuilderSource : public ConfigSourcePort {
public:
    explicit BuilderSource(Recorded& r) : m_r(r) {}
    QCoro::Task<QByteArray> generateClashConfig(Subscription s) override {
        // Looked at on each generation, so a test can set or clear the override between two
        // connects. The text is passed on unchanged, which is how a configuration the core refuses
        // gets in.
        if (m_r.configOverride)
            co_return m_r.configOverride->toUtf8();
        ClashConfigService builder;
        QByteArray text = co_await builder.generateClashConfig(s.nodes);
        co_return text;
    }

private:
    Recorded& m_r;
};

// For these nodes the password travels in uuid. Its text "pw-node" is one of the secrets that the
// leak check looks for in the log. Port 0 with an empty server makes an information entry instead
// of a usable node.
ProxyNode ssNode(const QString& name, quint16 port, const QString& server = QStringLiteral("127.0.0.2")) {
    ProxyNode n;
    n.name = name;
    n.type = QStringLiteral("ss");
    n.server = server;
    n.port = port;
    n.uuid = QStringLiteral("pw-node");
    n.cipher = QStringLiteral("aes-128-gcm");
    return n;
}

// A node server on 127.0.0.2 that accepts connections, and a subscription of nodes at it.
struct LocalNode {
    QTcpServer server;
    // Port 0 lets the system pick a free port. A constructor cannot report that listening failed,
    // so tests check listening() first.
    LocalNode() { server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0); }
    bool listening() const { return server.isListening(); }
    // All names lead to the same listening port. The nodes differ only by name, and the LocalNode
    // must stay alive as long as they are used.
    Subscription subscription(const QStringList& names = {QStringLiteral("A")}) const {
        Subscription s;
        for (const QString& name : names)
            s.nodes.append(ssNode(name, server.serverPort()));
        return s;
    }
};

// The text of the error a task raised, empty when it raised none.
QString errorOf(QCoro::Task<> task) {
    // Runs the task to its end on the event loop. Only exceptions derived from std::exception are
    // turned into text; others pass through to the test.
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Keeps "no entry" and "stored but empty" apart: the first is an empty optional, the second an
// optional holding an empty string, as interfaceNameHotUpdate expects for a blank name.
std::optional<QString> stored(const QString& key) {
    return runTask(SecureStorage::read(key));
}

// One connection stack against a real stand-in core: the core and its controller, the proxy
// service with the real managers, fakes for the system proxy, TUN checks and the app's routing.
// On the scripted system the system proxy and the TUN checks are the app's own over scripted tools.
struct Stack {
    enum class System { fake, scripted };
    // First member, so it captures from the start of the construction and is destroyed last.
    // coreStarts() counts in it.
    LogCapture log;
    // Must stand before system: members are initialised in declaration order, and the scripted
    // desktop is built with ports.mixed.
    standin::Ports ports = standin::freePorts();
    std::unique_ptr<ScriptedSystem> system;
    ProxyPortService portService;
    FakeBuilderEnv env;
    // Declared ahead of the controller, which keeps working on this core, so it is also destroyed
    // after it.
    MihomoCoreService core{appCoreProcess()};
    CoreController controller{core};
    // The stack's own configuration sections: the pre-proxy and the DNS section.
    PreProxyConfig preProxyConfig;
    DnsConfig dns = AppConfig::defaults().dns;
    // Both sections are fetched through functions, so a test can fill preProxyConfig after the
    // stack is built and the next start uses it.
    PreProxyService preProxy{&controller, [this] { return preProxyConfig; }, [this] { return dns; }};
    Recorded rec;
    DelayTestConfig delayConfig;
    // This pointer and the two after it are borrowed: the factories below fill them while
    // ProxyService is built, the service owns the objects, and they are invalid once it has been
    // reset.
    ProxyConnectionManager* connection = nullptr;
    DelayTestService* delays = nullptr;
    ProxyTunManager* tun = nullptr;
    std::unique_ptr<ProxyService> service;
    // Grows over the whole life of the stack. Tests compare the full history, so an expected list
    // contains the states of earlier connects as well.
    QList<ProxyState> statuses;

    // Without a configuration source the connection flow keeps its own default.
    enum class Source { builder, none };
    // The scripted system is in place before the core, which runs its tools.
    explicit Stack(System kind = System::fake, Source source = Source::builder)
        : system(kind == System::scripted ? std::make_unique<ScriptedSystem>(ports.mixed) : nullptr) {
        // Comes first because setPort() below writes to the store; a reset after it would lose the
        // port again.
        freshSecureStore().reset();
        env.templateText = fixture(QStringLiteral("template.yaml"));
        // Sends controller requests to this stack's own port. The setting is process-wide, so the
        // destructor clears it.
        ControllerEndpoint::setOverridePort(ports.controller);
        // Setting a port raises the changed flag. It is cleared on the next line, otherwise the
        // first connects would treat the port as new and restart a running core for it.
        runTask(portService.setPort(ports.mixed));
        portService.clearPortChanged();
        proxyPortServiceScope.emplace(&portService);
        core.timing.apiRetryDelayMs = 50;
        // A loopback address, so that latency tests do not depend on an outside server.
        delayConfig.method.testUrl = QStringLiteral("http://127.0.0.1:9/");
        ProxyServiceParts parts;
        // The factories are only stored here and run when ProxyService is constructed. Each
        // receives the service under construction and keeps a reference to it for later calls.
        parts.delayTests = [this](ProxyService& s) -> std::unique_ptr<DelayTestPort> {
            auto d = std::make_unique<DelayTestService>(
                &controller, [&s] { return s.state().coreReady; }, [this] { return delayConfig; },
                [] { return 0; });
            // The nodes are looked up at the time of a test, so they follow the current
            // subscription; without one the list is empty.
            d->setNodesSource(
                [&s] { return s.state().subscription ? s.state().subscription->nodes : QList<ProxyNode>(); });
            delays = d.get();
            return d;
        };
        parts.groups = [this](ProxyService& s) -> std::unique_ptr<GroupManagerPort> {
            return std::make_unique<ProxyGroupManager>(&controller, [&s] { s.state().notify(); });
        };
        parts.connection = [this, source](ProxyService& s) -> std::unique_ptr<ConnectionManagerPort> {
            ConnectionCollaborators with;
            with.systemProxy = systemProxy();
            with.tun = tunChecks();
            with.network = std::make_unique<FakeRoute>(rec);
            // With Source::none the member stays null. connectWithoutConfigSourceFails relies on
            // that to see the connection flow's own default.
            if (source == Source::builder)
                with.configSource = std::make_unique<BuilderSource>(rec);
            with.preProxy = &preProxy;
            with.ports = &portService;
            // Evaluated whenever the values are needed, so a port changed by a test reaches the
            // next configuration. The controller port stays fixed for the life of the stack.
            with.runValues = [this] {
                return ProxyConfigManager::RunValues{portService.mixedPort(), ports.controller, dns,
                                                     preProxyConfig};
            };
            // Needs the group manager to exist already. The cast to a reference throws
            // std::bad_cast if the service was given another kind of manager.
            auto c = std::make_unique<ProxyConnectionManager>(s.state(), s.apiClient(), controller,
                                                              dynamic_cast<ProxyGroupManager&>(s.groups()),
                                                              s.heartbeat(), std::move(with));
            // Pauses that matter to a user would only slow the tests down, so they are dropped.
            c->reconnectPauseMs = 0;
            c->silentStartPauseMs = 0;
            c->systemManager().apiLimitMs = 5000;
            connection = c.get();
            return c;
        };
        parts.runtime = [this](ProxyService&) -> std::unique_ptr<CoreRuntimePort> {
            return std::make_unique<StackRuntime>(controller);
        };
        parts.tun = [this](ProxyService& s) -> std::unique_ptr<ProxyTunManager> {
            TunCollaborators with;
            // Reconnecting for TUN goes through the service, so it takes the same path and raises
            // the same state changes as a user's connect. Stopping below goes straight to the
            // controller.
            with.connect = [&s](Subscription sub) { return s.connect(std::move(sub)); };
            with.stopCore = [this]() -> QCoro::Task<> { co_await controller.stop(); };
            with.corePath = [this] { return controller.corePath(); };
            with.installCore = [this]() -> QCoro::Task<CoreInstallResult> {
                const CoreInstallResult r = rec.install;
                rec.install = CoreInstallResult::upToDate; // installed once
                co_return r;
            };
            with.systemProxy = systemProxy();
            with.tun = tunChecks();
            with.core = &core;
            auto t = std::make_unique<ProxyTunManager>(s.state(), std::move(with));
            // Shortens the wait before the route is checked again after a switch. Tests that
            // expect its effect poll for it while the event loop runs.
            t->deferredCheckMs = 20;
            tun = t.get();
            return t;
        };
        // All factories run inside this call. The signal is connected afterwards, so statuses
        // holds only changes made after the construction.
        service = std::make_unique<ProxyService>(std::move(parts));
        QObject::connect(service.get(), &ProxyService::statusChanged,
                         [this](ProxyState s) { statuses.append(s); });
    }
    ~Stack() {
        // The core stops while the service still lives: a step that a failed check left waiting on
        // the controller ends on live objects instead of waking in a freed service.
        runTask(controller.stop());
        // The service goes before the port registration and the endpoint override, which its
        // managers use while they live.
        service.reset();
        proxyPortServiceScope.reset();
        ControllerEndpoint::clearOverridePort();
        // These flags are static. A TUN connect or the IPv6 switch may have left them on, which
        // would change the configuration built by the next test.
        ClashConfigService::setTunAutoIpv6(false);
        ClashConfigService::setUserIpv6(false);
    }
    // Gives each caller a new object. On the scripted system it is the app's own implementation,
    // which ends in the scripted gsettings calls; otherwise a fake that writes to rec.
    std::unique_ptr<SystemProxyPort> systemProxy() {
        if (system)
            return ConnectionDefaults::systemProxy();
        return std::make_unique<FakeSystemProxy>(rec);
    }
    std::unique_ptr<TunSystemPort> tunChecks() {
        if (system)
            return std::make_unique<CheckedTun>();
        return std::make_unique<FakeTun>(rec);
    }
    // Derived from the log lines written at each start, so log.clear() also sets this count back
    // to zero. Tests take a number before an action and compare the difference.
    int coreStarts() const { return int(log.lines().filter(QStringLiteral("启动 (stdin 传入")).size()); }
    // Asks the running core itself instead of the app's state. Any reply other than 200 gives a
    // null Json, so a following comparison of a key fails.
    Json coreConfigs() {
        ControllerHttp http;
        const ControllerReply r = runTask(http.request("GET", QStringLiteral("/configs"), {}, 3000));
        return r.status == 200 ? Json::parse(r.body.toStdString()) : Json();
    }
    std::optional<ScopedInstance<ProxyPortService>> proxyPortServiceScope;
};

// Sends one absolute-URI request through the mixed port; the reply's first line. Waits on the
// event loop, so the local server in this process can answer.
QCoro::Task<QByteArray> throughMixedPort(int mixedPort, QString url) {
    QTcpSocket socket;
    // Connects to the proxy port, not to the host in the URL. It is the full URL in the request
    // line that tells the proxy where to go.
    socket.connectToHost(QHostAddress::LocalHost, quint16(mixedPort));
    if (!co_await qCoro(socket).waitForConnected(3000))
        co_return QByteArray();
    socket.write("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    // A reply may come in pieces, so it is collected until the first line is complete. An empty
    // chunk means that the wait ran out or the connection closed.
    while (!reply.contains("\r\n")) {
        const QByteArray chunk = co_await qCoro(socket).readAll(std::chrono::milliseconds(5000));
        if (chunk.isEmpty())
            break;
        reply += chunk;
    }
    co_return reply.left(reply.indexOf("\r\n"));
}

QString statusNames(const QList<ProxyState>& states) {
    // Indexed by the enum's integer value, so the names must stay in the order in which ProxyState
    // declares its states.
    static const char* names[] = {"starting", "running", "stopping", "stopped", "error"};
    QStringList out;
    for (ProxyState s : states)
        out << QLatin1String(names[int(s)]);
    return out.join(QLatin1Char(','));
}

// The stand-in core this test process started (its one child of that name).
qint64 childCorePid() {
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Names that are not numbers convert to 0 and are skipped. A process that ended since the
        // listing fails to open and is skipped too.
        if (!entry.toLongLong() || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QString line = QString::fromUtf8(stat.readAll());
        // The name in parentheses may itself contain blanks or a closing parenthesis, so the last
        // one marks its end.
        const qsizetype open = line.indexOf(QLatin1Char('(')), close = line.lastIndexOf(QLatin1Char(')'));
        const QString comm = line.mid(open + 1, close - open - 1);
        // Begins after ") ", so index 0 is the state and index 1 the parent. For "42 (OrvaneCore)
        // S 17 0" and a test process with id 17, rest is S, 17, 0 and the result is 42.
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        // Compares only the beginning because the kernel cuts this name to 15 characters.
        if (rest.value(1) == self && comm.startsWith(QLatin1String("OrvaneCore")))
            return entry.toLongLong();
    }
    // No such child. The caller must check for this before sending a signal: kill() with process
    // id 0 reaches the caller's whole process group.
    return 0;
}

// What the home screen reaches beyond its services, for a run that only taps the button.
struct HomeOnlyPorts : NavigatorPort, ToastSink, MainNavigation {
    // Collected so that tests can require either an exact message or none at all.
    QStringList toasts;
    QCoro::Task<QVariant> push(QString, QVariant) override { co_return QVariant(); }
    void pop(QVariant) override {}
    void replaceAll(QString) override {}
    QString currentRoute() const override { return QStringLiteral("/main"); }
    void showToast(ToastKind, const QString& text) override { toasts << text; }
    void hideToast() override {}
    void switchTab(int) override {}
    void goHome() override {}
    void openShopPlanById(qint64) override {}
    void openShopForPlan(const Plan&) override {}
    void openShopResetTraffic() override {}
    bool shopEnabled() const override { return false; }

    // The returned ports point back at this object, so it has to outlive the HomeScreenState that
    // receives them.
    HomeScreenStatePorts ports() {
        HomeScreenStatePorts p;
        p.navigator = this;
        p.toast = this;
        p.main = this;
        p.shopEnabled = [] { return false; };
        p.isV3board = [] { return false; };
        p.features = [] { return FeaturesConfig(); };
        p.fetchViaProxy = [] { return false; };
        p.askProxyFetch = []() -> QCoro::Task<bool> { co_return false; };
        p.saveProxyFetch = [](bool) -> QCoro::Task<> { co_return; };
        p.takeElevationFailure = [] { return false; };
        return p;
    }
};
// A signed-in user's home screen over the real connection through the stand-in core.
struct HomeOverCore {
    LocalNode node;
    PanelFixture panel;
    std::optional<Stack> stack; // after the sign-in, as the app starts it
    PanelUserPorts userPorts;
    // The user, the home screen and the stack are built inside the constructor, since each needs
    // something that exists only after the sign-in.
    std::unique_ptr<UserProvider> user;
    FakePorts subscription;
    SubscriptionEventBus bus;
    FakeClock clock;
    AppServices services;
    HomeOnlyPorts ui;
    std::unique_ptr<HomeScreenState> home;
    // Signs in first, then builds the stack, the user and the services table, and the home screen
    // last because it takes all of them.
    HomeOverCore() {
        const QString email = QStringLiteral("home@example.com");
        panel.panel.addAccount(email, QStringLiteral("pw-user"));
        panel.signIn(email);
        stack.emplace();
        userPorts.api = panel.api.get();
        user = std::make_unique<UserProvider>(&userPorts, panel.auth.get(), &panel.tokens);
        subscription.subscription = node.subscription({QStringLiteral("Tokyo")});
        services.proxy = stack->service.get();
        services.user = user.get();
        services.tokens = &panel.tokens;
        services.subscriptionEvents = &bus;
        services.clock = &clock;
        home = std::make_unique<HomeScreenState>(services, ui.ports(), &subscription);
        home->start();
        // Run to its end here, so a test begins with a settled screen and not in the middle of its
        // first loading.
        runTask(home->afterFirstFrame());
    }
    // Takes the layers down from the top: the home screen uses the user and the stack's service,
    // so both must still exist while it is destroyed.
    ~HomeOverCore() {
        home.reset();
        user.reset();
        stack.reset();
    }
};

} // namespace

// The connection driven end to end against the stand-in core.
class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    // The complete path of one user: sign-in, subscription, connect, traffic, node switch,
    // latency, mode and disconnect. Each part continues from the state left by the one before.
    void userConnectsSwitchesTestsAndDisconnects() {
        QTcpServer tokyo, singapore;
        QVERIFY(tokyo.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QVERIFY(singapore.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        PanelFixture panel;
        panel.panel.addAccount(QStringLiteral("user@example.com"), QStringLiteral("pw-user"));
        // The links carry the ports of the two servers opened above, so the nodes that come back
        // through the panel lead to real listeners.
        panel.panel.setNodes(
            {QStringLiteral("ss://YWVzLTEyOC1nY206cHctbm9kZQ@127.0.0.2:%1#Tokyo").arg(tokyo.serverPort()),
             QStringLiteral("ss://YWVzLTEyOC1nY206cHctbm9kZQ@127.0.0.2:%1#Singapore")
                 .arg(singapore.serverPort())});
        Stack stack;

        // Sign in and fetch the subscription from the panel.
        const AuthResult signedIn =
            runTask(panel.auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw-user")));
        QVERIFY2(signedIn.success, qPrintable(signedIn.message.value_or(QString())));
        const auto info = runTask(panel.api->getSubscribe());
        QVERIFY(info.data() && info.data()->subscribeUrl);
        const HttpResponse reply = runTask(panel.network->get(*info.data()->subscribeUrl, {}));
        Subscription subscription;
        // The body may be Base64 or plain text, so it passes through the decoder before the links
        // are parsed.
        subscription.nodes =
            ProtocolParser::parse(SubscriptionService::decodeBase64IfNeeded(QString::fromUtf8(reply.body)));
        QCOMPARE(subscription.nodes.size(), 2);

        QVERIFY(runTask(stack.service->connect(subscription)));
        QCOMPARE(statusNames(stack.statuses), QStringLiteral("starting,running"));
        QVERIFY(stack.service->isRunning() && stack.service->isCoreReady());
        QVERIFY(stack.rec.systemProxyOn);

        // Traffic through the mixed port reaches a local server.
        TestHttpServer site;
        QVERIFY(site.listen());
        site.route(QStringLiteral("/hello"), TestResponse::text("hi"));
        QCOMPARE(runTask(throughMixedPort(stack.ports.mixed, site.url(QStringLiteral("/hello")))),
                 QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(site.requestsTo(QStringLiteral("/hello")).size(), 1);

        // Switch node: the main group now points at it, and the choice is stored.
        runTask(stack.service->selectNode(QStringLiteral("Singapore")));
        const QString main = ClashConfigService::appShortName();
        // Asks the core which node the main group points at. The group carries the app's short
        // name.
        QVERIFY(runTask(stack.controller.getProxies())[main.toStdString()]["now"] == "Singapore");
        QVERIFY(runTask(SecureStorage::read(QStringLiteral("selected_node"))) == QStringLiteral("Singapore"));

        // Latency of both nodes through the controller.
        QVERIFY(runTask(stack.service->testDelays(subscription.nodes)));
        const auto delays = stack.service->displayedDelays();
        // The default of -1 also covers a node without a result, so a missing and a failed
        // measurement are both caught.
        QVERIFY2(delays.value(QStringLiteral("Tokyo"), -1) >= 0 &&
                     delays.value(QStringLiteral("Singapore"), -1) >= 0,
                 qPrintable(stack.log.lines().filter("testDelay").join('\n')));

        runTask(stack.service->setSelectedMode(QStringLiteral("全局")));
        QVERIFY(stack.coreConfigs()["mode"] == "global");
        QCOMPARE(stack.service->selectedMode(), QStringLiteral("全局"));

        QVERIFY(runTask(stack.service->disconnect()));
        // The list contains the whole history, so it shows that the disconnect added exactly two
        // states and the steps in between raised none.
        QCOMPARE(statusNames(stack.statuses), QStringLiteral("starting,running,stopping,stopped"));
        QVERIFY(!stack.rec.systemProxyOn);
        QVERIFY(!stack.service->isCoreReady());
        // The core stays for the app's own requests and latency tests.
        QVERIFY(stack.core.hasProcess());
        // Runs last so that it covers the log of the whole session: neither the account's nor the
        // node's password may appear in it.
        QCOMPARE(stack.log.leaks({QStringLiteral("pw-user"), QStringLiteral("pw-node")}), QStringList());
    }

    // The home screen's button over the real connection: a signed-in user's tap connects through
    // the stand-in core and turns the system proxy on; the next tap disconnects and turns it off.
    void homeButtonConnectsAndDisconnects() {
        HomeOverCore rig;
        QVERIFY(rig.node.listening());
        Stack& stack = *rig.stack;
        HomeScreenState& home = *rig.home;
        HomeOnlyPorts& ui = rig.ui;
        QCOMPARE(home.status(), HomeStatus::disconnected);

        runTask(home.onConnectPressed());
        QCOMPARE(home.status(), HomeStatus::connected);
        QVERIFY(stack.service->isRunning() && stack.service->isCoreReady());
        QVERIFY(stack.rec.systemProxyOn);
        // A null Json would mean that the controller did not answer with 200; an object shows that
        // the core is really up.
        QVERIFY(stack.coreConfigs().is_object());

        runTask(home.onConnectPressed());
        QCOMPARE(home.status(), HomeStatus::disconnected);
        QVERIFY(!stack.service->isRunning());
        QVERIFY(!stack.rec.systemProxyOn);
        // Neither the connect nor the disconnect may show a message when all goes well.
        QCOMPARE(ui.toasts, QStringList());
    }

    // The core dies under a running connection: the next heartbeat finds it gone, the system proxy
    // is handed back, the connection is in error and the home screen says why.
    void coreDeathWhileConnectedIsShown() {
        HomeOverCore rig;
        QVERIFY(rig.node.listening());
        Stack& stack = *rig.stack;
        HomeScreenState& home = *rig.home;
        HomeOnlyPorts& ui = rig.ui;
        runTask(home.onConnectPressed());
        QCOMPARE(home.status(), HomeStatus::connected);
        QVERIFY(stack.rec.systemProxyOn);

        // Has to be read after the connect, because only then does the core process exist.
        const qint64 core = childCorePid();
        QVERIFY(core > 0);
        QCOMPARE(::kill(pid_t(core), SIGKILL), 0);
        // The process end is noticed through the event loop. Ticking before that would test a core
        // that still counts as present.
        QTRY_VERIFY(!stack.core.hasProcess());
        // One tick by hand replaces the wait for the heartbeat's timer.
        runTask(stack.service->heartbeat().tick());
        QTRY_COMPARE(stack.service->state().status.state, ProxyState::error);
        QVERIFY(!stack.rec.systemProxyOn);
        // The message must appear exactly once, even though the state change and the home screen
        // are both involved.
        QTRY_COMPARE(ui.toasts.size(), 1);
        QCOMPARE(ui.toasts.first(), currentMessages().connectionEndedCoreStopped());
        QCOMPARE(home.status(), HomeStatus::coreStopped);

        // A new connect clears it.
        runTask(home.onConnectPressed());
        QCOMPARE(home.status(), HomeStatus::connected);
        // Still one message: reconnecting clears the error without showing another.
        QCOMPARE(ui.toasts.size(), 1);
    }

    void secondConnectJoinsTheRunningOne() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        const Subscription s = node.subscription();
        // A QCoro task starts running when it is called, so the first connect is already under way
        // when the second is made.
        auto first = stack.service->connect(s);
        auto second = stack.service->connect(s);
        QVERIFY(runTask(std::move(first)));
        QVERIFY(runTask(std::move(second)));
        // Both callers got true from a single start, which shows that the second waited for the
        // first instead of being refused.
        QCOMPARE(stack.coreStarts(), 1);
        QCOMPARE(statusNames(stack.statuses), QStringLiteral("starting,running"));

        // Reconnect with the core running reloads it and ends connected again.
        QVERIFY(runTask(stack.service->reconnect()));
        QCOMPARE(statusNames(stack.statuses),
                 QStringLiteral("starting,running,stopping,stopped,starting,running"));
    }

    // A connect tapped while the latency test's core is still starting takes that core once it is
    // up: no second start, no second configuration set up.
    void connectAwaitsTheLatencyTestsStart() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        const Subscription s = node.subscription();
        // Starts the core for the latency test only. The connect on the next line finds it in the
        // middle of that start.
        auto preparing = stack.service->ensureCoreReady(s);
        auto connecting = stack.service->connect(s);
        QVERIFY(runTask(std::move(connecting)));
        QVERIFY(runTask(std::move(preparing)));
        QCOMPARE(stack.coreStarts(), 1);
        // This line belongs to the connect's own way of starting a core. Its absence shows that
        // the connect took over the other start.
        QVERIFY(!stack.log.contains(QStringLiteral("[ProxyConnectionManager] 内核未运行，开始启动...")));
        QCOMPARE(statusNames(stack.statuses), QStringLiteral("starting,running"));
        QVERIFY(stack.service->isRunning() && stack.rec.systemProxyOn);
    }

    // A new mixed port takes one core restart, and only while a core still listens on the old one:
    // a core started after the change (by a connect, or for the latency test) already listens on it.
    void newPortRestartsOnlyACoreOnTheOldOne_data() {
        QTest::addColumn<QString>("coreBeforeTheChange");
        QTest::addColumn<QString>("startAfterTheChange");
        QTest::addColumn<int>("restarts");
        // The core is up on the old port when the port changes, so the next connect has to restart
        // it once. In the other rows it first starts after the change.
        QTest::newRow("connected core") << "connect"
                                        << "" << 1;
        QTest::newRow("core started by the connect") << ""
                                                     << "connect" << 0;
        QTest::newRow("core started for the latency test") << ""
                                                           << "latency" << 0;
    }
    void newPortRestartsOnlyACoreOnTheOldOne() {
        QFETCH(QString, coreBeforeTheChange);
        QFETCH(QString, startAfterTheChange);
        QFETCH(int, restarts);
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        const Subscription s = node.subscription();
        if (coreBeforeTheChange == QStringLiteral("connect"))
            QVERIFY(runTask(stack.service->connect(s)));
        // Takes the mixed port of a second set of free ports. The controller stays where it was.
        const int port = standin::freePorts().mixed;
        runTask(stack.portService.setPort(port));
        QVERIFY(stack.portService.portChanged());
        if (startAfterTheChange == QStringLiteral("connect")) {
            QVERIFY(runTask(stack.service->connect(s)));
            // Disconnecting leaves the core process running, so the final connect meets a core
            // that already listens on the new port.
            QVERIFY(runTask(stack.service->disconnect()));
        } else if (startAfterTheChange == QStringLiteral("latency")) {
            QVERIFY(runTask(stack.service->ensureCoreReady(s)));
        }
        // Shows that a start after the change was enough to bring the listening port up to date,
        // before the final connect has a chance to do it.
        if (!startAfterTheChange.isEmpty())
            QCOMPARE(stack.portService.listeningPort(), port);

        // In the first row this connect meets a running connection and still has to deal with the
        // changed port.
        QVERIFY(runTask(stack.service->connect(s)));
        const QString restartLine = QStringLiteral("[ProxyConnectionManager] 端口已变更，重启核心...");
        QCOMPARE(int(stack.log.lines().filter(restartLine).size()), restarts);
        QVERIFY(!stack.portService.portChanged());
        QCOMPARE(stack.portService.listeningPort(), port);
        TestHttpServer site;
        QVERIFY(site.listen());
        site.route(QStringLiteral("/hello"), TestResponse::text("hi"));
        // A request through the new port confirms that the core really listens there, beyond what
        // the port service reports.
        QCOMPARE(runTask(throughMixedPort(port, site.url(QStringLiteral("/hello")))),
                 QByteArray("HTTP/1.1 200 OK"));
    }

    // A disconnect, or a refused entitlement, that comes while a connect is still starting wins at
    // every step: the connect gives up, the proxy stays off and the state ends stopped.
    void stopDuringConnectWins_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("entitlement");
        // The stopping points are pieces of log lines, from generating the configuration to
        // enabling the system proxy. Each gives two rows, a disconnect and a refused entitlement;
        // with the reload row that makes eleven.
        const QStringList steps = {QStringLiteral("生成/透传 Clash 配置"), QStringLiteral("启动 (stdin 传入"),
                                   QStringLiteral("Clash API ready"), QStringLiteral("步骤1: 获取代理组信息"),
                                   QStringLiteral("步骤4: 启用系统代理")};
        for (const QString& step : steps) {
            QTest::newRow(qPrintable(QStringLiteral("disconnect at ") + step)) << step << false;
            QTest::newRow(qPrintable(QStringLiteral("entitlement at ") + step)) << step << true;
        }
        // With the core already running the configuration is reloaded instead.
        QTest::newRow("disconnect at the reload") << QStringLiteral("重启核心应用新配置") << false;
    }
    void stopDuringConnectWins() {
        QFETCH(QString, at);
        QFETCH(bool, entitlement);
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        const Subscription s = node.subscription();
        // The reload happens only when a core is already running, so this row starts one first.
        if (at == QStringLiteral("重启核心应用新配置"))
            QVERIFY(runTask(stack.service->ensureCoreReady(s)));
        // Holds the disconnect task started from the timer, so that the test can wait for it. It
        // stays empty in the entitlement rows, where the call returns no task.
        std::optional<QCoro::Task<bool>> stopping;
        bool issued = false;
        // Stops the connect once, at the first line that contains the row's text; stopping logs
        // lines too, hence the flag. The function refers to local variables that are destroyed
        // before the stack, so it is removed again below.
        stack.log.onLine = [&](const QString& line) {
            if (issued || !line.contains(at))
                return;
            issued = true;
            // From the event loop, as a click or a timer would.
            QTimer::singleShot(0, [&] {
                if (entitlement)
                    stack.connection->handleSubscriptionFailed();
                else
                    stopping.emplace(stack.service->disconnect());
            });
        };
        QVERIFY(!runTask(stack.service->connect(s)));
        // Makes sure that the stop really came. If a log text changed, the row would otherwise no
        // longer test its step.
        QVERIFY(issued);
        if (stopping)
            QVERIFY(runTask(std::move(*stopping)));
        // Polled because the entitlement path leaves nothing to wait for.
        QTRY_COMPARE(stack.service->state().status.state, ProxyState::stopped);
        QVERIFY(!stack.rec.systemProxyOn);
        QVERIFY(!stack.service->isCoreReady());
        QVERIFY(!stack.connection->hasDeferredTunCheck());
        // Covers the history: not even for a moment may the connection have counted as running.
        QVERIFY(!statusNames(stack.statuses).contains(QStringLiteral("running")));

        // Nothing is left half-done: the next connect runs through.
        stack.log.onLine = nullptr;
        QVERIFY(runTask(stack.service->connect(s)));
        QVERIFY(stack.rec.systemProxyOn);
    }

    // Built without a configuration source, a connect fails as any other failed connect does,
    // instead of generating over an app-wide subscription service that may not exist.
    void connectWithoutConfigSourceFails() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack(Stack::System::fake, Stack::Source::none);
        QVERIFY(!runTask(stack.service->connect(node.subscription())));
        QCOMPARE(stack.service->state().status.state, ProxyState::error);
        // The connect fails while getting its configuration, before a core is started.
        QCOMPARE(stack.coreStarts(), 0);
        QVERIFY(!stack.rec.systemProxyOn);
        QVERIFY(stack.log.contains(QStringLiteral("no core configuration source")));
    }

    void failedConnectLeavesNoSystemProxyAndNoTunRouting() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        // Listens before the connect, because the warning is raised while the connect fails.
        QSignalSpy warnings(CoreWarningBus::instance(), &CoreWarningBus::warningRaised);
        const Subscription s = node.subscription();
        // A system proxy left on from before, and a TUN device that never carries the default route.
        stack.rec.systemProxyOn = true;
        // Together with the next line this makes the connect use TUN and then fail its route
        // check. Setting the state directly skips setTunMode(), so nothing is stored or patched
        // beforehand.
        stack.rec.routeOk = false;
        stack.service->state().tunEnabled = true;
        QVERIFY(!runTask(stack.service->connect(s)));
        QCOMPARE(stack.service->state().status.state, ProxyState::error);
        QVERIFY(!stack.rec.systemProxyOn);
        // The core still answers, so it stays up after the failed connect, but its TUN has been
        // switched off again.
        QVERIFY(stack.coreConfigs()["tun"]["enable"] == false);
        QVERIFY(!stack.service->state().tunActive);
        QTRY_COMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().first().value<CoreWarning>().type,
                 CoreWarningType::tunStartFailedNeedsAuth);

        // A configuration the core refuses: error, and no system proxy either.
        stack.service->state().tunEnabled = false;
        stack.rec.systemProxyOn = true;
        // The text is valid YAML with this stack's ports, so the unknown proxy type is what the
        // core refuses.
        stack.rec.configOverride =
            QStringLiteral("mixed-port: %1\nexternal-controller: 127.0.0.1:%2\nproxies:\n"
                           "  - {name: x, type: nope, server: 1.2.3.4, port: 1}\n")
                .arg(stack.ports.mixed)
                .arg(stack.ports.controller);
        QVERIFY(!runTask(stack.service->connect(s)));
        QCOMPARE(stack.service->state().status.state, ProxyState::error);
        QVERIFY(!stack.rec.systemProxyOn);
    }

    void tunSwitchesThroughTheConnectedCoreOnly() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        const Subscription s = node.subscription();

        // A core started only for latency tests serves no connection: TUN waits for the connect.
        QVERIFY(runTask(stack.service->ensureCoreReady(s)));
        // The wish is kept in the state and the store, but the core is not patched and the system
        // proxy is not touched.
        runTask(stack.service->setTunMode(true));
        QVERIFY(stack.service->isTunEnabled());
        QVERIFY(stack.coreConfigs()["tun"]["enable"] == false);
        QCOMPARE(stack.rec.disables, 0);
        QCOMPARE(runTask(SecureStorage::read(QStringLiteral("proxy_tun_enabled"))),
                 std::optional<QString>("true"));
        // Switched back so that the connect below starts with the system proxy, which the later
        // switch to TUN must then turn off.
        runTask(stack.service->setTunMode(false));

        // Connected: one PATCH switches the running core, the system proxy goes off.
        QVERIFY(runTask(stack.service->connect(s)));
        QVERIFY(stack.rec.systemProxyOn);
        QSignalSpy warnings(CoreWarningBus::instance(), &CoreWarningBus::warningRaised);
        // Goes to the core that is already connected. The checks read the core's own
        // configuration, the proxy and the state, since all three have to agree.
        runTask(stack.service->setTunMode(true));
        QVERIFY(stack.coreConfigs()["tun"]["enable"] == true);
        QVERIFY(!stack.rec.systemProxyOn);
        QVERIFY(stack.service->state().tunActive);
        QVERIFY(!stack.service->state().tunSwitching);

        // The device loses the default route later: the system proxy takes over and the user is told.
        QVERIFY(stack.tun->hasDeferredCheck());
        // Changed while the repeated route check is still waiting, so that check is the first to
        // see the lost route.
        stack.rec.routeOk = false;
        QTRY_VERIFY(stack.rec.systemProxyOn);
        QVERIFY(!stack.service->state().tunActive);
        QTRY_COMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().first().value<CoreWarning>().type,
                 CoreWarningType::tunStartFailedNeedsAuth);

        // Off again: the core's TUN is closed and the system proxy is back.
        stack.rec.routeOk = true;
        // Cleared by hand: the fallback had turned the proxy on, so only this makes the later
        // check prove that switching TUN off enables it.
        stack.rec.systemProxyOn = false;
        runTask(stack.service->setTunMode(false));
        QVERIFY(stack.coreConfigs()["tun"]["enable"] == false);
        QVERIFY(stack.rec.systemProxyOn);
        QVERIFY(!stack.tun->hasDeferredCheck());
        // With TUN off, neither the server address nor the given interface name appears:
        // interface-name is sent as an empty text. The comparison is made on the dumped text, so
        // the order of the keys counts as well.
        const Json off = ProxyTunManager::tunPatchBody(false, QStringList{"1.2.3.4"}, std::nullopt,
                                                       QStringLiteral("ppp0"));
        QCOMPARE(QString::fromStdString(off.dump()),
                 QStringLiteral(
                     "{\"tun\":{\"enable\":false,\"stack\":\"gvisor\",\"auto-route\":true,"
                     "\"dns-hijack\":[\"any:53\"],\"auto-detect-interface\":true},\"interface-name\":\"\"}"));
    }

    // The core refuses to open its TUN device: TUN goes back off and the system proxy stays on.
    void tunRefusedByTheSystemKeepsTheSystemProxy() {
        // Set before the stack, because the core process takes over the environment that exists
        // when it is started.
        ScopedEnv refuse({{"STANDIN_CORE_TUN_REFUSE", "operation not permitted"}});
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack(Stack::System::scripted);
        QVERIFY(runTask(stack.service->connect(node.subscription())));
        QCOMPARE(stack.system->modeSets("'manual'"), 1);
        // Taken as a baseline: connecting may already have switched the desktop proxy off, and
        // only a further switch would be wrong.
        const int offs = stack.system->modeSets("'none'");

        QCOMPARE(errorOf(stack.service->setTunMode(true)),
                 QStringLiteral("TUN 接口创建被系统拒绝（mihomo 报 Start TUN listening error）"));
        QVERIFY(
            stack.log.contains("[ProxyTunManager] ❌ 热注入 TUN listener 被系统拒绝，保留系统代理作为兜底"));
        // The refusal has to be undone everywhere: in the switch, the store, the active and
        // switching marks and the IPv6 flag that TUN brings along.
        QVERIFY(!stack.service->isTunEnabled());
        QCOMPARE(stored("proxy_tun_enabled"), std::optional<QString>("false"));
        QVERIFY(!stack.service->state().tunActive);
        QVERIFY(!stack.service->state().tunSwitching);
        QVERIFY(!ClashConfigService::tunAutoIpv6());
        // Unchanged, so the desktop proxy was not switched off even for a moment while TUN was
        // being tried.
        QCOMPARE(stack.system->modeSets("'none'"), offs);
        QVERIFY(!stack.tun->hasDeferredCheck());
        QVERIFY(stack.service->isRunning());
    }

    // The interface name goes to the running core at once; when the core does not take it, the
    // old name stays in the state and the store.
    void interfaceNameHotUpdate() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack(Stack::System::scripted);
        QVERIFY(runTask(stack.service->connect(node.subscription())));
        runTask(stack.service->setTunMode(true));
        QVERIFY(stack.service->state().tunActive);
        // Switching to TUN turned the desktop proxy off exactly once.
        QCOMPARE(stack.system->modeSets("'none'"), 1);

        // The blanks around the name are removed before it is sent and stored.
        runTask(stack.service->setTunInterfaceName(QStringLiteral(" ppp0 ")));
        QVERIFY(stack.coreConfigs()["interface-name"] == "ppp0");
        QCOMPARE(stored("tun_interface_name"), std::optional<QString>("ppp0"));

        // A controller that answers 500 to the change.
        TestHttpServer refusing;
        QVERIFY(refusing.listen());
        refusing.route("PATCH", QStringLiteral("/configs"), TestResponse::text("bad interface", 500));
        // Sends the next controller request to the refusing server while the real core keeps
        // running. The port is set back right after the call, so the later checks ask the real
        // core again.
        ControllerEndpoint::setOverridePort(refusing.port());
        const QString error = errorOf(stack.service->setTunInterfaceName(QStringLiteral("ppp1")));
        ControllerEndpoint::setOverridePort(stack.ports.controller);
        QCOMPARE(error, QStringLiteral("TUN 配置注入失败: 500 bad interface"));
        QVERIFY(stack.log.contains("[ProxyTunManager] ❌ TUN 接口名热更新失败: TUN 配置注入失败: 500"));
        QCOMPARE(stack.service->tunInterfaceName(), QStringLiteral("ppp0"));
        QCOMPARE(stored("tun_interface_name"), std::optional<QString>("ppp0"));
        QVERIFY(!stack.service->state().tunSwitching);
        // The real core never received ppp1, so it agrees with the name kept in the state and the
        // store.
        QVERIFY(stack.coreConfigs()["interface-name"] == "ppp0");

        // Blanks only: automatic, for the next connect when nothing runs.
        QVERIFY(runTask(stack.service->disconnect()));
        runTask(stack.service->setTunInterfaceName(QStringLiteral("   ")));
        QVERIFY(stack.log.contains("[ProxyTunManager] 设置 TUN 接口名: (auto)"));
        // Blanks are stored as an empty text, which is not the same as having no entry.
        QCOMPARE(stored("tun_interface_name"), std::optional<QString>(""));
    }

    // IPv6: a connect with TUN forces it on against leaks; the user's switch restarts a connected
    // core, stops one started only ahead of a connect, and rolls back when the restart fails.
    void ipv6FollowsTunAndTheUsersSwitch() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack(Stack::System::scripted);
        const Subscription s = node.subscription();
        stack.service->state().tunEnabled = true;
        QVERIFY(runTask(stack.service->connect(s)));
        // TUN uses a flag of its own beside the user's switch, so that switching TUN off again
        // does not change what the user chose.
        QVERIFY(ClashConfigService::tunAutoIpv6());
        QVERIFY(stack.log.contains("[ProxyConnectionManager] 🌐 TUN 已开启，启用 IPv6 防止泄漏"));
        QVERIFY(stack.coreConfigs()["ipv6"] == true);
        QVERIFY(runTask(stack.service->disconnect()));
        stack.service->state().tunEnabled = false;
        QVERIFY(runTask(stack.service->connect(s)));
        QVERIFY(!ClashConfigService::tunAutoIpv6());
        // With TUN off and the user's switch still off, nothing asks for IPv6 any more.
        QVERIFY(stack.coreConfigs()["ipv6"] == false);

        const int starts = stack.coreStarts();
        // A connected core takes the switch by one restart, and the connection is running again
        // when the task ends.
        runTask(stack.service->setIpv6Enabled(true));
        QCOMPARE(stack.coreStarts(), starts + 1);
        QVERIFY(stack.service->isRunning());
        QVERIFY(stack.coreConfigs()["ipv6"] == true);
        QCOMPARE(stored("proxy_ipv6_enabled"), std::optional<QString>("true"));
        QVERIFY(stack.log.contains("[ProxyService] ✅ 已重启并恢复连接，IPv6=true 生效"));
        stack.log.clear();
        // Setting the same value again must do nothing. The log was cleared just before, so any
        // line about IPv6 would come from this call.
        runTask(stack.service->setIpv6Enabled(true));
        QCOMPARE(stack.log.lines().filter("IPv6").size(), 0);

        // The restart cannot connect: the switch and the store go back.
        stack.rec.configOverride = QStringLiteral("mixed-port: 1\nproxies:\n  - {name: x, type: nope}\n");
        // The refused configuration makes the reconnect fail. The error reaches the caller, while
        // the switch, the flag and the store all return to true.
        QVERIFY(!errorOf(stack.service->setIpv6Enabled(false)).isEmpty());
        QVERIFY(stack.service->isIpv6Enabled());
        QVERIFY(ClashConfigService::userIpv6());
        QCOMPARE(stored("proxy_ipv6_enabled"), std::optional<QString>("true"));
        QVERIFY(stack.log.contains("[ProxyService] ❌ 应用 IPv6 失败，回滚 IPv6=true: "));

        // A core started only for latency tests is stopped; the next connect takes the switch.
        stack.rec.configOverride.reset();
        QVERIFY(runTask(stack.service->ensureCoreReady(s)));
        runTask(stack.service->setIpv6Enabled(false));
        QVERIFY(stack.log.contains(
            "[ProxyService] 内核仅预启动（用户未连接），关闭核心让 IPv6=false 下次连接时生效"));
        // Unlike a disconnect, which keeps the process, this ends the core, because a core that
        // was already started would keep the old setting.
        QVERIFY(!stack.core.hasProcess());
        QVERIFY(!stack.service->isCoreReady());
        QVERIFY(!ClashConfigService::userIpv6());
    }

    // The first switch-on installs the setuid core: a connected core is restarted from it with TUN,
    // the connection made again with the same subscription.
    void firstInstallRestartsTheCore() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack(Stack::System::scripted);
        const Subscription s = node.subscription();
        QVERIFY(runTask(stack.service->connect(s)));
        const int starts = stack.coreStarts();
        // Used up by the next installation, so the hook reports upToDate again after this one
        // switch.
        stack.rec.install = CoreInstallResult::installed;
        runTask(stack.service->setTunMode(true));
        QCOMPARE(stack.coreStarts(), starts + 1);
        QVERIFY(stack.log.contains("[ProxyTunManager] ✅ 内核已以 root 权限重启，TUN 生效"));
        QVERIFY(stack.service->isRunning() && stack.service->isCoreReady());
        QVERIFY(stack.coreConfigs()["tun"]["enable"] == true);
        QVERIFY(ClashConfigService::tunAutoIpv6());
        // Still the single switch-on from the first connect: the connection made again with TUN
        // leaves the desktop proxy alone.
        QCOMPARE(stack.system->modeSets("'manual'"), 1);

        // The restarted connection fails: TUN goes back off.
        runTask(stack.service->setTunMode(false));
        // Pretends another installation, this time with a configuration that the restarted core
        // refuses.
        stack.rec.install = CoreInstallResult::installed;
        stack.rec.configOverride = QStringLiteral("mixed-port: 1\nproxies:\n  - {name: x, type: nope}\n");
        QCOMPARE(errorOf(stack.service->setTunMode(true)), QStringLiteral("TUN 重启后连接失败"));
        QVERIFY(!stack.service->isTunEnabled());
        QCOMPARE(stored("proxy_tun_enabled"), std::optional<QString>("false"));
        QVERIFY(!ClashConfigService::tunAutoIpv6());

        // A cancelled or failed installation changes nothing.
        stack.rec.configOverride.reset();
        // Both results end before a restart. The user gets an error text and the switch stays off
        // in the state and the store.
        for (auto result : {CoreInstallResult::userCancelled, CoreInstallResult::failed}) {
            stack.rec.install = result;
            QVERIFY(!errorOf(stack.service->setTunMode(true)).isEmpty());
            QVERIFY(!stack.service->isTunEnabled());
            QCOMPARE(stored("proxy_tun_enabled"), std::optional<QString>("false"));
        }
    }

    void coreReadinessIsSharedAndHotUpdateRollsBack() {
        LocalNode node;
        QVERIFY(node.listening());
        Stack stack;
        const Subscription s = node.subscription({QStringLiteral("A"), QStringLiteral("B")});
        auto first = stack.service->ensureCoreReady(s);
        auto second = stack.service->ensureCoreReady(s);
        // The second call came while the first was still starting the core, so both are answered
        // by the one start.
        QVERIFY(runTask(std::move(first)));
        QVERIFY(runTask(std::move(second)));
        QCOMPARE(stack.coreStarts(), 1);
        QVERIFY(
            stack.log.contains(QStringLiteral("[ProxyConnectionManager] ⏳ 内核正在初始化中，等待完成...")));
        QVERIFY(stack.service->isCoreReady());
        // A ready core is not a connection: the state remains stopped until somebody connects.
        QCOMPARE(stack.service->state().status.state, ProxyState::stopped);
        const auto good = stack.connection->lastConfigText();

        // A new configuration the core refuses: the previous one is handed back.
        stack.rec.configOverride = QStringLiteral("mixed-port: 1\nproxies:\n  - {name: x, type: nope}\n");
        // The call succeeds although the new text was refused, because the core is running again
        // with the previous one.
        QVERIFY(runTask(stack.service->ensureCoreReady(s)));
        QVERIFY(stack.log.contains(QStringLiteral("[ProxyConnectionManager] ↩️ 已回滚到旧配置")));
        QCOMPARE(stack.connection->lastConfigText(), good);
        QVERIFY(runTask(stack.controller.getProxies()).contains("A"));

        // A reset answers every waiter with false.
        stack.service->state().coreReady = false;
        // With the readiness mark removed above and the override gone, the next call has to
        // prepare the core anew instead of returning at once.
        stack.rec.configOverride.reset();
        auto preparing = stack.service->ensureCoreReady(s);
        auto waiting = stack.service->ensureCoreReady(s);
        stack.service->resetCoreReady();
        QVERIFY(!runTask(std::move(waiting)));
        // Its result is left open; it is only run to its end, so that no step remains suspended
        // when the stack is torn down.
        runTask(std::move(preparing));
    }

    void silentStartReachesItsController() {
        QTcpServer node;
        QVERIFY(node.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        Stack stack;
        // Filled after the stack was built; the pre-proxy service reads this section when the core
        // starts.
        stack.preProxyConfig.enabled = true;
        PreProxyNode n;
        n.name = QStringLiteral("pre");
        n.server = QStringLiteral("127.0.0.2");
        n.port = node.serverPort();
        n.cipher = QStringLiteral("aes-128-gcm");
        n.password = QStringLiteral("pw-pre");
        stack.preProxyConfig.nodes = {n};
        QVERIFY(runTask(stack.service->startCoreSilently()));
        QCOMPARE(stack.rec.forced, 1);
        QVERIFY(runTask(stack.connection->systemManager().isCoreRunning()));
        QTcpSocket port;
        // With a pre-proxy configured, the core is expected to listen also on the port directly
        // after the mixed one.
        port.connectToHost(QHostAddress::LocalHost, quint16(stack.ports.mixed + 1));
        QVERIFY(port.waitForConnected(3000));
        // A silent start brings the core up without marking it ready for connections.
        QVERIFY(!stack.service->isCoreReady());
    }

    void mainGroup_data() {
        QTest::addColumn<QString>("proxies");
        QTest::addColumn<QString>("main");
        // The known group name wins although its only member is another group, while A holds a
        // node directly.
        QTest::newRow("candidate wins")
            << R"({"A":{"type":"Selector","all":["n"]},"节点选择":{"type":"Selector","all":["G"]},"n":{"type":"Shadowsocks"},"G":{"type":"URLTest"}})"
            << "节点选择";
        // The controller names url-test and load-balance groups "URLTest" and "LoadBalance".
        QTest::newRow("groups only, then nodes")
            << R"({"Outer":{"type":"Selector","all":["Auto","LB"]},"Inner":{"type":"Selector","all":["n"]},"Auto":{"type":"URLTest","all":["n"]},"LB":{"type":"LoadBalance","all":["n"]},"n":{"type":"Vmess"}})"
            << "Inner";
        // B stands first in the object, but GLOBAL lists A first, and that order decides. GLOBAL
        // itself is not chosen.
        QTest::newRow("GLOBAL order first")
            << R"({"B":{"type":"Selector","all":["n"]},"A":{"type":"Selector","all":["n"]},"GLOBAL":{"type":"Selector","all":["A","B"]},"n":{"type":"Trojan"}})"
            << "A";
        // A URLTest group holding a node is not enough; without a selector there is no main group.
        QTest::newRow("no selector") << R"({"Auto":{"type":"URLTest","all":["n"]},"n":{"type":"Trojan"}})"
                                     << "";
        // The name must match the candidate exactly, blank included. X is chosen because it holds
        // a node, and its lowercase type shows that upper and lower case do not matter there.
        QTest::newRow("trailing blank is no candidate")
            << R"({"节点选择 ":{"type":"Selector","all":["G"]},"X":{"type":"selector","all":["n"]},"G":{"type":"Fallback"},"n":{"type":"Http"}})"
            << "X";
    }
    void mainGroup() {
        QFETCH(QString, proxies);
        QFETCH(QString, main);
        // Finding the group needs only the JSON, so no controller is given. "No group" is compared
        // as an empty text.
        ProxyGroupManager groups(nullptr, {});
        QCOMPARE(groups.findMainGroupName(Json::parse(proxies.toStdString())).value_or(QString()), main);
    }

    // Renamed nodes are addressed by the name the builder wrote.
    void nodeNamesAsTheCoreKnowsThem() {
        const Json proxies = Json::parse(R"({"HK":{"type":"Shadowsocks"},"HK 2":{"type":"Shadowsocks"},
            "Proxy":{"type":"Selector","all":["HK","HK 2","Proxy 2"]},"Proxy 2":{"type":"Vmess"}})");
        // The second HK is found as "HK 2". The node called Proxy shares its name with a group and
        // is found as "Proxy 2". The entry without a server has no proxy in the core and keeps its
        // name.
        const QList<ProxyNode> nodes = {ssNode("HK", 1), ssNode("info", 0, QString()), ssNode("HK", 2),
                                        ssNode("Proxy", 3)};
        QCOMPARE(ProxyGroupManager::coreNamesOf(nodes, proxies),
                 QStringList({"HK", "info", "HK 2", "Proxy 2"}));
        QCOMPARE(ProxyGroupManager::coreNameOf("Proxy", nodes, proxies), QStringLiteral("Proxy 2"));
    }

    void groupSelectionsSurviveAndExpire() {
        freshSecureStore().reset();
        ProxyGroupManager groups(nullptr, {});
        // With the connection stopped the choice is only stored, which is why a null controller is
        // enough.
        runTask(groups.switchGroup("A", "n1", ProxyState::stopped));
        runTask(groups.switchGroup("B", "n2", ProxyState::stopped));
        runTask(groups.switchGroup("C", "n3", ProxyState::stopped));
        // A stays because n1 is still a member. B goes because n2 is no longer in its list, and C
        // because the group itself is gone.
        runTask(groups.cleanExpiredGroupSelections(
            Json::parse(R"([{"name":"A","all":["n1"]},{"name":"B","all":["other"]}])")));
        QCOMPARE(runTask(groups.loadGroupSelections()), (QMap<QString, QString>{{"A", "n1"}}));
        // Members are cached as text, so the number 1 comes back as "1".
        runTask(groups.cacheGroupData(Json::parse(R"([{"name":"A","all":[1,"x"]}])")));
        QVERIFY(runTask(groups.loadCachedGroupData()) == Json::parse(R"([{"name":"A","all":["1","x"]}])"));
    }

    void modeTexts() {
        QCOMPARE(ProxySystemManager::controllerMode(QStringLiteral("全局")), QStringLiteral("global"));
        QCOMPARE(ProxySystemManager::controllerMode(QStringLiteral("直连")), QStringLiteral("direct"));
        QCOMPARE(ProxySystemManager::controllerMode(QStringLiteral("智能")), QStringLiteral("rule"));
        // A mode that is not known falls back to rule instead of being refused.
        QCOMPARE(ProxySystemManager::controllerMode(QStringLiteral("other")), QStringLiteral("rule"));
    }

    // The reduced value is cut down to a whole number but never falls below 1: 5 at 30% is 3.5 and
    // shows 3, 1 at 30% is 0.7 and shows 1. A failed measurement of -1 passes through unchanged.
    void displayReduction_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("shown");
        QTest::newRow("100 at 30%") << 100 << 30 << 70;
        QTest::newRow("1 at 30%") << 1 << 30 << 1;
        QTest::newRow("2 at 30%") << 2 << 30 << 1;
        QTest::newRow("5 at 30%") << 5 << 30 << 3;
        QTest::newRow("failed") << -1 << 30 << -1;
        QTest::newRow("all of it") << 250 << 100 << 1;
        QTest::newRow("none") << 250 << 0 << 250;
    }
    void displayReduction() {
        QFETCH(int, ms);
        QFETCH(int, percent);
        QFETCH(int, shown);
        QCOMPARE(DelayTestService::adjustDelay(ms, percent), shown);
    }

    // Ping batches need no core, run 20 at a time and report once per finished group.
    void pingBatchesOfTwenty() {
        int running = 0, peak = 0, progress = 0;
        // Replaces the ping for the whole process and refers to local counters, so it is removed
        // again as soon as the batches are done.
        NativeTcpPing::setChannel([&](QString, int port, int) -> QCoro::Task<std::optional<int>> {
            peak = std::max(peak, ++running);
            // Keeps the pings of a group open at the same time. If they ended at once, running
            // would not rise above 1 and peak would say nothing.
            co_await delayMs(1);
            --running;
            // Uses the port as the measured time, so each node has a result that can be told
            // apart: n45 must show 45.
            co_return port;
        });
        DelayTestConfig config;
        config.method.type = DelayTestMethodType::ping;
        DelayTestService tests(
            nullptr, [] { return false; }, [&] { return config; }, [] { return 0; });
        tests.setProgressCallback([&] { ++progress; });
        QList<ProxyNode> nodes;
        // 45 nodes make groups of 20, 20 and 5. Their three reports and those at start and end
        // give the five expected below.
        for (int i = 1; i <= 45; ++i)
            nodes << ssNode(QStringLiteral("n%1").arg(i), quint16(i));
        // Has no server, so it is not pinged: the results number 45 and not 46.
        nodes << ssNode(QStringLiteral("info"), 0, QString());
        QVERIFY(runTask(tests.testAll(nodes, true)));
        NativeTcpPing::setChannel({});
        QCOMPARE(peak, 20);
        QCOMPARE(progress, 5); // start, three groups, end
        QCOMPARE(tests.delays().size(), 45);
        QCOMPARE(tests.delays().value("n45"), 45);

        // The tests read this configuration by reference, so the change applies at once. With
        // autoTest off, a run whose second argument is true is refused.
        config.autoTest = false;
        QVERIFY(!runTask(tests.testAll(nodes, true)));
        config.method.type = DelayTestMethodType::http;
        QVERIFY(!runTask(tests.testAll(nodes, false))); // the controller test needs the core
    }

    // Without the host's handler a ping falls back to a plain socket, and its log lines name the
    // platform it runs on.
    void pingWithoutTheHostHandlerNamesThisPlatform() {
        LocalNode node;
        QVERIFY(node.listening());
        // Makes sure that no handler is installed, whatever ran before.
        NativeTcpPing::setChannel({});
        DelayTestConfig config;
        config.method.type = DelayTestMethodType::ping;
        DelayTestService tests(
            nullptr, [] { return false; }, [&] { return config; }, [] { return 0; });
        LogCapture log;
        QVERIFY(runTask(tests.testAll({ssNode(QStringLiteral("local"), node.server.serverPort())}, true)));
        // The fallback connects to the local listener, so it gives a real time; -1 would mean that
        // no result was recorded.
        QVERIFY(tests.delays().value("local") >= 0);
        const QString platform = QStringLiteral("linux");
        QVERIFY(log.contains(QStringLiteral("platform=%1)").arg(platform)));
        QVERIFY(log.contains(QStringLiteral("native ping 在 %1 不可用").arg(platform)));
        QVERIFY(!log.contains(QStringLiteral("macos")));
    }

    void preProxyPicksTheBestAnsweringNode_data() {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("spares");
        // When at least one node answers, those that failed are left out of the spares altogether.
        QTest::newRow("only the third answers") << QList<int>{-1, -1, 12} << "n3" << QStringList();
        // When no node answers, all of them are kept in configured order, so there is still
        // something to try.
        QTest::newRow("all fail") << QList<int>{-1, -1, -1} << "n1" << QStringList{"n2", "n3"};
        // Sorted by time: 10 for n2, 20 for n3, 30 for n1. The fastest becomes current and the
        // rest are the spares.
        QTest::newRow("fastest first") << QList<int>{30, 10, 20} << "n2" << QStringList{"n3", "n1"};
    }
    void preProxyPicksTheBestAnsweringNode() {
        QFETCH(QList<int>, times);
        QFETCH(QString, current);
        QFETCH(QStringList, spares);
        PreProxyConfig config;
        config.enabled = true;
        for (int i = 1; i <= 3; ++i) {
            PreProxyNode n;
            n.name = QStringLiteral("n%1").arg(i);
            n.server = QStringLiteral("10.0.0.%1").arg(i);
            // The port doubles as the node's number: the measuring function below uses port - 1 as
            // the index into the row's times.
            n.port = i;
            config.nodes << n;
        }
        MihomoCoreService core{appCoreProcess()};
        CoreController controller{core};
        PreProxyService pre(
            &controller, [&] { return config; }, [] { return DnsConfig(); },
            [&](QString, int port, int) -> QCoro::Task<int> { co_return times.value(port - 1); });
        runTask(pre.selectBestNode());
        QCOMPARE(pre.currentNode()->name, current);
        QStringList names;
        for (const auto& n : pre.candidates())
            names << n.name;
        QCOMPARE(names, spares);
        // A switch puts the old node in cool-down; the next selection skips it.
        if (!spares.isEmpty()) {
            QVERIFY(runTask(pre.switchNow()));
            QCOMPARE(pre.currentNode()->name, spares.first());
        } else {
            // With no spare there is nothing to switch to, and the call says so instead of picking
            // the same node again.
            QVERIFY(!runTask(pre.switchNow()));
        }
    }

    void serverTextsToAddresses() {
        // The brackets end the address, so the port can be cut off. An address with several colons
        // and no brackets, as two lines below, is kept whole.
        QCOMPARE(ProxyServerIpResolver::stripPort("[2001:db8::1]:443"), QStringLiteral("2001:db8::1"));
        QCOMPARE(ProxyServerIpResolver::stripPort("node.example:8443"), QStringLiteral("node.example"));
        QCOMPARE(ProxyServerIpResolver::stripPort("2001:db8::2"), QStringLiteral("2001:db8::2"));
        // The masked form gives the length and only the last label: "abc.example.com" has 15
        // characters and ends in ".com". A name without a dot shows just its length.
        QCOMPARE(ProxyServerIpResolver::maskHost("abc.example.com"), QStringLiteral("15:**.com"));
        QCOMPARE(ProxyServerIpResolver::maskHost("localhst1"), QStringLiteral("9:**"));
        const QStringList ips = runTask(ProxyServerIpResolver::resolveHosts(
            {"1.2.3.4", " 1.2.3.4", "[::1]:80", "bad host", "5.6.7.8:9"}));
        QCOMPARE(ips, QStringList({"1.2.3.4", "::1", "5.6.7.8"}));
        // The key ignores order, case and surrounding blanks, so a list that is merely rearranged
        // does not count as a new one.
        QCOMPARE(ProxyServerIpResolver::hostListKey({"B", " a "}),
                 ProxyServerIpResolver::hostListKey({"a", "b"}));

        // While TUN runs the system resolver answers through the core: the cache is kept, twice over.
        ProxyConnectionState state;
        state.tunActive = true;
        state.serverIps = {"9.9.9.9"};
        // Deliberately not the key of the subscription below: the cached address must be returned
        // under TUN although the servers have changed.
        state.serverIpsKey = QStringLiteral("old");
        Subscription s;
        s.nodes = {ssNode("n", 1, "8.8.4.4")};
        QCOMPARE(runTask(ProxyServerIpResolver::resolveServerIps(state, s)), QStringList{"9.9.9.9"});
        QCOMPARE(runTask(ProxyServerIpResolver::resolveServerIps(state, s)), QStringList{"9.9.9.9"});
        // With TUN off the same subscription is resolved anew. Its server is already an address,
        // so no name lookup is needed, and the key in the state is renewed along with it.
        state.tunActive = false;
        QCOMPARE(runTask(ProxyServerIpResolver::resolveServerIps(state, s)), QStringList{"8.8.4.4"});
        QCOMPARE(state.serverIpsKey, std::optional<QString>(ProxyServerIpResolver::hostListKey({"8.8.4.4"})));
    }
};

TELVO_TEST(ConnectionTest)
#include "ConnectionTest.moc"
