/*
 * Drives the custom rules page's state object the way the page does: set the fields, run the async
 * handler, then look at the stored rules, DNS overrides, errors and toasts. The rules and DNS
 * services are real and sit on a test secure store, while connection, navigator, toasts and clock
 * are fakes. Rule changes made while connected also start a delayed reconnect, which is why the
 * timing tests move the fake clock by hand. A second class checks the read-only viewer that lists
 * a remote rule set. Adding remote sets goes through a real local HTTP server.
 */
#include "UiFakes.h"
#include "core/FreshSecureStore.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/SettingsFakes.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "l10n/Localizations.h"
#include "ui/state/home/CustomRulesState.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Pairs = QList<std::pair<QString, QString>>;

// The order of the members matters. The state is built from those above it, so it comes last: they
// exist when it is created and are still there when its destructor runs, which may call for a
// reconnect.
struct RulesFixture {
    FakeClock clock;
    CustomRulesService rules;
    DnsOverridesService dns;
    FakeConnection connection;
    FakeNavigator navigator;
    ToastLog toasts;
    // Held by pointer so that a test can destroy the state early, as leaving the page does, and
    // then still ask the fakes what happened.
    std::unique_ptr<CustomRulesState> state = std::make_unique<CustomRulesState>(
        CustomRulesState::Ports{rules, dns, connection, navigator, toasts, clock});
    CustomRulesState& s() { return *state; }
    // Fills in the entry form and submits it. A rejected entry shows up in the state's error
    // fields, not in a return value, so callers check those.
    void add(const QString& type, const QString& value, const QString& policy, const QString& exception = {},
             bool dnsMode = false) {
        s().selectType(type);
        s().selectPolicy(policy);
        // The state offers a toggle, not a setter, and keeps its mode from one add to the next.
        // Toggling only on a difference makes the helper work in whatever mode the previous call
        // left.
        if (dnsMode != (s().exceptionMode() == CustomRulesState::ExceptionMode::dns))
            s().toggleExceptionMode();
        s().setValueText(value);
        s().setExceptionText(exception);
        runTask(s().onAddEntry());
    }
};
} // namespace

class CustomRulesStateTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. Without the reset, rules
    // saved by one row would be loaded by the next and shift the indexes used for removal.
    void init() {
        freshSecureStore().reset();
        setCurrentAppLocale(AppLocale("en"));
    }

    void dnsServers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("system") << "system" << true;
        // A scheme alone is not a server; something has to follow it.
        QTest::newRow("bare dhcp") << "dhcp://" << false;
        QTest::newRow("dhcp interface") << "dhcp://en0" << true;
        QTest::newRow("bare udp") << "udp://" << false;
        QTest::newRow("udp host") << "udp://1" << true;
        QTest::newRow("bare quic") << "quic://" << false;
        QTest::newRow("http one letter") << "http://a" << true;
        QTest::newRow("bare https") << "https://" << false;
        // There is text after the scheme, but it is a path and the host is empty. Checking merely
        // for a non-empty rest would let this through.
        QTest::newRow("https path only") << "https:///dns-query" << false;
        QTest::newRow("https host") << "https://a" << true;
        // Schemes are compared without regard to case.
        QTest::newRow("scheme in capitals") << "TLS://dns.example" << true;
        QTest::newRow("bracketed v6 with port") << "[::1]:53" << true;
        // Brackets may stand without a port, but what follows them must be a colon and a port, as
        // the next row shows.
        QTest::newRow("bracketed v6") << "[::1]" << true;
        QTest::newRow("junk after bracket") << "[::1]x" << false;
        QTest::newRow("no closing bracket") << "[::1" << false;
        QTest::newRow("v4 with port") << "1.1.1.1:53" << true;
        QTest::newRow("v4 with letters as port") << "1.1.1.1:abc" << false;
        // Digits are not enough for a port: 70000 lies above the limit of 65535.
        QTest::newRow("v4 port out of range") << "1.1.1.1:70000" << false;
        // Some address parsers accept fewer than four parts; this check must not.
        QTest::newRow("short v4") << "8.8.8" << false;
        // Without brackets the colons belong to the address, so the last group must not be taken
        // for a port.
        QTest::newRow("v6") << "2001:db8::1" << true;
        QTest::newRow("blank") << "  " << false;
        QTest::newRow("host name") << "dns.example" << false;
    }
    void dnsServers() {
        QFETCH(QString, text);
        QTEST(CustomRulesState::isValidDnsServer(text), "valid");
    }

    void ruleLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("policy");
        // A line may leave out its policy, in which case it is shown as Proxy.
        QTest::newRow("country, no policy") << "GEOIP,CN"
                                            << "GEOIP"
                                            << "CN"
                                            << "Country/Region"
                                            << "Proxy";
        // Without a comma there is no type to split off: the whole line becomes the value and the
        // type reads UNKNOWN.
        QTest::newRow("MATCH alone") << "MATCH"
                                     << "UNKNOWN"
                                     << "MATCH"
                                     << "UNKNOWN"
                                     << "Proxy";
        // The blanks around each part are dropped, "direct" is recognised in lower case, and a
        // fourth part is ignored.
        QTest::newRow("direct, extra parts") << " DOMAIN , a.com , direct ,no-resolve"
                                             << "DOMAIN"
                                             << "a.com"
                                             << "Exact Domain"
                                             << "Direct";
        // The type keeps its spelling, and its label is looked up by exact case. "ip-cidr" is
        // therefore not found and serves as its own label, while the policy still gets its
        // readable name.
        QTest::newRow("lower-case type") << "ip-cidr,10.0.0.0/8,REJECT"
                                         << "ip-cidr"
                                         << "10.0.0.0/8"
                                         << "ip-cidr"
                                         << "Reject";
    }
    void ruleLines() {
        QFETCH(QString, line);
        const RuleLineView rule = parseRuleLine(line);
        QTEST(rule.type, "type");
        QTEST(rule.value, "value");
        QTEST(ruleTypeLabel(rule.type), "label");
        QTEST(policyLabel(rule.policy), "policy");
    }

    // What one add stores: the rule line, and for a direct domain rule its exception.
    void addEntry_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("exception");
        QTest::addColumn<bool>("dnsMode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<Pairs>("hosts");
        QTest::addColumn<Pairs>("policies");
        // A DNS server goes to the policies. For a suffix rule the key is the domain with "+." in
        // front, so example.com becomes "+.example.com".
        QTest::newRow("suffix with a DNS server")
            << "DOMAIN-SUFFIX"
            << "DIRECT"
            << "udp://192.0.2.1" << true << "DOMAIN-SUFFIX,example.com,DIRECT" << Pairs{}
            << Pairs{{"+.example.com", "udp://192.0.2.1"}};
        // With an IP the same rule fills hosts instead, under the plain domain without "+.".
        QTest::newRow("suffix with an IP") << "DOMAIN-SUFFIX"
                                           << "DIRECT"
                                           << "10.0.0.2" << false << "DOMAIN-SUFFIX,example.com,DIRECT"
                                           << Pairs{{"example.com", "10.0.0.2"}} << Pairs{};
        // The exception field applies to direct domain rules alone. Text left in it must not be
        // stored with a proxy rule, nor stop the rule from being added.
        QTest::newRow("proxy rule ignores the hidden field")
            << "DOMAIN"
            << "PROXY"
            << "10.0.0.2" << false << "DOMAIN,example.com,PROXY" << Pairs{} << Pairs{};
    }
    void addEntry() {
        QFETCH(QString, type);
        QFETCH(QString, policy);
        QFETCH(QString, exception);
        QFETCH(bool, dnsMode);
        RulesFixture f;
        // The spy has to exist before the add, since the signal is sent while that runs.
        QSignalSpy cleared(f.state.get(), &CustomRulesState::entryFieldsCleared);
        // The blanks around the value are deliberate: the stored line and the exception key must
        // both be without them.
        f.add(type, QStringLiteral("  example.com "), policy, exception, dnsMode);
        // Joining makes one comparison cover the count as well, since a second line would bring in
        // a "|".
        QTEST(f.rules.localRuleLines().join('|'), "line");
        QTEST(f.s().hosts(), "hosts");
        QTEST(f.s().policies(), "policies");
        QCOMPARE(f.toasts.last(), QStringLiteral("Added"));
        // A lower bound, because the number of times the fields are cleared on the way is not part
        // of the contract.
        QVERIFY(cleared.count() >= 1);
        QVERIFY(f.s().exceptionText().isEmpty());
        QVERIFY(f.s().valueText().isEmpty());
    }

    // Each row breaks a single field and expects the message at that field, with the other one
    // left without an error.
    void addEntryErrors_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("exception");
        QTest::addColumn<bool>("dnsMode");
        QTest::addColumn<QString>("valueError");
        QTest::addColumn<QString>("exceptionError");
        QTest::newRow("no value") << "  "
                                  << "" << false << "Please enter match value"
                                  << "";
        // Three parts are not an IPv4 address, so "10.0.0" is refused in IP mode.
        QTest::newRow("bad IP") << "a.com"
                                << "10.0.0" << false << ""
                                << "Please enter a valid IPv4 or IPv6 address";
        QTest::newRow("bad DNS") << "a.com"
                                 << "quic://" << true << ""
                                 << "Please enter a valid DNS: IP / IP:port / udp:// / tls:// / https://";
    }
    void addEntryErrors() {
        QFETCH(QString, value);
        QFETCH(QString, exception);
        QFETCH(bool, dnsMode);
        RulesFixture f;
        // DOMAIN with DIRECT is used throughout, because the exception is not looked at for other
        // rules.
        f.add(QStringLiteral("DOMAIN"), value, QStringLiteral("DIRECT"), exception, dnsMode);
        QTEST(f.s().valueError(), "valueError");
        QTEST(f.s().exceptionError(), "exceptionError");
        // A refused entry must leave no trace: neither the rule without its exception, nor the
        // exception without its rule, nor a toast.
        QVERIFY(f.rules.localRuleLines().isEmpty());
        QVERIFY(!f.dns.hasOverrides());
        QVERIFY(f.toasts.shown.isEmpty());
        // Typing again clears the error.
        f.s().setValueText(QStringLiteral("b.com"));
        // Emptying the exception clears its error too, since the field is optional.
        f.s().setExceptionText(QString());
        QVERIFY(f.s().valueError().isEmpty());
        QVERIFY(f.s().exceptionError().isEmpty());
    }

    // The exception belongs to its rule: it goes when the last such rule goes.
    void removingARuleRemovesItsException() {
        RulesFixture f;
        // After the three adds the list is a.com at 0 and b.com at 1 and 2. Only the first b.com
        // add brought an exception.
        f.add(QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("a.com"), QStringLiteral("DIRECT"),
              QStringLiteral("udp://192.0.2.1"), true);
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("b.com"), QStringLiteral("DIRECT"),
              QStringLiteral("10.0.0.2"));
        // The same rule may be stored twice, and adding it again with an empty exception does not
        // wipe the one already there.
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("b.com"), QStringLiteral("DIRECT"));
        runTask(f.s().onRemoveLocalRule(1)); // one b.com rule is left
        QCOMPARE(f.s().hosts(), (Pairs{{"b.com", "10.0.0.2"}}));
        // The second b.com rule has moved up to index 1. With it goes the last rule for that
        // domain, so now the host entry must go.
        runTask(f.s().onRemoveLocalRule(1));
        QVERIFY(f.s().hosts().isEmpty());
        // The DNS policy is stored under "+.a.com", so removal has to build the same key as adding
        // did.
        runTask(f.s().onRemoveLocalRule(0));
        QVERIFY(f.s().policies().isEmpty());
        QVERIFY(f.rules.localRuleLines().isEmpty());
    }

    // Unlike removing rules one by one, clearing the list leaves the host entry of a.com in place.
    void clearKeepsRemoteAndExceptions() {
        RulesFixture f;
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("a.com"), QStringLiteral("DIRECT"),
              QStringLiteral("10.0.0.2"));
        runTask(f.s().onClearLocalRules());
        QVERIFY(f.rules.localRuleLines().isEmpty());
        QCOMPARE(f.s().hosts().size(), 1);
        QCOMPARE(f.toasts.last(), QStringLiteral("Cleared"));
    }

    // URLs checked by the page, then fetched by the service from a real local server.
    void remoteUrls() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/rules.yaml", TestResponse::text("payload:\n  - DOMAIN-SUFFIX,a.com\n  - GEOIP,CN\n"));
        server.route("/missing", TestResponse::text("no", 404));
        RulesFixture f;
        // Submits one URL and returns the error shown at the field; an empty result means it was
        // added.
        const auto addUrl = [&f](const QString& url) {
            f.s().setRemoteUrlText(url);
            runTask(f.s().onAddRemoteUrl());
            return f.s().remoteUrlError();
        };
        QCOMPARE(addUrl(QStringLiteral("  ")), QStringLiteral("Please enter URL"));
        // The scheme must be in lower case here, unlike for DNS servers. The message differs from
        // the one for a failed fetch, which shows that the URL check refused it.
        QCOMPARE(addUrl(QStringLiteral("HTTPS://example.com/r")), QStringLiteral("Please enter a valid URL"));
        // The 404 passes the URL check and fails in the fetch, so it gets the general message and
        // is not added to the list.
        QCOMPARE(addUrl(server.url("/missing")), QStringLiteral("Operation failed, please retry"));
        QVERIFY(f.s().remoteUrls().isEmpty());
        // Created after the failed tries, so the count of one below belongs to the successful add.
        QSignalSpy cleared(f.state.get(), &CustomRulesState::remoteUrlFieldCleared);
        QCOMPARE(addUrl(server.url("/rules.yaml")), QString());
        QCOMPARE(f.toasts.last(), QStringLiteral("+2 rules"));
        QCOMPARE(cleared.count(), 1);
        QVERIFY(!f.s().isAddingRemote());
        // Adding the same URL again is an error even though the server would answer; the list
        // keeps its single entry.
        QCOMPARE(addUrl(server.url("/rules.yaml")), QStringLiteral("Operation failed, please retry"));
        QCOMPARE(f.s().remoteUrls(), QStringList{server.url("/rules.yaml")});
        QCOMPARE(f.s().cachedRulesFor(server.url("/rules.yaml"))->size(), 2);

        // The viewer gets the URL and its cached lines.
        auto opening = f.s().openRuleSetViewer(server.url("/rules.yaml"));
        // The page is already pushed although the task was not run to its end: a QCoro task starts
        // at once and goes on until it has to wait, here for the viewer to close.
        QCOMPARE(f.navigator.pushed.last(), QStringLiteral("/custom-rules/rule-set"));
        const QVariantMap arg = f.navigator.lastArgument.toMap();
        QCOMPARE(arg.value("url").toString(), server.url("/rules.yaml"));
        QCOMPARE(arg.value("rules").toStringList().size(), 2);
        // Closes the viewer with an empty result so that the waiting task can finish before the
        // fixture goes away.
        f.navigator.resolve({});
    }

    // "Refresh successful" only when a set was fetched again.
    void refreshReportsWhatHappened() {
        TestHttpServer server;
        QVERIFY(server.listen());
        // A plain list of lines works as well as the YAML "payload:" form used above.
        server.route("/r", TestResponse::text("DOMAIN,a.com\n"));
        RulesFixture f;
        f.s().setRemoteUrlText(server.url("/r"));
        runTask(f.s().onAddRemoteUrl());
        runTask(f.s().onRefreshRemote());
        QCOMPARE(f.toasts.shown.last(),
                 std::make_pair(ToastKind::success, QStringLiteral("Refresh successful")));
        // Replaces the route, so the same URL that was added successfully now fails.
        server.route("/r", TestResponse::text("gone", 500));
        runTask(f.s().onRefreshRemote());
        QCOMPARE(f.toasts.shown.last(),
                 std::make_pair(ToastKind::error, QStringLiteral("Refresh failed, please retry")));
        // The busy flag must be reset on the failure path too, or the page would stay in its
        // refreshing state.
        QVERIFY(!f.s().isRefreshing());
        QCOMPARE(f.s().cachedRulesFor(server.url("/r"))->size(), 1); // the old cache stays
    }

    // Changes within 500 ms of each other lead to one reconnect, 500 ms after the last.
    void reconnectIsDebounced() {
        RulesFixture f;
        // Reconnects are scheduled only while connected, so this has to be set before the first
        // change.
        f.connection.running = true;
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("a.com"), QStringLiteral("PROXY"));
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("b.com"), QStringLiteral("PROXY"));
        // Sets the counter back without touching the pending delay. The adds at 0 ms would be due
        // at 500, the removal at 200 moves that to 700, and the one at 500 moves it to 1000.
        f.connection.reconnects = 0;
        f.clock.advanceMs(200);
        runTask(f.s().onRemoveLocalRule(0));
        f.clock.advanceMs(300);
        runTask(f.s().onRemoveLocalRule(0));
        // Now at 999 ms, one short of the due time. A delay that was not restarted by the later
        // changes would already have fired.
        f.clock.advanceMs(499);
        QCOMPARE(f.connection.reconnects, 0);
        f.clock.advanceMs(1);
        QCOMPARE(f.connection.reconnects, 1);
        // The delay fires once and does not repeat.
        f.clock.advanceMs(5000);
        QCOMPARE(f.connection.reconnects, 1);
    }

    void noReconnectWhileDisconnected() {
        // The connection is left as the fixture creates it, not running.
        RulesFixture f;
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("a.com"), QStringLiteral("PROXY"));
        runTask(f.s().onRemoveLocalRule(0));
        QVERIFY(!f.s().reconnectPending());
        f.clock.advanceMs(1000);
        // Destroying the state applies a pending reconnect, so this also proves that there was
        // none to apply.
        f.state.reset();
        QCOMPARE(f.connection.reconnects, 0);
    }

    // Leaving the page with a change still pending reconnects at once instead of dropping it.
    void leavingThePageAppliesThePendingReconnect() {
        RulesFixture f;
        f.connection.running = true;
        f.add(QStringLiteral("DOMAIN"), QStringLiteral("a.com"), QStringLiteral("PROXY"));
        // 100 ms is well inside the 500 ms delay, so the change is still waiting when the state is
        // destroyed.
        f.clock.advanceMs(100);
        QCOMPARE(f.connection.reconnects, 0);
        f.state.reset();
        QCOMPARE(f.connection.reconnects, 1);
        // Passes the time at which the delay would have ended. The destroyed state must have taken
        // its timer along, or a second reconnect would be counted or a dead object called.
        f.clock.advanceMs(1000);
        QCOMPARE(f.connection.reconnects, 1);
    }

    // Both conditions are needed: an exact or suffix domain type, and the DIRECT policy. A direct
    // keyword rule does not qualify, nor does a proxied domain.
    void directDomainRule_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<bool>("direct");
        QTest::newRow("suffix direct") << "DOMAIN-SUFFIX"
                                       << "DIRECT" << true;
        QTest::newRow("domain direct") << "DOMAIN"
                                       << "DIRECT" << true;
        QTest::newRow("keyword direct") << "DOMAIN-KEYWORD"
                                        << "DIRECT" << false;
        QTest::newRow("domain proxy") << "DOMAIN"
                                      << "PROXY" << false;
    }
    void directDomainRule() {
        QFETCH(QString, type);
        QFETCH(QString, policy);
        RulesFixture f;
        f.s().selectType(type);
        f.s().selectPolicy(policy);
        QTEST(f.s().isDirectDomainRule(), "direct");
    }
};

// The three lines are chosen for the filter: one has a capital G, one has a blank before "google",
// and one does not contain the word.
class RuleSetViewerStateTest : public QObject {
    Q_OBJECT
    const QStringList lines{"DOMAIN-SUFFIX,Google.com,Orvane", "DOMAIN,mail google.com,DIRECT",
                            "GEOIP,CN,DIRECT"};

private slots:
    void init() { setCurrentAppLocale(AppLocale("en")); }

    void filter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << "" << lines;
        QTest::newRow("capitals find lower case") << "GOOGLE" << QStringList{lines[0], lines[1]};
        // The query is used as typed. Trimmed, it would also find the first line, where a comma
        // and not a blank stands before "Google".
        QTest::newRow("leading blank is kept") << " google" << QStringList{lines[1]};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void filter() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        // Both logs are declared before the state that is given them, so they outlive it.
        ToastLog toasts;
        ClipboardLog clipboard;
        RuleSetViewerState state("https://rules.example/set.yaml", lines, toasts, clipboard);
        state.setQuery(query);
        QStringList rows;
        // Reads the rows through the model interface, as a list view does, so a row count that
        // disagrees with the data shows up here.
        for (int i = 0; i < state.rowCount(); ++i)
            rows.append(state.data(state.index(i), Qt::DisplayRole).toString());
        QCOMPARE(rows, shown);
        // The first number follows the filter and the second is the size of the whole set, so
        // "GOOGLE" gives "2 / 3 rules".
        QCOMPARE(state.countLine(), QStringLiteral("%1 / 3 rules").arg(shown.size()));
        // Copy takes every line, whatever the filter shows.
        state.copyAll();
        QCOMPARE(clipboard.texts, QStringList{lines.join('\n')});
        QCOMPARE(toasts.last(), QStringLiteral("Copied 3 rules"));
        // The title is the host of the URL, without scheme and path.
        QCOMPARE(state.title(), QStringLiteral("rules.example"));
    }

    void emptySet() {
        ToastLog toasts;
        ClipboardLog clipboard;
        RuleSetViewerState state("not a url", {}, toasts, clipboard);
        QCOMPARE(state.countLine(), QStringLiteral("0 / 0 rules"));
        state.copyAll();
        // Copying an empty set still writes to the clipboard once, with empty text, and reports 0
        // rules.
        QCOMPARE(clipboard.texts, QStringList{QString()});
        QCOMPARE(toasts.last(), QStringLiteral("Copied 0 rules"));
        // Text with no host to show is used as the title unchanged.
        QCOMPARE(state.title(), QStringLiteral("not a url"));
    }
};

// Both classes are registered here, and the single .moc include below serves the two of them.
TELVO_TEST(CustomRulesStateTest)
TELVO_TEST(RuleSetViewerStateTest)
#include "CustomRulesStateTest.moc"
