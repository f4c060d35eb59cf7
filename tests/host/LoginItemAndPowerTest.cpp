#include "support/TestMain.h"

#include <LoginItem.h>
#include <LogindPowerEvents.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
MethodResponse call(LoginItem& item, const QString& method, const QVariant& args = {}) {
    MethodResponse out = MethodResponse::error("unanswered");
    item.handle({method, args}, [&out](const MethodResponse& r) { out = r; });
    return out;
}
} // namespace

class LoginItemAndPowerTest : public QObject {
    Q_OBJECT

private slots:
    void loginItemChannel() {
        QTemporaryDir config;
        LoginItem item("/opt/Telvo App/Telvo", config.path() + "/autostart");
        QCOMPARE(call(item, "launchAtStartupIsEnabled").result, QVariant(false));

        MethodResponse set = call(item, "launchAtStartupSetEnabled", QVariantMap{{"setEnabledValue", true}});
        QVERIFY(set.isSuccess());
        QVERIFY(!set.result.isValid());
        QCOMPARE(call(item, "launchAtStartupIsEnabled").result, QVariant(true));
        QFile file(config.path() + "/autostart/io.telvo.app.desktop");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY(entry.startsWith("[Desktop Entry]\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=\"/opt/Telvo App/Telvo\"\n"));

        // Without a map, or without a truth value, nothing changes.
        QVERIFY(call(item, "launchAtStartupSetEnabled").isSuccess());
        QVERIFY(
            call(item, "launchAtStartupSetEnabled", QVariantMap{{"setEnabledValue", "false"}}).isSuccess());
        QCOMPARE(call(item, "launchAtStartupIsEnabled").result, QVariant(true));

        QVERIFY(call(item, "launchAtStartupSetEnabled", QVariantMap{{"setEnabledValue", false}}).isSuccess());
        QCOMPARE(call(item, "launchAtStartupIsEnabled").result, QVariant(false));
        QVERIFY(!file.exists());
        QCOMPARE(int(call(item, "launchAtStartupToggle").kind), int(MethodResponse::Kind::notImplemented));
    }

    void execValues_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/lib/telvo/Telvo"
                               << "/usr/lib/telvo/Telvo";
        QTest::newRow("blank") << "/home/a b/Telvo"
                               << "\"/home/a b/Telvo\"";
        QTest::newRow("percent") << "/opt/100%/Telvo"
                                 << "/opt/100%%/Telvo";
        QTest::newRow("quote, dollar, backtick") << "/o \"q\" $x `y`/T"
                                                 << "\"/o \\\\\"q\\\\\" \\\\$x \\\\`y\\\\`/T\"";
        QTest::newRow("backslash") << "/a\\b/T"
                                   << "\"/a\\\\\\\\b/T\"";
    }
    void execValues() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(LoginItem::execValue(path), exec);
    }

    // logind's signals on a bus of the test's own: sleep, wake and power-off arrive in order.
    void powerEventsFromLogind() {
        QProcess daemon;
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            QSKIP("dbus-daemon is not available");
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        {
            QDBusConnection logind = QDBusConnection::connectToBus(address, "fake-logind");
            QDBusConnection client = QDBusConnection::connectToBus(address, "host");
            QVERIFY(logind.registerService(LogindPowerEvents::kService));
            LogindPowerEvents events(client);
            QVERIFY(events.isWatching());
            QStringList seen;
            connect(&events, &LogindPowerEvents::willSleep, this, [&] { seen << "willSleep"; });
            connect(&events, &LogindPowerEvents::didWake, this, [&] { seen << "didWake"; });
            connect(&events, &LogindPowerEvents::willPowerOff, this, [&] { seen << "willPowerOff"; });
            for (const auto& [name, start] :
                 {std::pair{"PrepareForSleep", true}, std::pair{"PrepareForSleep", false},
                  std::pair{"PrepareForShutdown", false}, std::pair{"PrepareForShutdown", true}}) {
                QDBusMessage signal =
                    QDBusMessage::createSignal(LogindPowerEvents::kPath, LogindPowerEvents::kInterface, name);
                signal << start;
                QVERIFY(logind.send(signal));
            }
            QTRY_COMPARE(seen, QStringList({"willSleep", "didWake", "willPowerOff"}));
        }
        QDBusConnection::disconnectFromBus("fake-logind");
        QDBusConnection::disconnectFromBus("host");
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

TELVO_TEST(LoginItemAndPowerTest)
#include "LoginItemAndPowerTest.moc"
