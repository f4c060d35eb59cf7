#include "base/AppPaths.h"
#include "core/CoreController.h"
#include "core/FreshSecureStore.h"
#include "core/SystemProxyService.h"
#include "coreconfig/ProxyPortService.h"
#include "platform/linux/LinuxNetworkSetup.h"
#include "support/AsyncTest.h"
#include "support/PrivateDesktopSettings.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString gsettings(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), arguments);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

// A run killed while connected leaves its core and a system proxy at its port; the next start ends
// the core and clears the proxy, and only that one.
class LeftoverProxyTest : public QObject {
    Q_OBJECT
private slots:
    void nextStartClearsWhatAKilledRunLeft() {
        PrivateDesktopSettings desktop;
        QVERIFY(desktop.ready());
        freshSecureStore().reset();
        LinuxNetworkSetup setup;
        NetworkSetup::setInstance(&setup);
        const standin::Ports ports = standin::freePorts();
        ProxyPortService portService;
        runTask(portService.setPort(ports.mixed));
        portService.clearPortChanged();
        ProxyPortService::setInstance(&portService);

        // The killed run: its core under the app's home, the desktop proxy at its port.
        const QString home = AppPaths::supportDir() + QStringLiteral("/clash");
        QDir().mkpath(home);
        standin::Process leftover;
        QVERIFY(leftover.startConfig(standin::config(ports, QStringLiteral("s"), 9), home));
        QVERIFY(runTask(SystemProxyService::enableSystemProxy()));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));

        // The next start, with the port it stored.
        ProxyPortService nextRun;
        ProxyPortService::setInstance(&nextRun);
        runTask(nextRun.load());
        QCOMPARE(nextRun.mixedPort(), ports.mixed);
        runTask(CoreController::stopLeftoverCores());
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QVERIFY(leftover.waitForExit(5000));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'none'"));

        // A proxy of another program on loopback is not this app's.
        QProcess::execute("gsettings", {"set", "org.gnome.system.proxy.http", "port", "3128"});
        QProcess::execute("gsettings", {"set", "org.gnome.system.proxy.https", "port", "3128"});
        QProcess::execute("gsettings", {"set", "org.gnome.system.proxy.socks", "port", "3128"});
        QProcess::execute("gsettings", {"set", "org.gnome.system.proxy", "mode", "'manual'"});
        QVERIFY(runTask(SystemProxyService::disableSystemProxy()));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));

        ProxyPortService::setInstance(nullptr);
        NetworkSetup::setInstance(nullptr);
    }
};
TELVO_TEST(LeftoverProxyTest)

#include "LeftoverProxyTest.moc"
