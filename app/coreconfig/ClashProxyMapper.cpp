#include "coreconfig/ClashProxyMapper.h"

#include "base/AppLog.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/Yaml.h"

#include <cstring>
#include <set>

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

void copyIfPresent(Json& out, const char* outKey, const Json* v) {
    if (v)
        out[outKey] = *v;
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

// A one-key map, built without the initializer-list detour (it runs once per node).
Json singleEntry(const char* key, Json value) {
    Json m = Json::object();
    m.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
    return m;
}

bool isTrue(const Json* v) {
    return v && v->is_boolean() && v->get<bool>();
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

void mapSs(Json& p, const ProxyNode& node, const Json& o) {
    const std::string cipher = node.cipher.isEmpty() ? "aes-256-gcm" : utf8Text(node.cipher);
    p["cipher"] = cipher;
    std::string password = utf8Text(node.uuid);
    if (cipher.find("2022-blake3") != std::string::npos)
        if (const Json* serverKey = option(o, "serverKey")) {
            const Json* userKey = option(o, "userKey");
            password = text(*serverKey) + ":" + (userKey ? text(*userKey) : utf8Text(node.uuid));
        }
    p["password"] = std::move(password);
    const Json* obfs = option(o, "obfs");
    const Json* plugin = option(o, "plugin");
    const Json* network = option(o, "network");
    const Json* networkHost = option(o, "network-host");
    if ((obfs && text(*obfs) == "http") || (plugin && text(*plugin) == "obfs")) {
        Json opts = Json::object();
        const Json* mode = option(o, "obfs-mode");
        const Json* host = option(o, "obfs-host");
        opts["mode"] = mode ? *mode : Json("http");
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
    }
}

void mapVmess(Json& p, const ProxyNode& node, const Json& o) {
    p["uuid"] = utf8Text(node.uuid);
    const Json* alterId = option(o, "alterId");
    p["alterId"] = alterId ? *alterId : Json(0);
    p["cipher"] = node.cipher.isEmpty() ? "auto" : utf8Text(node.cipher);
    const Json* tls = option(o, "tls");
    if (tls && ((tls->is_boolean() && tls->get<bool>()) || (tls->is_number() && tls->get<double>() == 1))) {
        p["tls"] = true;
        copyIfPresent(p, "servername", firstOption(o, {"sni", "servername"}));
        copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    }
    const Json* network = option(o, "network");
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
    for (const char* k : {"ws-opts", "grpc-opts", "h2-opts", "http-opts"})
        if (auto m = optionMap(o, k))
            source[k] = std::move(*m);
    ClashProxyMapper::applyTransportOptions(p, source);
}

void mapVless(Json& p, const ProxyNode& node, const Json& o) {
    p["uuid"] = utf8Text(node.uuid);
    if (const Json* enc = option(o, "encryption")) {
        const std::string e = text(*enc);
        if (!e.empty() && e != "none")
            p["encryption"] = e;
    }
    const Json* security = option(o, "security");
    const std::string sec = security ? text(*security) : std::string();
    const auto realityOpts = optionMap(o, "reality-opts");
    if (sec == "tls" || sec == "reality" || isTrue(option(o, "tls")) || realityOpts)
        p["tls"] = true;
    copyIfPresent(p, "servername", firstOption(o, {"sni", "servername"}));
    copyIfPresent(p, "client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    if (const Json* flow = option(o, "flow"); flow && !text(*flow).empty())
        p["flow"] = *flow;
    if (const Json* alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    Json reality = Json::object();
    if (sec == "reality") {
        copyIfPresent(reality, "public-key", option(o, "pbk"));
        copyIfPresent(reality, "short-id", option(o, "sid"));
    }
    if (reality.empty() && realityOpts)
        reality = *realityOpts;
    if (!reality.empty())
        p["reality-opts"] = std::move(reality);
    ClashProxyMapper::applyTransportOptions(p, o);
}

void mapTrojan(Json& p, const ProxyNode& node, const Json& o) {
    p["password"] = utf8Text(node.uuid);
    copyIfPresent(p, "sni", firstOption(o, {"sni", "servername"}));
    copyIfPresent(p, "client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    if (const Json* alpn = option(o, "alpn"))
        p["alpn"] = splitAlpn(*alpn, false);
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    ClashProxyMapper::applyTransportOptions(p, o);
}

void mapHysteria(Json& p, const ProxyNode& node, const Json& o) {
    p["auth-str"] = utf8Text(node.uuid);
    for (const char* k : {"protocol", "up", "down", "sni", "skip-cert-verify", "obfs", "obfs-password"})
        copyIfPresent(p, k, option(o, k));
    copyIfPresent(p, "ports", option(o, "mport"));
}

void mapHysteria2(Json& p, const ProxyNode& node, const Json& o) {
    p["password"] = utf8Text(node.uuid);
    for (const char* k : {"sni", "skip-cert-verify", "obfs", "obfs-password"})
        copyIfPresent(p, k, option(o, k));
    copyIfPresent(p, "ports", option(o, "mport"));
}

void mapTuic(Json& p, const ProxyNode& node, const Json& o) {
    p["uuid"] = utf8Text(node.uuid);
    const Json* password = option(o, "password");
    p["password"] = password ? *password : Json(utf8Text(node.uuid));
    copyIfPresent(p, "sni", option(o, "sni"));
    if (const Json* alpn = option(o, "alpn"))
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

void mapAnytls(Json& p, const ProxyNode& node, const Json& o) {
    p["password"] = utf8Text(node.uuid);
    copyIfPresent(p, "sni", option(o, "sni"));
    copyIfPresent(p, "client-fingerprint", firstOption(o, {"fp", "client-fingerprint"}));
    copyIfPresent(p, "skip-cert-verify", option(o, "skip-cert-verify"));
    if (const Json* tfo = option(o, "tfo")) {
        if ((tfo->is_number() && tfo->get<double>() == 1) ||
            (tfo->is_string() && tfo->get<std::string>() == "1") || isTrue(tfo))
            p["tfo"] = true;
    }
    if (const Json* alpn = option(o, "alpn")) {
        if (alpn->is_string() && !alpn->get<std::string>().empty())
            p["alpn"] = splitAlpn(*alpn, true);
        else if (alpn->is_array() && !alpn->empty())
            p["alpn"] = *alpn;
    }
}

const std::set<std::string>& credentialKeys() {
    static const std::set<std::string> keys = {"password",       "uuid",          "auth",
                                               "auth-str",       "obfs-password", "private-key",
                                               "pre-shared-key", "psk",           "token"};
    return keys;
}

} // namespace

namespace ClashProxyMapper {

void applyTransportOptions(Json& p, const Json& source) {
    const Json* net = firstOption(source, {"network", "type"});
    if (!net)
        return;
    const std::string n = text(*net);
    if (n == "tcp" || n == "none")
        return;
    p["network"] = n;
    const Json* host = option(source, "host");
    const Json* path = option(source, "path");
    // Options already in the core's form (Clash YAML entries) are taken when the link form gave none.
    auto given = [&source](const char* key) -> std::optional<Json> { return optionMap(source, key); };
    if (n == "ws") {
        Json ws = Json::object();
        if (path)
            ws["path"] = text(*path);
        if (host)
            ws["headers"] = singleEntry("Host", text(*host));
        if (ws.empty())
            if (auto g = given("ws-opts"))
                ws = *g;
        if (!ws.empty())
            p["ws-opts"] = std::move(ws);
    } else if (n == "grpc") {
        const Json* name = option(source, "serviceName");
        if (!name)
            name = path;
        if (name)
            p["grpc-opts"] = singleEntry("grpc-service-name", text(*name));
        else if (auto g = given("grpc-opts"))
            p["grpc-opts"] = *g;
    } else if (n == "h2") {
        Json h2 = Json::object();
        if (host)
            h2["host"] = text(*host);
        if (path)
            h2["path"] = text(*path);
        if (h2.empty())
            if (auto g = given("h2-opts"))
                h2 = *g;
        if (!h2.empty())
            p["h2-opts"] = std::move(h2);
    } else if (n == "http") {
        Json http = Json::object();
        if (path)
            http["path"] = Json::array({text(*path)});
        if (host)
            http["headers"] = singleEntry("Host", Json::array({text(*host)}));
        if (http.empty())
            if (auto g = given("http-opts"))
                http = *g;
        if (!http.empty())
            p["http-opts"] = std::move(http);
    }
}

Json toClashProxy(const ProxyNode& node) {
    const std::string type = utf8Text(node.type.toLower());
    const Json& o = node.additionalParams;
    Json p = Json::object();
    // Room for every key a mapping writes, so the map is not re-allocated key by key.
    p.get_ref<Json::object_t&>().reserve(20);
    p["name"] = utf8Text(node.name);
    p["type"] = "ss";
    p["server"] = utf8Text(node.server);
    p["port"] = node.port;
    if (type == "ss" || type == "shadowsocks") {
        mapSs(p, node, o);
    } else if (type == "vmess") {
        p["type"] = "vmess";
        mapVmess(p, node, o);
    } else if (type == "vless") {
        p["type"] = "vless";
        mapVless(p, node, o);
    } else if (type == "trojan") {
        p["type"] = "trojan";
        mapTrojan(p, node, o);
    } else if (type == "hysteria") {
        p["type"] = "hysteria";
        mapHysteria(p, node, o);
    } else if (type == "hysteria2" || type == "hy2") {
        p["type"] = "hysteria2";
        mapHysteria2(p, node, o);
    } else if (type == "tuic") {
        p["type"] = "tuic";
        mapTuic(p, node, o);
    } else if (type == "anytls") {
        p["type"] = "anytls";
        mapAnytls(p, node, o);
    } else {
        appLog(QStringLiteral("[ClashConfigService] 未知协议类型: ") + QString::fromStdString(type));
        mapSs(p, node, o);
    }
    p["udp"] = true;
    return p;
}

bool isCredentialKey(const std::string& key) {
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
