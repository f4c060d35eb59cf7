#include "base/JsonRead.h"
#include "support/TestMain.h"

#include <QTest>

#include <limits>

// Panels send counts, sizes and times as reals as well; a real past qint64 must not be converted
// as it stands (undefined), and every reader of a panel record goes through this one.
class JsonReadTest : public QObject {
    Q_OBJECT
private slots:
    void wholePart_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("whole part") << 1.9 << qint64(1);
        QTest::newRow("towards zero") << -1.9 << qint64(-1);
        QTest::newRow("bytes of a big plan") << 1.07e20 << std::numeric_limits<qint64>::max();
        QTest::newRow("far below") << -1e20 << std::numeric_limits<qint64>::min();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                                  << std::numeric_limits<qint64>::max();
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
    }
    void wholePart() {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(jsonread::wholePart(value), expected);
    }
};

TELVO_TEST(JsonReadTest)
#include "JsonReadTest.moc"
