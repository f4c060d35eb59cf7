/*
 * Runs the account pages as real widgets and checks what is visible in them. The settings page is
 * wired to a fake panel through the API client, the user provider and the navigator, so a click
 * travels to the panel and the refetched user comes back to the switch. The traffic page gets its
 * answers from a local function that can be held at a gate, which makes the refreshing state
 * observable. The chart is tested alone, by sending mouse events to computed positions.
 */
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/TrafficLogViews.h"
#include "ui/screens/account/UserSettingsViews.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QLabel>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("ada@example.com");

template <typename T = QWidget> T* find(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

// Visibility is asked relative to root, so the answer does not depend on whether root itself is on
// screen. A name that is not found gives false, the same as a hidden widget; tests for absence use
// find() instead.
bool visibleNamed(QWidget* root, const QString& name) {
    QWidget* w = root->findChild<QWidget*>(name);
    return w && w->isVisibleTo(root);
}
} // namespace

// Holds a panel answer back until the test opens it.
class PageGate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

class UserPagesViewTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes the language so that texts do not depend on the machine's locale.
    void init() { setCurrentAppLocale(AppLocale("en")); }

    // The page against a fake v3board panel: reminders, the bind steps, renewal; a switch writes.
    void settingsPageAgainstPanel() {
        PanelFixture f(FakePanelFamily::v3board);
        f.setPanelType(PanelType::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        // A v3board account shows the auto-renewal switch only when it has a plan, and that switch
        // is expected below.
        f.panel.account(kEmail)->user["plan_id"] = 1;
        // Starts at off, so the single click further down has to turn it on.
        f.panel.account(kEmail)->user["remind_traffic"] = 0;
        f.signIn(kEmail);
        ApiUserPorts client;
        client.api = f.api.get();
        UserProvider users(&client, f.auth.get(), &f.tokens);
        // Loads the record the switches take their values from before the page is built.
        runTask(users.fetchUserInfo());
        AppServices services;
        services.user = &users;
        services.config = &f.appConfig.service();
        Navigator nav(services);
        nav.resize(400, 900);
        UserSettingsPorts ports;
        ports.user = &users;
        ports.config = &f.appConfig.service();
        UserApi* api = f.api.get();
        ports.updateSettings = [api](Json body) { return api->updateSettings(std::move(body)); };
        ports.getTelegramBotInfo = [api] { return api->getTelegramBotInfo(); };
        ports.getSubscribe = [api] { return api->getSubscribe(); };
        UserSettingsView* view = makeUserSettingsScreen(nav, ports);
        // The factory returns the view built above instead of a new one, so the pointer held by
        // the test is the page on screen.
        nav.addRoute(QStringLiteral("/user-settings"),
                     [view](AppServices&, const QVariant&) -> QWidget* { return view; });
        nav.replaceAll(QStringLiteral("/user-settings"));
        nav.show();
        // The page loads its Telegram and subscription details asynchronously after opening; the
        // address having arrived is the sign that the checks below may run.
        QTRY_VERIFY(view->state().subscribeUrl().has_value());

        QVERIFY(visibleNamed(view, QStringLiteral("userSettings.switch.remind_expire")));
        QVERIFY(visibleNamed(view, QStringLiteral("userSettings.switch.remind_traffic")));
        // This kind belongs to PPanel accounts, so here the widget must not exist at all, which is
        // stricter than being hidden.
        QVERIFY(!find(view, QStringLiteral("userSettings.switch.login")));
        QVERIFY(visibleNamed(view, QStringLiteral("userSettings.switch.auto_renewal")));
        auto* bind = find<QAbstractButton>(view, QStringLiteral("userSettings.telegram.copyBind"));
        QVERIFY(bind);
        // The address is already loaded at this point, yet the label shows dots in its place, so
        // the token inside the address is not put on screen.
        QCOMPARE(bind->text(), QStringLiteral("/bind ..."));
        QVERIFY(find(view, QStringLiteral("userSettings.telegram.bot")));

        auto* sw = find<QAbstractButton>(view, QStringLiteral("userSettings.switch.remind_traffic"));
        QTest::mouseClick(sw, Qt::LeftButton);
        // Three steps are awaited in the order they happen: the write reaches the panel, the
        // provider holds the refetched user, and the page's switch follows it.
        QTRY_COMPARE(f.panel.requestsTo(QStringLiteral("/api/v1/user/update")).size(), 1);
        QTRY_VERIFY(users.user() && users.user()->remindTraffic);
        QTRY_VERIFY(view->state().switchValue(QStringLiteral("remind_traffic")));
    }

    // Loading, error with retry, content, and the covers over each section while refreshing.
    void trafficPageStates() {
        // The port below captures these locals by reference, so replacing the list changes the
        // next answer. They are declared before the view and therefore outlive it.
        QList<ApiResult<QList<TrafficStat>>> answers{
            ApiResult<QList<TrafficStat>>::failure(QStringLiteral("维护中"))};
        bool gated = false;
        PageGate gate;
        TrafficLogPorts ports;
        ports.getTrafficLog = [&]() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
            // The answer is read after the gate opens, so a list swapped while the request is held
            // is the one returned.
            if (gated)
                co_await qCoro(&gate, &PageGate::opened);
            co_return answers.first();
        };
        std::unique_ptr<TrafficLogView> view(makeTrafficLogScreen(ports));
        view->resize(400, 900);
        view->show();
        // No polling is needed: the first answer comes back without suspending, so the page
        // already shows the error.
        QVERIFY(visibleNamed(view.get(), QStringLiteral("trafficLog.error")));
        QCOMPARE(find<QLabel>(view.get(), QStringLiteral("trafficLog.error.text"))->text(),
                 QStringLiteral("维护中"));

        TrafficStat day;
        day.recordAt = 1'780'000'000;
        day.u = 5 * 1024 * 1024;
        day.d = 50 * 1024 * 1024;
        answers = {ApiResult<QList<TrafficStat>>::success({day})};
        QTest::mouseClick(find<QAbstractButton>(view.get(), QStringLiteral("trafficLog.retry")),
                          Qt::LeftButton);
        QTRY_VERIFY(visibleNamed(view.get(), QStringLiteral("trafficLog.chart")));
        QVERIFY(visibleNamed(view.get(), QStringLiteral("trafficLog.totals")));
        QCOMPARE(view->findChildren<QWidget*>(QStringLiteral("trafficLog.day")).size(), 1);
        QCOMPARE(find(view.get(), QStringLiteral("trafficLog.chart"))->height(), 200);

        // While a refresh runs each section is covered and the content stays; a failure keeps it.
        gated = true;
        answers = {ApiResult<QList<TrafficStat>>::failure(QStringLiteral("x"))};
        // The task runs up to the gate inside this call and is kept, so it can be completed
        // further down.
        QCoro::Task<> refreshing = view->state().refreshTrafficLog();
        QVERIFY(view->state().isRefreshing());
        // Counts the covers that are visible and not those that exist, since a cover may stay in
        // the tree while hidden.
        const auto covers = [&] {
            int n = 0;
            for (QWidget* w : view->findChildren<QWidget*>(QStringLiteral("trafficLog.refreshCover")))
                n += w->isVisibleTo(view.get()) ? 1 : 0;
            return n;
        };
        QCOMPARE(covers(), 3);
        // The request is already waiting on this signal; an emission before that point would be
        // lost and the refresh would hang.
        emit gate.opened();
        runTask(std::move(refreshing));
        QCOMPARE(covers(), 0);
        // The refresh has ended in a failure, but the chart from the earlier success remains
        // instead of the error page.
        QVERIFY(visibleNamed(view.get(), QStringLiteral("trafficLog.chart")));
    }

    // The chart keeps the group last touched until the pointer leaves; no records take no space.
    void chartTouchAndEmpty() {
        QList<TrafficStat> records;
        // Newest first and one day (86,400 s) apart. For i = 3 the time is 1,779,740,800, with 4
        // MiB up and 8 MiB down.
        for (int i = 0; i < 4; ++i) {
            TrafficStat r;
            r.recordAt = 1'780'000'000 - i * 86400;
            r.u = (i + 1) * 1024 * 1024;
            r.d = 2 * r.u;
            records.append(r);
        }
        TrafficChart chart(records);
        chart.resize(336, chart.height());
        chart.show();
        QCOMPARE(chart.height(), 200);
        const QRectF plot = chart.plotRect();
        // Gives the centre of a group, the plot being split into four equal columns. If the plot
        // were 320 wide, group 0 would be at 40 and group 3 at 280 from its left edge.
        const auto at = [&](int group) {
            return QPointF(plot.left() + plot.width() / 4 * (group + 0.5), plot.center().y()).toPoint();
        };
        QTest::mousePress(&chart, Qt::LeftButton, {}, at(0));
        QCOMPARE(chart.touchedGroup(), std::optional<int>(0));
        QTest::mouseMove(&chart, at(3));
        QCOMPARE(chart.touchedGroup(), std::optional<int>(3));
        // Five pixels left of the plot is still inside the widget's row but belongs to no group,
        // and is not rounded to group 0.
        QCOMPARE(chart.groupAt(QPointF(plot.left() - 5, plot.center().y())), std::nullopt);
        // Sent by hand, because simulated mouse moves do not take the pointer out of the widget.
        // sendEvent() delivers it synchronously, so an event on the stack is enough.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&chart, &leave);
        QCOMPARE(chart.touchedGroup(), std::nullopt);

        TrafficChart empty({});
        QCOMPARE(empty.height(), 0);
    }
};

TELVO_TEST(UserPagesViewTest)
#include "UserPagesViewTest.moc"
