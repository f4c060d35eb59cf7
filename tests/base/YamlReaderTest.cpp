/*
 * Feeds short YAML texts to yamlread::parse and compares the Json it returns with a value written
 * by hand, mostly through the dumped text so that a failure prints both sides. The data-driven
 * tests cover how one scalar is typed and which texts are refused with a YamlError. The others
 * cover quoting, order, merging and the two scalar modes. Two generated documents at the end check
 * that size alone is neither refused nor slow.
 */
#include "support/TestMain.h"

#include "base/YamlReader.h"

#include <QTest>

#include <cmath>

// Lets a Json travel through QVariant, which addColumn<Json> and QFETCH need for the expected
// value of a row.
Q_DECLARE_METATYPE(Json)

namespace {
// A dumped text keeps its quotes, so the string "1" and the number 1 compare as different.
QString dump(const Json& v) {
    return QString::fromStdString(v.dump());
}

Json read(const std::string& text, yamlread::Scalars mode = yamlread::Scalars::typed) {
    return yamlread::parse(text, mode);
}

// "a0: &a0 [x, x]" then each level lists the previous one twice: 2^levels nodes from a short text.
std::string laughs(int levels) {
    // Ten scalars here and ten aliases a level multiply by ten each time: laughs(9) is ten lines
    // that would expand to 10^10 scalars.
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= levels; ++i) {
        const std::string prev = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k)
            text += (k ? ", " : "") + prev;
        text += "]\n";
    }
    return text;
}
} // namespace

class YamlReaderTest : public QObject {
    Q_OBJECT
private slots:
    void plainScalars_data() {
        QTest::addColumn<QString>("scalar");
        QTest::addColumn<Json>("expected");
        // The scalar doubles as the row's name, so a failing row shows the text that was read.
        const auto row = [](const char* s, Json v) { QTest::newRow(s) << QString(s) << v; };
        row("~", nullptr);
        row("null", nullptr);
        row("NULL", nullptr);
        row("true", true);
        row("False", false);
        row("yes", "yes"); // YAML 1.2: no 1.1 booleans
        row("42", 42);
        row("+12", 12);
        row("-7", -7);
        // One sign belongs to a number; a second one makes the whole scalar a text.
        row("+-5", "+-5");
        row("--5", "--5");
        row("9223372036854775807", 9223372036854775807LL);
        row("9223372036854775808", "9223372036854775808"); // beyond 64 bits: kept as written
        row("0x1F", 31);
        row("0o17", 15);
        // A prefix without valid digits after it is no number and stays as written.
        row("0x", "0x");
        row("0xZZ", "0xZZ");
        row("1.5", 1.5);
        row(".5", 0.5);
        row("1e3", 1000.0);
        // The smallest positive double is still a number, while 1e400 on the next row exceeds the
        // range of a double and stays text rather than turning into infinity.
        row("5e-324", 5e-324);
        row("1e400", "1e400");
        row("1_000", "1_000");
        row(".inf", ".inf");
        row("12:30", "12:30");
    }
    void plainScalars() {
        QFETCH(QString, scalar);
        QFETCH(Json, expected);
        const Json v = read("k: " + scalar.toStdString())["k"];
        QCOMPARE(QString::fromStdString(v.dump()), QString::fromStdString(expected.dump()));
        // The dump writes a signed and an unsigned 42 alike, so the kind of number is compared as
        // well.
        QCOMPARE(int(v.type()), int(expected.type()));
    }

    void quotedAndTaggedStayTexts() {
        // The lone "!" makes a plain 7 a text just as !!str does, while !!int leaves 8 a number.
        const Json doc = read("a: '1'\nb: \"true\"\nc: !!str 5\nd: ! 7\ne: !!int 8\n");
        QCOMPARE(dump(doc["a"]), dump(Json("1")));
        QCOMPARE(dump(doc["b"]), dump(Json("true")));
        QCOMPARE(dump(doc["c"]), dump(Json("5")));
        QCOMPARE(dump(doc["d"]), dump(Json("7")));
        QCOMPARE(dump(doc["e"]), dump(Json(8)));
    }

    void textModeKeepsWrittenForms() {
        // In typed mode 0x1F would become 31 and 1.50 would lose its zero. A plain ~ and a missing
        // value are null in this mode too, but the quoted 'null' is a text.
        const Json doc = read("a: 0x1F\nb: 1.50\nc: ~\nd: 'null'\ne:\n", yamlread::Scalars::text);
        QCOMPARE(dump(doc["a"]), dump(Json("0x1F")));
        QCOMPARE(dump(doc["b"]), dump(Json("1.50")));
        QVERIFY(doc["c"].is_null());
        QCOMPARE(dump(doc["d"]), dump(Json("null")));
        QVERIFY(doc["e"].is_null());
    }

    void structureAndOrder() {
        const Json doc =
            read("z: 1\na:\n  - {p: 1, q: [x, y]}\n  - - nested\n1.50: numeric key\n? [k, l]\n: complex\n");
        // A key is always a text in the result: 1.50 keeps its written form, and the list used as
        // a key becomes its own JSON text, ["k","l"]. The dump also shows that z stays ahead of a,
        // so members keep the order of the document.
        QCOMPARE(
            QString::fromStdString(doc.dump()),
            QString("{\"z\":1,\"a\":[{\"p\":1,\"q\":[\"x\",\"y\"]},[\"nested\"]],\"1.50\":\"numeric key\","
                    "\"[\\\"k\\\",\\\"l\\\"]\":\"complex\"}"));
    }

    void firstDocumentOnlyAndEmpty() {
        QCOMPARE(dump(read("a: 1\n---\nb: 2\n")), dump(Json({{"a", 1}})));
        QVERIFY(read("").is_null());
        QVERIFY(read("# only a comment\n").is_null());
        // The root may be a bare scalar; it needs no map or list around it.
        QCOMPARE(dump(read("--- text\n")), dump(Json("text")));
    }

    void aliasesAndMerge() {
        const Json doc = read("base: &b {type: ss, port: 1}\n"
                              "one: *b\n"
                              "two:\n  <<: *b\n  port: 2\n"
                              "three:\n  port: 3\n  <<: [*b, {extra: e}]\n"
                              "quoted:\n  '<<': *b\n");
        QCOMPARE(dump(doc["one"]), dump(Json({{"type", "ss"}, {"port", 1}})));
        // A map's own key wins over a merged one on either side of the merge: port comes after <<
        // in "two" and before it in "three".
        QCOMPARE(dump(doc["two"]["port"]), dump(Json(2)));
        QCOMPARE(dump(doc["two"]["type"]), dump(Json("ss")));
        QCOMPARE(dump(doc["three"]["port"]), dump(Json(3)));
        QCOMPARE(dump(doc["three"]["extra"]), dump(Json("e")));
        // Quoting makes << an ordinary key, so nothing is merged and the member itself remains.
        QVERIFY(doc["quoted"].contains("<<"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // The alias stands inside the list item its anchor names, so expanding it would never end.
        QTest::newRow("self alias") << "- &p {name: x, type: ss, o: [*p]}\n"
                                    << "contains it";
        QTest::newRow("unknown anchor") << "a: *nowhere\n"
                                        << "unknown anchor";
        QTest::newRow("syntax") << "a: [1, 2\n"
                                << "line";
        // The byte 0xFF is held here as the character U+00FF, which toLatin1 turns back into that
        // single byte; toUtf8 would make two valid bytes of it.
        QTest::newRow("invalid utf-8") << QString::fromLatin1("k\xff: v\n") << "";
        QTest::newRow("too deep") << QString(300, '[') + QString(300, ']') << "nested deeper";
        QTest::newRow("laughs") << QString::fromStdString(laughs(9)) << "aliases expand";
    }
    void refusals() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // Latin-1 keeps the invalid byte of the UTF-8 row as it is.
        const QByteArray bytes =
            QTest::currentDataTag() == QByteArray("invalid utf-8") ? text.toLatin1() : text.toUtf8();
        // Just YamlError counts as a refusal: another exception type leaves the test uncaught, and
        // a normal return reaches QFAIL.
        try {
            read(bytes.toStdString());
            QFAIL("accepted");
        } catch (const yamlread::YamlError& e) {
            QVERIFY2(QString(e.what()).contains(message), e.what());
        }
    }

    void aLargeDocumentIsNotMistakenForAliasAbuse() {
        std::string text = "defaults: &d {udp: true, tfo: false}\nproxies:\n";
        for (int i = 0; i < 5000; ++i)
            text +=
                "  - {name: n" + std::to_string(i) + ", <<: *d, port: " + std::to_string(1000 + i) + "}\n";
        // One anchor is used 5,000 times here, yet each use adds two small members, so the result
        // grows in step with the text, unlike the output of laughs.
        const Json doc = read(text);
        QCOMPARE(doc["proxies"].size(), size_t(5000));
        QCOMPARE(dump(doc["proxies"][4999]["udp"]), dump(Json(true)));
    }

    // A flat map of 200,000 keys took most of a minute to read when each key searched the keys before
    // it: placing each key costs a bounded number of probes, however many keys came before.
    void aHugeMapReadsInLinearTime() {
        constexpr int keys = 200'000;
        std::string text = "defaults: &d {k1: merged, extra: e}\nm:\n  <<: *d\n";
        text.reserve(size_t(keys) * 16);
        for (int i = 0; i < keys; ++i)
            text += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
        // Both keys are already in the map, so these lines replace values and add no members.
        text += "  k5: again\n  k199999: last\n";
        // Counting probes instead of measuring time gives the same verdict on a slow machine as on
        // a fast one.
        yamlread::ReadWork work;
        const Json doc = yamlread::parse(text, yamlread::Scalars::typed, {}, &work);
        const Json& m = doc["m"];
        // The 200,000 numbered keys and the merged "extra" make the total; k1 from the merge and
        // the two repeated keys add nothing.
        QCOMPARE(m.size(), size_t(keys + 1));
        QCOMPARE(dump(m["k1"]), dump(Json(1)));
        QCOMPARE(dump(m["extra"]), dump(Json("e")));
        QCOMPARE(dump(m["k5"]), dump(Json("again")));
        // Six keys stand before k5: the merged "extra" and k0 to k4. The repeat at the end of the
        // text changed its value but left it in its first place.
        QCOMPARE(QString::fromStdString(std::next(m.begin(), 6).key()), QStringLiteral("k5"));
        QCOMPARE(dump(m["k199999"]), dump(Json("last")));
        // About one probe a key; the keys before each one would be twenty thousand million.
        QVERIFY2(work.keyProbes < size_t(keys) * 2, qPrintable(QString::number(work.keyProbes) + " probes"));
    }
};

TELVO_TEST(YamlReaderTest)
#include "YamlReaderTest.moc"
