/*
 * Exercises ExtraSubsMerger from the choice of sources to the merged node list. Static rules such
 * as info names, user scopes and merging are checked by tables; fetching runs over FakePorts,
 * which answers from a map of replies, and then over the application's own ports against a local
 * HTTP server. In a full run the configured sources are filtered, fetched, parsed, cut down by
 * name, address and count, and merged into the main list in configuration order. A failing source
 * is skipped unless it is required, in which case the main list comes back untouched.
 */
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/OfflineAccount.h"
#include "support/OwnConfigService.h"
#include "support/ScopedInstance.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include "base/AesUtil.h"
#include "config/AppConfigService.h"
#include "subscription/ExtraSubsMerger.h"
#include "subscription/SubscriptionService.h"

#include <QFuture>
#include <QPromise>
#include <QTest>
#include <QTimer>

#include <QCoroFuture>

namespace {
ProxyNode node(QString name, QString server, int port = 443, QString type = "vless") {
    return ProxyNode{"0", name, type, server, port, "u", "", {}, {}};
}
QStringList names(const QList<ProxyNode>& nodes) {
    QStringList out;
    for (const auto& n : nodes)
        out << n.name;
    return out;
}
ExtraSubscriptionSource source(QString id, QString url) {
    ExtraSubscriptionSource s;
    s.id = id;
    s.url = url;
    return s;
}

// Plays the network and the account. The inherited callables are filled in the constructor and
// point back at this object, so it has to outlive a merger built from it.
class FakePorts : public ExtraSubsPorts {
public:
    ExtraSubscriptionsConfig config;
    std::optional<ExtraSubsUser> user;
    QMap<QString, QString> replies; // url -> text; a missing url fails
    QMap<QString, QMap<QString, QString>> sentHeaders;
    QStringList viaProxy;
    QString gatedUrl; // waits until every other fetch has answered
    QPromise<void> gate;

    FakePorts() {
        section = [this] { return config; };
        cachedUser = [this] { return user; };
        withMiddlewareIvHeader = [](QMap<QString, QString> h) {
            h.insert("X-IV", "iv");
            return h;
        };
        fetchDirect = [this](QString url, QMap<QString, QString> headers) { return fetch(url, headers); };
        fetchViaUserProxy = [this](QString url, QMap<QString, QString> headers) -> QCoro::Task<QString> {
            viaProxy << url;
            co_return co_await fetch(url, headers);
        };
    }
    // Parameters are taken by value because the coroutine can suspend at the gate, when references
    // to the caller's strings could already dangle.
    QCoro::Task<QString> fetch(QString url, QMap<QString, QString> headers) {
        sentHeaders[url] = headers;
        if (url == gatedUrl) {
            // The gated fetch stays suspended until another URL is fetched. A merger that awaited
            // its sources one by one would never get past it when the gated source comes first, as
            // it does in fetchAndMerge().
            gate.start();
            co_await gate.future();
        } else if (!gatedUrl.isEmpty()) {
            // The zero timer moves the release to the event loop, after the current fetch has come
            // back with its reply or its exception. A further finish() on a finished promise does
            // nothing.
            QTimer::singleShot(0, [this] { gate.finish(); });
        }
        if (!replies.contains(url))
            throw std::runtime_error("connection refused");
        co_return replies.value(url);
    }
};
} // namespace

class ExtraSubsTest : public QObject {
    Q_OBJECT
private slots:
    void infoNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("info");
        QTest::newRow("plain") << "香港 01" << false;
        QTest::newRow("blank") << "  " << true;
        QTest::newRow("expiry") << "到期时间 2027-01-01" << true;
        QTest::newRow("traffic any case") << "Traffic: 10 GB" << true;
        QTest::newRow("url") << "官网 https://x.example" << true;
        // A city in front does not save a name that contains the subscription word.
        QTest::newRow("city with subscription word") << "东京订阅" << true;
        QTest::newRow("telegram") << "Join TELEGRAM" << true;
    }
    void infoNames() {
        QFETCH(QString, name);
        QFETCH(bool, info);
        QCOMPARE(ExtraSubsMerger::isInfoNodeName(name), info);
    }

    void scopes_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("who"); // 0 nobody, 1 no plan, 2 active, 3 expired
        QTest::addColumn<bool>("passes");
        QTest::newRow("all nobody") << "all" << 0 << true;
        QTest::newRow("never without plan") << "never" << 1 << true;
        QTest::newRow("subscribed without plan") << "subscribed" << 1 << false;
        QTest::newRow("active without plan") << "active" << 1 << false;
        QTest::newRow("expired without plan") << "expired" << 1 << false;
        QTest::newRow("unsubscribed nobody") << "unsubscribed" << 0 << true;
        QTest::newRow("subscribed active") << "subscribed" << 2 << true;
        QTest::newRow("never active") << "never" << 2 << false;
        QTest::newRow("expired expired") << "expired" << 3 << true;
        QTest::newRow("unsubscribed expired") << "unsubscribed" << 3 << true;
        // An unknown word is refused and not treated as "all". Case counts, so "All" falls under
        // the same rule, even for an active user.
        QTest::newRow("unknown word") << "vip" << 2 << false;
        QTest::newRow("case matters") << "All" << 2 << false;
    }
    void scopes() {
        QFETCH(QString, scope);
        QFETCH(int, who);
        QFETCH(bool, passes);
        std::optional<ExtraSubsUser> user;
        if (who == 1)
            user = ExtraSubsUser{"a@b.c", std::nullopt, false, false, false};
        if (who == 2)
            user = ExtraSubsUser{"a@b.c", 3, true, true, false};
        if (who == 3)
            user = ExtraSubsUser{"a@b.c", 3, false, false, true};
        QCOMPARE(ExtraSubsMerger::userScopeAllows(scope, user), passes);
    }

    void matching() {
        FakePorts ports;
        ports.user = ExtraSubsUser{"User@Example.com", 7, true, true, false};
        ExtraSubscriptionsConfig section;
        section.enabled = true;
        // Starts from a source that passes and changes one property through edit, so an id missing
        // from the result points at a single filter.
        auto add = [&section](QString id, auto edit) {
            ExtraSubscriptionSource s = source(id, "https://x.example/" + id);
            edit(s);
            section.sources << s;
        };
        add("plain", [](auto&) {});
        add("disabled", [](auto& s) { s.enabled = false; });
        add("no-url", [](auto& s) { s.url.clear(); });
        add("mac", [](auto& s) { s.platforms = {"windows", "macos"}; });
        // On macOS this differs from the accepted "mac" source by capitals alone, so platform
        // names keep their case, whereas the e-mail comparison below ignores it.
        add("macOS-capitals", [](auto& s) { s.platforms = {"macOS"}; });
        add("email-any-case", [](auto& s) { s.emails = {"user@example.COM"}; });
        add("other-email", [](auto& s) { s.emails = {"x@y.z"}; });
        add("plan-7", [](auto& s) { s.planIds = {7}; });
        add("plan-8", [](auto& s) { s.planIds = {8}; });
        add("scope-never", [](auto& s) { s.userScope = "never"; });
        QStringList ids;
        for (const auto& s : ExtraSubsMerger(ports).matchingSources(section))
            ids << s.id;
        QCOMPARE(ids, (QStringList{"plain", "mac", "email-any-case", "plan-7"}));

        section.planIds = {9}; // the section's plan filter applies to every source
        QVERIFY(ExtraSubsMerger(ports).matchingSources(section).isEmpty());
    }

    void mergeRules_data() {
        QTest::addColumn<bool>("dedupe");
        QTest::addColumn<QString>("strategy");
        QTest::addColumn<QStringList>("expected");
        // Main A drops both extras with its key, the one on z.example is renamed A-2 because the
        // name A is taken, and C goes in unchanged.
        QTest::newRow("dedupe keeps main") << true << "keepPrimary" << QStringList{"A", "B", "A-2", "C"};
        // The main A leaves its place at the front and the first extra A stands after B. The
        // second extra has the same key again and is dropped, so one node per key remains.
        QTest::newRow("dedupe keeps extra") << true << "KeepExtra" << QStringList{"B", "A", "A-2", "C"};
        // Nothing is dropped here, whatever the strategy says: the three extras called A are
        // numbered on from the main one as A-2, A-3 and A-4.
        QTest::newRow("no dedupe") << false << "keepextra" << QStringList{"A", "B", "A-2", "A-3", "A-4", "C"};
    }
    void mergeRules() {
        QFETCH(bool, dedupe);
        QFETCH(QString, strategy);
        QFETCH(QStringList, expected);
        ExtraSubscriptionsConfig section;
        section.dedupe = dedupe;
        section.conflictStrategy = strategy;
        const QList<ProxyNode> base = {node("A", "a.example"), node("B", "b.example")};
        // Same key as main A (server case ignored), same key again, a name clash, and a new node.
        const QList<ProxyNode> extra = {node("A", "A.EXAMPLE"), node("A", "a.example"),
                                        node("A", "z.example"), node("C", "c.example")};
        QCOMPARE(names(ExtraSubsMerger::merge(base, extra, section)), expected);
    }

    void sourceFilters() {
        FakePorts ports;
        ports.config.nameBlocklist = {"test"};
        ports.config.namePrefix = "[E] ";
        // The limit counts nodes that got through the filters: three of the six links fall out
        // first, One and Two are kept and Three is cut. Counted on the raw list, a limit of 2
        // would leave nothing.
        ports.config.maxNodesPerSource = 2;
        // The key is the address the merger has to build: the source URL already has a query, so
        // "b=2" is joined with "&". A different join would miss the map and the fetch would fail.
        ports.replies["https://x.example/s?a=1&b=2"] =
            "vless://u@1.example:443#%E5%88%B0%E6%9C%9F\n" // expiry notice
            "vless://u@2.example:443#Test%20node\n"        // blocklisted
            "vless://u@127.0.0.1:443#Local\n"              // placeholder
            "vless://u@3.example:443#One\nvless://u@4.example:443#Two\nvless://u@5.example:443#Three\n";
        ExtraSubscriptionSource s = source("s1", "https://x.example/s?a=1");
        s.params = {"b=2"};
        s.headers = {{"X-Src", "1"}};
        ExtraSubsMerger merger(ports);
        QCOMPARE(names(runTask(merger.fetchSource(s, ports.config))), (QStringList{"[E] One", "[E] Two"}));
        QCOMPARE(ports.sentHeaders.first().value("X-Src"), "1");
        QCOMPARE(ports.sentHeaders.first().value("X-IV"), "iv");

        // The source's own limit of 5 goes before the section's 2, so One, Two and Three all come
        // through.
        s.maxNodes = 5;
        s.namePrefix = "[S] ";
        QCOMPARE(runTask(merger.fetchSource(s, ports.config)).size(), 3);
        ports.config.useProxyOnFetch = true;
        runTask(merger.fetchSource(s, ports.config));
        QCOMPARE(ports.viaProxy.size(), 1);
    }

    void fetchAndMerge() {
        FakePorts ports;
        ports.config.enabled = true;
        ports.config.sources = {source("slow", "https://slow.example"),
                                source("broken", "https://broken.example"),
                                source("fast", "https://fast.example")};
        ports.replies["https://slow.example"] = "vless://u@s.example:443#S";
        ports.replies["https://fast.example"] = "vless://u@f.example:443#F\nvless://u@a.example:443#dup";
        ports.gatedUrl = "https://slow.example"; // answers last, still merged in configuration order
        const QList<ProxyNode> base = {node("A", "a.example")};
        LogCapture log;
        const QList<ProxyNode> merged = runTask(ExtraSubsMerger(ports).fetchAndMerge(base));
        QCOMPARE(names(merged), (QStringList{"A", "S", "F"}));
        // The broken source has no entry in replies, so its fetch throws; not being required, it
        // is left out and the other two still merge.
        QVERIFY(log.contains("源 broken 拉取失败，跳过: connection refused"));
        // The extras are S, F and dup, which has the key of main A: 1 + 3 gives 4, and without the
        // duplicate 3 remain.
        QVERIFY(log.contains("✅ 合并完成：主 1 + 额外 3 → 3"));
    }

    void nothingMergedGivesTheBaseList() {
        // isSharedWith() below asks for the same shared list data, which is stricter than equal
        // contents: a rebuilt list with the same node would not pass.
        const QList<ProxyNode> base = {node("A", "a.example")};
        FakePorts ports;
        // Disabled section; then a source without nodes; then a failing required source.
        QVERIFY(runTask(ExtraSubsMerger(ports).fetchAndMerge(base)).isSharedWith(base));
        ports.config.enabled = true;
        ports.config.sources = {source("empty", "https://empty.example")};
        ports.replies["https://empty.example"] = "nothing here";
        QVERIFY(runTask(ExtraSubsMerger(ports).fetchAndMerge(base)).isSharedWith(base));

        ExtraSubscriptionSource required = source("req", "https://req.example");
        // For an ordinary source a reply without nodes just adds nothing. With required set it is
        // a failure and stops the whole merge, node O of the other source included.
        required.required = true;
        ports.config.sources = {source("ok", "https://ok.example"), required};
        ports.replies["https://ok.example"] = "vless://u@o.example:443#O";
        ports.replies["https://req.example"] = "not a subscription";
        LogCapture log;
        QVERIFY(runTask(ExtraSubsMerger(ports).fetchAndMerge(base)).isSharedWith(base));
        QVERIFY(log.contains("❌ required 源 req 拉取失败，中止合并: required 源 req 未解析出节点"));
        QVERIFY(log.contains("⚠️ 合并失败，保留主订阅: required 源 req 未解析出节点"));
        QVERIFY(ports.sentHeaders.contains("https://ok.example"));
    }

    void directFetchDecryptsOverHttp() {
        // The default transport: a real local server answering with an encrypted Base64 body.
        AppConfig config = AppConfig::defaults();
        config.apiSettings.subscriptionKey = "extra-subscription-key";
        config.extraSubscriptions.enabled = true;
        ExtraSubscriptionSource s = source("http", "");
        s.namePrefix = "[H] ";
        TestHttpServer server;
        QVERIFY(server.listen());
        s.url = server.url("/sub");
        config.extraSubscriptions.sources = {s};
        OwnConfigService appConfig;
        appConfig.setConfig(config);
        // ExtraSubsPorts::app() is given an account and a service but no configuration, so that is
        // installed app-wide. Declared after appConfig, this scope ends before the object it
        // points to.
        ScopedInstance<AppConfigService> appConfigServiceScope{&appConfig};

        const QString links = "vless://u@h.example:443#Node\n";
        server.setHandler([&](const RecordedRequest& r) -> std::optional<TestResponse> {
            // The reply is encrypted with the IV the client sent. A request whose IV is not 16
            // characters long gets a 400, which would leave the merged list empty.
            const QString iv = QString::fromLatin1(r.header("X-IV"));
            if (iv.size() != 16)
                return TestResponse::text("missing iv", 400);
            return TestResponse::text(AesUtil::encrypt(links, "extra-subscription-key", iv).toUtf8())
                .header("x-encrypted", "1");
        });
        LogCapture log;
        OfflineAccount account;
        SubscriptionService service{SubscriptionPorts(), ExtraSubsPorts()};
        const QList<ProxyNode> merged =
            runTask(ExtraSubsMerger(ExtraSubsPorts::app(account.auth, service)).fetchAndMerge({}));
        QCOMPARE(names(merged), QStringList{"[H] Node"});
        // The transport logs the address redacted; the merger's own lines name the source by id.
        QCOMPARE(log.leaks({"extra-subscription-key"}), QStringList());
    }

    // A service's extra sources go over that service's own routes and time limits, never over
    // another subscription service's.
    void sourcesFetchOverTheirServicesRoutes() {
        TestHttpServer server;
        QVERIFY(server.listen());
        TestResponse slow = TestResponse::text("vless://u@h.example:443#Late\n");
        // Twenty seconds against the 300 ms set on own: the reply can only be seen by a service
        // that waits much longer.
        slow.delayMs = 20000;
        server.route("/late", slow);
        AppConfig config = AppConfig::defaults();
        config.extraSubscriptions.enabled = true;
        config.extraSubscriptions.sources = {source("late", server.url("/late"))};
        OwnConfigService appConfig;
        appConfig.setConfig(config);
        ScopedInstance<AppConfigService> appConfigServiceScope{&appConfig};
        // Another service in the app-wide place, patient enough to wait for the late reply.
        SubscriptionService patient{SubscriptionPorts(), ExtraSubsPorts()};
        ScopedInstance<SubscriptionService> subscriptionServiceScope{&patient};

        OfflineAccount account;
        // The ports need the service whose routes they use, and that service is still being built,
        // so it passes itself to this factory.
        SubscriptionService own{SubscriptionPorts(), [&account](SubscriptionService& self) {
                                    return ExtraSubsPorts::app(account.auth, self);
                                }};
        own.directTimeoutMs = 300;
        Subscription main = SubscriptionService::emptySubscription();
        const Subscription merged = runTask(own.mergeExtraSubscriptions(main));
        QCOMPARE(names(merged.nodes), QStringList());
        // One recorded request tells a fetch that ran out of time from one that was never sent; an
        // empty list alone would fit both.
        QCOMPARE(server.requests().size(), 1);
    }

    void directFetchFailuresSkipTheSource() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/down", TestResponse::text("oops", 500));
        OfflineAccount account;
        SubscriptionService service{SubscriptionPorts(), ExtraSubsPorts()};
        ExtraSubsMerger merger(ExtraSubsPorts::app(account.auth, service));
        LogCapture log;
        // fetchSource() turns a transport error into an empty list instead of throwing. The query
        // carries a token so that the log check at the end has something to look for.
        QVERIFY(runTask(merger.fetchSource(source("down", server.url("/down?token=t")), {})).isEmpty());
        const QString refused = "http://127.0.0.1:" + QString::number(TestHttpServer::unusedPort()) + "/s";
        QVERIFY(runTask(merger.fetchSource(source("gone", refused), {})).isEmpty());
        QVERIFY(log.contains("源 down 拉取失败，跳过: HTTP 500"));
        QVERIFY(log.contains("源 gone 拉取失败，跳过: "));
        QCOMPARE(log.leaks({"token=t"}), QStringList());
    }
};

TELVO_TEST(ExtraSubsTest)
#include "ExtraSubsTest.moc"
