#include "coreconfig/ClashProxyMapper.h"

#include "base/AppLog.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyOptions.h"

#include <set>

using namespace proxyoptions;

namespace {

template <typename Source> void applyTransport(Json& p, const Source& source);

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
