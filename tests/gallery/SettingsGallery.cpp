/*
 * Shoots the settings page, the custom rules page and the rule-set viewer over one set of rule,
 * DNS and port services, with a fake connection and a test HTTP server. The services are members,
 * so what one shot writes is still there for the next. Both rule-related tests therefore shoot the
 * empty page first and call fillRules after it, and settingsScreen takes its rules out again
 * before customRulesScreen starts. Each page builder makes a new state and a view on it, then
 * makes the view the state's parent.
 */
#include "core/FreshSecureStore.h"
#include "gallery/GalleryShot.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/SettingsFakes.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "core/ProxySettings.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/ProxyPortService.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsView.h"
#include "ui/screens/home/CustomRulesView.h"
#include "ui/state/desktop/SettingsState.h"
#include "ui/state/home/CustomRulesState.h"
#include "ui/theme/ThemeProvider.h"

#include "l10n/Localizations.h"

#include <QTest>

namespace {
// Keeps nothing: a read finds no value, and writes and removals report success. The theme
// therefore never depends on what an earlier run saved.
class NoStore : public ThemeStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};

// Shows `view` as the navigator's only page.
void showPage(Navigator& nav, const QString& route, std::function<QWidget*(Navigator&)> make) {
    // `make` is copied into the route because the parameter ends with this call, while the
    // navigator is only referenced.
    nav.addRoute(route, [&nav, make](AppServices&, const QVariant&) { return make(nav); });
    nav.replaceAll(route);
}
} // namespace

// Qt Test calls the slots in declaration order on one object, so moving or adding a test changes
// which rules the later ones start with.
class SettingsGalleryTest : public QObject {
    Q_OBJECT
    NoStore store;
    ThemeProvider theme{store};
    AppServices services;
    FakeClock clock;
    ProxyPortService ports;
    ProxySettings settings;
    CustomRulesService rules;
    DnsOverridesService dns;
    FakeConnection connection;
    ClipboardLog clipboard;
    TestHttpServer server;

    void settingsPage(Navigator& nav, bool dialog) {
        showPage(nav, "/settings", [this, dialog](Navigator& n) -> QWidget* {
            auto* state = new SettingsState({ports, settings, rules, connection, n, n.toast(), clipboard});
            auto* view = new SettingsView(*state);
            // The view takes a reference to the state, so the state is created first and then
            // handed to the view, which deletes it along with itself.
            state->setParent(view);
            // The call is queued so that the dialog opens from the event loop, after the view has
            // been returned to the navigator. With `view` as context object, the call is dropped
            // if the view is destroyed first.
            if (dialog)
                QMetaObject::invokeMethod(
                    view, [view] { view->editPort(); }, Qt::QueuedConnection);
            return view;
        });
    }

    CustomRulesView* rulesPage(Navigator& nav) {
        // Filled by the builder through a reference to this local, so the builder has to run
        // inside replaceAll, before this method returns. Otherwise the caller would get null.
        CustomRulesView* made = nullptr;
        showPage(nav, "/custom-rules", [this, &made](Navigator& n) -> QWidget* {
            auto* state = new CustomRulesState({rules, dns, connection, n, n.toast(), clock});
            auto* view = new CustomRulesView(*state);
            state->setParent(view);
            made = view;
            return view;
        });
        return made;
    }

    // Adds four local rules, a DNS host, a DNS policy and a remote rule set. The remote call must
    // report 3, the number of payload lines that initTestCase serves. A mismatch ends this helper
    // but not the test that called it.
    void fillRules() {
        runTask(rules.addStructuredRule("DOMAIN-SUFFIX", "example.com", "DIRECT"));
        runTask(rules.addStructuredRule("GEOIP", "CN", "DIRECT"));
        runTask(rules.addStructuredRule("DOMAIN-KEYWORD", "ads", "REJECT"));
        runTask(rules.addStructuredRule("IP-CIDR", "192.168.0.0/16", "PROXY"));
        runTask(dns.setHost("nas.example.com", "10.0.0.2"));
        runTask(dns.setPolicy("+.corp.example", "udp://192.0.2.1"));
        QCOMPARE(runTask(rules.addRemoteUrl(server.url("/rules.yaml"))), 3);
    }

private slots:
    void initTestCase() {
        freshSecureStore().reset();
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
        // The server has to listen before any test asks it for a URL.
        QVERIFY(server.listen());
        server.route("/rules.yaml", TestResponse::text("payload:\n  - DOMAIN-SUFFIX,google.com\n  - DOMAIN,"
                                                       "youtube.com\n  - IP-CIDR,8.8.8.0/24\n"));
    }
    void cleanupTestCase() { setCurrentAppLocale(AppLocale("en")); }

    void settingsScreen() {
        // The fake connection is switched between shots: IPv6 off for the empty page, on for the
        // configured one and the dialog.
        connection.ipv6 = false;
        galleryShoot(services, "settings-empty-rules", [this](Navigator& nav) { settingsPage(nav, false); });
        fillRules();
        runTask(settings.saveFetchSubscriptionViaProxy(true));
        connection.ipv6 = true;
        galleryShoot(services, "settings-configured", [this](Navigator& nav) { settingsPage(nav, false); });
        galleryShoot(services, "settings-port-dialog", [this](Navigator& nav) { settingsPage(nav, true); });
        // Undoes fillRules step by step, as customRulesScreen begins with an empty page. Setting
        // the local rules to an empty text stands for removing all four. The proxy setting and the
        // IPv6 flag are left on.
        runTask(rules.setLocalRules(QString()));
        runTask(rules.removeRemoteUrl(server.url("/rules.yaml")));
        runTask(dns.removeHost("nas.example.com"));
        runTask(dns.removePolicy("+.corp.example"));
    }

    void customRulesScreen() {
        galleryShoot(services, "custom-rules-empty", [this](Navigator& nav) { rulesPage(nav); });
        fillRules();
        galleryShoot(services, "custom-rules-filled", [this](Navigator& nav) {
            CustomRulesView* view = rulesPage(nav);
            // rulesPage returns only the view; the state can be found here because it was made the
            // view's child.
            auto* state = view->findChild<CustomRulesState*>();
            state->selectPolicy("DIRECT");
            state->toggleExceptionMode();
        });
        galleryShoot(services, "custom-rules-errors", [this](Navigator& nav) {
            CustomRulesView* view = rulesPage(nav);
            auto* state = view->findChild<CustomRulesState*>();
            state->selectPolicy("DIRECT");
            state->setValueText("a.com");
            state->setExceptionText("10.0");
            runTask(state->onAddEntry());
            state->setRemoteUrlText("ftp://x");
            runTask(state->onAddRemoteUrl());
        });
        galleryShoot(services, "custom-rules-type-sheet",
                     [this](Navigator& nav) { rulesPage(nav)->pickRuleType(); });
        galleryShoot(services, "custom-rules-policy-sheet",
                     [this](Navigator& nav) { rulesPage(nav)->pickPolicy(); });
    }

    void ruleSetViewer() {
        QStringList many;
        // A list this long shows the viewer under load, and none of these lines contains "long",
        // which the filtered shot searches for.
        for (int i = 0; i < 20000; ++i)
            many.append(QStringLiteral("DOMAIN-SUFFIX,host-%1.example.com,Orvane").arg(i));
        many.append(
            QStringLiteral("DOMAIN,a-very-long-rule-line-that-has-to-wrap-onto-a-second-line-in-the-list."
                           "example.com,Orvane"));
        // The list is captured by value all the way down; QStringList shares its data, so these
        // copies do not duplicate the 20,001 lines.
        const auto viewer = [this, many](Navigator& nav, const QString& query) {
            showPage(nav, "/custom-rules/rule-set", [this, many, query](Navigator& n) -> QWidget* {
                auto* state = new RuleSetViewerState(server.url("/rules.yaml"), many, n.toast(), clipboard);
                auto* view = new RuleSetViewerView(*state);
                state->setParent(view);
                state->setQuery(query);
                return view;
            });
        };
        galleryShoot(services, "rule-set-viewer", [viewer](Navigator& nav) { viewer(nav, QString()); });
        // The query is in capitals while the text is in small letters: if case is ignored, just
        // the long last line is left.
        galleryShoot(services, "rule-set-viewer-filtered", [viewer](Navigator& nav) { viewer(nav, "LONG"); });
    }
};

TELVO_TEST(SettingsGalleryTest)
#include "SettingsGallery.moc"
