#include "subscription/ShareLinks.h"

#include "subscription/ParserText.h"
#include "subscription/ProtocolParser.h"
#include "subscription/VmessBody.h"

#include "base/AppLog.h"
#include "base/Slices.h"
#include "base/TextBlock.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace parsertext;

namespace sharelinks {

namespace {

// The parts of a share link read as a URI. The user-info stays as it is written; the schemes
// percent-decode what they take from it.
struct LinkUri {
    Sv userInfo;
    Sv host;
    int port = 0;
    bool hasPort = false;
    Sv ports; // a multi-port authority ("443,5000-6000") as written; empty otherwise
    Sv path;
    NodeOptionsBuilder query;
    Sv fragment;
};

bool isPortList(Sv text) {
    return !text.empty() && text.find_first_not_of("0123456789,-") == Sv::npos && text.front() >= '0' &&
           text.front() <= '9';
}

// With `multiPort`, the authority may name several ports and ranges; the first one is the port.
LinkUri readUri(Sv line, bool multiPort = false) {
    const size_t schemeEnd = line.find("://");
    if (schemeEnd == Sv::npos || schemeEnd == 0)
        throw std::runtime_error("not a URI");
    Sv rest = line.substr(schemeEnd + 3);
    LinkUri uri;
    if (const size_t hash = rest.find('#'); hash != Sv::npos) {
        uri.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const size_t q = rest.find('?'); q != Sv::npos) {
        formQuery(rest.substr(q + 1), uri.query);
        rest = rest.substr(0, q);
    }
    if (const size_t slash = rest.find('/'); slash != Sv::npos) {
        uri.path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    Sv hostPort = rest;
    if (const size_t at = rest.rfind('@'); at != Sv::npos) {
        uri.userInfo = rest.substr(0, at);
        hostPort = rest.substr(at + 1);
    }
    for (char c : hostPort)
        if (isAsciiSpace(c) || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
            c == '\\' || c == '^' || c == '`')
            throw std::runtime_error("invalid character in host");
    Sv portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == Sv::npos)
            throw std::runtime_error("unterminated IPv6 address");
        uri.host = hostPort.substr(1, close - 1);
        const Sv after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw std::runtime_error("invalid authority");
            portText = after.substr(1);
            hasPort = true;
        }
    } else if (const size_t colon = hostPort.find(':'); colon != Sv::npos) {
        if (hostPort.find(':', colon + 1) != Sv::npos)
            throw std::runtime_error("invalid port");
        uri.host = hostPort.substr(0, colon);
        portText = hostPort.substr(colon + 1);
        hasPort = true;
    } else {
        uri.host = hostPort;
    }
    if (hasPort && !portText.empty()) {
        Sv first = portText;
        if (multiPort && isPortList(portText) && portText.find_first_of(",-") != Sv::npos) {
            first = portText.substr(0, portText.find_first_of(",-"));
            uri.ports = portText;
        }
        if (!parsePort(first, &uri.port) || uri.port > 65535)
            throw std::runtime_error("invalid port");
        uri.hasPort = true;
    }
    return uri;
}

// Protocol keywords are shared texts, so a large list does not hold 10,000 copies of "vless".
const QString& typeText(Sv type) {
    static const std::pair<Sv, QString> names[] = {
        {"ss", QStringLiteral("ss")},
        {"vmess", QStringLiteral("vmess")},
        {"vless", QStringLiteral("vless")},
        {"trojan", QStringLiteral("trojan")},
        {"hysteria", QStringLiteral("hysteria")},
        {"hysteria2", QStringLiteral("hysteria2")},
        {"tuic", QStringLiteral("tuic")},
        {"anytls", QStringLiteral("anytls")},
        {"socks5", QStringLiteral("socks5")},
        {"http", QStringLiteral("http")},
    };
    for (const auto& [name, text] : names)
        if (name == type)
            return text;
    throw std::logic_error("unknown protocol keyword");
}

// The node's position, name, protocol, server and port; the texts are decoded at `texts.build()`,
// so the views (and `nameStorage`) must stay until then.
void uriNode(ProxyNode& node, TextBlock& texts, const LinkUri& uri, int index, Sv type,
             std::string& nameStorage) {
    texts.addNumber(node.id, index);
    if (uri.fragment.empty())
        node.name = ProtocolParser::defaultNodeName(index);
    else
        texts.add(node.name, percentDecoded(uri.fragment, nameStorage));
    node.type = typeText(type);
    texts.add(node.server, uri.host);
    node.port = uri.port;
}

// The node's texts and its options decoded into one block, which is all it frees.
void buildWithOptions(ProxyNode& node, TextBlock& texts, const NodeOptionsBuilder& options) {
    QByteArray bytes;
    const auto fill = [&options](char* out) { return options.encodeInto(out); };
    texts.addBytes(bytes, options.encodedRoom(), fill);
    texts.build();
    node.additionalParams = NodeOptionsBuilder::adopt(std::move(bytes));
}

// Runs one scheme's parser, turning any error into none with the scheme's failure line.
template <typename F> std::optional<ProxyNode> guarded(const char* failure, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        log(QString::fromUtf8(failure) + errorText(e));
    } catch (...) {
        log(QString::fromUtf8(failure) + QStringLiteral("unknown error"));
    }
    return std::nullopt;
}

void peerAsSni(NodeOptionsBuilder& params) {
    if (!params.contains("sni"))
        params.alias("sni", "peer");
}

QString schemeOf(Sv line) {
    // Only the scheme word is logged, never the link. A line that is not a link may hold anything
    // before "://", a credential included: that is logged as "?".
    const Sv scheme = line.substr(0, line.find("://"));
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool word = !scheme.empty() && scheme.size() <= 16 && letter(scheme[0]) &&
                      std::all_of(scheme.begin(), scheme.end(), [&letter](char c) {
                          return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                      });
    return word ? qstr(scheme) : QStringLiteral("?");
}

// A SIP003 plugin value ("name;key=value;flag") as the core's plugin and plugin-opts. Names the
// core has no plugin for keep their options as given; the proxy mapping leaves such nodes out.
void addSsPlugin(NodeOptionsBuilder& p, const QString& value) {
    const QStringList parts = value.split(u';');
    const QString pluginName = parts.front().trimmed();
    Json opts = Json::object();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq < 0)
            opts[utf8(parts[i].trimmed())] = true;
        else
            opts[utf8(parts[i].left(eq).trimmed())] = utf8(parts[i].mid(eq + 1).trimmed());
    }
    auto take = [&opts](Json& to, const char* toKey, const char* fromKey) {
        if (const auto it = opts.find(fromKey); it != opts.end() && it->is_string())
            to[toKey] = *it;
    };
    if (pluginName.contains(QLatin1String("obfs"))) { // obfs-local, simple-obfs
        p.setText("plugin", "obfs");
        for (const auto& [toKey, fromKey] :
             {std::pair{"obfs-mode", "obfs"}, {"obfs-host", "obfs-host"}, {"obfs-path", "obfs-uri"}})
            if (const auto it = opts.find(fromKey); it != opts.end() && it->is_string())
                p.setText(toKey, it->get_ref<const std::string&>());
        return;
    }
    Json core = Json::object();
    if (pluginName == QLatin1String("v2ray-plugin") || pluginName == QLatin1String("gost-plugin")) {
        take(core, "mode", "mode");
        take(core, "host", "host");
        take(core, "path", "path");
        if (opts.contains("tls"))
            core["tls"] = true;
        // The plugin's "mux" is a connection count; 0 turns multiplexing off.
        if (const auto it = opts.find("mux"); it != opts.end())
            core["mux"] = !(it->is_string() && (*it == "0" || *it == "false"));
    } else if (pluginName == QLatin1String("shadow-tls")) {
        take(core, "host", "host");
        take(core, "password", "password");
        if (const auto it = opts.find("version"); it != opts.end() && it->is_string()) {
            bool ok = false;
            const int version = QString::fromStdString(it->get<std::string>()).toInt(&ok);
            if (ok)
                core["version"] = version;
        }
    } else if (pluginName == QLatin1String("restls")) {
        take(core, "host", "host");
        take(core, "password", "password");
        take(core, "version-hint", "version-hint");
        take(core, "restls-script", "restls-script");
    } else {
        core = std::move(opts);
    }
    p.setText("plugin", utf8(pluginName));
    p.setJson("plugin-opts", core);
}

std::optional<ProxyNode> ssLink(Sv line, int index) {
    Sv rest = line.substr(5);
    std::string nameStorage;
    std::optional<Sv> name;
    if (const size_t hash = rest.find('#'); hash != Sv::npos) {
        name = percentDecoded(rest.substr(hash + 1), nameStorage);
        rest = rest.substr(0, hash);
    }
    // Plugin parameters ride in a query after the address ("host:port/?plugin=...").
    NodeOptionsBuilder query;
    const size_t firstAt = rest.find('@');
    if (const size_t q = rest.find('?', firstAt == Sv::npos ? 0 : firstAt); q != Sv::npos) {
        formQuery(rest.substr(q + 1), query);
        rest = rest.substr(0, q);
        if (firstAt == Sv::npos && !rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
    }
    // A host never holds "@", so the last one ends the user part even when a password has one.
    const size_t at = rest.rfind('@');
    std::string decoded, user;
    Sv hostPart;
    if (at == Sv::npos) {
        decoded = decodeBase64Utf8(percentDecode(rest));
        const size_t dAt = decoded.rfind('@');
        if (dAt == std::string::npos)
            return std::nullopt;
        user = decoded.substr(0, dAt);
        hostPart = Sv(decoded).substr(dAt + 1);
    } else {
        // The user part is Base64 of "method:password", or the pair in clear with the password
        // percent-encoded (the usual form for 2022 keys, whose Base64 holds "+", "/" and "=").
        user = percentDecode(rest.substr(0, at));
        try {
            std::string fromBase64 = decodeBase64Utf8(user);
            if (fromBase64.find(':') != std::string::npos)
                user = std::move(fromBase64);
        } catch (const std::exception&) {
        }
        hostPart = rest.substr(at + 1);
    }
    const size_t colon = user.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const size_t portColon = hostPart.rfind(':');
    if (portColon == Sv::npos)
        return std::nullopt;
    Sv server = hostPart.substr(0, portColon);
    if (server.size() >= 2 && server.front() == '[' && server.back() == ']')
        server = server.substr(1, server.size() - 2);
    Sv portText = hostPart.substr(portColon + 1);
    if (!portText.empty() && portText.back() == '/')
        portText.remove_suffix(1);
    int port = 0;
    if (!parsePort(portText, &port))
        port = 0;
    else if (port > 65535)
        throw std::runtime_error("invalid port");

    ProxyNode node;
    TextBlock texts;
    texts.addNumber(node.id, index);
    if (name)
        texts.add(node.name, *name);
    else
        node.name = ProtocolParser::defaultNodeName(index);
    node.type = typeText("ss");
    texts.add(node.server, server);
    node.port = port;
    texts.add(node.uuid, Sv(user).substr(colon + 1));
    texts.add(node.cipher, Sv(user).substr(0, colon));
    NodeOptionsBuilder p;
    if (const auto plugin = queryText(query, "plugin"); plugin && !plugin->isEmpty())
        addSsPlugin(p, *plugin);
    if (queryIsTrue(query, "uot") || queryIsTrue(query, "udp-over-tcp"))
        p.setBool("udp-over-tcp", true);
    buildWithOptions(node, texts, p);
    return node;
}

// The core's transport word for a link's "type" (vmess "net") and header type. In these links
// "http" is the HTTP/2 transport; the HTTP/1.1 camouflage is tcp with an http header.
std::optional<std::string> coreNetwork(const NodeOptionsBuilder& obj, const char* typeKey,
                                       const char* headerKey) {
    const auto textOf = [&obj](const char* key) -> std::optional<std::string> {
        const NodeOptions::Value found = obj.find(key);
        if (!found.is_string())
            return std::nullopt;
        std::string v(found.text());
        for (char& c : v)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return v;
    };
    const std::optional<std::string> type = textOf(typeKey);
    const bool httpHeader = textOf(headerKey) == "http";
    if (!type || type->empty() || *type == "tcp" || *type == "raw") {
        if (httpHeader)
            return "http";
        return type;
    }
    if (*type == "http")
        return httpHeader ? "http" : "h2";
    if (*type == "splithttp") // the earlier name of xhttp
        return "xhttp";
    return type;
}

std::optional<ProxyNode> uriLink(Sv line, int index, Sv scheme);

std::optional<ProxyNode> vmessLink(Sv line, int index) {
    // Base64 never holds "@": this is the URI form ("vmess://uuid@host:port?type=ws&...").
    const Sv rest = line.substr(8);
    if (rest.substr(0, rest.find('#')).find('@') != Sv::npos)
        return uriLink(line, index, "vmess");
    // The body's room is kept for the next link on this thread, unless a rare huge one grew it.
    thread_local std::string body;
    if (body.capacity() > 64 * 1024)
        std::string().swap(body);
    decodeBase64Utf8(rest, body);
    NodeOptionsBuilder obj;
    readVmessBody(body, obj);
    auto lowerIs = [&obj](const char* key, Sv a, Sv b) -> std::optional<bool> {
        const auto v = scalarText(obj, key);
        if (!v)
            return std::nullopt;
        const QString l = v->toLower();
        return l == QLatin1String(a.data(), qsizetype(a.size())) ||
               l == QLatin1String(b.data(), qsizetype(b.size()));
    };
    std::optional<bool> insecure;
    for (const char* key : {"allowInsecure", "allow_insecure", "insecure"})
        if ((insecure = lowerIs(key, "true", "1")))
            break;
    if (const auto v = lowerIs("verify_cert", "false", "0"))
        insecure = v;
    if (const auto v = lowerIs("skip-cert-verify", "true", "1"))
        insecure = v;

    // The keys the mapping reads, added before the texts are taken: those are views into the
    // options, decoded with them at the end, and no key they come from changes.
    obj.alias("alterId", "aid");
    obj.alias("network", "net");
    if (auto net = coreNetwork(obj, "net", "type"))
        obj.setText("network", *net);
    if (const NodeOptions::Value tls = obj.find("tls");
        (tls.is_string() && tls.text() == "tls") || tls.isTrue())
        obj.setBool("tls", true);
    obj.alias("ws-host", "host");
    obj.alias("ws-path", "path");
    if (insecure)
        obj.setBool("skip-cert-verify", *insecure);

    auto textField = [&obj](const char* key) -> std::optional<Sv> {
        const NodeOptions::Value v = obj.find(key);
        if (!v.exists() || v.is_null())
            return std::nullopt;
        if (!v.is_string())
            throw std::runtime_error(std::string("field ") + key + " is not a text");
        return v.text();
    };
    ProxyNode node;
    TextBlock texts;
    texts.addNumber(node.id, index);
    if (const auto ps = textField("ps"))
        texts.add(node.name, *ps);
    else
        node.name = ProtocolParser::defaultNodeName(index);
    if (const auto add = textField("add"))
        texts.add(node.server, *add);
    int port = 0;
    if (const auto pt = scalarText(obj, "port"); pt) {
        bool ok = false;
        port = pt->toInt(&ok);
        if (!ok)
            port = 0;
        else if (port != 0 && !isPortInRange(port))
            throw std::runtime_error("invalid port");
    }
    node.port = port;
    if (const auto id = textField("id"))
        texts.add(node.uuid, *id);
    if (const auto scy = textField("scy"))
        texts.add(node.cipher, *scy);
    else
        node.cipher = QStringLiteral("auto");
    node.type = typeText("vmess");
    buildWithOptions(node, texts, obj);
    return node;
}

bool hasScheme(Sv line, Sv prefix);

std::optional<ProxyNode> uriLink(Sv line, int index, Sv scheme) {
    LinkUri uri = readUri(line, scheme == "hysteria2");
    const bool insecure = ProtocolParser::isInsecure(uri.query);
    // The user-info is percent-encoded (RFC 3986); a password may hold ":", "@" or "#" that way.
    std::string userStorage;
    const Sv user = percentDecoded(uri.userInfo, userStorage);
    if ((scheme == "hysteria2" || scheme == "anytls") && !uri.hasPort)
        uri.port = 443; // the schemes' own default port
    const Sv ports = uri.ports;
    ProxyNode node;
    TextBlock texts;
    std::string nameStorage;
    uriNode(node, texts, uri, index, scheme, nameStorage);
    NodeOptionsBuilder& p = uri.query;
    const auto done = [&node, &p, &texts] {
        buildWithOptions(node, texts, p);
        return node;
    };
    if (insecure)
        p.setBool("skip-cert-verify", true);
    if (scheme == "vless" || scheme == "trojan" || scheme == "vmess") {
        texts.add(node.uuid, user);
        if (scheme == "trojan")
            peerAsSni(p);
        if (auto net = coreNetwork(p, "type", "headerType"))
            p.setText("network", *net);
        if (scheme == "vmess") {
            // The options the vmess mapping reads, as a vmess body would give them.
            node.cipher = queryText(p, "encryption").value_or(QStringLiteral("auto"));
            p.setInt("alterId", 0);
            if (queryIs(p, "security", "tls"))
                p.setBool("tls", true);
            for (const auto& [to, from] :
                 {std::pair{"ws-host", "host"}, {"ws-path", "path"}, {"grpc-serviceName", "serviceName"}})
                p.alias(to, from);
        }
        return done();
    }
    if (scheme == "hysteria2" || scheme == "anytls") {
        texts.add(node.uuid, user);
        if (!ports.empty())
            p.setText("mport", ports);
        if (scheme == "hysteria2")
            for (const auto& [to, from] : {std::pair{"up", "upmbps"}, {"down", "downmbps"}})
                if (!p.contains(to))
                    p.alias(to, from);
        return done();
    }
    if (scheme == "hysteria") {
        node.uuid = queryText(p, "auth").value_or(QString());
        peerAsSni(p);
        for (const auto& [to, from] :
             {std::pair{"up", "upmbps"}, {"down", "downmbps"}, {"obfs-password", "obfsParam"}})
            p.alias(to, from);
        return done();
    }
    if (scheme == "socks5" || scheme == "http") {
        // A web address in a subscription (a notice, a website) is not a proxy: proxy links name
        // their port and carry no path.
        if (!uri.hasPort || uri.path.size() > 1)
            return std::nullopt;
        // "user:password", for socks links often as Base64 of that pair.
        std::string pair(user);
        if (scheme == "socks5" && pair.find(':') == std::string::npos && !pair.empty()) {
            try {
                pair = decodeBase64Utf8(pair);
            } catch (const std::exception&) {
            }
        }
        const size_t colon = pair.find(':');
        if (!pair.empty())
            p.setText("username", Sv(pair).substr(0, colon));
        if (colon != std::string::npos)
            texts.add(node.uuid, Sv(pair).substr(colon + 1));
        if (hasScheme(line, "https://"))
            p.setBool("tls", true);
        return done();
    }
    // tuic: "uuid:password" (v5), or a lone token (v4). Each piece is percent-decoded on its own,
    // so an encoded ":" stays inside the password.
    const Sv raw = uri.userInfo;
    const size_t colon = raw.find(':');
    std::string idStorage;
    if (colon == Sv::npos) {
        texts.add(node.uuid, user);
        p.setText("token", user);
    } else {
        Sv second = raw.substr(colon + 1);
        second = second.substr(0, second.find(':'));
        texts.add(node.uuid, percentDecoded(raw.substr(0, colon), idStorage));
        p.setText("password", percentDecode(second));
    }
    if (queryIs(p, "disable_sni", "1"))
        p.setBool("disable_sni", true);
    return done();
}

struct Scheme {
    Sv prefix;
    const char* failure;
    Sv name;
};
const Scheme kSchemes[] = {
    {"ss://", "解析 SS 链接失败: ", "ss"},
    {"vmess://", "解析 VMess 链接失败: ", "vmess"},
    {"vless://", "解析 VLESS 链接失败: ", "vless"},
    {"trojan://", "解析 Trojan 链接失败: ", "trojan"},
    {"hysteria2://", "解析 Hysteria2 链接失败: ", "hysteria2"},
    {"hy2://", "解析 Hysteria2 链接失败: ", "hysteria2"},
    {"hysteria://", "解析 Hysteria 链接失败: ", "hysteria"},
    {"tuic://", "解析 TUIC 链接失败: ", "tuic"},
    {"anytls://", "解析 AnyTLS 链接失败: ", "anytls"},
    {"socks://", "解析 SOCKS 链接失败: ", "socks5"},
    {"socks5://", "解析 SOCKS 链接失败: ", "socks5"},
    {"http://", "解析 HTTP 链接失败: ", "http"},
    {"https://", "解析 HTTP 链接失败: ", "http"},
};

// Scheme words are case-insensitive (RFC 3986); some subscriptions write "TROJAN://".
bool hasScheme(Sv line, Sv prefix) {
    if (line.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

const Scheme* schemeFor(Sv line) {
    for (const Scheme& s : kSchemes)
        if (hasScheme(line, s.prefix))
            return &s;
    return nullptr;
}

std::optional<ProxyNode> parseLink(const Scheme& scheme, Sv line, int index) {
    return guarded(scheme.failure, [&]() -> std::optional<ProxyNode> {
        if (scheme.name == "ss")
            return ssLink(line, index);
        if (scheme.name == "vmess")
            return vmessLink(line, index);
        return uriLink(line, index, scheme.name);
    });
}

} // namespace

std::optional<ProxyNode> parseAs(Sv name, const QString& line, int index) {
    const QByteArray bytes = line.toUtf8();
    const Sv text(bytes.constData(), size_t(bytes.size()));
    if (const Scheme* s = schemeFor(text); s && s->name == name)
        return parseLink(*s, text, index);
    log(QString::fromUtf8(std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                       [&](const Scheme& s) { return s.name == name; })
                              ->failure) +
        QStringLiteral("unexpected scheme"));
    return std::nullopt;
}

namespace {

// The nodes of a run of lines, numbered from `firstIndex`, built in place from `out` on: at most
// one a line that names a known scheme, which is what `room` counts. `made` counts them as they
// are built, so a caller can free them whatever happens.
void parseLines(Sv text, int firstIndex, ProxyNode* out, qsizetype room, qsizetype& made) {
    Sv rest = text;
    while (true) {
        const size_t nl = rest.find('\n');
        const Sv line = trimmed(rest.substr(0, nl));
        if (!line.empty()) {
            const int index = firstIndex + int(made);
            const Scheme* scheme = schemeFor(line);
            std::optional<ProxyNode> node;
            try {
                node = scheme ? parseLink(*scheme, line, index) : std::nullopt;
                if (!node && line.find("://") != Sv::npos)
                    log(QStringLiteral("⚠️ 解析返回 null: %1:// (%2 chars)")
                            .arg(schemeOf(line))
                            .arg(qstr(line).size()));
            } catch (const std::exception& e) {
                log(QStringLiteral("❌ 解析异常: %1:// (%2 chars), 错误: %3")
                        .arg(schemeOf(line))
                        .arg(qstr(line).size())
                        .arg(errorText(e)));
            }
            if (node) {
                if (made == room)
                    throw std::logic_error("more nodes than links");
                new (out + made) ProxyNode(std::move(*node));
                ++made;
            }
        }
        if (nl == Sv::npos)
            break;
        rest = rest.substr(nl + 1);
    }
}

// Characters a run holds at least (about a thousand links): fewer would not pay for the hand-off
// to a worker.
constexpr qsizetype kRunChars = 128 * 1024;

// A run of whole lines for one worker, as UTF-8, with what it holds: its lines, the lines that
// name a known scheme (each gives a node unless the link is broken), and whether a line holds a
// Clash document key.
struct Run {
    QByteArray bytes;
    qsizetype lines = 0;
    qsizetype links = 0;
    bool yamlKey = false;
    // Where its nodes go in the list, and the index its first node gets; the two differ only
    // while a broken link before it has shifted the numbering.
    qsizetype at = 0;
    int firstIndex = 0;
    qsizetype made = 0;
    Sv text() const { return Sv(bytes.constData(), size_t(bytes.size())); }
};

} // namespace

struct LinkText::Runs {
    std::vector<Run> runs;
};

LinkText::LinkText(const QString& text) : m_runs(std::make_unique<Runs>()) {
    // Cut after a newline near each equal share of the text: a line never spans two runs, so
    // what each run converts, counts and parses is what one pass over the whole text would see.
    const QStringView all(text);
    const int wanted = sliceCount(all.size(), kRunChars);
    std::vector<QStringView> pieces;
    pieces.reserve(size_t(wanted));
    qsizetype from = 0;
    for (int k = 1; k < wanted; ++k) {
        const qsizetype nl = all.indexOf(u'\n', std::max(from, all.size() * k / wanted));
        if (nl < 0)
            break;
        pieces.push_back(all.sliced(from, nl - from));
        from = nl + 1;
    }
    pieces.push_back(all.sliced(from));
    std::vector<Run>& runs = m_runs->runs;
    runs = runInSlices(int(pieces.size()), [&pieces](int k) {
        Run run;
        run.bytes = pieces[size_t(k)].toUtf8();
        if (k == 0 && run.bytes.startsWith("\xEF\xBB\xBF")) // a byte-order mark is not part of the first link
            run.bytes.remove(0, 3);
        const Sv text = run.text();
        run.yamlKey = text.find("proxies:") != Sv::npos || text.find("mixed-port:") != Sv::npos;
        for (Sv rest = text;;) {
            const size_t nl = rest.find('\n');
            const Sv line = trimmed(rest.substr(0, nl));
            ++run.lines;
            if (!line.empty() && schemeFor(line))
                ++run.links;
            if (nl == Sv::npos)
                break;
            rest = rest.substr(nl + 1);
        }
        return run;
    });
}

LinkText::~LinkText() = default;

bool LinkText::mayBeYaml() const {
    return std::any_of(m_runs->runs.begin(), m_runs->runs.end(), [](const Run& r) { return r.yamlKey; });
}

QList<ProxyNode> LinkText::parse() {
    std::vector<Run>& runs = m_runs->runs;
    // Each run builds its nodes straight into its own range of the list, numbered as if every
    // link before it gave a node (the common case).
    qsizetype total = 0, lineCount = 0;
    for (Run& run : runs) {
        run.at = total;
        run.firstIndex = int(total);
        run.made = 0;
        total += run.links;
        lineCount += run.lines;
    }
    auto [header, data] = QTypedArrayData<ProxyNode>::allocate(std::max<qsizetype>(total, 1));
    if (!header)
        throw std::bad_alloc();
    const auto parseRun = [&runs, data = data](Run& run) {
        parseLines(run.text(), run.firstIndex, data + run.at, run.links, run.made);
        return 0;
    };
    try {
        runInSlices(int(runs.size()), [&runs, &parseRun](int k) { return parseRun(runs[size_t(k)]); });
        // A broken link before a run numbered it too high: that run is read again from its true
        // start. What it logs is the same either way, and was written already.
        std::vector<Run*> again;
        int index = 0;
        for (Run& run : runs) {
            const qsizetype made = run.made; // read again, it gives as many
            if (run.firstIndex != index) {
                run.firstIndex = index;
                std::destroy_n(data + run.at, run.made);
                run.made = 0;
                again.push_back(&run);
            }
            index += int(made);
        }
        if (!again.empty()) {
            AppLogCollector dropped(false);
            runInSlices(int(again.size()),
                        [&again, &parseRun](int k) { return parseRun(*again[size_t(k)]); });
        }
    } catch (...) {
        for (const Run& run : runs)
            std::destroy_n(data + run.at, run.made);
        QTypedArrayData<ProxyNode>::deallocate(header);
        throw;
    }
    // Close the gaps the links that gave no node left, moving each node down once.
    qsizetype count = 0;
    for (const Run& run : runs) {
        if (run.at != count) {
            for (qsizetype i = 0; i < run.made; ++i) {
                new (data + count + i) ProxyNode(std::move(data[run.at + i]));
                data[run.at + i].~ProxyNode();
            }
        }
        count += run.made;
    }
    QList<ProxyNode> nodes(QArrayDataPointer<ProxyNode>(header, data, count));
    log(QStringLiteral("✅ 成功解析 %1 个节点 (共 %2 行)").arg(nodes.size()).arg(lineCount));
    return nodes;
}

} // namespace sharelinks
