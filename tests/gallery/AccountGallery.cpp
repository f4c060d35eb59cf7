/*
 * Builds the register, forgot-password and change-password pages on ports made of lambdas, brings
 * each page to one state and hands it to galleryShoot, which builds it afresh for every variant.
 * Each open function adds a route whose builder makes the state and its view, runs the shot's
 * set-up on the state and returns the view; replaceAll then opens that route. Requests either
 * answer at once or wait on one shared event that is not set here, and countdowns read one shared
 * clock that is not moved, so a page stays as its set-up left it. One test measures geometry
 * instead: the register form's submit button in six locales.
 */
#include "base/Async.h"
#include "base/PendingEvent.h"
#include "gallery/GalleryShot.h"
#include "shell/AppServices.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/PasswordViews.h"
#include "ui/state/account/PasswordStates.h"
#include "ui/state/account/RegisterState.h"
#include "ui/theme/ThemeProvider.h"

#include <QScrollArea>
#include <QTest>
#include <QTimer>

namespace {
const QString kEmail = QStringLiteral("alice@example.com");
} // namespace

// The register, forgot-password and change-password screens in their settled states.
class AccountGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;
    NullThemeStore store;
    // Declared after store because it is constructed from it, and members are initialised in
    // declaration order.
    ThemeProvider theme{store};
    // Never fires: a request awaiting it stays busy until the gallery ends.
    PendingEvent never;
    // Never moved: holds every countdown where the shot was taken.
    FakeClock clock;

    // Turns the wait into a task that the port coroutines can await. In a port that awaits it
    // every time, the co_return below the await is not reached while the gallery runs; it only
    // gives the coroutine a valid result.
    QCoro::Task<> untilNever() { co_await never.wait(); }

    // The register screen over panel settings that arrive at once (or never, for the spinner).
    void openRegister(Navigator& nav, std::optional<PanelConfig> config, bool sspanel,
                      const std::function<void(RegisterState&)>& setUp) {
        // config, sspanel and setUp are captured by value because the navigator keeps the builder
        // after this function's arguments are gone. nav is captured by reference, as the route
        // belongs to it.
        nav.addRoute(QStringLiteral("/register"),
                     [this, &nav, config, sspanel, setUp](AppServices&, const QVariant&) -> QWidget* {
                         RegisterPorts ports;
                         ports.isSspanelMetron = [sspanel] { return sspanel; };
                         // A suspended coroutine lambda reads its captures through the closure,
                         // not from a copy of its own, so the closure has to stay alive while the
                         // request waits. That is why config is captured in the port itself and
                         // the ports are moved into the state. The value_or only keeps the return
                         // valid for an empty optional, since that path waits first.
                         ports.panelConfig = [this, config]() -> QCoro::Task<ApiResult<PanelConfig>> {
                             if (!config)
                                 co_await untilNever();
                             co_return ApiResult<PanelConfig>::success(config.value_or(PanelConfig()));
                         };
                         // Answers at once, which register-countdown relies on: the state gets
                         // straight past the request to what follows a sent code.
                         ports.sendCode = [](QString, QString) -> QCoro::Task<ApiResult<bool>> {
                             co_return ApiResult<bool>::success(true);
                         };
                         // Does not answer, so a form that gets as far as this request stays busy
                         // for the picture.
                         ports.registerAccount = [this](RegisterRequest) -> QCoro::Task<AuthResult> {
                             co_await untilNever();
                             co_return AuthResult::ok();
                         };
                         // Looks the messages up on each call instead of holding one set, because
                         // the locale changes between the variants.
                         ports.messages = []() -> const S& { return currentMessages(); };
                         // The address of a fixture member, which outlives the navigators and
                         // pages made during a shot.
                         ports.clock = &clock;
                         auto* state = new RegisterState(std::move(ports), nav, nav.toast());
                         auto* view = new RegisterView(*state, theme, true);
                         // The state is made first because the view takes a reference to it, and
                         // then becomes the view's child, so that removing the page deletes both.
                         // Children are deleted by a base class destructor, after RegisterView's
                         // own destructor has run, so the reference holds until then.
                         state->setParent(view);
                         startDetached(QStringLiteral("[Gallery] "),
                                       [state] { return state->loadPanelConfig(); });
                         // Lets queued parts of the load run before the set-up fills in or submits
                         // the form, so that the set-up works on a state that has its panel
                         // settings. With an empty config the load is still waiting here, and the
                         // set-up runs all the same.
                         QCoreApplication::processEvents();
                         setUp(*state);
                         return view;
                     });
        nav.replaceAll(QStringLiteral("/register"));
    }

    // Works like openRegister without the loading step: there are no panel settings to fetch, so
    // the set-up runs on the fresh state straight away. Sending a code succeeds at once, while
    // resetting the password waits without end.
    void openForgot(Navigator& nav, const std::function<void(ForgotPasswordState&)>& setUp) {
        nav.addRoute(QStringLiteral("/forgot-password"),
                     [this, &nav, setUp](AppServices&, const QVariant&) -> QWidget* {
                         ForgotPasswordPorts ports;
                         ports.sendCode = [](QString, QString) -> QCoro::Task<ApiResult<bool>> {
                             co_return ApiResult<bool>::success(true);
                         };
                         ports.resetPassword = [this](QString, QString, QString) -> QCoro::Task<AuthResult> {
                             co_await untilNever();
                             co_return AuthResult::ok();
                         };
                         ports.messages = []() -> const S& { return currentMessages(); };
                         ports.clock = &clock;
                         auto* state = new ForgotPasswordState(std::move(ports), nav, nav.toast());
                         auto* view = new ForgotPasswordView(*state, theme, true);
                         state->setParent(view);
                         setUp(*state);
                         return view;
                     });
        nav.replaceAll(QStringLiteral("/forgot-password"));
    }

    // succeeds picks the outcome of a submit. True answers at once, so the state can go on to its
    // success dialog; false leaves the request open, which gives the busy picture. The shots that
    // start no submit pass false, and for them the value makes no difference.
    void openChange(Navigator& nav, bool succeeds, const std::function<void(ChangePasswordState&)>& setUp) {
        nav.addRoute(QStringLiteral("/change-password"),
                     [this, &nav, succeeds, setUp](AppServices&, const QVariant&) -> QWidget* {
                         ChangePasswordPorts ports;
                         ports.changePassword = [this, succeeds](QString,
                                                                 QString) -> QCoro::Task<ApiResult<bool>> {
                             if (!succeeds)
                                 co_await untilNever();
                             co_return ApiResult<bool>::success(true);
                         };
                         ports.messages = []() -> const S& { return currentMessages(); };
                         ports.showSuccessDialog = [this, &nav]() -> QCoro::Task<> {
                             QWidget* dialog = makePasswordChangedDialog(currentMessages(), [] {});
                             // The task ends when the dialog closes. Its result is awaited only
                             // for that moment, and the value is dropped.
                             QCoro::Task<QVariant> shown = nav.presentDialog(dialog);
                             const QVariant closed = co_await std::move(shown);
                             Q_UNUSED(closed);
                         };
                         auto* state = new ChangePasswordState(std::move(ports), nav, nav.toast());
                         auto* view = new ChangePasswordView(*state);
                         state->setParent(view);
                         setUp(*state);
                         return view;
                     });
        nav.replaceAll(QStringLiteral("/change-password"));
    }

    void shoot(const QString& name, const std::function<void(Navigator&)>& build) {
        galleryShoot(services, name, build);
    }

    // Starts a state's coroutine method, such as &RegisterState::submit, without waiting for its
    // end. Waiting would hang the set-up on the requests that stay open. The state is captured by
    // reference, so it has to outlive the call; the page owns it.
    template <typename State> static void start(State& state, QCoro::Task<> (State::*action)()) {
        startDetached(QStringLiteral("[Gallery] "), [&state, action] { return (state.*action)(); });
    }

private slots:
    void registerScreen() {
        PanelConfig plain;
        PanelConfig strict;
        // With these settings the form has a code field, an invite field and a list of two email
        // domains. The plain config keeps the defaults.
        strict.isEmailVerify = true;
        strict.isInviteForce = true;
        strict.emailWhitelist = {QStringLiteral("example.com"), QStringLiteral("example.org")};
        const auto fillIn = [](RegisterState& s) {
            // Only the part before the @ is set, as the strict config brings the domains in its
            // whitelist. The error shot runs on the plain config and sets the full address.
            s.setEmail(QStringLiteral("alice"));
            s.setPassword(QStringLiteral("secret-1"));
            s.setConfirmPassword(QStringLiteral("secret-1"));
            s.setInviteCode(QStringLiteral("WELCOME"));
        };
        // No config and no sspanel: the settings request stays open, so the page is caught while
        // it loads.
        shoot(QStringLiteral("register-loading"),
              [&](Navigator& nav) { openRegister(nav, std::nullopt, false, [](RegisterState&) {}); });
        shoot(QStringLiteral("register-empty"),
              [&](Navigator& nav) { openRegister(nav, plain, false, [](RegisterState&) {}); });
        shoot(QStringLiteral("register-filled"),
              [&](Navigator& nav) { openRegister(nav, strict, false, fillIn); });
        // The config is missing here as in register-loading. The two shots differ only in what
        // isSspanelMetron answers.
        shoot(QStringLiteral("register-sspanel"),
              [&](Navigator& nav) { openRegister(nav, std::nullopt, true, [](RegisterState&) {}); });
        shoot(QStringLiteral("register-error"), [&](Navigator& nav) {
            openRegister(nav, plain, false, [](RegisterState& s) {
                s.setEmail(kEmail);
                s.setPassword(QStringLiteral("secret-1"));
                // secret-1 against secret-2 gives the form a mismatch to report. The picture
                // depends on submit stopping there, because the register port would leave the page
                // busy instead.
                s.setConfirmPassword(QStringLiteral("secret-2"));
                start(s, &RegisterState::submit);
            });
        });
        shoot(QStringLiteral("register-busy"), [&](Navigator& nav) {
            openRegister(nav, strict, false, [&](RegisterState& s) {
                fillIn(s);
                // The strict config asks for email verification, so the code is filled in too;
                // submit needs a complete form to reach the request that stays open.
                s.setEmailCode(QStringLiteral("123456"));
                start(s, &RegisterState::submit);
            });
        });
        shoot(QStringLiteral("register-countdown"), [&](Navigator& nav) {
            openRegister(nav, strict, false, [&](RegisterState& s) {
                fillIn(s);
                // The code request succeeds at once and the clock stands still, so the countdown
                // shows the same value in each variant.
                start(s, &RegisterState::sendCode);
            });
        });
    }

    // The fullest form (name, code, invite) keeps its submit button in view in a 700 px window,
    // whatever the locale's font and texts.
    void registerSubmitInView() {
        PanelConfig strict;
        strict.isEmailVerify = true;
        strict.isInviteForce = true;
        for (const char* locale : {"en", "zh_CN", "ru", "vi", "ar", "fa"}) {
            // Set before the page is built, because the messages and the layout direction are read
            // from the current locale.
            setCurrentAppLocale(AppLocale::fromTag(QString::fromLatin1(locale)));
            Navigator nav(services);
            nav.setLayoutDirection(currentMessages().layoutDirection());
            nav.resize(400, 700);
            openRegister(nav, strict, true, [](RegisterState&) {});
            nav.show();
            // Several passes, because one layout pass can post another, and a button measured too
            // early would give a position that is not final.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            auto* submit = nav.findChild<QWidget*>(QStringLiteral("register.submit"));
            auto* scroll = nav.findChild<QScrollArea*>(QStringLiteral("register.scroll"));
            QVERIFY(submit && scroll && submit->isVisible());
            // The button's rectangle in viewport coordinates, so the scroll position counts. The
            // whole button has to fit: in a viewport 700 high, a button 40 high with its top at
            // 670 would end at 709 and fail.
            const QRect shown(submit->mapTo(scroll->viewport(), QPoint(0, 0)), submit->size());
            QVERIFY2(scroll->viewport()->rect().contains(shown),
                     qPrintable(QStringLiteral("%1: submit at %2..%3, view ends at %4")
                                    .arg(QLatin1String(locale))
                                    .arg(shown.top())
                                    .arg(shown.bottom())
                                    .arg(scroll->viewport()->height())));
        }
        // The locale is global, and the loop leaves it at fa, its last entry. English is put back
        // for whatever runs next.
        setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("en")));
    }

    void forgotPasswordScreen() {
        const auto fillIn = [](ForgotPasswordState& s) {
            s.setEmail(kEmail);
            s.setNewPassword(QStringLiteral("secret-1"));
            s.setCode(QStringLiteral("123456"));
        };
        shoot(QStringLiteral("forgot-empty"),
              [&](Navigator& nav) { openForgot(nav, [](ForgotPasswordState&) {}); });
        shoot(QStringLiteral("forgot-filled"), [&](Navigator& nav) { openForgot(nav, fillIn); });
        shoot(QStringLiteral("forgot-error"), [&](Navigator& nav) {
            openForgot(nav, [](ForgotPasswordState& s) {
                s.setEmail(kEmail);
                // A password of three characters. The picture depends on submit refusing it, since
                // the reset port would otherwise keep the page busy.
                s.setNewPassword(QStringLiteral("abc"));
                start(s, &ForgotPasswordState::submit);
            });
        });
        shoot(QStringLiteral("forgot-busy"), [&](Navigator& nav) {
            openForgot(nav, [&](ForgotPasswordState& s) {
                fillIn(s);
                start(s, &ForgotPasswordState::submit);
            });
        });
        shoot(QStringLiteral("forgot-countdown"), [&](Navigator& nav) {
            openForgot(nav, [](ForgotPasswordState& s) {
                // Sending a code is tried with the email alone; the password and code fields stay
                // empty in this picture.
                s.setEmail(kEmail);
                start(s, &ForgotPasswordState::sendCode);
            });
        });
    }

    void changePasswordScreen() {
        FakeClock clock; // holds every countdown where the shot was taken
        const auto fillIn = [](ChangePasswordState& s) {
            s.setCurrentPassword(QStringLiteral("old-secret"));
            s.setNewPassword(QStringLiteral("new-secret-1"));
            s.setConfirmPassword(QStringLiteral("new-secret-1"));
        };
        shoot(QStringLiteral("change-password-empty"),
              [&](Navigator& nav) { openChange(nav, false, [](ChangePasswordState&) {}); });
        shoot(QStringLiteral("change-password-filled"),
              [&](Navigator& nav) { openChange(nav, false, fillIn); });
        shoot(QStringLiteral("change-password-error"), [&](Navigator& nav) {
            openChange(nav, false, [](ChangePasswordState& s) {
                s.setCurrentPassword(QStringLiteral("old-secret"));
                s.setNewPassword(QStringLiteral("new-secret-1"));
                // new-secret differs from new-secret-1. No submit is started, unlike in the other
                // error shots, so the mismatch has to show from the field values alone.
                s.setConfirmPassword(QStringLiteral("new-secret"));
            });
        });
        shoot(QStringLiteral("change-password-success"), [&](Navigator& nav) {
            openChange(nav, true, [&](ChangePasswordState& s) {
                // The zero timer fires in the event passes that galleryShotFaults runs after the
                // build, when replaceAll has returned. With the state as its context object, the
                // timer is dropped if the page goes away first.
                fillIn(s);
                // Once the page is in place, so the dialog opens over it.
                QTimer::singleShot(0, &s, [&s] { start(s, &ChangePasswordState::submit); });
            });
        });
        shoot(QStringLiteral("change-password-busy"), [&](Navigator& nav) {
            openChange(nav, false, [&](ChangePasswordState& s) {
                fillIn(s);
                start(s, &ChangePasswordState::submit);
            });
        });
    }
};

TELVO_TEST(AccountGalleryTest)
#include "AccountGallery.moc"
