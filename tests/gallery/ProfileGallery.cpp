/*
 * Sets up a fake panel, wraps it in the services the account screens need, and passes them to
 * galleryShoot with a lambda that puts one screen on the navigator. Data moves in steps: a test
 * edits the fake account's JSON, a fetch brings it into the UserProvider, and the next shot shows
 * it. The theme provider is shared by the tests and configured once before them, while fixture,
 * ports and provider are made anew in each test. Most of these objects are handed on as plain
 * pointers to locals, so they have to outlive the shots that use them.
 */
#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/AccountActionService.h"
#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/ProfileViews.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QTest>

namespace {
// The 64-bit type matters for the products built on it: 200 * kGiB is 214,748,364,800, far beyond
// a 32-bit int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// Splits `used` into a quarter of upload and the rest as download. The rest is a subtraction, not
// a second division, so the two always add up to `used`: 20 GiB gives 5 and 15 GiB, and 7 bytes
// would give 1 and 6.
Json ppanelEntry(qint64 id, const char* name, qint64 traffic, qint64 used, qint64 expire) {
    return Json{{"id", id},           {"subscribe", {{"name", name}}}, {"traffic", traffic},
                {"upload", used / 4}, {"download", used - used / 4},   {"expire_time", expire}};
}
} // namespace

// The profile tab, the further-options page and the community page in their settled states.
class ProfileGalleryTest : public QObject {
    Q_OBJECT
    NullThemeStore store;
    // Takes the store by name in its initializer, so `store` has to stay declared above it;
    // members are built in that order and destroyed in reverse.
    ThemeProvider theme{store};

    // Sets the app configuration for one panel type. Customer service and deposit amounts are
    // filled in either way; `links` adds the community entries, the website and the quick links.
    // With `links` false this method does not touch quick links set by an earlier call.
    void configure(PanelFixture& f, PanelType type, bool links) {
        f.appConfig.set(ScopedAppConfig::withPanel(type, [links](AppConfig& c) {
            c.customerService.custom = QStringLiteral("https://help.example.com");
            c.features.depositAmounts = QList<long long>{10, 50, 100};
            if (!links)
                return;
            const auto community = [](const char* platform, const char* name, const char* url) {
                CommunityLink l;
                l.platform = QString::fromLatin1(platform);
                l.name = QString::fromLatin1(name);
                l.url = QString::fromLatin1(url);
                return l;
            };
            c.community = {community("telegram", "Telvo News", "https://t.me/telvo_news"),
                           community("discord", "Discord", "https://discord.gg/telvo"),
                           community("twitter", "X / Twitter", "https://x.com/telvo"),
                           community("youtube", "YouTube", "https://youtube.com/@telvo"),
                           community("Mastodon", "Mastodon", "https://social.example/@telvo")};
            OfficialWebsite site;
            site.name = QStringLiteral("Telvo");
            site.url = QStringLiteral("https://telvo.example.com");
            c.officialWebsites = {site};
        }));
        if (links) {
            // Builds a quick link from one of three icon sources: a name in iconLight, inline SVG
            // in iconSvgDark, or neither. The list below uses all three, and the entry called
            // Default is the one with no icon at all.
            const auto quick = [](const char* name, std::optional<QString> light,
                                  std::optional<QString> svg) {
                QuickLink q;
                q.name = QString::fromLatin1(name);
                q.url = QStringLiteral("https://example.com");
                q.iconLight = light;
                q.iconSvgDark = svg;
                return q;
            };
            f.appConfig.setQuickLinks(
                {quick("Telegram", QStringLiteral("telegram"), std::nullopt),
                 quick("YouTube", QStringLiteral("youtube"), std::nullopt),
                 quick("Inline", std::nullopt,
                       QStringLiteral("<svg viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"10\" "
                                      "fill=\"#F59E0B\"/></svg>")),
                 quick("Default", std::nullopt, std::nullopt),
                 quick("Reddit", QStringLiteral("reddit"), std::nullopt),
                 quick("LINE", QStringLiteral("line"), std::nullopt)});
        }
    }

    // Tall shots show the whole column, down to the version line.
    void shootProfile(const QString& name, PanelFixture& f, UserProvider& users, int height = 1320,
                      PpanelSubscriptionState* subscriptions = nullptr) {
        // Fields not assigned here keep their defaults. A null `subscriptions` is what the tests
        // without a PPanel list pass.
        AppServices services;
        services.ppanelSubscriptions = subscriptions;
        services.user = &users;
        services.config = &f.appConfig.service();
        services.theme = &theme;
        services.tokens = &f.tokens;
        // Captures by reference, so `services`, `users` and the fixture must stay alive until the
        // shot is done.
        galleryShoot(services, name, [&](Navigator& nav) {
            nav.addRoute(QString::fromLatin1(profileroutes::profile),
                         [&](AppServices& s, const QVariant&) -> QWidget* {
                             return makeProfileScreen(nav, s, ShopJumps());
                         });
            // The route has to be registered before it is opened, and showWholePage comes last
            // because it needs the page to be there.
            nav.replaceAll(QString::fromLatin1(profileroutes::profile));
            showWholePage(nav, height);
        });
    }

private slots:
    // Qt Test runs this once before the first test. The clock and the fonts are set up for the
    // whole process, so this has to happen before any screen is built.
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
    }
    // Puts the process-wide locale back to English once the last test is over, whatever the shots
    // left it at.
    void cleanupTestCase() { setCurrentAppLocale(AppLocale("en")); }

    // Takes four shots from one account: a running plan, the same plan expired, the guided tour,
    // and a provider without user data. The order matters, since the tour shot still shows the
    // expired plan set just before it.
    void profile() {
        PanelFixture f(FakePanelFamily::v3board);
        configure(f, PanelType::v3board, true);
        const QString email = QStringLiteral("lena@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        // A reference into the fake panel's own record, so later assignments change what the panel
        // answers. The provider sees them only after another fetchUserInfo.
        auto& user = f.panel.account(email)->user;
        user["transfer_enable"] = 200 * kGiB;
        // Upload and download together make 170 of 200 GiB, which is 85% of the allowance.
        user["u"] = 30 * kGiB;
        user["d"] = 140 * kGiB;
        user["plan_id"] = 1;
        user["balance"] = 1250;
        user["expired_at"] = 1'830'000'000;
        f.signIn(email);
        // Declared before the provider that receives its address, so it is destroyed after it.
        ApiUserPorts ports;
        ports.api = f.api.get();
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        shootProfile(QStringLiteral("profile-plan"), f, users);

        // Read as Unix seconds this is September 2020, long past. The fetch on the next line is
        // needed, or the shot would repeat the earlier date.
        user["expired_at"] = 1'600'000'000;
        runTask(users.fetchUserInfo());
        shootProfile(QStringLiteral("profile-expired"), f, users);

        // The first-run tour over the customer-service button (the quick links come next).
        AppServices services;
        // Fills the services by hand instead of calling shootProfile, because the tour needs the
        // page pointer and shootProfile does not give it out.
        services.user = &users;
        services.config = &f.appConfig.service();
        services.theme = &theme;
        services.tokens = &f.tokens;
        galleryShoot(services, QStringLiteral("profile-guide"), [&](Navigator& nav) {
            ProfileView* page = nullptr;
            nav.addRoute(QString::fromLatin1(profileroutes::profile),
                         [&](AppServices& s, const QVariant&) -> QWidget* {
                             page = makeProfileScreen(nav, s, ShopJumps());
                             return page;
                         });
            nav.replaceAll(QString::fromLatin1(profileroutes::profile));
            // Checks that replaceAll has already run the route builder, which is what sets `page`.
            // On failure QVERIFY leaves this lambda only, not the whole test.
            QVERIFY(page);
            page->showGuideFor({QString::fromLatin1(profileguide::customerService),
                                QString::fromLatin1(profileguide::quickLinks)});
        });

        // The fixture is still signed in; what makes this shot differ is that fetchUserInfo is
        // never called on this provider.
        UserProvider nobody(&ports, f.auth.get(), &f.tokens);
        shootProfile(QStringLiteral("profile-signed-out"), f, nobody);
    }

    // Signs in and fetches the user under the fixture's default panel first, and only then
    // switches the configuration to PPanel, so the fetch does not run under the PPanel
    // configuration.
    void ppanelSubscriptions() {
        PanelFixture f;
        const QString email = QStringLiteral("kai@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        f.panel.account(email)->user["plan_id"] = 2;
        f.signIn(email);
        ApiUserPorts ports;
        ports.api = f.api.get();
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        configure(f, PanelType::ppanel, false);
        PpanelSubscriptionState subscriptions;
        // Three different cases: 20 of 100 GiB used, nothing used with an expiry of 0, and an
        // allowance used up to the last byte (5 of 5 GiB).
        runTask(subscriptions.update(9, {ppanelEntry(11, "Pro Monthly", 100 * kGiB, 20 * kGiB, 1'830'000'000),
                                         ppanelEntry(12, "Family", 500 * kGiB, 0, 0),
                                         ppanelEntry(13, "Trial", 5 * kGiB, 5 * kGiB, 1'700'000'000)}));
        // Has to follow the update, since the id comes from that list. Picking 12, the second
        // entry, keeps the selection distinct from the first row.
        runTask(subscriptions.select(12));
        shootProfile(QStringLiteral("profile-ppanel"), f, users, 1320, &subscriptions);
        AppServices services;
        services.ppanelSubscriptions = &subscriptions;
        services.user = &users;
        services.config = &f.appConfig.service();
        galleryShoot(services, QStringLiteral("ppanel-picker"), [&](Navigator& nav) {
            nav.addRoute(QString::fromLatin1(profileroutes::profile),
                         [&](AppServices& s, const QVariant&) -> QWidget* {
                             return makeProfileScreen(nav, s, ShopJumps());
                         });
            nav.replaceAll(QString::fromLatin1(profileroutes::profile));
            // The result is kept but not awaited: nobody picks an entry here, so waiting for an
            // answer would hang the shot.
            auto picking =
                showPpanelSubscriptionPicker(nav, subscriptions.selectedId(), subscriptions.entries());
            Q_UNUSED(picking);
        });
    }

    void moreOptionsAndCommunity() {
        PanelFixture f(FakePanelFamily::v3board);
        configure(f, PanelType::v3board, true);
        ApiUserPorts ports;
        ports.api = f.api.get();
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        AppServices services;
        services.user = &users;
        services.config = &f.appConfig.service();
        services.theme = &theme;
        // Returns the shot's lambda. `route` is captured by value because the parameter is gone by
        // the time the lambda runs.
        const auto open = [](const char* route) {
            return [route](Navigator& nav) {
                registerProfileRoutes(nav);
                nav.replaceAll(QString::fromLatin1(route));
            };
        };
        galleryShoot(services, QStringLiteral("more-options"), open(profileroutes::moreOptions));
        galleryShoot(services, QStringLiteral("community"), open(profileroutes::community));
        // Changes the configuration between shots. `services` is not rebuilt: it still points at
        // the service of the same fixture, and the last shot relies on that to show no links.
        configure(f, PanelType::v2board, false);
        galleryShoot(services, QStringLiteral("community-empty"), open(profileroutes::community));
    }
};

TELVO_TEST(ProfileGalleryTest)
#include "ProfileGallery.moc"
