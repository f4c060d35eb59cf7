#include "UiFakes.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "storage/SecureStorage.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/screens/account/LoginView.h"
#include "ui/screens/account/SignInViews.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/account/LanguagePickerState.h"
#include "ui/state/account/LoginState.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace {
class Toasts : public ToastSink {
public:
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown.append(text); }
    void hideToast() override {}
};
} // namespace

class SignInViewTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    MapThemeStore themeStore;
    ThemeProvider theme{themeStore};

private slots:
    void cleanup() { setCurrentAppLocale(AppLocale("zh", "CN")); }

    // The view mirrors the state, forwards the fields, and takes every text again on a locale switch.
    void loginViewFollowsStateAndLocale() {
        setCurrentAppLocale(AppLocale("en"));
        FakeNavigator navigator;
        Toasts toasts;
        LoginPorts ports;
        ports.messages = []() -> const S& { return currentMessages(); };
        LoginState state(ports, navigator, toasts);
        LoginView view(state, theme, false);
        auto* title = view.findChild<QLabel*>("login.title");
        auto* submit = view.findChild<SignInSubmitButton*>("login.submit");
        auto* email = view.findChild<TextField*>("login.email");
        QVERIFY(title && submit && email && view.findChild<TextField*>("login.password"));
        QCOMPARE(title->text(), currentMessages().loginTitle());
        QVERIFY(view.findChild<IconButton*>("login.language")->isHidden());

        email->edit()->setText("bob@example.com");
        QCOMPARE(state.email(), QStringLiteral("bob@example.com"));
        // The button with an empty password asks for both fields.
        submit->click();
        QCoreApplication::processEvents();
        QCOMPARE(toasts.shown, QStringList{currentMessages().enterEmailAndPassword()});
        view.findChild<QAbstractButton*>("login.remember")->click();
        QVERIFY(state.rememberPassword());
        view.findChild<QAbstractButton*>("login.register")->click();
        view.findChild<QAbstractButton*>("login.forgot")->click();
        QCOMPARE(navigator.pushed, (QStringList{"/register", "/forgot-password"}));

        setCurrentAppLocale(AppLocale("ar"));
        view.retranslate();
        const S& ar = currentMessages();
        QCOMPARE(title->text(), ar.loginTitle());
        QCOMPARE(submit->text(), ar.login());
        QCOMPARE(email->edit()->placeholderText(), ar.email());
        QCOMPARE(ar.layoutDirection(), Qt::RightToLeft);
    }

    // Tapping a row switches the language at once, stores it and confirms with the own name.
    void pickerSwitchesLocale() {
        SecureStorage store(dir.filePath("secure.dat"));
        ScopedInstance<SecureStorage> secureStorageScope{&store};
        LocaleProvider locale;
        runTask(locale.setLocale("zh_CN"));
        Toasts toasts;
        LanguagePickerState state(
            locale,
            [] {
                return QStringList{"zh_CN", "en", "pt_BR"};
            },
            toasts);
        QList<LanguagePickerState::Row> rows = state.rows();
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].current && !rows[1].current);
        QCOMPARE(rows[0].flagCode, QStringLiteral("cn"));
        QVERIFY(rows[2].flagCode.isEmpty());

        LanguagePickerView view(state);
        QVERIFY(view.findChild<QAbstractButton*>("language.row.en"));
        state.select("en");
        QCOMPARE(locale.localeTag(), QStringLiteral("en"));
        QCOMPARE(toasts.shown, QStringList{"English ✓"});
        QVERIFY(state.rows()[1].current);
        // The language in use again: only the toast.
        state.select("en");
        QCOMPARE(toasts.shown.size(), 2);
        QCOMPARE(locale.localeTag(), QStringLiteral("en"));
        QCoreApplication::processEvents();
        QCOMPARE(runTask(store.get("user_locale")).value_or(QString()), QStringLiteral("en"));
    }

    // A click on a language row changes the language, and the page rebuilds its rows at once: the
    // clicked row lives until its click is over, then goes.
    void languageRowOutlivesItsOwnClick() {
        LocaleProvider locale;
        runTask(locale.setLocale("zh_CN"));
        Toasts toasts;
        LanguagePickerState state(
            locale,
            [] {
                return QStringList{"zh_CN", "en"};
            },
            toasts);
        LanguagePickerView view(state);
        view.resize(400, 700);
        view.show();
        QPointer<QAbstractButton> row = view.findChild<QAbstractButton*>("language.row.en");
        QVERIFY(row);
        bool stillThere = false;
        connect(row, &QAbstractButton::clicked, this, [&] { stillThere = !row.isNull(); });
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(locale.localeTag(), QStringLiteral("en"));
        QVERIFY(stillThere);
        QVERIFY(row);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(row.isNull());
        QVERIFY(view.findChild<QAbstractButton*>("language.row.en"));
    }

    // Held for three seconds on the view's clock (never the app-wide one), the theme-mode button
    // exports the logs; a shorter press exports nothing, and a view given no clock has no long
    // press. The customer-service button is there only when offered.
    void longPressExportsLogsAndServiceEntry() {
        FakeClock clock;
        FakeClock appWide; // the newest, so the one in place app-wide
        FakeNavigator navigator;
        Toasts toasts;
        LoginPorts ports;
        ports.messages = []() -> const S& { return currentMessages(); };
        LoginState state(ports, navigator, toasts);
        MapThemeStore ownStore; // the presses cycle the mode
        ThemeProvider ownTheme{ownStore};
        LoginView view(state, ownTheme, false, &clock);
        view.resize(420, 720);
        int exports = 0;
        view.onExportLogs = [&exports] { ++exports; };
        auto* mode = view.findChild<ThemeModeButton*>("login.themeMode");
        QTest::mousePress(mode, Qt::LeftButton);
        clock.advanceMs(ThemeModeButton::longPressMs - 1);
        QTest::mouseRelease(mode, Qt::LeftButton);
        clock.advanceMs(ThemeModeButton::longPressMs);
        QCOMPARE(exports, 0);
        const auto modeBefore = ownTheme.themeMode();
        QTest::mousePress(mode, Qt::LeftButton);
        clock.advanceMs(ThemeModeButton::longPressMs);
        QCOMPARE(exports, 1);
        QTest::mouseRelease(mode, Qt::LeftButton);
        // The held press exported; it did not also switch the theme mode.
        QCOMPARE(ownTheme.themeMode(), modeBefore);
        QCOMPARE(appWide.pendingTimers(), 0);
        {
            LoginView bare(state, ownTheme, false);
            bare.onExportLogs = [&exports] { ++exports; };
            auto* held = bare.findChild<ThemeModeButton*>("login.themeMode");
            QTest::mousePress(held, Qt::LeftButton);
            QCOMPARE(appWide.pendingTimers(), 0);
            appWide.advanceMs(ThemeModeButton::longPressMs);
            QTest::mouseRelease(held, Qt::LeftButton);
            QCOMPARE(exports, 1);
        }

        auto* service = view.findChild<QAbstractButton*>("login.customerService");
        QVERIFY(service && service->isHidden());
        int opened = 0;
        view.onCustomerService = [&opened] { ++opened; };
        view.setCustomerServiceEntry(true);
        QVERIFY(!service->isHidden());
        service->click();
        QCOMPARE(opened, 1);
    }

    // A fresh install shows the system mode and moves to dark on the first tap.
    void themeModeButtonCycles() {
        ThemeModeButton button(theme, nullptr);
        QCOMPARE(button.icon(), Icon::systemMode);
        button.click();
        QCOMPARE(theme.themeMode(), std::optional<ThemeMode>(ThemeMode::dark));
        QCOMPARE(button.icon(), Icon::darkMode);
    }
};

TELVO_TEST(SignInViewTest)
#include "SignInViewTest.moc"
