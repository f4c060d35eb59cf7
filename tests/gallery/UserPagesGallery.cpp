/*
 * Takes shots of the user settings page and the traffic page in filled, empty, error and
 * panel-specific states. The settings shots use a real UserProvider that signs in to and fetches
 * from a fake panel, while the page's remaining queries get canned answers. The traffic shots need
 * no panel, because their ports return fixed lists or failures. Both shoot helpers register a
 * route, navigate to it and then call showWholePage, in that order. The theme is shared by the
 * whole class, and initTestCase must run first to set the animation clock, fonts, theme and time
 * zone.
 */
#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/UserProvider.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/TrafficLogViews.h"
#include "ui/screens/account/UserSettingsViews.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/ThemeProvider.h"

#include <QTest>

#include <ctime>

namespace {
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kDay = 86400;
constexpr qint64 kStart = 1'780'000'000; // late May 2026

// Answers that arrive at once, so the page is settled when the shot is taken.
UserSettingsPorts cannedSettings(UserProvider* users, AppConfigService* config, bool bot) {
    UserSettingsPorts ports;
    ports.user = users;
    ports.config = config;
    // The coroutine reads bot from the lambda object and not from its own frame, so the port
    // holding the lambda must outlive the task. There is no co_await inside, so the answer is
    // ready as soon as the call returns.
    ports.getTelegramBotInfo = [bot]() -> QCoro::Task<ApiResult<Json>> {
        if (!bot)
            co_return ApiResult<Json>::failure(QStringLiteral("none"));
        co_return ApiResult<Json>::success(Json{{"username", "TelvoDemoBot"}});
    };
    ports.getSubscribe = []() -> QCoro::Task<ApiResult<SubscribeInfo>> {
        SubscribeInfo info;
        info.subscribeUrl = QStringLiteral("https://panel.example.com/s/abc");
        co_return ApiResult<SubscribeInfo>::success(info);
    };
    return ports;
}

// Builds one record per day from kStart, with uneven but repeatable amounts. Day 0 has 40 MiB up
// and 150 MiB down, day 1 has 77 and 361, and day 3 wraps to 61 and 783. The remainders keep
// upload within 40 to 129 MiB and download within 150 to 849 MiB, however many days are asked for.
QList<TrafficStat> days(int count) {
    QList<TrafficStat> records;
    for (int i = 0; i < count; ++i) {
        TrafficStat s;
        s.recordAt = kStart + i * kDay;
        s.u = (40 + (i * 37) % 90) * kMiB;
        s.d = (150 + (i * 211) % 700) * kMiB;
        records.append(s);
    }
    return records;
}
} // namespace

// The user settings page and the traffic page, each with data and empty.
class UserPagesGalleryTest : public QObject {
    Q_OBJECT
    NullThemeStore store;
    // Built from store, so it must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    ThemeProvider theme{store};
    QByteArray m_oldTz;

    // The lambdas capture the arguments and the local services by reference, so the route's
    // builder must not run once this method has returned.
    void shootSettings(const QString& name, UserProvider& users, AppConfigService& config, bool bot) {
        AppServices services;
        services.user = &users;
        services.config = &config;
        services.theme = &theme;
        galleryShoot(services, name, [&](Navigator& nav) {
            nav.addRoute(QString::fromLatin1(profileroutes::userSettings),
                         [&](AppServices&, const QVariant&) -> QWidget* {
                             return makeUserSettingsScreen(nav, cannedSettings(&users, &config, bot));
                         });
            nav.replaceAll(QString::fromLatin1(profileroutes::userSettings));
            showWholePage(nav, 900);
        });
    }

    // The ports are copied into the route's builder, so the page does not depend on the caller's
    // object. Callers with a longer page pass a larger height.
    void shootTraffic(const QString& name, TrafficLogPorts ports, int height = 700) {
        AppServices services;
        services.theme = &theme;
        galleryShoot(services, name, [&](Navigator& nav) {
            nav.addRoute(
                QString::fromLatin1(profileroutes::trafficLog),
                [ports](AppServices&, const QVariant&) -> QWidget* { return makeTrafficLogScreen(ports); });
            nav.replaceAll(QString::fromLatin1(profileroutes::trafficLog));
            showWholePage(nav, height);
        });
    }

private slots:
    void initTestCase() {
        // In manual mode animations do not run on real time, so the moment a shot is taken does
        // not change what it shows.
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
        // Day labels in the shots do not follow the machine's zone.
        m_oldTz = qgetenv("TZ");
        qputenv("TZ", "UTC");
        // Makes the C library read the changed TZ again. Without it, local time conversions could
        // go on using the zone loaded earlier.
        tzset();
    }
    void cleanupTestCase() {
        setCurrentAppLocale(AppLocale("en"));
        // qgetenv gives an empty array for a variable that was not set, so that case removes TZ
        // again instead of leaving an empty one behind.
        if (m_oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_oldTz);
        tzset();
    }

    void userSettings() {
        PanelFixture f(FakePanelFamily::v3board);
        f.setPanelType(PanelType::v3board);
        const QString email = QStringLiteral("lena@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        // A reference into the panel's own record: later edits through it change what the next
        // fetchUserInfo brings back.
        auto& user = f.panel.account(email)->user;
        user["plan_id"] = 1;
        user["remind_expire"] = 1;
        f.signIn(email);
        ApiUserPorts ports;
        ports.api = f.api.get();
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        shootSettings(QStringLiteral("user-settings"), users, f.appConfig.service(), true);

        user["telegram_id"] = 4242;
        // The edit above touches only the panel's side, so the provider has to fetch again before
        // the page can show the account as bound.
        runTask(users.fetchUserInfo());
        shootSettings(QStringLiteral("user-settings-bound"), users, f.appConfig.service(), true);

        // The unbind question over the page.
        AppServices services;
        services.user = &users;
        services.config = &f.appConfig.service();
        services.theme = &theme;
        galleryShoot(services, QStringLiteral("user-settings-unbind"), [&](Navigator& nav) {
            // Filled in by the route's builder, which has to run during replaceAll. If it did not,
            // the QVERIFY below leaves this lambda only, not the whole test.
            UserSettingsView* page = nullptr;
            nav.addRoute(QString::fromLatin1(profileroutes::userSettings),
                         [&](AppServices&, const QVariant&) -> QWidget* {
                             page = makeUserSettingsScreen(
                                 nav, cannedSettings(&users, &f.appConfig.service(), true));
                             return page;
                         });
            nav.replaceAll(QString::fromLatin1(profileroutes::userSettings));
            QVERIFY(page);
            UserSettingsState* state = &page->state();
            // Started detached because the task waits on a question nobody answers here, and the
            // lambda has to return with it still open for the shot. The state pointer is copied
            // into the inner lambda.
            startDetached(QStringLiteral("[gallery] "), [state] { return state->confirmUnbindTelegram(); });
        });

        f.setPanelType(PanelType::v2board);
        // The user keeps the telegram_id set earlier, so this shot differs from the first bound
        // one by panel type alone.
        shootSettings(QStringLiteral("user-settings-bound-bot"), users, f.appConfig.service(), true);

        // Nobody signed in and nothing loaded: the switches alone, all off.
        UserProvider nobody(&ports, f.auth.get(), &f.tokens);
        // No fetchUserInfo is run for this provider, and false makes the bot query fail.
        shootSettings(QStringLiteral("user-settings-empty"), nobody, f.appConfig.service(), false);
    }

    void trafficLog() {
        TrafficLogPorts ten;
        ten.getTrafficLog = []() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
            co_return ApiResult<QList<TrafficStat>>::success(days(10));
        };
        shootTraffic(QStringLiteral("traffic-log"), ten, 1500);

        TrafficLogPorts month;
        month.getTrafficLog = []() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
            co_return ApiResult<QList<TrafficStat>>::success(days(24));
        };
        shootTraffic(QStringLiteral("traffic-log-month"), month);

        TrafficLogPorts sspanel;
        // Selects the other log source: getTrafficLog stays unset in these ports, so the page must
        // take its rows from getSspanelTrafficLogs.
        sspanel.isSspanelMetron = [] { return true; };
        sspanel.getSspanelTrafficLogs = []() -> QCoro::Task<SspanelResult<QList<SspanelTrafficLog>>> {
            QList<SspanelTrafficLog> logs;
            const char* nodes[] = {"🇯🇵 Tokyo 01 | IPLC", "🇭🇰 Hong Kong 03",
                                   "🇺🇸 Los Angeles — a node with a long name"};
            const char* amounts[] = {"1.52GB", "512.3MB", "86KB"};
            // The bound matches the length of both arrays, so an entry added to one needs a
            // partner in the other and a new bound.
            for (int i = 0; i < 3; ++i) {
                SspanelTrafficLog log;
                log.nodeName = QString::fromUtf8(nodes[i]);
                log.traffic = QString::fromLatin1(amounts[i]);
                // 3700 seconds is an hour and 100 seconds, so the rows differ in hours and
                // minutes: the third is 2 h 3 min 20 s after the first.
                log.logTime = kStart + i * 3700;
                logs.append(log);
            }
            co_return SspanelResult<QList<SspanelTrafficLog>>::ok(logs);
        };
        shootTraffic(QStringLiteral("traffic-log-sspanel"), sspanel);

        TrafficLogPorts none;
        none.getTrafficLog = []() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
            co_return ApiResult<QList<TrafficStat>>::success({});
        };
        shootTraffic(QStringLiteral("traffic-log-empty"), none);

        TrafficLogPorts failing;
        failing.getTrafficLog = []() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
            // The failure carries no message text, so the page has to show its error state without
            // any detail from the answer.
            co_return ApiResult<QList<TrafficStat>>::failure(QString());
        };
        shootTraffic(QStringLiteral("traffic-log-error"), failing);
    }
};

TELVO_TEST(UserPagesGalleryTest)
#include "UserPagesGallery.moc"
