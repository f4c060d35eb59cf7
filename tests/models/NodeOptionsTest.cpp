#include "support/TestMain.h"

#include "models/NodeOptions.h"

#include <QTest>

Q_DECLARE_METATYPE(Json)

class NodeOptionsTest : public QObject {
    Q_OBJECT
private slots:
    // Whatever a parser keeps comes back as the same document: key order, integer, unsigned and
    // real kept apart, nested maps and lists, lengths past one length byte.
    void roundTrip_data() {
        QTest::addColumn<Json>("doc");
        QTest::newRow("scalars") << Json{{"tls", true},  {"udp", false},        {"alterId", -3},
                                         {"port", 443u}, {"ratio", 0.5},        {"none", nullptr},
                                         {"sni", ""},    {"name", "香港 🇭🇰 01"}};
        QTest::newRow("nested") << Json{
            {"ws-opts", {{"path", "/ray"}, {"headers", {{"Host", "cdn.example"}}}}},
            {"alpn", Json::array({"h2", "http/1.1"})},
            {"core-entry", {{"type", "wireguard"}, {"peers", Json::array({{{"ip", "10.0.0.1"}}})}}},
            {"empty", Json::object()},
            {"list", Json::array()}};
        QTest::newRow("long key and text")
            << Json{{std::string(300, 'k'), std::string(70000, 'v')}, {"z", 1}};
        QTest::newRow("empty") << Json::object();
    }
    void roundTrip() {
        QFETCH(Json, doc);
        const NodeOptions options = NodeOptions::fromJson(doc);
        const Json back = options.toJson();
        QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(doc.dump()));
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const NodeOptions::Value v = options.find(it.key());
            QVERIFY(v.exists());
            QCOMPARE(int(v.toJson().type()), int(it->type()));
        }
        QCOMPARE(options.size(), doc.size());
        QVERIFY(!options.find("missing").exists());
    }

    // The builder behaves as the map the parsers used to fill: a key set again keeps its place
    // with the new value, aliases copy present values only, and the result is the store the same
    // map gives.
    void builderActsAsAMap() {
        NodeOptionsBuilder b;
        b.setText("type", "ws");
        b.setText("host", "a.example");
        b.setJson("nothing", nullptr);
        b.setBool("tls", false);
        b.setText("type", "grpc"); // replaced in place
        b.alias("sni", "host");
        b.alias("peer", "missing");
        b.alias("gone", "nothing");
        // A value read back from the builder, aliased over and over as the scratch grows.
        for (int i = 0; i < 200; ++i)
            b.alias("k" + std::to_string(i), i ? "k" + std::to_string(i - 1) : "host");
        b.setJson("plugin-opts", Json{{"mode", "websocket"}, {"mux", true}});
        b.setInt("alterId", 0);
        b.setUnsigned("port", 8443);
        QCOMPARE(b.find("type").text(), "grpc");
        QVERIFY(b.contains("nothing") && b.find("nothing").is_null());
        QVERIFY(!b.contains("peer") && !b.contains("gone"));

        Json expected = {{"type", "grpc"},
                         {"host", "a.example"},
                         {"nothing", nullptr},
                         {"tls", false},
                         {"sni", "a.example"}};
        for (int i = 0; i < 200; ++i)
            expected["k" + std::to_string(i)] = "a.example";
        expected["plugin-opts"] = {{"mode", "websocket"}, {"mux", true}};
        expected["alterId"] = 0;
        expected["port"] = 8443u;
        const NodeOptions built = b.finish();
        QCOMPARE(QString::fromStdString(built.toJson().dump()), QString::fromStdString(expected.dump()));
        QVERIFY(built == NodeOptions::fromJson(expected));

        const NodeOptions::Value opts = built.find("plugin-opts");
        QVERIFY(opts.is_object());
        QCOMPARE(opts.size(), size_t(2));
        QVERIFY(opts.find("mux").isTrue());
        QVERIFY(!opts.find("path").exists());
        QCOMPARE(built.find("port").integer(), 8443LL);
        QCOMPARE(built.find("sni").text(), "a.example");
        QCOMPARE(built.find("sni").integer(), 0LL);
    }

    // Builders alive at once (more than a thread keeps working memory for), moved or destroyed
    // while others still fill, never see each other's entries; a later builder starts empty.
    void buildersStayApart() {
        {
            std::vector<NodeOptionsBuilder> live(5);
            for (size_t i = 0; i < live.size(); ++i)
                live[i].setText("k", std::string(i + 1, char('a' + i)));
            NodeOptionsBuilder moved = std::move(live[0]);
            live[1] = NodeOptionsBuilder();
            live[1].setBool("tls", true);
            live.erase(live.begin() + 2);
            NodeOptionsBuilder fresh;
            QVERIFY(!fresh.contains("k"));
            fresh.setInt("port", 443);
            QCOMPARE(QString::fromStdString(moved.finish().toJson().dump()), QStringLiteral(R"({"k":"a"})"));
            QCOMPARE(QString::fromStdString(live[1].finish().toJson().dump()),
                     QStringLiteral(R"({"tls":true})"));
            QCOMPARE(QString::fromStdString(live[2].finish().toJson().dump()),
                     QStringLiteral(R"({"k":"dddd"})"));
            QCOMPARE(QString::fromStdString(fresh.finish().toJson().dump()),
                     QStringLiteral(R"({"port":443})"));
        }
        NodeOptionsBuilder after;
        QCOMPARE(after.size(), size_t(0));
        QVERIFY(after.finish().empty());
    }

    // Copies share one buffer and stay equal; a node without options holds no buffer.
    void copiesAndEmpty() {
        const NodeOptions none = NodeOptionsBuilder().finish();
        QVERIFY(none.empty());
        QVERIFY(none == NodeOptions());
        QCOMPARE(QString::fromStdString(none.toJson().dump()), QStringLiteral("{}"));
        NodeOptionsBuilder b;
        b.setText("sni", "x");
        const NodeOptions one = b.finish();
        const NodeOptions copy = one; // NOLINT(performance-unnecessary-copy-initialization)
        QVERIFY(copy == one && !(copy == none));
    }
};

TELVO_TEST(NodeOptionsTest)
#include "NodeOptionsTest.moc"
