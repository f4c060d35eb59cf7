/*
 * Tests the logic behind the account settings page against fake panels, with toasts, clipboard and
 * link opener replaced by recorders. A switch change goes from the state object through its ports
 * to the API client and the panel, then the user is fetched again and the switch reads the new
 * record. Token-style panels take one key per write, while PPanel takes its four notification
 * flags together. Further tests cover which sections appear, the Telegram bind and unbind steps,
 * and what remains after a failure. Most tests build a TokenSetup first and the state second,
 * since the state's ports point into the setup.
 */
#include "ui/state/account/UserSettingsState.h"

#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "support/LogCapture.h"
#include "support/OwnPanel.h"
#include "support/TestMain.h"
#include "ui/common/ExternalUrl.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("mira@example.com");

// Starts from the application's user ports and redirects the three fetches to the given client.
// OwnPanel stands first in the base list, so it is constructed before appUserPorts() is called and
// destroyed after the ports; swapping the bases would change that order.
struct ClientPorts : private OwnPanel, UserProviderPorts {
    UserApi* api = nullptr;
    explicit ClientPorts(UserApi* client) : UserProviderPorts(appUserPorts()), api(client) {
        // These functions capture this, so a copied object would still call through the one it was
        // copied from. That is why copying is deleted below.
        getUserInfo = [this] { return api->getUserInfo(); };
        getUserWithSubscribe = [this] { return api->getUserWithSubscribe(); };
        getCommConfig = [this] { return api->getCommConfig(); };
    }
    ClientPorts(const ClientPorts&) = delete;
};

struct Toasts : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    void hideToast() override {}
    // Gives an empty string when no toast was shown, so a comparison with a real text fails
    // cleanly instead of reading an empty list.
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
};

struct Clipboard : ClipboardPort {
    QStringList texts;
    void setText(const QString& text) override { texts.append(text); }
};

struct Opener : UrlOpener {
    // Sets the answer of canOpen() alone; open() records and succeeds whatever this says, so an
    // entry in the list proves that a call was made.
    bool allowed = true;
    QList<QUrl> opened;
    bool canOpen(const QUrl&) const override { return allowed; }
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};

// Ports that reach the given client for every panel call.
UserSettingsPorts portsFor(UserApi* api, UserProvider* users, AppConfigService* config) {
    // The clipboard, the link opener and the unbind question are not set here; callers add the
    // ones their test uses. The functions keep the raw client pointer, so the client must outlive
    // the ports.
    UserSettingsPorts ports;
    ports.user = users;
    ports.config = config;
    ports.updateSettings = [api](Json body) { return api->updateSettings(std::move(body)); };
    ports.updateNotifySettings = [api](bool b, bool l, bool s, bool t) {
        return api->updateNotifySettings(b, l, s, t);
    };
    ports.getTelegramBotInfo = [api] { return api->getTelegramBotInfo(); };
    ports.getSubscribe = [api] { return api->getSubscribe(); };
    ports.unbindTelegram = [api] { return api->unbindTelegram(); };
    return ports;
}

// A token-style panel with one signed-in account and its user record loaded.
struct TokenSetup {
    // The member order matters. The client needs the fixture's API and the provider needs both, so
    // they are initialised in this order and destroyed in reverse.
    PanelFixture f;
    ClientPorts client;
    UserProvider users;
    Toasts toasts;
    Clipboard clipboard;
    Opener opener;
    // The edit is applied to the panel's account before signing in and fetching, so the loaded
    // user record already contains it. An edit made later would stay unseen until the next fetch.
    explicit TokenSetup(FakePanelFamily family, std::function<void(Json&)> edit = {})
        : f(family), client(f.api.get()), users(&client, f.auth.get(), &f.tokens) {
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        if (edit)
            edit(f.panel.account(kEmail)->user);
        f.signIn(kEmail);
        runTask(users.fetchUserInfo());
    }
    // The result points into this object, so the setup has to outlive any state built from it.
    UserSettingsPorts ports() {
        UserSettingsPorts p = portsFor(f.api.get(), &users, &f.appConfig.service());
        p.clipboard = &clipboard;
        p.urlOpener = &opener;
        return p;
    }
};
} // namespace

class UserSettingsStateTest : public QObject {
    Q_OBJECT
private slots:
    void init() { setCurrentAppLocale(AppLocale("en")); }

    // Each token-style switch writes its one key as 1 or 0, refetches the user and shows the new value.
    void tokenSwitchWritesOneKey_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("expiry on, v2board") << FakePanelFamily::v2board << "remind_expire" << true;
        QTest::newRow("traffic off, xboard") << FakePanelFamily::xboard << "remind_traffic" << false;
        QTest::newRow("renewal on, v3board") << FakePanelFamily::v3board << "auto_renewal" << true;
    }
    void tokenSwitchWritesOneKey() {
        QFETCH(FakePanelFamily, family);
        QFETCH(QString, key);
        QFETCH(bool, wanted);
        // Stores the opposite of the wanted value, so that the write has something to change: for
        // "expiry on" the account starts with 0 and the panel must receive {"remind_expire": 1}.
        TokenSetup t(family, [&](Json& user) { user[key.toStdString()] = wanted ? 0 : 1; });
        UserSettingsState state(t.ports(), t.toasts);
        QCOMPARE(state.switchValue(key), !wanted);
        // The result is the value the switch ends up with and not a success flag: the row that
        // turns traffic reminders off succeeds and returns false.
        QCOMPARE(runTask(state.toggle(key, wanted)), wanted);
        const Json sent = t.f.lastBody(QStringLiteral("/api/v1/user/update"));
        // Compares the whole body, so an additional key would fail the test as well as a wrong
        // value; the value must be a number and not a boolean.
        QVERIFY2(sent == (Json{{key.toStdString(), wanted ? 1 : 0}}), sent.dump().c_str());
        QCOMPARE(state.switchValue(key), wanted);
        QCOMPARE(t.toasts.last(), currentMessages().settingsUpdated());
    }

    // A refused or failing write leaves the switch at its old value and says why.
    void failedWriteKeepsOldValue_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("panel message") << 400 << R"({"message":"参数错误"})"
                                       << "参数错误";
        // Status 200 alone is not success: data must not be false. The empty toast column means
        // that the wording is left open, but some text has to appear.
        QTest::newRow("data false, no message") << 200 << R"({"data":false})"
                                                << "";
    }
    void failedWriteKeepsOldValue() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, toast);
        TokenSetup t(FakePanelFamily::v2board, [](Json& user) { user["remind_expire"] = 0; });
        // Scripted after the setup has signed in and loaded the user, so only the write is
        // affected.
        t.f.panel.script("POST", "/api/v1/user/update", TestResponse::json(body.toUtf8(), status));
        UserSettingsState state(t.ports(), t.toasts);
        QCOMPARE(runTask(state.updateUserSetting(QStringLiteral("remind_expire"), true)), false);
        QCOMPARE(t.toasts.shown.last().first, ToastKind::error);
        // A panel's own message is shown word for word; without one the check is merely that the
        // user is told something.
        if (toast.isEmpty())
            QVERIFY(!t.toasts.last().isEmpty());
        else
            QCOMPARE(t.toasts.last(), toast);
        QCOMPARE(state.switchValue(QStringLiteral("remind_expire")), false);

        // A writer that raises gives the generic text and the old value too.
        UserSettingsPorts raising = t.ports();
        raising.updateSettings = [](Json) -> QCoro::Task<ApiResult<bool>> {
            throw std::runtime_error("boom");
            // Not reached, but its presence makes the lambda a coroutine. The exception is then
            // stored in the task and raised where the task is awaited, instead of leaving the call
            // itself.
            co_return ApiResult<bool>::success(true);
        };
        UserSettingsState broken(raising, t.toasts);
        QCOMPARE(runTask(broken.updateUserSetting(QStringLiteral("remind_expire"), true)), false);
        QCOMPARE(t.toasts.last(), currentMessages().operationFailedRetry());
    }

    // PPanel: one kind changes, all four flags are sent together.
    void ppanelSendsAllFourFlags() {
        PpanelFixture f;
        // Balance and trade start on, login and subscribe off; the body expected below depends on
        // this mix.
        auto& account = f.panel.addAccount(kEmail, QStringLiteral("pw"));
        account.notifyBalance = true;
        account.notifyTrade = true;
        f.signIn(kEmail);
        ClientPorts client(f.userApi.get());
        UserProvider users(&client, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        Toasts toasts;
        UserSettingsState state(portsFor(f.userApi.get(), &users, &f.appConfig.service()), toasts);
        QVERIFY(state.isPpanel());
        QVERIFY(state.switchValue(QStringLiteral("balance")));
        QVERIFY(!state.switchValue(QStringLiteral("login")));
        QCOMPARE(runTask(state.toggle(QStringLiteral("login"), true)), true);
        const Json sent = f.lastBody(QStringLiteral("/v1/public/user/notify"));
        // Login is the changed flag. Balance and trade are carried over as true and subscribe as
        // false from the loaded user, so a change to one kind does not reset the others.
        QVERIFY2(sent == (Json{{"enable_balance_notify", true},
                               {"enable_login_notify", true},
                               {"enable_subscribe_notify", false},
                               {"enable_trade_notify", true}}),
                 sent.dump().c_str());
        // Checked on both sides: the panel has stored the flag, and the state shows it after the
        // refetch.
        QVERIFY(f.panel.account(kEmail)->notifyLogin);
        QVERIFY(state.switchValue(QStringLiteral("login")));
        QVERIFY(!state.showsAutoRenewal());
    }

    // Which sections a panel and account show.
    void sectionsByPanelAndAccount_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<QString>("telegramId");
        QTest::addColumn<bool>("plan");
        QTest::addColumn<bool>("telegram");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("renewal");
        QTest::newRow("v3board, plan, unbound")
            << FakePanelFamily::v3board << "" << true << true << false << true;
        // An id of 0 is a number present in the record, yet it counts as unbound. The row also has
        // no plan, which removes the renewal switch that the row above shows.
        QTest::newRow("v3board, id 0 is unbound")
            << FakePanelFamily::v3board << "0" << false << true << false << false;
        QTest::newRow("xiao, bound") << FakePanelFamily::v2boardXiao << "42" << true << true << true << true;
        // This panel family does not offer binding, so an unbound account gets no Telegram
        // section.
        QTest::newRow("v2board has no binding")
            << FakePanelFamily::v2board << "" << true << false << false << false;
        // The same family shows the section once an id is present, so that an existing binding is
        // not concealed.
        QTest::newRow("v2board, already bound")
            << FakePanelFamily::v2board << "7" << true << true << true << false;
        // Having a plan is not enough for the renewal switch; the panel family has to support it
        // too.
        QTest::newRow("xboard, plan, no renewal")
            << FakePanelFamily::xboard << "" << true << true << false << false;
    }
    void sectionsByPanelAndAccount() {
        QFETCH(FakePanelFamily, family);
        QFETCH(QString, telegramId);
        QFETCH(bool, plan);
        QFETCH(bool, telegram);
        QFETCH(bool, bound);
        QFETCH(bool, renewal);
        TokenSetup t(family, [&](Json& user) {
            // An empty column leaves the record's field untouched, whereas "0" is written as a
            // number; the two rows for unbound accounts rely on this difference.
            if (!telegramId.isEmpty())
                user["telegram_id"] = telegramId.toLongLong();
            // Having no plan is written as an explicit null, so the row does not depend on what
            // the fake account starts with.
            if (plan)
                user["plan_id"] = 3;
            else
                user["plan_id"] = nullptr;
        });
        UserSettingsState state(t.ports(), t.toasts);
        QCOMPARE(state.showsTelegramSection(), telegram);
        QCOMPARE(state.isTelegramBound(), bound);
        QCOMPARE(state.showsAutoRenewal(), renewal);
        QVERIFY(!state.isPpanel());
    }

    // The bind command needs the subscription address; it reaches the clipboard and never the log.
    void bindCommandWaitsForAddressAndStaysOutOfLog() {
        TokenSetup t(FakePanelFamily::v3board);
        // Capturing begins before the state exists, so whatever it logs while loading and copying
        // is included in the check below.
        LogCapture log;
        UserSettingsState state(t.ports(), t.toasts);
        // Nothing has been loaded yet: the command is refused with a toast, and no half-built
        // "/bind " reaches the clipboard.
        state.copyBindCommand();
        QVERIFY(t.clipboard.texts.isEmpty());
        QCOMPARE(t.toasts.last(), currentMessages().notAvailableYet());
        // The bot's name is unknown as well at this point, so no link is opened.
        runTask(state.openTelegramBot());
        QVERIFY(t.opener.opened.isEmpty());

        QSignalSpy changed(&state, &UserSettingsState::changed);
        runTask(state.loadSettingsInfo());
        QVERIFY(changed.count() >= 2);
        QCOMPARE(state.botUsername(), std::optional<QString>(QStringLiteral("TelvoDemoBot")));
        // The address carries the account's token, which is the reason it must stay out of the
        // log.
        QVERIFY(state.subscribeUrl() && state.subscribeUrl()->contains(QLatin1String("token=")));
        state.copyBindCommand();
        QCOMPARE(t.clipboard.texts.last(), QStringLiteral("/bind ") + *state.subscribeUrl());
        QCOMPARE(t.toasts.last(), currentMessages().copied());
        // Unbinding needs no address, so this text is fixed.
        state.copyUnbindCommand();
        QCOMPARE(t.clipboard.texts.last(), QStringLiteral("/unbind"));
        runTask(state.openTelegramBot());
        QCOMPARE(t.opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://t.me/TelvoDemoBot"))});
        // Runs after the address has been loaded and copied, so those steps are covered by the
        // check.
        QVERIFY(log.leaks({*state.subscribeUrl()}).isEmpty());

        // A platform that cannot open the link shows nothing.
        t.opener.allowed = false;
        const int toastsBefore = int(t.toasts.shown.size());
        runTask(state.openTelegramBot());
        // Still the one link from the earlier call: canOpen() is consulted first, and its refusal
        // stops the attempt without a toast.
        QCOMPARE(t.opener.opened.size(), 1);
        QCOMPARE(int(t.toasts.shown.size()), toastsBefore);
    }

    // A failed information request keeps what was stored and is logged.
    void loadFailureKeepsValues() {
        TokenSetup t(FakePanelFamily::v3board);
        UserSettingsState state(t.ports(), t.toasts);
        // The first load has to succeed before the failures are scripted, otherwise there would be
        // no stored values to keep.
        runTask(state.loadSettingsInfo());
        t.f.panel.script("GET", "/api/v1/user/telegram/getBotInfo",
                         TestResponse::json(R"({"message":"x"})", 500));
        t.f.panel.script("GET", "/api/v1/user/getSubscribe", TestResponse::json(R"({"message":"x"})", 500));
        // Both requests now answer 500; the name and the address from the first load must survive.
        runTask(state.loadSettingsInfo());
        QCOMPARE(state.botUsername(), std::optional<QString>(QStringLiteral("TelvoDemoBot")));
        QVERIFY(state.subscribeUrl());
    }

    void botLinks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "TelvoBot"
                               << "https://t.me/TelvoBot";
        // The leading at sign is dropped and the rest of the name, underscore included, is kept.
        QTest::newRow("leading at") << "@Telvo_Bot"
                                    << "https://t.me/Telvo_Bot";
        // A name of blanks counts as none, and the result is an empty string instead of a link to
        // the bare host.
        QTest::newRow("empty") << "  "
                               << "";
        // Slash, question mark and hash are percent-encoded, so the name stays one path segment
        // and cannot add a path, a query or a fragment to the link.
        QTest::newRow("path and query stay in the name") << "a/b?c#d"
                                                         << "https://t.me/a%2Fb%3Fc%23d";
    }
    void botLinks() {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QCOMPARE(UserSettingsState::telegramBotUrl(name), url);
    }

    // Unbinding asks first; a yes unbinds, refetches and reports.
    void unbindAsksFirst() {
        TokenSetup t(FakePanelFamily::v3board, [](Json& user) { user["telegram_id"] = 99; });
        // Both locals are captured by reference, so changing the answer affects the next question
        // and the counter shows that one was asked.
        bool answer = false;
        int asked = 0;
        UserSettingsPorts ports = t.ports();
        ports.confirmUnbind = [&]() -> QCoro::Task<bool> {
            ++asked;
            co_return answer;
        };
        UserSettingsState state(ports, t.toasts);
        QVERIFY(state.isTelegramBound());
        QVERIFY(state.unbindsInApp());
        runTask(state.confirmUnbindTelegram());
        QCOMPARE(asked, 1);
        // A no ends the matter before any request is made.
        QVERIFY(t.f.panel.requestsTo(QStringLiteral("/api/v1/user/unbindTelegram")).isEmpty());
        answer = true;
        runTask(state.confirmUnbindTelegram());
        QCOMPARE(t.f.panel.requestsTo(QStringLiteral("/api/v1/user/unbindTelegram")).size(), 1);
        // The state reads the refetched user, so this shows that the refetch took place and not
        // merely that the panel agreed.
        QVERIFY(!state.isTelegramBound());
        QCOMPARE(t.toasts.last(), currentMessages().telegramUnbound());

        // The answer is still yes, so this call reaches the panel; data false under status 200
        // must end in an error toast.
        t.f.panel.script("GET", "/api/v1/user/unbindTelegram", TestResponse::json(R"({"data":false})", 200));
        runTask(state.confirmUnbindTelegram());
        QCOMPARE(t.toasts.shown.last().first, ToastKind::error);
    }
};

TELVO_TEST(UserSettingsStateTest)
#include "UserSettingsStateTest.moc"
