/*
 * Decides whether one proxy entry of a configuration is acceptable and, if so, fills a ProxyDef
 * from it. Field tables list the known keys with their kinds, and typeSpecs ties each type word to
 * its keys, its endpoint needs and an optional extra check. parseProxyEntry applies them from
 * general to specific: base keys, name, type, the type's own keys, endpoint, extra check. The
 * QString checks return an empty string for success or the reason for refusal, and the first
 * reason ends the run. Nothing is remembered between entries; the tables stay constant.
 */
#include "ProxyCheck.h"

#include "ConfigSchema.h"

#include <QRegularExpression>
#include <QSet>

#include <functional>

using namespace schema;

namespace {
// Option blocks.
const Fields brutalFields = {{"enabled", Kind::boolean}, {"up", Kind::text}, {"down", Kind::text}};
// Nested blocks are referred to by address, so a block is defined before the table that points to
// it and has to live as long as that table.
const Fields smuxFields = {{"enabled", Kind::boolean},
                           {"protocol", Kind::text},
                           {"max-connections", Kind::integer},
                           {"min-streams", Kind::integer},
                           {"max-streams", Kind::integer},
                           {"statistic", Kind::boolean},
                           {"only-tcp", Kind::boolean},
                           {"padding", Kind::boolean},
                           {"brutal-opts", Kind::map, false, &brutalFields}};
// Only the kinds are given here; checkReality looks into the key and the short ID.
const Fields realityFields = {
    {"public-key", Kind::text}, {"short-id", Kind::text}, {"support-x25519mlkem768", Kind::boolean}};
const Fields echFields = {
    {"enable", Kind::boolean}, {"config", Kind::text}, {"query-server-name", Kind::text}};
const Fields wsFields = {{"path", Kind::text},
                         {"headers", Kind::textMap},
                         {"max-early-data", Kind::integer},
                         {"early-data-header-name", Kind::text},
                         {"v2ray-http-upgrade", Kind::boolean},
                         {"v2ray-http-upgrade-fast-open", Kind::boolean}};
// The shapes differ between transports: path is a list here but a text in h2-opts, and header
// values are lists here but single texts in ws-opts.
const Fields httpFields = {{"method", Kind::text}, {"path", Kind::list}, {"headers", Kind::listMap}};
// The reverse of http-opts for path: here host is the list and path the single text.
const Fields h2Fields = {{"host", Kind::list}, {"path", Kind::text}};
const Fields grpcFields = {{"grpc-service-name", Kind::text}, {"grpc-user-agent", Kind::text},
                           {"ping-interval", Kind::integer},  {"max-connections", Kind::integer},
                           {"min-streams", Kind::integer},    {"max-streams", Kind::integer}};
// Sits in the shared transport table, yet only vless accepts the network name xhttp.
const Fields xhttpFields = {{"path", Kind::text}, {"host", Kind::text}, {"mode", Kind::text}};
// Used for trojan's ss-opts block; the ss type has its cipher and password at the top level
// instead.
const Fields ssOptsFields = {{"enabled", Kind::boolean}, {"method", Kind::text}, {"password", Kind::text}};
// Applied to the entries of a wireguard `peers` list. checkWireguard then tests the port range and
// the reserved bytes of each peer.
const Fields peerFields = {{"server", Kind::text, true}, {"port", Kind::integer, true},
                           {"public-key", Kind::text},   {"pre-shared-key", Kind::text},
                           {"reserved", Kind::bytes},    {"allowed-ips", Kind::list, true}};
// One table for all obfs modes of snell, so a key is accepted whichever mode is set; checkSnell
// tests the mode itself.
const Fields snellObfsFields = {{"mode", Kind::text},
                                {"host", Kind::text},
                                {"password", Kind::text},
                                {"version", Kind::integer},
                                {"alpn", Kind::list}};
// Shadowsocks plugin options, by plugin.
const Fields obfsPluginFields = {{"mode", Kind::text}, {"host", Kind::text}};
// Serves v2ray-plugin and gost-plugin alike. checkSsPlugin compares the address of this table to
// recognise both.
const Fields v2rayPluginFields = {{"mode", Kind::text},
                                  {"host", Kind::text},
                                  {"path", Kind::text},
                                  {"tls", Kind::boolean},
                                  {"fingerprint", Kind::text},
                                  {"skip-cert-verify", Kind::boolean},
                                  {"mux", Kind::boolean},
                                  {"headers", Kind::textMap},
                                  {"v2ray-http-upgrade", Kind::boolean},
                                  {"v2ray-http-upgrade-fast-open", Kind::boolean}};
// Has no mode key: for this plugin, as for restls, the options end with the key check and no mode
// is tested.
const Fields shadowTlsPluginFields = {{"host", Kind::text},
                                      {"password", Kind::text},
                                      {"version", Kind::integer},
                                      {"fingerprint", Kind::text},
                                      {"skip-cert-verify", Kind::boolean},
                                      {"alpn", Kind::list}};
const Fields restlsPluginFields = {{"host", Kind::text},
                                   {"password", Kind::text},
                                   {"version-hint", Kind::text},
                                   {"restls-script", Kind::text}};

// Keys every proxy may carry.
const Fields baseFields = {
    {"name", Kind::text, true},     {"type", Kind::text, true},      {"server", Kind::text},
    {"port", Kind::integer},        {"udp", Kind::boolean},          {"ip-version", Kind::text},
    {"interface-name", Kind::text}, {"routing-mark", Kind::integer}, {"tfo", Kind::boolean},
    {"mptcp", Kind::boolean},       {"dialer-proxy", Kind::text},    {"smux", Kind::map, false, &smuxFields}};
// TLS keys of the v2ray family. vmess and vless switch TLS on and read the server name from
// "servername"; trojan always speaks TLS and reads "sni".
const Fields tlsFields = {{"skip-cert-verify", Kind::boolean},
                          {"fingerprint", Kind::text},
                          {"alpn", Kind::list},
                          {"client-fingerprint", Kind::text},
                          {"reality-opts", Kind::map, false, &realityFields},
                          {"ech-opts", Kind::map, false, &echFields},
                          {"certificate", Kind::text},
                          {"private-key", Kind::text},
                          {"name-cert-verify", Kind::text}};
// Kept apart from tlsFields so that trojan can take the common TLS keys without these two.
const Fields tlsSwitchFields = {{"tls", Kind::boolean}, {"servername", Kind::text}};
// Shared by vmess, vless and trojan, so it holds more than any one of them can use. checkNetwork
// narrows it by type: xhttp passes for vless only, mkcp and mekya for vmess only. The mkcp-opts
// and mekya-opts blocks have no table of their own, so their keys are not listed here.
const Fields transportFields = {{"network", Kind::text},
                                {"ws-opts", Kind::map, false, &wsFields},
                                {"http-opts", Kind::map, false, &httpFields},
                                {"h2-opts", Kind::map, false, &h2Fields},
                                {"grpc-opts", Kind::map, false, &grpcFields},
                                {"xhttp-opts", Kind::map, false, &xhttpFields},
                                {"mkcp-opts", Kind::map},
                                {"mekya-opts", Kind::map},
                                {"ws-path", Kind::text},
                                {"ws-headers", Kind::textMap}};
// TLS keys of the QUIC family (hysteria, hysteria2, tuic).
const Fields quicTlsFields = {{"sni", Kind::text},         {"skip-cert-verify", Kind::boolean},
                              {"fingerprint", Kind::text}, {"alpn", Kind::list},
                              {"ca", Kind::text},          {"ca-str", Kind::text}};

// Builds one flat table by copying the parts in order and then the type's own keys: ss gets 12
// base keys plus 7 of its own, 19 in all. Nothing is merged, so a key present in two parts would
// be listed twice. The copies still point to the same nested blocks.
Fields joined(std::initializer_list<const Fields*> parts, const Fields& own) {
    Fields all;
    for (const Fields* part : parts)
        all.insert(all.end(), part->begin(), part->end());
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// What checkEndpoint asks of an entry. serverPort wants both keys; serverPorts takes `ports` and
// serverPortRange takes `port-range` in place of a missing port; wireguard wants server and port
// unless a non-empty peers list names the endpoints; nothing skips the check.
enum class Needs { nothing, serverPort, serverPorts, serverPortRange, wireguard };
using Extra = std::function<QString(const Block&)>;

// One row of the type table. `word` is what the configuration says and `coreName` what
// ProxyDef::type receives. An `extra` made from nullptr is an empty function, which
// parseProxyEntry tests for before calling.
struct TypeSpec {
    const char* word;
    const char* coreName;
    Needs needs;
    Fields fields;
    Extra extra;
};

// Takes a long long so that a value is compared before any narrowing: 65537 cut to 16 bits would
// pass as port 1. Zero is refused.
bool validPort(long long port) {
    return port >= 1 && port <= 65535;
}

// "a-b" parts joined by '/' or ',', at most 28 of them.
bool validPortList(const QString& text) {
    // Empty parts are dropped, so "443,,8443/" counts as two parts, while "," alone leaves none
    // and is refused.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[/,]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 28)
        return false;
    // The second group exists only for a range, so "443" has one capture and "1000 - 2000" has
    // two. Spaces around the numbers and the dash are accepted.
    static const QRegularExpression partRe(QStringLiteral("^\\s*(\\d+)(?:\\s*-\\s*(\\d+))?\\s*$"));
    for (const QString& part : parts) {
        const auto m = partRe.match(part);
        // Both ends must be valid ports and the end must not lie below the start: "2000-1000"
        // fails, "2000-2000" passes. A number too long for long long converts to 0, which
        // validPort refuses.
        if (!m.hasMatch() || !validPort(m.captured(1).toLongLong()) ||
            (m.hasCaptured(2) && (!validPort(m.captured(2).toLongLong()) ||
                                  m.captured(2).toLongLong() < m.captured(1).toLongLong())))
            return false;
    }
    return true;
}

// An absent or empty network passes as the default. The comparison is case-sensitive, so "WS" is
// refused where "ws" is known. Both values go into the message through one arg() call, so a
// percent sequence in the network text is not taken for a placeholder.
QString checkNetwork(const Block& p, const QString& type, const QStringList& known) {
    const QString network = p.text("network");
    if (network.isEmpty() || known.contains(network))
        return {};
    // The core would quietly dial plain TCP: a node that cannot work as written.
    return QStringLiteral("network %1 is not a transport of %2 (the core would fall back to plain TCP)")
        .arg(network, type);
}

// Checks REALITY options for vmess, vless and trojan. A missing or empty block means REALITY is
// not in use and passes; once the block has content, the public key must be there and correct,
// while the short ID may stay empty. The `tls` switch is not consulted.
QString checkReality(const Block& p) {
    const Json* opts = p.find("reality-opts");
    if (!opts || opts->empty())
        return {};
    const Block reality(*opts, Keys::proxy);
    const QByteArray key = reality.text("public-key").toLatin1();
    // The key is expected in the URL-safe base64 alphabet. The abort option turns a stray
    // character into an error; without it Qt would skip the character and decode the rest.
    const auto decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                QByteArray::AbortOnBase64DecodingErrors);
    // OmitTrailingEquals affects encoding only, so padding has to be refused by hand. A 32-byte
    // key is 43 characters without padding. An empty key decodes to 0 bytes and fails on its size.
    if (key.contains('=') || !decoded || decoded.decoded.size() != 32)
        return QStringLiteral("invalid REALITY public key");
    // Up to eight pairs of hex digits: "" and "01ab" pass, "abc" fails for its odd length, and 18
    // digits are one pair too many.
    static const QRegularExpression hexRe(QStringLiteral("^([0-9a-fA-F]{2}){0,8}$"));
    if (!hexRe.match(reality.text("short-id")).hasMatch())
        return QStringLiteral("invalid REALITY short ID");
    return {};
}

QString checkUuid(const Block& p) {
    // Each hyphen is optional by itself, so the usual 36-character form and 32 bare hex digits
    // both pass. Braces around the value do not.
    static const QRegularExpression uuidRe(
        QStringLiteral("^[0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{12}$"));
    if (!uuidRe.match(p.text("uuid")).hasMatch())
        return QStringLiteral("invalid uuid: not a UUID");
    return {};
}

// Names are stored in lower case, so a caller has to lower its text before looking it up, as
// checkSs does. The set is built on the first call and shared afterwards.
const QSet<QString>& ssCiphers() {
    static const QSet<QString> ciphers = {"aes-128-ctr",
                                          "aes-192-ctr",
                                          "aes-256-ctr",
                                          "aes-128-cfb",
                                          "aes-192-cfb",
                                          "aes-256-cfb",
                                          "aes-128-gcm",
                                          "aes-192-gcm",
                                          "aes-256-gcm",
                                          "aes-128-ccm",
                                          "aes-192-ccm",
                                          "aes-256-ccm",
                                          "aes-128-gcm-siv",
                                          "aes-256-gcm-siv",
                                          "chacha20-ietf",
                                          "chacha20",
                                          "xchacha20",
                                          "chacha20-ietf-poly1305",
                                          "xchacha20-ietf-poly1305",
                                          "chacha8-ietf-poly1305",
                                          "xchacha8-ietf-poly1305",
                                          "2022-blake3-aes-128-gcm",
                                          "2022-blake3-aes-256-gcm",
                                          "2022-blake3-chacha20-poly1305",
                                          "2022-blake3-chacha8-poly1305",
                                          "2022-blake3-aes-128-ccm",
                                          "2022-blake3-aes-256-ccm",
                                          "lea-128-gcm",
                                          "lea-192-gcm",
                                          "lea-256-gcm",
                                          "rabbit128-poly1305",
                                          "aegis-128l",
                                          "aegis-256",
                                          "aez-384",
                                          "deoxys-ii-256-128",
                                          "rc4-md5",
                                          "none"};
    return ciphers;
}

// For the 2022 ciphers the password is not free text but one or more base64 keys joined by ':',
// and every one of them must decode to the exact key length of the cipher.
QString checkSs2022Keys(const QString& cipher, const QString& password) {
    // 2022-blake3-aes-128-gcm needs 16 bytes; the aes-256 and chacha names fall through to 32.
    const int need = cipher.contains(QLatin1String("aes-128")) ? 16 : 32;
    const QStringList keys = password.split(QLatin1Char(':'));
    if (keys.size() > 1 && cipher.contains(QLatin1String("chacha")))
        return QStringLiteral("%1 does not support multi-user keys").arg(cipher);
    // An empty password still splits into one empty key, which decodes to 0 bytes and is reported
    // as a bad key length. The same happens to the gap in "key1::key2".
    for (const QString& key : keys) {
        const auto decoded =
            QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QStringLiteral("decode key: illegal base64 data");
        if (decoded.decoded.size() != need)
            return QStringLiteral("bad key length, required %1, got %2")
                .arg(need)
                .arg(decoded.decoded.size());
    }
    return {};
}

// Checks plugin-opts against the plugin that was named. This cannot be done by the ss row of the
// type table, because the keys allowed there depend on the value of `plugin`; the row therefore
// only asks for a map.
QString checkSsPlugin(const Block& p) {
    const QString plugin = p.text("plugin");
    const Json* opts = p.find("plugin-opts");
    // Takes the place of missing options, so that the mode tests below still run. obfs without
    // plugin-opts is refused for its empty mode instead of slipping through. It is a named local
    // because `options` may refer to it until the function returns.
    const Json none = Json::object();
    const Json& options = opts ? *opts : none;
    const Fields* fields = nullptr;
    if (plugin == QLatin1String("obfs"))
        fields = &obfsPluginFields;
    else if (plugin == QLatin1String("v2ray-plugin") || plugin == QLatin1String("gost-plugin"))
        fields = &v2rayPluginFields;
    else if (plugin == QLatin1String("shadow-tls"))
        fields = &shadowTlsPluginFields;
    else if (plugin == QLatin1String("restls"))
        fields = &restlsPluginFields;
    // Also the way out for an entry that names no plugin.
    if (!fields)
        return {}; // other names: ignored by the core, a plain Shadowsocks node
    // The keys come first, so the mode is read from a block whose shape has already been accepted.
    // The last argument names the block the options came from.
    if (QString why = check(options, *fields, Keys::proxy, Typing::weak, QStringLiteral("plugin-opts"));
        !why.isEmpty())
        return why;
    const QString mode = Block(options, Keys::proxy).text("mode");
    // obfs has to name its mode: an empty one is an error here, not a default.
    if (plugin == QLatin1String("obfs") && mode != QLatin1String("tls") && mode != QLatin1String("http"))
        return QStringLiteral("obfs mode error: %1").arg(mode);
    // Comparing the table address covers v2ray-plugin and gost-plugin in one test; the message
    // then names the plugin actually used.
    if (fields == &v2rayPluginFields && mode != QLatin1String("websocket"))
        return QStringLiteral("%1 mode error: %2").arg(plugin, mode);
    return {};
}

QString checkSs(const Block& p) {
    // Lowered for the lookup only, so "AES-128-GCM" is accepted, while the message quotes the
    // cipher as it was written.
    const QString cipher = p.text("cipher").toLower();
    if (!ssCiphers().contains(cipher))
        return QStringLiteral("unsupported cipher: %1").arg(p.text("cipher"));
    // With the other ciphers the password may be any text, so only this family has its keys
    // decoded.
    if (cipher.startsWith(QLatin1String("2022-blake3-"))) {
        if (QString why = checkSs2022Keys(cipher, p.text("password")); !why.isEmpty())
            return why;
    }
    // 0, 1 and 2 pass. The value is tested even when `udp-over-tcp` is off.
    const long long uotVersion = p.integer("udp-over-tcp-version");
    if (uotVersion < 0 || uotVersion > 2)
        return QStringLiteral("unknown udp over tcp protocol version: %1").arg(uotVersion);
    return checkSsPlugin(p);
}

// Runs from the identity to the transport and stops at the first reason, so an entry with several
// mistakes reports the uuid before the cipher, and the cipher before the network.
QString checkVmess(const Block& p) {
    if (QString why = checkUuid(p); !why.isEmpty())
        return why;
    // Matched exactly as written, unlike the Shadowsocks ciphers: "AUTO" is refused, and so is an
    // empty value.
    static const QStringList ciphers = {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305"};
    if (!ciphers.contains(p.text("cipher")))
        return QStringLiteral("unsupported security type: %1").arg(p.text("cipher"));
    if (QString why =
            checkNetwork(p, QStringLiteral("vmess"), {"tcp", "ws", "http", "h2", "grpc", "mkcp", "mekya"});
        !why.isEmpty())
        return why;
    return checkReality(p);
}

// The flow is judged by its first 16 characters, the length of "xtls-rprx-vision". So
// "xtls-rprx-vision-udp443" passes, "xtls-rprx-direct" is refused, and a shorter text is let
// through. Over ws the flow is not judged at all.
QString checkVless(const Block& p) {
    const QString flow = p.text("flow");
    // Longer names are cut to the vision flow's length; shorter ones ("none") are ignored.
    if (flow.size() >= 16 && flow.left(16) != QLatin1String("xtls-rprx-vision") &&
        p.text("network") != QLatin1String("ws"))
        return QStringLiteral("unsupported xtls flow type: %1").arg(flow);
    if (QString why = checkNetwork(p, QStringLiteral("vless"), {"tcp", "ws", "http", "h2", "grpc", "xhttp"});
        !why.isEmpty())
        return why;
    return checkReality(p);
}

// Accepts fewer transports than vmess and vless: "h2" or "http" is refused here although the
// shared transport table knows their option blocks.
QString checkTrojan(const Block& p) {
    if (QString why = checkNetwork(p, QStringLiteral("trojan"), {"tcp", "ws", "grpc"}); !why.isEmpty())
        return why;
    return checkReality(p);
}

// "<digits>[ ][K|M|G|T]bps" or "Bps", or a bare number of Mbps; zero does not count.
bool validBandwidth(const QString& text) {
    // "100", "100Mbps" and "100 Mbps" match; "100 mbps" does not, as the unit prefix must be a
    // capital, and neither does "10 MB/s". The number is captured alone so the line below can
    // refuse zero, which is also what digits too long for long long convert to.
    static const QRegularExpression rateRe(QStringLiteral("^(\\d+)(?: ?[KMGT]?[bB]ps)?$"));
    const auto m = rateRe.match(text);
    return m.hasMatch() && m.captured(1).toLongLong() > 0;
}

// Each direction needs a usable rate from one of two keys: a positive integer in up-speed or
// down-speed, or else a readable text in up or down. The integer is tried first, and when it is
// positive the text is not examined.
QString checkHysteria(const Block& p) {
    if (p.integer("up-speed") <= 0 && !validBandwidth(p.text("up")))
        return QStringLiteral("invaild upload speed: %1").arg(p.text("up"));
    if (p.integer("down-speed") <= 0 && !validBandwidth(p.text("down")))
        return QStringLiteral("invaild download speed: %1").arg(p.text("down"));
    return {};
}

QString checkHysteria2(const Block& p) {
    const QString obfs = p.text("obfs");
    if (!obfs.isEmpty() && obfs != QLatin1String("salamander") && obfs != QLatin1String("gecko"))
        return QStringLiteral("unknown obfs type: %1").arg(obfs);
    if (!obfs.isEmpty() && p.text("obfs-password").isEmpty())
        return QStringLiteral("missing obfs password");
    return {};
}

QString checkTuic(const Block& p) {
    // v5 authenticates with uuid and password, v4 with a token; an entry with neither can only fail.
    if (p.text("token").isEmpty() && (p.text("uuid").isEmpty() || p.text("password").isEmpty()))
        return QStringLiteral("tuic needs a token (v4) or a uuid and a password (v5)");
    return {};
}

// Accepts the reserved bytes in two notations that must both come to three: the base64 text "AQID"
// decodes to 3 bytes, and the list [1, 2, 3] has 3 elements. An absent value passes. `path` only
// serves the message, so that a faulty peer can be told from the entry itself.
QString checkReserved(const Json* reserved, const QString& path) {
    if (!reserved)
        return {};
    qsizetype size = 0;
    if (reserved->is_string()) {
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(reserved->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
        // Text that is not base64 becomes -1, which can never equal 3 and shows up as such in the
        // message.
        size = decoded ? decoded.decoded.size() : -1;
    } else {
        size = qsizetype(reserved->size());
    }
    if (size != 3)
        return QStringLiteral("%1: invalid reserved value, required 3 bytes, got %2").arg(path).arg(size);
    return {};
}

// Handles both layouts of a wireguard entry: a single endpoint at the top level, or a list of
// peers. In either layout at least one local address, ip or ipv6, is needed.
QString checkWireguard(const Block& p) {
    if (p.text("ip").isEmpty() && p.text("ipv6").isEmpty())
        return QStringLiteral("missing local address");
    // An empty list counts as no list, the same rule checkEndpoint uses. The two must agree, since
    // checkEndpoint leaves out the top-level server and port exactly when the peers are checked
    // here.
    if (const Json* peers = p.find("peers"); peers && !peers->empty()) {
        for (std::size_t i = 0; i < peers->size(); ++i) {
            const Block peer((*peers)[i], Keys::proxy);
            // Counted from zero, so the first peer is reported as peers[0].
            const QString at = QStringLiteral("peers[%1]").arg(i);
            if (!validPort(peer.integer("port")))
                return QStringLiteral("%1: invalid port %2").arg(at, peer.text("port"));
            if (QString why = checkReserved(peer.find("reserved"), at); !why.isEmpty())
                return why;
        }
        // With peers, the reserved value at the top level is not looked at.
        return {};
    }
    return checkReserved(p.find("reserved"), QStringLiteral("reserved"));
}

QString checkSnell(const Block& p) {
    const long long version = p.integer("version");
    // Both ends are included, so 0 and 5 pass.
    if (version < 0 || version > 5)
        return QStringLiteral("snell version error: %1").arg(version);
    if (const Json* obfs = p.find("obfs-opts")) {
        // The empty string is in the list on purpose of the lookup: obfs-opts without a mode
        // passes. The match is case-sensitive.
        static const QStringList modes = {"", "http", "tls", "shadow-tls", "restls", "jls"};
        const QString mode = Block(*obfs, Keys::proxy).text("mode");
        if (!modes.contains(mode))
            return QStringLiteral("snell obfs mode error: %1").arg(mode);
    }
    return {};
}

// The single list of known proxy types. parseProxyEntry and coreProxyTypeName both read it through
// typeSpec, so a new type needs only a row here, plus a check function if its keys and endpoint do
// not say enough. A row with Needs::nothing and baseFields has only the common keys checked.
const std::vector<TypeSpec>& typeSpecs() {
    // Built on the first call and never changed afterwards, which is why typeSpec may hand out
    // pointers into the vector.
    static const std::vector<TypeSpec> specs = {
        {"ss", "Shadowsocks", Needs::serverPort,
         joined({&baseFields}, {{"cipher", Kind::text, true},
                                {"password", Kind::text, true},
                                {"udp-over-tcp", Kind::boolean},
                                {"udp-over-tcp-version", Kind::integer},
                                {"plugin", Kind::text},
                                {"plugin-opts", Kind::map},
                                {"client-fingerprint", Kind::text}}),
         checkSs},
        {"ssr", "ShadowsocksR", Needs::serverPort,
         joined({&baseFields}, {{"cipher", Kind::text, true},
                                {"password", Kind::text, true},
                                {"obfs", Kind::text, true},
                                {"protocol", Kind::text, true},
                                {"obfs-param", Kind::text},
                                {"protocol-param", Kind::text}}),
         nullptr},
        {"vmess", "Vmess", Needs::serverPort,
         joined({&baseFields, &tlsFields, &tlsSwitchFields, &transportFields},
                {{"uuid", Kind::text, true},
                 {"alterId", Kind::integer, true},
                 {"cipher", Kind::text, true},
                 {"packet-encoding", Kind::text},
                 {"global-padding", Kind::boolean},
                 {"authenticated-length", Kind::boolean}}),
         checkVmess},
        {"vless", "Vless", Needs::serverPort,
         joined({&baseFields, &tlsFields, &tlsSwitchFields, &transportFields},
                {{"uuid", Kind::text, true},
                 {"flow", Kind::text},
                 {"packet-encoding", Kind::text},
                 {"encryption", Kind::text}}),
         checkVless},
        {"trojan", "Trojan", Needs::serverPort,
         joined({&baseFields, &tlsFields, &transportFields}, {{"password", Kind::text, true},
                                                              {"sni", Kind::text},
                                                              {"ss-opts", Kind::map, false, &ssOptsFields}}),
         checkTrojan},
        {"hysteria", "Hysteria", Needs::serverPorts,
         joined({&baseFields, &quicTlsFields}, {{"ports", Kind::text},
                                                {"up", Kind::text, true},
                                                {"down", Kind::text, true},
                                                {"auth-str", Kind::text},
                                                {"auth", Kind::text},
                                                {"obfs", Kind::text},
                                                {"protocol", Kind::text},
                                                {"obfs-protocol", Kind::text},
                                                {"recv-window-conn", Kind::integer},
                                                {"recv-window", Kind::integer},
                                                {"disable-mtu-discovery", Kind::boolean},
                                                {"fast-open", Kind::boolean},
                                                {"hop-interval", Kind::integer},
                                                {"up-speed", Kind::integer},
                                                {"down-speed", Kind::integer}}),
         checkHysteria},
        {"hysteria2", "Hysteria2", Needs::serverPorts,
         joined({&baseFields, &quicTlsFields}, {{"ports", Kind::text},
                                                {"hop-interval", Kind::text},
                                                {"password", Kind::text},
                                                {"up", Kind::text},
                                                {"down", Kind::text},
                                                {"obfs", Kind::text},
                                                {"obfs-password", Kind::text},
                                                {"obfs-min-packet-size", Kind::integer},
                                                {"obfs-max-packet-size", Kind::integer},
                                                {"cwnd", Kind::integer},
                                                {"udp-mtu", Kind::integer},
                                                {"initial-stream-receive-window", Kind::integer},
                                                {"max-stream-receive-window", Kind::integer},
                                                {"initial-connection-receive-window", Kind::integer},
                                                {"max-connection-receive-window", Kind::integer},
                                                {"realm-opts", Kind::map}}),
         checkHysteria2},
        {"tuic", "Tuic", Needs::serverPort,
         joined({&baseFields, &quicTlsFields}, {{"uuid", Kind::text},
                                                {"password", Kind::text},
                                                {"token", Kind::text},
                                                {"ip", Kind::text},
                                                {"disable-sni", Kind::boolean},
                                                {"udp-relay-mode", Kind::text},
                                                {"congestion-controller", Kind::text},
                                                {"reduce-rtt", Kind::boolean},
                                                {"fast-open", Kind::boolean},
                                                {"request-timeout", Kind::integer},
                                                {"heartbeat-interval", Kind::integer},
                                                {"max-udp-relay-packet-size", Kind::integer},
                                                {"max-open-streams", Kind::integer},
                                                {"udp-over-stream", Kind::boolean},
                                                {"udp-over-stream-version", Kind::integer}}),
         checkTuic},
        {"wireguard", "WireGuard", Needs::wireguard,
         joined({&baseFields}, {{"private-key", Kind::text, true},
                                {"ip", Kind::text},
                                {"ipv6", Kind::text},
                                {"public-key", Kind::text},
                                {"pre-shared-key", Kind::text},
                                {"reserved", Kind::bytes},
                                {"allowed-ips", Kind::list},
                                {"peers", Kind::mapList, false, &peerFields},
                                {"mtu", Kind::integer},
                                {"persistent-keepalive", Kind::integer},
                                {"workers", Kind::integer},
                                {"remote-dns-resolve", Kind::boolean},
                                {"dns", Kind::list},
                                {"amnezia-wg-option", Kind::map}}),
         checkWireguard},
        {"socks5", "Socks5", Needs::serverPort,
         joined({&baseFields}, {{"username", Kind::text},
                                {"password", Kind::text},
                                {"tls", Kind::boolean},
                                {"skip-cert-verify", Kind::boolean},
                                {"fingerprint", Kind::text}}),
         nullptr},
        {"http", "Http", Needs::serverPort,
         joined({&baseFields}, {{"username", Kind::text},
                                {"password", Kind::text},
                                {"tls", Kind::boolean},
                                {"sni", Kind::text},
                                {"skip-cert-verify", Kind::boolean},
                                {"fingerprint", Kind::text},
                                {"headers", Kind::textMap}}),
         nullptr},
        {"snell", "Snell", Needs::serverPort,
         joined({&baseFields}, {{"psk", Kind::text, true},
                                {"version", Kind::integer},
                                {"obfs-opts", Kind::map, false, &snellObfsFields},
                                {"reuse", Kind::boolean}}),
         checkSnell},
        {"anytls", "AnyTLS", Needs::serverPort,
         joined({&baseFields}, {{"password", Kind::text, true},
                                {"sni", Kind::text},
                                {"alpn", Kind::list},
                                {"client-fingerprint", Kind::text},
                                {"skip-cert-verify", Kind::boolean},
                                {"fingerprint", Kind::text},
                                {"idle-session-check-interval", Kind::integer},
                                {"idle-session-timeout", Kind::integer},
                                {"min-idle-session", Kind::integer}}),
         nullptr},
        {"mieru", "Mieru", Needs::serverPortRange,
         joined({&baseFields}, {{"port-range", Kind::text},
                                {"transport", Kind::text},
                                {"username", Kind::text},
                                {"password", Kind::text},
                                {"multiplexing", Kind::text},
                                {"handshake-mode", Kind::text},
                                {"traffic-pattern", Kind::text}}),
         nullptr},
        {"ssh", "Ssh", Needs::serverPort,
         joined({&baseFields}, {{"username", Kind::text},
                                {"password", Kind::text},
                                {"private-key", Kind::text},
                                {"private-key-passphrase", Kind::text},
                                {"host-key", Kind::list},
                                {"host-key-algorithms", Kind::list}}),
         nullptr},
        {"direct", "Direct", Needs::nothing, baseFields, nullptr},
        {"dns", "Dns", Needs::nothing, baseFields, nullptr},
        {"reject", "Reject", Needs::nothing, baseFields, nullptr},
        // Types of newer cores whose keys are not checked here.
        {"masque", "Masque", Needs::nothing, baseFields, nullptr},
        {"sudoku", "Sudoku", Needs::nothing, baseFields, nullptr},
        {"trusttunnel", "TrustTunnel", Needs::nothing, baseFields, nullptr},
        {"shadowquic", "ShadowQuic", Needs::nothing, baseFields, nullptr},
        {"openvpn", "OpenVPN", Needs::nothing, baseFields, nullptr},
        {"tailscale", "Tailscale", Needs::nothing, baseFields, nullptr},
        {"zerotier", "ZeroTier", Needs::nothing, baseFields, nullptr},
        {"rematch", "Rematch", Needs::nothing, baseFields, nullptr},
    };
    return specs;
}

// Matches the word exactly, including case; callers that want to be lenient lower it first. An
// unknown word gives a null pointer, which both callers test before use.
const TypeSpec* typeSpec(const QString& word) {
    for (const TypeSpec& spec : typeSpecs()) {
        if (word == QLatin1String(spec.word))
            return &spec;
    }
    return nullptr;
}

// Checks server and port as far as the type needs them. The order decides the message: a missing
// server is reported before a faulty port list, and that before a missing or invalid port.
QString checkEndpoint(const Block& p, Needs needs) {
    if (needs == Needs::nothing)
        return {};
    // Peers carry their own endpoints, so a non-empty list makes the top-level server and port
    // unnecessary.
    const bool peers = needs == Needs::wireguard && p.find("peers") && !p.find("peers")->empty();
    if (peers)
        return {};
    if (p.text("server").isEmpty())
        return QStringLiteral("key 'server' missing");
    const bool portListed = (needs == Needs::serverPorts && !p.text("ports").isEmpty()) ||
                            (needs == Needs::serverPortRange && !p.text("port-range").isEmpty());
    // Tested even when `port` is present, so a valid port does not hide a malformed list.
    if (needs == Needs::serverPorts && !p.text("ports").isEmpty() && !validPortList(p.text("ports")))
        return QStringLiteral("invalid ports: %1").arg(p.text("ports"));
    // A list replaces only a missing port. hysteria2 with ports "20000-30000" and no port is done
    // here; if it also has port 0, it goes on and is refused below.
    if (portListed && !p.has("port"))
        return {};
    // Asked separately from the range test so that a missing key and a wrong value give different
    // messages.
    if (!p.has("port"))
        return QStringLiteral("key 'port' missing");
    if (!validPort(p.integer("port")))
        return QStringLiteral("invalid port: %1").arg(p.text("port"));
    return {};
}
} // namespace

// Translates a configuration word into the core's name, ignoring case: "ss" and "SS" both give
// "Shadowsocks". An unknown word gives a null string.
QString coreProxyTypeName(const QString& configType) {
    const TypeSpec* spec = typeSpec(configType.toLower());
    return spec ? QString::fromLatin1(spec->coreName) : QString();
}

// Returns an empty string and fills `out` when the entry is accepted; otherwise returns the reason
// and leaves `out` untouched. The entry must be an object before a Block is made from it.
QString parseProxyEntry(const Json& entry, ProxyDef* out) {
    if (!entry.is_object())
        return QStringLiteral("not a map");
    const Block p(entry, Keys::proxy);
    // The base keys are checked on their own first, because the type has to be read before its
    // full table can be chosen.
    if (QString why = check(entry, baseFields, Keys::proxy, Typing::weak); !why.isEmpty())
        return why;
    // Catches a name that is there but empty, which would leave the proxy without anything to
    // refer to it by.
    if (p.text("name").isEmpty())
        return QStringLiteral("key 'name' missing");
    const QString word = p.text("type");
    // The word is not lowered here, so "SS" is refused although coreProxyTypeName would know it.
    const TypeSpec* spec = typeSpec(word);
    if (!spec)
        return QStringLiteral("unsupport proxy type: %1").arg(word);
    // The joined table contains the base keys again, so this pass covers the whole entry and not
    // just what the type adds.
    if (QString why = check(entry, spec->fields, Keys::proxy, Typing::weak); !why.isEmpty())
        return why;
    if (QString why = checkEndpoint(p, spec->needs); !why.isEmpty())
        return why;
    // Runs last, so the extra checks can read their keys knowing that the kinds and the endpoint
    // have been accepted.
    if (spec->extra) {
        if (QString why = spec->extra(p); !why.isEmpty())
            return why;
    }
    // Written only now, after the last check that can refuse. The type is stored under the core's
    // name, so an entry of type "ss" comes out as "Shadowsocks".
    out->name = p.text("name");
    out->type = QString::fromLatin1(spec->coreName);
    out->server = p.text("server");
    out->port = int(p.integer("port"));
    out->udp = p.boolean("udp");
    return {};
}
