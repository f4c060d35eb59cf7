#include "core/FreshSecureStore.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTest>

class CustomRulesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { freshSecureStore().reset(); }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rules");
        QTest::newRow("policy added")
            << "DOMAIN-SUFFIX,example.com" << QStringList{"DOMAIN-SUFFIX,example.com,Orvane"};
        QTest::newRow("list item") << "   - DOMAIN-SUFFIX,example.com  "
                                   << QStringList{"DOMAIN-SUFFIX,example.com,Orvane"};
        QTest::newRow("no-resolve") << "IP-CIDR,10.0.0.0/8,no-resolve"
                                    << QStringList{"IP-CIDR,10.0.0.0/8,Orvane,no-resolve"};
        QTest::newRow("NO-RESOLVE capitals")
            << "IP-CIDR6,2001:db8::/32,NO-RESOLVE" << QStringList{"IP-CIDR6,2001:db8::/32,Orvane,no-resolve"};
        QTest::newRow("own policy kept")
            << "DOMAIN-KEYWORD,ads,REJECT" << QStringList{"DOMAIN-KEYWORD,ads,REJECT"};
        QTest::newRow("lower-case type kept")
            << "ip-cidr,192.168.0.0/16,DIRECT" << QStringList{"ip-cidr,192.168.0.0/16,DIRECT"};
        QTest::newRow("MATCH with value") << "MATCH,x" << QStringList{"MATCH,x,Orvane"};
        QTest::newRow("skipped lines")
            << "payload:\n# comment\n\nPROCESS-NAME,curl,DIRECT\nDOMAIN\nGEOIP,CN,DIRECT"
            << QStringList{"GEOIP,CN,DIRECT"};
        QTest::newRow("order and duplicates")
            << "DOMAIN,a.com\r\nDOMAIN,a.com" << QStringList{"DOMAIN,a.com,Orvane", "DOMAIN,a.com,Orvane"};
    }
    void parse() {
        QFETCH(QString, text);
        QTEST(CustomRulesService::parseRuleText(text), "rules");
    }

    void unknownAndMalformedAreLogged() {
        LogCapture log;
        CustomRulesService::parseRuleText("PROCESS-NAME,curl,DIRECT\nnocomma\n# quiet\npayload:");
        QVERIFY(log.contains("[CustomRulesService] 忽略未知规则类型: PROCESS-NAME,curl,DIRECT"));
        QVERIFY(log.contains("[CustomRulesService] 忽略格式错误的规则: nocomma"));
        QCOMPARE(log.lines().size(), 2);
    }

    void removeLocalRuleKeepsCommentsAndBlanks() {
        CustomRulesService rules;
        runTask(rules.setLocalRules("# mine\nDOMAIN,a.com\n\nDOMAIN,b.com,DIRECT\n# tail"));
        LogCapture log;
        runTask(rules.removeLocalRule(0));
        QCOMPARE(rules.localText(), QStringLiteral("# mine\n\nDOMAIN,b.com,DIRECT\n# tail"));
        QCOMPARE(rules.mergedRules(), QStringList{"DOMAIN,b.com,DIRECT"});
        QVERIFY(log.contains("[CustomRulesService] 移除本地规则 #0，剩余 1 条"));
        QCOMPARE(runTask(SecureStorage::read("custom_rules_local")),
                 std::optional<QString>(rules.localText()));
        runTask(rules.removeLocalRule(5)); // outside: nothing
        QCOMPARE(rules.localRuleLines(), QStringList{"DOMAIN,b.com,DIRECT"});
    }

    void structuredRuleAppendsALine() {
        CustomRulesService rules;
        runTask(rules.setLocalRules("DOMAIN,a.com"));
        runTask(rules.addStructuredRule("DOMAIN-SUFFIX", "b.com", "DIRECT"));
        QCOMPARE(rules.localText(), QStringLiteral("DOMAIN,a.com\nDOMAIN-SUFFIX,b.com,DIRECT"));
        QCOMPARE(rules.mergedRules(), (QStringList{"DOMAIN,a.com,Orvane", "DOMAIN-SUFFIX,b.com,DIRECT"}));
        const auto stored = runTask(SecureStorage::read("custom_rules_cached_merged"));
        QCOMPARE(stored, std::optional<QString>("[\"DOMAIN,a.com,Orvane\",\"DOMAIN-SUFFIX,b.com,DIRECT\"]"));
    }

    void initRestoresAndMergesWhenNoMergedListStored() {
        runTask(SecureStorage::write("custom_rules_local", "DOMAIN,a.com"));
        runTask(SecureStorage::write("custom_rules_remote_urls", "[\"https://r.example/list\"]"));
        runTask(SecureStorage::write("custom_rules_remote_cache",
                                     "{\"https://r.example/list\":[\"GEOIP,CN,DIRECT\"]}"));
        CustomRulesService rules;
        runTask(rules.init());
        QCOMPARE(rules.mergedRules(), (QStringList{"DOMAIN,a.com,Orvane", "GEOIP,CN,DIRECT"}));

        // A stored merged list is taken as it stands.
        runTask(SecureStorage::write("custom_rules_cached_merged", "[\"DOMAIN,z.com,DIRECT\"]"));
        CustomRulesService again;
        runTask(again.init());
        QCOMPARE(again.mergedRules(), QStringList{"DOMAIN,z.com,DIRECT"});
        QCOMPARE(again.storedHash(), std::optional<QString>(again.rulesHash()));
    }

    void initSurvivesBadStoredValues() {
        runTask(SecureStorage::write("custom_rules_remote_urls", "{not json"));
        runTask(SecureStorage::write("custom_rules_cached_merged", "[1,2]"));
        LogCapture log;
        CustomRulesService rules;
        runTask(rules.init());
        QVERIFY(rules.remoteUrls().isEmpty());
        QVERIFY(rules.mergedRules().isEmpty());
        QVERIFY(log.contains("[CustomRulesService] 解析远程 URL 列表失败"));
        QVERIFY(log.contains("[CustomRulesService] 解析缓存规则失败"));
    }

    void hashIsMd5OfJoinedRules() {
        CustomRulesService rules;
        runTask(rules.setLocalRules("DOMAIN,a.com,DIRECT\nDOMAIN,b.com,DIRECT"));
        QCOMPARE(rules.rulesHash(),
                 QString::fromLatin1(QCryptographicHash::hash("DOMAIN,a.com,DIRECT|DOMAIN,b.com,DIRECT",
                                                              QCryptographicHash::Md5)
                                         .toHex()));
        rules.storeRulesHash();
        QTRY_COMPARE(runTask(SecureStorage::read("custom_rules_hash")),
                     std::optional<QString>(rules.rulesHash()));
    }

    void remoteLists() {
        QHttpServer server;
        int hits = 0;
        server.route("/ok", [&hits]() {
            ++hits;
            return QString("payload:\n  - DOMAIN-SUFFIX,remote.com\n  - IP-CIDR,1.1.1.1/32,no-resolve\n");
        });
        server.route("/missing",
                     []() { return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound); });
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

        CustomRulesService rules;
        QCOMPARE(runTask(rules.addRemoteUrl("  " + base + "/ok  ")), 2);
        QCOMPARE(rules.mergedRules(),
                 (QStringList{"DOMAIN-SUFFIX,remote.com,Orvane", "IP-CIDR,1.1.1.1/32,Orvane,no-resolve"}));
        QCOMPARE(runTask(rules.addRemoteUrl(base + "/ok")), -1); // already listed: no request
        QCOMPARE(hits, 1);
        QCOMPARE(runTask(rules.addRemoteUrl(base + "/missing")), -1);
        QCOMPARE(runTask(rules.addRemoteUrl("file:///etc/passwd")), -1);
        QCOMPARE(rules.remoteUrls(), QStringList{base + "/ok"});

        CustomRulesService restored;
        runTask(restored.init());
        QCOMPARE(restored.cachedRemoteRules(base + "/ok")->size(), 2);

        // A failed refresh keeps the cached rules of that URL.
        server.route("/ok", []() {
            return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError);
        });
        runTask(rules.refreshRemoteRules());
        QCOMPARE(rules.mergedRules().size(), 2);

        runTask(rules.removeRemoteUrl(base + "/ok"));
        QVERIFY(rules.mergedRules().isEmpty());
        QVERIFY(!rules.cachedRemoteRules(base + "/ok"));
    }

    void cutOffRemoteListIsNotTaken() {
        // A list cut off before its Content-Length would silently drop rules.
        TestHttpServer server;
        QVERIFY(server.listen());
        TestResponse cut;
        cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n"
                  "DOMAIN-SUFFIX,a.com\nDOMAIN-SUFFIX,b.com\n";
        server.route("/cut", cut);
        server.route("/whole", TestResponse::text("DOMAIN-SUFFIX,a.com\n"));
        CustomRulesService rules;
        LogCapture log;
        QCOMPARE(runTask(rules.fetchRemoteRules(server.url("/cut"))), std::optional<QStringList>());
        QVERIFY(log.contains("[CustomRulesService] 获取远程规则失败: " + server.url("/cut") + ", 错误: "));
        QCOMPARE(runTask(rules.fetchRemoteRules(server.url("/whole"))),
                 std::optional<QStringList>(QStringList{"DOMAIN-SUFFIX,a.com,Orvane"}));
        QVERIFY(!server.requests().isEmpty());
        QVERIFY(!server.requests().first().header("User-Agent").isEmpty());
    }

    void dnsOverrides() {
        DnsOverridesService dns;
        runTask(dns.setHost("  a.com ", " 1.2.3.4 "));
        runTask(dns.setHost("b.com", "  "));
        const auto copy = dns.hosts();
        runTask(dns.setHost("c.com", "5.6.7.8"));
        runTask(dns.setHost("a.com", "9.9.9.9"));
        QCOMPARE(copy.size(), 1);
        QCOMPARE(runTask(SecureStorage::read("dns_overrides_hosts")),
                 std::optional<QString>("{\"a.com\":\"9.9.9.9\",\"c.com\":\"5.6.7.8\"}"));
        LogCapture log;
        runTask(dns.removeHost("nope.com"));
        QVERIFY(log.lines().isEmpty());
        runTask(dns.setPolicy("+.corp", "10.0.0.53"));
        runTask(dns.removePolicy("+.corp"));
        QVERIFY(dns.nameserverPolicy().isEmpty());

        runTask(SecureStorage::write("dns_overrides_nameserver_policy", "[\"not\",\"object\"]"));
        runTask(SecureStorage::write("dns_overrides_hosts", "{\"n.com\":42,\"m.com\":\"1.1.1.1\"}"));
        DnsOverridesService loaded;
        log.clear();
        runTask(loaded.init());
        QCOMPARE(loaded.hosts().value("n.com"), std::optional<QString>("42"));
        QCOMPARE(loaded.hosts().entries().first().first, QStringLiteral("n.com"));
        QVERIFY(loaded.nameserverPolicy().isEmpty());
        QCOMPARE(log.lines(),
                 QStringList{"[DnsOverridesService] 初始化完成: hosts 2 条, nameserver-policy 0 条"});
    }
};

TELVO_TEST(CustomRulesTest)
#include "CustomRulesTest.moc"
