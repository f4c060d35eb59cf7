/*
 * Counts change signals while settings are edited, loaded or cleared, using a QSignalSpy attached
 * before the calls under test. Most cases build their own service object, but the IPv6 switches
 * belong to the shared ClashConfigService and have to be put back. The secure store is replaced
 * before each test function, so stored values do not carry over.
 */
#include "core/FreshSecureStore.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "core/ProxySettings.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/DnsOverridesService.h"
#include "subscription/SubscriptionService.h"

#include <QSignalSpy>
#include <QTest>

// What the settings screens and the tray watch: each change of a shown setting is signalled once,
// and a call that changes nothing is not.
class ObservableSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { freshSecureStore().reset(); }

    void dnsOverrideEdits() {
        DnsOverridesService dns;
        QSignalSpy changed(&dns, &DnsOverridesService::changed);
        runTask(dns.setHost("a.example", "10.0.0.1"));
        runTask(dns.setPolicy("b.example", "1.1.1.1"));
        QCOMPARE(changed.count(), 2);
        runTask(dns.setHost(" ", "10.0.0.1")); // refused: no domain
        // Removing a host that was never set changes nothing, so the count stays at 2.
        runTask(dns.removeHost("unknown.example"));
        QCOMPARE(changed.count(), 2);
        runTask(dns.removeHost("a.example"));
        runTask(dns.removePolicy("b.example"));
        QCOMPARE(changed.count(), 4);
    }

    void ipv6Switches() {
        // Resetting the store does not undo these process-wide switches, so their values are kept
        // for restoring at the end.
        const bool user = ClashConfigService::userIpv6(), tun = ClashConfigService::tunAutoIpv6();
        QSignalSpy changed(ClashConfigService::instance(), &ClashConfigService::ipv6Changed);
        ClashConfigService::setUserIpv6(!user);
        // Repeats the value just set and must stay silent: three calls, two signals.
        ClashConfigService::setUserIpv6(!user);
        ClashConfigService::setTunAutoIpv6(!tun);
        QCOMPARE(changed.count(), 2);
        ClashConfigService::setUserIpv6(user);
        ClashConfigService::setTunAutoIpv6(tun);
    }

    void storedProxySettingsLoad() {
        // Has to be written before load, which reads it from the store and signals once.
        runTask(SecureStorage::write("remember_last_node", "false"));
        ProxySettings settings;
        QSignalSpy changed(&settings, &ProxySettings::changed);
        runTask(settings.load());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!settings.rememberLastNode());
    }

    void subscriptionReplacedAndForgotten() {
        // Braces matter here: with parentheses this line would declare a function instead of an
        // object.
        SubscriptionService subscriptions{SubscriptionPorts(), ExtraSubsPorts()};
        QSignalSpy changed(&subscriptions, &SubscriptionService::subscriptionChanged);
        subscriptions.setCachedConfig(QStringLiteral("proxies: []"));
        subscriptions.clearCache();
        QCOMPARE(changed.count(), 2);
        QVERIFY(!subscriptions.cachedConfig());
    }
};

TELVO_TEST(ObservableSettingsTest)
#include "ObservableSettingsTest.moc"
