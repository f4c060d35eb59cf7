/*
 * Holds json::parse and json::parseOrThrow to the same nesting limit. Each row of depthLimit_data
 * pairs a text with the expected verdict, and depthLimit passes it to both functions: an accepted
 * text must give equal documents, a refused one an empty optional from the first and a
 * std::runtime_error from the second.
 */
#include "support/TestMain.h"

#include "base/Json.h"

#include <QTest>

namespace {
QByteArray nested(int levels, const QByteArray& open, const QByteArray& inner, const QByteArray& close) {
    return open.repeated(levels) + inner + close.repeated(levels);
}
} // namespace

class JsonDepthTest : public QObject {
    Q_OBJECT
private slots:
    void depthLimit_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // Only containers count as levels: the scalar 1 in the middle adds none, so maxDepth pairs
        // of brackets pass and one more pair fails.
        QTest::newRow("arrays at the limit") << nested(json::maxDepth, "[", "1", "]") << true;
        QTest::newRow("arrays one past the limit") << nested(json::maxDepth + 1, "[", "1", "]") << false;
        QTest::newRow("objects 100000 deep") << nested(100000, "{\"a\":", "1", "}") << false;
        QTest::newRow("unclosed brackets count as well") << QByteArray(300, '[') << false;
        // Brackets inside strings, escaped quotes among them, are text.
        QTest::newRow("brackets in strings")
            << "{\"k\":\"" + QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{') + "\",\"v\":[\"\\\\\"]}"
            << true;
    }
    void depthLimit() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        const std::optional<Json> parsed = json::parse(text);
        QCOMPARE(parsed.has_value(), accepted);
        if (accepted) {
            QVERIFY(json::parseOrThrow(QString::fromUtf8(text)) == *parsed);
        } else {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, json::parseOrThrow(QString::fromUtf8(text)));
        }
    }
};

TELVO_TEST(JsonDepthTest)
#include "JsonDepthTest.moc"
