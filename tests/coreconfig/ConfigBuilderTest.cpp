/*
 * Checks how proxy nodes, subscription documents and remote rule sources become Clash YAML, from
 * single scalars up to complete configurations. The table tests run one step on literal input. The
 * path tests put a FakeBuilderEnv in place, set its configuration, template text and probe
 * answers, drive a ClashConfigService coroutine to its end with runTask, and then read the text
 * back or compare it with a stored fixture. Environment, rule and override services are found
 * through scoped instances, so each must be alive before the call that uses it. The IPv6 flags and
 * the secure store outlive a test, which is why they are put back before each one.
 */
#include "BuilderFixture.h"
#include "base/AesUtil.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "core/FreshSecureStore.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/ConfigLog.h"
#include "coreconfig/CoreNames.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/Yaml.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <set>

#include <functional>
#include <vector>

namespace {
// The `uuid` argument carries whatever credential the protocol uses: in proxyMapping_data a `ss`
// node with "p" comes out with `password` "p", while a `vmess` node with "id" comes out with
// `uuid` "id". `params` is JSON text, so each option keeps its JSON kind, and the tables rely on
// that: `"tls":true` and `"tls":"tls"` are different inputs. The text is parsed before this
// returns, so callers may pass a pointer into a temporary.
ProxyNode node(const QString& name, const QString& type, const QString& server, int port, const QString& uuid,
               const QString& cipher = {}, const char* params = "{}") {
    ProxyNode n;
    n.name = name;
    n.type = type;
    n.server = server;
    n.port = port;
    n.uuid = uuid;
    n.cipher = cipher;
    n.additionalParams = NodeOptions::fromJson(Json::parse(params));
    return n;
}

// One node of every protocol, with the options the parser writes.
QList<ProxyNode> everyProtocol() {
    return {
        node("SS", "ss", "ss.example", 8388, "pw-ss", "",
             "{\"obfs\":\"http\",\"obfs-host\":\"cdn.example\"}"),
        node("SS2022", "ss", "ss2.example", 443, "EBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8=",
             "2022-blake3-aes-256-gcm", "{\"serverKey\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\"}"),
        node("VMess WS", "vmess", "vm.example", 443, "uuid-vm", "",
             "{\"alterId\":0,\"network\":\"ws\",\"tls\":true,\"sni\":\"vm.example\",\"ws-path\":\"/ws\","
             "\"ws-host\":\"vm.example\"}"),
        node("VLESS Reality", "vless", "vl.example", 443, "uuid-vl", "",
             "{\"security\":\"reality\",\"sni\":\"www.apple.com\",\"fp\":\"chrome\",\"flow\":\"xtls-rprx-"
             "vision\","
             "\"pbk\":\"PUBKEY\",\"sid\":\"ab12\",\"type\":\"tcp\"}"),
        node("Trojan gRPC", "trojan", "tj.example", 443, "pw-tj", "",
             "{\"sni\":\"tj.example\",\"alpn\":\"h2,http/1.1\",\"type\":\"grpc\",\"serviceName\":\"svc\"}"),
        node("Hysteria", "hysteria", "hy.example", 443, "auth-hy", "",
             "{\"up\":\"50\",\"down\":\"100\",\"mport\":\"20000-30000\"}"),
        node("Hy2", "hy2", "hy2.example", 443, "pw-hy2", "",
             "{\"sni\":\"hy2.example\",\"obfs\":\"salamander\",\"obfs-password\":\"op\"}"),
        node("TUIC", "tuic", "tu.example", 443, "uuid-tu", "",
             "{\"password\":\"pw-tu\",\"alpn\":\"h3\",\"congestion_control\":\"bbr\",\"reduce_rtt\":true}"),
        node("AnyTLS", "anytls", "at.example", 443, "pw-at", "", "{\"alpn\":\"h2, http/1.1\",\"tfo\":\"1\"}"),
        node("$app_name SSR", "ssr", "ssr.example", 443, "pw-ssr", "aes-128-cfb",
             "{\"core-entry\":{\"name\":\"SSR\",\"type\":\"ssr\",\"server\":\"ssr.example\",\"port\":443,"
             "\"cipher\":\"aes-128-cfb\",\"password\":\"pw-ssr\",\"obfs\":\"plain\",\"protocol\":\"origin\"}"
             "}"),
        node("剩余流量：10GB", "ss", "127.0.0.1", 1, "x"),
    };
}

// A node's entry written straight from it is the text of its map, and its logged line the line
// of its map; with none written, both texts are left as they were.
void compareDirectWithMap(const ProxyNode& input) {
    // Both buffers start with text so that a writer which clears, overwrites or half-fills them is
    // noticed. "proxies:\n" also turns the buffer into a complete document once an entry follows,
    // which the parse at the end needs. QCOMPARE and QVERIFY return from this helper alone and not
    // from the test slot, so callers make the call their last statement.
    const std::string before = "proxies:\n", logBefore = "[X] ";
    std::string direct = before, logged = logBefore;
    const std::optional<std::string> name = ClashProxyMapper::writeEntry(direct, input, 2, &logged);
    // No value means that no entry was written, either because the node cannot run or because its
    // options are in a form left to the map. An empty name is something else: it comes back as an
    // optional holding an empty string and goes on to the full comparison.
    if (!name) {
        QVERIFY(direct == before);
        QVERIFY(logged == logBefore);
        return;
    }
    // The map has to accept whatever the direct writer accepted; otherwise a node could run or not
    // depending on which way it was written.
    std::optional<Json> proxy = ClashProxyMapper::toClashProxy(input);
    QVERIFY2(proxy, "written directly but refused by the map");
    ClashConfigService::dropNullsInPlace(*proxy);
    std::string viaMap = before;
    // The indent must be the 2 given to writeEntry, since the two texts are compared byte for
    // byte, blanks and quoting included.
    Yaml::appendItem(viaMap, *proxy, 2);
    QCOMPARE(QString::fromStdString(direct), QString::fromStdString(viaMap));
    QCOMPARE(QString::fromStdString(logged), configlog::proxyMap(*proxy, logBefore.c_str()));
    // Unlogged, the entry is the same text.
    std::string unlogged = before;
    QVERIFY(ClashProxyMapper::writeEntry(unlogged, input, 2) == name);
    QVERIFY(unlogged == direct);
    // Callers get the name from the return value without parsing the entry, so it must be the raw
    // name and not its quoted form. For the name `a: b` the text holds quotes and the returned
    // value does not.
    QCOMPARE(QString::fromStdString(*name), QString::fromStdString((*proxy)["name"].get<std::string>()));
    // And it reads back as the map.
    QVERIFY(Yaml::parse(direct)["proxies"][0] == *proxy);
}

// The file gets the text after stable() has masked it, under the fixture's own name, so the two
// can be compared directly. The folder is relative and lands in the working directory of the test
// process.
QString diffHint(const QString& actual, const QString& name) {
    // On a mismatch the produced text is left beside the build for inspection.
    QDir().mkpath(QStringLiteral("golden-out"));
    QFile f(QStringLiteral("golden-out/") + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(actual.toUtf8());
    return QStringLiteral("output written to golden-out/") + name;
}

// This is a macro because QFAIL returns from the function it stands in; inside a helper the test
// would carry on after a mismatch. The do/while makes it one statement, so it can follow an `if`
// without braces. Only the produced text goes through stable(), so a fixture must already hold
// `<secret>` and `<arch>` where those values stand.
#define COMPARE_GOLDEN(actual, name)                                                                         \
    do {                                                                                                     \
        const QString a_ = stable(QString::fromUtf8(actual));                                                \
        const QString e_ = fixture(name);                                                                    \
        if (a_ != e_)                                                                                        \
            QFAIL(qPrintable(diffHint(a_, name)));                                                           \
    } while (0)
} // namespace

// Qt Test runs each private slot as a test. A slot ending in `_data` fills the table for the slot
// without that ending, which then runs once per row and fetches columns by name, so the names in
// addColumn, QFETCH and QTEST must agree.
class ConfigBuilderTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each table row. The flags are static and the tests do change them:
    // dnsMerge leaves the TUN one on, and sameNodesAndSettingsReuseTheText would leave the user
    // one on if a check failed halfway. Without the reset an `ipv6` setting could turn up in a
    // later golden text, depending on the order of the tests.
    void init() {
        freshSecureStore().reset();
        ClashConfigService::setUserIpv6(false);
        ClashConfigService::setTunAutoIpv6(false);
    }

    // The rows work in both directions: texts that YAML would misread must be quoted, and near
    // misses must stay plain, as the comparison is exact. Yaml::scalar gets the text alone and not
    // the place where it will stand, so a text that is harmful at the start of a line, such as
    // `--- a`, is quoted everywhere.
    void quoting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "香港 01"
                               << "香港 01";
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("bool word") << "true"
                                   << "\"true\"";
        QTest::newRow("bool any case") << "False"
                                       << "\"False\"";
        QTest::newRow("null") << "null"
                              << "\"null\"";
        QTest::newRow("tilde") << "~"
                               << "\"~\"";
        QTest::newRow("dash") << "-"
                              << "\"-\"";
        QTest::newRow("leading blank") << " a"
                                       << "\" a\"";
        QTest::newRow("trailing blank") << "a "
                                        << "\"a \"";
        QTest::newRow("line break") << "a\nb"
                                    << "\"a\\nb\"";
        QTest::newRow("indicator") << "*.example.com"
                                   << "\"*.example.com\"";
        QTest::newRow("flag") << "🇭🇰 HK"
                              << "🇭🇰 HK";
        QTest::newRow("brace") << "{x}"
                               << "\"{x}\"";
        QTest::newRow("percent") << "%x"
                                 << "\"%x\"";
        QTest::newRow("integer text") << "8080"
                                      << "\"8080\"";
        QTest::newRow("real text") << "-1.5e3"
                                   << "\"-1.5e3\"";
        // Two dots make this no number, so it stays plain, while `-1.5e3` above would come back as
        // a number if it were not quoted.
        QTest::newRow("version is not a number") << "1.2.3"
                                                 << "1.2.3";
        QTest::newRow("list marker") << "- a"
                                     << "\"- a\"";
        QTest::newRow("question marker") << "? a"
                                         << "\"? a\"";
        QTest::newRow("ends with colon") << "a:"
                                         << "\"a:\"";
        QTest::newRow("colon blank") << "a: b"
                                     << "\"a: b\"";
        // A colon separates key and value only when a blank or the end of the text follows. Here a
        // digit follows, so no quotes are needed, unlike `a: b` and `a:` above.
        QTest::newRow("colon in address") << "127.0.0.1:9090"
                                          << "127.0.0.1:9090";
        // The `#` opens a comment only after a blank. In an address it follows another character
        // and is plain text; in `a #b` below it would cut the value down to `a`.
        QTest::newRow("url") << "https://a.example/x?y=1#z"
                             << "https://a.example/x?y=1#z";
        QTest::newRow("comment marker") << "a #b"
                                        << "\"a #b\"";
        // Quotes and backslashes have no meaning inside a plain scalar, so they are neither quoted
        // nor escaped. They matter once the text begins with a quote, as in the next row, where
        // the whole is quoted and the inner quotes are escaped.
        QTest::newRow("escapes") << "say \"hi\" \\o/"
                                 << "say \"hi\" \\o/";
        QTest::newRow("quote first") << "\"q\""
                                     << "\"\\\"q\\\"\"";
        QTest::newRow("control char") << QString("a\tb") << "\"a\\tb\"";
        QTest::newRow("rule") << "DOMAIN-SUFFIX,example.com,DIRECT"
                              << "DOMAIN-SUFFIX,example.com,DIRECT";
        QTest::newRow("document start") << "--- a"
                                        << "\"--- a\"";
        QTest::newRow("document end") << "... a"
                                      << "\"... a\"";
        // A byte-order mark may be swallowed by a reader, so it is written as an escape. The row
        // needs the byte comparison in quoting() to mean anything, as a decoded QString could lose
        // the mark on both sides.
        QTest::newRow("byte-order mark") << QString(QChar(0xfeff)) + "k"
                                         << "\"\\ufeffk\"";
        // U+0085 and, in the next row, U+2028 are line breaks for YAML 1.1 readers. Left raw they
        // could be folded into a blank, so they are escaped although they look like ordinary
        // characters.
        QTest::newRow("next line") << QString("a") + QChar(0x85) + "b"
                                   << "\"a\\u0085b\"";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b"
                                        << "\"a\\u2028b\"";
        QTest::newRow("non-character") << QString("a") + QChar(0xffff) << "\"a\\uffff\"";
        // Two signs in a row make no number, so a leading sign alone must not cause quotes.
        QTest::newRow("plus minus") << "+-5"
                                    << "+-5";
    }
    // The two checks cover different mistakes. The first fixes the exact form written; the second
    // proves that the reader undoes each escape. The `k: ` prefix makes the text a mapping value,
    // the place where a colon or comment marker would do harm.
    void quoting() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(QString::fromStdString(Yaml::scalar(text.toStdString())), written);
        // What we write reads back as the same text.
        const Json back = Yaml::parse("k: " + written.toStdString());
        // Bytes, not QString: Qt drops a leading byte-order mark when it decodes.
        QCOMPARE(QByteArray::fromStdString(back["k"].get<std::string>()), text.toUtf8());
    }

    // Keys and texts a reader could take for structure come back as written, as keys too.
    void writerRoundTrips() {
        // YAML limits a key written in the ordinary `key: value` form to 1024 characters. With
        // 1500 both writer and reader have to cope with a key beyond that limit, once followed by
        // a nested map and once by a scalar.
        const std::string longKey(1500, 'k');
        Json doc = Json::object();
        doc[QString(QChar(0xfeff)).toStdString() + "first"] = 1;
        doc[longKey] = {{"nested", "v"}};
        doc[longKey + "x"] = "scalar";
        doc["--- marker"] = "... end";
        doc["list"] = Json::array({"---", "...", std::string(1200, 'v')});
        const std::string written = Yaml::write(doc);
        // Json keeps its keys in insertion order, as the expected texts elsewhere show, so
        // comparing dumps checks order and value kinds as well as content.
        QCOMPARE(QString::fromStdString(Yaml::parse(written).dump()), QString::fromStdString(doc.dump()));
    }

    // Texts the reader would take for numbers are quoted by the writer, and texts it keeps as
    // text are written plain; either way they read back as the same text.
    void numberLikeTextsReadBack_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("quoted");
        // Each of these is a number to the reader, including the bare forms `.5` and `5.`, a
        // leading plus, and hexadecimal and octal. Written plain, a password or short id such as
        // `1e5` would come back as a number and lose its spelling.
        for (const char* number :
             {"1", "-2", "+3", "1.5", ".5", "5.", "-.5e-3", "1e5", "1E+5", "0x1F", "0o17"})
            QTest::newRow(number) << QString::fromLatin1(number) << true;
        // Near misses: an exponent without digits, a dot without digits, a second sign, or
        // characters after the number. `1_000` is a number for some YAML readers but text for this
        // one, so writer and reader must agree on that choice.
        for (const char* text : {"1e", "e5", ".", "+.", "1.2.3", "1_000", "v1.5", "1e5x", "--1"})
            QTest::newRow(text) << QString::fromLatin1(text) << false;
    }
    void numberLikeTextsReadBack() {
        QFETCH(QString, text);
        QFETCH(bool, quoted);
        const std::string value = text.toStdString();
        const std::string written = Yaml::write(Json{{"k", value}});
        // The key `k` is written plain, so a quote anywhere in the output belongs to the value.
        QCOMPARE(written.find('"') != std::string::npos, quoted);
        const Json back = Yaml::parse(written);
        // Checked before the value is taken as a string, because get<std::string>() on a number
        // would throw and hide the written text that this message shows.
        QVERIFY2(back["k"].is_string(), written.c_str());
        QCOMPARE(back["k"].get<std::string>(), value);
    }

    void writerForm() {
        // The sample puts each layout rule in one document: an empty list or map stays inline as
        // `[]` or `{}`, a map in a list puts its first key on the dash line and aligns the others
        // below it, and a list in a list becomes `- - h`. An empty document is `{}` and not an
        // empty text, which would read back as null.
        Json doc =
            Json::parse("{\"a\":1,\"b\":{\"c\":true,\"d\":[]},\"e\":[{\"f\":\"x\",\"g\":[1,2]},[\"h\"],{}],"
                        "\"i\":{},\"j\":2.5,\"k\":null}");
        QCOMPARE(Yaml::writeText(doc),
                 QStringLiteral("a: 1\nb:\n  c: true\n  d: []\ne:\n  - f: x\n    g:\n      - 1\n"
                                "      - 2\n  - - h\n  - {}\ni: {}\nj: 2.5\nk: null\n"));
        QCOMPARE(Yaml::writeText(Json::object()), QStringLiteral("{}\n"));
        const Json back = Yaml::parse(Yaml::write(doc));
        QCOMPARE(back.dump(), doc.dump());
    }

    void readerTypes() {
        // The reader decides the kind from the spelling and the quotes. `1` is an integer but
        // `"1"` is text, `yes` is text although older YAML takes it as a boolean, and `0x1F` is
        // 1*16+15 = 31. A reader that took `yes` as a boolean would no longer match what the
        // writer leaves plain.
        const Json j =
            Yaml::parse(std::string("a: 1\nb: \"1\"\nc: 1.5\nd: true\ne: ~\nf: yes\ng: 0x1F\nh: 'true'\n"));
        QVERIFY(j["a"].is_number_integer());
        QVERIFY(j["b"].is_string());
        QVERIFY(j["c"].is_number_float());
        QVERIFY(j["d"].is_boolean());
        QVERIFY(j["e"].is_null());
        QVERIFY(j["f"].is_string());
        QCOMPARE(j["g"].get<int>(), 31);
        QVERIFY(j["h"].is_string());
        // An unclosed list throws instead of giving half a document. passthrough() feeds in a
        // similarly cut-off text and expects patchClashConfig to hand it back unchanged.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Yaml::parse(std::string("a: [1, 2")));
    }

    // `expected` is the compact dump of the mapped entry, so the order of keys counts too; "none"
    // stands for a node the mapper refuses. Each row is also run through the direct writer, which
    // makes a new row here test both ways of writing.
    void proxyMapping_data() {
        QTest::addColumn<ProxyNode>("input");
        QTest::addColumn<QString>("expected");
        // No cipher is given, so aes-256-gcm is filled in. `udp` is added although the node never
        // mentions it.
        QTest::newRow("ss default cipher")
            << node("a", "ss", "h", 1, "p")
            << R"({"name":"a","type":"ss","server":"h","port":1,"cipher":"aes-256-gcm","password":"p","udp":true})";
        // 16-byte and 32-byte keys in standard Base64.
        const char* k16 = "AAECAwQFBgcICQoLDA0ODw==";
        const char* u16 = "EBESExQVFhcYGRobHB0eHw==";
        const char* k32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
        // The server key comes first and the node's own credential second, joined by a colon. The
        // order matters: swapped, both parts would still have a valid length and nothing but this
        // expected text would show the mistake.
        QTest::newRow("ss 2022 without userKey")
            << node("a", "ss", "h", 1, u16, "2022-blake3-aes-128-gcm",
                    (QStringLiteral(R"({"serverKey":")") + k16 + "\"}").toUtf8().constData())
            << QStringLiteral(
                   R"({"name":"a","type":"ss","server":"h","port":1,"cipher":"2022-blake3-aes-128-gcm","password":"%1:%2","udp":true})")
                   .arg(k16, u16);
        // This cipher takes exactly one key, here the node's credential by itself. The later row
        // with the same key twice, joined by a colon, is refused although each half alone would
        // pass.
        QTest::newRow("ss 2022 chacha one key")
            << node("a", "ss", "h", 1, k32, "2022-blake3-chacha20-poly1305")
            << QStringLiteral(
                   R"({"name":"a","type":"ss","server":"h","port":1,"cipher":"2022-blake3-chacha20-poly1305","password":"%1","udp":true})")
                   .arg(k32);
        // Ciphers and keys the core refuses, each of which would cost the whole configuration.
        QTest::newRow("ss cipher the core lacks") << node("a", "ss", "h", 1, "p", "bf-cfb") << "none";
        // The key is valid Base64 but holds 16 bytes where aes-256 needs 32, so the length is
        // checked against the cipher and not just the encoding.
        QTest::newRow("ss 2022 key too short for aes-256")
            << node("a", "ss", "h", 1, k16, "2022-blake3-aes-256-gcm") << "none";
        QTest::newRow("ss 2022 key not Base64")
            << node("a", "ss", "h", 1, "not-a-key!", "2022-blake3-aes-128-gcm") << "none";
        // The server key fits and the user key does not, which shows that each part of the joined
        // password is measured and not only the first.
        QTest::newRow("ss 2022 user key of the wrong length")
            << node("a", "ss", "h", 1, k32, "2022-blake3-aes-128-gcm",
                    (QStringLiteral(R"({"serverKey":")") + k16 + "\"}").toUtf8().constData())
            << "none";
        QTest::newRow("ss 2022 chacha with several keys")
            << node("a", "ss", "h", 1, QStringLiteral("%1:%1").arg(k32).toUtf8().constData(),
                    "2022-blake3-chacha20-poly1305")
            << "none";
        // The joined form belongs to the 2022 ciphers. With aes-128-gcm the password stays `u` and
        // does not become `S:u`. The row also covers the long type name, written as `ss`.
        QTest::newRow("ss serverKey ignored for other ciphers")
            << node("a", "shadowsocks", "h", 1, "u", "aes-128-gcm", R"({"serverKey":"S"})")
            << R"({"name":"a","type":"ss","server":"h","port":1,"cipher":"aes-128-gcm","password":"u","udp":true})";
        QTest::newRow("ss network http plugin")
            << node("a", "ss", "h", 1, "u", "aes-128-gcm",
                    R"({"network":"http","network-host":"cdn","network-path":"/p"})")
            << R"({"name":"a","type":"ss","server":"h","port":1,"cipher":"aes-128-gcm","password":"u","plugin":"obfs","plugin-opts":{"mode":"http","host":"cdn","path":"/p"},"udp":true})";
        QTest::newRow("vmess tls without skip")
            << node("a", "vmess", "h", 1, "id", "", R"({"tls":true,"sni":"s"})")
            << R"({"name":"a","type":"vmess","server":"h","port":1,"uuid":"id","alterId":0,"cipher":"auto","tls":true,"servername":"s","udp":true})";
        // The boolean true turns TLS on in the row above, and the text "tls" does not, so the
        // output has no `tls` key at all.
        QTest::newRow("vmess tls text is not tls")
            << node("a", "vmess", "h", 1, "id", "aes-128-gcm", R"({"tls":"tls"})")
            << R"({"name":"a","type":"vmess","server":"h","port":1,"uuid":"id","alterId":0,"cipher":"aes-128-gcm","udp":true})";
        // The service name is taken from `ws-path` when no option names it directly. The path must
        // not come out as ws-opts here, since the network is grpc.
        QTest::newRow("vmess grpc from ws-path")
            << node("a", "vmess", "h", 1, "id", "", R"({"network":"grpc","ws-path":"svc"})")
            << R"({"name":"a","type":"vmess","server":"h","port":1,"uuid":"id","alterId":0,"cipher":"auto","network":"grpc","grpc-opts":{"grpc-service-name":"svc"},"udp":true})";
        // Options can arrive as YAML text inside a JSON string. The text is parsed, so the entry
        // holds a real map; copied as it stands, the core would find a string where it expects a
        // map.
        QTest::newRow("vmess yaml ws-opts")
            << node("a", "vmess", "h", 1, "id", "",
                    R"({"network":"ws","ws-opts":"{path: /y, headers: {Host: cdn}}"})")
            << R"({"name":"a","type":"vmess","server":"h","port":1,"uuid":"id","alterId":0,"cipher":"auto","network":"ws","ws-opts":{"path":"/y","headers":{"Host":"cdn"}},"udp":true})";
        // Without a public key no `reality-opts` is written, but TLS stays on and the fingerprint
        // falls back to chrome. `encryption` with the value "none" is left out.
        QTest::newRow("vless reality without keys")
            << node("a", "vless", "h", 1, "id", "", R"({"security":"reality","encryption":"none"})")
            << R"({"name":"a","type":"vless","server":"h","port":1,"uuid":"id","tls":true,"client-fingerprint":"chrome","udp":true})";
        QTest::newRow("vless yaml names")
            << node(
                   "a", "vless", "h", 1, "id", "",
                   R"({"tls":true,"servername":"sni.example","client-fingerprint":"firefox","network":"ws","ws-opts":{"path":"/v"}})")
            << R"({"name":"a","type":"vless","server":"h","port":1,"uuid":"id","tls":true,"servername":"sni.example","client-fingerprint":"firefox","network":"ws","ws-opts":{"path":"/v"},"udp":true})";
        // The http transport wants lists: the single path and the single host are each wrapped,
        // giving ["/p"] and ["x"].
        QTest::newRow("vless h2 and http transports")
            << node("a", "vless", "h", 1, "id", "", R"({"type":"http","host":"x","path":"/p"})")
            << R"({"name":"a","type":"vless","server":"h","port":1,"uuid":"id","network":"http","http-opts":{"path":["/p"],"headers":{"Host":["x"]}},"udp":true})";
        // The number 1 counts as true for `tfo`. The alpn text is split at commas and each piece
        // trimmed; otherwise the second protocol would be offered with a leading blank and match
        // nothing.
        QTest::newRow("anytls alpn trimmed and tfo")
            << node("a", "anytls", "h", 1, "p", "", R"({"alpn":"h2, http/1.1","tfo":1})")
            << R"({"name":"a","type":"anytls","server":"h","port":1,"password":"p","tfo":true,"alpn":["h2","http/1.1"],"udp":true})";
        // Without a password option the uuid serves as password too, so `id` appears twice.
        // `zero_rtt_handshake` is another spelling of `reduce-rtt`.
        QTest::newRow("tuic dashed options")
            << node("a", "tuic", "h", 1, "id", "",
                    R"({"udp-relay-mode":"native","disable-sni":true,"zero_rtt_handshake":true})")
            << R"({"name":"a","type":"tuic","server":"h","port":1,"uuid":"id","password":"id","udp-relay-mode":"native","disable-sni":true,"reduce-rtt":true,"udp":true})";
        // A protocol without a mapping runs only from its own entry; a bare ssr node lacks obfs and protocol.
        QTest::newRow("other protocol without its entry is left out")
            << node("a", "ssr", "h", 1, "p", "rc4-md5") << "none";
        // The node's own name, server and port win over those in its entry: `a` becomes `a 2`, `w`
        // becomes `w2`, and port 1 becomes 2. That lets a renamed or rerouted node keep its entry.
        // The other options stay, the type is written in lower case, and the null `mtu` is
        // dropped.
        QTest::newRow("other protocol from its entry, renamed")
            << node(
                   "a 2", "wireguard", "w2", 2, "", "",
                   R"({"core-entry":{"name":"a","type":"WireGuard","server":"w","port":1,"private-key":"K","ip":"10.0.0.2","udp":true,"mtu":null}})")
            << R"({"name":"a 2","type":"wireguard","server":"w2","port":2,"private-key":"K","ip":"10.0.0.2","udp":true})";
        // The core refuses a whole configuration over one port outside 1..65535.
        QTest::newRow("port out of range") << node("a", "ss", "h", 70000, "p") << "none";
        // Commas, dashes and slashes are accepted as separators, and the text is passed on exactly
        // as written, blanks included. Checking must therefore not normalise what is sent on.
        QTest::newRow("hysteria2 hopping ranges")
            << node("a", "hy2", "h", 1, "p", "", R"({"mport":"1000, 2000-3000/65535"})")
            << R"({"name":"a","type":"hysteria2","server":"h","port":1,"password":"p","ports":"1000, 2000-3000/65535","udp":true})";
        // Each text breaks a different rule: an end above 65535, a start of 0, a range running
        // backwards, a part that is no number, two dashes in one range, and a number too large for
        // an int, which must be refused and not wrap into range. The dumped JSON is a temporary
        // that lives until the whole row has been built, so passing its c_str() to node() is
        // sound.
        for (const char* ports :
             {"20000-70000", "0-100", "5000-4000", "1,x", "1-2-3", "99999999999999999999"})
            QTest::newRow(qPrintable(QStringLiteral("hysteria2 ports %1").arg(QLatin1String(ports))))
                << node("a", "hy2", "h", 1, "p", "", Json{{"mport", ports}}.dump().c_str()) << "none";
        // Each of the 29 numbers is a valid port, so the refusal comes from the list as a whole
        // and not from a value in it.
        QTest::newRow("hysteria ports beyond 28 parts")
            << node("a", "hysteria", "h", 1, "p", "",
                    Json{{"up", "1"}, {"down", "1"}, {"mport", QString("1,").repeated(29).toStdString()}}
                        .dump()
                        .c_str())
            << "none";
        // An entry taken over whole goes through the same checks as a mapped node. The first port,
        // 443, is fine and the second is not, so the check has to look past the first part.
        QTest::newRow("entry kept whole, ports out of range")
            << node(
                   "a", "hysteria2", "h", 1, "", "",
                   R"({"core-entry":{"name":"a","type":"hysteria2","server":"h","port":1,"password":"p","ports":"443,70000"}})")
            << "none";
        QTest::newRow("entry kept whole, negative port")
            << node(
                   "a", "wireguard", "w", -1, "", "",
                   R"({"core-entry":{"name":"a","type":"wireguard","server":"w","port":-1,"private-key":"K","ip":"10.0.0.2"}})")
            << "none";
        QTest::newRow("entry of a type the core does not know")
            << node("a", "socks", "h", 1, "", "",
                    R"({"core-entry":{"name":"a","type":"socks","server":"h","port":1}})")
            << "none";
    }
    void proxyMapping() {
        QFETCH(ProxyNode, input);
        QFETCH(QString, expected);
        const std::optional<Json> proxy = ClashProxyMapper::toClashProxy(input);
        // No mapped entry can dump to the bare word none, so the refusal marker cannot be confused
        // with a result.
        QCOMPARE(proxy ? QString::fromStdString(proxy->dump()) : QStringLiteral("none"), expected);
        compareDirectWithMap(input);
    }

    // Entries written straight from the node read as their maps' text: every type and option form
    // of the table above, and the value forms below (quoting, unicode, numbers held as texts,
    // options of other kinds). `direct` says the usual forms are not left to the map.
    void directEntries_data() {
        // `direct` records whether writeEntry handles the row itself. False covers both a form
        // left to the map and a node that cannot run; in either case compareDirectWithMap then
        // checks just that the buffers were left untouched.
        QTest::addColumn<ProxyNode>("input");
        QTest::addColumn<bool>("direct");
        const char* ws =
            R"({"network":"ws","ws-path":"/ray","ws-host":"cdn.example.com","tls":true,"sni":"cdn.example.com"})";
        QTest::newRow("vmess ws tls")
            << node("🇭🇰 香港 01", "vmess", "n1.example.com", 443, "uuid", "", ws) << true;
        // These names collide with YAML syntax or with its booleans, nulls and numbers, and one is
        // empty. All of them must still be written directly, so the direct writer has to apply the
        // same quoting rules as the general one.
        for (const char* name : {"true", "123", "0x1F", "a: b", "- x", "", " lead", "#tag", "say \"hi\"",
                                 "\u2028 line", "~", "null", "1e3", "é:"})
            QTest::newRow(qPrintable(QStringLiteral("name %1").arg(QString::fromUtf8(name))))
                << node(QString::fromUtf8(name), "trojan", "h", 1, "p") << true;
        // Server, uuid, short id and server name all look like numbers. Written without quotes,
        // `0123` would lose its leading zero or its kind when read, and the handshake would use
        // another value.
        QTest::newRow("texts that read as numbers")
            << node(
                   "a", "vless", "0123", 8080, "1234", "",
                   R"({"security":"reality","pbk":"a+b/c==","sid":"0123","sni":"1.5","flow":"xtls-rprx-vision","encryption":"0"})")
            << true;
        // The options hold other JSON kinds than usual: a number as text, a number as a flag,
        // numbers where text belongs, and an alpn list with an empty piece. The row gives no
        // expected text; it demands that both ways convert each of them alike.
        QTest::newRow("options of other kinds")
            << node(
                   "a", "vmess", "h", 1, "u", "aes-128-gcm",
                   R"({"alterId":"64","tls":1,"servername":2,"skip-cert-verify":"1","alpn":" h2 , ,http/1.1","fp":7,"network":"grpc","path":"/p","grpc-serviceName":0})")
            << true;
        QTest::newRow("real numbers")
            << node("a", "vless", "h", 1, "u", "", R"({"servername":2.5,"fp":1e21,"skip-cert-verify":0.1})")
            << true;
        QTest::newRow("unicode in every text")
            << node("名 \"é\"", "trojan", "例子.中国", 443, "密码", "",
                    R"({"network":"ws","path":"/路径","host":"ü.example","sni":"ß","fp":"🙂"})")
            << true;
        // A QString may hold half of a surrogate pair, which has no UTF-8 form. Both ways must
        // replace it with the same bytes, or the entry and the groups that refer to it by name
        // would stop matching.
        QTest::newRow("name with a lone surrogate")
            << node(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), "trojan", "h", 1, "p") << true;
        QTest::newRow("trojan every option")
            << node(
                   "a", "trojan", "h", 1, "p", "",
                   R"({"network":"ws","path":"/w","host":"w.example","sni":"s","fp":"chrome","alpn":"h2","skip-cert-verify":false})")
            << true;
        QTest::newRow("vless every option")
            << node(
                   "a", "vless", "h", 1, "u", "",
                   R"({"encryption":"x","security":"tls","servername":"s","client-fingerprint":"ios","flow":"xtls-rprx-vision-udp443","alpn":"h2,h3","skip-cert-verify":true,"type":"ws","path":"/v","host":"v.example"})")
            << true;
        QTest::newRow("vmess alterId text kept")
            << node("a", "VMess", "h", 1, "u", "", R"({"alterId":"x1","network":"tcp","tls":false})") << true;
        // Both pairs of names are given with different values, so the two ways of writing must
        // choose the same pair. If the order of preference changes in one of them, this row fails.
        QTest::newRow("vmess http names before ws names")
            << node(
                   "a", "vmess", "h", 1, "u", "",
                   R"({"network":"ws","ws-path":"/w","http-path":"/h","ws-host":"w.example","http-host":"h.example"})")
            << true;
        QTest::newRow("vmess ws without path or host")
            << node("a", "vmess", "h", 1, "u", "", R"({"network":"ws"})") << true;
        QTest::newRow("trojan grpc path as service")
            << node("a", "trojan", "h", 1, "p", "", R"({"type":"grpc","path":"svc","alpn":""})") << true;
        QTest::newRow("trojan ws host only")
            << node("a", "trojan", "h", 1, "p", "", R"({"network":"ws","host":"x.example","fp":""})") << true;
        QTest::newRow("vless tls without sni, short flow")
            << node("a", "vless", "h", 1, "u", "", R"({"security":"tls","flow":"none","encryption":"none"})")
            << true;
        QTest::newRow("vless reality without keys")
            << node("a", "vless", "h", 1, "u", "", R"({"security":"reality","fp":""})") << true;
        QTest::newRow("ss udp over tcp")
            << node("a", "shadowsocks", "h", 1, "pass word", "AES-128-GCM", R"({"udp-over-tcp":true})")
            << true;
        QTest::newRow("hysteria2 full")
            << node(
                   "a", "hysteria2", "h", 1, "p", "",
                   R"({"sni":"s","skip-cert-verify":true,"obfs":"gecko","obfs-password":"o","pinSHA256":"AB:CD:0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab","alpn":"h3","up":"30","down":"30 Mbps"})")
            << true;
        QTest::newRow("hysteria2 obfs without password")
            << node("a", "hy2", "h", 1, "p", "", R"({"obfs":"salamander"})") << false;
        QTest::newRow("ws httpupgrade left to the map")
            << node("a", "vless", "h", 1, "u", "", R"({"type":"httpupgrade","path":"/p?ed=2048"})") << false;
        // The null inside the map is the point of interest: nested options need the general route,
        // where nulls are removed at depth.
        QTest::newRow("transport options map left to the map")
            << node("a", "trojan", "h", 1, "p", "", R"({"network":"ws","ws-opts":{"path":"/x","v":null}})")
            << false;
        QTest::newRow("transport options text left to the map")
            << node("a", "trojan", "h", 1, "p", "", R"({"network":"ws","ws-opts":"{path: /x}"})") << false;
        QTest::newRow("alpn list left to the map")
            << node("a", "trojan", "h", 1, "p", "", R"({"alpn":["h2"]})") << false;
        // A null option is still written directly, and the text must equal that of the map after
        // its nulls are removed, as if `sni` had not been given.
        QTest::newRow("null option") << node("a", "trojan", "h", 1, "p", "", R"({"sni":null,"fp":"x"})")
                                     << true;
        QTest::newRow("unrunnable left to the map")
            << node("a", "vless", "h", 1, "u", "", R"({"type":"kcp"})") << false;
    }
    void directEntries() {
        QFETCH(ProxyNode, input);
        QFETCH(bool, direct);
        std::string written;
        // Without this check a form that stopped being written directly would go unnoticed,
        // because compareDirectWithMap returns early when nothing is written and the row would
        // pass.
        QCOMPARE(ClashProxyMapper::writeEntry(written, input, 2).has_value(), direct);
        compareDirectWithMap(input);
    }

    // The logged length of a configuration is its length in UTF-16 units, counted from the bytes at
    // every alignment and across long runs of multi-byte characters.
    void loggedLengthIsTheUtf16Length() {
        // The pieces cover UTF-8 characters of one, two, three and four bytes, with 0x7f as the
        // highest one-byte value. A four-byte character counts as two UTF-16 units: three leading
        // `x` and seven rockets are 3+28 = 31 bytes but 3+14 = 17 units.
        const std::string pieces[] = {"a", "é", "中", "🚀", "\x7f", "🇯🇵 日本"};
        // Starting 0 to 8 bytes in moves the pieces across each position of an eight-byte word and
        // one further. The long repeats reach 12000 bytes, enough to expose a partial count that
        // holds up on short texts only.
        for (int lead = 0; lead < 9; ++lead) {
            for (const int repeat : {1, 7, 700, 3000}) {
                for (const std::string& piece : pieces) {
                    std::string text(size_t(lead), 'x');
                    for (int i = 0; i < repeat; ++i)
                        text += piece;
                    const QByteArray bytes = QByteArray::fromStdString(text);
                    QCOMPARE(configlog::textLength(bytes), QString::fromUtf8(bytes).size());
                }
            }
        }
    }

    void credentialsAreMaskedInLogs() {
        const Json p = Json::parse(
            R"({"name":"a","password":"P1","uuid":"U1","plugin-opts":{"password":"P2"},"private-key":"K","psk":"S","auth-str":"A"})");
        const QString logged = QString::fromStdString(ClashProxyMapper::redactedForLog(p).dump());
        // The one-letter secrets are searched for together with their quotes, since a bare K, S or
        // A might turn up in other text. P2 sits in a nested map, so masking has to go below the
        // top level.
        for (const char* secret : {"P1", "U1", "P2", "\"K\"", "\"S\"", "\"A\""})
            QVERIFY2(!logged.contains(secret), secret);
        // A field that is no credential must survive. It also shows that the result was not simply
        // emptied, which would pass the loop above.
        QVERIFY(logged.contains("\"name\":\"a\""));
    }

    void templateGroups_data() {
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QString>("expected");
        const QStringList nodes = {"N1", "N2", "HK 1"};
        // A url-test group gets `lazy` false, and a group that lists no node gets all of them
        // after its own members. New keys go at the end, hence `lazy` before `proxies` for Auto,
        // which had no list, and after it for HK in the next row.
        QTest::newRow("fill and lazy")
            << R"([{"name":"Auto","type":"url-test"},{"name":"Main","type":"select","proxies":["Auto","DIRECT"]}])"
            << nodes
            << R"([{"name":"Auto","type":"url-test","lazy":false,"proxies":["N1","N2","HK 1"]},{"name":"Main","type":"select","proxies":["Auto","DIRECT","N1","N2","HK 1"]}])";
        // A member between slashes is a pattern, matched without regard to case: `hk` finds `HK
        // 1`. Such a group receives its matches only and not the rest of the nodes, and a second
        // pattern with the same match adds nothing.
        QTest::newRow("regex filters, twice yields once")
            << R"([{"name":"HK","type":"url-test","proxies":["/hk|香港/","/hk|香港/"]}])" << nodes
            << R"([{"name":"HK","type":"url-test","proxies":["HK 1"],"lazy":false}])";
        // JP matches no node and its other member names nothing, so the group would be empty and
        // is dropped. Main mentions it earlier in the document, so its list can be settled only
        // once all empty groups are known. Left in place, the mention would point at a group that
        // no longer exists.
        QTest::newRow("empty regex group dropped and unnamed elsewhere")
            << R"([{"name":"Main","type":"select","proxies":["JP","DIRECT"]},{"name":"JP","type":"select","proxies":["/jp/","Nowhere"]}])"
            << nodes << R"([{"name":"Main","type":"select","proxies":["DIRECT","N1","N2","HK 1"]}])";
        // The first mention fixes the node's place ahead of DIRECT; the repeat is removed, and the
        // remaining nodes are appended without it.
        QTest::newRow("a node listed by name keeps its place, once")
            << R"([{"name":"Main","type":"select","proxies":["HK 1","DIRECT","HK 1"]}])" << nodes
            << R"([{"name":"Main","type":"select","proxies":["HK 1","DIRECT","N1","N2"]}])";
        // The input list itself repeats N1. A group without a list takes the nodes as they come,
        // both mentions included, while a group with its own list adds just the names it does not
        // hold yet. `x: y` needs quotes, which matters for the written form compared below.
        QTest::newRow("nodes named twice")
            << R"([{"name":"All","type":"select"},{"name":"Main","type":"select","proxies":["N1","DIRECT"]}])"
            << QStringList{"N1", "N2", "N1", "x: y"}
            << R"([{"name":"All","type":"select","proxies":["N1","N2","N1","x: y"]},{"name":"Main","type":"select","proxies":["N1","DIRECT","N2","x: y"]}])";
    }
    void templateGroups() {
        QFETCH(QString, groups);
        QFETCH(QStringList, nodes);
        const Json input = Json::parse(groups.toStdString());
        const Json out = ClashRulesManager::rewriteTemplateGroups(input, nodes);
        QTEST(QString::fromStdString(out.dump()), "expected");
        // Written ahead, the member lists come out as the same text.
        const Json written =
            ClashRulesManager::rewriteTemplateGroups(input, nodes, ClashRulesManager::MemberLists::written);
        // With MemberLists::written the lists are already YAML text inside the result, so the
        // dumps would differ and only the final documents can be compared. The `rules` key after
        // the groups shows that the prepared text ends where the next key can begin.
        QCOMPARE(
            QString::fromStdString(Yaml::write(Json{{"proxy-groups", written}, {"rules", Json::array()}})),
            QString::fromStdString(Yaml::write(Json{{"proxy-groups", out}, {"rules", Json::array()}})));
    }

    void providerGroups() {
        // No node list is passed here, so groups are tied to the `subscription` provider instead.
        // In R the patterns `/hk/` and `/jp/` become the filter `hk|jp` and DIRECT stays a member.
        // `Nodes` lists nothing but a plain node name, which cannot be resolved, so it is dropped.
        // G then loses both `Nodes` and `N1` and keeps just `R`.
        const Json out = ClashRulesManager::rewriteGroupsForProvider(Json::parse(
            R"([{"name":"$app_name","type":"select","proxies":[]},{"name":"R","type":"url-test","proxies":["/hk/","/jp/","DIRECT"]},{"name":"Nodes","type":"select","proxies":["N1"]},{"name":"G","type":"select","proxies":["R","Nodes","N1"]}])"));
        QCOMPARE(
            QString::fromStdString(out.dump()),
            QStringLiteral(
                R"([{"name":"$app_name","type":"select","use":["subscription"]},{"name":"R","type":"url-test","proxies":["DIRECT"],"lazy":false,"use":["subscription"],"filter":"hk|jp"},{"name":"G","type":"select","proxies":["R"]}])"));
    }

    void uniqueNames_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("unique");
        QTest::newRow("repeated") << QStringList{"HK-01", "HK-01", "HK-01"}
                                  << QStringList{"HK-01", "HK-01 2", "HK-01 3"};
        // The second A cannot become `A 2`, since a later node already has that name, so it takes
        // `A 3`. Names must therefore be known for the whole list before the first suffix is
        // given.
        QTest::newRow("a suffix never takes another node's name")
            << QStringList{"A", "A", "A 2"} << QStringList{"A", "A 3", "A 2"};
        QTest::newRow("built-ins and groups are taken")
            << QStringList{"DIRECT", "GLOBAL", "Main", "REJECT-DROP", "PASS"}
            << QStringList{"DIRECT 2", "GLOBAL 2", "Main 2", "REJECT-DROP 2", "PASS 2"};
        // Names are compared exactly. `direct` differs from the built-in DIRECT, and `Hk` from
        // `HK`, so none of them gets a suffix.
        QTest::newRow("case makes another name")
            << QStringList{"direct", "Hk", "HK"} << QStringList{"direct", "Hk", "HK"};
    }
    void uniqueNames() {
        QFETCH(QStringList, names);
        QTEST(CoreNames::unique(names, CoreNames::builtins() + QSet<QString>{"Main"}), "unique");
    }

    // Repeated and reserved names in the client path: proxies, groups, the pre-proxy group and
    // the custom rules all carry the names the proxies end up with.
    void clientPathNamesAreUnique() {
        // No template text is set, so loading the packaged template fails and the groups come from
        // the built-in fallback. That is where the group names in the node list and in the checks
        // below originate.
        FakeBuilderEnv env;
        env.cfg.preProxy.enabled = true;
        env.cfg.preProxy.nodes = {PreProxyNode::fromJson(Json::parse(
            R"({"name":"Relay","type":"ss","server":"r.example","port":1,"cipher":"aes-128-gcm","password":"pw"})"))};
        CustomRulesService rules;
        ScopedInstance<CustomRulesService> customRulesServiceScope{&rules};
        // Streaming is neither group nor node and should fall back to the main group. HK-01 is a
        // node and should stay, pointing at the first of the two nodes with that name.
        runTask(rules.setLocalRules("DOMAIN,a.example,Streaming\nDOMAIN,b.example,HK-01"));
        LogCapture log;
        ClashConfigService service;
        // Each node brings its own collision: a repeated name, a fallback group's name, a
        // built-in, the main group's name through its placeholder, and the name the pre-proxy node
        // gets once its lock prefix is added.
        const QByteArray text = runTask(service.generateClashConfig(
            {node("HK-01", "ss", "a.example", 1, "p"), node("HK-01", "ss", "b.example", 1, "p"),
             node("♻️ 自动选择", "ss", "c.example", 1, "p"),
             node("DIRECT", "ss", "d.example", 1, "p"), node("$app_name", "ss", "e.example", 1, "p"),
             node("🔒 Relay", "ss", "f.example", 1, "p")}));
        const Json doc = Yaml::parse(text.toStdString());
        QStringList proxies;
        for (const auto& p : doc["proxies"])
            proxies << QString::fromStdString(p["name"].get<std::string>());
        // The pre-proxy node stands first and keeps its name; the subscription's own `🔒 Relay`
        // comes later and gets the suffix. `$app_name` collides after it has been replaced, so it
        // ends as `telvo 2`.
        QCOMPARE(proxies, (QStringList{"🔒 Relay", "HK-01", "HK-01 2", "♻️ 自动选择 2", "DIRECT 2",
                                       "telvo 2", "🔒 Relay 2"}));
        // Gives the member list as text, or an empty string when the group is absent, so the
        // comparison fails with a readable difference.
        const auto members = [&doc](const char* group) {
            for (const auto& g : doc["proxy-groups"])
                if (g["name"] == group)
                    return QString::fromStdString(g["proxies"].dump());
            return QString();
        };
        QCOMPARE(members("🔒 前置代理"), QStringLiteral(R"(["🔒 Relay","telvo","DIRECT"])"));
        QCOMPARE(members("telvo"),
                 QStringLiteral(
                     R"(["HK-01","HK-01 2","♻️ 自动选择 2","DIRECT 2","telvo 2","🔒 Relay 2"])"));
        // Both rules are searched for as neighbours, so the order the user wrote them in is
        // checked too. The core takes the first match, which makes that order part of their
        // meaning.
        QVERIFY(doc["rules"].dump().find(R"("DOMAIN,a.example,telvo","DOMAIN,b.example,HK-01")") !=
                std::string::npos);
        // The rule in the second log line still shows `$app_name`, while the document above holds
        // `telvo` in that place, so a search of the log has to use the placeholder.
        QVERIFY(log.contains("[ClashConfigService] ⚠️ 节点名称重复，改名: HK-01 → HK-01 2"));
        QVERIFY(log.contains(
            "[ClashConfigService] ⚠️ 自定义规则策略 [Streaming] 不存在，改用主组: "
            "DOMAIN,a.example,$app_name"));
    }

    // The subscription's own document: the n-th mention of a repeated name in a group is the n-th
    // node of that name; a member named like a built-in stays the built-in.
    void passthroughNamesAreUnique() {
        FakeBuilderEnv env;
        ClashConfigService service;
        const QByteArray text = runTask(service.patchClashConfig(
            "proxies:\n"
            "  - {name: HK-01, type: ss, server: a.example, port: 1, cipher: aes-128-gcm, password: p}\n"
            "  - {name: HK-01, type: ss, server: b.example, port: 1, cipher: aes-128-gcm, password: p}\n"
            "  - {name: DIRECT, type: ss, server: c.example, port: 1, cipher: aes-128-gcm, password: p}\n"
            "  - {name: One, type: ss, server: d.example, port: 1, cipher: aes-128-gcm, password: p}\n"
            "proxy-groups:\n"
            "  - {name: Both, type: select, proxies: [HK-01, HK-01, DIRECT, One]}\n"
            "  - {name: One, type: select, proxies: [HK-01, One]}\n"
            "rules:\n  - MATCH,Both\n"));
        const Json doc = Yaml::parse(text.toStdString());
        QCOMPARE(QString::fromStdString(doc["proxies"][1]["name"].get<std::string>()),
                 QStringLiteral("HK-01 2"));
        QCOMPARE(QString::fromStdString(doc["proxies"][2]["name"].get<std::string>()),
                 QStringLiteral("DIRECT 2"));
        // The proxy gives way and the group keeps its name, so references to the group `One`, such
        // as the member of `Both` checked below, need no change.
        QCOMPARE(QString::fromStdString(doc["proxies"][3]["name"].get<std::string>()),
                 QStringLiteral("One 2"));
        // The built-in and another group keep their meaning; a group listing its own name means
        // the renamed proxy, or it would contain itself.
        QCOMPARE(QString::fromStdString(doc["proxy-groups"][0]["proxies"].dump()),
                 QStringLiteral(R"(["HK-01","HK-01 2","DIRECT","One"])"));
        QCOMPARE(QString::fromStdString(doc["proxy-groups"][1]["proxies"].dump()),
                 QStringLiteral(R"(["HK-01","One 2"])"));
    }

    // A packaged template may ship protected; it is read through the asset decoder.
    void protectedTemplateAsset() {
        // No FakeBuilderEnv is created here. Its loadAsset returns plain text from memory and
        // would pass by the decoding that this test is about.
        QTemporaryDir assets;
        const QString plain = fixture("template.yaml");
        QVERIFY(testfiles::write(
            assets.path() + "/data/r.dat",
            AesUtil::encrypt(plain, AesUtil::builtinAesKey(), AesUtil::builtinAesIv()).toUtf8()));
        // The override applies to the whole process. It is taken back right after loading and
        // before the first check, because a failed check returns at once and would leave later
        // tests reading from a deleted folder.
        AppPaths::setAssetsDirOverride(assets.path());
        LogCapture log;
        ClashRulesManager rules;
        const Json loaded = runTask(rules.loadBuiltInTemplate());
        AppPaths::setAssetsDirOverride({});
        QVERIFY2(log.contains("[ClashConfigService] 内置规则模板加载成功"),
                 qPrintable(log.lines().join('\n')));
        // The expected value is parsed from the same plain text and put through the same
        // conversion, so a difference points at the loading and not at the YAML reader.
        QCOMPARE(QString::fromStdString(loaded.dump()),
                 QString::fromStdString(
                     ClashRulesManager::toPlainMap(Yaml::parse(plain.toStdString()), "t").dump()));
    }

    void customRulePolicy_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("mapped");
        QTest::newRow("placeholder") << "DOMAIN,a.com,Orvane"
                                     << "DOMAIN,a.com,Main";
        QTest::newRow("proxy word") << "DOMAIN,a.com,Proxy"
                                    << "DOMAIN,a.com,Main";
        QTest::newRow("reject lower") << "DOMAIN-KEYWORD,ads,reject"
                                      << "DOMAIN-KEYWORD,ads,REJECT";
        // The blanks around the policy are trimmed before it is looked up; otherwise ` My Group `
        // would count as unknown and be sent to Main.
        QTest::newRow("own group kept") << "DOMAIN,a.com, My Group "
                                        << "DOMAIN,a.com,My Group";
        // With `no-resolve` at the end the policy is the field before it. Taking simply the last
        // field would replace the flag and leave the old policy in place.
        QTest::newRow("no-resolve keeps a real group") << "IP-CIDR,1.1.1.1/32,Orvane,no-resolve"
                                                       << "IP-CIDR,1.1.1.1/32,Main,no-resolve";
        QTest::newRow("no comma") << "MATCH"
                                  << "MATCH";
        // The core refuses a rule whose policy names nothing.
        QTest::newRow("unknown group") << "DOMAIN,a.com,Streaming"
                                       << "DOMAIN,a.com,Main";
        QTest::newRow("unknown group before no-resolve") << "IP-CIDR,10.0.0.0/8,Gone,no-resolve"
                                                         << "IP-CIDR,10.0.0.0/8,Main,no-resolve";
        QTest::newRow("a node is a policy") << "DOMAIN,a.com,HK-01"
                                            << "DOMAIN,a.com,HK-01";
        QTest::newRow("built-in in lower case") << "DOMAIN,ads.com,reject-drop"
                                                << "DOMAIN,ads.com,REJECT-DROP";
        // The set of known names holds `telvo` and not the placeholder, yet the rule stays as it
        // is. The check has to accept the placeholder for the name it will be replaced with, or
        // rules for the main group would be rewritten for nothing.
        QTest::newRow("group written with the app word") << "DOMAIN,a.com,$app_name"
                                                         << "DOMAIN,a.com,$app_name";
    }
    void customRulePolicy() {
        QFETCH(QString, rule);
        const QSet<QString> known =
            CoreNames::builtins() + QSet<QString>{"Main", "My Group", "HK-01", "telvo"};
        // The order of the two calls matters. Mapping first turns `reject` into REJECT and trims
        // blanks; checked before that, such policies would be unknown and end in Main, so an
        // advert rule would send traffic through the proxy instead of blocking it.
        QTEST(ClashRulesManager::ensureKnownPolicy(ClashRulesManager::mapCustomRulePolicy(rule, "Main"),
                                                   "Main", known),
              "mapped");
    }

    void sanitizer_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("fixed");
        // A bare address gets the prefix for one host: /32 here and /128 for the IPv6 type. An
        // address that already has a prefix stays unchanged, as the fourth row shows.
        QTest::newRow("v4") << "IP-CIDR,10.0.0.1,DIRECT"
                            << "IP-CIDR,10.0.0.1/32,DIRECT";
        // The blanks around the fields go, the type keeps its lower case, and the prefix is put on
        // the address, with the policy and `no-resolve` following as before.
        QTest::newRow("v6 blanks") << "ip-cidr6 , 2001:db8::1 , DIRECT,no-resolve"
                                   << "ip-cidr6,2001:db8::1/128,DIRECT,no-resolve";
        QTest::newRow("v4 under v6 type") << "IP-CIDR6,1.2.3.4,DIRECT"
                                          << "IP-CIDR6,1.2.3.4/128,DIRECT";
        QTest::newRow("has prefix") << "IP-CIDR,10.0.0.0/8,DIRECT"
                                    << "IP-CIDR,10.0.0.0/8,DIRECT";
        QTest::newRow("comment") << "# IP-CIDR,10.0.0.1,DIRECT"
                                 << "# IP-CIDR,10.0.0.1,DIRECT";
        // Only address rules are touched. The blank and the lower case of the policy are left for
        // normalizeRulePolicyCase, which is checked separately below.
        QTest::newRow("policy case") << "DOMAIN,a, direct"
                                     << "DOMAIN,a, direct";
    }
    void sanitizer() {
        QFETCH(QString, rule);
        QTEST(ClashConfigService::sanitizeRule(rule), "fixed");
        QCOMPARE(ClashRulesManager::normalizeRulePolicyCase("DOMAIN-KEYWORD,x, direct"),
                 QStringLiteral("DOMAIN-KEYWORD,x,DIRECT"));
        // A rule with two fields comes back unchanged, while the three-field rule above gets its
        // policy trimmed and raised to DIRECT.
        QCOMPARE(ClashRulesManager::normalizeRulePolicyCase("MATCH,direct"), QStringLiteral("MATCH,direct"));
    }

    void dnsMerge() {
        FakeBuilderEnv env;
        env.cfg.dns.enabled = true;
        env.cfg.dns.nameservers = {"1.1.1.1", "8.8.8.8"};
        // The input is chosen to tell replacing from merging. The three nameservers give way to
        // the two configured ones, `fallback` survives, x.com is overwritten in its place, and
        // y.com is appended. For the policies the override moves to the front: u.com ends before
        // t.com although it came second.
        Json config = Json::parse(
            R"({"hosts":{"x.com":"1.1.1.1","z.com":"4.4.4.4"},"dns":{"enable":true,"nameserver":["a","b","c"],"fallback":["f"],"nameserver-policy":{"t.com":"9.9.9.9","u.com":"8.8.4.4"}}})");
        DnsOverridesService overrides;
        {
            // The overrides can be found only inside this block. The second merge, of `bare`, runs
            // after it and must therefore show neither hosts nor policies.
            ScopedInstance<DnsOverridesService> dnsOverridesServiceScope{&overrides};
            runTask(overrides.setHost("x.com", "2.2.2.2"));
            runTask(overrides.setHost("y.com", "3.3.3.3"));
            runTask(overrides.setPolicy("u.com", "10.0.0.53"));
            ClashConfigService::mergeDns(config, "_loadAndMergeTemplate", env.cfg);
        }
        // The TUN flag alone is enough to turn IPv6 on while the user's flag is off, and applyIpv6
        // then sets it both at the top level and inside `dns`. The flag stays on for the rest of
        // this test, which the last comparison relies on.
        ClashConfigService::setTunAutoIpv6(true);
        ClashConfigService::applyIpv6(config);
        // The core reads hosts at the top level only.
        QCOMPARE(
            QString::fromStdString(config.dump()),
            QStringLiteral(
                R"({"hosts":{"x.com":"2.2.2.2","z.com":"4.4.4.4","y.com":"3.3.3.3"},"dns":{"enable":true,"nameserver":["1.1.1.1","8.8.8.8"],"fallback":["f"],"nameserver-policy":{"u.com":"10.0.0.53","t.com":"9.9.9.9"},"ipv6":true},"ipv6":true})"));

        // With no `dns` section to start from, one is created and enabled.
        Json bare = Json::object();
        ClashConfigService::mergeDns(bare, "x", env.cfg);
        QCOMPARE(QString::fromStdString(bare.dump()),
                 QStringLiteral(R"({"dns":{"enable":true,"nameserver":["1.1.1.1","8.8.8.8"]}})"));
        env.cfg.dns.enabled = false;
        // Here `dns` is a text and not a map. With the DNS settings disabled mergeDns leaves it
        // alone, and applyIpv6 must set the top-level key without trying to write into the text,
        // which would throw.
        Json untouched = Json::parse(R"({"dns":"off"})");
        ClashConfigService::mergeDns(untouched, "x", env.cfg);
        ClashConfigService::applyIpv6(untouched);
        QCOMPARE(QString::fromStdString(untouched.dump()), QStringLiteral(R"({"dns":"off","ipv6":true})"));
    }

    void generateFromNodes() {
        FakeBuilderEnv env;
        env.cfg.preProxy.enabled = true;
        env.cfg.preProxy.forced = true;
        env.cfg.apiUrls = {"https://api.example.com", "https://api.example.com/v2"};
        env.cfg.preProxy.nodes = {PreProxyNode::fromJson(Json::parse(
            R"({"name":"Relay","type":"ss","server":"r.example","port":1,"cipher":"aes-128-gcm","password":"relay-pw"})"))};
        // One mapping matches one node of the list, the VMess one, so the probe list checked below
        // must hold exactly `vm.example:443`. A probe for each node would show up there.
        env.cfg.campusMappings = {{"vm.example", {"10.1.1.1"}}};
        env.probeAnswers.insert("vm.example", "10.1.1.1");
        CustomRulesService rules;
        ScopedInstance<CustomRulesService> customRulesServiceScope{&rules};
        // Three shapes a user may type: a rule without a policy, one where `no-resolve` stands in
        // the place of the policy, and a bare address without a prefix. The golden text shows what
        // each becomes.
        runTask(rules.setLocalRules(
            "DOMAIN-SUFFIX,corp.example\nIP-CIDR,10.0.0.0/8,no-resolve\nIP-CIDR,192.168.1.1,DIRECT"));
        LogCapture log;
        ClashConfigService service;
        const QByteArray text = runTask(service.generateClashConfig(everyProtocol()));
        COMPARE_GOLDEN(text, "nodes-fallback.yaml");
        // The length the log gives is the text's in UTF-16 units, as it always was.
        QVERIFY(log.contains(QString("[ClashConfigService] 📄 最终 Clash 配置（%1 字符）:")
                                 .arg(QString::fromUtf8(text).size())));
        QCOMPARE(env.probes, QStringList{"vm.example:443"});
        QVERIFY(log.contains("[ClashConfigService] 加载内置规则模板失败: asset missing: assets/data/r.dat"));
        QVERIFY(log.contains(
            "[ClashConfigService] ⏭️ 跳过信息占位节点: 剩余流量：10GB (127.0.0.1:1)"));
        // The controller secret is read after generation, since that is what creates it. A
        // protocol added to everyProtocol() needs its credential added here, or its masking goes
        // unchecked.
        const QStringList secrets{"pw-ss",
                                  "user-key",
                                  "uuid-vm",
                                  "uuid-vl",
                                  "pw-tj",
                                  "auth-hy",
                                  "pw-hy2",
                                  "pw-tu",
                                  "pw-at",
                                  "relay-pw",
                                  *ClashConfigService::controllerSecret()};
        QCOMPARE(log.leaks(secrets), QStringList());
        // The same run keeps its secret.
        const QByteArray again = runTask(service.generateClashConfig(everyProtocol()));
        // The golden comparison masks the secret and could not notice a new one. A secret that
        // changed between runs would lock out a client still using the first.
        QVERIFY(again.contains(("secret: " + *ClashConfigService::controllerSecret()).toUtf8()));
    }

    // A large list is mapped and written in slices on several workers: the text, the log and the
    // campus probes are those of the same work done in one piece. Without a campus mapping the
    // entries are written as they are mapped, and renamed in the written text; the usual ones
    // straight from the nodes, logged or not, and the rest from their maps.
    void largeListOnWorkersMatchesOnePiece_data() {
        QTest::addColumn<bool>("campus");
        QTest::addColumn<bool>("unlogged");
        QTest::newRow("campus mapping") << true << false;
        QTest::newRow("entries written from the nodes, logged") << false << false;
        QTest::newRow("entries written from the nodes, unlogged") << false << true;
    }
    void largeListOnWorkersMatchesOnePiece() {
        QFETCH(bool, campus);
        QFETCH(bool, unlogged);
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        if (campus) {
            env.cfg.campusMappings = {{"vm.example", {"10.1.1.1"}}};
            env.probeAnswers.insert("vm.example", "10.1.1.1");
        }
        QList<ProxyNode> nodes;
        const QList<ProxyNode> kinds = everyProtocol();
        // These names end in a blank so that the appended number completes something awkward: `-
        // 12` looks like a list item and `x: 13` like a mapping. Their entries are the usual kind
        // written straight from the node, so a rename in finished text has to keep the quoting
        // right.
        const QList<ProxyNode> direct = {
            node(
                "🇭🇰 香港 \"x\" ", "vmess", "n.example", 443, "u", "",
                R"({"network":"ws","ws-path":"/ray","ws-host":"cdn.example","tls":true,"sni":"cdn.example"})"),
            node("- ", "trojan", "t.example", 443, "p", "", R"({"sni":"123","alpn":"h2,http/1.1"})"),
            node("x: ", "ss", "s.example", 8388, "p", "chacha20-ietf-poly1305"),
        };
        const QList<ProxyNode> all = kinds + direct;
        // Positions 0, 100, 200 and so on get the suffix 0. As the list of kinds repeats after 14
        // entries, the same name returns every 700 nodes: `SS0` at 0, 700, 1400 and onwards. The
        // repeats are far apart on purpose, so that no single slice sees all of them.
        for (int i = 0; nodes.size() < 9000; ++i) {
            ProxyNode n = all[i % all.size()];
            // Every hundredth name repeats, so renames come from several slices.
            n.name += QString::number(i % 100 == 0 ? 0 : i);
            nodes << n;
        }
        ClashConfigService service;
        runTask(service.generateClashConfig(kinds)); // makes the secret, which logs once
        env.probes.clear();
        LogCapture log;
        // No sink at all: nothing is logged, and no line is made.
        AppLogSink capture = unlogged ? setAppLogSink({}) : AppLogSink();
        const QString sliced = QString::fromUtf8(runTask(service.generateClashConfig(nodes)));
        // The capturing sink goes back in before the second run. In the unlogged case that run is
        // logged while the first was not, so the equality below also shows that logging has no
        // influence on the text.
        if (unlogged)
            setAppLogSink(std::move(capture));
        // Copies are taken before the buffers are cleared for the run in one piece.
        const QStringList slicedLines = log.lines();
        const QStringList slicedProbes = env.probes;
        log.clear();
        env.probes.clear();
        // Another list in between: the same list again would be taken as made.
        runTask(service.generateClashConfig(kinds));
        log.clear();
        env.probes.clear();
        // Switches the workers for the whole process, so it is switched back right after the run
        // and before any check can return early.
        setWorkersInline(true);
        const QString whole = QString::fromUtf8(runTask(service.generateClashConfig(nodes)));
        setWorkersInline(false);
        QVERIFY(sliced == whole);
        const Json doc = Yaml::parse(whole.toStdString());
        const qsizetype entries = qsizetype(doc["proxies"].size());
        if (!unlogged) {
            QCOMPARE(log.lines(), slicedLines);
            // One line for every entry, whichever way it was written.
            QCOMPARE(slicedLines.filter(QStringLiteral("[ClashConfigService] 节点配置: {name: ")).size(),
                     entries);
        }
        QCOMPARE(env.probes, slicedProbes);
        // Of 9000 nodes, 643 are the traffic notice, at positions 10, 24, 38 and so on, leaving at
        // most 8357. The bound makes sure that equality was not reached by two texts that both
        // lost most of their entries.
        QVERIFY(entries >= 8000);
        QVERIFY(!log.lines().filter(QStringLiteral("⚠️ 节点名称重复，改名")).isEmpty());
        // Every renamed entry reads back under its new name.
        std::set<std::string> names;
        // insert() reports false for a name already seen, so two entries with the same final name
        // fail here.
        for (const Json& p : doc["proxies"])
            QVERIFY(names.insert(p["name"].get<std::string>()).second);
    }

    // The configuration made from a node list is taken again only while the list and every input
    // of the text are unchanged.
    void sameNodesAndSettingsReuseTheText() {
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        CustomRulesService rules;
        ScopedInstance<CustomRulesService> customRulesServiceScope{&rules};
        const QString reused = QStringLiteral("♻️ 节点与设置未变");
        QList<ProxyNode> nodes = everyProtocol();
        ClashConfigService service;
        const QByteArray first = runTask(service.generateClashConfig(nodes));
        // `apply` changes the list, the rules or a flag that the next generation reads, and
        // `reuse` says whether the earlier text may be returned afterwards. The changes add up
        // from row to row.
        struct Change {
            const char* what;
            std::function<void()> apply;
            bool reuse;
        };
        // The second row builds an equal list with storage of its own, so reuse must rest on the
        // values and not on shared data. "nothing after the change" shows that the changed text
        // was remembered in turn. An input left out of the reuse test would make a later row
        // return an outdated configuration.
        const std::vector<Change> changes = {
            {"nothing", [] {}, true},
            {"an equal list of its own", [&] { nodes = QList<ProxyNode>(nodes.cbegin(), nodes.cend()); },
             true},
            {"a node's server", [&] { nodes[1].server = QStringLiteral("changed.example"); }, false},
            {"nothing after the change", [] {}, true},
            {"IPv6", [] { ClashConfigService::setUserIpv6(true); }, false},
            {"a custom rule", [&] { runTask(rules.setLocalRules("DOMAIN-SUFFIX,corp.example,DIRECT")); },
             false},
        };
        QByteArray previous = first;
        for (const Change& c : changes) {
            c.apply();
            // A new capture for each row; with one for all, the reuse line from the first row
            // would satisfy the later ones.
            LogCapture log;
            const QByteArray text = runTask(service.generateClashConfig(nodes));
            QVERIFY2(log.contains(reused) == c.reuse, c.what);
            // Compared in both directions: a row without reuse must also give a different text, so
            // a change that never reaches the output fails too.
            QVERIFY2((text == previous) == c.reuse, c.what);
            previous = text;
        }
        ClashConfigService::setUserIpv6(false);
        // Both changes must be in the last text, which shows that each rebuild starts from the
        // current state and not from the first list.
        QVERIFY(previous.contains("changed.example"));
        QVERIFY(previous.contains("DOMAIN-SUFFIX,corp.example,DIRECT"));
    }

    void noUsableNode() {
        FakeBuilderEnv env;
        ClashConfigService service;
        // The first node is a loopback placeholder and the second has port 0, hence 2 in and 0
        // usable in the message. The type of the exception matters as well: a different one would
        // pass by this handler and fail the test.
        try {
            runTask(service.generateClashConfig(
                {node("a", "ss", "127.0.0.1", 1, "x"), node("b", "ss", "h", 0, "x")}));
            QFAIL("generation passed without nodes");
        } catch (const NoUsableNodeError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("订阅无可用节点（原始 2 条，有效 0 条），请联系服务商检查订阅内容"));
        }
        // The raw path must give the same error. One entry has an empty name and no server, the
        // other a server but no name.
        QVERIFY_THROWS_EXCEPTION(NoUsableNodeError, runTask(service.generateClashConfigWithRawProxies(
                                                        Json::parse(R"([{"name":""},{"server":"h"}])"))));
    }

    void passthrough() {
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        ClashConfigService service;
        const QByteArray text = runTask(service.patchClashConfig(fixture("passthrough-in.yaml")));
        COMPARE_GOLDEN(text, "passthrough-out.yaml");
        // A text that cannot be parsed comes back untouched instead of throwing, so the caller
        // must not take a returned text as proof that it was patched.
        const QString broken = "proxies: [\n  - {name: a";
        QCOMPARE(runTask(service.patchClashConfig(broken)), broken);
    }

    void rawProxiesWithTemplate() {
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        ClashConfigService service;
        // The entries bring what subscriptions write: a short type name with `auth` beside a null
        // password, a null fingerprint next to reality options, and an information line whose
        // server is just `::`.
        const QByteArray text = runTask(service.generateClashConfigWithRawProxies(Json::parse(
            R"([{"name":"HK Hy2","type":"hy2","server":"h","port":443,"auth":"A","password":null},{"name":"JP Reality","type":"vless","server":"j","port":443,"uuid":"u","client-fingerprint":null,"reality-opts":{"public-key":"k"}},{"name":"info","server":"::","port":1}])")));
        COMPARE_GOLDEN(text, "raw-template.yaml");
    }

    // Entries taken as the subscription wrote them get the node mapping's repairs and checks on
    // the raw-proxies and the passthrough path alike.
    void entriesRepairedOnEveryPath_data() {
        QTest::addColumn<bool>("rawPath");
        QTest::newRow("raw proxies") << true;
        QTest::newRow("passthrough") << false;
    }
    void entriesRepairedOnEveryPath() {
        QFETCH(bool, rawPath);
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        ClashConfigService service;
        LogCapture log;
        // The first three can be repaired: the long type name becomes `ss`, `httpupgrade` becomes
        // `ws` with an upgrade flag while keeping its path, and the h2 host text becomes a list.
        // The last two cannot: `chrome` is no certificate fingerprint, and the core lacks the
        // bf-cfb cipher.
        const Json entries = Json::parse(
            R"([{"name":"ss","type":"Shadowsocks","server":"h","port":1,"cipher":"aes-128-gcm","password":"p"},)"
            R"({"name":"up","type":"vmess","server":"h","port":1,"uuid":"u","alterId":0,"cipher":"auto","network":"httpupgrade","ws-opts":{"path":"/u"}},)"
            R"({"name":"h2","type":"vless","server":"h","port":1,"uuid":"u","network":"h2","h2-opts":{"host":"a.example","path":"/"}},)"
            R"({"name":"pin","type":"hysteria2","server":"h","port":1,"password":"p","fingerprint":"chrome"},)"
            R"({"name":"bf","type":"ss","server":"h","port":1,"cipher":"bf-cfb","password":"p"}])");
        QByteArray text;
        if (rawPath) {
            text = runTask(service.generateClashConfigWithRawProxies(entries));
        } else {
            // The document is handed over as JSON text, which the YAML reader takes as nested
            // inline maps and lists.
            Json doc = Json::object();
            doc["proxies"] = entries;
            doc["proxy-groups"] =
                Json::parse(R"([{"name":"G","type":"select","proxies":["ss","up","h2","pin","bf"]}])");
            doc["rules"] = Json::array({"MATCH,G"});
            text = runTask(service.patchClashConfig(QString::fromStdString(doc.dump())));
        }
        const Json config = Yaml::parse(text.toStdString());
        QHash<QString, Json> byName;
        for (const Json& p : config["proxies"])
            byName.insert(QString::fromStdString(p["name"].get<std::string>()), p);
        // Checked first because operator[] on a QHash inserts an empty value for an unknown key,
        // and the lines below would then report a confusing difference.
        QVERIFY2(byName.contains("ss") && byName.contains("up") && byName.contains("h2"), qPrintable(text));
        QVERIFY(byName["ss"]["type"] == "ss");
        QVERIFY(byName["up"]["network"] == "ws");
        QVERIFY(byName["up"]["ws-opts"]["v2ray-http-upgrade"] == true);
        QVERIFY(byName["up"]["ws-opts"]["path"] == "/u");
        QVERIFY(byName["h2"]["h2-opts"]["host"] == Json::array({"a.example"}));
        QVERIFY(!byName.contains("pin") && !byName.contains("bf"));
        QVERIFY(log.contains("跳过核心无法运行的节点: bf"));
        // Only this path keeps the subscription's own groups. The two dropped entries must leave
        // the member list as well, or the group would name proxies that no longer exist.
        if (!rawPath)
            for (const Json& g : config["proxy-groups"])
                if (g["name"] == "G")
                    QVERIFY(g["proxies"] == Json::parse(R"(["ss","up","h2"])"));
    }

    // References the subscription never defines, each of which the core refuses, are dropped or
    // pointed at the main group.
    void passthroughDropsDanglingReferences() {
        FakeBuilderEnv env;
        ClashConfigService service;
        LogCapture log;
        // Each reference has a defined twin beside it: A and DIRECT next to Gone, and the rule set
        // `ads` next to `undefined`. That way a cleanup that removes too much fails just like one
        // that removes too little.
        const QByteArray text = runTask(service.patchClashConfig(
            "proxies:\n"
            "  - {name: A, type: ss, server: a.example, port: 1, cipher: aes-128-gcm, password: p}\n"
            "rule-providers:\n  ads: {type: http, behavior: domain, url: 'http://r.example/ads', path: "
            "./ads.yaml}\n"
            "proxy-groups:\n"
            "  - {name: Main, type: select, proxies: [A, Gone, DIRECT], use: [missing]}\n"
            "  - {name: Empty, type: select, proxies: [Gone]}\n"
            "rules:\n"
            "  - DOMAIN,a.example,NoSuchGroup\n"
            "  - RULE-SET,ads,REJECT\n"
            "  - RULE-SET,undefined,REJECT\n"
            "  - MATCH,Main\n"));
        const Json doc = Yaml::parse(text.toStdString());
        QCOMPARE(QString::fromStdString(doc["proxy-groups"][0]["proxies"].dump()),
                 QStringLiteral(R"(["A","DIRECT"])"));
        // Either form is accepted, the key removed or an empty list, since neither names the
        // provider that was never defined.
        QVERIFY(!doc["proxy-groups"][0].contains("use") || doc["proxy-groups"][0]["use"].empty());
        // The group loses its sole member and gets DIRECT instead of staying empty. It is not
        // removed, so rules that name it would still find it.
        QCOMPARE(QString::fromStdString(doc["proxy-groups"][1]["proxies"].dump()),
                 QStringLiteral(R"(["DIRECT"])"));
        QStringList rules;
        for (const Json& r : doc["rules"])
            rules << QString::fromStdString(r.get<std::string>());
        // An unknown policy is sent to the main group, so the rule survives. A rule over an
        // undefined rule set, checked below, is dropped altogether, because it has nothing left to
        // match against.
        QVERIFY2(rules.contains("DOMAIN,a.example,Main"), qPrintable(rules.join('\n')));
        QVERIFY(rules.contains("RULE-SET,ads,REJECT"));
        QVERIFY(!rules.join('\n').contains("undefined"));
        QVERIFY(rules.contains("MATCH,Main"));
        QVERIFY(log.contains("[Gone] 不存在，已移除"));
        QVERIFY(log.contains("规则集 [undefined] 未定义"));
    }

    void rawProxiesOutOfRangePortsAreLeftOut() {
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        ClashConfigService service;
        LogCapture log;
        // The second port is given as text, so it has to be read as a number before the range
        // check; a check on JSON numbers alone would let `"70000"` through.
        const QByteArray text = runTask(service.generateClashConfigWithRawProxies(Json::parse(
            R"([{"name":"ok","type":"ss","server":"h","port":443,"cipher":"aes-128-gcm","password":"p"},)"
            R"({"name":"far","type":"ss","server":"h","port":"70000","cipher":"aes-128-gcm","password":"p"}])")));
        const Json config = Yaml::parse(text.toStdString());
        QCOMPARE(int(config["proxies"].size()), 1);
        QVERIFY(config["proxies"][0]["name"] == "ok");
        // Searches the whole text and not just the proxies, so a group that still listed the
        // dropped node would be found.
        QVERIFY(!text.contains("far"));
        QVERIFY(
            log.contains("[ClashConfigService] ⏭️ 跳过端口超出范围的节点: far (port=70000)"));
    }

    void providerPath() {
        FakeBuilderEnv env;
        env.templateText = fixture("template.yaml");
        ClashConfigService service;
        LogCapture log;
        // Sent in the given order; the subscription's own agent, in any case, replaces the default.
        const QByteArray text = runTask(service.generateClashConfigWithProvider(
            {{"User-Agent", "clash-verge/telvo"}, {"Accept", "text/yaml"}, {"user-agent", "panel-ua"}},
            "https://sub.example/api?token=SECRET123&flag=1"));
        COMPARE_GOLDEN(text, "provider.yaml");
        // The token is part of the subscription address passed in above, so any line that logs
        // that address has to mask it.
        QCOMPARE(log.leaks({"SECRET123"}), QStringList());
    }

    void remoteTemplates() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/a.yaml",
                     TestResponse::text("rules:\n  - DOMAIN,a.com,DIRECT\n  - DOMAIN,b.com, direct\n"));
        server.route(
            "GET", "/b.yaml",
            TestResponse::text("mode: global\nrules:\n  - DOMAIN,b.com, direct\n  - DOMAIN,c.com,REJECT\n"));
        server.route("GET", "/bad.yaml", TestResponse::text("oops", 500));
        class HttpEnv : public FakeBuilderEnv {
        public:
            // `url` is taken by value, so the coroutine holds its own copy across the suspension.
            // The call goes on to the base class, whose request reaches the local server.
            QCoro::Task<HttpTextReply> httpGet(QString url) override {
                co_return co_await ConfigBuilderEnv::httpGet(url);
            }
        } env;
        env.templateText = fixture("template.yaml");
        ClashConfigService service;
        // The second source has no address and the third answers with status 500; both must be
        // passed over without losing the other two. `b` repeats a rule from `a` with the same
        // blank and lower case, which tests that duplicates are recognised.
        service.setRuleSources({{server.url("/a.yaml"), "a", "merge", "high"},
                                {"", "empty", "merge", "high"},
                                {server.url("/bad.yaml"), "bad", "merge", "high"},
                                {server.url("/b.yaml"), "b", "merge", "low"}});
        const Json base = runTask(service.loadAndMergeTemplate());
        // `DOMAIN,b.com` appears once, with its policy normalised, and the packaged template's
        // rules follow those of the sources. MATCH has to stay last, since the core stops at the
        // first match and would never reach a rule behind it.
        QCOMPARE(
            QString::fromStdString(base["rules"].dump()),
            QStringLiteral(
                R"(["DOMAIN,a.com,DIRECT","DOMAIN,b.com,DIRECT","DOMAIN,c.com,REJECT","GEOIP,CN,DIRECT","IP-CIDR,10.10.0.1,DIRECT","MATCH,$app_name"])"));
        QCOMPARE(QString::fromStdString(base["mode"].dump()),
                 QStringLiteral("\"rule\"")); // only the first template is the base
        // The count must not move on the second load, so the source that failed is not asked again
        // either while the sources stay the same.
        const int requests = int(server.requests().size());
        runTask(service.loadAndMergeTemplate()); // same sources: cached
        QCOMPARE(int(server.requests().size()), requests);
        // Other sources must make the cached result void. With `replace` nothing of the packaged
        // rules remains, not even the closing MATCH, and the mode now comes from the source.
        service.setRuleSources({{server.url("/b.yaml"), "b", "replace", "high"}});
        const Json replaced = runTask(service.loadAndMergeTemplate());
        QCOMPARE(QString::fromStdString(replaced["rules"].dump()),
                 QStringLiteral(R"(["DOMAIN,b.com,DIRECT","DOMAIN,c.com,REJECT"])"));
        QCOMPARE(QString::fromStdString(replaced["mode"].dump()), QStringLiteral("\"global\""));
    }
};

// Supplies the entry for this test class. The moc include after it is needed because a Q_OBJECT
// class is defined in a source file: the generated code must see the full class, so it comes after
// the definition.
TELVO_TEST(ConfigBuilderTest)
#include "ConfigBuilderTest.moc"
