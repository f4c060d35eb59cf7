#pragma once

// The app's node path, for the benchmarks that must show what a user feels: a panel on loopback
// serving a subscription of share links, the subscription service that fetches, decodes and parses
// it, the connection service over its real managers (configuration generated and sealed, the
// stand-in core started and driven through its controller, the automatic latency test of every
// node), the encrypted file log on, and the home screen's and node page's state holders over them.
// Only the system proxy and the app's own request routing are left out. The nodes' servers sit on a
// loopback port where nothing listens, so every latency test ends at once, never on the internet.

#include "BenchSupport.h"
#include "NoSystemPorts.h"
#include "support/ScopedInstance.h"

#include "support/FakeNetworkEnvironment.h"
#include "support/ScopedAppConfig.h"
#include "support/StandinCore.h"
#include "support/TestHttpServer.h"

#include "base/Clock.h"
#include "config/AppConfig.h"
#include "core/ConnectionPorts.h"
#include "core/CoreController.h"
#include "core/DelayTestService.h"
#include "core/MihomoCoreService.h"
#include "core/PreProxyService.h"
#include "core/ProxyConnectionManager.h"
#include "core/ProxyGroupManager.h"
#include "core/ProxyService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/LogService.h"
#include "platform/ToolRunner.h"
#include "session/SubscriptionEventBus.h"
#include "shell/AppServices.h"
#include "storage/SecureStorage.h"
#include "subscription/SubscriptionService.h"
#include "support/AppCoreProcess.h"
#include "ui/state/HomeScreenProvider.h"
#include "ui/state/home/NodeSelectionState.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace realapp {

// `count` share links of the flagged node names, cycling through five schemes, every server on
// 127.0.0.2:`port`.
inline QString loopbackLinks(int count, int port) {
    QStringList lines;
    lines.reserve(count);
    const QString at = QStringLiteral("@127.0.0.2:%1").arg(port);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(QUrl::toPercentEncoding(bench::flaggedNodeName(i)));
        switch (i % 5) {
        case 0:
            lines << QStringLiteral("ss://YWVzLTI1Ni1nY206cHc=") + at + '#' + name;
            break;
        case 1: {
            const QByteArray body = "{\"v\":\"2\",\"ps\":\"" + bench::flaggedNodeName(i).toUtf8() +
                                    "\",\"add\":\"127.0.0.2\",\"port\":\"" + QByteArray::number(port) +
                                    "\",\"id\":\"b831381d-6324-4d53-ad4f-8cda48b30811\",\"aid\":\"0\","
                                    "\"net\":\"ws\",\"type\":\"none\",\"host\":\"cdn.example.com\","
                                    "\"path\":\"/ws\",\"tls\":\"tls\",\"sni\":\"cdn.example.com\"}";
            lines << QStringLiteral("vmess://") + QString::fromLatin1(body.toBase64());
            break;
        }
        case 2:
            lines << QStringLiteral("trojan://password") + at + QStringLiteral("?sni=tj.example.com#") + name;
            break;
        case 3:
            lines << QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811") + at +
                         QStringLiteral("?encryption=none&security=tls&sni=vl.example.com&type=tcp#") + name;
            break;
        default:
            lines << QStringLiteral("hysteria2://secret") + at + QStringLiteral("?sni=hy.example.com#") +
                         name;
            break;
        }
    }
    return lines.join('\n');
}

// The panel gives the subscription address; nothing else of the account is asked for.
class PanelPorts : public SubscriptionPorts {
public:
    QString url;
    PanelPorts() {
        getSubscribe = [this]() -> QCoro::Task<ApiResult<SubscribeInfo>> {
            SubscribeInfo info;
            info.subscribeUrl = url;
            co_return ApiResult<SubscribeInfo>::success(info);
        };
    }
};

using benchports::NoRoute;
using benchports::NoSystemProxy;
// The configuration of a connect: the subscription service's, as in the app.
class SubscriptionSource : public ConfigSourcePort {
public:
    explicit SubscriptionSource(SubscriptionService& service) : m_service(service) {}
    QCoro::Task<QByteArray> generateClashConfig(Subscription subscription) override {
        QByteArray text = co_await m_service.generateClashConfig(std::move(subscription));
        co_return text;
    }

private:
    SubscriptionService& m_service;
};

// Pages and toasts go nowhere: the state holders run without a window.
struct NoNavigator : NavigatorPort {
    QCoro::Task<QVariant> push(QString, QVariant) override { co_return QVariant(); }
    void pop(QVariant) override {}
    void replaceAll(QString) override {}
    QString currentRoute() const override { return {}; }
};
struct NoToasts : ToastSink {
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

// The collaborators of a connect on this fixture's ports: no system proxy, no routing of the app's
// own requests, the configuration from the subscription service.
inline ConnectionCollaborators collaborators(PreProxyService& preProxy, ProxyPortService& ports,
                                             SubscriptionService& subscriptions) {
    ConnectionCollaborators with;
    with.systemProxy = std::make_unique<NoSystemProxy>();
    with.network = std::make_unique<NoRoute>();
    with.configSource = std::make_unique<SubscriptionSource>(subscriptions);
    with.preProxy = &preProxy;
    with.ports = &ports;
    with.runValues = [&ports] {
        return ProxyConfigManager::RunValues{
            ports.mixedPort(), ControllerEndpoint::port(), AppConfig::defaults().dns, {}};
    };
    return with;
}

// The connection service over the managers the app runs, on this fixture's core and ports.
inline ProxyServiceParts parts(CoreController& controller, PreProxyService& preProxy, ProxyPortService& ports,
                               SubscriptionService& subscriptions) {
    ProxyServiceParts p;
    p.delayTests = [&controller](ProxyService& s) -> std::unique_ptr<DelayTestPort> {
        auto tests = std::make_unique<DelayTestService>(
            &controller, [&s] { return s.state().coreReady; }, DelayTestService::ConfigSource(),
            DelayTestService::ReductionSource());
        tests->setNodesSource(
            [&s] { return s.state().subscription ? s.state().subscription->nodes : QList<ProxyNode>(); });
        return tests;
    };
    p.groups = [&controller](ProxyService& s) -> std::unique_ptr<GroupManagerPort> {
        return std::make_unique<ProxyGroupManager>(&controller, [&s] { s.state().notify(); });
    };
    p.connection = [&](ProxyService& s) -> std::unique_ptr<ConnectionManagerPort> {
        return std::make_unique<ProxyConnectionManager>(
            s.state(), s.apiClient(), controller, dynamic_cast<ProxyGroupManager&>(s.groups()), s.heartbeat(),
            collaborators(preProxy, ports, subscriptions));
    };
    return p;
}

// What the connection runs on: the encrypted file log, the secure store, the panel serving `links`,
// the subscription service, the ports and the stand-in core with its controller.
struct Backend {
    QTemporaryDir home;
    LogService log{*Clock::instance(), *ToolRunner::instance(), home.filePath(QStringLiteral("support"))};
    SecureStorage store{home.filePath(QStringLiteral("secure.dat"))};
    FakeCoreRouteState routes;
    FakeSessionHooks session;
    ScopedAppConfig config;
    TestHttpServer server;
    PanelPorts panel;
    SubscriptionService subscriptions{panel, ExtraSubsPorts()};
    ProxyPortService ports;
    MihomoCoreService core{appCoreProcess()};
    CoreController controller{core};
    PreProxyService preProxy{&controller, [] { return PreProxyConfig(); },
                             [] { return AppConfig::defaults().dns; }};
    std::optional<ScopedInstance<SecureStorage>> secureStorageScope;
    std::optional<ScopedInstance<ProxyPortService>> proxyPortServiceScope;

    explicit Backend(const QString& links) {
        bench::run(log.init(true));
        secureStorageScope.emplace(&store);
        server.listen();
        server.route("/api/v1/client/subscribe", TestResponse::text(links.toUtf8().toBase64()));
        panel.url = server.url("/api/v1/client/subscribe?token=bench");
        ControllerEndpoint::setOverridePort(standin::freePort());
        bench::run([](ProxyPortService& p, int port) -> QCoro::Task<bool> {
            co_await p.setPort(port);
            co_return true;
        }(ports, standin::freePort()));
        ports.clearPortChanged();
        proxyPortServiceScope.emplace(&ports);
    }
    ~Backend() {
        bench::run([](CoreController& c) -> QCoro::Task<bool> {
            co_await c.stop();
            co_return true;
        }(controller));
        proxyPortServiceScope.reset();
        secureStorageScope.reset();
        ControllerEndpoint::clearOverridePort();
        setAppLogSink({});
    }
};

// One signed-in app with a subscription of `count` nodes on the panel.
struct App : Backend {
    std::unique_ptr<ProxyService> proxy;
    SubscriptionEventBus events;
    Clock clock;
    AppServices services;
    HomeScreenPorts homePorts;
    std::unique_ptr<HomeScreenProvider> homeState;

    explicit App(int count) : Backend(loopbackLinks(count, standin::freePort())) {
        proxy = std::make_unique<ProxyService>(parts(controller, preProxy, ports, subscriptions));
        services.proxy = proxy.get();
        services.subscription = &subscriptions;
        services.subscriptionEvents = &events;
        services.clock = &clock;
        homePorts.getSubscription = [this] { return subscriptions.getSubscription(); };
        homePorts.clearSubscriptionCache = [this] { subscriptions.clearCache(); };
        homePorts.rememberLastNode = [] { return false; };
        homePorts.wait = [](int) -> QCoro::Task<> { co_return; };
        homeState = std::make_unique<HomeScreenProvider>(services, &homePorts);
    }
    ~App() {
        homeState.reset();
        // The core stops before the service over it goes.
        bench::run([](CoreController& c) -> QCoro::Task<bool> {
            co_await c.stop();
            co_return true;
        }(controller));
        proxy.reset();
    }

    // The node page's ports in the app: a signed-in user, the subscription service's refresh; the
    // automatic test after a refresh starts without the pause a user would not notice here.
    std::unique_ptr<NodeSelectionPorts> nodePorts() {
        auto p = std::make_unique<NodeSelectionPorts>();
        p->hasCurrentUser = []() -> QCoro::Task<bool> { co_return true; };
        p->clearSubscriptionCache = [this] { subscriptions.clearCache(); };
        p->getSubscription = [this] { return subscriptions.getSubscription(); };
        p->wait = [](int) -> QCoro::Task<> { co_return; };
        return p;
    }

    // Everything the connection service and the state holders still run: a latency test, a group
    // load, a toggle.
    bool idle() const {
        return !proxy->isTestingDelays() && !homeState->isToggling() && !homeState->isLoading();
    }
};

} // namespace realapp
