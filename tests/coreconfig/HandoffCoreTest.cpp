#include "config/AppConfigService.h"
#include "coreconfig/ProxyConfigManager.h"
#include "coreconfig/ProxyPortService.h"
#include "support/AsyncTest.h"
#include "support/OwnConfigService.h"
#include "support/ScopedInstance.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

// The prepared hand-off read by the stand-in core: the frames, the patched text and the minimal
// pre-proxy configuration must all be accepted by the process that consumes them.
class HandoffCoreTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_ports = standin::freePorts();
        ControllerEndpoint::setOverridePort(m_ports.controller);
        runTask(m_portService.setPort(m_ports.mixed));
        m_proxyPortServiceScope.emplace(&m_portService);
    }
    void cleanup() {
        m_proxyPortServiceScope.reset();
        ControllerEndpoint::clearOverridePort();
    }

    void patchedConfigurationWithTun() {
        const QString base = standin::config({7890, 9090}, "s3cret", standin::freePort());
        ProxyConfigManager manager(&ProxyConfigManager::appRunValues);
        const QByteArray text = manager.applyTunAndDns(base.toUtf8(), "", true, QStringList{"127.0.0.1"});
        standin::Process core;
        QVERIFY2(core.start(runTask(manager.prepareHandoff(text))), qPrintable(core.lines().join('\n')));
        QVERIFY(core.waitForLine("[TUN] Tun adapter listening at"));
        QCOMPARE(version("s3cret"), 200);
    }

    void minimalPreProxyConfiguration() {
        OwnConfigService service;
        AppConfig config = AppConfig::defaults();
        config.preProxy.enabled = true;
        PreProxyNode node;
        node.name = "first";
        node.server = "127.0.0.1";
        node.port = standin::freePort();
        node.cipher = "aes-128-gcm";
        node.password = "pw";
        config.preProxy.nodes = {node};
        service.setConfig(config);
        ScopedInstance<AppConfigService> appConfigServiceScope{&service};
        ProxyConfigManager manager(&ProxyConfigManager::appRunValues);
        const auto text = runTask(manager.buildMinimalPreProxyConfig());
        QVERIFY(text);
        const QString secret = QRegularExpression("\nsecret: \"([^\"]+)\"\n").match(*text).captured(1);
        standin::Process core;
        const bool started = core.start(runTask(manager.prepareHandoff(text->toUtf8())));
        QVERIFY2(started, qPrintable(core.lines().join('\n')));
        QCOMPARE(version(secret), 200);
        QCOMPARE(version("wrong"), 401);
    }

private:
    int version(const QString& secret) {
        QNetworkAccessManager http;
        QNetworkRequest request(QUrl(ControllerEndpoint::baseUrl() + "/version"));
        request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
        request.setTransferTimeout(5000);
        std::unique_ptr<QNetworkReply> reply(
            runTask([&]() -> QCoro::Task<QNetworkReply*> { co_return co_await http.get(request); }()));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    standin::Ports m_ports;
    ProxyPortService m_portService;
    std::optional<ScopedInstance<ProxyPortService>> m_proxyPortServiceScope;
};

TELVO_TEST(HandoffCoreTest)
#include "HandoffCoreTest.moc"
