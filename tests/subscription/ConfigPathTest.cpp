/*
 * Checks how SubscriptionService::generateClashConfig picks one of the builder's entry points from
 * the cached text, the rule addresses, the campus mappings and the subscription itself. A fake
 * builder installed before each test records the chosen path and its input, and returns bytes that
 * name that path, so both the choice and the returned result can be compared. Further tests cover
 * the node list in the log, an error from the application's own builder, and the two helpers that
 * read raw proxies from YAML and write one proxy as YAML.
 */
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/OwnConfigService.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "config/AppConfigService.h"
#include "subscription/CoreConfigBuilder.h"
#include "subscription/SubscriptionService.h"

#include <QTest>

namespace {
// Records which entry point the path selection chose and what it handed over.
class FakeBuilder : public CoreConfigBuilder {
public:
    QString path;
    QList<Json> rawProxies;
    HeaderList providerHeaders;
    QString providerUrl;
    int ruleHandOvers = 0;

    void handOverRuleSources() override { ++ruleHandOvers; }
    QCoro::Task<QByteArray> patchClashConfig(QString) override { co_return done("passthrough"); }
    QCoro::Task<QByteArray> generateClashConfigWithRawProxies(QList<Json> proxies) override {
        rawProxies = proxies;
        co_return done("template");
    }
    QCoro::Task<QByteArray> generateClashConfigWithProvider(HeaderList headers, QString url) override {
        providerHeaders = headers;
        providerUrl = url;
        co_return done("provider");
    }
    QCoro::Task<QByteArray> generateClashConfig(QList<ProxyNode>) override { co_return done("client"); }
    QString writeYaml(const Json& map) const override {
        QStringList lines;
        for (auto it = map.begin(); it != map.end(); ++it)
            lines << QString::fromStdString(it.key() + ": " +
                                            (it->is_string() ? it->get<std::string>() : it->dump()));
        return lines.join('\n') + "\n";
    }

private:
    // The four entry points all answer through here, so path and the returned bytes name the same
    // choice.
    QByteArray done(const char* p) {
        path = QLatin1String(p);
        return ("config from " + path).toUtf8();
    }
};

const QString kYaml =
    "mixed-port: 7890\nproxies:\n  - {name: a, type: ss, server: s.example, port: 1, password: pw}\n";
const QString kEmptyYaml = "mixed-port: 7890\nproxies: []\n";
// A share link whose fragment contains the text proxies:, so a plain text search would take it for
// YAML. Its row in pathChoice_data expects the client path.
const QString kLinksNamedProxies = "vless://u@a.example:1#proxies: fast\n";
} // namespace

class ConfigPathTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_coreConfigBuilderScope.emplace(&m_builder);
        // Clears what the last test recorded. The object is assigned in place, so the pointer
        // installed above stays valid.
        m_builder = FakeBuilder();
    }
    void cleanup() { m_coreConfigBuilderScope.reset(); }

    void pathChoice_data() {
        QTest::addColumn<bool>("merged");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("ruleUrls");
        QTest::addColumn<bool>("campus");
        QTest::addColumn<QString>("fetchUrl");
        QTest::addColumn<QString>("path");
        const QString url = "https://p.example/s?token=t";
        // A YAML with its own proxies goes to patchClashConfig; with rule addresses set, as in the
        // next row, its proxies go raw into the template instead.
        QTest::newRow("own yaml, no rule urls") << false << kYaml << false << false << url << "passthrough";
        QTest::newRow("own yaml, rule urls") << false << kYaml << true << false << url << "template";
        // The text has no proxies to hand to the template, so the builder gets the fetch address
        // as a provider. The next two rows change one condition each, adding campus mappings or
        // emptying the address, and fall back to the node list.
        QTest::newRow("empty proxies, rule urls")
            << false << kEmptyYaml << true << false << url << "provider";
        QTest::newRow("empty proxies, campus") << false << kEmptyYaml << true << true << url << "client";
        QTest::newRow("empty proxies, no fetch address") << false << kEmptyYaml << true << false << ""
                                                         << "client";
        // The merged flag outranks the text: the same YAML that gives passthrough or template
        // above gives client in both rows.
        QTest::newRow("merged yaml") << true << kYaml << false << false << url << "client";
        QTest::newRow("merged yaml with rule urls") << true << kYaml << true << false << url << "client";
        QTest::newRow("no raw text") << false << QString() << false << false << url << "client";
        QTest::newRow("links named like yaml")
            << false << kLinksNamedProxies << false << false << url << "client";
        QTest::newRow("yaml list is not a map") << false << "- proxies: 1\n- mixed-port: 2\n"
                                                << true << false << url << "client";
    }
    void pathChoice() {
        QFETCH(bool, merged);
        QFETCH(QString, raw);
        QFETCH(bool, ruleUrls);
        QFETCH(bool, campus);
        QFETCH(QString, fetchUrl);
        QFETCH(QString, path);

        AppConfig config = AppConfig::defaults();
        if (ruleUrls)
            config.clashRulesUrls = {ClashRulesConfig{"https://rules.example/r.yaml", "r"}};
        if (campus)
            config.campusNetwork.mappings = {CampusNetworkMapping{"portal.edu", {"10.0.0.1"}}};
        OwnConfigService appConfig;
        appConfig.setConfig(config);
        ScopedInstance<AppConfigService> appConfigServiceScope{&appConfig};

        SubscriptionService service{SubscriptionPorts(), ExtraSubsPorts()};
        if (!raw.isNull())
            service.setCachedConfig(raw);
        Subscription sub;
        sub.id = "sub_real";
        sub.mergedExtra = merged;
        sub.nodes = {ProxyNode{"0", "A", "ss", "secret-host.example", 1, "pw", "aes-256-gcm", {}, {}}};
        if (!fetchUrl.isEmpty())
            sub.fetchUrl = fetchUrl;
        sub.headers = {{"X-Custom", "1"}, {"User-Agent", "panel-ua"}};

        LogCapture log;
        QCOMPARE(runTask(service.generateClashConfig(sub)), ("config from " + path).toUtf8());
        QCOMPARE(m_builder.path, path);
        // The three strings are the password, the token in the address and the node's host; none
        // may show up in the log, whichever path runs.
        QCOMPARE(log.leaks({"pw", "token=t", "secret-host.example"}), QStringList());
        if (path == "template")
            QCOMPARE(m_builder.rawProxies.size(), 1);
        if (path == "provider") {
            QCOMPARE(m_builder.providerUrl, fetchUrl);
            // The agent first, then the subscription's own headers, which the builder lets win.
            QCOMPARE(m_builder.providerHeaders.size(), 3);
            QCOMPARE(m_builder.providerHeaders[0].first, "User-Agent");
            // The subscription lists X-Custom before User-Agent, yet its headers arrive with
            // User-Agent first. Two entries of that name are handed over, so their order matters
            // to the builder.
            QCOMPARE(m_builder.providerHeaders[1], (QPair<QString, QString>{"User-Agent", "panel-ua"}));
            QCOMPARE(m_builder.providerHeaders[2], (QPair<QString, QString>{"X-Custom", "1"}));
        }
        QCOMPARE(m_builder.ruleHandOvers > 0, path != "passthrough");
    }

    // Each build logs the list as counts and a few examples, not a line per node: ten thousand lines
    // on every connect and refresh told the log nothing the builder's own lines (skipped, renamed)
    // do not.
    void nodeListIsSummarised() {
        SubscriptionService service{SubscriptionPorts(), ExtraSubsPorts()};
        Subscription sub;
        // Every fourth node from 0 to 36 is vmess, which makes 10, and the other 30 are ss. Those
        // are the counts looked for in the log below.
        for (int i = 0; i < 40; ++i)
            sub.nodes.append(ProxyNode{QString::number(i),
                                       QStringLiteral("node-%1").arg(i),
                                       i % 4 == 0 ? "vmess" : "ss",
                                       "host.example",
                                       1,
                                       "pw",
                                       "",
                                       {},
                                       {}});
        LogCapture log;
        QCOMPARE(runTask(service.generateClashConfig(sub)), QByteArray("config from client"));
        const QStringList own = log.lines().filter(QStringLiteral("[SubscriptionService]"));
        QVERIFY2(own.filter(QStringLiteral("node-")).size() <= 3, qPrintable(own.join('\n')));
        QVERIFY2(!own.filter(QStringLiteral("40 个")).isEmpty(), qPrintable(own.join('\n')));
        QVERIFY2(!own.filter(QStringLiteral("ss: 30")).isEmpty(), qPrintable(own.join('\n')));
        QVERIFY2(!own.filter(QStringLiteral("vmess: 10")).isEmpty(), qPrintable(own.join('\n')));
    }

    void builderErrorsReachTheCaller() {
        // Taking the fake out makes the service use the application's builder; the second reset in
        // cleanup() then finds an empty optional and does nothing.
        m_coreConfigBuilderScope.reset();
        // The application's builder refuses a subscription without a usable node.
        SubscriptionService service{SubscriptionPorts(), ExtraSubsPorts()};
        Subscription sub;
        sub.nodes = {ProxyNode{"0", "info", "ss", "127.0.0.1", 1, "", "", {}, {}}};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(service.generateClashConfig(sub)));
    }

    void rawProxies() {
        // The list holds one map and one plain text entry; the text is dropped, which leaves 1.
        // Port and udp compare equal to a number and a boolean, so the values keep their types
        // instead of becoming strings.
        const QList<Json> proxies =
            SubscriptionService::extractRawProxies("proxies:\n  - name: a\n    type: vless\n    port: 443\n  "
                                                   "  udp: true\n    reality-opts: {public-key: K}\n"
                                                   "  - just text\n");
        QCOMPARE(proxies.size(), 1);
        QVERIFY(proxies[0]["port"] == 443);
        QVERIFY(proxies[0]["udp"] == true);
        // A list at the top, proxies that are no list and broken YAML each give an empty result
        // and no exception.
        QVERIFY(SubscriptionService::extractRawProxies("- a\n- b\n").isEmpty());
        QVERIFY(SubscriptionService::extractRawProxies("proxies: 5\n").isEmpty());
        QVERIFY(SubscriptionService::extractRawProxies("proxies: [\n").isEmpty());
    }

    void mapToYaml() {
        QCOMPARE(proxyMapToYaml(Json{{"name", "a"}}), "name: a");
        // The null value is left out. Keys after the first are indented by four spaces, the width
        // of the "  - " that opens a list item, so they line up with the first key when the text
        // follows it.
        QCOMPARE(proxyMapToYaml(Json{{"name", "a"}, {"gone", nullptr}, {"port", 1}, {"udp", true}}),
                 "name: a\n    port: 1\n    udp: true");
    }

private:
    FakeBuilder m_builder;
    std::optional<ScopedInstance<CoreConfigBuilder>> m_coreConfigBuilderScope;
};

TELVO_TEST(ConfigPathTest)
#include "ConfigPathTest.moc"
