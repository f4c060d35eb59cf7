/*
 * Pictures the check-in page before a check-in, after a normal one and after a lucky one, with a
 * UserProvider talking to a fake panel. One fixture and one sign-in serve all three shots, so the
 * panel's state carries over from variant to variant and from shot to shot. Each build makes a new
 * provider, loads the user, puts the provider into services and only then opens the route, because
 * the page is made from services. The wheel shot adds a scripted reply and a fixed number
 * sequence, and moves the manual animation clock through the spin.
 */
#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/CheckinViews.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/ThemeProvider.h"

#include <QTest>

namespace {
// Decoys and turns from a fixed sequence, so each shot draws the same wheel.
UniformSource fixedSource() {
    // The position is shared, so copies of the returned function continue one sequence instead of
    // each starting over. A new call of fixedSource starts at 0 again, which gives every variant
    // the same wheel. After twelve values it wraps: the thirteenth call returns 0.9 again.
    auto at = std::make_shared<int>(0);
    return [at] {
        static const double values[] = {0.9, 0.8, 0.5, 0.1, 0.1, 0.35, 0.7, 0.95, 0.6, 0.3, 0.45, 0.2};
        return values[(*at)++ % 12];
    };
}
} // namespace

// The check-in page: both panels, after a check-in, and the wheel settled at the end of a spin.
class CheckinGalleryTest : public QObject {
    Q_OBJECT
    NullThemeStore store;
    ThemeProvider theme{store};

private slots:
    void initTestCase() {
        // From here on animations move only when the clock is advanced or jumped, so a picture
        // does not depend on how fast the test runs.
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
    }
    void cleanupTestCase() { setCurrentAppLocale(AppLocale("en")); }

    void checkin() {
        PanelFixture f(FakePanelFamily::v3board);
        const QString email = QStringLiteral("lena@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        f.signIn(email);
        CheckinClientPorts ports;
        // The ports and services hold plain pointers to the fixture and to these locals, so they
        // all have to outlive the shots below.
        ports.api = f.api.get();
        AppServices services;
        services.config = &f.appConfig.service();
        services.theme = &theme;

        // Not yet checked in: both panels with the stake in MB.
        galleryShoot(services, QStringLiteral("checkin"), [&](Navigator& nav) {
            auto* users = new UserProvider(&ports, f.auth.get(), &f.tokens, &nav);
            runTask(users->fetchUserInfo());
            services.user = users;
            nav.addRoute(QString::fromLatin1(profileroutes::checkin),
                         [](AppServices& s, const QVariant&) -> QWidget* { return makeCheckinScreen(s); });
            nav.replaceAll(QString::fromLatin1(profileroutes::checkin));
        });

        // After the daily check-in: the banner and the checked-in panels.
        galleryShoot(services, QStringLiteral("checkin-done"), [&](Navigator& nav) {
            // The build runs once per variant on the same account. Clearing the mark undoes the
            // previous variant's check-in, so that the one below can go through again.
            f.panel.account(email)->checkedInToday = false;
            auto* users = new UserProvider(&ports, f.auth.get(), &f.tokens, &nav);
            runTask(users->fetchUserInfo());
            services.user = users;
            nav.addRoute(QString::fromLatin1(profileroutes::checkin),
                         [](AppServices& s, const QVariant&) -> QWidget* { return makeCheckinScreen(s); });
            nav.replaceAll(QString::fromLatin1(profileroutes::checkin));
            auto* page = nav.findChild<CheckinView*>(QStringLiteral("checkin"));
            QVERIFY(page);
            runTask(page->state().onNormalCheckin());
        });

        // A lucky check-in that lost 1.5 GB, the wheel settled on it.
        f.panel.script("POST", QStringLiteral("/api/v1/user/checkin"),
                       TestResponse::json("{\"data\": true, \"message\": \"ok\", \"traffic\": -1610612736}"));
        // The scripted traffic is -1610612736, which is -1.5 × 1024 × 1024 × 1024. The script is
        // set once for all the variants and cleared after the shot.
        galleryShoot(services, QStringLiteral("checkin-wheel"), [&](Navigator& nav) {
            auto* users = new UserProvider(&ports, f.auth.get(), &f.tokens, &nav);
            runTask(users->fetchUserInfo());
            services.user = users;
            nav.addRoute(QString::fromLatin1(profileroutes::checkin),
                         [](AppServices& s, const QVariant&) -> QWidget* {
                             return makeCheckinScreen(s, fixedSource());
                         });
            nav.replaceAll(QString::fromLatin1(profileroutes::checkin));
            auto* page = nav.findChild<CheckinView*>(QStringLiteral("checkin"));
            QVERIFY(page);
            page->state().setStakeText(QStringLiteral("2"));
            runTask(page->state().onLuckyCheckin());
            QVERIFY(page->wheel());
            nav.show();
            // The page is shown and the spin moved here, inside the build. The check on finished()
            // guards these steps: a longer spin needs larger ones.
            AnimationClock::shared().advance(300);
            AnimationClock::shared().advance(4100);
            QVERIFY(page->wheel()->finished());
        });
        f.panel.clearScripts();
    }
};

TELVO_TEST(CheckinGalleryTest)
#include "CheckinGallery.moc"
