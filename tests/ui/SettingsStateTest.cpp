/*
 * Calls SettingsState directly, without a view, on real port, settings and rules services, with
 * fakes that record what reaches the connection, navigator, toasts and clipboard. The services
 * keep their values in the shared secure store, so the store and the global locale are reset
 * before each test row. Most actions are coroutines that runTask drives to their end. Two tests
 * start the coroutine themselves instead, because they look at the state while a reconnect or an
 * opened page is still pending.
 */
#include "UiFakes.h"
#include "core/FreshSecureStore.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/SettingsFakes.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include "core/ProxySettings.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/ProxyPortService.h"
#include "l10n/Localizations.h"
#include "storage/SecureStorage.h"
#include "ui/state/desktop/SettingsState.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {
struct SettingsFixture {
    ProxyPortService ports;
    ProxySettings settings;
    CustomRulesService rules;
    FakeConnection connection;
    FakeNavigator navigator;
    ToastLog toasts;
    ClipboardLog clipboard;
    // Must stay below the objects it is given: members are built in declaration order and
    // destroyed in reverse, so they exist before the state and outlive it.
    SettingsState state{{ports, settings, rules, connection, navigator, toasts, clipboard}};
    // A count rather than a flag, so a dialog closed twice would also fail the tests.
    int closed = 0;
    // Returns only when applyPort has finished, so a test that holds the reconnect open can't use
    // it.
    void apply(const QString& text) {
        runTask(state.applyPort(text, [this] { ++closed; }));
    }
};
} // namespace

class SettingsStateTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each data row too, so a port stored by one row can't reach the next.
    void init() {
        freshSecureStore().reset();
        setCurrentAppLocale(AppLocale("en"));
    }

    // Both limits are tested with their outer neighbour: 1024 passes and 1023 fails, 65535 passes
    // and 65536 fails.
    void portRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::newRow("lowest") << "1024" << 1024;
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("below") << "1023" << 0;
        QTest::newRow("above") << "65536" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("letters") << "80a" << 0;
        // Too large for a 32-bit int, so it must be refused as a failed conversion, not cut down
        // to some number that might fall in range.
        QTest::newRow("huge") << "99999999999" << 0;
    }
    void portRules() {
        QFETCH(QString, text);
        QFETCH(int, port);
        // A refusal is an empty optional, read here as 0. That can't hide an accepted port, since
        // 0 is below the lowest one, 1024.
        QCOMPARE(SettingsState::parsePort(text).value_or(0), port);
    }

    void refusedTextKeepsTheDialogOpen() {
        SettingsFixture f;
        // The current port is read rather than written out, so the test doesn't depend on the
        // default.
        const int before = f.ports.mixedPort();
        f.apply(QStringLiteral("1023"));
        QCOMPARE(f.closed, 0);
        QCOMPARE(f.toasts.shown.last(), std::make_pair(ToastKind::error, QStringLiteral("Invalid port")));
        QCOMPARE(f.ports.mixedPort(), before);
        // The port in memory could be unchanged while the store was written, so the key is checked
        // as well.
        QVERIFY(!runTask(SecureStorage::read("proxy_port")));
    }

    // The merged count decides first: with 0 merged rules the invitation is shown even if 2 remote
    // sources exist. The part in parentheses appears only when both counts are above zero.
    void customRulesSubtitle_data() {
        QTest::addColumn<int>("merged");
        QTest::addColumn<int>("remote");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("only remote URLs, nothing merged")
            << 0 << 2 << "Add remote rules or manual configuration";
        QTest::newRow("merged from remote") << 12 << 2 << "12 rules configured (2 remote sources)";
        QTest::newRow("local only") << 12 << 0 << "12 rules configured";
    }
    void customRulesSubtitle() {
        QFETCH(int, merged);
        QFETCH(int, remote);
        QTEST(SettingsState::customRulesSubtitle(merged, remote), "subtitle");
    }

    // A new free port while disconnected: stored, the dialog closes, "Saved", no reconnect.
    void newPortWhileDisconnected() {
        SettingsFixture f;
        QSignalSpy rebuilt(&f.state, &SettingsState::changed);
        const int port = standin::freePort();
        f.apply(QString::number(port));
        QCOMPARE(f.closed, 1);
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(f.state.port(), port);
        QCOMPARE(f.state.proxyAddress(), QStringLiteral("127.0.0.1:%1").arg(port));
        QCOMPARE(runTask(SecureStorage::read("proxy_port")), std::optional<QString>(QString::number(port)));
        // Comparing the whole list also proves that no "Reconnecting" toast came before.
        QCOMPARE(f.toasts.events, QStringList{"Saved"});
        QCOMPARE(f.connection.reconnects, 0);
    }

    // While connected: the dialog closes first, "Reconnecting" stays until the reconnect returns,
    // then "Applied"; a declined reconnect says only "Saved".
    void newPortWhileConnected_data() {
        QTest::addColumn<bool>("reconnected");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("reconnected") << true << "Applied";
        QTest::newRow("declined") << false << "Saved";
    }
    void newPortWhileConnected() {
        QFETCH(bool, reconnected);
        SettingsFixture f;
        f.connection.running = true;
        // Keeps the reconnect pending until release(), which gives the test time to look at the
        // state in between.
        f.connection.holdReconnect = true;
        f.connection.reconnectResult = reconnected;
        QStringList atReconnect;
        // Copies the toasts at the moment the reconnect is asked for, which proves that
        // "Reconnecting" was already up by then.
        f.connection.onReconnect = [&] { atReconnect = f.toasts.events; };
        bool done = false;
        // Everything is passed as a parameter, not captured: the lambda object is gone after this
        // statement, while parameters live on in the coroutine frame. The text is taken by value
        // because its argument is a temporary.
        auto task = [](SettingsFixture& fx, QString text, bool& fin) -> QCoro::Task<> {
            co_await fx.state.applyPort(text, [&fx] { ++fx.closed; });
            fin = true;
        }(f, QString::number(standin::freePort()), done);
        // No waiting is needed: a QCoro task starts at once and has run up to the held reconnect
        // when the call returns.
        QCOMPARE(f.closed, 1);
        QCOMPARE(atReconnect, QStringList{"Reconnecting"});
        QCOMPARE(f.toasts.shown.last().first, ToastKind::loading);
        QVERIFY(!done);
        f.connection.release();
        QTRY_VERIFY(done);
        QFETCH(QString, outcome);
        // The "hide" in the middle shows that the loading toast is taken down before the outcome
        // appears.
        QCOMPARE(f.toasts.events, (QStringList{"Reconnecting", "hide", outcome}));
    }

    // A port another program holds: refused with the service's text in the user's language, nothing
    // stored, dialog open.
    void portHeldElsewhere_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text"); // %1: the port
        QTest::newRow("en") << "en"
                            << "Port %1 is used by another program, please choose another port";
        QTest::newRow("ru") << "ru"
                            << "Порт %1 занят другой программой, выберите другой порт";
        QTest::newRow("zh_CN") << "zh_CN"
                               << "端口 %1 已被其他程序占用，请更换端口";
    }
    void portHeldElsewhere() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const ScopedAppLocale chosen(AppLocale::fromTag(locale));
        SettingsFixture f;
        QTcpServer other;
        // Port 0 lets the system pick a free port, which stays taken until the server goes out of
        // scope at the end of the test.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const int before = f.ports.mixedPort();
        f.apply(QString::number(other.serverPort()));
        QCOMPARE(f.closed, 0);
        QCOMPARE(f.toasts.shown.last(), std::make_pair(ToastKind::error, text.arg(other.serverPort())));
        QCOMPARE(f.ports.mixedPort(), before);
        QVERIFY(!runTask(SecureStorage::read("proxy_port")));
    }

    // The unchanged port while connected is held by our own core: accepted, nothing restarts.
    void unchangedPortWhileConnected() {
        SettingsFixture f;
        // Stores a port known to be free first, because the default might be in use on the machine
        // running the test.
        runTask(f.ports.setPort(standin::freePort()));
        const int port = f.ports.mixedPort();
        QTcpServer core; // the running core on the stored port
        // With the port now really taken, a bare check for a free port would refuse it, as in
        // portHeldElsewhere. The test passes only if the unchanged port is let through.
        QVERIFY(core.listen(QHostAddress::LocalHost, quint16(port)));
        f.connection.running = true;
        f.apply(QString::number(port));
        QCOMPARE(f.closed, 1);
        QCOMPARE(f.toasts.events, QStringList{"Saved"});
        QCOMPARE(f.connection.reconnects, 0);
    }

    void copyAddress() {
        SettingsFixture f;
        f.state.copyProxyAddress();
        QCOMPARE(f.clipboard.texts, QStringList{QStringLiteral("127.0.0.1:%1").arg(f.ports.mixedPort())});
        QCOMPARE(f.toasts.shown.last(), std::make_pair(ToastKind::success, QStringLiteral("Copied")));
    }

    // The switches are stored as the texts "true" and "false". The keys are part of the saved
    // format: under a changed key, settings already stored would no longer be found.
    void switchesStoreTheirKeys() {
        SettingsFixture f;
        QSignalSpy rebuilt(&f.state, &SettingsState::changed);
        runTask(f.state.setRememberLastNode(false));
        runTask(f.state.setSubscriptionViaProxy(true));
        QVERIFY(!f.state.rememberLastNode());
        QVERIFY(f.state.subscriptionViaProxy());
        QCOMPARE(runTask(SecureStorage::read("remember_last_node")), std::optional<QString>("false"));
        QCOMPARE(runTask(SecureStorage::read("proxy_update_subscription")), std::optional<QString>("true"));
        QCOMPARE(rebuilt.count(), 2);
        // A fresh load sees what was stored.
        ProxySettings reloaded;
        // This second object shares no memory with the fixture's settings, so its values can only
        // come from the store.
        runTask(reloaded.load());
        QVERIFY(!reloaded.rememberLastNode());
        QVERIFY(reloaded.fetchSubscriptionViaProxy());
    }

    void ipv6FailureIsLoggedAndRolledBack() {
        SettingsFixture f;
        QSignalSpy row(&f.state, &SettingsState::ipv6Changed);
        f.connection.ipv6Failure = QStringLiteral("core refused");
        LogCapture log;
        runTask(f.state.setIpv6(true));
        // The log text stays Chinese although init() chose English: unlike the toasts, it doesn't
        // follow the user's language.
        QVERIFY(log.contains(QStringLiteral("[IPv6] 切换失败: core refused")));
        QVERIFY(!f.state.ipv6());
        // The row is told once even though the value ends as it began, so a switch the user has
        // already flipped can go back.
        QCOMPARE(row.count(), 1);
        f.connection.ipv6Failure.clear();
        // The same call now succeeds, so a failed attempt must leave nothing behind that blocks a
        // retry.
        runTask(f.state.setIpv6(true));
        QVERIFY(f.state.ipv6());
    }

    // Back from the custom rules page, the counts are read again.
    void customRulesRowRebuildsAfterThePage() {
        SettingsFixture f;
        bool done = false;
        auto task = [](SettingsFixture& fx, bool& fin) -> QCoro::Task<> {
            co_await fx.state.openCustomRules();
            fin = true;
        }(f, done);
        QCOMPARE(f.navigator.pushed, QStringList{"/custom-rules"});
        // Stands for the user's edit while the page is open.
        runTask(f.rules.addStructuredRule("DOMAIN", "a.com", "DIRECT"));
        // Created after the rule is added, so it counts only the rebuild caused by coming back.
        QSignalSpy rebuilt(&f.state, &SettingsState::changed);
        // Ends the pending push as closing the page would, with no result, and lets
        // openCustomRules go on.
        f.navigator.resolve({});
        QTRY_VERIFY(done);
        QCOMPARE(rebuilt.count(), 1);
        // One rule takes the singular, and no remote part is added because the rule is local.
        QCOMPARE(f.state.customRulesSubtitle(), QStringLiteral("1 rule configured"));
    }
};

TELVO_TEST(SettingsStateTest)
#include "SettingsStateTest.moc"
