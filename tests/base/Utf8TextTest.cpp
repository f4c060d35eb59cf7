/*
 * Builds a text of more than six megabytes from one row's pattern and checks that textFromUtf8
 * gives what QString::fromUtf8 gives for the same bytes.
 */
#include "support/TestMain.h"

#include "base/Utf8Text.h"

#include <QTest>

#include <string>

// A text of megabytes is converted in slices at once: the result is QString::fromUtf8's, character
// for character, wherever the slices fall.
class Utf8TextTest : public QObject {
    Q_OBJECT

private slots:
    void sameAsThePlainConversion_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("lineFeeds");
        QTest::newRow("ASCII lines") << QByteArray("  - name: node, type: ss, port: 8388") << true;
        QTest::newRow("flags and CJK") << QByteArray("  - \"🇭🇰 香港 01\" ¥ ٣ 𝄞") << true;
        QTest::newRow("one long line") << QByteArray("🇯🇵 日本 node ") << false;
        QTest::newRow("a malformed byte") << QByteArray("bad \xff\xfe byte, cut \xe6\x97") << true;
    }
    void sameAsThePlainConversion() {
        QFETCH(QByteArray, line);
        QFETCH(bool, lineFeeds);
        std::string text;
        // The counter's digits grow from one to six, so the pattern falls on changing offsets and
        // a cut can land inside a multi-byte character.
        for (int i = 0; text.size() < (6u << 20); ++i) {
            text += line.toStdString() + std::to_string(i);
            if (lineFeeds)
                text += '\n';
        }
        const QString expected = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const QString converted = textFromUtf8(text);
        // Comparing the sizes first makes a lost or doubled character show as two numbers.
        QCOMPARE(converted.size(), expected.size());
        QVERIFY(converted == expected);
    }
};
TELVO_TEST(Utf8TextTest)

#include "Utf8TextTest.moc"
