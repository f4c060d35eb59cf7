/*
 * Tests the logic behind the profile, further-options and PPanel switcher pages on their state
 * objects. Functions that choose entries, texts and icons are checked mostly with data tables,
 * while the state objects run against ports, structs of callbacks through which a test supplies
 * dialog answers, clean-up or waiting. Where requests matter, a fixture's fake panel receives them
 * through a UserProvider, and the test counts them by path. Ports are filled before the state
 * object is built from them, and coroutines are driven to their end with runTask. Recording fakes
 * for toasts and navigation keep what a flow did.
 */
#include "ui/state/account/ProfileState.h"
#include "auth/AccountActionService.h"
#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "support/LogCapture.h"
#include "support/OfflineAccount.h"
#include "support/OwnPanel.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"
#include "ui/UiFakes.h"
#include "ui/state/account/MoreOptionsState.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileText.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
const QString kEmail = QStringLiteral("pia@example.com");

// The user calls of the fixture's client; the account actions on the same client.
struct ClientPorts : private OwnPanel, UserProviderPorts {
    UserApi* api = nullptr;
    AccountActionService actions;
    // OwnPanel is the first base and so is constructed before UserProviderPorts, which is
    // initialised from its appUserPorts(). The body then replaces the user calls and account
    // actions, so that they reach the given client; the remaining callbacks stay as they were.
    explicit ClientPorts(UserApi* client) : UserProviderPorts(appUserPorts()), api(client), actions(client) {
        getUserInfo = [this] { return api->getUserInfo(); };
        getUserWithSubscribe = [this] { return api->getUserWithSubscribe(); };
        getCommConfig = [this] { return api->getCommConfig(); };
        accountActions = [this] { return &actions; };
    }
    // The callbacks capture this, so a copy would still call into the object it was copied from.
    ClientPorts(const ClientPorts&) = delete;
};

// Keeps the toasts in the order shown, so that a test can check the first and the last one, and
// counts the calls that hide them.
struct RecordingToasts : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    int hidden = 0;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    void hideToast() override { ++hidden; }
};

// Answers every push at once with a fixed result.
struct AnsweringNavigator : NavigatorPort {
    QStringList pushed;
    QStringList replaced;
    QVariant answer;
    QCoro::Task<QVariant> push(QString route, QVariant) override {
        pushed.append(route);
        // The answer is copied out and stays set, so later pushes get the same one until a test
        // changes it.
        co_return QVariant(answer);
    }
    // Popping leaves the pushed list alone, so currentRoute() goes on naming the last pushed
    // route.
    void pop(QVariant) override {}
    void replaceAll(QString route) override { replaced.append(route); }
    QString currentRoute() const override { return pushed.isEmpty() ? QString() : pushed.last(); }
};

// Builds the configuration from the panel type and the edit alone. Nothing carries over from an
// earlier call: tickets switched off for one panel are back after the next call without that edit.
void setConfig(ScopedAppConfig& scoped, PanelType type, std::function<void(AppConfig&)> edit = {}) {
    scoped.set(ScopedAppConfig::withPanel(type, std::move(edit)));
}

// The figures leave 70 of traffic, 100 less 10 up and 20 down; only the id, name and expiry differ
// between entries.
Json ppanelEntry(qint64 id, const char* name, qint64 expire) {
    return Json{{"id", id},       {"subscribe", {{"name", name}}}, {"traffic", 100}, {"upload", 10},
                {"download", 20}, {"expire_time", expire}};
}
} // namespace

Q_DECLARE_METATYPE(PanelType)
Q_DECLARE_METATYPE(QList<MoreEntry>)

class ProfileStateTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row, so a test that switches to another locale
    // does not affect the next one.
    void init() { setCurrentAppLocale(AppLocale("en")); }

    // Which further options a panel and its configuration offer.
    void moreEntriesFollowPanelAndFeatures_data() {
        QTest::addColumn<PanelType>("type");
        QTest::addColumn<std::function<void(AppConfig&)>>("edit");
        QTest::addColumn<bool>("customTheme");
        QTest::addColumn<QList<MoreEntry>>("expected");
        using E = MoreEntry;
        // QTest compares the type of a value with that of its column at run time, so the lambda is
        // first turned into the column's std::function type; a bare lambda would not match.
        const std::function<void(AppConfig&)> none = [](AppConfig&) {};
        QTest::newRow("v2board defaults")
            << PanelType::v2board << none << false
            << QList<E>{E::tickets, E::settings, E::about, E::changePassword, E::clearCache};
        // In this table the deposit entry appears exactly in the rows that set depositAmounts; a
        // list of one amount is enough, as the rows below show.
        const std::function<void(AppConfig&)> amounts = [](AppConfig& c) {
            c.features.depositAmounts = QList<long long>{10, 50};
        };
        QTest::newRow("v3board everything")
            << PanelType::v3board << amounts << true
            << QList<E>{E::giftCard, E::deposit,        E::tickets,    E::settings,     E::themeColor,
                        E::about,    E::changePassword, E::clearCache, E::deleteAccount};
        QTest::newRow("v3board, deletion and gift cards off")
            << PanelType::v3board << std::function<void(AppConfig&)>([](AppConfig& c) {
                   c.features.deleteAccount = false;
                   c.features.giftcard = false;
                   c.features.depositAmounts = QList<long long>{10};
               })
            << false
            << QList<E>{E::deposit, E::tickets, E::settings, E::about, E::changePassword, E::clearCache};
        // The gift card feature is switched on here and the entry still stays away, so the panel
        // type overrules the feature flag.
        QTest::newRow("sspanel deposit, never gift cards")
            << PanelType::sspanelMetron << std::function<void(AppConfig&)>([](AppConfig& c) {
                   c.features.giftcard = true;
                   c.features.depositAmounts = QList<long long>{10};
               })
            << false
            << QList<E>{E::deposit, E::tickets, E::settings, E::about, E::changePassword, E::clearCache};
        // With tickets, password change and gift cards off, the configured link alone brings in
        // the community entry, which comes first in the list.
        QTest::newRow("community link only")
            << PanelType::xboard << std::function<void(AppConfig&)>([](AppConfig& c) {
                   c.features.ticket = false;
                   c.features.changePassword = false;
                   c.features.giftcard = false;
                   CommunityLink link;
                   link.name = QStringLiteral("News");
                   link.url = QStringLiteral("https://t.me/news");
                   c.community = {link};
               })
            << false << QList<E>{E::communityAndWebsite, E::settings, E::about, E::clearCache};
    }
    void moreEntriesFollowPanelAndFeatures() {
        QFETCH(PanelType, type);
        QFETCH(std::function<void(AppConfig&)>, edit);
        QFETCH(bool, customTheme);
        QFETCH(QList<MoreEntry>, expected);
        ScopedAppConfig config;
        setConfig(config, type, edit);
        QList<MoreEntry> shown = visibleMoreEntries(config.service(), customTheme);
        shown.removeAll(MoreEntry::language); // follows the i18n section, checked below
        // Comparing whole lists checks the order of the entries as well as their presence.
        QCOMPARE(shown, expected);
    }

    // The profile menu: traffic log never on PPanel, user settings never on SSPanel-Metron.
    void menuEntriesByPanel() {
        using E = ProfileMenuEntry;
        ScopedAppConfig config;
        setConfig(config, PanelType::ppanel);
        QVERIFY(!visibleMenuEntries(config.service()).contains(E::trafficDetail));
        QVERIFY(visibleMenuEntries(config.service()).contains(E::userSettings));
        setConfig(config, PanelType::sspanelMetron);
        QVERIFY(!visibleMenuEntries(config.service()).contains(E::userSettings));
        // With invitations off the full menu is compared, so an entry that is added or moved shows
        // up here too.
        setConfig(config, PanelType::v2board, [](AppConfig& c) { c.features.invite = false; });
        // The list stands in parentheses because the preprocessor would otherwise split it at its
        // commas into further macro arguments.
        QCOMPARE(visibleMenuEntries(config.service()),
                 (QList<E>{E::themeMode, E::launchAtLogin, E::orders, E::trafficDetail, E::userSettings,
                           E::more}));
    }

    // The further-options subtitle: the locale's list separator joins up to three, four or more
    // take the etc. form.
    void subtitleJoins() {
        ScopedAppConfig config;
        setConfig(config, PanelType::v2board, [](AppConfig& c) { c.features.ticket = false; });
        // This reference is used again after the locale has changed to Chinese, and it must still
        // give the English messages then.
        const S& en = currentMessages();
        // This panel also offers the password change and the cache clearing, yet the subtitle
        // names neither: moreEntryItems gives fewer entries than visibleMoreEntries.
        QCOMPARE(joinMenuItems(moreEntryItems(config.service(), en), en), QStringLiteral("Settings, About"));
        setConfig(config, PanelType::v3board,
                  [](AppConfig& c) { c.features.depositAmounts = QList<long long>{10}; });
        // Only the first three names are written out; settings and about, which follow them, are
        // covered by "etc.".
        QCOMPARE(joinMenuItems(moreEntryItems(config.service(), en), en),
                 QStringLiteral("Gift Card, Deposit, My Tickets etc."));
        setCurrentAppLocale(AppLocale("zh", "CN"));
        const S& zh = currentMessages();
        // Four names go in directly, and the fourth is dropped in favour of the closing 等.
        QCOMPARE(joinMenuItems({QStringLiteral("礼品卡"), QStringLiteral("充值"), QStringLiteral("工单"),
                                QStringLiteral("设置")},
                               zh),
                 QStringLiteral("礼品卡、充值、工单等"));
        // The current locale is Chinese by now, so the English result shows that the text comes
        // from the messages passed in and not from the current locale.
        QCOMPARE(userSettingsSubtitle(std::nullopt, true, en),
                 QStringLiteral("Notifications & Settings, Telegram"));
        QCOMPARE(userSettingsSubtitle(std::nullopt, true, zh),
                 zh.notificationsAndSettings() + QStringLiteral("、Telegram"));
    }

    // The community and website counts in each locale's plural forms and list separator.
    void linksSubtitleCounts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("communities");
        QTest::addColumn<int>("websites");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("en one") << "en" << 1 << 3 << "1 community, 3 websites";
        // A count of zero drops its part together with the separator, so 0 and 1 give just "1
        // website".
        QTest::newRow("en websites only") << "en" << 0 << 1 << "1 website";
        QTest::newRow("en several") << "en" << 2 << 0 << "2 communities";
        QTest::newRow("ru one, few") << "ru" << 1 << 2 << "1 сообщество, 2 сайта";
        // In Russian 21 takes the singular form again, while 5 takes the form for many; the next
        // row has 11 and 12, which take that form too in spite of their last digits.
        QTest::newRow("ru many, 21") << "ru" << 5 << 21 << "5 сообществ, 21 сайт";
        QTest::newRow("ru 11, 12") << "ru" << 11 << 12 << "11 сообществ, 12 сайтов";
        // Arabic writes one and two as words without a digit; from three on the number appears.
        QTest::newRow("ar one, two") << "ar" << 1 << 2 << "مجتمع واحد، موقعان";
        QTest::newRow("ar few, many") << "ar" << 3 << 11 << "3 مجتمعات، 11 موقعًا";
        QTest::newRow("zh") << "zh_CN" << 1 << 3 << "1个社群、3个官网";
        QTest::newRow("ja") << "ja" << 1 << 1 << "コミュニティ1件、ウェブサイト1件";
    }
    void linksSubtitleCounts() {
        QFETCH(QString, locale);
        QFETCH(int, communities);
        QFETCH(int, websites);
        QFETCH(QString, subtitle);
        // The messages are looked up for the row's locale, so the application locale stays English
        // throughout.
        QCOMPARE(linksSubtitle(communities, websites, lookupLocalizations(AppLocale::fromTag(locale))),
                 subtitle);
    }

    // The platform name from the configuration is mapped to a key, and the key then selects the
    // icon and the colour. Both later lookups take the key, so the spelling of the platform
    // matters only in the first step.
    void communityBrands_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("darkIcon");
        QTest::addColumn<QString>("colour");
        // Only the exact lower-case "twitter" is renamed to "x".
        QTest::newRow("twitter is X") << "twitter"
                                      << "x"
                                      << "X_dark"
                                      << "#000000";
        // A capital T misses the renaming and is merely lower-cased, so the key is "twitter" and
        // the colour is not the one of X.
        QTest::newRow("capital Twitter is unknown") << "Twitter"
                                                    << "twitter"
                                                    << ""
                                                    << "#6366f1";
        QTest::newRow("upper-case X") << "X"
                                      << "x"
                                      << "X_dark"
                                      << "#000000";
        QTest::newRow("telegram") << "Telegram"
                                  << "telegram"
                                  << "telegram"
                                  << "#2aabee";
        // The asset name need not equal the key: "whatsapp" has the icon "whatsapp-icon".
        QTest::newRow("whatsapp") << "whatsapp"
                                  << "whatsapp"
                                  << "whatsapp-icon"
                                  << "#25d366";
    }
    void communityBrands() {
        QFETCH(QString, platform);
        QFETCH(QString, key);
        QFETCH(QString, darkIcon);
        QFETCH(QString, colour);
        QCOMPARE(communityBrandKey(platform), key);
        QCOMPARE(communityBrandIcon(key, true).value_or(QString()), darkIcon);
        QCOMPARE(communityBrandColor(key).name(), colour);
        QCOMPARE(urlWithoutScheme(QStringLiteral("https://t.me/a")), QStringLiteral("t.me/a"));
        // The scheme is matched with regard to case, so an upper-case HTTPS address stays whole.
        QCOMPARE(urlWithoutScheme(QStringLiteral("HTTPS://t.me/a")), QStringLiteral("HTTPS://t.me/a"));
    }

    // Names from the configuration become asset paths only when they are plain names; markup is
    // drawn only when it references nothing outside itself.
    void untrustedIconInput_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("assetOk");
        QTest::addColumn<bool>("svgOk");
        const QString svg = QStringLiteral("<svg viewBox=\"0 0 1 1\">%1</svg>");
        // Each text goes through both checks, so a row also shows that a brand name does not pass
        // as markup, nor markup as an asset name.
        QTest::newRow("brand name") << "whatsapp-icon" << true << false;
        QTest::newRow("path escape") << "../../secret" << false << false;
        QTest::newRow("plain svg") << svg.arg("<rect width=\"1\" height=\"1\"/>") << false << true;
        // A reference to "#a" points into the same document and is accepted. The "external use"
        // row has the same element with a file address and is refused, so the target decides and
        // not the element.
        QTest::newRow("internal reference") << svg.arg("<use href=\"#a\"/>") << false << true;
        // A script is refused even though it refers to nothing outside the markup.
        QTest::newRow("script") << svg.arg("<script>x()</script>") << false << false;
        QTest::newRow("external image") << svg.arg("<image href=\"http://evil/x.png\"/>") << false << false;
        QTest::newRow("external use")
            << svg.arg("<use xlink:href=\"file:///etc/x.svg#a\"/>") << false << false;
        // References hidden in a style attribute count as well, not only those in href attributes.
        QTest::newRow("css url") << svg.arg("<rect style=\"fill:url(http://evil/p)\"/>") << false << false;
    }
    void untrustedIconInput() {
        QFETCH(QString, text);
        QFETCH(bool, assetOk);
        QFETCH(bool, svgOk);
        QCOMPARE(brandIconAsset(text).has_value(), assetOk);
        QCOMPARE(isSelfContainedSvg(text), svgOk);
    }

    // Inline SVG first, then the brand name, each for the theme and then the other one.
    void quickLinkIconPrecedence() {
        QuickLink onlyLight;
        onlyLight.iconLight = QStringLiteral("telegram");
        // Asked for the dark theme with only the light name set, the lookup falls back to the
        // light one.
        QCOMPARE(quickLinkBrandName(onlyLight, true), std::optional<QString>(QStringLiteral("telegram")));
        QuickLink both;
        both.iconSvgDark = QStringLiteral("<svg/>");
        both.iconDark = QStringLiteral("discord");
        // The reverse case: the light theme is asked for and only dark markup exists.
        QCOMPARE(quickLinkInlineSvg(both, false), std::optional<QString>(QStringLiteral("<svg/>")));
        // A link without icons gives no value from either function, so a caller can move on to its
        // next choice.
        QVERIFY(!quickLinkInlineSvg(QuickLink(), true));
        QVERIFY(!quickLinkBrandName(QuickLink(), false));
    }

    // The warning starts at a ratio of 0.8, that value included, and shows the percentage without
    // decimals: 0.854 becomes 85%. From 1.0 on the text depends on what the user can do: a reset
    // price comes first, even when there is a shop, then the shop, and otherwise the advice to
    // contact support.
    void trafficWarningRow_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<qint64>("resetPrice");
        QTest::addColumn<bool>("shop");
        QTest::addColumn<QString>("text");
        QTest::newRow("below 80%") << 0.79 << qint64(0) << true << "";
        QTest::newRow("exactly 80%") << 0.8 << qint64(0) << true << "80%";
        QTest::newRow("85%") << 0.854 << qint64(0) << true << "85%";
        QTest::newRow("exhausted with reset")
            << 1.0 << qint64(500) << true << "Traffic exhausted, tap to purchase reset";
        QTest::newRow("exhausted, shop")
            << 1.2 << qint64(0) << true << "Traffic exhausted, upgrade plan in shop";
        QTest::newRow("exhausted, no shop")
            << 1.0 << qint64(0) << false << "Traffic exhausted, please contact support or renew";
    }
    void trafficWarningRow() {
        QFETCH(double, ratio);
        QFETCH(qint64, resetPrice);
        QFETCH(bool, shop);
        QFETCH(QString, text);
        const auto w = trafficWarning(ratio, resetPrice, shop, currentMessages());
        QCOMPARE(w ? w->text : QString(), text);
        // The exhausted flag is set from 1.0 upwards: false for 0.8 and 0.854, true for 1.0 and
        // 1.2.
        if (w)
            QCOMPARE(w->exhausted, ratio >= 1.0);
    }

    // The name comes from the username if there is one, otherwise from the part of the email
    // before the at sign, or the whole text if it has none. Without a user a fixed text stands in.
    void headerNames() {
        const S& s = currentMessages();
        User u;
        u.email = QStringLiteral("ann@mail.test");
        QCOMPARE(profileDisplayName(u, false, true, s), QStringLiteral("ann"));
        // A username that is present but empty still wins over the email; only an absent one, as
        // after the reset below, lets the email through.
        u.username = QString();
        QCOMPARE(profileDisplayName(u, false, true, s), QString());
        u.username.reset();
        u.email = QStringLiteral("no-at-sign");
        QCOMPARE(profileDisplayName(u, false, true, s), QStringLiteral("no-at-sign"));
        // Without a user the third argument decides: true gives the connecting text, false the
        // "Not logged in" text. The second argument is true in both calls.
        QCOMPARE(profileDisplayName(std::nullopt, true, true, s), s.networkConnecting());
        QCOMPARE(profileDisplayName(std::nullopt, true, false, s), QStringLiteral("Not logged in"));
        u.email.clear();
        QCOMPARE(profileSubtitle(u, s), QStringLiteral("Welcome to Telvo"));
    }

    // Deletion per dialect: only where the panel has it and the feature is on does a request go;
    // elsewhere the provider holds no error of its own, so the screen shows its generic text.
    void deleteAccountPerDialect_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<bool>("featureOn");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("v3board") << FakePanelFamily::v3board << true << true;
        QTest::newRow("v3board, feature off") << FakePanelFamily::v3board << false << false;
        // Feature flag on and still no deletion: the dialect is checked as well as the flag.
        QTest::newRow("v2board has none") << FakePanelFamily::v2board << true << false;
        QTest::newRow("xboard has none") << FakePanelFamily::xboard << true << false;
    }
    void deleteAccountPerDialect() {
        QFETCH(FakePanelFamily, family);
        QFETCH(bool, featureOn);
        QFETCH(bool, deleted);
        PanelFixture f(family);
        // This replaces the fixture's configuration before the provider is created, with the panel
        // type that belongs to the fake's family.
        setConfig(f.appConfig, panelTypeFor(family),
                  [featureOn](AppConfig& c) { c.features.deleteAccount = featureOn; });
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        // The provider receives a pointer to the ports, so they are declared first and outlive it.
        ClientPorts ports(f.api.get());
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        runTask(provider.fetchUserInfo());
        QVERIFY(provider.user());
        // An older failure must not come back as this attempt's message.
        runTask(provider.renewTraffic());
        QCOMPARE(runTask(provider.deleteAccount()), deleted);
        // The count tells a deletion stopped on the client, with no request, from one that the
        // panel turned down.
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/api/v1/user/deleteAccount")).size(), deleted ? 1 : 0);
        // A successful deletion clears the user held by the provider as well as the account on the
        // panel; otherwise both remain.
        QCOMPARE(provider.user().has_value(), !deleted);
        QCOMPARE(f.panel.account(kEmail) == nullptr, deleted);
        if (!deleted)
            QVERIFY(!provider.errorMessage());
    }

    // Renewal: the panel's failure text reaches the provider; a success refreshes the user.
    void renewTrafficRefreshesOrReports() {
        PanelFixture f(FakePanelFamily::v3board);
        setConfig(f.appConfig, PanelType::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        // The usage starts at 7, so that the 0 after the renewal can only come from a fresh fetch
        // and not from the user loaded earlier.
        f.panel.account(kEmail)->user["u"] = 7;
        f.signIn(kEmail);
        ClientPorts ports(f.api.get());
        UserProvider provider(&ports, f.auth.get(), &f.tokens);
        runTask(provider.fetchUserInfo());
        QCOMPARE(provider.user()->u, std::optional<qint64>(7));
        QVERIFY(runTask(provider.renewTraffic()));
        QCOMPARE(provider.user()->u, std::optional<qint64>(0));

        // A scripted answer takes the place of the fake's own handling of this path, here with a
        // refusal of status 400.
        f.panel.script("POST", "/api/v1/user/newPeriod",
                       TestResponse::json(R"({"message":"当前套餐不允许续期"})", 400));
        QVERIFY(!runTask(provider.renewTraffic()));
        // The panel's text is passed on unchanged, in Chinese although the application runs in
        // English.
        QCOMPARE(provider.errorMessage(), std::optional<QString>(QStringLiteral("当前套餐不允许续期")));
    }

    // An empty code is refused on the client with a message of its own, while any other code goes
    // to the path of the xboard dialect. The request count is read after both attempts, so a count
    // of one also proves that the empty code sent nothing.
    void giftCardRoutesByDialect() {
        const ScopedAppLocale chinese(AppLocale::fromTag(QStringLiteral("zh_CN")));
        PanelFixture f(FakePanelFamily::xboard);
        setConfig(f.appConfig, PanelType::xboard);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        AccountActionService actions(f.api.get());
        QCOMPARE(runTask(actions.redeemGiftCard(QString(), {})).message, QStringLiteral("请输入礼品卡码"));
        const GiftCardRedeemResult bad = runTask(actions.redeemGiftCard(QStringLiteral("NOPE"), {}));
        QVERIFY(!bad.success);
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/api/v1/user/gift-card/redeem")).size(), 1);
        // The path of the other gift card dialect must stay unused on this panel.
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/api/v1/user/redeemgiftcard")).size(), 0);
    }

    // The tour: each target at most once per installation; flags set before it shows, even
    // when the tour is not ready; a second visit of the tab schedules nothing.
    void guideShownOnce() {
        QTemporaryDir dir;
        // The flags live in a file in a fresh temporary directory, so no tour counts as shown when
        // the test begins.
        PreferenceStore prefs(dir.filePath(QStringLiteral("p.ini")));
        ScopedAppConfig config;
        // The tour names only targets that exist, so the configuration provides a customer service
        // link, and a quick link is added below.
        setConfig(config, PanelType::v2board, [](AppConfig& c) {
            c.customerService.custom = QStringLiteral("https://help.example.com");
        });
        QuickLink link;
        link.name = QStringLiteral("Mail");
        link.url = QStringLiteral("https://mail.example.com");
        config.setQuickLinks({link});
        OfflineAccount account;
        OwnPanel ownPanel;
        UserProviderPorts appPorts = ownPanel.appUserPorts();
        UserProvider users(&appPorts, &account.auth, &account.tokens);
        AnsweringNavigator nav;
        RecordingToasts toasts;
        QList<QStringList> tours;
        ProfilePorts ports;
        ports.user = &users;
        ports.config = &config.service();
        ports.preferences = &prefs;
        ports.startGuide = [&](QStringList targets) { tours.append(targets); };
        ProfileState state(ports, nav, toasts);

        // Not ready yet: the flags are spent, nothing shows, now or later.
        prefs.setBool(QString::fromLatin1(profileguide::quickLinksShownKey), false);
        QCOMPARE(state.checkFirstTimeGuide(), (QStringList{"customerService", "quickLinks"}));
        QVERIFY(tours.isEmpty());
        QVERIFY(prefs.getBool(QString::fromLatin1(profileguide::customerServiceShownKey)));
        // The second check returns nothing although no tour was ever drawn: asking spends the
        // flags.
        QVERIFY(state.checkFirstTimeGuide().isEmpty());

        // Ready, with only the quick-links flag cleared: the tour shows that target alone.
        prefs.remove(QString::fromLatin1(profileguide::quickLinksShownKey));
        // After start() the state is ready, so a scheduled tour can really reach startGuide.
        state.start();
        state.onPageVisible();
        // The second visit comes before the event loop has run, while the tour of the first is
        // still waiting to be shown.
        state.onPageVisible();
        QTRY_COMPARE(tours.size(), 1);
        QCOMPARE(tours.first(), QStringList{"quickLinks"});
        // One more round of the event loop gives a wrongly scheduled second tour the chance to
        // appear before the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(tours.size(), 1);
    }

    // Log-out: one at a time, always ending on the sign-in route; plan 0 buys, a plan renews.
    void logoutAndShopJumps() {
        PanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        // Plan id 0 must count as having no plan, although the field is present.
        f.panel.account(kEmail)->user["plan_id"] = 0;
        f.signIn(kEmail);
        ClientPorts clientPorts(f.api.get());
        UserProvider users(&clientPorts, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        AnsweringNavigator nav;
        RecordingToasts toasts;
        QList<int> tabs;
        QList<qint64> planIds;
        int sessions = 0;
        ProfilePorts ports;
        ports.user = &users;
        ports.config = &f.appConfig.service();
        // The clean-up takes a turn of the event loop, so the second tap comes while it runs.
        ports.clearSession = [&]() -> QCoro::Task<> {
            ++sessions;
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            // Control returns to the test at this point, with the first log-out still unfinished.
            co_await qCoro(turn).waitForTimeout();
        };
        ports.shop.switchTab = [&](int i) { tabs << i; };
        ports.shop.openShopPlanById = [&](qint64 id) { planIds << id; };
        ProfileState state(ports, nav, toasts);
        QVERIFY(!state.hasPlan());
        // Without a plan the main action switches to tab 1 and opens no particular plan.
        state.mainAction();
        QCOMPARE(tabs, QList<int>{1});
        QVERIFY(planIds.isEmpty());

        // A QCoro task starts running when it is called, so the first log-out is already waiting
        // in the clean-up when the second call arrives. The second must end without clearing the
        // session or changing the route again.
        auto first = state.logout();
        auto second = state.logout();
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(sessions, 1);
        QCOMPARE(nav.replaced, QStringList{"/login"});
        QVERIFY(!users.user());
        // The guard is released at the end, so a later log-out is possible.
        QVERIFY(!state.isLoggingOut());
    }

    // Signing out closes the page on the way (the main screen follows the user away): the
    // "Logging out…" toast still goes, and no route is changed for a page that is gone.
    void logoutHidesItsToastWhenThePageCloses() {
        PanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        ClientPorts clientPorts(f.api.get());
        UserProvider users(&clientPorts, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        AnsweringNavigator nav;
        RecordingToasts toasts;
        ProfilePorts ports;
        ports.user = &users;
        ports.config = &f.appConfig.service();
        // The QPointer becomes null when the state object is deleted, which lets the test see that
        // the page really went away.
        QPointer<ProfileState> page;
        ports.clearSession = [&page]() -> QCoro::Task<> {
            // The state is destroyed in the middle of its own logout(). After this call the
            // coroutine may no longer touch its members, while the navigator and the toasts belong
            // to the test and are still there.
            delete page.data();
            co_return;
        };
        // Allocated on the heap because the clean-up deletes it; an object on the stack would be
        // destroyed twice.
        page = new ProfileState(ports, nav, toasts);
        runTask(page->logout());
        QVERIFY(!page);
        // Only the loading toast was shown, and hiding it once is all that follows; no success or
        // error text is added.
        QCOMPARE(toasts.shown.size(), 1);
        QCOMPARE(toasts.shown.first().first, ToastKind::loading);
        QCOMPARE(toasts.hidden, 1);
        QVERIFY(nav.replaced.isEmpty());
    }

    // A cancelled renewal sends nothing; a refused link shows the 4 s notice.
    void renewalCancelAndLinkFailure() {
        PanelFixture f(FakePanelFamily::v3board);
        setConfig(f.appConfig, PanelType::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        ClientPorts clientPorts(f.api.get());
        UserProvider users(&clientPorts, f.auth.get(), &f.tokens);
        AnsweringNavigator nav;
        RecordingToasts toasts;
        struct Refusing : UrlOpener {
            bool open(const QUrl&) override { return false; }
        } refusing;
        QList<std::pair<QString, int>> snacks;
        ProfilePorts ports;
        ports.user = &users;
        ports.config = &f.appConfig.service();
        ports.urlOpener = &refusing;
        // The dialog's answer is fixed to no, so the flow has to stop before the request and
        // without a toast.
        ports.confirmRenewal = []() -> QCoro::Task<bool> { co_return false; };
        ports.snackBar = [&](QString text, int ms) { snacks.append({text, ms}); };
        ProfileState state(ports, nav, toasts);
        runTask(state.confirmTrafficRenewal());
        QVERIFY(f.panel.requestsTo(QStringLiteral("/api/v1/user/newPeriod")).isEmpty());
        QVERIFY(toasts.shown.isEmpty());

        QuickLink link;
        link.name = QStringLiteral("Site");
        link.url = QStringLiteral("https://example.com");
        // The capture begins just before the link is opened, so the log line checked below comes
        // from this attempt.
        LogCapture log;
        runTask(state.openQuickLink(link));
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(snacks.first(), std::make_pair(currentMessages().cannotOpenLink(), 4000));
        // The line is written even though the opener refuses the link: it records the attempt, not
        // its success.
        QVERIFY(log.contains("[QuickLink] 打开网页: https://example.com"));
    }

    // Clearing the cache: success only when the reload ran through; the app starts over either way.
    void clearCacheOutcome_data() {
        QTest::addColumn<bool>("reloadFails");
        QTest::newRow("reloaded") << false;
        QTest::newRow("reload failed") << true;
    }
    void clearCacheOutcome() {
        QFETCH(bool, reloadFails);
        ScopedAppConfig config;
        OfflineAccount account;
        OwnPanel ownPanel;
        UserProviderPorts appPorts = ownPanel.appUserPorts();
        UserProvider users(&appPorts, &account.auth, &account.tokens);
        AnsweringNavigator nav;
        RecordingToasts toasts;
        QList<int> waits;
        MoreOptionsPorts ports;
        ports.user = &users;
        ports.config = &config.service();
        ports.confirmClearCache = []() -> QCoro::Task<bool> { co_return true; };
        // The co_return makes this lambda a coroutine, so the exception is stored in the task and
        // is thrown where clearCache() awaits it, not at the call itself.
        ports.reloadConfig = [reloadFails]() -> QCoro::Task<> {
            if (reloadFails)
                throw std::runtime_error("notice store locked");
            co_return;
        };
        // Records the requested time and returns at once, so the pause is checked without the test
        // waiting for it.
        ports.wait = [&](int ms) -> QCoro::Task<> {
            waits << ms;
            co_return;
        };
        MoreOptionsState state(ports, nav, toasts);
        runTask(state.clearCache());
        // The loading toast comes first, and the last toast tells the outcome of the reload.
        QCOMPARE(toasts.shown.first().first, ToastKind::loading);
        QCOMPARE(toasts.shown.last().first, reloadFails ? ToastKind::error : ToastKind::success);
        // The single pause of 500 ms and the jump to "/" are the same in both rows, so a failed
        // reload changes only the kind of the last toast.
        QCOMPARE(waits, QList<int>{500});
        QCOMPARE(nav.replaced, QStringList{"/"});
    }

    // Deletion flow: either dialog refused ends it; the phrase dialog's answer leads to sign-in.
    void deleteAccountFlow() {
        PanelFixture f(FakePanelFamily::v3board);
        setConfig(f.appConfig, PanelType::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        ClientPorts clientPorts(f.api.get());
        UserProvider users(&clientPorts, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        AnsweringNavigator nav;
        RecordingToasts toasts;
        bool warn = false;
        QString askedPhrase;
        MoreOptionsPorts ports;
        ports.user = &users;
        ports.config = &f.appConfig.service();
        // The variable is captured by reference, so the test can change the answer between two
        // runs of the same state object.
        ports.confirmDeleteWarning = [&]() -> QCoro::Task<bool> { co_return warn; };
        ports.confirmDeletePhrase = [&](QString phrase) -> QCoro::Task<bool> {
            askedPhrase = phrase;
            co_return true;
        };
        MoreOptionsState state(ports, nav, toasts);
        runTask(state.deleteAccount());
        // The phrase is still empty, which shows that the second dialog was never opened after the
        // first was refused.
        QVERIFY(askedPhrase.isEmpty());
        warn = true;
        runTask(state.deleteAccount());
        // The phrase handed to the dialog is the localised checkbox text, so it follows the
        // current language.
        QCOMPARE(askedPhrase, currentMessages().confirmDeletionCheckbox());
        // One entry for two runs: the refused attempt did not change the route.
        QCOMPARE(nav.replaced, QStringList{"/login"});
        QVERIFY(f.panel.account(kEmail) == nullptr);

        // The feature switched off meanwhile: no request, the generic failure text.
        setConfig(f.appConfig, PanelType::v3board, [](AppConfig& c) { c.features.deleteAccount = false; });
        // Both dialogs would again answer yes, so the switched-off feature is what makes this run
        // fail.
        runTask(state.deleteAccount());
        QCOMPARE(toasts.shown.last().second, currentMessages().accountDeletionFailed());
    }

    // A gift card or deposit page closing with true refreshes the user; anything else does not.
    void refreshingPages() {
        PanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.signIn(kEmail);
        ClientPorts clientPorts(f.api.get());
        UserProvider users(&clientPorts, f.auth.get(), &f.tokens);
        AnsweringNavigator nav;
        RecordingToasts toasts;
        MoreOptionsPorts ports;
        ports.user = &users;
        ports.config = &f.appConfig.service();
        MoreOptionsState state(ports, nav, toasts);
        // The user has not been fetched yet in this test, so a request to the info path could only
        // come from a refresh after the page closed.
        nav.answer = false;
        runTask(state.openDeposit());
        // A refresh might be started without being awaited; this round of the event loop lets it
        // show itself before the request list is checked.
        QCoreApplication::processEvents();
        QVERIFY(f.panel.requestsTo(QStringLiteral("/api/v1/user/info")).isEmpty());
        nav.answer = true;
        runTask(state.openGiftCard());
        // The task of openGiftCard() may end before the refresh has, so the user is waited for.
        QTRY_VERIFY(users.user());
        QCOMPARE(nav.pushed, (QStringList{"/deposit", "/gift-card"}));
    }
};

// The PPanel switcher against the fake PPanel server's client stack.
class PpanelSwitcherTest : public QObject {
    Q_OBJECT

    struct Rig {
        // The members are initialised in the order of declaration and each builds on those above:
        // the panel on the fixture, the ports on the panel, the provider on the ports. Reordering
        // them would use objects that do not exist yet.
        PpanelFixture f;
        OwnPanel ownPanel{f.network.get(), &f.tokens, f.appConfig.service(), &f.site};
        UserProviderPorts appPorts = ownPanel.appUserPorts();
        UserProvider users{&appPorts, f.auth.get(), &f.tokens};
        // What the picker returns; without a value it stands for a dialog closed with no choice.
        std::optional<qint64> answer;
        bool running = true;
        // Closes the switcher at the moment the new selection has been stored.
        bool closeAfterSelect = false;
        int disconnects = 0, clears = 0, announces = 0, refetches = 0;
        QList<bool> switchingDuringRefetch;
        // Set by the test that needs it and not owned here. With closeAfterSelect on, the object
        // is deleted through this pointer, so it must then come from new.
        PpanelSwitcherState* state = nullptr;

        // The callbacks capture this, so the rig has to outlive the switcher state and must stay
        // where it is.
        PpanelSwitcherPorts ports() {
            PpanelSwitcherPorts p;
            p.subscriptions = &f.subscriptions;
            p.isPpanel = [] { return true; };
            p.pick = [this](std::optional<qint64>, QList<Json>) -> QCoro::Task<std::optional<qint64>> {
                co_return answer;
            };
            // The switch asks for the proxy only after it has stored the selection, which makes
            // this question the place to delete the switcher in mid-switch.
            p.proxyRunning = [this] {
                if (closeAfterSelect) {
                    delete state;
                    state = nullptr;
                }
                return running;
            };
            p.disconnect = [this]() -> QCoro::Task<> {
                ++disconnects;
                // A later question whether the proxy runs now gets no, as it would after a real
                // disconnect.
                running = false;
                co_return;
            };
            p.clearSubscriptionCache = [this] { ++clears; };
            p.announceUpdated = [this] { ++announces; };
            p.refetchSubscription = [this]() -> QCoro::Task<> {
                ++refetches;
                // The pointer is null once the switcher has been closed, and in tests that never
                // set it; the refetch is counted but there is no switching flag to read.
                if (state)
                    switchingDuringRefetch << state->isSwitching();
                co_return;
            };
            return p;
        }
    };

private slots:
    // The tile shows only when there is a choice, so one subscription hides it and two bring it
    // up. The rest checks the helpers for ids that are not in the list, for entries without a name
    // and for the remaining traffic.
    void tileFigures() {
        Rig r;
        PpanelSwitcherState state(r.ports());
        runTask(r.f.subscriptions.update(7, {ppanelEntry(1, "Basic", 0)}));
        QVERIFY(!state.showsTile());
        Json nameless = ppanelEntry(3, "", 0);
        // Without the subscribe object the entry has no name, but it still counts as a
        // subscription.
        nameless.erase("subscribe");
        runTask(r.f.subscriptions.update(7, {ppanelEntry(1, "Basic", 0), nameless}));
        QVERIFY(state.showsTile());
        QCOMPARE(state.count(), 2);
        // A given id is kept as it is, even though no entry has the id 42.
        QCOMPARE(PpanelSwitcherState::initialPick(42, r.f.subscriptions.entries(), 0),
                 std::optional<qint64>(42));
        // An id that is not in the list falls back to the first entry, so the index can always be
        // used on a list that is not empty.
        QCOMPARE(ppanelSelectedIndex(r.f.subscriptions.entries(), 99), 0);
        QCOMPARE(ppanelSubscriptionName(nameless), std::nullopt);
        QCOMPARE(ppanelRemainingTraffic(ppanelEntry(1, "x", 0)), qint64(70));
        Json over = ppanelEntry(1, "x", 0);
        // 10 up and 500.7 down exceed the 100 allowed, and the result stops at 0 instead of going
        // negative. The fraction shows that a figure need not be a whole number.
        over["download"] = 500.7;
        QCOMPARE(ppanelRemainingTraffic(over), qint64(0));
    }

    // Another subscription: stored per user, the proxy stopped, the cache dropped and the change
    // announced once, the tile disabled until the refresh ends.
    void switchSequence() {
        Rig r;
        PpanelSwitcherState state(r.ports());
        // The state lives on the stack here, which is fine because closeAfterSelect stays false
        // and nothing deletes it through the pointer.
        r.state = &state;
        runTask(
            r.f.subscriptions.update(7, {ppanelEntry(1, "Basic", 1'900'000'000), ppanelEntry(2, "Pro", 0)}));
        const QString key = PpanelSubscriptionState::selectedIdKey(7);
        QCOMPARE(key, QStringLiteral("ppanel_selected_subscribe_id_7"));
        // The update has already selected one of the two entries. The test takes whichever it is
        // and works out the other, so it does not depend on the rule for the first choice.
        const qint64 before = *r.f.subscriptions.selectedId();
        const qint64 other = before == 1 ? 2 : 1;

        // Picking the current subscription again must do nothing; a sum of zero covers all three
        // counters.
        r.answer = before;
        runTask(state.onSwitch());
        QCOMPARE(r.disconnects + r.clears + r.announces, 0);

        r.answer = other;
        runTask(state.onSwitch());
        QCOMPARE(r.f.subscriptions.selectedId(), std::optional<qint64>(other));
        // The preference holds the id as decimal text under the key of user 7.
        QCOMPARE(r.f.prefs.getString(key), QString::number(other));
        QCOMPARE(r.disconnects, 1);
        QCOMPARE(r.clears, 1);
        QCOMPARE(r.announces, 1);
        // One element means exactly one refetch, and its value shows that the tile was still
        // disabled during it.
        QCOMPARE(r.switchingDuringRefetch, QList<bool>{true});
        QVERIFY(!state.isSwitching());
        // The index is that of the selected entry in the full list, so the tile and the stored
        // selection agree.
        QCOMPARE(state.currentIndex(),
                 r.f.subscriptions.entries().indexOf(r.f.subscriptions.selected().value()));
    }

    // The switcher closing while the switch runs still leaves the cache cleared and announced.
    void switchFinishesWithoutTheSwitcher() {
        Rig r;
        r.state = new PpanelSwitcherState(r.ports());
        r.closeAfterSelect = true;
        runTask(
            r.f.subscriptions.update(7, {ppanelEntry(1, "Basic", 1'900'000'000), ppanelEntry(2, "Pro", 0)}));
        const qint64 other = *r.f.subscriptions.selectedId() == 1 ? 2 : 1;
        // Calls the switch directly, without the picker, and the state object is deleted before
        // the task ends.
        runTask(r.state->switchTo(other));
        // Proves that the switcher was closed on the way; without this the checks below would pass
        // for an ordinary switch too.
        QVERIFY(!r.state);
        QCOMPARE(r.f.subscriptions.selectedId(), std::optional<qint64>(other));
        // These steps belong to the switch and not to the page, so each must have run once
        // although the state was gone.
        QCOMPARE(r.clears, 1);
        QCOMPARE(r.announces, 1);
        QCOMPARE(r.disconnects, 1);
    }
};

// Both classes use Q_OBJECT inside a source file, so the generated moc code is included after
// them, where their definitions are visible.
TELVO_TEST(ProfileStateTest)
TELVO_TEST(PpanelSwitcherTest)
#include "ProfileStateTest.moc"
