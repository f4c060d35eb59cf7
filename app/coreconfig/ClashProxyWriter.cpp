#include "coreconfig/ClashProxyMapper.h"

#include "coreconfig/ConfigLog.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyOptions.h"
#include "coreconfig/Yaml.h"

#include <string_view>

using namespace proxyoptions;

namespace {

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

} // namespace ClashProxyMapper
