/*
 * Follows a locale from its tag to the texts shown for it: the tag is parsed, outdated codes are
 * replaced, and then either a table is looked up strictly or the nearest supported locale is
 * chosen. The strict lookup raises for a language without a table, while resolution falls back,
 * usually to English. Installing a locale on a root widget joins the two, since every widget below
 * then finds the resolved table. Most tests come as a slot ending in _data that fills rows and a
 * slot of the same name that Qt Test runs once per row.
 */
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "l10n/MessageFormat.h"

#include <QTest>
#include <QWidget>

namespace {
// Goes through AppLocale::fromTag, whereas parsesTags calls parseLocaleTag directly and so checks
// the split into parts by itself.
AppLocale tag(const QString& text) {
    return AppLocale::fromTag(text);
}
} // namespace

// Qt Test runs the private slots in the order they are declared. Because a class with Q_OBJECT is
// defined in a .cpp file here, its generated meta-object code has to be included at the end of
// this same file.
class LocaleResolutionTest : public QObject {
    Q_OBJECT
private slots:
    void parsesTags_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::newRow("language and country") << "zh_CN"
                                              << "zh"
                                              << "CN";
        QTest::newRow("language alone") << "en"
                                        << "en"
                                        << "";
        // A trailing underscore leaves an empty country, so "en_" reads the same as "en".
        QTest::newRow("empty country") << "en_"
                                       << "en"
                                       << "";
        // The second part is taken as the country whatever it means: zh_Hant_TW gives the script
        // Hant as country, and TW is dropped.
        QTest::newRow("extra parts ignored") << "zh_Hant_TW"
                                             << "zh"
                                             << "Hant";
    }
    void parsesTags() {
        QFETCH(QString, text);
        const AppLocale locale = parseLocaleTag(text);
        QTEST(locale.languageCode, "language");
        QTEST(locale.countryCode, "country");
    }

    void canonicalises_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("in") << "in_ID"
                            << "id_ID";
        QTest::newRow("iw") << "iw"
                            << "he";
        QTest::newRow("ji") << "ji"
                            << "yi";
        QTest::newRow("jw") << "jw"
                            << "jv";
        // Language and country are replaced independently: mo becomes ro while MD stays.
        QTest::newRow("mo") << "mo_MD"
                            << "ro_MD";
        QTest::newRow("three letters, first") << "aam"
                                              << "aas";
        QTest::newRow("three letters, last") << "yuu"
                                             << "yug";
        QTest::newRow("three letters, shared value") << "kzj"
                                                     << "dtp";
        // From here to ZR it is the country that is outdated, and the language passes through
        // unchanged.
        QTest::newRow("BU") << "my_BU"
                            << "my_MM";
        QTest::newRow("DD") << "de_DD"
                            << "de_DE";
        QTest::newRow("FX") << "fr_FX"
                            << "fr_FR";
        QTest::newRow("TP") << "pt_TP"
                            << "pt_TL";
        QTest::newRow("YD") << "ar_YD"
                            << "ar_YE";
        QTest::newRow("ZR") << "fr_ZR"
                            << "fr_CD";
        QTest::newRow("current codes stay") << "zh_TW"
                                            << "zh_TW";
        // Codes are matched exactly as written, so neither the upper-case IW nor the lower-case bu
        // is recognised as outdated.
        QTest::newRow("case-sensitive") << "IW_bu"
                                        << "IW_bu";
    }
    void canonicalises() {
        QFETCH(QString, input);
        QTEST(tag(input).canonical().toString(), "canonical");
    }

    void looksUpTables_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("table");
        QTest::newRow("zh_CN") << "zh_CN"
                               << "zh_CN";
        QTest::newRow("zh_TW") << "zh_TW"
                               << "zh_TW";
        // Hong Kong has no table of its own, so the country is dropped and the plain zh table
        // answers. The traditional texts serve zh_TW alone and are not shared with zh_HK or zh_MO.
        QTest::newRow("zh_HK shows Simplified") << "zh_HK"
                                                << "zh";
        QTest::newRow("zh_MO") << "zh_MO"
                               << "zh";
        QTest::newRow("zh") << "zh"
                            << "zh";
        QTest::newRow("en_GB") << "en_GB"
                               << "en";
        QTest::newRow("ar_EG") << "ar_EG"
                               << "ar";
        QTest::newRow("fa_IR") << "fa_IR"
                               << "fa";
        QTest::newRow("ja_JP") << "ja_JP"
                               << "ja";
        QTest::newRow("ko_KR") << "ko_KR"
                               << "ko";
        QTest::newRow("ru") << "ru"
                            << "ru";
        QTest::newRow("vi_VN") << "vi_VN"
                               << "vi";
    }
    void looksUpTables() {
        QFETCH(QString, locale);
        // localeName() tells which table answered, not which locale was asked for: en_GB gives
        // "en".
        QTEST(lookupLocalizations(tag(locale)).localeName(), "table");
    }

    void unsupportedLanguagesRaise_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("pt_BR") << "pt_BR";
        // iw stands for he, which has no table either, so canonicalising does not rescue it.
        QTest::newRow("iw is Hebrew") << "iw";
        QTest::newRow("empty") << "";
    }
    void unsupportedLanguagesRaise() {
        QFETCH(QString, locale);
        // The error is caught by hand because its text is checked as well as its type.
        try {
            lookupLocalizations(tag(locale));
            QFAIL("no error raised");
        } catch (const UnsupportedLocaleError& error) {
            const QString message = QString::fromUtf8(error.what());
            // The message quotes the tag as it was asked for, "iw" and not "he"; the empty row
            // leaves just the two quotation marks. Only the beginning is compared, so more text
            // may follow.
            QVERIFY(message.startsWith(QStringLiteral("S.delegate failed to load unsupported locale \"") +
                                       locale +
                                       QStringLiteral("\". This is likely an issue with the "
                                                      "localizations generation tool.")));
        }
        // The support check has to agree with the lookup: a locale that raises must also be
        // reported as unsupported.
        QVERIFY(!S::isSupportedLocale(tag(locale)));
    }

    void supportIsDecidedByLanguage() {
        QVERIFY(S::isSupportedLocale(tag("zh_MO")));
        // Afghanistan has no table of its own; fa alone is enough to count as supported.
        QVERIFY(S::isSupportedLocale(tag("fa_AF")));
        QVERIFY(!S::isSupportedLocale(tag("pt")));
        QVERIFY(!S::isSupportedLocale(tag("in"))); // Indonesian after canonicalisation
        QVERIFY(SDelegate::isSupported(tag("ja_JP")));
        QVERIFY(!SDelegate::shouldReload());
        QFuture<const S*> loaded = SDelegate::load(tag("ko_KR"));
        // The future is already finished when load() returns, so result() below does not have to
        // wait.
        QVERIFY(loaded.isFinished());
        QCOMPARE(loaded.result()->localeName(), QStringLiteral("ko"));
    }

    void resolvesTheAppLocale_data() {
        QTest::addColumn<QString>("requested"); // "-" for none
        QTest::addColumn<QString>("resolved");
        QTest::newRow("zh_CN") << "zh_CN"
                               << "zh_CN";
        QTest::newRow("zh_TW") << "zh_TW"
                               << "zh_TW";
        QTest::newRow("zh_HK") << "zh_HK"
                               << "zh";
        QTest::newRow("zh_SG") << "zh_SG"
                               << "zh";
        QTest::newRow("zh") << "zh"
                            << "zh";
        QTest::newRow("ja_JP") << "ja_JP"
                               << "ja";
        QTest::newRow("en_US") << "en_US"
                               << "en";
        QTest::newRow("fa") << "fa"
                            << "fa";
        // German has no table, yet resolution answers with English where the strict lookup would
        // raise.
        QTest::newRow("de_DE") << "de_DE"
                               << "en";
        QTest::newRow("none") << "-"
                              << "en";
    }
    void resolvesTheAppLocale() {
        QFETCH(QString, requested);
        // The "-" cell becomes an absent locale, which differs from a locale with an empty tag; a
        // QString column cannot express that by itself.
        const std::optional<AppLocale> locale =
            requested == u"-" ? std::nullopt : std::optional<AppLocale>(tag(requested));
        QTEST(resolveAppLocale(locale, supportedLocales()).toString(), "resolved");
    }

    void resolutionComparesCanonicalCodes() {
        const QList<AppLocale> supported{tag("ru"), tag("de_DE"), tag("he")};
        // de_DD is not in the list, but its canonical form de_DE is.
        QCOMPARE(resolveAppLocale(tag("de_DD"), supported).toString(), QStringLiteral("de_DE"));
        // iw_IL becomes he_IL, which the list lacks, so the match is made on the language and the
        // listed "he" is returned without a country.
        QCOMPARE(resolveAppLocale(tag("iw_IL"), supported).toString(), QStringLiteral("he"));
        // No English among the supported: the first one.
        QCOMPARE(resolveAppLocale(tag("pt"), supported).toString(), QStringLiteral("ru"));
        // With nothing requested, English wins over the first entry, and it is found by language
        // even though it is listed as en_GB.
        QCOMPARE(resolveAppLocale(std::nullopt, {tag("ja"), tag("en_GB")}).toString(),
                 QStringLiteral("en_GB"));
    }

    // Code without a view falls back to what the views show instead of failing.
    void appLocaleTablesFallBackToTheResolvedLocale() {
        // lookupLocalizations raises for this same tag; this route resolves it first and so ends
        // at English.
        QCOMPARE(messagesForAppLocale(tag("pt_BR")).localeName(), QStringLiteral("en"));
        QCOMPARE(messagesForAppLocale(tag("iw")).localeName(), QStringLiteral("en"));
        QCOMPARE(messagesForAppLocale(tag("zh_HK")).localeName(), QStringLiteral("zh"));
        QCOMPARE(messagesForAppLocale(tag("ja_JP")).localeName(), QStringLiteral("ja"));
    }

    void viewsFindTheInstalledTable() {
        QWidget root;
        // Both widgets are owned through their parents, so they go when root leaves the scope.
        auto* child = new QWidget(&root);
        auto* grandChild = new QWidget(child);
        // The return value is the resolved locale, which may differ from the one passed in.
        QCOMPARE(installLocalizations(&root, tag("zh_TW")).toString(), QStringLiteral("zh_TW"));
        QCOMPARE(S::of(grandChild).localeName(), QStringLiteral("zh_TW"));
        QCOMPARE(root.layoutDirection(), Qt::LeftToRight);

        // Installing again on the same root replaces the earlier table. German resolves to
        // English, hence the English text below.
        installLocalizations(&root, tag("de_DE"));
        QCOMPARE(S::of(child).connect(), QStringLiteral("Connect"));

        installLocalizations(&root, tag("fa_IR"));
        QCOMPARE(S::of(grandChild).localeName(), QStringLiteral("fa"));
        // The direction is set at the root and reaches the grandchild by Qt's own inheritance of
        // the layout direction.
        QCOMPARE(grandChild->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(l10n::layoutDirectionOf(tag("ar_SA")), Qt::RightToLeft);

        // This widget has no ancestor with a table installed. Asking for one is a logic error
        // rather than a silent fall back to English, and a null widget is treated the same.
        QWidget outside;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, S::of(&outside));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, S::of(nullptr));
    }

    // A fold is the tenth part of the price still to be paid, (100 - percent) / 10: 12.5 off
    // leaves 87.5, which reads 8.75. Trailing zeros are not shown, so 20 gives "8".
    void foldFigures_data() {
        QTest::addColumn<QString>("percentOff");
        QTest::addColumn<QString>("fold");
        QTest::newRow("20% off") << "20"
                                 << "8";
        QTest::newRow("15% off") << "15"
                                 << "8.5";
        QTest::newRow("12.5% off") << "12.5"
                                   << "8.75";
        QTest::newRow("5% off") << "5"
                                << "9.5";
        QTest::newRow("none off") << "0"
                                  << "10";
        QTest::newRow("all off") << "100"
                                 << "0";
        QTest::newRow("blanks") << " 30 "
                                << "7";
        QTest::newRow("not a number") << "abc"
                                      << "abc";
        // Figures below 0 or above 100 come back as they were given, like text that is no number.
        QTest::newRow("negative") << "-5"
                                  << "-5";
        QTest::newRow("over 100") << "150"
                                  << "150";
        QTest::newRow("empty") << ""
                               << "";
    }
    void foldFigures() {
        QFETCH(QString, percentOff);
        QTEST(l10n::foldFigure(percentOff), "fold");
    }

    // Both Chinese tables turn the percentage into a fold, with a space before the character in
    // percentOff and none in discountFoldShort. English and Japanese keep the percentage itself:
    // 20 stays 20.
    void chineseDiscountsReadAsFoldFigures() {
        const S& zh = lookupLocalizations(tag("zh_CN"));
        const S& tw = lookupLocalizations(tag("zh_TW"));
        const S& en = lookupLocalizations(tag("en"));
        QCOMPARE(zh.percentOff(QStringLiteral("20")), QStringLiteral("8 折"));
        QCOMPARE(tw.percentOff(QStringLiteral("15")), QStringLiteral("8.5 折"));
        QCOMPARE(zh.discountFoldShort(QStringLiteral("15")), QStringLiteral("8.5折"));
        QCOMPARE(tw.discountFoldShort(QStringLiteral("20")), QStringLiteral("8折"));
        QCOMPARE(en.percentOff(QStringLiteral("20")), QStringLiteral("20% off"));
        QCOMPARE(en.discountFoldShort(QStringLiteral("15")), QStringLiteral("15% off"));
        QCOMPARE(lookupLocalizations(tag("ja")).percentOff(QStringLiteral("20")), QStringLiteral("20%オフ"));
    }
};

TELVO_TEST(LocaleResolutionTest)
#include "LocaleResolutionTest.moc"
