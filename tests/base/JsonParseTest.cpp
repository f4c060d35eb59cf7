#include "support/TestMain.h"

#include "base/Json.h"

#include <QTest>

namespace {
// An object of `count` keys, each with a small map, in the controller's reply form.
std::string proxiesReply(int count, const std::string& repeated = {}) {
    std::string text = "{\"proxies\":{";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + std::string("\"node ") + std::to_string(count - i) +
                "\":{\"type\":\"Vmess\",\"udp\":true}";
        if (i == count / 2 && !repeated.empty())
            text += "," + repeated;
    }
    return text + "}}";
}
} // namespace

// The parser the controller replies go through must give what the library's own gives.
class JsonParseTest : public QObject {
    Q_OBJECT
private slots:
    void sameDocumentAsTheLibrary_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("scalars") << QByteArray(
            R"([null, true, false, -3, 18446744073709551615, 2.5, "é\n"])");
        QTest::newRow("nested, order kept") << QByteArray(R"({"z": {"b": [1, {"y": 2, "x": 3}]}, "a": []})");
        QTest::newRow("small object, repeated key")
            << QByteArray(R"({"a": 1, "b": 2, "a": 3, "c": {"k": 1, "k": [2]}})");
        QTest::newRow("large object in reply order") << QByteArray::fromStdString(proxiesReply(500));
        // A repeated key keeps its first place and takes its last value.
        QTest::newRow("large object, repeated key")
            << QByteArray::fromStdString(proxiesReply(40, "\"node 40\":{\"type\":\"Direct\"}"));
    }
    void sameDocumentAsTheLibrary() {
        QFETCH(QByteArray, text);
        const Json expected = Json::parse(text.toStdString());
        const Json parsed = json::parseText(text.toStdString());
        QCOMPARE(QString::fromStdString(parsed.dump()), QString::fromStdString(expected.dump()));
        QVERIFY(parsed == expected);
    }

    void errorsAreTheLibrarys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut off") << QByteArray::fromStdString(proxiesReply(50)).chopped(3);
        QTest::newRow("trailing text") << QByteArray(R"({"a": 1} x)");
        QTest::newRow("comment") << QByteArray("{\"a\": 1 /* no */}");
    }
    void errorsAreTheLibrarys() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(Json::parse_error, json::parseText(text.toStdString()));
        QVERIFY(!json::parse(text));
    }
};

TELVO_TEST(JsonParseTest)
#include "JsonParseTest.moc"
