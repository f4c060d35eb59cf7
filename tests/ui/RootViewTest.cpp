/*
 * Builds the real RootView offscreen over fake ports and services and checks what a user would
 * see, by finding widgets through their object names. Each test declares its clock, buses and
 * counters before the view, which therefore goes first and never outlives what it points to. The
 * fake clock holds the start gate until a test advances it, while dialogs and network answers
 * arrive through the event loop. For that reason expected changes are polled with QTRY macros, and
 * things that must not happen are checked after events have been processed.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "support/LogCapture.h"
#include "support/TestHttpServer.h"

#include "core/CoreWarningBus.h"
#include "l10n/Localizations.h"
#include "net/TimeCheckService.h"
#include "panel/device/DeviceReport.h"
#include "session/SubscriptionEventBus.h"
#include "ui/kit/Overlay.h"
#include "ui/screens/root/DeviceBlockPage.h"
#include "ui/screens/root/RootView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QTest>

// The root view offscreen: the gate's screen in place, the sign-out on the bus, the reset to the gate.
class RootViewTest : public QObject {
    Q_OBJECT

    static RootPorts signedIn(bool loggedIn, int* authLogouts) {
        // No clock is set here: the tests give it through AppServices. The counter is written
        // through the pointer, so it has to outlive the view.
        RootPorts ports;
        ports.isLoggedIn = [loggedIn]() -> QCoro::Task<bool> { co_return loggedIn; };
        ports.authLogout = [authLogouts]() -> QCoro::Task<> {
            ++*authLogouts;
            co_return;
        };
        ports.userLogout = []() -> QCoro::Task<> { co_return; };
        return ports;
    }
    // A tap on the dialog's barrier, beside the card.
    static void tapBeside(RootView& root, const QString& dialog) {
        // The barrier is named after its dialog: "update" gives "update.barrier".
        QWidget* barrier = root.findChild<QWidget*>(dialog + QStringLiteral(".barrier"));
        // A failure here leaves only this helper: the test is marked as failed, but its caller
        // runs on.
        QVERIFY(barrier);
        // The point is in the barrier's own coordinates, right at its top left corner, away from
        // the card.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
    }
    // Gives false while the gate or the page is missing, so it can be polled before either is
    // built.
    static bool gateShows(RootView& root, const QString& route) {
        QWidget* gate = root.findChild<QWidget*>(QStringLiteral("startGate"));
        QWidget* page = gate ? gate->findChild<QWidget*>(QStringLiteral("placeholder:") + route) : nullptr;
        // The main screen is built: it stands in the gate under its own name.
        if (!page && gate && route == QStringLiteral("/main"))
            page = gate->findChild<QWidget*>(QStringLiteral("main"));
        // isVisible() needs every parent shown as well, so this stays false until the root has
        // been shown.
        return page && page->isVisible();
    }

private slots:
    void gateShowsTheScreenInPlace_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("route");
        QTest::newRow("signed in") << true << "/main";
        QTest::newRow("signed out") << false << "/login";
    }
    // Every route lies under the device gate: a restriction covers the navigator, which stays alive.
    void deviceGateCoversEveryRoute() {
        // The services are declared before the root and so are destroyed after it.
        FakeClock clock;
        DeviceReport report;
        AppServices services;
        services.clock = &clock;
        services.deviceReport = &report;
        int logouts = 0;
        RootView root(services, signedIn(false, &logouts));
        auto* gate = root.findChild<DeviceRestrictionGate*>(QStringLiteral("deviceGate"));
        QVERIFY(gate);
        // The gate wraps the navigator itself, so whatever route is on top is covered with it.
        QCOMPARE(gate->content(), &root.navigator());
        // Emitting the report's own signal stands in for a server answer. The checks follow with
        // no event loop between, so the gate has to react within the emit.
        emit report.stateChanged(DeviceReportState{DeviceRestrictionKind::adminBlocked, {}, 0, 0});
        QVERIFY(gate->blocking());
        // Covering alone would leave the routes below open to the keyboard; a disabled navigator
        // takes no input.
        QVERIFY(!root.navigator().isEnabled());
        // A default state carries no restriction and must give the same navigator back.
        emit report.stateChanged(DeviceReportState{});
        QVERIFY(!gate->blocking());
        QVERIFY(root.navigator().isEnabled());
    }
    void gateShowsTheScreenInPlace() {
        QFETCH(bool, loggedIn);
        QFETCH(QString, route);
        FakeClock clock;
        AppServices services;
        services.clock = &clock;
        int logouts = 0;
        RootView root(services, signedIn(loggedIn, &logouts));
        root.resize(400, 600);
        root.show();
        // The sign-in answer is ready at once, so after this only the minimum wait on the unmoved
        // clock keeps the screen away.
        QCoreApplication::processEvents();
        QVERIFY(!gateShows(root, route));
        clock.advanceMs(RootState::kMinimumGateMs);
        QTRY_VERIFY(gateShows(root, route));
        // The screen stands inside the gate's route, so the depth stays 1 and the route name does
        // not change.
        QCOMPARE(root.navigator().depth(), 1); // the gate does not navigate
        QCOMPARE(root.navigator().currentRoute(), RootView::kGateRoute);
    }

    void expiredSessionOnTheBusLeavesOnlyTheSignInRoute() {
        FakeClock clock;
        SubscriptionEventBus bus;
        AppServices services;
        services.clock = &clock;
        services.subscriptionEvents = &bus;
        int logouts = 0;
        RootView root(services, signedIn(true, &logouts));
        root.show();
        // The depth is read straight after the call, so the route must be on the stack before the
        // push first suspends.
        QCoro::Task<QVariant> about = root.navigator().push(QStringLiteral("/about"));
        QCOMPARE(root.navigator().depth(), 2);
        // Three events in a row must lead to one sign-out, as the count below checks.
        for (int i = 0; i < 3; ++i)
            bus.fire(SubscriptionEventType::tokenExpired);
        // An event of another type must not sign out.
        bus.fire(SubscriptionEventType::updated);
        // The sign-out runs as a coroutine through the event loop, so its end is polled.
        QTRY_COMPARE(root.navigator().currentRoute(), kLoginRoute);
        QCOMPARE(root.navigator().depth(), 1);
        QCOMPARE(logouts, 1);

        // Static, so it takes no view; with a root alive it must report success and put the gate's
        // route back.
        QVERIFY(RootView::resetToStart());
        QCOMPARE(root.navigator().currentRoute(), RootView::kGateRoute);
    }

    // Neither a core warning nor the configuration notice closes on a tap beside it.
    void rootDialogsIgnoreATapBeside() {
        FakeClock clock;
        CoreWarningBus bus;
        AppServices services;
        services.clock = &clock;
        services.coreWarnings = &bus;
        int logouts = 0;
        RootPorts ports = signedIn(false, &logouts);
        // Three failed sections are the fewest that bring up the notice.
        ports.failedConfigFields = [] { return QStringList{"theme", "notices", "dns"}; };
        RootView root(services, std::move(ports));
        root.resize(400, 700);
        root.show();
        // The clock has not moved, so the notice does not wait for the gate's minimum.
        QTRY_VERIFY(root.findChild<QWidget*>("configNotice.dialog"));
        // The barrier goes by the dialog's name, which differs from the prefix of the widgets
        // inside its card.
        tapBeside(root, "configIncompatibility");
        // Gives a close that was only queued the chance to happen before the dialog is looked for.
        QCoreApplication::processEvents();
        QVERIFY(root.findChild<QWidget*>("configNotice.dialog"));
        // The button does close it, so the dialog above stayed because of where the tap fell.
        root.findChild<QAbstractButton*>("configNotice.notNow")->click();
        QTRY_VERIFY(!root.findChild<QWidget*>("configNotice.dialog"));

        bus.send({CoreWarningType::unknownCrash, Json::object()});
        QTRY_VERIFY(root.coreWarningShowing());
        // The barrier's name ends in the warning's type, so it changes with the warning sent
        // above.
        tapBeside(root, "coreWarning.unknownCrash");
        QCoreApplication::processEvents();
        QVERIFY(root.coreWarningShowing());
    }

    void twoFailedSectionsShowNoNotice() {
        FakeClock clock;
        AppServices services;
        services.clock = &clock;
        int logouts = 0;
        RootPorts ports = signedIn(false, &logouts);
        ports.failedConfigFields = [] { return QStringList{"theme", "notices"}; };
        RootView root(services, std::move(ports));
        root.show();
        // An absence cannot be polled for, so a few rounds give a wrongly queued dialog time to
        // appear.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(!root.findChild<QWidget*>("configNotice.dialog"));
    }

    // An update found at start-up is shown once, beside the gate, and only an optional one closes on
    // a tap beside it; closing it ends the wait of the notice pop-ups.
    void updateFoundAtStartShowsItsDialogOnce_data() {
        QTest::addColumn<bool>("mandatory");
        QTest::newRow("optional") << false;
        QTest::newRow("mandatory") << true;
    }
    void updateFoundAtStartShowsItsDialogOnce() {
        QFETCH(bool, mandatory);
        FakeClock clock;
        AppServices services;
        services.clock = &clock;
        int logouts = 0;
        int checks = 0;
        RootPorts ports = signedIn(true, &logouts);
        ports.checkForUpdate = [&checks, mandatory]() -> QCoro::Task<std::optional<AvailableUpdate>> {
            // Counts the calls, to show that one start asks only once.
            ++checks;
            co_return AvailableUpdate{"9.1", "faster\nfixes", mandatory, "https://h/Telvo.deb"};
        };
        // Taken before the view is built, so that lines logged during its start are caught too.
        LogCapture log;
        RootView root(services, std::move(ports));
        root.resize(400, 700);
        root.show();
        // Found before the clock moves: the update dialog does not wait for the gate.
        QTRY_VERIFY(root.findChild<QWidget*>("update.dialog"));
        // The gate goes on to its screen meanwhile.
        clock.advanceMs(RootState::kMinimumGateMs);
        QTRY_VERIFY(gateShows(root, "/main"));
        QCOMPARE(checks, 1);
        // Searched as a list, since findChild would hide a second copy.
        QCOMPARE(root.findChildren<QWidget*>("update.dialog").size(), 1);
        // The wait of the notice pop-ups must stay open as long as the dialog does.
        QVERIFY(!log.contains("[VersionService] 更新检查流程完成"));
        tapBeside(root, "update");
        if (!mandatory) {
            QTRY_VERIFY(!root.findChild<QWidget*>("update.dialog"));
            QTRY_VERIFY(log.contains("[VersionService] 更新检查流程完成"));
            return;
        }
        QCoreApplication::processEvents();
        QVERIFY(root.findChild<QWidget*>("update.dialog"));
        QVERIFY(!log.contains("[VersionService] 更新检查流程完成"));
        // The mandatory dialog never closed, so the wait is still open. It is shared through a
        // static call and is completed by hand so that it does not reach into the next row or
        // test.
        VersionService::completeUpdateCheck();
    }

    // Without any configuration the sign-in page says why signing in may fail.
    void missingConfigurationIsExplainedOnTheSignInPage_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<bool>("explained");
        QTest::newRow("signed out, no configuration") << false << true << true;
        QTest::newRow("signed out, configuration") << false << false << false;
        // Signed in, the gate shows the main screen, so the missing configuration is not
        // explained.
        QTest::newRow("signed in, no configuration") << true << true << false;
    }
    void missingConfigurationIsExplainedOnTheSignInPage() {
        QFETCH(bool, loggedIn);
        QFETCH(bool, unavailable);
        QFETCH(bool, explained);
        // Set before the view is built, so the page and the expected text use the same language.
        setCurrentAppLocale(AppLocale("en"));
        FakeClock clock;
        AppServices services;
        services.clock = &clock;
        int logouts = 0;
        RootPorts ports = signedIn(loggedIn, &logouts);
        ports.configUnavailable = [unavailable] { return unavailable; };
        RootView root(services, std::move(ports));
        root.resize(400, 700);
        root.show();
        clock.advanceMs(RootState::kMinimumGateMs);
        QTRY_VERIFY(gateShows(root, loggedIn ? "/main" : "/login"));
        // Null when no bar is showing, which is what two of the three rows expect.
        QWidget* bar = root.navigator().snackBar().current();
        QCOMPARE(bool(bar), explained);
        if (explained) {
            QStringList texts;
            // The bar may hold several labels, so the text is looked for among all of them.
            for (const QLabel* label : bar->findChildren<QLabel*>())
                texts << label->text();
            QVERIFY(texts.contains(currentMessages().configUnavailable()));
        }
    }

    // The start gate's clock check against local sites whose Date is an hour behind ends in the
    // warning dialog over the root navigator.
    void clockOffByAnHourShowsTheWarning() {
        setCurrentAppLocale(AppLocale("en"));
        FakeClock clock;
        TestHttpServer server;
        QVERIFY(server.listen());
        // An HTTP Date value: UTC, with a quoted literal GMT and the C locale, so day and month
        // names stay English on a machine set to another language. The 3,600,000 ms taken off put
        // the sites 60 minutes behind the fake clock.
        const QByteArray behind =
            QLocale::c()
                .toString(QDateTime::fromMSecsSinceEpoch(clock.nowMs() - 3600'000, Qt::UTC),
                          QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                .toLatin1();
        TimeCheckService clockCheck;
        // The default sources are dropped, so the check asks only the local server.
        clockCheck.sources.clear();
        // Two sources giving the same time, so that they agree on the offset.
        for (const QString& path : {QStringLiteral("/a"), QStringLiteral("/b")}) {
            server.route(path, TestResponse::text("").header("Date", behind));
            clockCheck.sources << server.url(path);
        }
        AppServices services;
        services.clock = &clock;
        services.clockCheck = &clockCheck;
        int logouts = 0;
        RootView root(services, signedIn(false, &logouts));
        root.resize(400, 700);
        root.show();
        // The answers come over a real local connection, so the dialog is polled for. The fake
        // clock stays where it is, and the warning does not wait for the gate.
        QTRY_VERIFY(root.findChild<QWidget*>("clockSkew"));
        QWidget* dialog = root.findChild<QWidget*>("clockSkew");
        const auto label = [dialog](const char* name) {
            return dialog->findChild<QLabel*>(QString::fromLatin1(name));
        };
        const S& t = currentMessages();
        QStringList texts;
        for (const QLabel* l : dialog->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(t.systemTimeAbnormal()));
        // The sentence in bold, what it may cause as two bullets, the grey hint, one button.
        QVERIFY(label("coreWarning.explanation"));
        // The sites are behind the app's clock, so the text has to say that the clock is ahead.
        QVERIFY(label("coreWarning.explanation")->text().contains(t.clockAhead()));
        QVERIFY(label("coreWarning.explanation")->font().weight() >= QFont::Bold);
        QCOMPARE(label("coreWarning.heading")->text(), t.thisMayCause());
        // Each bullet in a column of its own, so a wrapped line hangs under its text.
        QStringList steps;
        for (int i = 0; i < 2; ++i) {
            const QByteArray name = "coreWarning.step." + QByteArray::number(i);
            QLabel* marker = label(name + ".marker");
            QLabel* text = label(name);
            // Checked before use, as the lookup gives null for a missing label; the name is
            // printed to tell which one.
            QVERIFY2(marker && text, name);
            QCOMPARE(marker->text(), QStringLiteral("•"));
            QVERIFY(text->wordWrap());
            // Both are mapped into the dialog, as positions relative to different parents could
            // not be compared.
            const QRect mark(marker->mapTo(dialog, QPoint(0, 0)), marker->size());
            const QRect body(text->mapTo(dialog, QPoint(0, 0)), text->size());
            // QRect::right() is the last column inside: a marker at x 20, 8 wide, ends at 27, so
            // its text must start at 28 or later. Right to left, the sides swap.
            QVERIFY(dialog->isRightToLeft() ? body.right() < mark.left() : body.left() > mark.right());
            steps << text->text();
        }
        QCOMPARE(steps, QStringList({t.someNodesMayFail(), t.networkAuthFailures()}));
        QCOMPARE(label("coreWarning.footnote")->text(), t.calibrateTimeHint());
        // This warning offers no action, only the button that dismisses it.
        QVERIFY(!dialog->findChild<QWidget*>("coreWarning.action"));
        QVERIFY(clockCheck.warned());

        // A tap beside it leaves it open; its button closes it.
        auto* barrier = root.findChild<QWidget*>("clockSkew.barrier");
        QVERIFY(barrier);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
        // The barrier stands for the whole dialog, as it is what the tap hit.
        QVERIFY(root.findChild<QWidget*>("clockSkew.barrier"));
        auto* dismiss = dialog->findChild<QAbstractButton*>("coreWarning.dismiss");
        QVERIFY(dismiss);
        QCOMPARE(dismiss->text(), t.gotIt());
        dismiss->click();
        // The dialog is deleted on its way out, so the pointers into it must not be used after the
        // click; the barrier is looked up afresh instead.
        QTRY_VERIFY(!root.findChild<QWidget*>("clockSkew.barrier"));
    }
};

TELVO_TEST(RootViewTest)
#include "RootViewTest.moc"
