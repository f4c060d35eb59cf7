#include "support/TestMain.h"

#include "shell/AppServices.h"
#include "shell/AppStartup.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "support/ScopedInstance.h"
#include "ui/common/ExternalUrl.h"
#include "ui/desktop/DesktopIntegration.h"

#include <QTemporaryDir>
#include <QTest>

// The record start-up hands the screens, built the way start-up builds it: a member left empty
// fails here instead of leaving a screen without its port.
class StartupServicesTest : public QObject {
    Q_OBJECT
private slots:
    void everyMemberIsFilled() {
        QTemporaryDir dir;
        SecureStorage store(dir.filePath(QStringLiteral("secure.dat")));
        ScopedInstance<SecureStorage> storeScope{&store};
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.ini")));
        ScopedInstance<PreferenceStore> prefsScope{&prefs};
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

        desktopStartupHooks() = DesktopStartupHooks{};
    }
};

TELVO_TEST(StartupServicesTest)
#include "StartupServicesTest.moc"
