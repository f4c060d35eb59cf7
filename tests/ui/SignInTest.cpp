/*
 * Checks the sign-in flow at three levels: the helper functions that map server errors, site
 * addresses and language codes, the LoginState object with its ports, and the "/login" route typed
 * into through real widgets. LoginRig and DialectLogin wire a LoginState to a panel fixture and
 * record its routes and toasts, so a test sets the fields, runs the login task to its end and then
 * reads the records. signInThroughWindow does the same through the Navigator and an event loop.
 * Each test slot that needs a panel builds its own fixture, and what must survive from one screen
 * to the next lives in that fixture's preferences and secure store.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "panel/ApiRegistry.h"
#include "panel/CommApi.h"
#include "ui/kit/Controls.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/LoginView.h"
#include "ui/screens/account/SignInViews.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/account/LoginState.h"
#include "ui/state/account/SignInText.h"

#include <QLineEdit>
#include <QTest>

namespace {
// The first three letters of this address and the length of the password below are repeated in the
// log checks of signInRemembersAndNavigates, so changing either value means checking those
// expectations too.
const QString kEmail = QStringLiteral("alice@example.com");
const QString kPassword = QStringLiteral("alices-secret");

// The same table is handed to the state through the messages port, so expected toasts are compared
// with the very strings the state can show, not with copies of the English text.
const S& english() {
    return messagesForAppLocale(AppLocale(QStringLiteral("en")));
}

// Hiding does nothing, so the list keeps each text ever shown until a test clears it, and a size
// check counts showings rather than what is still visible.
class RecordingToasts : public ToastSink {
public:
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown.append(text); }
    void hideToast() override {}
};

// A sign-in screen's state over the fixture's panel, navigator and toasts.
struct LoginRig {
    // Held by reference, and the port lambdas capture this: the fixture must outlive the rig, and
    // the rig must not be moved or copied while a state made from its ports is in use.
    PanelFixture& f;
    FakeNavigator navigator;
    RecordingToasts toasts;
    // Looked at when a port is called, not when the ports are built, so a test may set or replace
    // it later. The panelConfig port dereferences it, so it must hold a value whenever that port
    // runs; isPpanel answers false while it is empty.
    std::optional<ApiResult<PanelConfig>> ppanelConfig; // set: the panel counts as PPanel
    // Goes up once per panelConfig call, which lets a test see whether a second sign-in reads the
    // configuration again.
    int configReads = 0;
    // Declared last so that it is destroyed first, while the navigator and toasts it was given
    // still exist.
    std::unique_ptr<LoginState> state;

    explicit LoginRig(PanelFixture& fixture) : f(fixture) { reopen(); }
    LoginPorts ports() {
        LoginPorts p;
        p.signIn = [this](QString e, QString pw) { return f.auth->login(e, pw); };
        p.isPpanel = [this] { return bool(ppanelConfig); };
        p.panelConfig = [this]() -> QCoro::Task<ApiResult<PanelConfig>> {
            ++configReads;
            co_return *ppanelConfig;
        };
        // Carries a port and a path on purpose: the CAPTCHA message is expected to keep port 8443
        // and lose the path.
        p.apiBaseUrl = [] { return QStringLiteral("https://api.example.com:8443/api/v1"); };
        p.isLoggedIn = [this] { return f.tokens.isLoggedIn(); };
        p.preferences = &f.prefs;
        p.secure = &f.store;
        p.messages = []() -> const S& { return english(); };
        return p;
    }
    // Stands for leaving the screen and coming back. Fields of the old state are lost, so whatever
    // the new one shows was loaded from the fixture's preferences and secure store. The navigator
    // and toasts stay, so their records add up across openings.
    void reopen() {
        state = std::make_unique<LoginState>(ports(), navigator, toasts);
        runTask(state->loadSavedCredentials());
    }
    void signIn(const QString& email, const QString& password, bool remember) {
        state->setEmail(email);
        state->setPassword(password);
        // The state offers a toggle, not a setter, so it is flipped only when it differs from the
        // wanted value. After a reopening the box may already be ticked from the saved choice.
        if (state->rememberPassword() != remember)
            state->toggleRemember();
        runTask(state->login());
    }
};
// The sign-in screen's state over any dialect's services.
struct DialectLogin {
    FakeNavigator navigator;
    RecordingToasts toasts;
    std::unique_ptr<LoginState> state;
    std::unique_ptr<CommApi> comm;
    DialectLogin(AuthService& auth, NetworkService& network, TokenService& tokens,
                 const AppConfigService& config, PreferenceStore& prefs, SecureStorage& store, bool ppanel,
                 PpanelSiteConfig* site = nullptr)
        : comm(std::make_unique<CommApi>(&network, &tokens, config, site)) {
        // The clearing call is static, tied to no single CommApi, so it runs for each new
        // instance. Without it, settings read by an earlier login could answer for a panel whose
        // configuration has since been changed, as signsInOnPpanel does between its two logins.
        CommApi::clearPanelConfigCache();
        LoginPorts p;
        p.signIn = [&auth](QString e, QString pw) { return auth.login(e, pw); };
        p.isPpanel = [ppanel] { return ppanel; };
        // Captures this to reach comm, so the object has to stay where it was built.
        p.panelConfig = [this] { return comm->getPanelConfig(); };
        p.isLoggedIn = [&tokens] { return tokens.isLoggedIn(); };
        p.preferences = &prefs;
        p.secure = &store;
        p.messages = []() -> const S& { return english(); };
        state = std::make_unique<LoginState>(p, navigator, toasts);
    }
    void signIn(const QString& email, const QString& password) {
        state->setEmail(email);
        state->setPassword(password);
        runTask(state->login());
    }
};
// The window's own sign-in: the "/login" route as start-up registers it, over the given services;
// types the credentials, presses the button and gives the route it ends on.
QString signInThroughWindow(AppServices services, const QString& email, const QString& password) {
    // The theme store, theme and locale are locals declared before the navigator, so they are
    // destroyed after it and its pages.
    MapThemeStore themeStore;
    ThemeProvider theme{themeStore};
    LocaleProvider locale;
    // The services came by value, so the pointer to the local theme goes into this copy and the
    // caller's struct never keeps a dangling one. It is set before the navigator receives the
    // services.
    services.theme = &theme;
    Navigator navigator(services);
    navigator.resize(400, 700);
    registerSignInRoutes(navigator, theme, locale);
    // An empty widget is enough for the main screen, since only the name of the route is checked.
    navigator.addRoute("/main", [](AppServices&, const QVariant&) { return new QWidget; });
    navigator.replaceAll("/login");
    QWidget* page = navigator.currentWidget();
    // The empty string equals neither "/login" nor "/main", so a missing page or control makes the
    // caller's comparison fail at once instead of waiting for the guard.
    if (!page)
        return QString();
    auto* emailField = page->findChild<TextField*>("login.email");
    auto* passwordField = page->findChild<TextField*>("login.password");
    auto* submit = page->findChild<SignInSubmitButton*>("login.submit");
    if (!emailField || !passwordField || !submit)
        return QString();
    // Keys go to the inner line edit, so the text reaches the state the way a user's typing does
    // and not through a setter.
    QTest::keyClicks(emailField->edit(), email);
    QTest::keyClicks(passwordField->edit(), password);
    submit->click();
    // The sign-in runs against the loopback panel; wait for its outcome, not for a time.
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The order matters: the button belongs to the login page, so the route is tested first
        // and the button is not touched once the route has changed. A refused sign-in keeps the
        // route and ends the wait when the button stops being busy, which relies on the click
        // having made it busy before the first tick.
        if (navigator.currentRoute() != "/login" || !submit->busy())
            loop.quit();
    });
    // An upper limit of 20 seconds, while the poll looks every 5 milliseconds. If the guard fires,
    // the route reached so far is returned, so a sign-in expected to reach "/main" fails instead
    // of hanging.
    guard.start(20000);
    poll.start(5);
    loop.exec();
    return navigator.currentRoute();
}
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and its namesake then runs once per row.
class SignInTest : public QObject {
    Q_OBJECT
private slots:
    void mapsServerErrors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // "-" for none
        const S& s = english();
        // Matching ignores case, outer blanks and a final stop, so this text is found as
        // "incorrect password".
        QTest::newRow("case, blanks and stops") << "  Incorrect Password.  " << s.incorrectPassword();
        QTest::newRow("second table") << "User does not exist" << s.userNotFound();
        QTest::newRow("existing e-mail") << "email already exists" << s.emailAlreadyRegistered();
        QTest::newRow("existing user") << "User already exists" << s.emailAlreadyRegistered();
        QTest::newRow("token expired") << "user token is expired" << s.sessionExpired();
        QTest::newRow("invalid data") << "The given data was invalid." << s.invalidData();
        // A phrase has to match as a whole. This text merely begins with a known one, so it comes
        // back unchanged, just like an unknown text.
        QTest::newRow("part of a phrase") << "Incorrect password, try again"
                                          << "Incorrect password, try again";
        QTest::newRow("unknown") << "Something else"
                                 << "Something else";
        // Empty text gives no message at all, which the test turns into "-" to compare it as a
        // string.
        QTest::newRow("empty") << ""
                               << "-";
    }
    void mapsServerErrors() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QString> got = mapServerError(english(), text);
        QCOMPARE(got.value_or(QStringLiteral("-")), expected);
        // A missing text must give no message either. It does not depend on the row and is simply
        // repeated with each.
        QVERIFY(!mapServerError(english(), std::nullopt));
    }

    void siteUrl_data() {
        QTest::addColumn<QString>("appUrl"); // "-" for none
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<QString>("expected");
        // An app URL without a scheme gets https, while the next row shows that an explicit http
        // is kept.
        QTest::newRow("app url without scheme") << "panel.example.com"
                                                << ""
                                                << "https://panel.example.com";
        QTest::newRow("app url with http") << "http://panel.example.com"
                                           << ""
                                           << "http://panel.example.com";
        // A blank app URL counts as none, so the API address is used instead. Its path and query
        // are cut off, and 8443 stays because it is not the default port of https.
        QTest::newRow("blank app url, port kept") << "  "
                                                  << "https://api.example.com:8443/api/v1?x=1"
                                                  << "https://api.example.com:8443";
        // The default port of the scheme is left out: 443 for https here, 80 for http in the next
        // row.
        QTest::newRow("port 443 dropped") << "-"
                                          << "https://api.example.com:443/x"
                                          << "https://api.example.com";
        QTest::newRow("port 80 dropped") << "-"
                                         << "http://api.example.com:80"
                                         << "http://api.example.com";
        // Text with no host in it is only trimmed and handed back, not replaced by an empty
        // string.
        QTest::newRow("no host") << "-"
                                 << " not a url "
                                 << "not a url";
        QTest::newRow("nothing") << "-"
                                 << ""
                                 << "";
    }
    void siteUrl() {
        QFETCH(QString, appUrl);
        QFETCH(QString, apiBase);
        QFETCH(QString, expected);
        PanelConfig config;
        // Leaves appUrl unset for "-", so the table can tell a missing value from a blank one such
        // as the two spaces above.
        if (appUrl != "-")
            config.appUrl = appUrl;
        QCOMPARE(siteUrlForMessage(config, apiBase), expected);
    }

    void languageTables() {
        // The two lookups are independent: pt_BR has a display name but an empty flag code, and an
        // unknown code such as "xx" serves as its own name.
        QCOMPARE(languageDisplayName("pt_BR"), QStringLiteral("Português"));
        QCOMPARE(languageFlagCode("pt_BR"), QString());
        QCOMPARE(languageDisplayName("xx"), QStringLiteral("xx"));
        QCOMPARE(languageFlagCode("zh_TW"), QStringLiteral("cn"));
        QCOMPARE(languageDisplayName("zh_CN"), QStringLiteral("简体中文"));
    }

    // Each panel family: a remembered sign-in lands on the main screen, and the next opening
    // finds both fields filled; the logs never carry the password or the whole e-mail.
    void signInRemembersAndNavigates_data() {
        QTest::addColumn<FakePanelFamily>("family");
        for (FakePanelFamily family : {FakePanelFamily::documented, FakePanelFamily::v2board,
                                       FakePanelFamily::v2boardXiao, FakePanelFamily::xboard})
            QTest::newRow(qPrintable(fakePanelFamilyName(family))) << family;
    }
    void signInRemembersAndNavigates() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f(family);
        f.panel.addAccount(kEmail, kPassword);
        // Created before the rig, so the lines of the first opening, the sign-in and the reopening
        // all fall within the capture.
        LogCapture log;
        LoginRig rig(f);
        // The address is typed with blanks around it while the account has none, so reaching
        // "/main" shows it is trimmed before sending, and the comparison after reopen() shows it
        // is trimmed before saving.
        rig.signIn(QStringLiteral("  ") + kEmail + QStringLiteral(" "), kPassword, true);
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
        QVERIFY(rig.toasts.shown.isEmpty());
        QVERIFY(!rig.state->isLoading());

        rig.reopen();
        QCOMPARE(rig.state->email(), kEmail);
        QCOMPARE(rig.state->password(), kPassword);
        QVERIFY(rig.state->rememberPassword());
        // The remembered password stays hidden until it is edited.
        QVERIFY(!rig.state->canRevealPassword());
        // This first toggle must have no effect, because the password was loaded and not typed.
        // After setPassword changes it, the same call does uncover the field.
        rig.state->toggleObscure();
        QVERIFY(rig.state->obscurePassword());
        rig.state->setPassword(kPassword + "x");
        rig.state->toggleObscure();
        QVERIFY(!rig.state->obscurePassword());

        // The panel client logs its own requests; the screen's lines are checked here.
        QStringList leaks = log.leaks({kPassword, kEmail});
        leaks.removeIf([](const QString& line) { return !line.contains("[LoginScreen]"); });
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join("\n")));
        // Not even the length may be logged: the password has 13 characters, so this looks for
        // "password: 13".
        QVERIFY(!log.contains("password: " + QString::number(kPassword.size())));
        // The masked address keeps its first three letters, and the password line below shows four
        // stars although the password is 13 characters long.
        QVERIFY(log.contains("[LoginScreen] 📧 SecureStorage email: ali***"));
        QVERIFY(log.contains("[LoginScreen] 🔑 SecureStorage password: ****"));
    }

    // A sign-in with the box unticked forgets what was remembered.
    void signInWithoutRememberForgets() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        LoginRig rig(f);
        rig.signIn(kEmail, kPassword, true);
        // The new state loads the ticked box, so the next signIn really unticks it through
        // toggleRemember.
        rig.reopen();
        rig.signIn(kEmail, kPassword, false);
        // The key must be gone, not stored as false, and both secure entries must be gone with it.
        QVERIFY(!f.prefs.contains("remember_password"));
        QVERIFY(!runTask(f.store.get("secure_saved_email")));
        QVERIFY(!runTask(f.store.get("secure_saved_password")));
        rig.reopen();
        QVERIFY(rig.state->email().isEmpty());
        QVERIFY(!rig.state->rememberPassword());
    }

    void failuresShowTheirMessage_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status"); // 0: the panel answers normally
        QTest::addColumn<bool>("down");
        QTest::newRow("wrong password") << "wrong" << 0 << false;
        // The password is right here, so the refusal comes from the scripted status alone.
        QTest::newRow("403") << kPassword << 403 << false;
        QTest::newRow("server down") << kPassword << 0 << true;
    }
    void failuresShowTheirMessage() {
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(bool, down);
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        // A scripted answer takes the place of the panel's own reply on this path. With status 0
        // and down false nothing is scripted, and the wrong password is judged by the panel.
        if (status)
            f.panel.script("POST", "/api/v1/passport/auth/login",
                           TestResponse::json(R"({"message":"Unauthorized"})", status));
        if (down)
            f.panel.script("POST", "/api/v1/passport/auth/login", TestResponse::dropped());
        LoginRig rig(f);
        rig.signIn(kEmail, password, true);
        QVERIFY(rig.navigator.replaced.isEmpty());
        // Exactly one toast for each kind of failure; the wording is left open and merely must not
        // be empty.
        QCOMPARE(rig.toasts.shown.size(), 1);
        QVERIFY(!rig.toasts.shown.first().isEmpty());
        QVERIFY(!rig.state->isLoading());
        // Nothing was remembered by the failed attempt.
        QVERIFY(!f.prefs.contains("remember_password"));
    }

    void emptyFieldsAskForBoth() {
        PanelFixture f;
        LoginRig rig(f);
        // Three blanks count as an empty e-mail, so the message asks for both fields even though a
        // password is present.
        rig.state->setEmail("   ");
        rig.state->setPassword("pw");
        runTask(rig.state->login());
        QCOMPARE(rig.toasts.shown, QStringList{english().enterEmailAndPassword()});
        // The field's done action stays silent with an empty e-mail.
        rig.state->setEmail(QString());
        // The count stays at 1 from the button's attempt above, so this path added no toast. No
        // request has reached the panel from either call.
        runTask(rig.state->submitFromPassword());
        QCOMPARE(rig.toasts.shown.size(), 1);
        QVERIFY(f.panel.server().requests().isEmpty());
    }

    void blankPasswordIsSentAsTyped() {
        PanelFixture f;
        // The counterpart of the blank e-mail: a password of three blanks is neither trimmed nor
        // taken for empty, and it must match the account exactly.
        f.panel.addAccount(kEmail, "   ");
        LoginRig rig(f);
        rig.signIn(kEmail, "   ", false);
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
    }

    void ppanelCaptchaStopsSignIn() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        LoginRig rig(f);
        PanelConfig config;
        config.loginVerify = true;
        rig.ppanelConfig = ApiResult<PanelConfig>::success(config);
        // Built directly instead of through reopen(), so this state starts without loading saved
        // credentials.
        rig.state = std::make_unique<LoginState>(rig.ports(), rig.navigator, rig.toasts);
        rig.signIn(kEmail, kPassword, false);
        // The configuration has no app URL, so the address in the message comes from the
        // apiBaseUrl port, with its path removed and its port kept.
        QCOMPARE(rig.toasts.shown, QStringList{english().captchaRequired("https://api.example.com:8443")});
        QVERIFY(rig.navigator.replaced.isEmpty());
        QVERIFY(!rig.state->isLoading());
        QVERIFY(f.panel.server().requests().isEmpty());
        // A panel configuration that cannot be read lets the sign-in go ahead.
        rig.ppanelConfig = ApiResult<PanelConfig>::failure("down");
        rig.toasts.shown.clear();
        // The fields still hold the credentials typed before, so the login can simply be run
        // again.
        runTask(rig.state->login());
        // One read per attempt: the first result, which demanded the CAPTCHA, is not reused for
        // the second.
        QCOMPARE(rig.configReads, 2);
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
    }

    // Plain credentials of older versions move to the secure store; an empty plain value stays.
    void migratesLegacyCredentials() {
        PanelFixture f;
        // The plain values have to be in place before the rig is built, because its constructor
        // already loads the credentials and with that runs the migration.
        f.prefs.setString("saved_email", kEmail);
        f.prefs.setString("saved_password", QString());
        f.prefs.setBool("remember_password", true);
        LoginRig rig(f);
        QCOMPARE(runTask(f.store.get("secure_saved_email")).value_or(QString()), kEmail);
        // The plain address is removed once it is in the secure store. The empty password has
        // nothing to move, so its key stays and the password field opens empty.
        QVERIFY(!f.prefs.contains("saved_email"));
        QVERIFY(f.prefs.contains("saved_password"));
        QCOMPARE(rig.state->email(), kEmail);
        QVERIFY(rig.state->password().isEmpty());
        QVERIFY(rig.state->rememberPassword());
    }

    // The secure copy that cannot be persisted leaves the plain one in place.
    void migrationKeepsPlainCopyWhenSecureWriteFails() {
        PanelFixture f;
        // Built while the preferences are still empty. Were the address set first, the rig's own
        // opening would move it into the fixture's working store and nothing would be left for the
        // failing one.
        LoginRig rig(f);
        f.prefs.setString("saved_email", kEmail);
        // A store whose folder is a plain file cannot persist anything.
        QTemporaryDir dir;
        QFile blocker(dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path runs through the file "blocker" as if it were a folder, so it cannot be
        // created, whatever the user's permissions are.
        SecureStorage unwritable(dir.filePath("blocker/secure.dat"));
        FakeNavigator navigator;
        RecordingToasts toasts;
        // The ports are the rig's with the secure store swapped, so the state still reads the
        // fixture's preferences. Their lambdas point into the rig, which must therefore outlive
        // this state.
        LoginPorts ports = rig.ports();
        ports.secure = &unwritable;
        LoginState state(ports, navigator, toasts);
        runTask(state.loadSavedCredentials());
        QCOMPARE(f.prefs.getString("saved_email").value_or(QString()), kEmail);
    }

    // A saved store that cannot be read is set aside: the sign-in form says so, once, and asks for
    // a new sign-in.
    void unreadableStoreIsToldOnce() {
        PanelFixture f;
        LoginRig rig(f);
        // A store with nothing saved yet is not an unreadable one and must stay silent.
        QVERIFY(rig.toasts.shown.isEmpty());
        QTemporaryDir dir;
        QFile broken(dir.filePath("secure.dat"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not the store's cipher text");
        broken.close();
        SecureStorage unreadable(dir.filePath("secure.dat"));
        FakeNavigator navigator;
        RecordingToasts toasts;
        LoginPorts ports = rig.ports();
        ports.secure = &unreadable;
        LoginState state(ports, navigator, toasts);
        runTask(state.loadSavedCredentials());
        QCOMPARE(toasts.shown, QStringList{english().savedDataUnreadable()});
        // The form opened again (a sign-out, the language page and back) says nothing more.
        LoginState again(ports, navigator, toasts);
        runTask(again.loadSavedCredentials());
        QCOMPARE(toasts.shown.size(), 1);
    }

    // PPanel: a wrong password shows its message, the right one lands on "/main"; a panel that
    // demands a login CAPTCHA gets no sign-in request.
    void signsInOnPpanel() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        DialectLogin login(*f.auth, *f.network, f.tokens, f.appConfig.service(), f.prefs, f.store, true,
                           &f.site);
        login.signIn(kEmail, "wrong-password");
        // The panel's own (Chinese) text is not a known English phrase: shown as it comes.
        QCOMPARE(login.toasts.shown, QStringList{QStringLiteral("密码错误")});
        QVERIFY(login.navigator.replaced.isEmpty());
        login.signIn(kEmail, kPassword);
        QCOMPARE(login.navigator.replaced, QStringList{"/main"});
        QVERIFY(runTask(f.tokens.isLoggedIn()));

        // Changed after a successful login, so the next DialectLogin has to read the settings
        // anew; its constructor clears the cache for that.
        f.panel.siteConfig["verify"]["enable_login_verify"] = true;
        f.panel.siteConfig["site"]["host"] = "panel.example.com";
        DialectLogin again(*f.auth, *f.network, f.tokens, f.appConfig.service(), f.prefs, f.store, true,
                           &f.site);
        // The two sign-ins above already left requests on this path, so the count is taken as a
        // baseline and must not grow.
        const int attempts = f.panel.requestsTo("/v1/auth/login").size();
        again.signIn(kEmail, kPassword);
        // The host is configured without a scheme and gains https in the message. No apiBaseUrl
        // port is set here, so the address can only come from the site settings.
        QCOMPARE(again.toasts.shown, QStringList{english().captchaRequired("https://panel.example.com")});
        QCOMPARE(f.panel.requestsTo("/v1/auth/login").size(), attempts);
    }

    // SSPanel-Metron: the session cookie of the screen's sign-in, and the panel's refusal as a toast.
    void signsInOnSspanel() {
        SspanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        // Four callbacks that do nothing, since no cleanup is under test. AuthService gets a
        // pointer to this object, so it is declared first and outlives the service.
        SessionCleanup cleanup{[]() -> QCoro::Task<> { co_return; }, [] {},
                               []() -> QCoro::Task<> { co_return; }, [] {}};
        AuthService auth(&f.tokens, f.userApi.get(), &cleanup);
        DialectLogin login(auth, *f.network, f.tokens, f.appConfig.service(), f.prefs, f.store, false);
        login.signIn(kEmail, "wrong-password");
        QCOMPARE(login.toasts.shown.size(), 1);
        QVERIFY(login.navigator.replaced.isEmpty());
        login.signIn(kEmail, kPassword);
        QCOMPARE(login.navigator.replaced, QStringList{"/main"});
        // This panel keeps its session in a cookie, so a stored, non-empty one is the proof of
        // sign-in.
        QVERIFY(!runTask(f.tokens.getSessionCookie()).value_or(QString()).isEmpty());
    }

    // Each panel family through the window: the typed credentials sign in and "/main" follows.
    void signsInFromTheWindow() {
        {
            PanelFixture f;
            f.panel.addAccount(kEmail, kPassword);
            AppServices s;
            s.auth = f.auth.get();
            s.tokens = &f.tokens;
            s.preferences = &f.prefs;
            s.secureStorage = &f.store;
            s.config = &f.appConfig.service();
            // Both calls use the same services but build a new window each, so the refused attempt
            // leaves no typed text behind for the second.
            QCOMPARE(signInThroughWindow(s, kEmail, "wrong-password"), QStringLiteral("/login"));
            QCOMPARE(signInThroughWindow(s, kEmail, kPassword), QStringLiteral("/main"));
        }
        {
            PpanelFixture f;
            f.panel.addAccount(kEmail, kPassword);
            // Done by hand because no DialectLogin is involved. A configuration left in the cache
            // could spare the request that is looked for at the end of this block.
            CommApi::clearPanelConfigCache();
            ApiRegistry registry(f.network.get(), &f.tokens, f.appConfig.service(), nullptr, &f.site);
            AppServices s;
            s.auth = f.auth.get();
            s.tokens = &f.tokens;
            s.preferences = &f.prefs;
            s.secureStorage = &f.store;
            s.config = &f.appConfig.service();
            // Of the three blocks this one alone sets a panel registry, through which the window
            // can read the site settings.
            s.panel = &registry;
            QCOMPARE(signInThroughWindow(s, kEmail, kPassword), QStringLiteral("/main"));
            // The guest settings were read first: the PPanel CAPTCHA check ran.
            QVERIFY(!f.panel.requestsTo("/v1/common/site/config").isEmpty());
        }
        {
            SspanelFixture f;
            f.panel.addAccount(kEmail, kPassword);
            SessionCleanup cleanup{[]() -> QCoro::Task<> { co_return; }, [] {},
                                   []() -> QCoro::Task<> { co_return; }, [] {}};
            AuthService auth(&f.tokens, f.userApi.get(), &cleanup);
            AppServices s;
            s.auth = &auth;
            s.tokens = &f.tokens;
            s.preferences = &f.prefs;
            s.secureStorage = &f.store;
            s.config = &f.appConfig.service();
            QCOMPARE(signInThroughWindow(s, kEmail, kPassword), QStringLiteral("/main"));
            QVERIFY(!runTask(f.tokens.getSessionCookie()).value_or(QString()).isEmpty());
        }
    }

    void closingDuringSignInSkipsToastAndNavigation() {
        PanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        LoginRig rig(f);
        rig.state->setEmail(kEmail);
        rig.state->setPassword("wrong");
        // A QCoro task starts running when it is called, so the sign-in is already under way and
        // waiting for the panel when the state is destroyed on the next line.
        QCoro::Task<> running = rig.state->login();
        rig.state.reset();
        // Starts after the state is gone, so the closing line found below was written by the rest
        // of the coroutine. It has to reach its end without using the destroyed state, and the
        // wrong password, which would otherwise give a toast, must give none.
        LogCapture log;
        runTask(std::move(running));
        QVERIFY(rig.toasts.shown.isEmpty());
        QVERIFY(log.contains("[LoginScreen] ========== 登录流程结束 =========="));
    }
};

// The test class carries Q_OBJECT inside a .cpp file, so its generated moc code has to be included
// here, after the class, for the program to link.
TELVO_TEST(SignInTest)
#include "SignInTest.moc"
