#include "base/ConfigHandoff.h"
#include "core/ControllerHttp.h"
#include "core/CoreController.h"
#include "core/DelayTestService.h"
#include "core/MihomoCoreService.h"
#include "core/ProxyGroupManager.h"
#include "core/ProxyService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "support/AppCoreProcess.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScriptedProxyParts.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"
#include "ui/kit/Animation.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/ConnectionSettingsCard.h"
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/state/home/NodeSelectionState.h"

#include <QAbstractButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace nodefakes;

namespace {
const QString kSecret = QStringLiteral("page-secret");

// The mode as the connection sends it: straight to the running core's controller.
class CoreModeConnection : public RecordingConnection {
public:
    CoreModeConnection(ProxyService& s, CoreController& controller)
        : RecordingConnection(s), m_c(controller) {}
    QCoro::Task<> setSelectedMode(QString mode) override {
        const QString error = co_await m_c.setMode(NodeSelectionState::coreMode(mode));
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        co_await RecordingConnection::setSelectedMode(mode);
    }

private:
    CoreController& m_c;
};

ProxyNode coreNode(const QString& name, int port) {
    ProxyNode n;
    n.name = name;
    n.type = QStringLiteral("ss");
    // The core's own entry points at 127.0.0.1; the subscription's, like a real one, at a name
    // (a loopback address marks an information entry).
    n.server = QStringLiteral("edge.example.net");
    n.port = port;
    return n;
}
} // namespace

// The page over the real delay test and group managers, against the stand-in core: the batch test
// from the page's button, the spinner while it runs and the automatic node after it, and a mode
// switch that reaches the core.
class NodePageCoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MihomoCoreService> m_core;
    std::unique_ptr<CoreController> m_controller;
    standin::Ports m_ports;

    // The service over the real delay test and group managers, driving the core through its controller.
    ProxyServiceParts coreParts() {
        ProxyServiceParts parts;
        CoreController* controller = m_controller.get();
        parts.delayTests = [controller](ProxyService& s) -> std::unique_ptr<DelayTestPort> {
            DelayTestConfig c;
            c.method.testUrl = QStringLiteral("http://127.0.0.1/");
            auto d = std::make_unique<DelayTestService>(
                controller, [] { return true; }, [c] { return c; }, [] { return 0; });
            d->setNodesSource(
                [&s] { return s.state().subscription ? s.state().subscription->nodes : QList<ProxyNode>(); });
            return d;
        };
        parts.groups = [controller](ProxyService& s) -> std::unique_ptr<GroupManagerPort> {
            return std::make_unique<ProxyGroupManager>(controller, [&s] { s.state().notify(); });
        };
        parts.connection = [controller](ProxyService& s) -> std::unique_ptr<ConnectionManagerPort> {
            return std::make_unique<CoreModeConnection>(s, *controller);
        };
        return parts;
    }

    // The node page over `sub` on a shown navigator, "节点 A" in use.
    static QCoro::Task<QVariant> pushPage(Navigator& nav, const Subscription& sub) {
        registerNodeSelectionRoutes(nav);
        nav.resize(400, 700);
        nav.show();
        return nav.push(QString::fromLatin1(noderoutes::page),
                        QVariantMap{{"subscription", QVariant::fromValue(sub)},
                                    {"currentNode", "节点 A"},
                                    {"subscriptionUsable", true}});
    }

private slots:
    void init() {
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
        m_home = std::make_unique<QTemporaryDir>();
        m_ports = standin::freePorts();
        ControllerEndpoint::setOverridePort(m_ports.controller);
        ControllerEndpoint::setControllerSecretSource([] { return kSecret; });
        m_core = std::make_unique<MihomoCoreService>(appCoreProcess());
        m_core->timing.apiRetryDelayMs = 50;
        m_core->initHome(Json{{"home-dir", (m_home->path() + "/clash").toStdString()}, {"version", 0}});
        m_controller = std::make_unique<CoreController>(*m_core);
    }
    void cleanup() {
        if (m_core)
            runTask(m_core->stop());
        m_controller.reset();
        m_core.reset();
        ControllerEndpoint::clearOverridePort();
        ControllerEndpoint::setControllerSecretSource({});
    }

    void latencyTestAndModeSwitch() {
        LogCapture log;
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress::LocalHost, 0));
        const QString config = standin::config(m_ports, kSecret, reachable.serverPort());
        QCOMPARE(runTask(m_controller->setupConfig(ConfigHandoff::seal(config).bytes)), QString());

        ProxyService proxy(coreParts());
        proxy.state().selectedNode = QStringLiteral("节点 A");
        proxy.state().selectedMode = NodeSelectionState::kModeSmart;
        Subscription sub;
        sub.nodes = {coreNode(QStringLiteral("节点 A"), reachable.serverPort()),
                     coreNode(QStringLiteral("closed"), 1)};
        proxy.state().subscription = sub;

        AnimationClock::shared().setManual(true);
        AppServices services;
        services.proxy = &proxy;
        Navigator nav(services);
        QCoro::Task<QVariant> pushed = pushPage(nav, sub);
        AnimationClock::shared().jumpToEnd();
        auto* view = nav.findChild<NodeSelectionView*>();
        QVERIFY(view);
        auto* state = view->findChild<NodeSelectionState*>();
        QVERIFY(state);

        // The test button: spinner while the batch runs, results in the list, then the automatic
        // node from the fastest answer (the closed port fails).
        auto* button = view->findChild<QAbstractButton*>(QStringLiteral("nodes.latencyTest"));
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(proxy.isTestingDelays());
        QVERIFY(!button->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!proxy.isTestingDelays(), 15000);
        const QHash<QString, int> delays = proxy.displayedDelays();
        QVERIFY2(delays.value(QStringLiteral("节点 A"), -1) >= 0,
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(delays.value(QStringLiteral("closed"), 0), -1);
        QTRY_COMPARE(state->autoSelectedNode().value_or(QString()), QStringLiteral("节点 A"));
        QVERIFY(button->isVisible());

        // The global option goes through the service to the core.
        ModeSelector* modes = view->settingsCard()->modeSelector();
        QTest::mouseClick(modes, Qt::LeftButton, {}, modes->optionRect(1).center().toPoint());
        QTRY_COMPARE(proxy.selectedMode(), NodeSelectionState::kModeGlobal);
        ControllerHttp http;
        const ControllerReply reply = runTask(http.request("GET", QStringLiteral("/configs"), {}, 3000));
        QCOMPARE(reply.status, 200);
        QVERIFY(Json::parse(reply.body.toStdString())["mode"] == "global");
        QCOMPARE(modes->mode(), NodeSelectionState::kModeGlobal);

        view->findChild<QAbstractButton*>(QStringLiteral("nodes.close"))->click();
        const QVariantMap result = runTask(std::move(pushed)).toMap();
        QCOMPARE(result.keys(), QStringList{"subscription"});
        AnimationClock::shared().setManual(false);
    }

    // A tap on a row of a long list while the page's latency test runs picks that node. Each
    // result repaints the rows; the list must keep the rows where a tap finds them.
    void rowTapDuringLatencyTestOfALongList() {
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(runTask(m_controller->setupConfig(
                     ConfigHandoff::seal(standin::config(m_ports, kSecret, reachable.serverPort())).bytes)),
                 QString());
        ProxyService proxy(coreParts());
        proxy.state().selectedNode = QStringLiteral("节点 A");
        proxy.state().selectedMode = NodeSelectionState::kModeSmart;
        Subscription sub;
        sub.nodes = {coreNode(QStringLiteral("节点 A"), reachable.serverPort()),
                     coreNode(QStringLiteral("closed"), 1)};
        for (int i = 0; i < 3000; ++i)
            sub.nodes << coreNode(QStringLiteral("Node %1").arg(i), 1);
        proxy.state().subscription = sub;

        AnimationClock::shared().setManual(true);
        AppServices services;
        services.proxy = &proxy;
        Navigator nav(services);
        QCoro::Task<QVariant> pushed = pushPage(nav, sub);
        // The test runs on after the page has gone, and ends before the service does.
        const auto settle = qScopeGuard([&] {
            if (!QTest::qWaitFor([&] { return !proxy.isTestingDelays(); }, 60000))
                qWarning("the latency test did not end");
            AnimationClock::shared().setManual(false);
        });
        AnimationClock::shared().jumpToEnd();
        auto* view = nav.findChild<NodeSelectionView*>();
        QVERIFY(view);
        auto* state = view->findChild<NodeSelectionState*>();
        NodeListView* list = view->list();

        // Rows: the automatic choice, then the nodes in order; "closed" is the third. The tap
        // comes right after a progress report, as a user's would while the results stream in.
        int reports = 0;
        bool tapped = false;
        QString pickedAtTap;
        const QMetaObject::Connection watch = connect(&proxy, &ProxyService::changed, this, [&] {
            if (tapped || !proxy.isTestingDelays() || ++reports < 5)
                return;
            tapped = true;
            const QRect row = list->visualRect(list->model()->index(2, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
            pickedAtTap = state->selectedNode();
        });
        view->findChild<QAbstractButton*>(QStringLiteral("nodes.latencyTest"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tapped, 15000);
        disconnect(watch);
        QCOMPARE(pickedAtTap, QStringLiteral("closed"));
        const QVariantMap result = runTask(std::move(pushed)).toMap();
        QCOMPARE(result.value("node").toString(), QStringLiteral("closed"));
    }
};

TELVO_TEST(NodePageCoreTest)
#include "NodePageCoreTest.moc"
