/*
 * Tests the register, forgot-password and change-password screens' states, mostly with real panel
 * clients talking to fake panels. A fixture brings up a panel with its network and token services,
 * and AccountRig turns these into the ports a state asks for. A test fills in the form, runs the
 * state's coroutines to their end and checks what the user saw (toasts, routes), what reached the
 * panel and whether the user is signed in. Tests of the form rules alone may use hand-made ports
 * that count calls. Countdowns run on a FakeClock that the test moves forward itself.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/PpanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "panel/CommApi.h"
#include "ui/state/account/PasswordStates.h"
#include "ui/state/account/RegisterState.h"

#include <QTest>

namespace {
// With the suffix "example.com" chosen, typing just "newcomer" has to give this same address;
// several tests rely on that.
const QString kEmail = QStringLiteral("newcomer@example.com");
// Thirteen characters, so it passes both the minimum of six and the minimum of eight, and a test
// that uses it is decided by something else.
const QString kPassword = QStringLiteral("long-enough-1");

// The expected texts come from the English messages directly, and the ports hand the same ones to
// the screens, so the result does not hang on the app's current locale.
const S& english() {
    return messagesForAppLocale(AppLocale(QStringLiteral("en")));
}

// Keeps the texts in order and drops their kind. Hiding a toast removes nothing, so a test can
// compare the whole history and would notice an extra message.
class Toasts : public ToastSink {
public:
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown.append(text); }
    void hideToast() override {}
};

// Picks the answers of the isPpanel and isSspanelMetron ports; tokenStyle is the case where both
// say no.
enum class Dialect { tokenStyle, ppanel, sspanel };

// The screens' ports over the real panel clients of whichever fixture is up.
struct AccountRig {
    // The rig owns none of the services it points to: the fixture, or an AuthService made in the
    // test, must be declared before it and so outlive it.
    NetworkService* network;
    TokenService* tokens;
    const AppConfigService* config;
    AuthService* auth;
    Dialect dialect;
    // Set by the PPanel tests after the rig is built. That is early enough, because the ports read
    // it through the rig at the time of the call.
    PpanelSiteConfig* site = nullptr; // the PPanel clients' site settings
    FakeNavigator navigator;
    Toasts toasts;
    QStringList sspanelSuffixes;
    int dialogs = 0;
    int signOuts = 0;
    // Unlike the other settings, this one is copied when the ports are made, so it must be set
    // before openRegister, registerPorts or forgotPorts is called. Left null, the screen gets no
    // clock.
    Clock* clock = nullptr; // the screens' clock

    AccountRig(NetworkService* n, TokenService* t, const AppConfigService& c, AuthService* a, Dialect d)
        : network(n), tokens(t), config(&c), auth(a), dialect(d) {
        // The cache belongs to the class, not to one client, so a configuration read by an earlier
        // test could otherwise be served to this one.
        CommApi::clearPanelConfigCache();
    }

    // The lambdas capture the rig itself, so it must stay in place for as long as a state made
    // from these ports is in use.
    RegisterPorts registerPorts() {
        RegisterPorts p;
        p.isSspanelMetron = [this] { return dialect == Dialect::sspanel; };
        p.isPpanel = [this] { return dialect == Dialect::ppanel; };
        p.panelConfig = [this] { return CommApi(network, tokens, *config, site).getPanelConfig(); };
        p.sspanelSuffixes = [this] { return sspanelSuffixes; };
        p.sendCode = [this](QString email, QString scene) -> QCoro::Task<ApiResult<bool>> {
            // The lambda is a coroutine, so this client and the two strings live in its frame
            // until the send is over.
            CommApi api(network, tokens, *config, site);
            co_return co_await api.sendEmailCode(email, scene);
        };
        p.registerAccount = [this](RegisterRequest r) {
            return auth->registerAccount(r.email, r.password, r.emailCode, r.inviteCode, r.username);
        };
        p.apiBaseUrl = [] { return QStringLiteral("https://api.example.com"); };
        p.messages = []() -> const S& { return english(); };
        p.clock = clock;
        return p;
    }
    ForgotPasswordPorts forgotPorts() {
        ForgotPasswordPorts p;
        p.isPpanel = [this] { return dialect == Dialect::ppanel; };
        p.resetUnavailable = [this] { return dialect == Dialect::sspanel; };
        p.panelConfig = [this] { return CommApi(network, tokens, *config, site).getPanelConfig(); };
        // The function is copied out of a port set that is thrown away at once; it holds just the
        // rig's pointer, so it stays usable. Both screens thus send codes the same way and differ
        // in the scene they pass.
        p.sendCode = registerPorts().sendCode;
        p.resetPassword = [this](QString e, QString c, QString pw) { return auth->resetPassword(e, c, pw); };
        p.isLoggedIn = [this] { return tokens->isLoggedIn(); };
        p.apiBaseUrl = [] { return QStringLiteral("https://api.example.com"); };
        p.messages = []() -> const S& { return english(); };
        p.clock = clock;
        return p;
    }
    // The client is captured by reference and has to outlive the state that gets these ports.
    ChangePasswordPorts changePorts(UserApi& api) {
        ChangePasswordPorts p;
        p.changePassword = [&api](QString n, QString o) { return api.changePassword(n, o); };
        p.showSuccessDialog = [this]() -> QCoro::Task<> {
            ++dialogs;
            co_return;
        };
        // Counts the call and then really logs out, so a test can check both that the screen asked
        // for it and that the session is gone.
        p.signOut = [this]() -> QCoro::Task<> {
            ++signOuts;
            co_await auth->logout();
        };
        p.messages = []() -> const S& { return english(); };
        return p;
    }
    // Returns the screen with its configuration already loaded, so whatever the panel is to
    // answer, and the clock, must be set up before this call.
    std::unique_ptr<RegisterState> openRegister() {
        auto state = std::make_unique<RegisterState>(registerPorts(), navigator, toasts);
        runTask(state->loadPanelConfig());
        return state;
    }
};

// A guest configuration of a token-style panel, as real servers send it.
TestResponse guestConfig(const Json& data) {
    // The string made by dump() lives to the end of the whole expression, long enough for its
    // bytes to be copied into the response.
    return TestResponse::json(Json{{"data", data}}.dump().c_str());
}

// Leaves the e-mail code, invite code and name as they were, so a test sets those separately when
// it needs them.
void fill(RegisterState& s, const QString& email, const QString& password, const QString& confirm) {
    s.setEmail(email);
    s.setPassword(password);
    s.setConfirmPassword(confirm);
}
} // namespace

// QTest keeps column values as QVariant, and this makes the enum usable there. It has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Dialect)

class AccountFormsTest : public QObject {
    Q_OBJECT
private slots:
    // The register checks run in their order and stop at the first that fails; nothing is sent.
    void registerChecksInOrder_data() {
        // A row that breaks two rules shows which is checked first. Read together, the rows give
        // this order: empty fields, e-mail form, matching passwords, length, closed registration,
        // CAPTCHA, invite code, e-mail code.
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        // Words that the test looks for in the string; an empty one means an open registration
        // with nothing more required.
        QTest::addColumn<QString>("config"); // flags of the panel configuration
        QTest::addColumn<QString>("expected");
        const S& s = english();
        const QString ok = kPassword;
        QTest::newRow("empty confirmation") << Dialect::tokenStyle << kEmail << ok << ""
                                            << "" << s.fillAllFields();
        QTest::newRow("blank e-mail") << Dialect::ppanel << "   " << ok << ok << "" << s.fillAllFields();
        QTest::newRow("no @") << Dialect::tokenStyle << "newcomer" << ok << ok << "" << s.enterValidEmail();
        // Three characters are also too short on this panel, yet the message is the one about the
        // mismatch.
        QTest::newRow("mismatch before length") << Dialect::tokenStyle << kEmail << "abc"
                                                << "abd"
                                                << "" << s.passwordsDoNotMatch();
        QTest::newRow("five characters") << Dialect::ppanel << kEmail << "abcde"
                                         << "abcde"
                                         << "" << s.passwordMin6();
        // Six characters are enough here, which can be seen just because the next check, the
        // closed registration, is the one that answers.
        QTest::newRow("six pass on PPanel") << Dialect::ppanel << kEmail << "abcdef"
                                            << "abcdef"
                                            << "closed" << s.registrationDisabledOnPanel();
        // Seven characters would pass PPanel's minimum of six but miss this panel's eight.
        QTest::newRow("token style wants eight") << Dialect::tokenStyle << kEmail << "abcdefg"
                                                 << "abcdefg"
                                                 << "" << s.passwordMin8();
        QTest::newRow("closed before captcha")
            << Dialect::ppanel << kEmail << ok << ok << "closed captcha" << s.registrationDisabledOnPanel();
        QTest::newRow("captcha") << Dialect::ppanel << kEmail << ok << ok << "captcha invite"
                                 << s.captchaRequired("https://panel.example.com");
        QTest::newRow("invite") << Dialect::tokenStyle << kEmail << ok << ok << "invite code"
                                << s.enterInviteCode();
        QTest::newRow("code") << Dialect::sspanel << kEmail << ok << ok << "code" << s.fillEmailCode();
    }
    void registerChecksInOrder() {
        QFETCH(Dialect, dialect);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, config);
        QFETCH(QString, expected);
        PanelConfig c;
        // Open unless the row says "closed"; the other three flags are off unless their word is
        // present.
        c.isRegister = !config.contains("closed");
        c.registerVerify = config.contains("captcha");
        c.isInviteForce = config.contains("invite");
        c.isEmailVerify = config.contains("code");
        c.appUrl = QStringLiteral("panel.example.com");
        int sent = 0;
        FakeNavigator navigator;
        Toasts toasts;
        // Ports made by hand, with no panel behind them, so that a registration which slipped
        // through would show up in the counter.
        RegisterPorts p;
        p.isPpanel = [dialect] { return dialect == Dialect::ppanel; };
        p.isSspanelMetron = [dialect] { return dialect == Dialect::sspanel; };
        // The e-mail code flag is given through this port as well as in the configuration, since
        // the SSPanel row needs it.
        p.sspanelEmailVerify = [c] { return c.isEmailVerify; };
        p.panelConfig = [c]() -> QCoro::Task<ApiResult<PanelConfig>> {
            co_return ApiResult<PanelConfig>::success(c);
        };
        p.registerAccount = [&sent](RegisterRequest) -> QCoro::Task<AuthResult> {
            ++sent;
            co_return AuthResult::ok();
        };
        p.messages = []() -> const S& { return english(); };
        RegisterState state(p, navigator, toasts);
        runTask(state.loadPanelConfig());
        fill(state, email, password, confirm);
        runTask(state.submit());
        // Comparing the whole list also proves that the checks stopped: a second failing rule
        // would have added another text.
        QCOMPARE(toasts.shown, QStringList{expected});
        QCOMPARE(sent, 0);
        QVERIFY(navigator.replaced.isEmpty());
    }

    // Token style: the guest configuration without "is_register" or "verify_code_interval" keeps
    // registration open with a 60-second countdown; the registration signs the user in.
    void registersOnTokenPanel() {
        FakeClock clock;
        PanelFixture f;
        f.panel.script("GET", "/api/v1/guest/comm/config",
                       guestConfig({{"is_email_verify", 1},
                                    {"is_invite_force", 0},
                                    {"email_whitelist_suffix", {"example.com", "example.org"}}}));
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        rig.clock = &clock;
        auto state = rig.openRegister();
        QVERIFY(!state->isLoadingConfig());
        QVERIFY(state->emailCodeRequired());
        // The first suffix of the panel's list is chosen without the user doing anything.
        QCOMPARE(state->selectedSuffix().value_or(QString()), QStringLiteral("example.com"));
        state->setEmail("  newcomer ");
        QCOMPARE(state->fullEmail(), kEmail);
        runTask(state->sendCode());
        QCOMPARE(rig.toasts.shown, QStringList{english().verificationCodeSent()});
        QCOMPARE(f.lastBody("/api/v1/passport/comm/sendEmailVerify").value("email", ""),
                 kEmail.toStdString());
        QCOMPARE(state->countdown(), 60);
        QVERIFY(!state->canSendCode());
        // A tap during the countdown sends nothing.
        runTask(state->sendCode());
        QCOMPARE(f.panel.requestsTo("/api/v1/passport/comm/sendEmailVerify").size(), 1);
        // 60 - 59 leaves 1, so the button is still blocked; one more second brings it to 0 and
        // frees it.
        clock.advanceSeconds(59);
        QCOMPARE(state->countdown(), 1);
        clock.advanceSeconds(1);
        QCOMPARE(state->countdown(), 0);
        QVERIFY(state->canSendCode());
        // The countdown ends its own ticking at 0 and leaves no timer behind.
        QCOMPARE(clock.pendingTimers(), 0);

        // Its own "@" keeps the e-mail as typed, whatever suffix is chosen.
        state->selectSuffix("example.org");
        // The e-mail loses its leading blank, but the password keeps its trailing one, since a
        // blank may be part of it. Both password fields carry the blank, or the check for a
        // mismatch would stop the form.
        fill(*state, " " + kEmail, kPassword + " ", kPassword + " ");
        state->setEmailCode(f.panel.emailCode);
        runTask(state->submit());
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
        const Json body = f.lastBody("/api/v1/passport/auth/register");
        QCOMPARE(body.value("email", ""), kEmail.toStdString());
        QCOMPARE(body.value("password", ""), (kPassword + " ").toStdString());
        // There was no separate login: the registration's answer alone left a stored session.
        QVERIFY(runTask(f.tokens.isLoggedIn()));
        QVERIFY(!state->isLoading());
    }

    // A CAPTCHA in the guest configuration (v2board's is_recaptcha, Xboard's is_captcha): the
    // panel refuses the code request and the registration without its token, so both send the
    // user to the web site and nothing is sent.
    void tokenPanelCaptcha_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::newRow("v2board") << FakePanelFamily::v2board;
        QTest::newRow("Xboard") << FakePanelFamily::xboard;
    }
    void tokenPanelCaptcha() {
        QFETCH(FakePanelFamily, family);
        PanelFixture f;
        f.panel.setFamily(family);
        f.panel.captcha = true;
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        auto state = rig.openRegister();
        // The address shown is the fake panel's own, not the one the rig's apiBaseUrl port
        // returns.
        const QString site = english().captchaRequired(f.panel.baseUrl());
        // The form is filled in correctly, so the CAPTCHA is all that can stop the two attempts
        // below.
        fill(*state, kEmail, kPassword, kPassword);
        runTask(state->sendCode());
        runTask(state->submit());
        // One text for the code request and one for the registration.
        QCOMPARE(rig.toasts.shown, QStringList({site, site}));
        QVERIFY(f.panel.requestsTo("/api/v1/passport/comm/sendEmailVerify").isEmpty());
        QVERIFY(f.panel.requestsTo("/api/v1/passport/auth/register").isEmpty());
        QVERIFY(!runTask(f.tokens.isLoggedIn()));
    }

    // The countdown's length: the panel's interval, 60 when negative, none for 0.
    void countdownLengths_data() {
        QTest::addColumn<int>("interval"); // 1000: absent
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << 1000 << 60;
        QTest::newRow("negative") << -5 << 60;
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
    }
    void countdownLengths() {
        QFETCH(int, interval);
        QFETCH(int, expected);
        FakeClock clock;
        PanelFixture f;
        Json config = {{"is_email_verify", 1}};
        // The key is left out altogether for the "absent" row, which is not the same as sending
        // some default.
        if (interval != 1000)
            config["verify_code_interval"] = interval;
        f.panel.script("GET", "/api/v1/guest/comm/config", guestConfig(config));
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        rig.clock = &clock;
        auto state = rig.openRegister();
        state->setEmail(kEmail);
        runTask(state->sendCode());
        QCOMPARE(state->countdown(), expected);
        // With an interval of 0 the code can be asked for again straight away.
        QCOMPARE(state->canSendCode(), expected == 0);
        clock.advanceSeconds(1);
        // A second later 60 shows 59 and 1 shows 0; the row that began at 0 stays there and does
        // not go to -1.
        QCOMPARE(state->countdown(), qMax(0, expected - 1));
        // Closing the screen during a countdown cancels its next tick.
        state.reset();
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // The countdown runs on the clock the screen was given, never on the app-wide one; a screen
    // given none shows no countdown (the code can be asked for again at once).
    void countdownFollowsTheGivenClock_data() {
        QTest::addColumn<bool>("forgot");
        QTest::addColumn<bool>("given");
        QTest::newRow("register") << false << true;
        QTest::newRow("forgot password") << true << true;
        QTest::newRow("register, no clock") << false << false;
        QTest::newRow("forgot password, no clock") << true << false;
    }
    void countdownFollowsTheGivenClock() {
        QFETCH(bool, forgot);
        QFETCH(bool, given);
        PanelFixture f;
        f.panel.addAccount(kEmail, "old-password");
        // Two clocks that the test moves separately, so it can tell which of them the countdown
        // follows.
        FakeClock screens;
        FakeClock appWide; // the newest, so the one in place app-wide
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        rig.clock = given ? &screens : nullptr;
        // One of the two is filled, depending on the row; the lambdas below hide which, so the
        // checks are written once.
        std::unique_ptr<RegisterState> reg;
        std::unique_ptr<ForgotPasswordState> reset;
        if (forgot)
            reset = std::make_unique<ForgotPasswordState>(rig.forgotPorts(), rig.navigator, rig.toasts);
        else
            reg = rig.openRegister();
        const auto countdown = [&] { return forgot ? reset->countdown() : reg->countdown(); };
        const auto canSend = [&] { return forgot ? reset->canSendCode() : reg->canSendCode(); };
        if (forgot) {
            reset->setEmail(kEmail);
            runTask(reset->sendCode());
        } else {
            reg->setEmail(kEmail);
            runTask(reg->sendCode());
        }
        QCOMPARE(rig.toasts.shown.last(), english().verificationCodeSent());
        // Holds for all four rows: even a screen without a clock of its own must not fall back to
        // the app-wide one.
        QCOMPARE(appWide.pendingTimers(), 0);
        if (!given) {
            QCOMPARE(countdown(), 0);
            QVERIFY(canSend());
            // The remaining checks need a running countdown, which a screen without a clock does
            // not have.
            return;
        }
        QCOMPARE(countdown(), 60);
        // A full minute on the wrong clock must change nothing; the same minute on the right one
        // ends the countdown.
        appWide.advanceSeconds(60);
        QCOMPARE(countdown(), 60);
        screens.advanceSeconds(60);
        QCOMPARE(countdown(), 0);
        QVERIFY(canSend());
    }

    void sendCodeFailureStartsNoCountdown() {
        FakeClock clock;
        PanelFixture f;
        // The script replaces the panel's normal answer on this route with a refusal.
        f.panel.script("POST", "/api/v1/passport/comm/sendEmailVerify",
                       TestResponse::json(R"({"message":"发送频繁"})", 400));
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        rig.clock = &clock;
        auto state = rig.openRegister();
        state->setEmail(kEmail);
        runTask(state->sendCode());
        QCOMPARE(rig.toasts.shown.size(), 1);
        // The wording of the failure is left open; what matters is that one text came and that it
        // is not the one for success.
        QVERIFY(rig.toasts.shown.first() != english().verificationCodeSent());
        QCOMPARE(state->countdown(), 0);
        QVERIFY(state->canSendCode());
        // Guest settings without "is_register" keep registration open.
        QVERIFY(state->panelConfig() && state->panelConfig()->isRegister);
    }

    // PPanel: the e-mail code of type 1, a clamped interval of 0 (usable again at once), and a
    // registration that signs in with the returned token.
    void registersOnPpanel() {
        PpanelFixture f;
        // The site settings are edited before the screen opens, because openRegister reads them.
        f.panel.siteConfig["auth"]["email"]["enable_verify"] = true;
        f.panel.siteConfig["verify_code"]["verify_code_interval"] = -5;
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::ppanel);
        rig.site = &f.site;
        auto state = rig.openRegister();
        QVERIFY(state->emailCodeRequired());
        QVERIFY(!state->showsNameField());
        state->setEmail(kEmail);
        runTask(state->sendCode());
        QCOMPARE(f.lastBody("/v1/common/send_code").value("type", 0), 1);
        QCOMPARE(state->countdown(), 0);
        QVERIFY(state->canSendCode());
        // Six characters are enough on this panel, where the token-style one asks for eight.
        fill(*state, kEmail, "sixsix", "sixsix");
        state->setEmailCode(f.panel.emailCode);
        runTask(state->submit());
        // The one toast is from sending the code; a refused registration would have added another.
        // On failure all the texts are printed, which tells why.
        QVERIFY2(rig.toasts.shown.size() == 1, qPrintable(rig.toasts.shown.join("|")));
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
        QVERIFY(f.panel.account(kEmail));
    }

    // SSPanel-Metron: the remote register settings, the name field, the panel's own code route,
    // and a registration that keeps the session cookie.
    void registersOnSspanel() {
        FakeClock clock;
        SspanelFixture f;
        f.panel.emailVerify = true;
        // Four steps that do nothing, for an AuthService that expects a cleanup to call. Declared
        // before the service, which keeps its address.
        SessionCleanup cleanup{[]() -> QCoro::Task<> { co_return; }, [] {},
                               []() -> QCoro::Task<> { co_return; }, [] {}};
        // Built over the fixture's own user client, and before the rig that points to it.
        AuthService auth(&f.tokens, f.userApi.get(), &cleanup);
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), &auth, Dialect::sspanel);
        rig.clock = &clock;
        auto state = rig.openRegister();
        QVERIFY(state->showsNameField());
        // Nothing is known yet: the rig's list is still empty when the screen opens.
        QVERIFY(state->emailSuffixes().isEmpty());
        // The remote settings arrive after opening: the deferred refresh shows the suffixes.
        rig.sspanelSuffixes = {"example.com"};
        // Moves the clock exactly as far as the deferred refresh waits. The refresh asks the
        // suffix port again, which reads the rig's list as it is now.
        clock.advanceMs(RegisterState::sspanelRefreshMs);
        QCOMPARE(state->selectedSuffix().value_or(QString()), QStringLiteral("example.com"));
        state->setEmail("newcomer");
        runTask(state->sendCode());
        QCOMPARE(rig.toasts.shown, QStringList{english().verificationCodeSent()});
        // The typed "newcomer" went out as the full address, so the late suffix is used for
        // sending and not just shown.
        QCOMPARE(f.formValue("/auth/send", "email"), kEmail);
        fill(*state, "newcomer", kPassword, kPassword);
        state->setEmailCode(f.panel.emailCode);
        runTask(state->submit());
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
        // An empty name goes as none, so the part before "@" names the account.
        QCOMPARE(f.formValue("/auth/register", "name"), QStringLiteral("newcomer"));
        // This panel's session is a cookie, so a stored cookie is the proof of being signed in.
        QVERIFY(!runTask(f.tokens.getSessionCookie()).value_or(QString()).isEmpty());
    }

    void forgotPasswordChecks_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        const S& s = english();
        // A single blank counts as no e-mail at all, not as a malformed one.
        QTest::newRow("no e-mail") << " "
                                   << "secret"
                                   << "1" << s.enterEmailAddress();
        QTest::newRow("no @") << "alice"
                              << "secret"
                              << "1" << s.enterValidEmail();
        QTest::newRow("no password") << kEmail << ""
                                     << "1" << s.enterNewPassword();
        // The minimum is six here although the panel is token style, where registering takes
        // eight.
        QTest::newRow("five characters") << kEmail << "abcde"
                                         << "1" << s.passwordMin6();
        // The password has just the six characters it needs, so the check gets as far as the code,
        // and two blanks count as none.
        QTest::newRow("blank code") << kEmail << "abcdef"
                                    << "  " << s.enterVerificationCode();
    }
    void forgotPasswordChecks() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        PanelFixture f;
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        ForgotPasswordState state(rig.forgotPorts(), rig.navigator, rig.toasts);
        state.setEmail(email);
        state.setNewPassword(password);
        state.setCode(code);
        runTask(state.submit());
        QCOMPARE(rig.toasts.shown, QStringList{expected});
        // Covers the whole life of the screen: neither opening it nor the refused submit sent
        // anything to the panel.
        QVERIFY(f.panel.server().requests().isEmpty());
    }

    // Token style: code, 60-second countdown, reset, then the sign-in screen.
    void resetsOnTokenPanel() {
        FakeClock clock;
        PanelFixture f;
        f.panel.addAccount(kEmail, "old-password");
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        rig.clock = &clock;
        // Held by pointer so that the test can close the screen at a moment it chooses, near the
        // end.
        auto state = std::make_unique<ForgotPasswordState>(rig.forgotPorts(), rig.navigator, rig.toasts);
        state->setEmail(" " + kEmail);
        runTask(state->sendCode());
        QCOMPARE(state->countdown(), 60);
        clock.advanceSeconds(60);
        QCOMPARE(state->countdown(), 0);
        state->setNewPassword("abcdef");
        // The blanks around a pasted code are cut before it is sent; the request body below has
        // the bare code.
        state->setCode(" " + f.panel.emailCode + " ");
        runTask(state->submit());
        QCOMPARE(rig.toasts.shown.last(), english().passwordResetSuccess());
        // A reset does not sign the user in on this panel, so the way leads to the sign-in screen
        // and not to "/main".
        QCOMPARE(rig.navigator.replaced, QStringList{"/login"});
        const Json body = f.lastBody("/api/v1/passport/auth/forget");
        QCOMPARE(body.value("email_code", ""), f.panel.emailCode.toStdString());
        // A second send starts a countdown that leaving the screen stops.
        runTask(state->sendCode());
        QVERIFY(clock.pendingTimers() > 0);
        state.reset();
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // PPanel: the reset code of type 2, the CAPTCHA refusal, and a reset whose token signs in.
    void resetsOnPpanel() {
        PpanelFixture f;
        f.panel.addAccount(kEmail, "old-password");
        // Concerns the reset itself: the code below is still sent, and the refusal comes at
        // submit.
        f.panel.siteConfig["verify"]["enable_reset_password_verify"] = true;
        f.panel.siteConfig["site"]["host"] = "panel.example.com";
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::ppanel);
        rig.site = &f.site;
        ForgotPasswordState state(rig.forgotPorts(), rig.navigator, rig.toasts);
        state.setEmail(kEmail);
        runTask(state.sendCode());
        QCOMPARE(f.lastBody("/v1/common/send_code").value("type", 0), 2);
        state.setNewPassword("abcdef");
        state.setCode(f.panel.emailCode);
        runTask(state.submit());
        QCOMPARE(rig.toasts.shown.last(), english().captchaRequired("https://panel.example.com"));
        QVERIFY(f.panel.requestsTo("/v1/auth/reset").isEmpty());
        // A refusal has to end the loading state too, or the form would stay blocked.
        QVERIFY(!state.isLoading());

        f.panel.siteConfig["verify"]["enable_reset_password_verify"] = false;
        // The configuration read for the first submit is cached, so without this the second one
        // could still see the old setting.
        CommApi::clearPanelConfigCache();
        // Nothing is typed again: the refused attempt left the e-mail, password and code in place,
        // and the code was not used up.
        runTask(state.submit());
        // PPanel returns a token with the reset, so the user goes straight in instead of to
        // "/login".
        QCOMPARE(rig.navigator.replaced, QStringList{"/main"});
        QCOMPARE(f.panel.account(kEmail)->password, QStringLiteral("abcdef"));
    }

    // SSPanel-Metron has no reset route: the screen says so instead of failing silently.
    void resetUnavailableOnSspanel() {
        SspanelFixture f;
        AuthService auth(&f.tokens, f.userApi.get());
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), &auth, Dialect::sspanel);
        ForgotPasswordState state(rig.forgotPorts(), rig.navigator, rig.toasts);
        state.setEmail(kEmail);
        runTask(state.sendCode());
        state.setNewPassword("abcdef");
        state.setCode("123456");
        runTask(state.submit());
        // Two copies of the text: one for asking for the code, one for the submit.
        QCOMPARE(rig.toasts.shown, QStringList(2, english().resetUnavailableOnPanel()));
        QVERIFY(f.panel.server().requests().isEmpty());
    }

    void changePasswordValidity_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("confirm");
        // Two separate answers: whether the form can be sent, and whether an error is shown under
        // the confirmation.
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("mismatch");
        QTest::newRow("seven characters") << "old"
                                          << "1234567"
                                          << "1234567" << false << false;
        QTest::newRow("eight characters") << "old"
                                          << "12345678"
                                          << "12345678" << true << false;
        // Not valid yet, but no error either: a user who has not reached the second field is not
        // told that it differs.
        QTest::newRow("empty confirmation") << "old"
                                            << "12345678"
                                            << "" << false << false;
        QTest::newRow("mismatch") << "old"
                                  << "12345678"
                                  << "12345679" << false << true;
        QTest::newRow("no current") << ""
                                    << "12345678"
                                    << "12345678" << false << false;
        // Repeating the current password is accepted by the form; nothing here compares the two.
        QTest::newRow("same as current") << "12345678"
                                         << "12345678"
                                         << "12345678" << true << false;
    }
    void changePasswordValidity() {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, confirm);
        QFETCH(bool, valid);
        QFETCH(bool, mismatch);
        FakeNavigator navigator;
        Toasts toasts;
        int sent = 0;
        ChangePasswordPorts p;
        // Refuses with an empty text, so the screen has to find words of its own.
        p.changePassword = [&sent](QString, QString) -> QCoro::Task<ApiResult<bool>> {
            ++sent;
            co_return ApiResult<bool>::failure(QString());
        };
        p.messages = []() -> const S& { return english(); };
        ChangePasswordState state(p, navigator, toasts);
        state.setCurrentPassword(current);
        state.setNewPassword(next);
        state.setConfirmPassword(confirm);
        QCOMPARE(state.isFormValid(), valid);
        QCOMPARE(state.confirmError(), mismatch ? english().passwordsDoNotMatch() : QString());
        runTask(state.submit());
        // An invalid form makes no call and shows no toast either, as the next check confirms.
        QCOMPARE(sent, valid ? 1 : 0);
        // A panel answer without a text gives the screen's own failure text.
        QCOMPARE(toasts.shown, valid ? QStringList{english().changePasswordFailed()} : QStringList());
    }

    // A change against the token-style panel: the dialog, then the local sign-out and "/login".
    void changesPasswordAndSignsOut() {
        PanelFixture f;
        f.panel.addAccount(kEmail, "old-password");
        // Changing a password needs a session, so the user signs in before the screen opens.
        f.signIn(kEmail);
        AccountRig rig(f.network.get(), &f.tokens, f.appConfig.service(), f.auth.get(), Dialect::tokenStyle);
        ChangePasswordState state(rig.changePorts(*f.api), rig.navigator, rig.toasts);
        // The form itself is valid, so this attempt reaches the panel, and it is the panel that
        // refuses it.
        state.setCurrentPassword("wrong-password");
        state.setNewPassword("new-password");
        state.setConfirmPassword("new-password");
        runTask(state.submit());
        QCOMPARE(rig.toasts.shown.size(), 1);
        QCOMPARE(rig.dialogs, 0);
        // The new password survives the refusal, so just the current one is entered again for the
        // second attempt.
        QCOMPARE(state.newPassword(), QStringLiteral("new-password"));

        state.setCurrentPassword("old-password");
        runTask(state.submit());
        QCOMPARE(rig.dialogs, 1);
        QCOMPARE(rig.signOuts, 1);
        QCOMPARE(rig.navigator.replaced, QStringList{"/login"});
        // The sign-out was a real one: the token service no longer holds a session.
        QVERIFY(!runTask(f.tokens.isLoggedIn()));
        // Read from the panel's own account, so the change is known to have arrived there.
        QCOMPARE(f.panel.account(kEmail)->password, QStringLiteral("new-password"));
        QVERIFY(!state.isLoading());
    }
};

// Registers the class under its own name, which is also what the "-class" option compares with.
TELVO_TEST(AccountFormsTest)
#include "AccountFormsTest.moc"
