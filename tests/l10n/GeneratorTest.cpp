/*
 * Runs the message generator as a separate program on small message files and checks what it
 * accepts, what it refuses and what it writes. The rows of rejectsFaultyData_data() are built from
 * a complete message with one thing changed, using allLocales() and markRepeat().
 * rejectsFaultyData() then writes each to a temporary file and looks at exit code, output and
 * generated files. A last test reads the generated header itself.
 */
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Valid in all nine locales, each text holding {name}. Rows cut or replace parts of it by exact
// text, so a change here must be made there too: a replacement that finds nothing leaves the data
// valid.
const char kCompleteMessage[] = "greeting(name: text)\n"
                                "  en \"Hello {name}\"\n  ar \"مرحبا {name}\"\n  fa \"سلام {name}\"\n"
                                "  ja \"{name}さん、こんにちは\"\n  ko \"{name}님 안녕하세요\"\n"
                                "  ru \"Привет, {name}\"\n  vi \"Xin chào {name}\"\n"
                                "  zh \"你好 {name}\"\n  zh_TW \"你好 {name}\"\n";

// Gives every locale the same text: allLocales("a", "Same") is the line a, then en "Same", ar
// "Same" and so on. The text goes in unescaped, so callers write quotes and backslashes as the
// message file needs them.
QString allLocales(const QString& header, const QString& text) {
    QString out = header + u'\n';
    for (const char* locale : {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"})
        out += QStringLiteral("  %1 \"%2\"\n").arg(QLatin1String(locale), text);
    return out;
}

// The `locale` line of a message written by allLocales(..., text), marked as a repeat of `repeated`.
QString markRepeat(QString data, const char* locale, const QString& text, const QString& repeated) {
    // Turns ar "Other" into ar = "Same". The quote right after the locale keeps a search for zh
    // from also hitting the zh_TW line. If the text does not match, the data comes back unchanged.
    return data.replace(QStringLiteral("  %1 \"%2\"").arg(QLatin1String(locale), text),
                        QStringLiteral("  %1 = \"%2\"").arg(QLatin1String(locale), repeated));
}

} // namespace

// The message generator refuses data that would give a wrong table, so such data fails the build.
class GeneratorTest : public QObject {
    Q_OBJECT
private slots:
    void rejectsFaultyData_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("complete") << QString::fromUtf8(kCompleteMessage) << QString();
        QTest::newRow("keyword key") << allLocales("register", "x") << QString();
        // After C++ has read the literal, the file holds {{a}} \"q\"\n. The message declares no
        // arguments, so it passes only if doubled braces are not taken for a placeholder.
        QTest::newRow("escaped braces") << allLocales("braces", "{{a}} \\\"q\\\"\\n") << QString();
        QTest::newRow("duplicate key")
            << QString::fromUtf8(kCompleteMessage) + QString::fromUtf8(kCompleteMessage)
            << "duplicate key \"greeting\"";
        QTest::newRow("missing locale")
            << QString::fromUtf8(kCompleteMessage).remove(QStringLiteral("  ko \"{name}님 안녕하세요\"\n"))
            << "has no ko text";
        QTest::newRow("placeholder missing")
            << QString::fromUtf8(kCompleteMessage)
                   .replace(QStringLiteral("Привет, {name}"), QStringLiteral("Привет"))
            << "lacks the placeholder {name}";
        QTest::newRow("unknown placeholder") << allLocales("bad", "{count} items") << "is not an argument";
        // The message is already complete, so the extra line is refused for its name alone and not
        // treated as another spelling of zh.
        QTest::newRow("zh_CN line") << QString::fromUtf8(kCompleteMessage) + "  zh_CN \"你好\"\n"
                                    << "unknown locale \"zh_CN\"";
        QTest::newRow("locale twice") << QString::fromUtf8(kCompleteMessage) + "  en \"Hi {name}\"\n"
                                      << "gives its en text twice";
        // The quote is left out in the middle of the message, with the zh lines still to follow.
        QTest::newRow("unclosed text")
            << allLocales("open", "abc").replace(QStringLiteral("  vi \"abc\""), QStringLiteral("  vi \"abc"))
            << "not closed";
        QTest::newRow("bad kind") << allLocales("n(count: integer)", "{count}") << "unknown argument kind";
        QTest::newRow("fold of a number")
            << allLocales("f(d: number)", "{d|fold}") << "needs a text argument";

        // Plural forms: each locale's own categories, of a counted message; a form may leave out the
        // count but no other argument.
        const QString counted = allLocales("days(unit: text, n: number)", "{n} {unit}");
        // The base message has two arguments, and n is the counted one. The en form drops {n} but
        // keeps {unit}, which is allowed; a row further down drops {unit} instead and is refused.
        QTest::newRow("plural forms")
            << counted + "  en.one \"one {unit}\"\n  ru.few \"{n} {unit}а\"\n  ar.zero \"{unit}\"\n"
            << QString();
        QTest::newRow("category the locale lacks") << counted + "  en.few \"{n} {unit}\"\n"
                                                   << "\"few\" is no plural form of en";
        QTest::newRow("forms of a Chinese text") << counted + "  zh.one \"{n}\"\n"
                                                 << "\"one\" is no plural form of zh";
        QTest::newRow("form without its other argument") << counted + "  en.one \"{n}\"\n"
                                                         << "lacks the placeholder {unit}";
        // The message takes only a text argument, so there is no number by which a form could be
        // chosen.
        QTest::newRow("form of an uncounted message")
            << allLocales("u(x: text)", "{x}") + "  en.one \"{x}\"\n"
            << "need a number argument";
        QTest::newRow("form twice") << counted + "  en.one \"{unit}\"\n  en.one \"{unit}\"\n"
                                    << "gives its en.one text twice";
        QTest::newRow("form as a repeat") << counted + "  en.one = \"{n} {unit}\"\n"
                                          << "a plural form cannot be a repeat";

        // "=" marks a text that must repeat one standing on its own: another message's text in the
        // same locale or the message's own text in another locale.
        const QString same = allLocales("a", "Same");
        const QString other = allLocales("b", "Other");
        QTest::newRow("repeat of another message")
            << same + markRepeat(other, "fa", "Other", "Same") << QString();
        QTest::newRow("repeat of its own text")
            << markRepeat(QString::fromUtf8(kCompleteMessage), "ja", "{name}さん、こんにちは", "Hello {name}")
            << QString();
        // b's ar text repeats its vi text, which holds only once it is settled as a repeat of a's.
        QTest::newRow("repeat of a settled repeat")
            << QString(same).replace(QStringLiteral("  ar \"Same\""), QStringLiteral("  ar \"Autre\"")) +
                   markRepeat(markRepeat(other, "vi", "Other", "Same"), "ar", "Other", "Same")
            << QString();
        QTest::newRow("repeat of nothing") << same + markRepeat(other, "ru", "Other", "Invented")
                                           << "the ru text of \"b\" is marked as a repeat";
        // Here "Farsi" does exist, but as the fa text of a, while b repeats it in ar. Neither the
        // message nor the locale is shared, so it does not count.
        QTest::newRow("another message's text in another locale")
            << QString(same).replace(QStringLiteral("  fa \"Same\""), QStringLiteral("  fa \"Farsi\"")) +
                   markRepeat(other, "ar", "Other", "Farsi")
            << "the ar text of \"b\" is marked as a repeat";
        // Both lines match only each other and no text stands on its own. The expected error names
        // no locale, so either of the two may be reported.
        QTest::newRow("repeats vouching for each other")
            << same + markRepeat(markRepeat(other, "zh", "Other", "更多"), "zh_TW", "Other", "更多")
            << "text of \"b\" is marked as a repeat";
    }
    void rejectsFaultyData() {
        QFETCH(QString, data);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QFile file(dir.filePath("test.msg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data.toUtf8());
        file.close();
        QProcess generator;
        // Joins both output streams, so the error is found whichever one the generator uses.
        generator.setProcessChannelMode(QProcess::MergedChannels);
        // The output directory comes first, then the message file. The test does not create "out",
        // so the generator has to.
        generator.start(QStringLiteral(TELVO_L10NGEN), {dir.filePath("out"), file.fileName()});
        QVERIFY(generator.waitForFinished(20000));
        const QString output = QString::fromUtf8(generator.readAll());
        if (error.isEmpty()) {
            QVERIFY2(generator.exitCode() == 0, qPrintable(output));
            QVERIFY(QFile::exists(dir.filePath("out/S.h")));
            QVERIFY(QFile::exists(dir.filePath("out/S.cpp")));
        } else {
            // Exactly 1, so a crash or another status does not pass for a refusal.
            QCOMPARE(generator.exitCode(), 1);
            QVERIFY2(output.contains(error), qPrintable(output));
            // The message must begin with the file's path and a colon, so that whoever reads a
            // failed build can find the data at fault.
            QVERIFY2(output.startsWith(file.fileName() + u':'), qPrintable(output));
            // Refused data must leave no header behind that a later build step could pick up.
            QVERIFY(!QFile::exists(dir.filePath("out/S.h")));
        }
    }

    // The row "keyword key" shows only that such a key is accepted. This test reads the header:
    // register and delete cannot name C++ methods, so the keys become registerText() and
    // deleteText().
    void keywordKeysGetTheTextSuffix() {
        QTemporaryDir dir;
        QFile file(dir.filePath("k.msg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((allLocales("register", "x") + allLocales("delete", "y")).toUtf8());
        file.close();
        QProcess generator;
        generator.start(QStringLiteral(TELVO_L10NGEN), {dir.filePath("out"), file.fileName()});
        QVERIFY(generator.waitForFinished(20000));
        QCOMPARE(generator.exitCode(), 0);
        QFile header(dir.filePath("out/S.h"));
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QByteArray text = header.readAll();
        QVERIFY(text.contains("QString registerText() const;"));
        QVERIFY(text.contains("QString deleteText() const;"));
    }
};

TELVO_TEST(GeneratorTest)
#include "GeneratorTest.moc"
