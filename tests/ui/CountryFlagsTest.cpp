/*
 * Fixes how a node's free-form name is turned into a country code, an icon path and a clean label,
 * and how protocol, rate and delay are shown beside it. Most cases are table rows of input and
 * expected text, so a new naming habit is covered by adding a row. The country lookup keeps its
 * answers in a cache shared by its static functions, which the tests clear before a first lookup.
 * One test ties the code table to the icon files, so both have to change together.
 */
#include "ui/common/CountryFlags.h"
#include "base/AppPaths.h"
#include "support/TestMain.h"
#include "ui/common/NodeLabels.h"

#include <QFile>
#include <QSvgRenderer>
#include <QTest>

class CountryFlagsTest : public QObject {
    Q_OBJECT
private slots:
    void countryCode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code"); // empty: no country
        // The name is matched inside the text by its Chinese spelling; the number after it plays
        // no part.
        QTest::newRow("chinese name") << "香港 01"
                                      << "hk";
        // The hyphen ends a token just as a blank does, so "HK" stands alone here.
        QTest::newRow("code as a whole word") << "HK-01"
                                              << "hk";
        // "HKT" merely begins with a code. Matching by prefix would put such nodes in Hong Kong.
        QTest::newRow("code inside a word") << "HKT Premium"
                                            << "";
        // A city stands for its country, and its name may contain a blank, so splitting the text
        // into single words is not enough.
        QTest::newRow("city with blank") << "Los Angeles 02"
                                         << "us";
        QTest::newRow("LA as a token") << "LA 02"
                                       << "us";
        // Relay nodes often name two countries. Japan and the United States are both found here,
        // and one answer, jp, must come out.
        QTest::newRow("earlier row wins") << "日本-美国中转"
                                          << "jp";
        // The flag is two regional indicator letters, S and G, which spell the code without any
        // other text.
        QTest::newRow("flag alone") << "🇸🇬"
                                    << "sg";
        // A well-formed flag is not enough: AQ has no entry in the table, so the result is none
        // and not "aq".
        QTest::newRow("unknown flag") << "🇦🇶 Base"
                                      << "";
        QTest::newRow("nothing known") << "Premium 01"
                                       << "";
        // Lower case is accepted for codes that are not English words, unlike "in" or "my" further
        // down.
        QTest::newRow("lower-case code") << "jp-tokyo"
                                         << "jp";
        QTest::newRow("three letters") << "USA West"
                                       << "us";
        // The region beats the carrier's country.
        QTest::newRow("region over carrier") << "香港 中国移动 01"
                                             << "hk";
        // The text contains the name for China as well, so the longer, more precise match has to
        // win over "cn".
        QTest::newRow("china with taiwan") << "中国台湾 02"
                                           << "tw";
        QTest::newRow("plain china") << "中国移动 01"
                                     << "cn";
        // Single characters only where they do not end another word.
        QTest::newRow("platform is no taiwan") << "平台 专线"
                                               << "";
        // Here the character begins the text, so it counts, whereas in the row above it closes a
        // two-character word.
        QTest::newRow("single character") << "台 01"
                                          << "tw";
        // What follows the character does not matter, here the word for a dedicated line; only
        // what stands before it can rule it out.
        QTest::newRow("single character start") << "港专线"
                                                << "hk";
        // English words that are also codes count only as upper-case tokens.
        QTest::newRow("in as a word") << "Plan in use"
                                      << "";
        QTest::newRow("IN as a token") << "IN 01"
                                       << "in";
        QTest::newRow("it as a word") << "make it fast"
                                      << "";
        QTest::newRow("IT as a token") << "IT-Milan"
                                       << "it";
        QTest::newRow("no as a word") << "no limit"
                                      << "";
        QTest::newRow("is as a word") << "this is fast"
                                      << "";
        QTest::newRow("my as a word") << "my node"
                                      << "";
        QTest::newRow("at as a word") << "node at home"
                                      << "";
        QTest::newRow("ma as a word") << "ma node"
                                      << "";
        // The counterpart of "LA 02" above: the same two letters in lower case are no city.
        QTest::newRow("la as a word") << "la la land"
                                      << "";
        QTest::newRow("MY as a token") << "MY 01"
                                       << "my";
    }
    void countryCode() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        // The cache outlives a test row. Clearing it makes the first call below compute its answer
        // and the second one read it back.
        CountryFlagResolver::clearCaches();
        QCOMPARE(CountryFlagResolver::countryCode(name).value_or(QString()), code);
        // The cached answer is the same, also for none.
        QCOMPARE(CountryFlagResolver::countryCode(name).value_or(QString()), code);
        // The path must exist exactly when a code does, so callers can test either one.
        const auto path = CountryFlagResolver::iconPath(name);
        QCOMPARE(path.has_value(), !code.isEmpty());
        if (path)
            QCOMPARE(*path, QStringLiteral("assets/images/icon/svg/country/%1.svg").arg(code));
    }

    void stripAndEmoji() {
        // The whole run of leading flags goes, together with the blanks between and after them,
        // and the end is trimmed as well.
        QCOMPARE(CountryFlagResolver::stripFlag("🇭🇰 🇺🇸 Hong Kong 01 "), QStringLiteral("Hong Kong 01"));
        QCOMPARE(CountryFlagResolver::stripFlag("🇯🇵Tokyo"), QStringLiteral("Tokyo"));
        // A flag behind the name stays, since stripping works from the front.
        QCOMPARE(CountryFlagResolver::stripFlag("Tokyo 🇯🇵"), QStringLiteral("Tokyo 🇯🇵"));
        // This finds a flag in the middle of the text and returns it even though countryCode() has
        // no country for it.
        QCOMPARE(CountryFlagResolver::flagEmoji("Base 🇦🇶 x").value_or(QString()), QStringLiteral("🇦🇶"));
        QVERIFY(!CountryFlagResolver::flagEmoji("Base").has_value());
    }

    // Every code of the table has a drawable icon among the packaged assets.
    void everyCodeHasAnIcon() {
        const QStringList codes = CountryFlagResolver::codes();
        // The fixed count guards the loop below, which would pass without checking a thing if the
        // list were empty. A new code means raising this number and adding its SVG.
        QCOMPARE(codes.size(), 82);
        for (const QString& code : codes) {
            const QString file =
                AppPaths::assetPath(QStringLiteral("assets/images/icon/svg/country/%1.svg").arg(code));
            // Existence is checked apart from drawability so that a failure tells a missing file
            // from a broken one, with its path.
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QVERIFY2(QSvgRenderer(file).isValid(), qPrintable(file));
        }
    }

    // Well-known protocols have short badges, some under two spellings; other types are shown in
    // capitals.
    void protocolBadges_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("badge");
        QTest::newRow("ss") << "ss"
                            << "SS";
        QTest::newRow("shadowsocks") << "Shadowsocks"
                                     << "SS";
        QTest::newRow("ssr") << "ssr"
                             << "SSR";
        QTest::newRow("vmess") << "vmess"
                               << "VMESS";
        // "hysteria" must not swallow "hysteria2": the versions get HY and HY2, so a prefix match
        // would be wrong.
        QTest::newRow("hysteria") << "hysteria"
                                  << "HY";
        QTest::newRow("hysteria2 any case") << "Hysteria2"
                                            << "HY2";
        QTest::newRow("hy2") << "hy2"
                             << "HY2";
        QTest::newRow("wireguard") << "wireguard"
                                   << "WG";
        QTest::newRow("anytls") << "anytls"
                                << "ANYTLS";
        // A type without a short form is just upper-cased, digits included: "socks5" becomes
        // "SOCKS5".
        QTest::newRow("other") << "socks5"
                               << "SOCKS5";
        // An empty type still gets a visible badge.
        QTest::newRow("empty") << ""
                               << "?";
    }
    void protocolBadges() {
        QFETCH(QString, type);
        QFETCH(QString, badge);
        QCOMPARE(protocolBadge(type), badge);
    }

    // The rows sit on both sides of each limit: up to 99 green, 100 to 199 lime, 200 to 399
    // yellow, orange from 400. A limit moved by one fails.
    void rateAndDelayBands_data() {
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("color"); // empty: no band colour
        // A negative delay is a timeout, not a very fast node, and so gets no band colour.
        QTest::newRow("timeout") << -1 << "";
        QTest::newRow("99") << 99 << "#22c55e";
        QTest::newRow("100") << 100 << "#84cc16";
        QTest::newRow("199") << 199 << "#84cc16";
        QTest::newRow("200") << 200 << "#eab308";
        QTest::newRow("399") << 399 << "#eab308";
        QTest::newRow("400") << 400 << "#f97316";
    }
    void rateAndDelayBands() {
        QFETCH(int, delay);
        QFETCH(QString, color);
        const auto c = homeDelayColor(delay);
        // QColor::name() writes lower-case "#rrggbb", which is why the literals are in lower case.
        QCOMPARE(c ? c->name() : QString(), color);
    }

    void rates() {
        QCOMPARE(rateText(1), QStringLiteral("1x"));
        QCOMPARE(rateText(0.5), QStringLiteral("0.5x"));
        QCOMPARE(rateText(2), QStringLiteral("2x"));
        // 1.25 is exact in binary and so a true tie at one decimal. It must go up to 1.3; rounding
        // half to even would give 1.2.
        QCOMPARE(rateText(1.25), QStringLiteral("1.3x"));
        // The normal rate has no colour. Cheaper nodes share the green of the fastest delay band,
        // dearer ones the orange of the slowest.
        QVERIFY(!rateColor(1).has_value());
        QCOMPARE(rateColor(0.5)->name(), QStringLiteral("#22c55e"));
        QCOMPARE(rateColor(2)->name(), QStringLiteral("#f97316"));
    }
};

TELVO_TEST(CountryFlagsTest)
#include "CountryFlagsTest.moc"
