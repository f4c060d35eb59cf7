/*
 * Holds every table of texts against a fixture of fixed wordings, and checks how arguments and
 * plural forms are filled in. Messages are addressed by index: l10n::messageInfo describes the
 * message at an index, with its key, arguments and typed call, and a table gives the template or
 * finished text at that same index. The helpers below map keys to indexes, read the fixture and
 * expand templates independently, so that the tables are compared with a result they did not
 * produce. Later tests fix plural categories, Arabic agreement and number formatting with literal
 * texts.
 */
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "l10n/MessageCatalogue.h"
#include "l10n/MessageFormat.h"

#include <QFile>
#include <QHash>
#include <QTest>

namespace {

// everyOperationInsertsItsArguments and rightToLeftTables walk this list, so a locale left out of
// it goes unchecked by both.
const QStringList kLocales{"ar", "en", "fa", "ja", "ko", "ru", "vi", "zh", "zh_CN", "zh_TW"};

// The lookup raises for a language without a table, so a mistyped tag fails the test instead of
// quietly testing English.
const S& table(const QString& tag) {
    return lookupLocalizations(AppLocale::fromTag(tag));
}

int indexOf(const QString& key) {
    // Built once, on the first call, from the keys in index order. A key that is not there gives
    // -1, which callers must test before using it as an index.
    static const QHash<QString, int> indexes = [] {
        QHash<QString, int> map;
        for (int i = 0; i < S::messageCount; ++i)
            map.insert(QString::fromLatin1(l10n::messageInfo(i).key), i);
        return map;
    }();
    return indexes.value(key, -1);
}

QString unescape(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash consumes the character after it: with n it becomes a line feed, with
        // anything else that character alone. Two backslashes followed by n therefore give one
        // backslash and an n, not a line feed. A single backslash at the very end has nothing to
        // consume and is kept.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == u'n' ? QChar(u'\n') : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Expected result of a message: its template with each {name} replaced by the argument given.
QString expand(QString templ, const QStringList& names, const QStringList& values) {
    // The names are replaced one after the other, so a value that held a later argument's name in
    // braces would itself be expanded. Values passed in must avoid that.
    for (int i = 0; i < names.size(); ++i) {
        // The fold form has its own placeholder: for the value 20, {name|fold} becomes 8 while
        // {name} becomes 20.
        templ.replace(u'{' + names[i] + QStringLiteral("|fold}"), l10n::foldFigure(values[i]));
        templ.replace(u'{' + names[i] + u'}', values[i]);
    }
    return templ;
}

// The fixture's rows (key, locale, text as escaped there).
QList<QStringList> referenceRows() {
    // The macro has to be a string literal, since it is joined to the rest of the path at compile
    // time.
    QFile file(QStringLiteral(TELVO_TEST_FIXTURES "/l10n/reference-texts.txt"));
    // An unreadable file gives no rows. Both callers check that rows were found, so this does not
    // pass as an empty but successful comparison.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> rows;
    // The file is opened without text translation, so it must use plain line feeds: a carriage
    // return would stay on the last column and count as part of the text.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Columns are separated by real tab characters; blank lines and lines starting with # are
        // left out.
        if (!line.isEmpty() && !line.startsWith(u'#'))
            rows << line.split(u'\t');
    }
    return rows;
}

} // namespace

class MessageTableTest : public QObject {
    Q_OBJECT
private slots:
    // Every text the product fixes word for word is served unchanged, and every message has one.
    void servesTheReferenceTexts() {
        // Differences are collected and reported together at the end, so one run shows all the
        // texts that differ.
        QStringList mismatches;
        QSet<QString> keysWithEnglish;
        int compared = 0;
        for (const QStringList& fields : referenceRows()) {
            // A failed QCOMPARE leaves the test function, so the columns are read below only when
            // there are exactly three.
            QCOMPARE(fields.size(), 3);
            const int index = indexOf(fields[0]);
            if (index < 0) {
                mismatches << fields[0] + QStringLiteral(": no such message");
                continue;
            }
            const QString actual = table(fields[1]).templateText(index);
            // Only the fixture is escaped, so only its side is converted. The report prints the
            // fixture's text still in escaped form.
            if (actual != unescape(fields[2]))
                mismatches
                    << QStringLiteral("%1 [%2]: %3 != %4").arg(fields[0], fields[1], actual, fields[2]);
            if (fields[1] == u"en")
                keysWithEnglish.insert(fields[0]);
            ++compared;
        }
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u'\n')));
        // Without rows there would be no mismatches either, so this makes a missing or cut-off
        // fixture fail. Exceeding the message count also means that there are rows beyond one per
        // message.
        QVERIFY(compared > S::messageCount);
        // Unknown keys were skipped before reaching the set, and a set counts a repeated row once,
        // so equal sizes mean that each message has an English row.
        QCOMPARE(keysWithEnglish.size(), S::messageCount);
    }

    // A message whose wording is fixed in some locales beyond English, but not in all, marks each
    // of the others as a repeat, which the generator holds to repeating a text of the table.
    void unfixedLocalesOfPartlyFixedMessagesAreRepeats() {
        // Maps each key to the locales in which the fixture fixes its wording.
        QHash<QString, QSet<QString>> fixed;
        for (const QStringList& fields : referenceRows())
            fixed[fields.value(0)].insert(fields.value(1));
        QVERIFY(!fixed.isEmpty());
        // English is left out because every message has it fixed, and zh_CN because it answers
        // with the zh texts. The order matters: the expected list is built in this order and
        // compared as one string.
        const QStringList written{"ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"};
        QStringList mismatches;
        for (int i = 0; i < S::messageCount; ++i) {
            const l10n::MessageInfo& info = l10n::messageInfo(i);
            const QString key = QString::fromLatin1(info.key);
            const QSet<QString>& locales = fixed[key];
            // Stays empty for a message fixed in English alone. One fixed in en, ja and zh is
            // expected to give "ar fa ko ru vi zh_TW".
            QStringList expected;
            // enterVerificationCode fixes zh only to set it apart from fillEmailCode; its other locales
            // are worded freely. policyReject has no text to repeat in Arabic or traditional Chinese
            // (the English word and the simplified one read as untranslated there): worded too.
            if (locales.size() > 1 && key != u"enterVerificationCode" && key != u"policyReject")
                for (const QString& locale : written)
                    if (!locales.contains(locale))
                        expected << locale;
            const QString actual = QString::fromLatin1(info.repeatedLocales);
            if (actual != expected.join(u' '))
                mismatches << QStringLiteral("%1: repeats [%2], expected [%3]")
                                  .arg(key, actual, expected.join(u' '));
        }
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u'\n')));
    }

    void zhCnAnswersWithTheSimplifiedTexts() {
        const S& zh = table("zh");
        const S& zhCn = table("zh_CN");
        for (int i = 0; i < S::messageCount; ++i)
            QCOMPARE(zhCn.templateText(i), zh.templateText(i));
        // Both regional Chinese tables can be used as SZh, the type behind the plain zh table.
        QVERIFY(dynamic_cast<const SZh*>(&zhCn));
        QVERIFY(dynamic_cast<const SZh*>(&table("zh_TW")));
        QCOMPARE(table("zh_TW").cancel(), QStringLiteral("取消"));
    }

    // Every operation of every table, called through its typed getter or formatter, gives its
    // template with the arguments inserted; no text is empty.
    void everyOperationInsertsItsArguments() {
        // The first text holds a %1 and a name in braces, which a second round of substitution
        // would alter. Each list has two entries, so a message with a third argument needs a third
        // value in both.
        const QStringList textValues{QStringLiteral("‹A› %1 {x}"), QStringLiteral("‹B›")};
        const QStringList numberValues{QStringLiteral("1234567"), QStringLiteral("89")};
        for (const QString& locale : kLocales) {
            const S& s = table(locale);
            for (int i = 0; i < S::messageCount; ++i) {
                const l10n::MessageInfo& info = l10n::messageInfo(i);
                QStringList names, values;
                for (int a = 0; a < info.argumentCount; ++a) {
                    names << QString::fromLatin1(info.argumentNames[a]);
                    // The value is chosen by the argument's position and kind: a number in second
                    // place gets "89", a text there gets ‹B›.
                    values << (info.numberArgument[a] ? numberValues[a] : textValues[a]);
                }
                // The values are passed here as well because a count selects the plural form; the
                // template has to be the one that belongs to these same values.
                const QString templ = s.templateText(i, values);
                const QString result = info.invoke(s, values);
                QVERIFY2(!result.trimmed().isEmpty(), info.key);
                QCOMPARE(result, expand(templ, names, values));
                QVERIFY2(!result.contains(u'{') || info.argumentCount > 0, info.key);
                // The generic call with string arguments must agree with the typed one reached
                // through invoke().
                QCOMPARE(s.messageText(i, values), result);
            }
        }
    }

    void formattersPrintNumbersAsPlainDigits() {
        // A default-constructed QLocale copies the current default, which is what gets restored
        // below. German would group the digits as 1.234.567 if the formatters followed the default
        // locale.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString en = table("en").rulesCopied(1234567);
        const QString ru = table("ru").shortDate(3, 5);
        // Restored before the comparisons, because a failing QCOMPARE leaves the function and
        // would otherwise keep German for the tests that follow.
        QLocale::setDefault(previous);
        QCOMPARE(en, QStringLiteral("Copied 1234567 rules"));
        // The arguments are month and then day; Russian prints the day first, so (3, 5) reads 5.3.
        QCOMPARE(ru, QStringLiteral("5.3"));
        QCOMPARE(table("zh").shortDate(12, 1), QStringLiteral("12月1号"));
        QCOMPARE(table("en").rulesOfTotal(-3, 0), QStringLiteral("-3 / 0 rules"));
    }

    void textArgumentsAreInsertedUnchanged() {
        // Placeholders, markup, quotation marks and a backslash followed by n must all come out as
        // they went in.
        const QString odd = QStringLiteral("%1 %2 {interfaceName} <br> \\n \"q\"");
        QCOMPARE(table("en").useInterface(odd), QStringLiteral("Use \"") + odd + u'"');
        QCOMPARE(table("ja").useInterface(QStringLiteral("ppp0")), QStringLiteral("「ppp0」を使用"));
        // A null string is inserted as nothing, and the space that belongs to the template
        // remains.
        QCOMPARE(table("en").itemsEtc(QString()), QStringLiteral(" etc."));
    }

    // A counted message takes the form of its count's plural category in the locale; the message's
    // own text serves the counts without a form of their own. A message with two counts follows
    // the last.
    void countsTakeTheirPluralForm_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en 0") << "en" << qint64(0) << "Expires in 0 days";
        QTest::newRow("en 1") << "en" << qint64(1) << "Expires in 1 day";
        // The sign does not matter for the category: -1 takes the singular like 1.
        QTest::newRow("en -1") << "en" << qint64(-1) << "Expires in -1 day";
        QTest::newRow("en 21") << "en" << qint64(21) << "Expires in 21 days";
        QTest::newRow("ru 1") << "ru" << qint64(1) << "Истекает через 1 день";
        QTest::newRow("ru 3") << "ru" << qint64(3) << "Истекает через 3 дня";
        QTest::newRow("ru 5") << "ru" << qint64(5) << "Истекает через 5 дней";
        // Russian goes by the last digit except where the last two are 11 to 14. So 21 takes the
        // form of 1 and 102 that of 2, while 11, 14 and 111 take the form of 5.
        QTest::newRow("ru 11") << "ru" << qint64(11) << "Истекает через 11 дней";
        QTest::newRow("ru 14") << "ru" << qint64(14) << "Истекает через 14 дней";
        QTest::newRow("ru 21") << "ru" << qint64(21) << "Истекает через 21 день";
        QTest::newRow("ru 102") << "ru" << qint64(102) << "Истекает через 102 дня";
        QTest::newRow("ru 111") << "ru" << qint64(111) << "Истекает через 111 дней";
        // Chinese and Japanese have one form for every count.
        QTest::newRow("zh 1") << "zh_CN" << qint64(1) << "1 天后到期";
        QTest::newRow("ja 1") << "ja" << qint64(1) << "あと1日で期限切れ";
    }
    void countsTakeTheirPluralForm() {
        QFETCH(QString, locale);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        QCOMPARE(table(locale).expiresInDays(count), expected);
        const int index = indexOf(QStringLiteral("expiresInDays"));
        QCOMPARE(table(locale).messageText(index, {QString::number(count)}), expected);
    }
    // Arabic counts: one and two name the thing (singular, dual), 3-10 take the plural, 11-99
    // the accusative singular, and 0 or 100 the message's own text.
    void arabicCountsAgree_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // The message is named by its key, and the arguments are passed as text in the order the
        // message takes them. The expected text is Arabic and so read as UTF-8.
        const auto row = [](const char* message, QStringList arguments, const char* expected) {
            QTest::addRow("%s %s", message, qPrintable(arguments.join(u' ')))
                << QString::fromLatin1(message) << arguments << QString::fromUtf8(expected);
        };
        // The forms for one and two carry no digit: the count chooses the template but is not
        // inserted.
        row("rulesCount", {"1"}, "قاعدة واحدة");
        row("rulesCount", {"2"}, "قاعدتان");
        row("rulesCount", {"5"}, "5 قواعد");
        row("rulesCount", {"12"}, "12 قاعدة");
        row("rulesCount", {"100"}, "100 قاعدة");
        // The last two digits decide, so 103 agrees like 3.
        row("rulesCount", {"103"}, "103 قواعد");
        row("nodesRefreshed", {"2"}, "تم تحديث عقدتين");
        row("nodesRefreshed", {"7"}, "تم تحديث 7 عقد");
        // The total decides, not the first number: 2 / 5 agrees with 5 and takes the plural, 5 /
        // 20 agrees with 20.
        row("rulesOfTotal", {"2", "5"}, "2 / 5 قواعد");
        row("rulesOfTotal", {"5", "20"}, "5 / 20 قاعدة");
        row("entriesCount", {"1"}, "إدخال واحد");
        row("entriesCount", {"4"}, "4 إدخالات");
        row("entriesCount", {"40"}, "40 إدخالًا");
        row("remoteSourcesSuffix", {"2"}, " (مصدران بعيدان)");
        row("expiresInDays", {"1"}, "ينتهي خلال يوم واحد");
        row("expiresInDays", {"3"}, "ينتهي خلال 3 أيام");
        row("expiresInDays", {"30"}, "ينتهي خلال 30 يومًا");
        row("expiresInHours", {"2"}, "⏰ ينتهي خلال ساعتين");
        row("expiresInMinutes", {"10"}, "⏰ ينتهي خلال 10 دقائق");
        row("thisMonthDays", {"31"}, "هذا الشهر (31 يومًا)");
        row("timesSuffix", {"2"}, "مرتان");
        // The first argument is the direction word and only the last is a count. With 1 the digit
        // disappears from the text, but the direction is still inserted.
        row("clockSkewDetail", {"أسرع", "1"}, "وقت حاسوبك منحرف بحوالي دقيقة واحدة أسرع عن الوقت القياسي.");
    }
    void arabicCountsAgree() {
        QFETCH(QString, message);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(table("ar").messageText(indexOf(message), arguments), expected);
    }
    void pluralCategories() {
        const auto categories = [](const char* locale, std::initializer_list<qint64> counts) {
            QStringList out;
            for (const qint64 n : counts)
                out << QString::fromLatin1(l10n::pluralCategory(locale, n));
            return out.join(u' ');
        };
        // The remainder after hundreds decides: 103 is few like 3 and 111 many like 11. Remainders
        // 0 to 2 above a hundred are other, so 102 does not take the dual.
        QCOMPARE(categories("ar", {0, 1, 2, 3, 10, 11, 99, 100, 102, 103, 111}),
                 QStringLiteral("zero one two few few many many other other few many"));
        // Persian puts 0 together with 1, unlike English, where 0 takes the plural.
        QCOMPARE(categories("fa", {0, 1, 2}), QStringLiteral("one one other"));
        QCOMPARE(categories("zh_TW", {1, 2}), QStringLiteral("other other"));
        // The country plays no part in choosing the category.
        QCOMPARE(categories("en_US", {1, 2}), QStringLiteral("one other"));
        QCOMPARE(table("en").rulesOfTotal(1, 1), QStringLiteral("1 / 1 rule"));
        QCOMPARE(table("en").rulesOfTotal(1, 2), QStringLiteral("1 / 2 rules"));
        QCOMPARE(table("en").usedTimesCount(1), QStringLiteral("Used 1 time"));
        QCOMPARE(table("ar").communitiesCount(2), QStringLiteral("مجتمعان"));
    }

    void clockSkewTakesTheDirectionOfItsOwnLocale() {
        const S& zh = table("zh_CN");
        // The direction is a text argument, so it has to come from the same table as the sentence;
        // a word from another table would be inserted unchanged.
        QCOMPARE(zh.clockSkewDetail(zh.clockAhead(), 12),
                 QStringLiteral("检测到您的电脑时间比标准时间快了约 12 分钟。"));
        const S& en = table("en");
        QCOMPARE(en.clockSkewDetail(en.clockBehind(), 7),
                 QStringLiteral("Your computer time is about 7 minutes behind than the standard time."));
        // Arabic names the direction once, through the argument.
        const S& ar = table("ar");
        const QString arabic = ar.clockSkewDetail(ar.clockAhead(), 5);
        QVERIFY(arabic.contains(ar.clockAhead()));
        QVERIFY(!arabic.contains(QStringLiteral("متقدم/متأخر")));
    }

    void keywordKeysGetASafeName() {
        QCOMPARE(table("en").registerText(), QStringLiteral("Register"));
        QCOMPARE(table("ru").registerText(), QStringLiteral("Регистрация"));
        QCOMPARE(table("ru").registerAction(), QStringLiteral("Зарегистрироваться"));
        // The key "register" is a C++ keyword and cannot name a method. Only the C++ name differs:
        // lookups by key still use "register".
        QCOMPARE(QString::fromLatin1(l10n::messageInfo(indexOf("register")).cppName),
                 QStringLiteral("registerText"));
    }

    void rightToLeftTables() {
        for (const QString& locale : kLocales) {
            const bool rtl = locale == u"ar" || locale == u"fa";
            QCOMPARE(table(locale).layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        }
    }
};

TELVO_TEST(MessageTableTest)
#include "MessageTableTest.moc"
