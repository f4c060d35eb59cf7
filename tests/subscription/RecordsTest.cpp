#include "support/TestMain.h"

#include "models/Subscription.h"

#include <QTest>

Q_DECLARE_METATYPE(Json)

namespace {
ProxyNode node(QString id, QString name, QString server, int port) {
    ProxyNode n;
    n.id = id;
    n.name = name;
    n.type = "vless";
    n.server = server;
    n.port = port;
    n.uuid = "u-1";
    n.additionalParams = NodeOptions::fromJson(Json{{"sni", "a.example"}, {"alpn", "h2,http/1.1"}});
    return n;
}
} // namespace

class RecordsTest : public QObject {
    Q_OBJECT
private slots:
    void placeholder_data() {
        QTest::addColumn<bool>("hasServer");
        QTest::addColumn<QString>("server");
        QTest::addColumn<Json>("port");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no server") << false << QString() << Json(443) << true;
        QTest::newRow("empty server") << true << QString() << Json(443) << true;
        QTest::newRow("port 0") << true << "1.2.3.4" << Json(0) << true;
        QTest::newRow("port text abc") << true << "1.2.3.4" << Json("abc") << true;
        QTest::newRow("port null") << true << "1.2.3.4" << Json() << true;
        QTest::newRow("port real") << true << "1.2.3.4" << Json(443.0) << true;
        QTest::newRow("LOCALHOST") << true << "LOCALHOST" << Json(80) << true;
        QTest::newRow("loopback v4") << true << "127.0.0.1" << Json(80) << true;
        QTest::newRow("loopback v6") << true << "::1" << Json(80) << true;
        QTest::newRow("unspecified v4") << true << "0.0.0.0" << Json(80) << true;
        QTest::newRow("unspecified v6") << true << "::" << Json(80) << true;
        QTest::newRow("blank before loopback") << true << " 127.0.0.1" << Json(80) << false;
        QTest::newRow("negative port") << true << "1.2.3.4" << Json(-1) << false;
        QTest::newRow("port 70000") << true << "1.2.3.4" << Json(70000) << false;
        QTest::newRow("port text 8443") << true << "1.2.3.4" << Json("8443") << false;
        QTest::newRow("port text 0") << true << "1.2.3.4" << Json("0") << true;
        QTest::newRow("normal") << true << "node.example" << Json(443) << false;
    }
    void placeholder() {
        QFETCH(bool, hasServer);
        QFETCH(QString, server);
        QFETCH(Json, port);
        QFETCH(bool, expected);
        QCOMPARE(isPlaceholderNode(hasServer ? std::optional(server) : std::nullopt, port), expected);
    }

    void nodeJson() {
        ProxyNode n = node("0", "A", "", 0);
        const Json j = n.toJson();
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"id", "name", "type", "server", "port", "uuid", "cipher",
                                                 "additionalParams"}));
        QVERIFY(j["port"].is_number_integer());
        QVERIFY(j["additionalParams"] == n.additionalParams.toJson());
        QVERIFY(isPlaceholderNode(n));

        const Json rated = n.copyWith(std::nullopt, 1.0).toJson();
        QVERIFY(rated["rate"].is_number_float());
        QCOMPARE(rated["rate"].get<double>(), 1.0);
        QVERIFY(rated.back() == rated["rate"]);
    }

    void nodeCopyWith() {
        const ProxyNode src = node("3", "A", "s.example", 443).copyWith(std::nullopt, 2.5);
        const ProxyNode renamed = src.copyWith(QStringLiteral("[X] A"));
        QCOMPARE(renamed.name, "[X] A");
        QCOMPARE(renamed.rate, std::optional(2.5));
        QCOMPARE(renamed.id, "3");
        QVERIFY(renamed.additionalParams == src.additionalParams);
        QCOMPARE(src.name, "A");
    }

    void subscriptionCopyWith() {
        Subscription s;
        s.id = "sub_empty";
        s.name = "暂无订阅";
        s.expireDate = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5, 6));
        s.trafficUsed = 5;
        s.trafficLimit = qint64(1) << 40;
        s.fetchUrl = "https://p.example/s?token=t";
        s.headers = {{"X-IV", "abc"}};
        s.extraOnly = false;

        const Subscription onlyNodes = s.copyWith({node("0", "E1", "e.example", 1)});
        QCOMPARE(onlyNodes.id, "sub_empty");
        QCOMPARE(onlyNodes.name, s.name);
        QCOMPARE(onlyNodes.isActive, false);
        QCOMPARE(onlyNodes.extraOnly, false);
        QVERIFY(onlyNodes.mergedExtra);
        QCOMPARE(onlyNodes.fetchUrl, s.fetchUrl);
        QCOMPARE(onlyNodes.headers, s.headers);
        QCOMPARE(onlyNodes.expireDate, s.expireDate);

        const Subscription extra = s.copyWith({}, QStringLiteral("Extra"), true, true);
        QCOMPARE(extra.name, "Extra");
        QVERIFY(extra.isActive && extra.extraOnly && extra.mergedExtra);
        QVERIFY(extra.nodes.isEmpty());
        QCOMPARE(s.mergedExtra, false);
    }

    void subscriptionJson() {
        Subscription s;
        s.id = "sub_real";
        s.name = "Pro";
        s.nodes = {node("0", "A", "a.example", 1), node("0", "B", "b.example", 2)};
        s.expireDate = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5, 6));
        s.trafficUsed = 7;
        s.trafficLimit = qint64(3) << 33;
        s.isActive = true;
        s.subscribeUrl = "https://p.example/s";
        s.headers = {{"User-Agent", "x"}};
        s.mergedExtra = true;
        const Json j = s.toJson();
        QCOMPARE(json::dump(j),
                 json::dump(Json{{"id", "sub_real"},
                                 {"name", "Pro"},
                                 {"nodes", Json::array({s.nodes[0].toJson(), s.nodes[1].toJson()})},
                                 {"expireDate", "2027-01-02T03:04:05.006"},
                                 {"trafficUsed", 7},
                                 {"trafficLimit", qint64(3) << 33},
                                 {"isActive", true}}));
    }
};

TELVO_TEST(RecordsTest)
#include "RecordsTest.moc"
