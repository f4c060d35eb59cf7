#include "base/TextBlock.h"
#include "support/TestMain.h"

#include <QTest>

#include <cstring>
#include <string>

class TextBlockTest : public QObject {
    Q_OBJECT
private slots:
    // Every text reads as QString::fromUtf8 of its bytes, with what that does to broken UTF-8, a
    // leading byte-order mark and an empty view, whichever texts share the block.
    void decodesAsFromUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QByteArray("vl1.example.com");
        QTest::newRow("cjk and flag")
            << QByteArray("\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 \xE9\xA6\x99\xE6\xB8\xAF 01");
        QTest::newRow("leading mark") << QByteArray("\xEF\xBB\xBF"
                                                    "abc");
        QTest::newRow("inner mark") << QByteArray("a\xEF\xBB\xBF"
                                                  "b");
        QTest::newRow("mark after other text") << QByteArray("\xE9\xA6\x99\xEF\xBB\xBF");
        QTest::newRow("cut sequence at end") << QByteArray("ab\xE9\xA6");
        QTest::newRow("stray continuation") << QByteArray("\x80z\x80");
        QTest::newRow("surrogate and past range") << QByteArray("\xED\xA0\x80\xF4\x90\x80\x80");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\xAF");
        QTest::newRow("inner nul") << QByteArray("a\0b", 3);
        QTest::newRow("empty") << QByteArray("");
    }
    void decodesAsFromUtf8() {
        QFETCH(QByteArray, bytes);
        const std::string_view view(bytes.constData(), size_t(bytes.size()));
        QString before, text, after;
        TextBlock block;
        block.add(before, "x");
        block.add(text, view);
        block.add(after, "\xE9\xA6\x99");
        block.build();
        QCOMPARE(text, QString::fromUtf8(bytes));
        QCOMPARE(text.isNull(), QString::fromUtf8(bytes).isNull());
        QCOMPARE(before, QStringLiteral("x"));
        QCOMPARE(after, QStringLiteral("香"));
        // Texts handed out keep the terminator QString's own data has.
        QCOMPARE(text.utf16()[text.size()], u'\0');
        QCOMPARE(before.utf16()[1], u'\0');

        QString none;
        TextBlock nullView;
        nullView.add(none, std::string_view());
        nullView.build();
        QVERIFY(none.isNull());
    }

    void numbersAsQStringNumber() {
        for (long long n :
             {0LL, 7LL, 9999LL, 10000LL, -42LL, 9223372036854775807LL, (-9223372036854775807LL - 1)}) {
            QString id;
            TextBlock block;
            block.addNumber(id, n);
            block.build();
            QCOMPARE(id, QString::number(n));
        }
    }

    // Texts sharing a block stay apart: changing, growing or freeing one leaves the others as they
    // were, also once the others are gone and one text holds the block alone.
    void sharedTextsStayApart() {
        QString id, name, server;
        {
            TextBlock block;
            block.addNumber(id, 12);
            block.add(name, "TJ 12");
            block.add(server, "tj12.example.com");
            block.build();
        }
        QString copy = name;
        name.append(QStringLiteral(" (backup)"));
        name[0] = u'X';
        QCOMPARE(name, QStringLiteral("XJ 12 (backup)"));
        QCOMPARE(copy, QStringLiteral("TJ 12"));
        QCOMPARE(id, QStringLiteral("12"));
        QCOMPARE(server, QStringLiteral("tj12.example.com"));

        id = QString();
        copy = QString();
        name = QString();
        // `server` now holds the block alone: growing it in place must not run past the block.
        server += QString(200, u'z');
        QCOMPARE(server.size(), 216);
        QVERIFY(server.startsWith(QLatin1String("tj12.example.com")));
        QVERIFY(server.endsWith(QString(200, u'z')));
        server.prepend(QStringLiteral(">"));
        server.chop(200);
        QCOMPARE(server, QStringLiteral(">tj12.example.com"));
    }

    // Bytes kept in the block read back as written, beside texts or alone, and outlive the texts;
    // held alone they grow without running past the block. No room gives a null array.
    void bytesShareTheBlock() {
        // Control bytes and an inner zero, as option bytes hold them.
        static const char raw[] = "\x01key\x06\x05value\0tail";
        const QByteArray written(raw, qsizetype(sizeof raw) - 1);
        const auto fill = [&written](char* out) {
            std::memcpy(out, written.constData(), size_t(written.size()));
            return size_t(written.size());
        };
        for (const bool withTexts : {true, false}) {
            QString id, name;
            QByteArray bytes;
            {
                TextBlock block;
                if (withTexts) {
                    block.addNumber(id, 3);
                    block.add(name, "\xE9\xA6\x99 3");
                }
                block.addBytes(bytes, size_t(written.size()) + 5, fill);
                block.build();
            }
            QCOMPARE(bytes, written);
            QCOMPARE(bytes.constData()[bytes.size()], '\0');
            if (withTexts) {
                QCOMPARE(id, QStringLiteral("3"));
                QCOMPARE(name, QStringLiteral("香 3"));
                QCOMPARE(reinterpret_cast<const void*>(bytes.data_ptr().d_ptr()),
                         reinterpret_cast<const void*>(id.data_ptr().d_ptr()));
            }
            const QByteArray copy = bytes;
            id = QString();
            name = QString();
            QCOMPARE(copy, written);
            bytes.append(QByteArray(300, 'z'));
            QCOMPARE(bytes.left(written.size()), written);
            QCOMPARE(bytes.size(), written.size() + 300);
            QCOMPARE(copy, written);
        }

        QByteArray none("left over");
        const auto nothing = [](char*) { return size_t(0); };
        TextBlock empty;
        empty.addBytes(none, 0, nothing);
        empty.build();
        QVERIFY(none.isNull());
    }
};

TELVO_TEST(TextBlockTest)
#include "TextBlockTest.moc"
