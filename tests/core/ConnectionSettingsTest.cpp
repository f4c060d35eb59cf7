/*
 * Checks how the connection settings are loaded, validated and stored: the mixed port, the
 * restored proxy state, two proxy switches and the heartbeat's failure counting. Most tests put
 * rows into an emptied secure store, run a service's load or restore task to its end and compare
 * what the service then reports. The store, the default IPv6 provider and the locale are shared by
 * the whole process, so cleanup() or a scoped object puts them back after a test. The heartbeat is
 * ticked by hand from a list of results, so no test waits for its timer.
 */
#include "FreshSecureStore.h"
#include "core/ProxyHeartbeatManager.h"
#include "core/ProxySettings.h"
#include "core/ProxyStatePersistence.h"
#include "coreconfig/ProxyPortService.h"
#include "l10n/Localizations.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <deque>

using StoreRows = QList<QPair<QString, QString>>;
// Needed to use the rows as a test data column. The alias also keeps the comma inside QPair from
// splitting the macro's argument.
Q_DECLARE_METATYPE(StoreRows)

namespace {
// Empties the store first, so the given rows are its whole content; an empty list therefore means
// that no key is stored.
void prepareStore(const StoreRows& rows) {
    freshSecureStore().reset();
    for (const auto& [k, v] : rows)
        runTask(SecureStorage::write(k, v));
}
} // namespace

class ConnectionSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        freshSecureStore().reset();
        // restore() installs a provider of its own. One that returns no value stands for "no
        // remote default", so a row's answer does not reach later tests.
        ProxyStatePersistence::setDefaultIpv6Provider([] { return std::optional<bool>(); });
    }

    void portsDeriveFromBundleHash() {
        // Both numbers are pinned. A change to the hash or to the derivation would move the port
        // of every installation that has none stored; portLoad() expects the same 6910 for an
        // absent or unreadable entry.
        QCOMPARE(ProxyPortService::defaultMixedPort(), 6910);
        QCOMPARE(ProxyPortService::bundleIdHash(QStringLiteral("io.telvo.app")) % 500, 455u);
    }

    void portLoad_data() {
        QTest::addColumn<StoreRows>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << StoreRows{} << 6910;
        QTest::newRow("not a number") << StoreRows{{"proxy_port", "abc"}} << 6910;
        // Loading does not apply the range: a stored 80 is used as it is, while setPort(80)
        // throws. Only text that is not a number falls back to the default.
        QTest::newRow("below range kept") << StoreRows{{"proxy_port", "80"}} << 80;
        QTest::newRow("stored") << StoreRows{{"proxy_port", "7890"}} << 7890;
    }
    void portLoad() {
        QFETCH(StoreRows, stored);
        QFETCH(int, expected);
        prepareStore(stored);
        ProxyPortService ports;
        runTask(ports.load());
        QCOMPARE(ports.mixedPort(), expected);
        // The store now holds another port, but the second load() on the same object must not pick
        // it up.
        runTask(SecureStorage::write("proxy_port", "9999"));
        runTask(ports.load()); // once per run
        QCOMPARE(ports.mixedPort(), expected);
    }

    // A port outside the range is refused in the user's language (the settings show the text).
    void portOutOfRangeInTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "The port must be between 1024 and 65535";
        QTest::newRow("ru") << "ru"
                            << "Порт должен быть в диапазоне 1024–65535";
        QTest::newRow("zh_CN") << "zh_CN"
                               << "端口必须在 1024-65535 之间";
    }
    void portOutOfRangeInTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const ScopedAppLocale chosen(AppLocale::fromTag(locale));
        ProxyPortService ports;
        try {
            // 80 lies below the lower limit of 1024, so the call throws before QFAIL is reached.
            runTask(ports.setPort(80));
            QFAIL("port 80 was accepted");
        } catch (const PortArgumentError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), expected);
        }
    }

    void setPortRejectsRangeAndBusyPort() {
        ProxyPortService ports;
        // 1023 and 65536 are the nearest values outside the two ends of the range.
        for (int bad : {1023, 65536, 0}) {
            QVERIFY_THROWS_EXCEPTION(PortArgumentError, runTask(ports.setPort(bad)));
        }
        QTcpServer holder;
        // Port 0 lets the system choose a free port. The holder stays open to the end of the test,
        // so that port remains taken.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const int busy = holder.serverPort();
        QVERIFY(!runTask(ProxyPortService::isPortFree(busy)));
        try {
            runTask(ports.setPort(busy));
            QFAIL("a busy port was accepted");
        } catch (const PortStateError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), currentMessages().portTakenByOtherProgram(busy));
        }
        // A refused port leaves no trace: nothing stored, the default still in use, no change
        // flagged.
        QVERIFY(!runTask(SecureStorage::read("proxy_port")).has_value());
        QCOMPARE(ports.mixedPort(), 6910);
        QVERIFY(!ports.portChanged());
    }

    void setPortStoresAndFlagsChange() {
        ProxyPortService ports;
        // Kept because mixedPort() moves to the new value at once, while listeningPort() stays on
        // this one until the flag is cleared.
        const int before = ports.mixedPort();
        const int port = standin::freePort();
        runTask(ports.setPort(port));
        QCOMPARE(ports.mixedPort(), port);
        QVERIFY(ports.portChanged());
        // The running core keeps its old port until it restarts.
        QCOMPARE(ports.listeningPort(), before);
        QCOMPARE(runTask(SecureStorage::read("proxy_port")), std::optional<QString>(QString::number(port)));
        // Stands in for the core restart: once the flag is cleared, the configured port counts as
        // the one listened on.
        ports.clearPortChanged();
        QCOMPARE(ports.listeningPort(), port);
        runTask(ports.setPort(port)); // same port: stored, not a change
        QVERIFY(!ports.portChanged());
    }

    // IPv6 is decided in order by the stored value, the remote default and then off. The last row
    // has a stored true against a remote false, the third the reverse.
    void restore_data() {
        QTest::addColumn<StoreRows>("stored");
        QTest::addColumn<std::optional<bool>>("remoteIpv6");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QString>("iface");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("defaults") << StoreRows{} << std::optional<bool>() << "自动选择"
                                  << "智能" << false << "" << false;
        QTest::newRow("remote ipv6 default") << StoreRows{} << std::optional<bool>(true) << "自动选择"
                                             << "智能" << false << "" << true;
        QTest::newRow("stored false beats remote")
            << StoreRows{{"proxy_ipv6_enabled", "false"}} << std::optional<bool>(true) << "自动选择"
            << "智能" << false << "" << false;
        // Only the exact lowercase text "true" switches a flag on.
        QTest::newRow("capital True is off")
            << StoreRows{{"proxy_tun_enabled", "True"}, {"proxy_ipv6_enabled", "TRUE"}}
            << std::optional<bool>() << "自动选择"
            << "智能" << false << "" << false;
        QTest::newRow("all stored") << StoreRows{{"selected_node", "🇯🇵 Tokyo"},
                                                 {"selected_mode", "全局"},
                                                 {"proxy_tun_enabled", "true"},
                                                 {"tun_interface_name", "utun9"},
                                                 {"proxy_ipv6_enabled", "true"}}
                                    << std::optional<bool>(false) << "🇯🇵 Tokyo"
                                    << "全局" << true << "utun9" << true;
    }
    void restore() {
        QFETCH(StoreRows, stored);
        QFETCH(std::optional<bool>, remoteIpv6);
        prepareStore(stored);
        // Has to be in place before restore() runs, since that is when the default is asked for.
        ProxyStatePersistence::setDefaultIpv6Provider([remoteIpv6] { return remoteIpv6; });
        LogCapture log;
        const auto state = runTask(ProxyStatePersistence().restore());
        QTEST(state.node, "node");
        QTEST(state.mode, "mode");
        QTEST(state.tun, "tun");
        QTEST(state.tunInterfaceName, "iface");
        QTEST(state.ipv6, "ipv6");
        QVERIFY(log.contains("[ProxyStatePersistence] 🔄 状态已恢复: 节点="));
        // Restoring the state also initialises the DNS overrides and custom rules services; their
        // log lines are the evidence.
        QVERIFY(log.contains("[DnsOverridesService] 初始化完成"));
        QVERIFY(log.contains("[CustomRulesService] 初始化完成"));
    }

    void settingsSwitches() {
        prepareStore({{"proxy_update_subscription", "true"}, {"remember_last_node", "false"}});
        ProxySettings settings;
        runTask(settings.load());
        QVERIFY(settings.fetchSubscriptionViaProxy());
        QVERIFY(!settings.rememberLastNode());
        // Writing the rows empties the store again, so remember_last_node is now absent and its
        // default applies. A new ProxySettings object loads them, and "yes" does not count as
        // true.
        prepareStore({{"proxy_update_subscription", "yes"}});
        ProxySettings fresh;
        runTask(fresh.load());
        QVERIFY(!fresh.fetchSubscriptionViaProxy());
        QCOMPARE(fresh.rememberLastNode(), ProxySettings::kRememberLastNodeDefault);
    }

    // Results: 1 alive, 0 dead, -1 the check raises.
    void heartbeat_data() {
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<int>("failureCalls");
        QTest::addColumn<int>("loggedLines");
        // Twelve dead results in a row call the failure handler once, on the first, and log on the
        // 1st, 5th and 10th, which makes three lines.
        QTest::newRow("dead for 12 ticks: reported once, logged 1,5,10") << QList<int>(12, 0) << 1 << 3;
        // Dead ticks 1 and 2 give one report and one line; the live tick 3 resets the count, so
        // tick 4 reports and logs again.
        QTest::newRow("recovery re-arms the report") << QList<int>{0, 0, 1, 0} << 2 << 2;
        // An exception counts less than a dead answer: three in a row are needed for a report, and
        // only the first of a run is logged.
        QTest::newRow("raises: reported on the third") << QList<int>{-1, -1, -1, -1} << 1 << 1;
        // The live result splits the exceptions into two runs of two. Neither reaches three, so
        // nothing is reported, but each run logs its first.
        QTest::newRow("raises twice then alive") << QList<int>{-1, -1, 1, -1, -1} << 0 << 2;
        QTest::newRow("alive") << QList<int>{1, 1, 1} << 0 << 0;
    }
    void heartbeat() {
        QFETCH(QList<int>, results);
        std::deque<int> queue(results.begin(), results.end());
        int failures = 0;
        ProxyHeartbeatManager heartbeat(
            [&queue]() -> QCoro::Task<bool> {
                // Takes one result per tick. The loop below ticks exactly results.size() times, so
                // the queue is not read when empty.
                const int r = queue.front();
                queue.pop_front();
                if (r < 0)
                    throw std::runtime_error("controller refused");
                co_return r == 1;
            },
            [&failures] { ++failures; });
        heartbeat.start();
        QVERIFY(heartbeat.isRunning());
        // Created after start(), so lines logged by starting do not enter the count.
        LogCapture log;
        for (int i = 0; i < results.size(); ++i)
            runTask(heartbeat.tick());
        QTEST(failures, "failureCalls");
        QTEST(int(log.lines().size()), "loggedLines");
        // Checked after the last tick: the busy mark must be released even when the check threw.
        QVERIFY(!heartbeat.busy());
        heartbeat.stop();
        QVERIFY(!heartbeat.isRunning());
    }
};

TELVO_TEST(ConnectionSettingsTest)
#include "ConnectionSettingsTest.moc"
