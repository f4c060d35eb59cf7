#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "panel/device/DeviceReport.h"
#include "session/SubscriptionEventBus.h"
#include "ui/screens/root/DeviceBlockPage.h"
#include "ui/screens/root/RootView.h"

#include <QTest>

// The root view offscreen: the gate's screen in place, the sign-out on the bus, the reset to the gate.
class RootViewTest : public QObject {
    Q_OBJECT

    static RootPorts signedIn(bool loggedIn, int* authLogouts) {
        RootPorts ports;
        ports.isLoggedIn = [loggedIn]() -> QCoro::Task<bool> { co_return loggedIn; };
        ports.authLogout = [authLogouts]() -> QCoro::Task<> {
            ++*authLogouts;
            co_return;
        };
        ports.userLogout = []() -> QCoro::Task<> { co_return; };
        return ports;
    }
    static bool gateShows(RootView& root, const QString& route) {
        QWidget* gate = root.findChild<QWidget*>(QStringLiteral("startGate"));
        QWidget* page = gate ? gate->findChild<QWidget*>(QStringLiteral("placeholder:") + route) : nullptr;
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
        FakeClock clock;
        DeviceReport report;
        AppServices services;
        services.deviceReport = &report;
        int logouts = 0;
        RootView root(services, signedIn(false, &logouts));
        auto* gate = root.findChild<DeviceRestrictionGate*>(QStringLiteral("deviceGate"));
        QVERIFY(gate);
        QCOMPARE(gate->content(), &root.navigator());
        emit report.stateChanged(DeviceReportState{DeviceRestrictionKind::adminBlocked, {}, 0, 0});
        QVERIFY(gate->blocking());
        QVERIFY(!root.navigator().isEnabled());
        emit report.stateChanged(DeviceReportState{});
        QVERIFY(!gate->blocking());
        QVERIFY(root.navigator().isEnabled());
    }
    void gateShowsTheScreenInPlace() {
        QFETCH(bool, loggedIn);
        QFETCH(QString, route);
        FakeClock clock;
        AppServices services;
        int logouts = 0;
        RootView root(services, signedIn(loggedIn, &logouts));
        root.resize(400, 600);
        root.show();
        QCoreApplication::processEvents();
        QVERIFY(!gateShows(root, route));
        clock.advanceMs(RootState::kMinimumGateMs);
        QTRY_VERIFY(gateShows(root, route));
        QCOMPARE(root.navigator().depth(), 1); // the gate does not navigate
        QCOMPARE(root.navigator().currentRoute(), RootView::kGateRoute);
    }

    void expiredSessionOnTheBusLeavesOnlyTheSignInRoute() {
        FakeClock clock;
        SubscriptionEventBus bus;
        AppServices services;
        services.subscriptionEvents = &bus;
        int logouts = 0;
        RootView root(services, signedIn(true, &logouts));
        root.show();
        QCoro::Task<QVariant> about = root.navigator().push(QStringLiteral("/about"));
        QCOMPARE(root.navigator().depth(), 2);
        for (int i = 0; i < 3; ++i)
            bus.fire(SubscriptionEventType::tokenExpired);
        bus.fire(SubscriptionEventType::updated);
        QTRY_COMPARE(root.navigator().currentRoute(), kLoginRoute);
        QCOMPARE(root.navigator().depth(), 1);
        QCOMPARE(logouts, 1);

        QVERIFY(RootView::resetToStart());
        QCOMPARE(root.navigator().currentRoute(), RootView::kGateRoute);
    }
};

TELVO_TEST(RootViewTest)
#include "RootViewTest.moc"
