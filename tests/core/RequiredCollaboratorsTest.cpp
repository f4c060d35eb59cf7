#include "config/AppConfigService.h"
#include "core/CoreController.h"
#include "core/MihomoCoreService.h"
#include "core/PreProxyService.h"
#include "core/ProxyTunManager.h"
#include "coreconfig/ProxyConfigManager.h"
#include "support/AppCoreProcess.h"
#include "support/ProbeChild.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
const char* const kProbeVariable = "TELVO_MISSING_COLLABORATOR";
} // namespace

// Runs only in the child the test below starts: builds the named class without one of the
// collaborators it needs.
class MissingCollaboratorProbe : public QObject {
    Q_OBJECT
private slots:
    void build() {
        const QByteArray name = qgetenv(kProbeVariable);
        if (name.isEmpty())
            QSKIP("runs only inside RequiredCollaboratorsTest");
        if (name == "AppConfigService") {
            AppConfigService service(nullptr, nullptr);
        } else if (name == "PreProxyService") {
            MihomoCoreService core{appCoreProcess()};
            CoreController controller{core};
            PreProxyService preProxy(&controller, {}, [] { return DnsConfig(); });
        } else if (name == "ProxyConfigManager") {
            ProxyConfigManager manager{ProxyConfigManager::RunSource()};
        } else if (name == "ProxyTunManager") {
            ProxyConnectionState state;
            TunCollaborators with;
            with.corePath = [] { return std::optional<QString>(); };
            ProxyTunManager tun(state, std::move(with));
        }
    }
};

// A service built without a collaborator stops the run naming itself, instead of reaching the
// app-wide object in its place (a test that forgot one would otherwise drive the real one).
class RequiredCollaboratorsTest : public QObject {
    Q_OBJECT
private slots:
    void missingOneStopsTheRun_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("configuration service: no loader") << QStringLiteral("AppConfigService");
        QTest::newRow("pre-proxy: no configuration section") << QStringLiteral("PreProxyService");
        QTest::newRow("patches: no run values") << QStringLiteral("ProxyConfigManager");
        QTest::newRow("TUN: no core, no installer") << QStringLiteral("ProxyTunManager");
    }
    void missingOneStopsTheRun() {
        QFETCH(QString, name);
        const ProbeOutcome child = runProbeClass(QStringLiteral("MissingCollaboratorProbe"),
                                                 QString::fromLatin1(kProbeVariable), name);
        const QString& out = child.output;
        QVERIFY(child.finished);
        QVERIFY2(child.stopped, qPrintable(out));
        QVERIFY2(out.contains(name + QStringLiteral(": built without")), qPrintable(out));
    }
};

TELVO_TEST(MissingCollaboratorProbe)
TELVO_TEST(RequiredCollaboratorsTest)
#include "RequiredCollaboratorsTest.moc"
