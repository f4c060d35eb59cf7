#include "auth/AccountActionService.h"
#include "auth/AuthService.h"
#include "core/ProxyService.h"
#include "panel/ApiRegistry.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "subscription/SubscriptionService.h"
#include "support/ProbeChild.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
const char* const kProbeVariable = "TELVO_UNINSTALLED_SERVICE";
} // namespace

// Runs only in the child the test below starts: reaches the named app-wide service with nothing
// installed, as a lower layer or a test that forgot its own would.
class UninstalledServiceProbe : public QObject {
    Q_OBJECT
private slots:
    void reach() {
        const QByteArray name = qgetenv(kProbeVariable);
        if (name.isEmpty())
            QSKIP("runs only inside InstalledServicesTest");
        if (name == "ApiRegistry")
            ApiRegistry::instance();
        else if (name == "AuthService")
            AuthService::instance();
        else if (name == "AccountActionService")
            AccountActionService::instance();
        else if (name == "PpanelSiteConfig")
            PpanelSiteConfig::instance();
        else if (name == "SubscriptionService")
            SubscriptionService::instance();
        else if (name == "ProxyService")
            ProxyService::instance();
    }
};

// The panel, sign-in, subscription and proxy services are built by start-up over the app's network and
// token services; reaching one before that stops the run naming it, instead of building one over
// whatever happens to be in place (a test's fake, or nothing yet).
class InstalledServicesTest : public QObject {
    Q_OBJECT
private slots:
    void reachedBeforeStartupStopsTheRun_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"ApiRegistry", "AuthService", "AccountActionService", "PpanelSiteConfig",
                                 "SubscriptionService", "ProxyService"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void reachedBeforeStartupStopsTheRun() {
        QFETCH(QString, name);
        const ProbeOutcome child = runProbeClass(QStringLiteral("UninstalledServiceProbe"),
                                                 QString::fromLatin1(kProbeVariable), name);
        const QString& out = child.output;
        QVERIFY(child.finished);
        QVERIFY2(child.stopped, qPrintable(out));
        QVERIFY2(out.contains(name + QStringLiteral(": instance() reached before start-up installed it")),
                 qPrintable(out));
    }
};

TELVO_TEST(UninstalledServiceProbe)
TELVO_TEST(InstalledServicesTest)
#include "InstalledServicesTest.moc"
