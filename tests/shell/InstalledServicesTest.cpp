/*
 * Checks that reaching an app-wide service with none installed stops the process with a message
 * naming that service. Since a stop ends the whole process, each name is tried in a child:
 * InstalledServicesTest starts one per table entry and passes the name in an environment variable,
 * and UninstalledServiceProbe in the child looks it up and reaches that service. The parent then
 * judges how the child ended and what it printed. Both sides use the same table, so one new entry
 * adds both the data row and the code that reaches it.
 */
#include "auth/AccountActionService.h"
#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/Clock.h"
#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"
#include "config/CampusNetwork.h"
#include "config/RemoteConfigLoader.h"
#include "core/CoreController.h"
#include "core/CoreInstaller.h"
#include "core/CoreService.h"
#include "core/MihomoCoreService.h"
#include "core/ProxyService.h"
#include "coreconfig/GeodataService.h"
#include "diagnostics/LogService.h"
#include "net/NetworkService.h"
#include "net/RegionDetector.h"
#include "panel/ApiRegistry.h"
#include "panel/NoticeStorage.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "platform/CorePlatform.h"
#include "platform/DeviceInfo.h"
#include "platform/KeychainStore.h"
#include "platform/LaunchAtStartupService.h"
#include "platform/NetworkSetup.h"
#include "platform/PrivilegedChannel.h"
#include "platform/ToolRunner.h"
#include "platform/TunPlatform.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "subscription/CoreConfigBuilder.h"
#include "subscription/SubscriptionService.h"
#include "support/ProbeChild.h"
#include "support/TestMain.h"

#include <QTest>

#include <functional>
#include <map>

namespace {
// Carries the service name from parent to child; its absence tells the probe that it is running in
// an ordinary test run.
const char* const kProbeVariable = "TELVO_UNINSTALLED_SERVICE";

// Takes back what this run installed, then reaches the app-wide object as a lower layer would.
template <typename T> void reachUninstalled() {
    // Needed because the child's own test setup may have installed an instance, and then
    // instance() would simply return it.
    T::install(nullptr);
    // Expected not to return. If it does, the probe passes normally and the parent's check for a
    // stopped child fails.
    T::instance();
}

// Every app-wide object start-up builds and installs, by name.
const std::map<QString, std::function<void()>>& installedByStartup() {
    // Built once and kept for the whole run, so the references handed out stay valid and find()
    // and end() in the probe refer to the same map. The key must equal the name that the service
    // prints in its message, as the parent searches for it. The map sorts by name, so its order
    // says nothing about the order of start-up.
    static const std::map<QString, std::function<void()>> reach = {
        {"Clock", reachUninstalled<Clock>},
        {"PreferenceStore", reachUninstalled<PreferenceStore>},
        {"ToolRunner", reachUninstalled<ToolRunner>},
        {"DeviceInfo", reachUninstalled<DeviceInfo>},
        {"KeychainStore", reachUninstalled<KeychainStore>},
        {"CorePlatform", reachUninstalled<CorePlatform>},
        {"NetworkSetup", reachUninstalled<NetworkSetup>},
        {"TunPlatform", reachUninstalled<TunPlatform>},
        {"LogService", reachUninstalled<LogService>},
        {"PrivilegedChannel", reachUninstalled<PrivilegedChannel>},
        {"SecureStorage", reachUninstalled<SecureStorage>},
        {"NetworkService", reachUninstalled<NetworkService>},
        {"TokenService", reachUninstalled<TokenService>},
        {"RegionDetector", reachUninstalled<RegionDetector>},
        {"RemoteConfigLoader", reachUninstalled<RemoteConfigLoader>},
        {"ApiEndpointManager", reachUninstalled<ApiEndpointManager>},
        {"AppConfigService", reachUninstalled<AppConfigService>},
        {"CampusProbe", reachUninstalled<CampusProbe>},
        {"MihomoCoreService", reachUninstalled<MihomoCoreService>},
        {"CoreInstaller", reachUninstalled<CoreInstaller>},
        {"CoreController", reachUninstalled<CoreController>},
        {"CoreService", reachUninstalled<CoreService>},
        {"LaunchAtStartupService", reachUninstalled<LaunchAtStartupService>},
        {"CoreConfigBuilder", reachUninstalled<CoreConfigBuilder>},
        {"GeodataService", reachUninstalled<GeodataService>},
        {"NoticeStorage", reachUninstalled<NoticeStorage>},
        {"ApiRegistry", reachUninstalled<ApiRegistry>},
        {"AuthService", reachUninstalled<AuthService>},
        {"AccountActionService", reachUninstalled<AccountActionService>},
        {"UserProvider", reachUninstalled<UserProvider>},
        {"PpanelSiteConfig", reachUninstalled<PpanelSiteConfig>},
        {"SubscriptionService", reachUninstalled<SubscriptionService>},
        {"ProxyService", reachUninstalled<ProxyService>},
    };
    return reach;
}
} // namespace

// Runs only in the child the test below starts: reaches the named app-wide service with nothing
// installed, as a lower layer or a test that forgot its own would.
class UninstalledServiceProbe : public QObject {
    Q_OBJECT
private slots:
    void reach() {
        const QString name = qEnvironmentVariable(kProbeVariable);
        // The probe is registered like any other test class, so an ordinary run reaches it too.
        // Without the skip it would look up an empty name and fail.
        if (name.isEmpty())
            QSKIP("runs only inside InstalledServicesTest");
        const auto found = installedByStartup().find(name);
        // An unknown name fails here and is shown, before the end iterator could be dereferenced
        // below.
        QVERIFY2(found != installedByStartup().end(), qPrintable(name));
        found->second();
    }
};

// Start-up builds each app-wide object over the ones it needs, in order; reaching one before that
// stops the run naming it, instead of building one over whatever happens to be in place (a test's
// fake, or nothing yet).
class InstalledServicesTest : public QObject {
    Q_OBJECT
private slots:
    void reachedBeforeStartupStopsTheRun_data() {
        QTest::addColumn<QString>("name");
        for (const auto& [name, reach] : installedByStartup())
            QTest::newRow(qPrintable(name)) << name;
    }
    void reachedBeforeStartupStopsTheRun() {
        QFETCH(QString, name);
        // One fresh process per row, so a service that stops the run cannot take the remaining
        // rows with it.
        const ProbeOutcome child = runProbeClass(QStringLiteral("UninstalledServiceProbe"),
                                                 QString::fromLatin1(kProbeVariable), name);
        const QString& out = child.output;
        QVERIFY(child.finished);
        // A child that skipped, or whose instance() returned, ends without being stopped and is
        // caught here, with its output as the failure text.
        QVERIFY2(child.stopped, qPrintable(out));
        // Being stopped is not enough, since a crash for some other reason could look the same.
        // The row "Clock", for instance, needs "Clock: instance() reached before start-up
        // installed it" in the output.
        QVERIFY2(out.contains(name + QStringLiteral(": instance() reached before start-up installed it")),
                 qPrintable(out));
    }
};

// The probe is registered next to the test because the child is asked for it by its class name.
TELVO_TEST(UninstalledServiceProbe)
TELVO_TEST(InstalledServicesTest)
#include "InstalledServicesTest.moc"
