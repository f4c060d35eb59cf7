/*
 * Checks the free functions that turn a Notice into row text and place its panel. The previews and
 * positions are tables of input and expected result, the tags and the date are direct checks, and
 * no state passes from one test to the next.
 */
#include "support/TestMain.h"

#include "ui/common/NoticeText.h"

#include <QTest>

// The notice rows' texts and the panel's place.
class NoticeTextTest : public QObject {
    Q_OBJECT
private slots:
    void preview_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("preview");
        const QString fifty(50, QLatin1Char('a'));
        // Fifty characters are the limit: at fifty the text stays whole, at fifty-one the last one
        // gives way to three dots.
        QTest::newRow("fifty whole") << fifty << fifty;
        QTest::newRow("fifty-one cut") << fifty + QStringLiteral("b") << fifty + QStringLiteral("...");
        QTest::newRow("markdown image then word")
            << QStringLiteral("![x](http://h/a.png) word") << QStringLiteral("[图片] word");
        QTest::newRow("img in capitals")
            << QStringLiteral("<IMG SRC=\"a.png\">see") << QStringLiteral("[图片]see");
        QTest::newRow("tags removed")
            << QStringLiteral("<p>Hello <b>there</b></p>") << QStringLiteral("Hello there");
        QTest::newRow("entities in order")
            << QStringLiteral("a&nbsp;&lt;b&gt; &quot;c&quot; &#39;d&#39; &amp;")
            << QStringLiteral("a <b> \"c\" 'd' &");
        // The ampersand has to be decoded last. Decoded first, it would leave "&lt;" for the next
        // step, which would turn it into "<".
        QTest::newRow("escaped entity decoded once") << QStringLiteral("&amp;lt;") << QStringLiteral("&lt;");
        QTest::newRow("blank runs") << QStringLiteral("  one\n\n\ttwo  ") << QStringLiteral("one two");
        QTest::newRow("empty") << QString() << QString();
    }
    void preview() {
        QFETCH(QString, content);
        QFETCH(QString, preview);
        Notice n;
        n.content = content;
        QCOMPARE(noticePreviewText(n), preview);
    }
    // The rows give the locale's own word for a picture.
    void previewInLocale() {
        Notice n;
        n.content = QStringLiteral("![x](http://h/a.png) word");
        QCOMPARE(noticePreviewText(n, QStringLiteral("[Image]")), QStringLiteral("[Image] word"));
    }

    void tags() {
        Notice n;
        n.tags = {QStringLiteral("维护")};
        QVERIFY(!isImportantNotice(n));
        QVERIFY(!isPopupNotice(n));
        n.tags.append(QStringLiteral("非常重要的"));
        n.tags.append(QStringLiteral("[弹窗]"));
        QVERIFY(isImportantNotice(n));
        QVERIFY(isPopupNotice(n));
    }

    void date() {
        Notice n;
        // Noon local time, so the day stays the same when the seconds are turned back into a local
        // date.
        n.createdAt = QDateTime(QDate(2026, 3, 7), QTime(12, 0)).toSecsSinceEpoch();
        QCOMPARE(noticeDateText(n), QStringLiteral("2026-03-07"));
    }

    void panelLeft_data() {
        QTest::addColumn<int>("anchorX");
        QTest::addColumn<int>("left");
        QTest::newRow("near the left edge") << 20 << 16;
        QTest::newRow("near the right edge") << 790 << 800 - 320 - 16;
        // Lies between the limits of the two rows above, 16 and 464, so the position is not
        // clamped: 280 to the left of the anchor.
        QTest::newRow("room on both sides") << 500 << 220;
    }
    void panelLeft() {
        QFETCH(int, anchorX);
        QFETCH(int, left);
        QCOMPARE(noticePanelLeft(anchorX, 800), left);
    }
};

TELVO_TEST(NoticeTextTest)
#include "NoticeTextTest.moc"
