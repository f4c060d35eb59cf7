/*
 * Feeds subscription texts, either lists of share links or YAML documents, to the parser and
 * compares the resulting nodes, their options and the logged lines with fixed expectations. The
 * table-driven tests take their rows from a slot with the same name plus _data, and small helpers
 * build the Base64 and JSON bodies the rows need. Long inputs are parsed twice, on workers and
 * inline, through a process-wide switch that has to be set back after each run. Log text is part
 * of what is tested: it must name the reason for a dropped entry without repeating passwords or
 * links.
 */
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "base/Async.h"
#include "subscription/ProtocolParser.h"
#include "subscription/YamlEntries.h"

#include <QTest>

// Lets a Json value sit in a test data column: addColumn and QFETCH pass values through Qt's
// meta-type system, which has to know the type.
Q_DECLARE_METATYPE(Json)

namespace {
// Base64 output is plain ASCII, so the Latin-1 conversion loses nothing. The two flags cover the
// four spellings found in links: the standard or URL-safe alphabet, each with or without the
// trailing equals signs.
QString b64(const QByteArray& s, bool urlSafe = false, bool pad = true) {
    QByteArray::Base64Options o = urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    if (!pad)
        o |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(s.toBase64(o));
}
// Builds the link form whose whole body is a Base64-coded JSON object. The standard alphabet and
// padding are used here; the row for the URL-safe form builds its link by hand.
QString vmess(const Json& body) {
    return "vmess://" + b64(QByteArray::fromStdString(body.dump()));
}

// Every key of `expected` must be in `actual` with an equal value; keys mapped to null must be absent.
QString optionMismatch(const NodeOptions& options, const Json& expected) {
    // Works on one JSON snapshot of the options. Keys that are present but not listed in the
    // expectation are ignored, so a row expecting an empty object makes no statement about the
    // options.
    const Json actual = options.toJson();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // A null expectation turns the check round. The tuic row without a colon uses it to demand
        // that no password option is made up.
        if (it->is_null()) {
            if (actual.contains(it.key()))
                return QString::fromStdString("unexpected key " + it.key());
        } else if (!actual.contains(it.key()) || actual[it.key()] != *it) {
            // The comparison is on JSON values, so the type counts as well: the text "0" does not
            // equal false or the number 0. The scan stops at the first difference, and the message
            // carries both values so a failing row can be read without a debugger.
            return QString::fromStdString("key " + it.key() + ": got " +
                                          (actual.contains(it.key()) ? actual[it.key()].dump() : "nothing") +
                                          ", want " + it->dump());
        }
    }
    // An empty string means a match. Callers compare the result with QString(), which makes a
    // failing test print the key, what it got and what was wanted.
    return {};
}
} // namespace

// Qt Test runs the private slots as tests, apart from those ending in _data, which fill the table
// for their partner. The helper above the slots section is a plain static function and is
// therefore not run by itself.
class ProtocolParserTest : public QObject {
    Q_OBJECT

    // Parses `text` on the workers and in one pass on this thread: the nodes, their numbering and
    // the lines logged must be the same. Gives the nodes and the lines.
    static QList<ProxyNode> sameAsOnePass(const QString& text, QStringList* log = nullptr) {
        // Does one parse in the chosen mode. The capture is created before the parse so that its
        // lines are caught, and it hides the outer pointer of the same name.
        const auto parsed = [&text](bool inlineWorkers, QStringList* logged) {
            setWorkersInline(inlineWorkers);
            LogCapture log;
            QList<ProxyNode> nodes = ProtocolParser::parse(text);
            // The switch outlives this call, so it goes back to false here; otherwise the tests
            // that follow would also run without workers.
            setWorkersInline(false);
            *logged = log.lines();
            return nodes;
        };
        QStringList sliceLog, onePassLog;
        const QList<ProxyNode> slices = parsed(false, &sliceLog);
        const QList<ProxyNode> onePass = parsed(true, &onePassLog);
        // QCOMPARE and QVERIFY2 leave the enclosing function with a bare return when they fail,
        // which does not compile in a function that returns a list. Wrapping them in a lambda
        // called on the spot solves that. A failure is recorded by Qt Test, but the outer function
        // still goes on and returns its nodes.
        [&] {
            // Sizes come first because the loop indexes both lists with the one-pass count.
            QCOMPARE(slices.size(), onePass.size());
            for (qsizetype i = 0; i < onePass.size(); ++i) {
                const ProxyNode &a = slices[i], &b = onePass[i];
                // Pins the one-pass id to the position in the list. Together with a.id == b.id
                // below, this proves the worker numbering too, not just that both modes agree.
                QCOMPARE(b.id, QString::number(i));
                QVERIFY2(a.id == b.id && a.name == b.name && a.type == b.type && a.server == b.server &&
                             a.port == b.port && a.uuid == b.uuid && a.cipher == b.cipher &&
                             a.additionalParams.toJson() == b.additionalParams.toJson(),
                         qPrintable(QStringLiteral("node %1: %2 / %3").arg(i).arg(a.name, b.name)));
            }
            // Compares the lines in order, so workers that log the right messages in a different
            // sequence also fail.
            QCOMPARE(sliceLog, onePassLog);
        }();
        if (log)
            *log = onePassLog;
        // Either list would do when the checks passed; the one-pass nodes and log are handed out
        // as the reference.
        return onePass;
    }

private slots:
    // Values are streamed in the order of the columns, and a row must fill all eight. String
    // literals go into the QString columns, while the port must be an int and the last value a
    // Json.
    void shareLink_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<Json>("options");

        QTest::newRow("ss base64 whole, password with colon")
            << "ss://" + b64("aes-256-gcm:pa:ss@w@1.2.3.4:8388") + "#%E9%A6%99%E6%B8%AF%2001"
            << "ss"
            << "香港 01"
            << "1.2.3.4" << 8388 << "pa:ss@w"
            << "aes-256-gcm" << Json::object();
        // Here just the part before the @ is coded. It is 29 bytes long, two more than a multiple
        // of three, so one equals sign is left off and the decoder has to cope without it.
        QTest::newRow("ss sip002 url-safe user, no padding")
            << "ss://" + b64("chacha20-ietf-poly1305:s3cr?t", true, false) + "@h.example:443#A"
            << "ss"
            << "A"
            << "h.example" << 443 << "s3cr?t"
            << "chacha20-ietf-poly1305" << Json::object();
        // The user part may also stand uncoded. Without a fragment the name is made up from the
        // node's place in the list, counted from 1.
        QTest::newRow("ss clear user part") << "ss://aes-128-gcm:clearpw@h.example:80"
                                            << "ss"
                                            << "节点1"
                                            << "h.example" << 80 << "clearpw"
                                            << "aes-128-gcm" << Json::object();
        // A # with nothing after it is an explicit empty name and is not replaced by the numbered
        // default, unlike a link that has no # at all.
        QTest::newRow("ss empty fragment gives empty name") << "ss://aes-128-gcm:pw@h.example:80#"
                                                            << "ss"
                                                            << ""
                                                            << "h.example" << 80 << "pw"
                                                            << "aes-128-gcm" << Json::object();
        // The slash before the query must not become part of the port. After decoding, the plugin
        // value reads obfs-local;obfs=http;obfs-host=cdn.example; the plugin is renamed to obfs
        // and its settings become flat options.
        QTest::newRow("ss obfs plugin keeps port and plugin")
            << "ss://" + b64("aes-256-gcm:pw", true, false) +
                   "@h.example:8443/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example#P"
            << "ss"
            << "P"
            << "h.example" << 8443 << "pw"
            << "aes-256-gcm" << Json{{"plugin", "obfs"}, {"obfs-mode", "http"}, {"obfs-host", "cdn.example"}};
        // Other plugins keep their name and get a nested plugin-opts object. A part without an
        // equals sign, here tls, turns into the boolean true.
        QTest::newRow("ss other plugin in the core's form")
            << "ss://aes-256-gcm:pw@h.example:443?plugin=v2ray-plugin%3Btls%3Bhost%3Dx.example"
            << "ss"
            << "节点1"
            << "h.example" << 443 << "pw"
            << "aes-256-gcm"
            << Json{{"plugin", "v2ray-plugin"}, {"plugin-opts", {{"host", "x.example"}, {"tls", true}}}};
        // Splitting stops at the first colon, so the two keys stay together as sk:uk.
        QTest::newRow("ss 2022 keys") << "ss://2022-blake3-aes-128-gcm:sk:uk@h.example:443"
                                      << "ss"
                                      << "节点1"
                                      << "h.example" << 443 << "sk:uk"
                                      << "2022-blake3-aes-128-gcm" << Json::object();

        // The port arrives as text and must still become 443. verify_cert has the opposite sense
        // of the option it feeds, so false gives skip-cert-verify true. The net value appears
        // under its own key and again as network, and a missing scy gives the cipher auto.
        QTest::newRow("vmess ws tls") << vmess({{"v", "2"},
                                                {"ps", "V1"},
                                                {"add", "v.example"},
                                                {"port", "443"},
                                                {"id", "uuid-1"},
                                                {"aid", 0},
                                                {"net", "ws"},
                                                {"host", "cdn.example"},
                                                {"path", "/ws"},
                                                {"tls", "tls"},
                                                {"sni", "sni.example"},
                                                {"alpn", "h2,http/1.1"},
                                                {"verify_cert", false}})
                                      << "vmess"
                                      << "V1"
                                      << "v.example" << 443 << "uuid-1"
                                      << "auto"
                                      << Json{{"alterId", 0},
                                              {"network", "ws"},
                                              {"tls", true},
                                              {"ws-host", "cdn.example"},
                                              {"ws-path", "/ws"},
                                              {"skip-cert-verify", true},
                                              {"sni", "sni.example"},
                                              {"alpn", "h2,http/1.1"},
                                              {"v", "2"},
                                              {"net", "ws"}};
        // Two settings contradict each other here: allowInsecure says 1 and skip-cert-verify says
        // false. The explicit skip-cert-verify decides, and its text becomes a real boolean. An
        // empty tls value stays an empty text and does not turn into true.
        QTest::newRow("vmess numeric port, scy, tls text other")
            << vmess({{"add", "v.example"},
                      {"port", 8080},
                      {"id", "u"},
                      {"scy", "aes-128-gcm"},
                      {"tls", ""},
                      {"allowInsecure", "1"},
                      {"skip-cert-verify", "false"}})
            << "vmess"
            << "节点1"
            << "v.example" << 8080 << "u"
            << "aes-128-gcm" << Json{{"tls", ""}, {"skip-cert-verify", false}};
        // Escapes, a real number and a nested value take the general JSON reader; same result.
        QTest::newRow("vmess escapes and nesting")
            << "vmess://" +
                   b64("{\"ps\":\"a\\\"b\\u4e2d\",\"add\":\"v.example\",\"port\":443,\"id\":\"u\",\"x\":1.5,"
                       "\"alpn\":[\"h2\"]}")
            << "vmess"
            << "a\"b中"
            << "v.example" << 443 << "u"
            << "auto" << Json{{"x", 1.5}, {"alpn", Json::array({"h2"})}};
        // Base64 codes three bytes at a time, and one of the three > characters in a row must fall
        // on the third place of a group. Its low six bits are 62, the value written as - here and
        // as + in the standard alphabet. The body is 34 bytes, so two equals signs are missing as
        // well. The absent id gives an empty uuid.
        QTest::newRow("vmess url-safe base64 without padding")
            << "vmess://" +
                   b64(QByteArray::fromStdString(Json{{"ps", "?>>>"}, {"add", "a"}, {"port", "1"}}.dump()),
                       true, false)
            << "vmess"
            << "?>>>"
            << "a" << 1 << ""
            << "auto" << Json::object();

        // The brackets around the IPv6 address are removed from the server. In the name %20 is
        // decoded but the plus sign stays, because a fragment is not form data. The type value is
        // kept and also copied to network.
        QTest::newRow("vless reality grpc")
            << "vless://"
               "uuid-2@[2001:db8::1]:443?encryption=none&security=reality&sni=www.example.com&fp=chrome"
               "&pbk=PUB&sid=ab12&type=grpc&serviceName=svc&flow=xtls-rprx-vision&insecure=1#R%20one+x"
            << "vless"
            << "R one+x"
            << "2001:db8::1" << 443 << "uuid-2"
            << ""
            << Json{{"security", "reality"},
                    {"sni", "www.example.com"},
                    {"fp", "chrome"},
                    {"pbk", "PUB"},
                    {"sid", "ab12"},
                    {"network", "grpc"},
                    {"type", "grpc"},
                    {"serviceName", "svc"},
                    {"flow", "xtls-rprx-vision"},
                    {"skip-cert-verify", true}};
        // A missing port is reported as 0 and the link is still accepted. In the query a plus sign
        // means a space, so %2Fa+b becomes /a b, unlike the name in the row before.
        QTest::newRow("vless ws without port, form-decoded query, insecure as true")
            << "vless://u@v.example?type=ws&path=%2Fa+b&host=h.example&alpn=h2%2Chttp%2F1.1&insecure=true"
            << "vless"
            << "节点1"
            << "v.example" << 0 << "u"
            << ""
            << Json{{"network", "ws"},
                    {"path", "/a b"},
                    {"host", "h.example"},
                    {"alpn", "h2,http/1.1"},
                    {"skip-cert-verify", true}};
        QTest::newRow("vless repeated key keeps last") << "vless://u@v.example:1?sni=a&sni=b"
                                                       << "vless"
                                                       << "节点1"
                                                       << "v.example" << 1 << "u"
                                                       << "" << Json{{"sni", "b"}};
        // The user part is split off first and decoded afterwards, so %40 can put an @ inside the
        // password. The peer value is copied to sni and also stays under its own key.
        QTest::newRow("trojan peer becomes sni")
            << "trojan://pw%40x@t.example:443?peer=p.example&allowInsecure=1&type=ws#T"
            << "trojan"
            << "T"
            << "t.example" << 443 << "pw@x"
            << ""
            << Json{{"sni", "p.example"},
                    {"peer", "p.example"},
                    {"network", "ws"},
                    {"skip-cert-verify", true}};
        // Copying peer must not overwrite an sni that the link gives itself.
        QTest::newRow("trojan sni wins over peer") << "trojan://pw@t.example:443?peer=p&sni=s"
                                                   << "trojan"
                                                   << "节点1"
                                                   << "t.example" << 443 << "pw"
                                                   << "" << Json{{"sni", "s"}};
        QTest::newRow("hysteria2") << "hysteria2://secret@h2.example:8443?sni=s.example&obfs=salamander"
                                      "&obfs-password=op&skip-cert-verify=1#H2"
                                   << "hysteria2"
                                   << "H2"
                                   << "h2.example" << 8443 << "secret"
                                   << ""
                                   << Json{{"sni", "s.example"},
                                           {"obfs", "salamander"},
                                           {"obfs-password", "op"},
                                           {"skip-cert-verify", true}};
        // The short scheme is reported under the long type name, so later code has one type to
        // deal with.
        QTest::newRow("hy2 alias") << "hy2://secret@h2.example:443"
                                   << "hysteria2"
                                   << "节点1"
                                   << "h2.example" << 443 << "secret"
                                   << "" << Json::object();
        // This scheme has no user part: the secret comes from the auth parameter and lands in
        // uuid. The rates are renamed to up and down but remain texts.
        QTest::newRow("hysteria") << "hysteria://h.example:1234?auth=A1&peer=p.example&upmbps=50&downmbps=100"
                                     "&obfsParam=ob&protocol=udp"
                                  << "hysteria"
                                  << "节点1"
                                  << "h.example" << 1234 << "A1"
                                  << ""
                                  << Json{{"sni", "p.example"},
                                          {"up", "50"},
                                          {"down", "100"},
                                          {"obfs-password", "ob"},
                                          {"protocol", "udp"}};
        // The user part is cut at the colon: uid becomes the uuid and pwd goes into the options,
        // since the node has one field for a credential. disable_sni=1 becomes a boolean.
        QTest::newRow("tuic with password")
            << "tuic://"
               "uid:pwd@t.example:443?congestion_control=bbr&udp_relay_mode=native&alpn=h3&disable_sni=1"
            << "tuic"
            << "节点1"
            << "t.example" << 443 << "uid"
            << ""
            << Json{{"password", "pwd"},
                    {"congestion_control", "bbr"},
                    {"udp_relay_mode", "native"},
                    {"alpn", "h3"},
                    {"disable_sni", true}};
        // Without a colon the whole user part is stored as the uuid and again as the token option.
        // disable_sni=0 is kept as the text "0"; it is not turned into false.
        QTest::newRow("tuic without colon")
            << "tuic://token@t.example:443?disable_sni=0"
            << "tuic"
            << "节点1"
            << "t.example" << 443 << "token"
            << "" << Json{{"token", "token"}, {"password", nullptr}, {"disable_sni", "0"}};
        QTest::newRow("anytls") << "anytls://pw@a.example:443?sni=s&fp=firefox&alpn=h2,http/1.1&insecure=1"
                                << "anytls"
                                << "节点1"
                                << "a.example" << 443 << "pw"
                                << ""
                                << Json{{"sni", "s"},
                                        {"fp", "firefox"},
                                        {"alpn", "h2,http/1.1"},
                                        {"skip-cert-verify", true}};
    }
    // Checks one row on its own, so the node must always come out as number 0 and a default name
    // always ends in 1.
    void shareLink() {
        QFETCH(QString, line);
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, server);
        QFETCH(int, port);
        QFETCH(QString, uuid);
        QFETCH(QString, cipher);
        QFETCH(Json, options);
        LogCapture log;
        // The blank line in front and the carriage return behind the link must leave no trace: a
        // blank line uses up no number, and the return must not end up in the name or the last
        // option.
        const QList<ProxyNode> nodes = ProtocolParser::parse("\r\n" + line + "\r\n");
        // Has to pass before front() is called, which needs a list that is not empty.
        QCOMPARE(nodes.size(), 1);
        const ProxyNode& n = nodes.front();
        QCOMPARE(n.id, "0");
        QCOMPARE(n.type, type);
        QCOMPARE(n.name, name);
        QCOMPARE(n.server, server);
        QCOMPARE(n.port, port);
        QCOMPARE(n.uuid, uuid);
        QCOMPARE(n.cipher, cipher);
        QCOMPARE(optionMismatch(n.additionalParams, options), QString());
        // Neither the credential nor the whole link may show up in the log. Some rows have no
        // uuid, and since an empty string is contained in any text, a control character is
        // searched for in its place.
        QCOMPARE(log.leaks({uuid.isEmpty() ? "\x01" : uuid, line}), QStringList());
    }

    // The reason column is a part of the expected log line, so a row can leave out text that comes
    // from Qt or the JSON reader. Two routes show up: a parser that gives nothing is logged as a
    // null result, and one that throws is logged with its protocol and message.
    void malformedLinksAreSkipped_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ssr has no parser") << "ssr://abcdef"
                                           << "解析返回 null: ssr:// (12 chars)";
        // What stands before :// may be a secret and not a scheme, so the log shows a question
        // mark for it. The 15 characters are pass= with 5, Secr3t with 6, the separator with 3 and
        // the x.
        QTest::newRow("text before :// that is no scheme") << "pass=Secr3t://x"
                                                           << "解析返回 null: ?:// (15 chars)";
        // The port is read as a whole; the leading digits 44 are not accepted as a port.
        QTest::newRow("vless port not a number") << "vless://u@h.example:44x3"
                                                 << "解析 VLESS 链接失败: invalid port";
        QTest::newRow("trojan port out of range") << "trojan://p@h.example:70000"
                                                  << "解析 Trojan 链接失败: ";
        QTest::newRow("hysteria2 unterminated ipv6") << "hysteria2://p@[::1:443"
                                                     << "解析 Hysteria2 链接失败: ";
        QTest::newRow("vmess not base64") << "vmess://%%%%"
                                          << "解析 VMess 链接失败: invalid Base64";
        // This body decodes well, so the failure comes one step later than in the row before, when
        // the text is read as JSON.
        QTest::newRow("vmess not json") << "vmess://" + b64("hello") << "解析 VMess 链接失败: body is not";
        QTest::newRow("vmess ps not text")
            << vmess({{"ps", 5}, {"add", "a"}}) << "解析 VMess 链接失败: field ps is not a text";
        // The byte 0xFF cannot occur in UTF-8, so the body is refused as text before it gets to
        // the JSON reader.
        QTest::newRow("vmess invalid utf8") << "vmess://" + b64("\xff\xfe{}") << "not valid UTF-8";
        // The decoded text holds a cipher and a password but no @, so there is no server to take
        // from it.
        QTest::newRow("ss no at in decoded") << "ss://" + b64("aes-256-gcm:pw") << "解析返回 null: ss://";
        QTest::newRow("ss no colon in user") << "ss://nocolon@h.example:1"
                                             << "解析返回 null: ss://";
        QTest::newRow("ss no port colon") << "ss://a:b@hostonly"
                                          << "解析返回 null: ss://";
        QTest::newRow("tuic space in host") << "tuic://u@bad host:1"
                                            << "解析 TUIC 链接失败: ";
        QTest::newRow("anytls two colons") << "anytls://u@h:1:2"
                                           << "解析 AnyTLS 链接失败: invalid port";
        // Ports outside 1..65535 would make the core refuse the whole configuration.
        QTest::newRow("ss five-digit port out of range") << "ss://aes-128-gcm:pw@h.example:70000"
                                                         << "解析 SS 链接失败: invalid port";
        // The port check must hold for both JSON spellings: this row gives the port as text, the
        // next one as a negative number.
        QTest::newRow("vmess port text out of range")
            << vmess({{"add", "h.example"}, {"port", "70000"}, {"id", "u"}})
            << "解析 VMess 链接失败: invalid port";
        QTest::newRow("vmess negative port") << vmess({{"add", "h.example"}, {"port", -443}, {"id", "u"}})
                                             << "解析 VMess 链接失败: invalid port";
    }
    // Surrounds the broken link with a good one and a line of plain text, to show that a failure
    // costs one line and not the list.
    void malformedLinksAreSkipped() {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        LogCapture log;
        const auto nodes = ProtocolParser::parse(line + "\nvless://u@ok.example:443#ok\nplain text line");
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0].name, "ok");
        // The good link stands second but is number 0: ids count nodes, not lines.
        QCOMPARE(nodes[0].id, "0");
        QVERIFY2(log.contains(reason), qPrintable(log.lines().join('\n')));
        // The total of 3 includes the broken link and the plain text, while the node count is 1.
        QVERIFY(log.contains("✅ 成功解析 1 个节点 (共 3 行)"));
        // A failed link often still holds a usable password, so its text must stay out of the
        // error message too.
        QCOMPARE(log.leaks({line}), QStringList());
    }

    void numberingSkipsFailedLines() {
        // The broken link and the blank line before the three good ones use up no number, neither
        // for the id nor for the default name.
        const auto nodes =
            ProtocolParser::parse("trojan://p@h:bad\n\nhy2://a@h:1\nhy2://b@h:2\nhy2://c@h:3\n");
        QCOMPARE(nodes.size(), 3);
        // A byte order mark in front of the first link must be dropped, or the scheme would not be
        // recognised and the node would be lost.
        QCOMPARE(ProtocolParser::parse("\uFEFFhy2://a@h:1").size(), 1);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(nodes[i].id, QString::number(i));
            // Ids count from 0 and default names from 1, so the node with id 0 is called 节点1.
            QCOMPARE(nodes[i].name, QStringLiteral("节点%1").arg(i + 1));
        }
    }

    // A long list is read in runs of lines on several workers: the nodes, their numbering and the
    // lines logged are those of one pass, also when a broken link early on shifts every run after it.
    void longListReadsAsOnePass() {
        QStringList lines;
        // The mix is fixed by the index, so each run sees the same text. The links with i % 5 == 0
        // matter most: they have no name, and their default name depends on how many nodes came
        // before, also in earlier runs of lines.
        for (int i = 0; i < 12000; ++i) {
            const QString n = QString::number(i);
            // The order of the tests matters, as the first match decides the line. Index 3 is
            // already broken, which makes the node count differ from the line count for the rest
            // of the list.
            if (i % 997 == 3)
                lines << "trojan://p@h" + n + ".example:bad"; // broken: gives no node
            else if (i % 1500 == 7)
                lines << "http://www.example.com/notice/" + n; // a web address: no node
            else if (i % 11 == 5)
                lines << (i % 2 ? "   " : "剩余流量 " + n);
            else if (i % 5 == 0)
                lines << "trojan://p" + n + "@t" + n + ".example:443?peer=s.example"; // default name
            else if (i % 5 == 1)
                lines << vmess({{"ps", "v" + n.toStdString()},
                                {"add", "v.example"},
                                {"port", 443},
                                {"id", "u" + n.toStdString()},
                                {"net", "ws"}});
            else if (i % 5 == 2)
                lines << "ss://" + b64("aes-256-gcm:pw" + n.toUtf8()) + "@s" + n + ".example:8388#%E9%A6%99" +
                             n;
            else if (i % 5 == 3)
                lines << "  vless://u" + n + "@l.example:443?type=ws&path=%2Fp" + n + "#l" + n + "\r";
            else
                lines << "hy2://a" + n + "@h.example:443,5000-6000/?sni=x#h" + n;
        }
        const QString text = lines.join('\n');
        QStringList log;
        const QList<ProxyNode> nodes = sameAsOnePass(text, &log);
        // Guards against a list that agrees in both modes because it is nearly empty. At most 13
        // broken lines, 8 web addresses and 1091 blank or plain lines give no node, so at least
        // 10888 of the 12000 remain.
        QVERIFY(nodes.size() > 9000);
        // Index 0 falls into the branch without a name, so the first node shows the default one.
        QCOMPARE(nodes[0].name, QStringLiteral("节点1"));
        // Blank, broken and plain lines count as well, and the joined text has no newline at its
        // end, so the total is exactly the 12000 entries of the list.
        QVERIFY(log.last().contains(QStringLiteral("(共 12000 行)")));
    }

    // The runs are cut after a newline near equal shares of the text: where a cut lands (inside a
    // line longer than a share, on blank lines, beside a broken character) changes nothing.
    void cutsReadAsOnePass_data() {
        QTest::addColumn<QString>("text");
        QStringList links;
        for (int i = 0; i < 6000; ++i)
            links << "trojan://p" + QString::number(i) + "@t.example:443?sni=s.example#%E9%A6%99 " +
                         QString::number(i);
        // The 6000 links take up less than 350000 characters, so the single line of 600000 is more
        // than half of the text. With two or more equal shares it is longer than one, and at least
        // one cut falls inside it or at its edge.
        QTest::newRow("a line longer than a share")
            << links.mid(0, 100).join('\n') + "\nvless://u@l.example:443#" + QString(600000, u'x') + "\n" +
                   links.mid(100, 50).join('\n') + "\ntrojan://p@h:bad\n" + links.mid(150).join('\n');
        // The 300000 newlines in the middle give a cut plenty of room to land among blank lines,
        // which must add neither nodes nor numbers on either side.
        QTest::newRow("blank lines and a newline at the end") << links.mid(0, 3000).join("\n\n\n\n") +
                                                                     "\n\n" + QString(300000, u'\n') +
                                                                     links.mid(3000).join('\n') + "\n";
        // The mark stands before the first line alone, so just the first run may meet it, and each
        // line ends in a carriage return that has to be trimmed.
        QTest::newRow("mark and carriage returns") << QChar(0xFEFF) + links.join("\r\n") + "\r\n";
        QStringList odd = links;
        // A high surrogate needs a partner right after it, but here a newline follows. A run that
        // ends at that newline must treat the broken character as the whole text would.
        for (int i = 0; i < odd.size(); i += 7)
            odd[i] += QChar(0xD83D); // a lone high surrogate just before the newline
        // The flag is two characters beyond 0xFFFF, thus four UTF-16 units in two valid pairs,
        // followed at the end by a low surrogate with no partner. Starting at 3 with the same step
        // of 7 keeps these lines apart from the ones changed above.
        for (int i = 3; i < odd.size(); i += 7)
            odd[i] = "vless://u@l.example:443#\U0001F1ED\U0001F1F0 " + QString::number(i) + QChar(0xDC00);
        QTest::newRow("broken and paired surrogates at line ends") << odd.join('\n');
        // With no newline there is no place to cut, so the whole text has to be read as one run.
        QTest::newRow("no newline") << "vless://u@l.example:443#" + QString(400000, u'y');
    }
    void cutsReadAsOnePass() {
        QFETCH(QString, text);
        // The nodes are not needed here, as the helper has already recorded any difference between
        // the two modes.
        sameAsOnePass(text);
    }

    void base64Text_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        // The > is the ninth byte and so ends a group of three; its low six bits are 62, which
        // gives + in the standard alphabet and - in the URL-safe one. The rows therefore really
        // differ in their alphabet.
        const QByteArray plain = "中文 ?>~ text";
        QTest::newRow("standard padded") << b64(plain) << true << QString::fromUtf8(plain);
        QTest::newRow("standard unpadded") << b64(plain, false, false) << true << QString::fromUtf8(plain);
        QTest::newRow("url-safe unpadded") << b64(plain, true, false) << true << QString::fromUtf8(plain);
        // The dollar sign belongs to neither alphabet. It must be refused, not skipped.
        QTest::newRow("bad character") << "ab$d" << false << QString();
        QTest::newRow("non-latin input") << "中文" << false << QString();
        // The Base64 is valid, but 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue
        // it, so the error comes from the text check.
        QTest::newRow("bad utf8") << b64("\xc3\x28") << false << QString();
    }
    void base64Text() {
        QFETCH(QString, input);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        try {
            QCOMPARE(ProtocolParser::decodeBase64Text(input), expected);
            // Catches a bad input that is decoded without an exception. The failing rows expect an
            // empty string, so a decoder that returned one quietly would pass the comparison
            // above.
            QVERIFY(ok);
        } catch (const std::runtime_error&) {
            // The other direction: a good input must not throw.
            QVERIFY(!ok);
        }
    }

    // A document is recognised by a key at the start of a line or of a flow mapping. The same
    // words inside a link must not count.
    void yamlDetection_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("yaml");
        // Both lines hold text that looks like a key, but after the # it is part of a node name.
        // Taking this for YAML would lose both nodes.
        QTest::newRow("link named proxies:")
            << "vless://u@a.example:1#proxies: fast\nhy2://p@b.example:2#mixed-port: 7" << false;
        QTest::newRow("single link with key-like name") << "trojan://p@a.example:1#proxies: x" << false;
        QTest::newRow("block document") << "mixed-port: 7890\nproxies:\n  - {name: a}\n" << true;
        // Neither the byte order mark nor the indentation may hide the key.
        QTest::newRow("indented key after BOM") << "\uFEFF  proxies:\n" << true;
        QTest::newRow("flow document") << "{mode: rule, proxies: []}" << true;
        QTest::newRow("nothing") << "rules:\n - MATCH,DIRECT" << false;
    }
    void yamlDetection() {
        QFETCH(QString, text);
        QFETCH(bool, yaml);
        QCOMPARE(ProtocolParser::isClashYamlText(text), yaml);
        // For link texts the wrong choice would show in the result too, so each :// must give a
        // node: two in the first row and one in the second. The row with rules has no link and is
        // left out.
        if (!yaml && text.contains("://"))
            QCOMPARE(ProtocolParser::parse(text).size(), text.count("://"));
    }

    void clashYamlEntries() {
        // Three-space indentation, quoted values, nested transport options, one entry without a server.
        const QString yaml = QStringLiteral(R"(mixed-port: 7890
proxies:
   -  name: "vless ☁️"
      type: VLESS
      server: v.example
      port: 443
      uuid: 'uid-1'
      tls: true
      servername: sni.example
      client-fingerprint: chrome
      flow: xtls-rprx-vision
      alpn: [h2, http/1.1]
      network: ws
      ws-opts: {path: /ws, headers: {Host: cdn.example}}
      reality-opts:
         public-key: PUB
         short-id: ab
   -  {name: vm, type: vmess, server: m.example, port: 8443, uuid: u2, alterId: 2, cipher: auto, tls: true,
       servername: s2, network: grpc, grpc-opts: {grpc-service-name: svc}, skip-cert-verify: 1}
   -  {name: info, type: ss, server: '', port: 1}
   -  name: ssr1
      type: ssr
      server: r.example
      port: "80"
      cipher: aes-256-cfb
      password: pw
      obfs: plain
      protocol: origin
      udp: True
   -  name: ss-obfs
      server: o.example
      port: 8388
      cipher: aes-128-gcm
      password: pw
      plugin: obfs
      plugin-opts: {mode: tls, host: bing.com}
   -  {name: t, type: tuic, server: t.example, port: 1, uuid: tu, password: tp, congestion-controller: bbr,
       reduce-rtt: true, udp-relay-mode: quic}
   -  {name: h, type: hysteria2, server: h.example, port: 1, password: hp, ports: 2000-3000, sni: hs}
   - just a text
proxy-groups: []
)");
        LogCapture log;
        const auto nodes = ProtocolParser::parse(yaml);
        // Eight list items are given. The info entry with its empty server and the item that is
        // just a text are dropped, which leaves six.
        QCOMPARE(nodes.size(), 6);
        QVERIFY(log.contains("检测到 Clash YAML 配置格式"));
        QVERIFY(log.contains("跳过无效节点: info (server=, port=1)"));
        // The credentials of both accepted spellings, uuid and password, must stay out of the log.
        QCOMPARE(log.leaks({"uid-1", "pw", "tp", "hp"}), QStringList());

        const ProxyNode& v = nodes[0];
        QCOMPARE(v.name, "vless ☁️");
        // The document writes VLESS in capitals; types are stored in lower case.
        QCOMPARE(v.type, "vless");
        QCOMPARE(v.uuid, "uid-1");
        // Shows how nested settings become flat options: reality-opts sets security, pbk and sid,
        // and ws-opts gives path and host. The alpn list is joined with commas, and servername is
        // kept and copied to sni.
        QCOMPARE(optionMismatch(v.additionalParams, Json{{"tls", true},
                                                         {"servername", "sni.example"},
                                                         {"sni", "sni.example"},
                                                         {"fp", "chrome"},
                                                         {"flow", "xtls-rprx-vision"},
                                                         {"alpn", "h2,http/1.1"},
                                                         {"security", "reality"},
                                                         {"pbk", "PUB"},
                                                         {"sid", "ab"},
                                                         {"network", "ws"},
                                                         {"path", "/ws"},
                                                         {"host", "cdn.example"}}),
                 QString());

        const ProxyNode& m = nodes[1];
        QCOMPARE(m.id, "1");
        QCOMPARE(m.cipher, "auto");
        // The number 1 for skip-cert-verify becomes a boolean, and the gRPC service name moves out
        // of its nested block.
        QCOMPARE(optionMismatch(m.additionalParams, Json{{"alterId", 2},
                                                         {"tls", true},
                                                         {"sni", "s2"},
                                                         {"skip-cert-verify", true},
                                                         {"network", "grpc"},
                                                         {"grpc-serviceName", "svc"}}),
                 QString());

        const ProxyNode& r = nodes[2];
        // The skipped info entry stands before this one in the document, yet the ids run on
        // without a gap.
        QCOMPARE(r.id, "2");
        // The port is a quoted text in the document and has to come out as a number.
        QCOMPARE(r.port, 80);
        // Types without a uuid key keep their password in the uuid field, as the links do.
        QCOMPARE(r.uuid, "pw");
        QCOMPARE(optionMismatch(r.additionalParams,
                                Json{{"obfs", "plain"}, {"protocol", "origin"}, {"udp", false}}),
                 QString());

        // This entry has no type key; ss is what it gets by default.
        QCOMPARE(nodes[3].type, "ss");
        // Gives the same flat options as the obfs plugin of an ss link, so both sources describe
        // such a node alike.
        QCOMPARE(optionMismatch(nodes[3].additionalParams,
                                Json{{"plugin", "obfs"}, {"obfs-mode", "tls"}, {"obfs-host", "bing.com"}}),
                 QString());
        QCOMPARE(nodes[4].uuid, "tu");
        // A tuic entry has both a uuid and a password, so the password goes to the options. The
        // key congestion-controller is shortened to congestion-control.
        QCOMPARE(optionMismatch(nodes[4].additionalParams, Json{{"password", "tp"},
                                                                {"congestion-control", "bbr"},
                                                                {"udp-relay-mode", "quic"},
                                                                {"reduce-rtt", true}}),
                 QString());
        // The port range is kept as text under mport, next to the single port of the node.
        QCOMPARE(optionMismatch(nodes[5].additionalParams, Json{{"sni", "hs"}, {"mport", "2000-3000"}}),
                 QString());
    }

    void brokenYamlFallsBackToLines() {
        // A tab in the indentation makes the YAML reader refuse the document.
        const QString yaml = "port: 7890\nproxies:\n  - name: 'A'\n    type: trojan\n    server: a.example\n"
                             "    port: 443\n    password: \"p1\"\n\t  sni: s\n  - name: B\n    type: ss\n"
                             "    server: b.example\n    port: x\nrules:\n  - MATCH,DIRECT\n";
        LogCapture log;
        // Calls the YAML entry point directly, so the result does not depend on whether the text
        // is recognised as YAML first.
        const auto nodes = ProtocolParser::parseClashYaml(yaml);
        QVERIFY(log.contains("YAML 解析器失败，回退到正则: "));
        QVERIFY(log.contains("找到 2 个节点块"));
        // Both blocks are found, but the port of B is the letter x, so just A becomes a node.
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0].name, "A");
        // The line fallback removes the quotes around a value.
        QCOMPARE(nodes[0].uuid, "p1");
        // The line indented with a tab is the one the reader refused, and the fallback still
        // counts it to entry A.
        QCOMPARE(nodes[0].additionalParams.toJson().value("sni", ""), "s");
    }

    void fallbackKeepsOtherProtocolsWhole() {
        // The reader refuses the tab; the line fallback still hands a wireguard entry over typed.
        const QString yaml = "proxies:\n  - name: WG\n    type: wireguard\n    server: w.example\n"
                             "    port: 51820\n    private-key: \"123\"\n    udp: true\n\t  mtu: 1408\n";
        const auto nodes = ProtocolParser::parseClashYaml(yaml);
        QCOMPARE(nodes.size(), 1);
        // Comparing the dumped text pins the types and the order of the keys together. The quoted
        // 123 must stay a text while 51820 and 1408 become numbers and true a boolean, or the core
        // would get a key of the wrong type.
        QCOMPARE(QString::fromStdString(nodes[0].additionalParams.find(kCoreEntryOption).dump()),
                 QStringLiteral(R"({"name":"WG","type":"wireguard","server":"w.example","port":51820,)"
                                R"("private-key":"123","udp":true,"mtu":1408})"));
    }

    void flowFallbackKeepsQuotes() {
        // No usable "proxies" list for the reader (a tab breaks it); the flow entries are found by pattern.
        const QString yaml = "proxies:\n\t- {name: 'F1', type: Trojan, server: f.example, port: 443, "
                             "password: 'q', udp: true, skip-cert-verify: 1}\n"
                             "\t- {name: F2, type: ss, server: g.example, port: 0, cipher: x}\n";
        LogCapture log;
        const auto nodes = ProtocolParser::parseClashYaml(yaml);
        // F2 is found as well but has port 0, which is no usable port in an entry.
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0].name, "F1");
        QCOMPARE(nodes[0].type, "trojan");
        // Here the password keeps its quotes although the name F1 loses them; the line fallback
        // above differs in this.
        QCOMPARE(nodes[0].uuid, "'q'");
        QCOMPARE(optionMismatch(nodes[0].additionalParams, Json{{"udp", true}, {"skip-cert-verify", true}}),
                 QString());
        QVERIFY(log.contains("从 Clash YAML 单行正则兜底解析 1 个节点"));
    }

    // The same range rule has to hold on four routes: the reader, entries kept whole, the line
    // fallback and the flow fallback. The messages show the port but mask the server.
    void yamlPortsOutOfRange_data() {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<QString>("skipped");
        QTest::newRow("yaml entry") << "proxies:\n  - {name: ok, type: ss, server: a.example, port: 443}\n"
                                       "  - {name: bad, type: ss, server: b.example, port: 70000}\n"
                                    << "跳过无效节点: bad (server=***, port=70000)";
        QTest::newRow("yaml entry kept whole")
            << "proxies:\n  - {name: ok, type: ss, server: a.example, port: 443}\n"
               "  - {name: bad, type: wireguard, server: b.example, port: -1, private-key: k}\n"
            << "跳过无效节点: bad (server=***, port=-1)";
        // A tab makes the reader refuse these; the line and flow fallbacks read them.
        QTest::newRow("line fallback") << "proxies:\n  - name: ok\n    server: a.example\n    port: 443\n"
                                          "  - name: bad\n    server: b.example\n    port: 65536\n\t  x: y\n"
                                       << "跳过无效节点: bad (server=***, port=65536)";
        QTest::newRow("flow fallback")
            << "proxies:\n\t- {name: ok, type: ss, server: a.example, port: 443, cipher: x}\n"
               "\t- {name: bad, type: ss, server: b.example, port: 99999, cipher: x}\n"
            << "跳过无效节点: bad (server=***, port=99999)";
    }
    // The good entry comes first in each document and must survive alone, so one bad port does not
    // cost the rest.
    void yamlPortsOutOfRange() {
        QFETCH(QString, yaml);
        QFETCH(QString, skipped);
        LogCapture log;
        const QList<ProxyNode> nodes = ProtocolParser::parseClashYaml(yaml);
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0].name, "ok");
        QVERIFY2(log.contains(skipped), qPrintable(log.lines().join('\n')));
    }

    void fallbacksStayLinear_data() {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<int>("count");
        // The division rounds down to whole pieces: the 9 characters of "- {name: " are repeated
        // 155555 times, which makes 1399995 characters.
        const auto repeated = [](const QString& piece) {
            return QStringLiteral("proxies:\n") + piece.repeated(int(1400000 / piece.size()));
        };
        // Each input is about 1.4 MB that the reader refuses, shaped against one part of the
        // fallbacks: entries that never close, a name that never ends (each dash starts one), blanks
        // after an entry's dash, an entry of many keys.
        QTest::newRow("flow entries without a closing brace")
            << repeated("\t- {name: a, type: ss, server: s.example, port: 443, cipher: x\n") << 0;
        QTest::newRow("a name that never ends") << repeated("- {name: ") << 0;
        // The # after the blanks shows that nothing but a comment follows the dash, so a scan has
        // to cross all the blanks to find no entry.
        QTest::newRow("blanks after a dash") << "proxies:\n\t\n  -" + QString(1400000, ' ') + "#" << 0;
        // The keys are all different, so the one entry really grows to 100000 of them, again about
        // 1.4 million characters in all.
        QString keys;
        for (int i = 0; i < 100000; ++i)
            keys += QStringLiteral("    k%1: v\n").arg(i);
        QTest::newRow("an entry of many keys")
            << "proxies:\n  - name: a\n\t  type: wireguard\n    server: s.example\n    port: 1\n" + keys << 1;
    }
    void fallbacksStayLinear() {
        QFETCH(QString, yaml);
        QFETCH(int, count);
        LogCapture log;
        // Counts the looks at characters instead of measuring time, so the result does not depend
        // on how fast or busy the machine is.
        yamlentries::ScanWork work;
        const QList<ProxyNode> nodes = ProtocolParser::parseClashYaml(yaml, &work);
        QCOMPARE(nodes.size(), count);
        // A few looks at each character; a scan that went back over the text for each dash or
        // entry would look millions of times more.
        QVERIFY2(work.steps > 0 && work.steps < qint64(yaml.size()) * 8,
                 qPrintable(QStringLiteral("%1 steps over %2 characters").arg(work.steps).arg(yaml.size())));
    }

    void noProxiesGivesEmpty() {
        LogCapture log;
        // This document is valid YAML but has no proxies key. It gives an empty list and a log
        // line, not an error.
        QVERIFY(ProtocolParser::parseClashYaml("mixed-port: 1\nrules: []\n").isEmpty());
        QVERIFY(log.contains("未找到 proxies: 标记"));
    }
};

// The class declares Q_OBJECT in a .cpp file, so the code moc generates for it has to be included
// here, after the full class definition; without it the program would not link.
TELVO_TEST(ProtocolParserTest)
#include "ProtocolParserTest.moc"
