#include "support/ProbeChild.h"
#include "support/TestMain.h"

#include "core/ProxyService.h"
#include "net/NetworkEnvironment.h"
#include "shell/AppServices.h"
#include "shell/AppStartup.h"
#include "shell/ServiceWiring.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "support/ScopedInstance.h"
#include "ui/common/ExternalUrl.h"
#include "ui/desktop/DesktopIntegration.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
const char* const kProbeVariable = "TELVO_STARTUP_SERVICES_PROBE";
} // namespace

// Runs only in the child the test below starts: start-up installs its app-wide services for the
// rest of a run, which must not reach the other tests of this executable.
class StartupServicesProbe : public QObject {
    Q_OBJECT
private slots:
    void everyMemberIsFilled() {
        if (qEnvironmentVariableIsEmpty(kProbeVariable))
            QSKIP("runs only inside StartupServicesTest");
        QTemporaryDir dir;
        SecureStorage store(dir.filePath(QStringLiteral("secure.dat")));
        ScopedInstance<SecureStorage> storeScope{&store};
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.ini")));
        ScopedInstance<PreferenceStore> prefsScope{&prefs};
        installAppWideServices();
        installDesktopIntegration();

        const AppServices s = assembleAppServices();
        QStringList empty;
        std::size_t visited = 0;
        s.forEachMember([&](const char* name, const auto& member) {
            visited += sizeof(member);
            if (!member)
                empty << QString::fromLatin1(name);
        });
        QVERIFY2(empty.isEmpty(),
                 qPrintable(QStringLiteral("left empty: ") + empty.join(QStringLiteral(", "))));
        // A member missing from the visit would escape the check.
        QCOMPARE(visited, sizeof(AppServices));

        // The one opener of every screen is the desktop's, behind the allow-list, with the pay apps.
        QVERIFY(dynamic_cast<DesktopUrlOpener*>(s.urlOpener));
        QVERIFY(!s.urlOpener->canOpen(QUrl(QStringLiteral("file:///etc/passwd"))));
        QVERIFY(s.urlOpener->canOpen(QUrl(QStringLiteral("alipays://platformapi/startapp"))));
        QCOMPARE(assembleAppServices().urlOpener, s.urlOpener);

        // The network layer's view of the core is the proxy service start-up built, the one the
        // screens get.
        QCOMPARE(s.proxy, ProxyService::instance());
        QVERIFY(!CoreRouteState::instance()->isCoreReady());
        s.proxy->state().coreReady = true;
        QVERIFY(CoreRouteState::instance()->isCoreReady());
        s.proxy->state().coreReady = false;

        desktopStartupHooks() = DesktopStartupHooks{};
    }
};

// The record start-up hands the screens, built the way start-up builds it: a member left empty
// fails here instead of leaving a screen without its port.
class StartupServicesTest : public QObject {
    Q_OBJECT
private slots:
    void everyMemberIsFilled() {
        const ProbeOutcome child = runProbeClass(QStringLiteral("StartupServicesProbe"),
                                                 QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
        QVERIFY(child.finished);
        QVERIFY2(!child.stopped, qPrintable(child.output));
        QVERIFY2(
            child.output.contains(QStringLiteral("PASS   : StartupServicesProbe::everyMemberIsFilled()")),
            qPrintable(child.output));
    }
};

TELVO_TEST(StartupServicesProbe)
TELVO_TEST(StartupServicesTest)
#include "StartupServicesTest.moc"
