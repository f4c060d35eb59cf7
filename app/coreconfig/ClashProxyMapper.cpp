#include "coreconfig/ClashProxyMapper.h"

#include "base/AppLog.h"
#include "coreconfig/ConfigLog.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/Yaml.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace {

const Json* option(const Json& opts, const char* key) {
    if (!opts.is_object())
        return nullptr;
    // A dozen look-ups a node over a small map: compare lengths before texts.
    const size_t length = std::strlen(key);
    for (const auto& [k, v] : opts.get_ref<const Json::object_t&>())
        if (k.size() == length && std::memcmp(k.data(), key, length) == 0)
            return v.is_null() ? nullptr : &v;
    return nullptr;
}

// The first present option among the given names.
const Json* firstOption(const Json& opts, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (const Json* v = option(opts, k))
            return v;
    return nullptr;
}

std::string text(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

// A node option as the mappings read it, used like a pointer to a map's value: false for a
// missing or null option.
class Opt {
public:
    explicit Opt(NodeOptions::Value v) : m_v(v.is_null() ? NodeOptions::Value() : v) {}
    explicit operator bool() const { return m_v.exists(); }
    const NodeOptions::Value& operator*() const { return m_v; }
    const NodeOptions::Value* operator->() const { return &m_v; }

private:
    NodeOptions::Value m_v;
};

Opt option(const NodeOptions& opts, const char* key) {
    return Opt(opts.find(key));
}

Opt firstOption(const NodeOptions& opts, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (Opt v = option(opts, k))
            return v;
    return Opt(NodeOptions::Value());
}

std::string text(const NodeOptions::Value& v) {
    if (v.is_string())
        return std::string(v.text());
    return v.dump();
}

void copyIfPresent(Json& out, const char* outKey, const Opt& v) {
    if (v)
        out[outKey] = v->toJson();
}

Json splitAlpn(const Json& v, bool trimParts) {
    if (v.is_array())
        return v;
    Json list = Json::array();
    const QStringList parts = QString::fromStdString(text(v)).split(QLatin1Char(','));
    for (const auto& p : parts)
        list.push_back((trimParts ? p.trimmed() : p).toStdString());
    return list;
}

bool isTrue(const Opt& v) {
    return v && v->isTrue();
}

// A nested option map as the parser may keep it: a map, or its text in YAML flow form.
std::optional<Json> optionMap(const Json& opts, const char* key) {
    const Json* v = option(opts, key);
    if (!v)
        return std::nullopt;
    if (v->is_object())
        return *v;
    if (v->is_string()) {
        try {
            Json parsed = Yaml::parse(v->get<std::string>());
            if (parsed.is_object())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<Json> optionMap(const NodeOptions& opts, const char* key) {
    const Opt v = option(opts, key);
    if (!v)
        return std::nullopt;
    if (v->is_object())
        return v->toJson();
    if (v->is_string()) {
        try {
            Json parsed = Yaml::parse(std::string(v->text()));
            if (parsed.is_object())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

template <typename Source> void applyTransport(Json& p, const Source& source);

// A node the core cannot run: left out of the configuration, since one such entry would make the
// core refuse the whole file (or the node could never connect).
struct NotRunnable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Port hopping ranges as the core reads them: "a" or "a-b" parts joined by ',' or '/', at most 28
// of them, every port in 1..65535. One port outside that range costs the whole configuration.
bool isPortList(const Json& v) {
    if (v.is_number_integer())
        return isPortInRange(v.get<long long>());
    if (!v.is_string())
        return false;
    const QString list = QString::fromStdString(v.get<std::string>());
    if (list.trimmed().isEmpty())
        return true; // no hopping: the core dials `port`
    const QStringList parts = list.split(QRegularExpression(QStringLiteral("[/,]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 28)
        return false;
    const auto port = [](const QString& t, long long* out) {
        const QString digits = t.trimmed();
        bool ok = !digits.isEmpty() && digits.size() <= 5 &&
                  std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        *out = ok ? digits.toLongLong() : 0;
        return ok && isPortInRange(*out);
    };
    for (const QString& part : parts) {
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        long long low = 0, high = 0;
        if (dash < 0 ? !port(part, &low)
                     : !port(part.left(dash), &low) || !port(part.mid(dash + 1), &high) || high < low)
            return false;
    }
    return true;
}

void requirePortList(const Json& proxy) {
    if (const Json* ports = option(proxy, "ports"); ports && !isPortList(*ports))
        throw NotRunnable("ports " + text(*ports));
}

// A text of decimal digits as an integer (the core reads such options as numbers).
Json digitsAsNumber(const Json& v) {
    if (!v.is_string())
        return v;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return v;
    return Json(std::stoll(s));
}

// A comma-separated text as a list of its non-empty trimmed parts; a list stays as it is.
Json textList(const Json& v) {
    if (v.is_array())
        return v;
    Json list = Json::array();
    for (const auto& part : QString::fromStdString(text(v)).split(QLatin1Char(',')))
        if (const QString t = part.trimmed(); !t.isEmpty())
            list.push_back(t.toStdString());
    return list;
}

// Bandwidth: a bare number is Mbps and goes to the core as an integer; "30 Mbps" stays a text.
Json bandwidth(const Json& v) {
    return digitsAsNumber(v);
}

// The transports each protocol has in the core (besides plain TCP); "httpupgrade" is written as
// ws with the upgrade switch.
template <typename Ptr>
void requireTransport(const Ptr& network, std::initializer_list<const char*> supported) {
    if (!network)
        return;
    const std::string n = text(*network);
    if (n.empty() || n == "tcp" || n == "none" || n == "raw" || n == "httpupgrade")
        return;
    for (const char* s : supported)
        if (n == s)
            return;
    throw NotRunnable("transport " + n);
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The ciphers the core has; any other makes it refuse the whole configuration.
bool coreHasSsCipher(const std::string& lower) {
    static const std::set<std::string> kCiphers = [] {
        std::set<std::string> all = {"aes-128-gcm-siv", "aes-256-gcm-siv",    "chacha20-ietf", "chacha20",
                                     "xchacha20",       "rabbit128-poly1305", "aegis-128l",    "aegis-256",
                                     "aez-384",         "deoxys-ii-256-128",  "rc4-md5",       "none"};
        for (const char* bits : {"128", "192", "256"}) {
            for (const char* mode : {"ctr", "cfb", "gcm", "ccm"})
                all.insert(std::string("aes-") + bits + "-" + mode);
            all.insert(std::string("lea-") + bits + "-gcm");
        }
        for (const char* x : {"", "x"})
            for (const char* rounds : {"20", "8"})
                all.insert(std::string(x) + "chacha" + rounds + "-ietf-poly1305");
        for (const char* aead : {"aes-128-gcm", "aes-256-gcm", "chacha20-poly1305", "chacha8-poly1305",
                                 "aes-128-ccm", "aes-256-ccm"})
            all.insert(std::string("2022-blake3-") + aead);
        return all;
    }();
    return kCiphers.count(lower) > 0;
}

// A 2022 password: standard Base64 keys joined by ':', each of the cipher's key length (16 bytes
// for the AES-128 ones, 32 otherwise); only the AES ciphers take more than one key.
void requireSs2022Keys(const std::string& lower, const std::string& password) {
    const QString cipher = QString::fromStdString(lower);
    const int need = cipher.contains(QLatin1String("aes-128")) ? 16 : 32;
    const QStringList keys = QString::fromStdString(password).split(QLatin1Char(':'));
    if (keys.size() > 1 && cipher.contains(QLatin1String("chacha")))
        throw NotRunnable(lower + " with several keys");
    for (const QString& key : keys) {
        const auto decoded =
            QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || key.isEmpty())
            throw NotRunnable(lower + " key is not Base64");
        if (decoded.decoded.size() != need)
            throw NotRunnable(lower + " key of " + std::to_string(decoded.decoded.size()) + " bytes, not " +
                              std::to_string(need));
    }
}

// A node's cipher, checked against the core's.
std::string ssCipher(const ProxyNode& node) {
    std::string cipher = node.cipher.isEmpty() ? "aes-256-gcm" : utf8Text(node.cipher);
    if (!coreHasSsCipher(lowerAscii(cipher)))
        throw NotRunnable("cipher " + cipher);
    return cipher;
}

// The password of a node with that cipher: a 2022 cipher's server and user keys joined, checked.
std::string ssPassword(const std::string& cipher, const ProxyNode& node, const NodeOptions& o) {
    std::string password = utf8Text(node.uuid);
    if (cipher.find("2022-blake3") != std::string::npos)
        if (const auto serverKey = option(o, "serverKey")) {
            const auto userKey = option(o, "userKey");
            password = text(*serverKey) + ":" + (userKey ? text(*userKey) : utf8Text(node.uuid));
        }
    if (const std::string lower = lowerAscii(cipher); lower.rfind("2022-blake3-", 0) == 0)
        requireSs2022Keys(lower, password);
    return password;
}

void mapSs(Json& p, const ProxyNode& node, const NodeOptions& o) {
    const std::string cipher = ssCipher(node);
    p["cipher"] = cipher;
    p["password"] = ssPassword(cipher, node, o);
    if (isTrue(option(o, "udp-over-tcp")))
        p["udp-over-tcp"] = true;
    const auto obfs = option(o, "obfs");
    const auto plugin = option(o, "plugin");
    const std::string pluginName = plugin ? text(*plugin) : std::string();
    const auto network = option(o, "network");
    const auto networkHost = option(o, "network-host");
    if ((obfs && text(*obfs) == "http") || pluginName == "obfs") {
        Json opts = Json::object();
        const auto mode = option(o, "obfs-mode");
        const auto host = option(o, "obfs-host");
        opts["mode"] = mode ? *mode : Json("http");
        if (const std::string m = text(opts["mode"]); m != "http" && m != "tls")
            throw NotRunnable("obfs mode " + m);
        opts["host"] = host ? *host : Json("");
        copyIfPresent(opts, "path", option(o, "obfs-path"));
        p["plugin"] = "obfs";
        p["plugin-opts"] = std::move(opts);
    } else if (network && text(*network) == "http" && networkHost) {
        Json opts = Json::object();
        opts["mode"] = "http";
        opts["host"] = *networkHost;
        copyIfPresent(opts, "path", option(o, "network-path"));
        p["plugin"] = "obfs";
        p["plugin-opts"] = std::move(opts);
    } else if (!pluginName.empty()) {
        Json opts = optionMap(o, "plugin-opts").value_or(Json::object());
        if (pluginName == "v2ray-plugin" || pluginName == "gost-plugin") {
            // The core has only the websocket mode, and refuses an empty one.
            const auto mode = option(opts, "mode");
            const std::string m = mode ? text(*mode) : std::string();
            if (!m.empty() && m != "websocket")
                throw NotRunnable(pluginName + " mode " + m);
            Json ordered = Json::object();
            ordered["mode"] = "websocket";
            for (auto it = opts.begin(); it != opts.end(); ++it)
                if (it.key() != "mode")
                    ordered[it.key()] = *it;
            opts = std::move(ordered);
        } else if (pluginName != "shadow-tls" && pluginName != "restls") {
            throw NotRunnable("ss plugin " + pluginName);
        }
        p["plugin"] = pluginName;
        p["plugin-opts"] = std::move(opts);
        if (pluginName == "shadow-tls" || pluginName == "restls")
            copyIfPresent(p, "client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    }
}

void mapVmess(Json& p, const ProxyNode& node, const NodeOptions& o) {
    p["uuid"] = utf8Text(node.uuid);
    const auto alterId = option(o, "alterId");
    // Share-link bodies write it as text ("aid": "0"); the core reads an integer.
    p["alterId"] = alterId ? digitsAsNumber(*alterId) : Json(0);
    p["cipher"] = node.cipher.isEmpty() ? "auto" : utf8Text(node.cipher);
    const auto tls = option(o, "tls");
    if (tls && (tls->isTrue() || (tls->is_number() && tls->number() == 1))) {
        p["tls"] = true;
        copyIfPresent(p, "servername", firstOption(o, {"sni", "servername"}));
        copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
        if (const auto alpn = option(o, "alpn"); alpn && !textList(*alpn).empty())
            p["alpn"] = textList(*alpn);
        if (const auto fp = firstOption(o, {"fp", "client-fingerprint"}); fp && !text(*fp).empty())
            p["client-fingerprint"] = *fp;
    }
    const auto network = option(o, "network");
    requireTransport(network, {"ws", "http", "h2", "grpc"});
    if (!network || text(*network) == "tcp")
        return;
    Json source = Json::object();
    source.get_ref<Json::object_t&>().reserve(8);
    source["network"] = text(*network);
    copyIfPresent(source, "path", option(o, "ws-path"));
    copyIfPresent(source, "host", option(o, "ws-host"));
    copyIfPresent(source, "path", option(o, "http-path"));
    copyIfPresent(source, "host", option(o, "http-host"));
    copyIfPresent(source, "serviceName", option(o, "grpc-serviceName"));
    copyIfPresent(source, "ed", option(o, "ed"));
    for (const char* k : {"ws-opts", "grpc-opts", "h2-opts", "http-opts"})
        if (auto m = optionMap(o, k))
            source[k] = std::move(*m);
    applyTransport(p, source);
}

// REALITY public keys are unpadded URL-safe Base64; some links carry the standard alphabet, with
// "+" left unescaped (read as a blank from the query).
Json realityKey(const Json& v) {
    std::string key = text(v);
    for (char& c : key)
        c = c == '+' || c == ' ' ? '-' : c == '/' ? '_' : c;
    while (!key.empty() && key.back() == '=')
        key.pop_back();
    return key;
}

void mapVless(Json& p, const ProxyNode& node, const NodeOptions& o) {
    p["uuid"] = utf8Text(node.uuid);
    if (const auto enc = option(o, "encryption")) {
        const std::string e = text(*enc);
        if (!e.empty() && e != "none")
            p["encryption"] = e;
    }
    const auto security = option(o, "security");
    const std::string sec = security ? text(*security) : std::string();
    auto realityOpts = optionMap(o, "reality-opts");
    const bool reality = sec == "reality" || realityOpts;
    if (sec == "tls" || reality || isTrue(option(o, "tls")))
        p["tls"] = true;
    copyIfPresent(p, "servername", firstOption(o, {"sni", "servername"}));
    const auto fp = firstOption(o, {"fp", "client-fingerprint"});
    if (fp && !text(*fp).empty())
        p["client-fingerprint"] = *fp;
    else if (reality)
        p["client-fingerprint"] = "chrome"; // REALITY runs on uTLS and needs a browser hello
    if (const auto flow = option(o, "flow")) {
        // The core knows only the vision flow (with its "-udp443" variant) and refuses any other
        // flow of that length; shorter words such as "none" mean no flow.
        const std::string f = text(*flow);
        if (f.rfind("xtls-rprx-vision", 0) == 0)
            p["flow"] = *flow;
        else if (f.size() >= 16)
            throw NotRunnable("flow " + f);
    }
    if (const auto alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    Json realityMap = Json::object();
    if (sec == "reality") {
        if (const auto pbk = option(o, "pbk"))
            realityMap["public-key"] = realityKey(*pbk);
        copyIfPresent(realityMap, "short-id", option(o, "sid"));
    }
    if (realityMap.empty() && realityOpts) {
        realityMap = std::move(*realityOpts);
        if (const auto it = realityMap.find("public-key"); it != realityMap.end() && it->is_string())
            *it = realityKey(*it);
    }
    if (!realityMap.empty())
        p["reality-opts"] = std::move(realityMap);
    requireTransport(firstOption(o, {"network", "type"}), {"ws", "http", "h2", "grpc", "xhttp"});
    applyTransport(p, o);
}

void mapTrojan(Json& p, const ProxyNode& node, const NodeOptions& o) {
    p["password"] = utf8Text(node.uuid);
    copyIfPresent(p, "sni", firstOption(o, {"sni", "servername"}));
    copyIfPresent(p, "client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    if (const auto alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    requireTransport(firstOption(o, {"network", "type"}), {"ws", "grpc"});
    applyTransport(p, o);
}

// A certificate pin as the core's "fingerprint": the SHA-256 in hex, colons allowed.
template <typename Options> std::optional<Json> certificatePin(const Options& o) {
    const auto pin = firstOption(o, {"pinSHA256", "fingerprint"});
    if (!pin || text(*pin).empty())
        return std::nullopt;
    std::string hex;
    for (char c : lowerAscii(text(*pin)))
        if (c != ':')
            hex.push_back(c);
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw NotRunnable("certificate pin is not a SHA-256");
    return Json(hex);
}

void mapHysteria(Json& p, const ProxyNode& node, const NodeOptions& o) {
    p["auth-str"] = utf8Text(node.uuid);
    copyIfPresent(p, "protocol", option(o, "protocol"));
    const auto up = option(o, "up");
    const auto down = option(o, "down");
    if (!up || !down)
        throw NotRunnable("hysteria without up and down bandwidth");
    p["up"] = bandwidth(*up);
    p["down"] = bandwidth(*down);
    copyIfPresent(p, "sni", option(o, "sni"));
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    // The core's "obfs" is the XPlus obfuscation password; links name the method ("xplus") in
    // "obfs" and give the password as "obfsParam".
    if (const auto password = option(o, "obfs-password"))
        p["obfs"] = *password;
    else if (const auto obfs = option(o, "obfs"); obfs && text(*obfs) != "xplus")
        p["obfs"] = *obfs;
    if (const auto alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    if (auto pin = certificatePin(o))
        p["fingerprint"] = std::move(*pin);
    copyIfPresent(p, "ports", option(o, "mport"));
}

void mapHysteria2(Json& p, const ProxyNode& node, const NodeOptions& o) {
    p["password"] = utf8Text(node.uuid);
    copyIfPresent(p, "sni", option(o, "sni"));
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    if (const auto obfs = option(o, "obfs"); obfs && !text(*obfs).empty()) {
        const std::string kind = text(*obfs);
        if (kind != "salamander" && kind != "gecko")
            throw NotRunnable("obfs " + kind);
        const auto password = option(o, "obfs-password");
        if (!password || text(*password).empty())
            throw NotRunnable("obfs without obfs-password");
        p["obfs"] = *obfs;
        p["obfs-password"] = *password;
    }
    if (auto pin = certificatePin(o))
        p["fingerprint"] = std::move(*pin);
    if (const auto alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    if (const auto up = option(o, "up"))
        p["up"] = bandwidth(*up);
    if (const auto down = option(o, "down"))
        p["down"] = bandwidth(*down);
    copyIfPresent(p, "ports", option(o, "mport"));
}

void mapTuic(Json& p, const ProxyNode& node, const NodeOptions& o) {
    // Version 4 authenticates with a token alone; version 5 with uuid and password.
    if (const auto token = option(o, "token")) {
        p["token"] = *token;
    } else {
        p["uuid"] = utf8Text(node.uuid);
        const auto password = option(o, "password");
        p["password"] = password ? *password : Json(utf8Text(node.uuid));
    }
    copyIfPresent(p, "sni", option(o, "sni"));
    if (const auto alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    copyIfPresent(p, "udp-relay-mode", firstOption(o, {"udp_relay_mode", "udp-relay-mode"}));
    copyIfPresent(p, "congestion-controller", firstOption(o, {"congestion_control", "congestion-control"}));
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    if (isTrue(option(o, "disable_sni")) || isTrue(option(o, "disable-sni")))
        p["disable-sni"] = true;
    if (isTrue(option(o, "reduce_rtt")) || isTrue(option(o, "reduce-rtt")) ||
        isTrue(option(o, "zero_rtt_handshake")))
        p["reduce-rtt"] = true;
}

void mapAnytls(Json& p, const ProxyNode& node, const NodeOptions& o) {
    p["password"] = utf8Text(node.uuid);
    copyIfPresent(p, "sni", option(o, "sni"));
    copyIfPresent(p, "client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    if (const auto tfo = option(o, "tfo")) {
        if ((tfo->is_number() && tfo->number() == 1) || (tfo->is_string() && tfo->text() == "1") ||
            isTrue(tfo))
            p["tfo"] = true;
    }
    if (const auto alpn = option(o, "alpn")) {
        if (alpn->is_string() && !alpn->text().empty())
            p["alpn"] = splitAlpn(*alpn, true);
        else if (alpn->is_array() && !alpn->empty())
            p["alpn"] = *alpn;
    }
}

// socks5 and http proxies from share links ("socks://", "http(s)://").
void mapPlainProxy(Json& p, const ProxyNode& node, const NodeOptions& o, bool http) {
    if (const auto user = option(o, "username"); user && !text(*user).empty())
        p["username"] = *user;
    if (!node.uuid.isEmpty())
        p["password"] = utf8Text(node.uuid);
    if (isTrue(option(o, "tls"))) {
        p["tls"] = true;
        if (http)
            copyIfPresent(p, "sni", option(o, "sni"));
        copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    }
}

// The core's proxy type words (besides the share-link protocols, which are mapped).
bool isCoreProxyType(const std::string& type) {
    for (const char* t : {"ss", "ssr", "vmess", "vless", "trojan", "hysteria", "hysteria2", "tuic",
                          "wireguard", "socks5", "http", "snell", "anytls", "mieru", "ssh", "direct", "dns"})
        if (type == t)
            return true;
    return false;
}

// A Clash YAML entry kept whole, with the node's own name, server and port.
Json keptEntry(const ProxyNode& node, const Json& entry) {
    const std::string type = lowerAscii(entry.contains("type") ? text(entry["type"]) : std::string());
    if (!isCoreProxyType(type))
        throw NotRunnable("protocol " + type);
    Json p = Json::object();
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!it->is_null())
            p[it.key()] = *it;
    p["name"] = utf8Text(node.name);
    p["type"] = type;
    p["server"] = utf8Text(node.server);
    p["port"] = node.port;
    return p;
}

const std::set<std::string>& credentialKeys() {
    static const std::set<std::string> keys = {"password",       "uuid",          "auth",
                                               "auth-str",       "obfs-password", "private-key",
                                               "pre-shared-key", "psk",           "token"};
    return keys;
}

// Over a map or a node's options.
template <typename Source> void applyTransport(Json& p, const Source& source) {
    const auto net = firstOption(source, {"network", "type"});
    if (!net)
        return;
    std::string n = text(*net);
    if (n.empty() || n == "tcp" || n == "none" || n == "raw")
        return;
    // xray's HTTPUpgrade is the core's ws transport with the upgrade switch.
    const bool upgrade = n == "httpupgrade";
    if (upgrade)
        n = "ws";
    p["network"] = n;
    const auto host = option(source, "host");
    const auto path = option(source, "path");
    // Options already in the core's form (Clash YAML entries) are kept; link options fill the
    // keys they lack.
    auto given = [&source](const char* key) { return optionMap(source, key).value_or(Json::object()); };
    auto fill = [](Json& opts, const char* key, Json value) {
        if (!opts.contains(key))
            opts[key] = std::move(value);
    };
    if (n == "ws") {
        Json ws = given("ws-opts");
        if (path)
            fill(ws, "path", text(*path));
        if (host) {
            if (!ws.contains("headers") || !ws["headers"].is_object())
                ws["headers"] = Json::object();
            fill(ws["headers"], "Host", text(*host));
        }
        if (upgrade) {
            ws["v2ray-http-upgrade"] = true;
            if (option(source, "ed") || (path && text(*path).find("ed=") != std::string::npos))
                ws["v2ray-http-upgrade-fast-open"] = true;
        }
        if (!ws.empty())
            p["ws-opts"] = std::move(ws);
    } else if (n == "grpc") {
        Json grpc = given("grpc-opts");
        if (const auto name = option(source, "serviceName"))
            fill(grpc, "grpc-service-name", text(*name));
        else if (path)
            fill(grpc, "grpc-service-name", text(*path));
        if (!grpc.empty())
            p["grpc-opts"] = std::move(grpc);
    } else if (n == "h2") {
        Json h2 = given("h2-opts");
        if (host)
            fill(h2, "host", textList(*host));
        if (path)
            fill(h2, "path", text(*path));
        // The core reads a list of hosts; a single text is refused.
        if (h2.contains("host") && !h2["host"].is_array())
            h2["host"] = textList(h2["host"]);
        if (!h2.empty())
            p["h2-opts"] = std::move(h2);
    } else if (n == "http") {
        Json http = given("http-opts");
        if (path)
            fill(http, "path", Json::array({text(*path)}));
        if (host) {
            if (!http.contains("headers") || !http["headers"].is_object())
                http["headers"] = Json::object();
            fill(http["headers"], "Host", textList(*host));
        }
        if (http.contains("path") && !http["path"].is_array())
            http["path"] = Json::array({text(http["path"])});
        if (const auto h = http.find("headers"); h != http.end() && h->is_object())
            for (auto& value : *h)
                if (!value.is_array())
                    value = Json::array({text(value)});
        if (!http.empty())
            p["http-opts"] = std::move(http);
    } else if (n == "xhttp") {
        Json x = given("xhttp-opts");
        if (path)
            fill(x, "path", text(*path));
        if (host)
            fill(x, "host", text(*host));
        if (const auto mode = option(source, "mode"))
            fill(x, "mode", text(*mode));
        if (!x.empty())
            p["xhttp-opts"] = std::move(x);
    }
}

// A form of node the direct writer leaves to the mapped map.
struct NotWrittenDirectly {};

// A proxy entry written straight from the node as `Yaml::appendItem` writes its mapped map: keys
// in the mapping's order, values through the same scalar writer. Keys are the core's plain words.
// With a log line, the entry is also written there as `configlog::proxyMap` writes the map, so a
// logged node costs no map either.
class EntryText {
public:
    EntryText(std::string& out, int indent, std::string* log)
        : m_out(out), m_indent(size_t(indent) + 2), m_log(log) {
        m_out.append(size_t(indent), ' ');
        m_out += "- ";
        if (m_log)
            *m_log += '{';
    }
    // The first key follows the item's dash.
    void first(std::string_view key, std::string_view value) {
        m_out += key;
        scalarText(value);
        if (logKey(key, 0))
            *m_log += value;
    }
    void text(std::string_view key, std::string_view value, size_t depth = 0) {
        put(key, depth);
        scalarText(value);
        if (logKey(key, depth))
            *m_log += value;
    }
    void json(std::string_view key, const Json& value, size_t depth = 0) {
        put(key, depth);
        m_out += ": ";
        Yaml::appendScalarValue(m_out, value);
        m_out += '\n';
        if (logKey(key, depth))
            configlog::appendLogValue(*m_log, value);
    }
    void value(std::string_view key, const NodeOptions::Value& value, size_t depth = 0) {
        if (value.is_string())
            text(key, value.text(), depth);
        else
            json(key, value.toJson(), depth);
    }
    void valueIf(std::string_view key, const Opt& v) {
        if (v)
            value(key, *v);
    }
    void on(std::string_view key) {
        put(key, 0);
        m_out += ": true\n";
        if (logKey(key, 0))
            *m_log += "true";
    }
    // A map value: its keys follow at `depth` + 1.
    void open(std::string_view key, size_t depth = 0) {
        put(key, depth);
        m_out += ":\n";
        if (logKey(key, depth)) {
            *m_log += '{';
            m_logDepth = depth + 1;
            m_logFirst = true;
        } else if (m_log && m_mutedFrom == kNotMuted) {
            // A masked map: its keys stay out of the line.
            m_mutedFrom = depth + 1;
        }
    }
    // A list of scalars.
    void list(std::string_view key, const Json& items) {
        put(key, 0);
        if (logKey(key, 0))
            configlog::appendLogValue(*m_log, items);
        if (items.empty()) {
            m_out += ": []\n";
            return;
        }
        m_out += ":\n";
        for (const Json& item : items) {
            m_out.append(m_indent + 2, ' ');
            m_out += "- ";
            Yaml::appendScalarValue(m_out, item);
            m_out += '\n';
        }
    }
    // Closes the log line's open maps once the last key is written.
    void end() {
        if (!m_log)
            return;
        for (; m_logDepth > 0; --m_logDepth)
            *m_log += '}';
        *m_log += '}';
    }

private:
    static constexpr size_t kNotMuted = size_t(-1);

    void put(std::string_view key, size_t depth) {
        m_out.append(m_indent + 2 * depth, ' ');
        m_out += key;
    }
    void scalarText(std::string_view value) {
        m_out += ": ";
        Yaml::appendScalarText(m_out, value);
        m_out += '\n';
    }
    // Starts a key of the log line, closing the maps it follows; false when its value is not
    // written there (no line, or a credential, which is masked here).
    bool logKey(std::string_view key, size_t depth) {
        if (!m_log)
            return false;
        if (depth >= m_mutedFrom)
            return false;
        m_mutedFrom = kNotMuted;
        for (; m_logDepth > depth; --m_logDepth)
            *m_log += '}';
        if (!m_logFirst)
            *m_log += ", ";
        m_logFirst = false;
        *m_log += key;
        *m_log += ": ";
        if (!ClashProxyMapper::isCredentialKey(key))
            return true;
        *m_log += "[REDACTED]";
        return false;
    }

    std::string& m_out;
    size_t m_indent;
    std::string* m_log;
    size_t m_logDepth = 0;
    size_t m_mutedFrom = kNotMuted;
    bool m_logFirst = true;
};

// The ws and gRPC transports with the host, path and service name the mapping reads; any other
// transport is left to the map.
void writeTransport(EntryText& w, const Opt& network, const Opt& host, const Opt& path, const Opt& service) {
    const std::string n = network ? text(*network) : std::string();
    if (n.empty() || n == "tcp" || n == "none" || n == "raw")
        return;
    if (n != "ws" && n != "grpc")
        throw NotWrittenDirectly{};
    w.text("network", n);
    if (n == "ws") {
        if (!path && !host)
            return;
        w.open("ws-opts");
        if (path)
            w.text("path", text(*path), 1);
        if (host) {
            w.open("headers", 1);
            w.text("Host", text(*host), 2);
        }
    } else if (const Opt name = service ? service : path) {
        w.open("grpc-opts");
        w.text("grpc-service-name", text(*name), 1);
    }
}

void writeLinkTransport(EntryText& w, const NodeOptions& o, const Opt& network) {
    writeTransport(w, network, option(o, "host"), option(o, "path"), option(o, "serviceName"));
}

void writeVmess(EntryText& w, const ProxyNode& node, const NodeOptions& o) {
    w.text("uuid", utf8Text(node.uuid));
    if (const auto alterId = option(o, "alterId"))
        w.json("alterId", digitsAsNumber(alterId->toJson()));
    else
        w.json("alterId", Json(0));
    w.text("cipher", node.cipher.isEmpty() ? std::string("auto") : utf8Text(node.cipher));
    const auto tls = option(o, "tls");
    if (tls && (tls->isTrue() || (tls->is_number() && tls->number() == 1))) {
        w.on("tls");
        w.valueIf("servername", firstOption(o, {"sni", "servername"}));
        w.valueIf("skip-cert-verify", option(o, "skip-cert-verify"));
        if (const auto alpn = option(o, "alpn"))
            if (const Json list = textList(alpn->toJson()); !list.empty())
                w.list("alpn", list);
        if (const auto fp = firstOption(o, {"fp", "client-fingerprint"}); fp && !text(*fp).empty())
            w.value("client-fingerprint", *fp);
    }
    const auto network = option(o, "network");
    requireTransport(network, {"ws", "http", "h2", "grpc"});
    if (!network || text(*network) == "tcp")
        return;
    // The link's own names: a "http-" option stands before its "ws-" one.
    const auto either = [&o](const char* first, const char* second) {
        const Opt v = option(o, first);
        return v ? v : option(o, second);
    };
    writeTransport(w, network, either("http-host", "ws-host"), either("http-path", "ws-path"),
                   option(o, "grpc-serviceName"));
}

void writeVless(EntryText& w, const ProxyNode& node, const NodeOptions& o) {
    w.text("uuid", utf8Text(node.uuid));
    if (const auto enc = option(o, "encryption"))
        if (const std::string e = text(*enc); !e.empty() && e != "none")
            w.text("encryption", e);
    const auto security = option(o, "security");
    const bool reality = security && text(*security) == "reality";
    if (reality || (security && text(*security) == "tls") || isTrue(option(o, "tls")))
        w.on("tls");
    w.valueIf("servername", firstOption(o, {"sni", "servername"}));
    if (const auto fp = firstOption(o, {"fp", "client-fingerprint"}); fp && !text(*fp).empty())
        w.value("client-fingerprint", *fp);
    else if (reality)
        w.text("client-fingerprint", "chrome");
    if (const auto flow = option(o, "flow")) {
        if (const std::string f = text(*flow); f.rfind("xtls-rprx-vision", 0) == 0)
            w.value("flow", *flow);
        else if (f.size() >= 16)
            throw NotRunnable("flow " + f);
    }
    if (const auto alpn = option(o, "alpn"))
        w.list("alpn", splitAlpn(alpn->toJson(), false));
    w.valueIf("skip-cert-verify", option(o, "skip-cert-verify"));
    const auto pbk = option(o, "pbk");
    const auto sid = option(o, "sid");
    if (reality && (pbk || sid)) {
        w.open("reality-opts");
        if (pbk)
            w.json("public-key", realityKey(pbk->toJson()), 1);
        if (sid)
            w.value("short-id", *sid, 1);
    }
    const auto network = firstOption(o, {"network", "type"});
    requireTransport(network, {"ws", "http", "h2", "grpc", "xhttp"});
    writeLinkTransport(w, o, network);
}

void writeTrojan(EntryText& w, const ProxyNode& node, const NodeOptions& o) {
    w.text("password", utf8Text(node.uuid));
    w.valueIf("sni", firstOption(o, {"sni", "servername"}));
    w.valueIf("client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    if (const auto alpn = option(o, "alpn"))
        w.list("alpn", splitAlpn(alpn->toJson(), false));
    w.valueIf("skip-cert-verify", option(o, "skip-cert-verify"));
    const auto network = firstOption(o, {"network", "type"});
    requireTransport(network, {"ws", "grpc"});
    writeLinkTransport(w, o, network);
}

void writeSs(EntryText& w, const ProxyNode& node, const NodeOptions& o) {
    // Plugins and obfuscation are left to the map.
    const auto obfs = option(o, "obfs");
    const auto network = option(o, "network");
    if (option(o, "plugin") || (obfs && text(*obfs) == "http") ||
        (network && text(*network) == "http" && option(o, "network-host")))
        throw NotWrittenDirectly{};
    const std::string cipher = ssCipher(node);
    w.text("cipher", cipher);
    w.text("password", ssPassword(cipher, node, o));
    if (isTrue(option(o, "udp-over-tcp")))
        w.on("udp-over-tcp");
}

void writeHysteria2(EntryText& w, const ProxyNode& node, const NodeOptions& o) {
    // Port hopping is checked on the map.
    if (option(o, "mport"))
        throw NotWrittenDirectly{};
    w.text("password", utf8Text(node.uuid));
    w.valueIf("sni", option(o, "sni"));
    w.valueIf("skip-cert-verify", option(o, "skip-cert-verify"));
    if (const auto obfs = option(o, "obfs"); obfs && !text(*obfs).empty()) {
        const std::string kind = text(*obfs);
        const auto password = option(o, "obfs-password");
        if ((kind != "salamander" && kind != "gecko") || !password || text(*password).empty())
            throw NotRunnable("obfs " + kind);
        w.value("obfs", *obfs);
        w.value("obfs-password", *password);
    }
    if (const auto pin = certificatePin(o))
        w.json("fingerprint", *pin);
    if (const auto alpn = option(o, "alpn"))
        w.list("alpn", splitAlpn(alpn->toJson(), false));
    if (const auto up = option(o, "up"))
        w.json("up", bandwidth(up->toJson()));
    if (const auto down = option(o, "down"))
        w.json("down", bandwidth(down->toJson()));
}

// Options the direct writer reads as the map does: no map or list value (a core entry, a
// transport's own options, a list of protocols), and no text the mapping would read as a map.
bool directlyWritable(const NodeOptions& o) {
    bool plain = true;
    o.forEach([&plain](std::string_view key, NodeOptions::Value v) {
        constexpr std::string_view opts = "-opts";
        if (v.is_structured() || v.kind() == NodeOptions::Kind::binary ||
            (!v.is_null() && key.size() >= opts.size() && key.substr(key.size() - opts.size()) == opts))
            plain = false;
    });
    return plain;
}

using EntryWrite = void (*)(EntryText&, const ProxyNode&, const NodeOptions&);

// The core's type word and the writer of a node type written directly.
std::optional<std::pair<std::string_view, EntryWrite>> directWriterOf(const std::string& type) {
    if (type == "vmess")
        return std::pair{std::string_view("vmess"), &writeVmess};
    if (type == "vless")
        return std::pair{std::string_view("vless"), &writeVless};
    if (type == "trojan")
        return std::pair{std::string_view("trojan"), &writeTrojan};
    if (type == "ss" || type == "shadowsocks")
        return std::pair{std::string_view("ss"), &writeSs};
    if (type == "hysteria2" || type == "hy2")
        return std::pair{std::string_view("hysteria2"), &writeHysteria2};
    return std::nullopt;
}

} // namespace

namespace ClashProxyMapper {

void applyTransportOptions(Json& proxy, const Json& source) {
    applyTransport(proxy, source);
}

std::optional<Json> toClashProxy(const ProxyNode& node) {
    const std::string type = utf8Text(node.type.toLower());
    const NodeOptions& o = node.additionalParams;
    try {
        if (!isPortInRange(node.port))
            throw NotRunnable("port " + std::to_string(node.port));
        if (const auto entry = option(o, kCoreEntryOption); entry && entry->is_object()) {
            Json p = keptEntry(node, entry->toJson());
            requirePortList(p);
            return p;
        }
        Json p = Json::object();
        // Room for every key a mapping writes, so the map is not re-allocated key by key.
        p.get_ref<Json::object_t&>().reserve(20);
        p["name"] = utf8Text(node.name);
        p["type"] = type;
        p["server"] = utf8Text(node.server);
        p["port"] = node.port;
        if (type == "ss" || type == "shadowsocks") {
            p["type"] = "ss";
            mapSs(p, node, o);
        } else if (type == "vmess") {
            mapVmess(p, node, o);
        } else if (type == "vless") {
            mapVless(p, node, o);
        } else if (type == "trojan") {
            mapTrojan(p, node, o);
        } else if (type == "hysteria") {
            mapHysteria(p, node, o);
        } else if (type == "hysteria2" || type == "hy2") {
            p["type"] = "hysteria2";
            mapHysteria2(p, node, o);
        } else if (type == "tuic") {
            mapTuic(p, node, o);
        } else if (type == "anytls") {
            mapAnytls(p, node, o);
        } else if (type == "socks5" || type == "http") {
            mapPlainProxy(p, node, o, type == "http");
        } else {
            throw NotRunnable("protocol " + type);
        }
        p["udp"] = true;
        requirePortList(p);
        return p;
    } catch (const NotRunnable& e) {
        appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过核心无法运行的节点: %1 (%2)")
                   .arg(node.name, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

std::optional<std::string> writeEntry(std::string& out, const ProxyNode& node, int indent,
                                      std::string* logLine) {
    const NodeOptions& o = node.additionalParams;
    const auto writer = directWriterOf(utf8Text(node.type.toLower()));
    if (!writer || !isPortInRange(node.port) || !directlyWritable(o))
        return std::nullopt;
    const size_t start = out.size();
    const size_t logStart = logLine ? logLine->size() : 0;
    try {
        std::string name = utf8Text(node.name);
        EntryText w(out, indent, logLine);
        w.first("name", name);
        w.text("type", writer->first);
        w.text("server", utf8Text(node.server));
        w.json("port", Json(node.port));
        writer->second(w, node, o);
        w.on("udp");
        w.end();
        return name;
    } catch (const NotWrittenDirectly&) {
    } catch (const NotRunnable&) {
        // The map's path says why the core cannot run it.
    }
    out.resize(start);
    if (logLine)
        logLine->resize(logStart);
    return std::nullopt;
}

void repairEntry(Json& p) {
    if (!p.is_object())
        return;
    if (const auto t = p.find("type"); t != p.end() && t->is_string()) {
        std::string type = lowerAscii(t->get<std::string>());
        if (type == "shadowsocks")
            type = "ss";
        else if (type == "hy2")
            type = "hysteria2";
        *t = type;
    }
    if (const auto n = p.find("network"); n != p.end() && n->is_string() && *n == "httpupgrade") {
        *n = "ws";
        if (!p.contains("ws-opts") || !p["ws-opts"].is_object())
            p["ws-opts"] = Json::object();
        p["ws-opts"]["v2ray-http-upgrade"] = true;
    }
    if (const auto h2 = p.find("h2-opts"); h2 != p.end() && h2->is_object())
        if (const auto host = h2->find("host"); host != h2->end() && !host->is_array())
            *host = textList(*host);
    if (const auto http = p.find("http-opts"); http != p.end() && http->is_object()) {
        if (const auto path = http->find("path"); path != http->end() && !path->is_array())
            *path = Json::array({text(*path)});
        if (const auto h = http->find("headers"); h != http->end() && h->is_object())
            for (auto& value : *h)
                if (!value.is_array())
                    value = Json::array({text(value)});
    }
}

QString entryProblem(const Json& p) {
    if (!p.is_object())
        return {};
    const std::string type = p.contains("type") ? lowerAscii(text(p["type"])) : std::string();
    try {
        if (type == "ss" || type == "shadowsocks") {
            const std::string cipher = p.contains("cipher") ? lowerAscii(text(p["cipher"])) : std::string();
            if (!coreHasSsCipher(cipher))
                throw NotRunnable("cipher " + cipher);
            if (cipher.rfind("2022-blake3-", 0) == 0)
                requireSs2022Keys(cipher, p.contains("password") ? text(p["password"]) : std::string());
        } else if (type == "hysteria" || type == "hysteria2" || type == "hy2") {
            certificatePin(p);
        }
    } catch (const NotRunnable& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

bool isCredentialKey(std::string_view key) {
    // Checked for every key of every logged proxy: a length switch before any text comparison.
    switch (key.size()) {
    case 3:
        return key == "psk";
    case 4:
        return key == "uuid" || key == "auth";
    case 5:
        return key == "token";
    case 8:
        return key == "password" || key == "auth-str";
    case 11:
        return key == "private-key" || key == "plugin-opts";
    case 13:
        return key == "obfs-password";
    case 14:
        return key == "pre-shared-key";
    default:
        return false;
    }
}

Json redactedForLog(const Json& proxy) {
    if (proxy.is_array()) {
        Json out = Json::array();
        for (const auto& item : proxy)
            out.push_back(redactedForLog(item));
        return out;
    }
    if (!proxy.is_object())
        return proxy;
    Json out = Json::object();
    for (auto it = proxy.begin(); it != proxy.end(); ++it) {
        if (credentialKeys().count(it.key()) && !it->is_null())
            out[it.key()] = "[REDACTED]";
        else if (it.key() == "plugin-opts" && it->is_object())
            out[it.key()] = "[REDACTED]";
        else
            out[it.key()] = redactedForLog(*it);
    }
    return out;
}

} // namespace ClashProxyMapper
