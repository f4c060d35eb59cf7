/*
 * Pictures the invite page on two kinds of fake panel, and the withdraw and transfer dialogs over
 * it. Each test prepares an account on the panel, signs in, and fills an AppServices with pointers
 * to its own local objects, which must outlive the galleryShoot calls. The builds then open the
 * invite route and wait for the page's first load, since a picture taken earlier would show it
 * loading. Only after that do they enlarge the window or open a dialog.
 */
#include "auth/AccountActionService.h"
#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/AsyncTest.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/AccountActionService.h"
#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/InviteViews.h"
#include "ui/state/account/InviteState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/ThemeProvider.h"

#include <QTest>

namespace {
// A null name leaves the entry's name at its default, which is how the mirror below becomes an
// address without a label.
InviteUrlConfig entry(const char* url, const char* name) {
    InviteUrlConfig e;
    e.url = QString::fromLatin1(url);
    if (name)
        e.name = QString::fromLatin1(name);
    return e;
}
} // namespace

// The invite page on a token-style panel (codes with paged links, commission actions), its two
// dialogs, and an SSPanel-Metron site without a code.
class InviteGalleryTest : public QObject {
    Q_OBJECT
    NullThemeStore store;
    ThemeProvider theme{store};

private slots:
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
    }
    void cleanupTestCase() { setCurrentAppLocale(AppLocale("en")); }

    void tokenStyle() {
        PanelFixture f(FakePanelFamily::v3board);
        // The config names the same panel type as the fake panel, switches the commission transfer
        // on, and offers one named and one unnamed address for the invite links.
        f.appConfig.set(ScopedAppConfig::withPanel(PanelType::v3board, [](AppConfig& c) {
            c.features.commissionTransfer = true;
            c.inviteUrls = {entry("https://telvo.example.com/", "Telvo"),
                            entry("https://mirror.telvo.example", nullptr)};
        }));
        const QString email = QStringLiteral("lena@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        // Set before fetchUserInfo so that the provider reads it. The dialogs below are given the
        // same 12345 by hand, so the numbers must be changed together.
        f.panel.account(email)->user["commission_balance"] = 12345;
        f.panel.addInviteCode(QStringLiteral("TELVO2026"));
        f.panel.addInviteCode(QStringLiteral("FRIENDS88"));
        f.signIn(email);
        ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
        ApiUserPorts ports;
        ports.api = f.api.get();
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        // Stops the test here if the config did not arrive, because the withdraw shot dereferences
        // it.
        QVERIFY(users.commConfig());
        AppServices services;
        services.user = &users;
        services.config = &f.appConfig.service();
        services.theme = &theme;
        services.panel = &registry;
        const auto open = [](Navigator& nav) {
            registerInviteRoutes(nav);
            nav.replaceAll(QString::fromLatin1(profileroutes::invite));
            // The first load runs against the fake panel.
            QTRY_VERIFY(nav.findChild<InviteView*>(QStringLiteral("invite")) &&
                        !nav.findChild<InviteView*>(QStringLiteral("invite"))->state().loading());
        };
        galleryShoot(services, QStringLiteral("invite"), [&](Navigator& nav) {
            open(nav);
            // Enlarged only once the page is loaded, so both codes and their links are in place.
            showWholePage(nav, 1500);
        });
        galleryShoot(services, QStringLiteral("invite-withdraw"), [&](Navigator& nav) {
            open(nav);
            // The methods come from the panel's config, not from a list written here. The dialog
            // stays open, so its answer is not awaited.
            auto asking = askWithdraw(nav, 12345, users.commConfig()->withdrawMethods);
            Q_UNUSED(asking);
        });
        galleryShoot(services, QStringLiteral("invite-transfer"), [&](Navigator& nav) {
            open(nav);
            auto asking = askTransfer(nav, 12345, QStringLiteral("$"));
            Q_UNUSED(asking);
        });
    }

    void sspanelWithoutCode() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        // Emptied before the sign-in and the page's load, so the page meets an account without a
        // code from the start.
        f.panel.account(kSsEmail)->inviteCode.clear();
        f.signIn(kSsEmail);
        ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service());
        AuthService auth(&f.tokens, f.userApi.get());
        AccountActionService actions(&registry.userApi());
        // The ports are built from the registry and the actions, so both are declared earlier and
        // are destroyed later. Unlike tokenStyle, no fetchUserInfo is run here before the page
        // opens.
        UserProviderPorts appPorts = UserProviderPorts::app(registry, actions);
        UserProvider users(&appPorts, &auth, &f.tokens);
        AppServices services;
        services.user = &users;
        services.config = &f.appConfig.service();
        services.theme = &theme;
        services.panel = &registry;
        galleryShoot(services, QStringLiteral("invite-sspanel"), [&](Navigator& nav) {
            registerInviteRoutes(nav);
            nav.replaceAll(QString::fromLatin1(profileroutes::invite));
            QTRY_VERIFY(nav.findChild<InviteView*>(QStringLiteral("invite")) &&
                        !nav.findChild<InviteView*>(QStringLiteral("invite"))->state().loading());
            showWholePage(nav, 1000);
        });
    }
};

TELVO_TEST(InviteGalleryTest)
#include "InviteGallery.moc"
