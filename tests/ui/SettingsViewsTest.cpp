/*
 * Clicks and types through the settings, custom rules and rule set screens as real widgets inside
 * a Navigator, then checks the route, the row texts and the toast. Each test builds its own
 * Navigator, and open() puts one screen on it. The shared animation clock is set to manual once
 * for the whole class, so sheets and dialogs finish opening only when a test jumps the clock to
 * the end. Views read their state by reference and the states use services local to the test, so
 * the order of declaration matters throughout.
 */
#include "core/FreshSecureStore.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/SettingsFakes.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include "core/ProxySettings.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/LogService.h"
#include "l10n/Localizations.h"
#include "platform/ToolRunner.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/LogExportToast.h"
#include "ui/screens/desktop/SettingsRow.h"
#include "ui/screens/desktop/SettingsView.h"
#include "ui/screens/home/CustomRulesView.h"
#include "ui/state/desktop/SettingsState.h"
#include "ui/state/home/CustomRulesState.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

namespace {
// The type counts as well as the name: a widget with the right name but another class is a miss. A
// miss is logged by name, which tells a renamed widget from a wrong value in the test output.
template <typename T = QWidget> T* find(QWidget* root, const QString& name) {
    T* w = root->findChild<T*>(name);
    if (!w)
        qWarning("no widget %s", qPrintable(name));
    return w;
}

// Joins the texts of all labels in the toast with spaces. With no toast up the result is empty,
// which is what the "screen closed" row expects.
QString toastText(Navigator& nav) {
    QWidget* toast = nav.toast().current();
    if (!toast)
        return {};
    QStringList texts;
    for (QLabel* l : toast->findChildren<QLabel*>())
        texts.append(l->text());
    // What a user reads: without the marks that only steer line breaks and direction.
    QString text = texts.join(' ');
    // This category holds marks such as the zero-width space U+200B and the left-to-right mark
    // U+200E. A path with such marks looks the same on screen but would not compare equal.
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Format; });
    return text;
}
} // namespace

class SettingsViewsTest : public QObject {
    Q_OBJECT
    AppServices services;

    // The route keeps a copy of make, but the lambdas passed in capture the test's locals by
    // reference, so those locals must live as long as the route can be built.
    template <typename Make> void open(Navigator& nav, const QString& route, Make make) {
        nav.addRoute(route, [&nav, make](AppServices&, const QVariant&) -> QWidget* { return make(nav); });
        nav.replaceAll(route);
        nav.resize(400, 700);
        nav.show();
        // On the manual clock the opening transition would otherwise stay at its start.
        AnimationClock::shared().jumpToEnd();
    }

private slots:
    void initTestCase() { AnimationClock::shared().setManual(true); }
    void init() {
        freshSecureStore().reset();
        setCurrentAppLocale(AppLocale("en"));
    }

    // A log export ends in a toast over the screen that asked, in the user's language: where it
    // was saved, or why not. The real export without a running log service says so.
    void logExportOutcomeIsShown_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        using O = LogExportOutcome;
        // A path under the home directory is shortened to "~", while the next row's path outside
        // it is shown in full.
        QTest::newRow("saved") << int(O::saved) << QString() << QDir::homePath() + "/Downloads/app_export.txt"
                               << "Log exported to ~/Downloads/app_export.txt";
        QTest::newRow("saved elsewhere") << int(O::saved) << QString() << "/srv/app_export.txt"
                                         << "Log exported to /srv/app_export.txt";
        QTest::newRow("cancelled") << int(O::cancelled) << QString() << QString() << "Log export cancelled";
        QTest::newRow("failed") << int(O::failed) << "decode error" << QString()
                                << "Export failed: decode error";
        QTest::newRow("no file") << int(O::noLogFile) << QString() << QString() << "No log file available";
        QTest::newRow("screen closed") << int(O::screenClosed) << QString() << QString() << QString();
    }
    void logExportOutcomeIsShown() {
        QFETCH(int, outcome);
        QFETCH(QString, detail);
        QFETCH(QString, path);
        QFETCH(QString, shown);
        Navigator nav(services);
        QWidget* screen = nullptr;
        // The page is built while open() runs, and that is when screen gets its value, so it must
        // not be used earlier.
        open(nav, "/about", [&](Navigator&) -> QWidget* { return screen = new QWidget; });
        ScreenLogExportUi ui;
        ui.showOutcome(screen, {LogExportOutcome(outcome), detail, path});
        QCOMPARE(toastText(nav), shown);

        setCurrentAppLocale(AppLocale("zh", "CN"));
        // Constructed but not started, so the real export has to stop with the "not ready" answer.
        // The language was changed just before, which shows that the text is chosen when the toast
        // is made.
        LogService notStarted(*Clock::instance(), *ToolRunner::instance());
        runTask(LogExport::exportLogs(screen, notStarted, ui, true));
        QCOMPARE(toastText(nav), QStringLiteral("日志服务未就绪"));
    }

    // The dialog stays open on a refused port and closes on a good one; the page shows the new port.
    void portDialog() {
        ProxyPortService ports;
        ProxySettings settings;
        CustomRulesService rules;
        FakeConnection connection;
        ClipboardLog clipboard;
        // Declared after the services on purpose: locals are destroyed in reverse order, so the
        // page and its state go while the services they refer to still exist.
        Navigator nav(services);
        open(nav, "/settings", [&](Navigator& n) -> QWidget* {
            auto* state = new SettingsState({ports, settings, rules, connection, n, n.toast(), clipboard});
            auto* view = new SettingsView(*state);
            // The view owns the state, so both go with the page. Qt deletes children in the base
            // destructor, after the view's own destructor has run, so the view never outlives the
            // state it refers to.
            state->setParent(view);
            return view;
        });
        QTest::mouseClick(find(&nav, "settings.port"), Qt::LeftButton);
        AnimationClock::shared().jumpToEnd();
        QCOMPARE(nav.currentRoute(), QStringLiteral("settings.portDialog"));
        auto* field = find<TextField>(&nav, "settings.portDialog.field");
        QCOMPARE(field->text(), QString::number(ports.mixedPort()));
        // Digits only.
        field->edit()->clear();
        // The letter is dropped and 1023 remains, one below the lowest accepted port, so the same
        // text then serves as the refused one.
        QTest::keyClicks(field->edit(), "10a23");
        QCOMPARE(field->text(), QStringLiteral("1023"));
        QTest::mouseClick(find(&nav, "settings.portDialog.button1"), Qt::LeftButton);
        QCOMPARE(nav.currentRoute(), QStringLiteral("settings.portDialog"));
        QCOMPARE(toastText(nav), QStringLiteral("Invalid port"));

        const int port = standin::freePort();
        field->setText(QString::number(port));
        // Return must submit just as the button does.
        QTest::keyClick(field->edit(), Qt::Key_Return);
        // Polled, because the dialog closes from a coroutine that may finish after the key press
        // returns.
        QTRY_COMPARE(nav.currentRoute(), QStringLiteral("/settings"));
        // Both rows are derived from the port, so both must be refreshed after the change.
        QCOMPARE(find<SettingsRow>(&nav, "settings.port")->subtitle(),
                 QStringLiteral("Current port: %1").arg(port));
        QCOMPARE(find<SettingsRow>(&nav, "settings.copyAddress")->subtitle(),
                 QStringLiteral("127.0.0.1:%1").arg(port));
        QCOMPARE(toastText(nav), QStringLiteral("Saved"));

        QTest::mouseClick(find(&nav, "settings.copyAddress"), Qt::LeftButton);
        QCOMPARE(clipboard.texts, QStringList{QStringLiteral("127.0.0.1:%1").arg(port)});
    }

    // Rules typed into the editor appear as rows; a delete tap removes them; the debounce holds
    // the reconnect until 500 ms after the last change.
    void customRulesEditor() {
        // Time moves only through advanceMs, so the debounce can be checked to the millisecond.
        FakeClock clock;
        CustomRulesService rules;
        DnsOverridesService dns;
        FakeConnection connection;
        connection.running = true;
        Navigator nav(services);
        open(nav, "/custom-rules", [&](Navigator& n) -> QWidget* {
            auto* state = new CustomRulesState({rules, dns, connection, n, n.toast(), clock});
            auto* view = new CustomRulesView(*state);
            state->setParent(view);
            return view;
        });
        // The exception field belongs to the DIRECT policy: it is hidden at first and appears once
        // DIRECT is chosen below. isVisibleTo asks about the field within the navigator, whether
        // or not the window itself is on screen.
        QVERIFY(!find(&nav, "customRules.exception")->isVisibleTo(&nav));
        QTest::mouseClick(find(&nav, "customRules.policy"), Qt::LeftButton);
        AnimationClock::shared().jumpToEnd();
        QCOMPARE(nav.currentRoute(), QStringLiteral("customRules.policySheet"));
        QTest::mouseClick(find(&nav, "customRules.policySheet.DIRECT"), Qt::LeftButton);
        QTRY_COMPARE(nav.currentRoute(), QStringLiteral("/custom-rules"));
        QVERIFY(find(&nav, "customRules.exception")->isVisibleTo(&nav));

        auto* value = find<TextField>(&nav, "customRules.value");
        QTest::keyClicks(value->edit(), "example.com");
        // The address typed here becomes a DNS host entry next to the rule, which is why a host
        // row is expected too.
        QTest::keyClicks(find<TextField>(&nav, "customRules.exception")->edit(), "10.0.0.2");
        QTest::mouseClick(find(&nav, "customRules.add"), Qt::LeftButton);
        // Uses findChild directly because the line is polled: find() would log a warning on each
        // try before the row exists.
        QTRY_VERIFY(nav.findChild<QWidget*>("customRules.local.0"));
        QCOMPARE(rules.localRuleLines(), QStringList{"DOMAIN-SUFFIX,example.com,DIRECT"});
        QVERIFY(nav.findChild<QWidget*>("customRules.host.0"));
        QVERIFY(value->text().isEmpty());
        QCOMPARE(toastText(nav), QStringLiteral("Added"));

        // The rule was added at 0 ms and is deleted at 300 ms, which starts the wait again. At 799
        // ms only 499 ms have passed since the delete, so nothing happens yet; at 800 ms the
        // reconnect comes. Without the restart it would have come at 500 ms.
        clock.advanceMs(300);
        QCOMPARE(connection.reconnects, 0);
        QTest::mouseClick(find(&nav, "customRules.local.0.delete"), Qt::LeftButton);
        QTRY_VERIFY(rules.localRuleLines().isEmpty());
        // Deleting the rule must take its host entry with it, or the address would go on applying
        // without a rule.
        QVERIFY(dns.hosts().isEmpty());
        clock.advanceMs(499);
        QCOMPARE(connection.reconnects, 0);
        clock.advanceMs(1);
        // Two changes, one reconnect.
        QCOMPARE(connection.reconnects, 1);
    }

    // The search narrows the list and the count line; copy takes every line.
    void viewerFilter() {
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines.append(QStringLiteral("DOMAIN-SUFFIX,site%1.example,Orvane").arg(i));
        ClipboardLog clipboard;
        Navigator nav(services);
        // The count label is compared as it is, without the stripping done in toastText, so its
        // plain text must stay the same in a right-to-left layout.
        nav.setLayoutDirection(Qt::RightToLeft);
        open(nav, "/custom-rules/rule-set", [&](Navigator& n) -> QWidget* {
            auto* state = new RuleSetViewerState("https://rules.example/a.yaml", lines, n.toast(), clipboard);
            auto* view = new RuleSetViewerView(*state);
            state->setParent(view);
            return view;
        });
        auto* list = find<QListView>(&nav, "ruleSet.list");
        QCOMPARE(list->model()->rowCount(), 5000);
        QCOMPARE(find<QLabel>(&nav, "ruleSet.count")->text(), QStringLiteral("5000 / 5000 rules"));
        // Typed in capitals against lower-case lines, so the match must ignore case. "site" pins
        // the digits to the start of the number: site142 doesn't match. That leaves 1 + 10 + 100 =
        // 111 lines.
        QTest::keyClicks(find<TextField>(&nav, "ruleSet.search")->edit(), "SITE42");
        QCOMPARE(list->model()->rowCount(), 111); // 42, 420-429, 4200-4299
        QCOMPARE(find<QLabel>(&nav, "ruleSet.count")->text(), QStringLiteral("111 / 5000 rules"));
        QTest::mouseClick(find(&nav, "ruleSet.copy"), Qt::LeftButton);
        // 5000 lines joined without a final line break hold 4999 breaks. Copying only the filtered
        // lines would give 110.
        QCOMPARE(clipboard.texts.last().count('\n'), 4999);
        QVERIFY(toastText(nav).startsWith(QStringLiteral("Copied"))); // the kit shortens a long toast
    }
};

TELVO_TEST(SettingsViewsTest)
#include "SettingsViewsTest.moc"
