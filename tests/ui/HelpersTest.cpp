/*
 * Checks the small interface helpers mostly through data tables: colour parsing, choice of a
 * localized text, date formats and the rules for opening links. The slots share names with the
 * functions they test, so the calls carry a leading :: to reach the free function. The link rows
 * serve twice, once for the helper that is given an opener and once for the desktop opener itself,
 * so both are held to the same list of schemes.
 */
#include "UiFakes.h"
#include "support/DesktopUrlRecorder.h"
#include "support/TestMain.h"

#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/LocaleText.h"

#include <QTest>

// With an optional as column type a row can tell an unset value from an empty string.
Q_DECLARE_METATYPE(std::optional<QString>)

class HelpersTest : public QObject {
    Q_OBJECT
private slots:
    void parseHexColor_data() {
        QTest::addColumn<std::optional<QString>>("text");
        // Wider than 32 bits on purpose: an opaque colour such as 0xFFAABBCC does not fit a signed
        // int, and -1 must stay distinct from 0xFFFFFFFF, opaque white.
        QTest::addColumn<qint64>("argb"); // -1: none
        QTest::newRow("short form doubles digits") << std::optional<QString>("#abc") << qint64(0xFFAABBCC);
        // Eight digits are read with alpha first, so 80 is the opacity and FF the red. The leading
        // # is optional.
        QTest::newRow("eight digits keep alpha") << std::optional<QString>("80FF0000") << qint64(0x80FF0000);
        QTest::newRow("blanks around") << std::optional<QString>("  #00ff00 ") << qint64(0xFF00FF00);
        QTest::newRow("six digits are opaque") << std::optional<QString>("#4ADE80") << qint64(0xFF4ADE80);
        QTest::newRow("five digits") << std::optional<QString>("#12345") << qint64(-1);
        // QColor knows this name, but the parser takes hexadecimal digits only.
        QTest::newRow("colour name") << std::optional<QString>("red") << qint64(-1);
        QTest::newRow("not hexadecimal") << std::optional<QString>("#GGGGGG") << qint64(-1);
        // This and the next row are six characters long, so a check of the length alone would let
        // them pass. Each character has to be a hexadecimal digit.
        QTest::newRow("0x prefix") << std::optional<QString>("0x1234") << qint64(-1);
        QTest::newRow("sign") << std::optional<QString>("+12345") << qint64(-1);
        QTest::newRow("two digits") << std::optional<QString>("#ab") << qint64(-1);
        QTest::newRow("empty") << std::optional<QString>("") << qint64(-1);
        QTest::newRow("unset") << std::optional<QString>() << qint64(-1);
    }
    void parseHexColor() {
        QFETCH(std::optional<QString>, text);
        QFETCH(qint64, argb);
        const std::optional<QColor> c = ::parseHexColor(text);
        if (argb < 0)
            QVERIFY(!c);
        else
            QCOMPARE(c ? qint64(c->rgba()) : -2, argb);
    }

    void gradientsNeedTwoValidColours() {
        // One valid colour is not enough for a gradient, so the whole result is empty.
        QVERIFY(!parseGradientColors(QStringList{"#FF0000", "nope"}));
        QVERIFY(!parseGradientColors(QStringList{}));
        // The invalid middle entry is skipped and the rest keep their order, which puts green at
        // index 1.
        const auto both = parseGradientColors(QStringList{"#FF0000", "zzz", "#00FF00"});
        QVERIFY(both);
        QCOMPARE(both->size(), 2);
        QCOMPARE(both->at(1).rgb(), QColor(0, 255, 0).rgb());
    }

    void pickLocalizedText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact region") << "zh_CN"
                                      << "简";
        // The region has no text of its own, yet it must not take the Simplified one that comes
        // first in the list.
        QTest::newRow("Hong Kong falls to zh-TW") << "zh_HK"
                                                  << "繁";
        QTest::newRow("language alone") << "ja"
                                        << "日";
        QTest::newRow("first key of the language") << "zh"
                                                   << "简";
        QTest::newRow("unknown gives en") << "de_DE"
                                          << "E";
    }
    void pickLocalizedText() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const LocalizedTexts texts{{"zh-CN", "简"}, {"zh-TW", "繁"}, {"en", "E"}, {"ja", "日"}};
        QCOMPARE(::pickLocalizedText(texts, AppLocale::fromTag(locale)), expected);
        // With neither the language nor English among the texts the result is empty; a text in
        // some other language is not used instead.
        QCOMPARE(::pickLocalizedText({{"ja", "x"}}, AppLocale("de")), QString());
    }

    void dateFallsBackForUnknownLocale() {
        const QDate d(2026, 3, 7);
        QCOMPARE(formatDateForLocale(d, AppLocale("en", "US")), QStringLiteral("Mar 7, 2026"));
        QCOMPARE(formatDateForLocale(d, AppLocale("zh", "CN")), QStringLiteral("2026年3月7日"));
        // An unknown language gets the ISO form, with month and day padded to two digits.
        QCOMPARE(formatDateForLocale(d, AppLocale("xx")), QStringLiteral("2026-03-07"));
        // One digit system per locale: the Western digits the numbers beside the date use.
        for (const char* lang : {"ar", "fa"}) {
            // Only the digits are checked, which leaves the wording and order of these dates open.
            const QString text = formatDateForLocale(d, AppLocale(lang));
            QVERIFY2(text.contains(QStringLiteral("2026")) && text.contains(u'7'), qPrintable(text));
        }
    }

    void openExternalUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/a?b=1" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("mailto") << "mailto:help@example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("other handler") << "ssh://host" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("pay app without the caller naming it") << "alipays://platformapi" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("not a url") << "::::" << false;
    }
    void openExternalUrl() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        RecordingOpener opener;
        QCOMPARE(::openExternalUrl(opener, url), opens);
        // A refused link must not reach the opener at all. This count comes before the payment
        // call below, which opens one more.
        QCOMPARE(opener.opened.size(), opens ? 1 : 0);
        // A payment flow names its scheme.
        QVERIFY(
            ::openExternalUrl(opener, QStringLiteral("alipays://platformapi"), {QStringLiteral("alipays")}));
    }

    // The desktop's opener keeps to the same list even when a caller hands it a URL directly; the
    // pay-app schemes it was made with open as well.
    void desktopOpenerKeepsToTheList_data() { openExternalUrl_data(); }
    void desktopOpenerKeepsToTheList() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        const QUrl link(url, QUrl::StrictMode);
        // The recorder also takes the schemes that should be refused, so a link that slipped
        // through would show up in its list.
        DesktopUrlRecorder desktop({"http", "https", "mailto", "file", "ssh", "javascript", "alipays"});
        DesktopUrlOpener opener;
        QCOMPARE(opener.canOpen(link), opens);
        QCOMPARE(opener.open(link), opens);
        QCOMPARE(desktop.opened, opens ? QList<QUrl>{link} : QList<QUrl>{});
        // The extra scheme belongs to this opener; the one above, made without it, refuses the
        // same address.
        DesktopUrlOpener payments({QStringLiteral("alipays")});
        QVERIFY(payments.open(QUrl(QStringLiteral("alipays://platformapi"))));
        QCOMPARE(desktop.opened.last(), QUrl(QStringLiteral("alipays://platformapi")));
    }
};
TELVO_TEST(HelpersTest)
#include "HelpersTest.moc"
