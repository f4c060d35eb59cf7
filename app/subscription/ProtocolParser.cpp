#include "subscription/ProtocolParser.h"

#include "base/AppLog.h"
#include "base/YamlJson.h"
#include "base/YamlReader.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <climits>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[ProtocolParser] ") + line);
}

std::string utf8(const QString& s) {
    return s.toStdString();
}
QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Share links are read as UTF-8 bytes: most of a large list is ASCII, and the option map wants
// UTF-8 keys and values anyway.
using Sv = std::string_view;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes as UTF-8 bytes; malformed escapes stay as they are. With `form`, "+" is a blank.
std::string percentDecode(Sv s, bool form = false) {
    if (s.find('%') == Sv::npos && (!form || s.find('+') == Sv::npos))
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(form && c == '+' ? ' ' : c);
    }
    return out;
}

Json formQuery(Sv query) {
    Json params = Json::object();
    // Room for the options the scheme parsers add after the query parameters.
    params.get_ref<Json::object_t&>().reserve(size_t(std::count(query.begin(), query.end(), '&')) + 5);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const Sv pair = query.substr(0, amp);
        query = amp == Sv::npos ? Sv() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const size_t eq = pair.find('=');
        std::string key = percentDecode(pair.substr(0, eq), true);
        std::string value = eq == Sv::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
        params[std::move(key)] = std::move(value); // a repeated key keeps its last value
    }
    return params;
}

std::optional<QString> queryText(const Json& query, const char* key) {
    return json::string(query, key);
}

bool queryIs(const Json& query, const char* key, Sv value) {
    const auto it = query.find(key);
    return it != query.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

Sv trimmed(Sv s) {
    while (!s.empty() && isAsciiSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool validUtf8(Sv s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000;
        } else {
            return false;
        }
        if (i + size_t(extra) >= s.size())
            return false;
        unsigned cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// Base64 in the standard or URL-safe alphabet, padding optional, strict UTF-8 result.
std::string decodeBase64Utf8(Sv text) {
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        t['-'] = 62;
        t['_'] = 63;
        return t;
    }();
    // Padding is optional: strip what is there, then the length must be one a padded text can have.
    size_t len = text.size();
    size_t pad = 0;
    while (len > 0 && text[len - 1] == '=' && pad < 2)
        --len, ++pad;
    if (len % 4 == 1 || (pad > 0 && (len + pad) % 4 != 0))
        throw std::runtime_error("invalid Base64");
    std::string out(len * 3 / 4, '\0');
    size_t o = 0;
    unsigned acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        const int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0)
            throw std::runtime_error("invalid Base64");
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = char((acc >> bits) & 0xFF);
        }
    }
    out.resize(o);
    if (!validUtf8(out))
        throw std::runtime_error("not valid UTF-8");
    return out;
}

bool parsePort(Sv text, int* port) {
    if (text.empty() || text.size() > 5)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *port = v;
    return true;
}

// The parts of a share link read as a URI. The user-info stays as it is written; the schemes
// percent-decode what they take from it.
struct LinkUri {
    Sv userInfo;
    Sv host;
    int port = 0;
    bool hasPort = false;
    Sv ports; // a multi-port authority ("443,5000-6000") as written; empty otherwise
    Sv path;
    Json query;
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
        uri.query = formQuery(rest.substr(q + 1));
        rest = rest.substr(0, q);
    } else {
        uri.query = Json::object();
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

ProxyNode uriNode(LinkUri& uri, int index, Sv type) {
    return ProxyNode{
        .id = QString::number(index),
        .name = uri.fragment.empty()                 ? ProtocolParser::defaultNodeName(index)
                : uri.fragment.find('%') == Sv::npos ? qstr(uri.fragment)
                                                     : qstr(percentDecode(uri.fragment)),
        .type = typeText(type),
        .server = qstr(uri.host),
        .port = uri.port,
        .uuid = {},
        .cipher = {},
        .additionalParams = std::move(uri.query),
        .rate = std::nullopt,
    };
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

void peerAsSni(Json& params) {
    if (params.contains("peer") && !params.contains("sni"))
        params["sni"] = params["peer"];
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

bool isTrueWord(Sv v) {
    return v == "1" || v == "true" || v == "True" || v == "TRUE";
}

bool queryIsTrue(const Json& query, const char* key) {
    const auto it = query.find(key);
    return it != query.end() && it->is_string() && isTrueWord(it->get_ref<const std::string&>());
}

// A SIP003 plugin value ("name;key=value;flag") as the core's plugin and plugin-opts. Names the
// core has no plugin for keep their options as given; the proxy mapping leaves such nodes out.
void addSsPlugin(Json& p, const QString& value) {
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
        p["plugin"] = "obfs";
        take(p, "obfs-mode", "obfs");
        take(p, "obfs-host", "obfs-host");
        take(p, "obfs-path", "obfs-uri");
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
    p["plugin"] = utf8(pluginName);
    p["plugin-opts"] = std::move(core);
}

std::optional<ProxyNode> ssLink(Sv line, int index) {
    Sv rest = line.substr(5);
    QString name = ProtocolParser::defaultNodeName(index);
    if (const size_t hash = rest.find('#'); hash != Sv::npos) {
        name = qstr(percentDecode(rest.substr(hash + 1)));
        rest = rest.substr(0, hash);
    }
    // Plugin parameters ride in a query after the address ("host:port/?plugin=...").
    Json query;
    const size_t firstAt = rest.find('@');
    if (const size_t q = rest.find('?', firstAt == Sv::npos ? 0 : firstAt); q != Sv::npos) {
        query = formQuery(rest.substr(q + 1));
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
    node.id = QString::number(index);
    node.name = std::move(name);
    node.type = typeText("ss");
    node.server = qstr(server);
    node.port = port;
    node.uuid = qstr(Sv(user).substr(colon + 1));
    node.cipher = qstr(Sv(user).substr(0, colon));
    Json& p = node.additionalParams;
    if (const auto plugin = queryText(query, "plugin"); plugin && !plugin->isEmpty())
        addSsPlugin(p, *plugin);
    if (queryIsTrue(query, "uot") || queryIsTrue(query, "udp-over-tcp"))
        p["udp-over-tcp"] = true;
    return node;
}

std::optional<QString> jsonText(const Json& obj, const char* key);

// Room for a vmess body and the keys added to it. Kept under 1 KiB: a larger block makes the
// allocator merge every freed small block first, which dominated parsing a long list.
constexpr size_t kBodyKeys = 20;

// Builds the document like the library's own reader, but reserves room in every object so that
// a link body of a dozen keys is not re-allocated key by key.
class ReservingSax {
public:
    Json root;
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool start_object(std::size_t) {
        Json* obj = put(Json::object());
        obj->get_ref<Json::object_t&>().reserve(m_stack.empty() ? kBodyKeys : 8);
        m_stack.push_back(obj);
        return true;
    }
    bool key(std::string& k) {
        m_key = std::move(k);
        return true;
    }
    bool end_object() {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        m_stack.push_back(put(Json::array()));
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    template <typename V> Json* put(V&& v) {
        if (m_stack.empty()) {
            root = Json(std::forward<V>(v));
            return &root;
        }
        Json& top = *m_stack.back();
        if (top.is_array()) {
            top.push_back(Json(std::forward<V>(v)));
            return &top.back();
        }
        Json& slot = top[m_key];
        slot = Json(std::forward<V>(v));
        return &slot;
    }
    std::vector<Json*> m_stack;
    std::string m_key;
};

// The common vmess body is one flat object of texts, numbers and booleans. This reads that form
// directly; anything else (nesting, odd escapes, trailing data) gives none and the general reader
// takes over, so the result is the same either way.
class FlatJsonReader {
public:
    explicit FlatJsonReader(Sv text) : m_s(text) {}

    std::optional<Json> readObject() {
        Json obj = Json::object();
        obj.get_ref<Json::object_t&>().reserve(kBodyKeys);
        skipSpace();
        if (!eat('{'))
            return std::nullopt;
        skipSpace();
        if (eat('}'))
            return finish(std::move(obj));
        while (true) {
            skipSpace();
            std::string key;
            if (!readString(key))
                return std::nullopt;
            skipSpace();
            if (!eat(':'))
                return std::nullopt;
            skipSpace();
            Json value;
            if (!readValue(value))
                return std::nullopt;
            obj[std::move(key)] = std::move(value);
            skipSpace();
            if (eat(','))
                continue;
            if (eat('}'))
                return finish(std::move(obj));
            return std::nullopt;
        }
    }

private:
    std::optional<Json> finish(Json obj) {
        skipSpace();
        if (m_i != m_s.size())
            return std::nullopt;
        return obj;
    }
    bool eat(char c) {
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    void skipSpace() {
        while (m_i < m_s.size() &&
               (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    bool readString(std::string& out) {
        if (!eat('"'))
            return false;
        const size_t start = m_i;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i];
            if (c == '"') {
                out.assign(m_s.substr(start, m_i - start));
                ++m_i;
                return true;
            }
            // Escapes and control characters are left to the general reader.
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
            ++m_i;
        }
        return false;
    }
    bool readValue(Json& out) {
        if (m_i >= m_s.size())
            return false;
        const char c = m_s[m_i];
        if (c == '"') {
            std::string text;
            if (!readString(text))
                return false;
            out = std::move(text);
            return true;
        }
        for (const auto& [word, value] : {std::pair<Sv, int>{"true", 1}, {"false", 0}, {"null", -1}}) {
            if (m_s.substr(m_i, word.size()) == word) {
                m_i += word.size();
                out = value < 0 ? Json() : Json(value == 1);
                return true;
            }
        }
        // Plain integers only; reals and exponents go to the general reader.
        size_t j = m_i;
        if (j < m_s.size() && m_s[j] == '-')
            ++j;
        const size_t digitsStart = j;
        while (j < m_s.size() && m_s[j] >= '0' && m_s[j] <= '9')
            ++j;
        const size_t digits = j - digitsStart;
        if (digits == 0 || digits > 18 || (digits > 1 && m_s[digitsStart] == '0'))
            return false;
        if (j < m_s.size() && (m_s[j] == '.' || m_s[j] == 'e' || m_s[j] == 'E'))
            return false;
        long long v = 0;
        for (size_t k = digitsStart; k < j; ++k)
            v = v * 10 + (m_s[k] - '0');
        const bool negative = m_s[m_i] == '-';
        if (negative)
            out = -v;
        else
            out = Json::number_unsigned_t(v);
        m_i = j;
        return true;
    }

    Sv m_s;
    size_t m_i = 0;
};

// The core's transport word for a link's "type" (vmess "net") and header type. In these links
// "http" is the HTTP/2 transport; the HTTP/1.1 camouflage is tcp with an http header.
std::optional<std::string> coreNetwork(const Json& obj, const char* typeKey, const char* headerKey) {
    const auto textOf = [&obj](const char* key) -> std::optional<std::string> {
        const auto it = obj.find(key);
        if (it == obj.end() || !it->is_string())
            return std::nullopt;
        std::string v = it->get<std::string>();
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
    const std::string body = decodeBase64Utf8(rest);
    Json obj;
    if (auto flat = FlatJsonReader(body).readObject()) {
        obj = std::move(*flat);
    } else {
        ReservingSax sax;
        if (!Json::sax_parse(body, &sax) || !sax.root.is_object())
            throw std::runtime_error("body is not a JSON object");
        obj = std::move(sax.root);
    }
    auto lowerIs = [&obj](const char* key, Sv a, Sv b) -> std::optional<bool> {
        const auto v = jsonText(obj, key);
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

    auto textField = [&obj](const char* key) -> std::optional<QString> {
        const auto it = obj.find(key);
        if (it == obj.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            throw std::runtime_error(std::string("field ") + key + " is not a text");
        return QString::fromStdString(it->get_ref<const std::string&>());
    };
    ProxyNode node;
    node.id = QString::number(index);
    node.name = textField("ps").value_or(ProtocolParser::defaultNodeName(index));
    node.server = textField("add").value_or(QString());
    int port = 0;
    if (const auto pt = jsonText(obj, "port"); pt) {
        bool ok = false;
        port = pt->toInt(&ok);
        if (!ok)
            port = 0;
        else if (port != 0 && !isPortInRange(port))
            throw std::runtime_error("invalid port");
    }
    node.port = port;
    node.uuid = textField("id").value_or(QString());
    node.cipher = textField("scy").value_or(QStringLiteral("auto"));
    node.type = typeText("vmess");

    auto alias = [&obj](const char* to, const char* from) {
        const auto it = obj.find(from);
        if (it != obj.end() && !it->is_null())
            obj[to] = Json(*it);
    };
    alias("alterId", "aid");
    alias("network", "net");
    if (auto net = coreNetwork(obj, "net", "type"))
        obj["network"] = std::move(*net);
    if (const auto tls = obj.find("tls");
        tls != obj.end() && ((tls->is_string() && *tls == "tls") || (tls->is_boolean() && tls->get<bool>())))
        *tls = true;
    alias("ws-host", "host");
    alias("ws-path", "path");
    if (insecure)
        obj["skip-cert-verify"] = *insecure;
    node.additionalParams = std::move(obj);
    return node;
}

bool hasScheme(Sv line, Sv prefix);

std::optional<ProxyNode> uriLink(Sv line, int index, Sv scheme) {
    LinkUri uri = readUri(line, scheme == "hysteria2");
    const bool insecure = ProtocolParser::isInsecure(uri.query);
    // The user-info is percent-encoded (RFC 3986); a password may hold ":", "@" or "#" that way.
    const std::string user = percentDecode(uri.userInfo);
    if ((scheme == "hysteria2" || scheme == "anytls") && !uri.hasPort)
        uri.port = 443; // the schemes' own default port
    const Sv ports = uri.ports;
    ProxyNode node = uriNode(uri, index, scheme);
    Json& p = node.additionalParams;
    if (insecure)
        p["skip-cert-verify"] = true;
    if (scheme == "vless" || scheme == "trojan" || scheme == "vmess") {
        node.uuid = qstr(user);
        if (scheme == "trojan")
            peerAsSni(p);
        if (auto net = coreNetwork(p, "type", "headerType"))
            p["network"] = std::move(*net);
        if (scheme == "vmess") {
            // The options the vmess mapping reads, as a vmess body would give them.
            node.cipher = queryText(p, "encryption").value_or(QStringLiteral("auto"));
            p["alterId"] = 0;
            if (queryIs(p, "security", "tls"))
                p["tls"] = true;
            for (const auto& [to, from] :
                 {std::pair{"ws-host", "host"}, {"ws-path", "path"}, {"grpc-serviceName", "serviceName"}})
                if (p.contains(from))
                    p[to] = Json(p[from]);
        }
        return node;
    }
    if (scheme == "hysteria2" || scheme == "anytls") {
        node.uuid = qstr(user);
        if (!ports.empty())
            p["mport"] = std::string(ports);
        if (scheme == "hysteria2")
            for (const auto& [to, from] : {std::pair{"up", "upmbps"}, {"down", "downmbps"}})
                if (p.contains(from) && !p.contains(to))
                    p[to] = Json(p[from]);
        return node;
    }
    if (scheme == "hysteria") {
        node.uuid = queryText(p, "auth").value_or(QString());
        peerAsSni(p);
        for (const auto& [to, from] :
             {std::pair{"up", "upmbps"}, {"down", "downmbps"}, {"obfs-password", "obfsParam"}})
            if (p.contains(from))
                p[to] = Json(p[from]);
        return node;
    }
    if (scheme == "socks5" || scheme == "http") {
        // A web address in a subscription (a notice, a website) is not a proxy: proxy links name
        // their port and carry no path.
        if (!uri.hasPort || uri.path.size() > 1)
            return std::nullopt;
        // "user:password", for socks links often as Base64 of that pair.
        std::string pair = user;
        if (scheme == "socks5" && pair.find(':') == std::string::npos && !pair.empty()) {
            try {
                pair = decodeBase64Utf8(pair);
            } catch (const std::exception&) {
            }
        }
        const size_t colon = pair.find(':');
        if (!pair.empty())
            p["username"] = pair.substr(0, colon);
        node.uuid = colon == std::string::npos ? QString() : qstr(Sv(pair).substr(colon + 1));
        if (hasScheme(line, "https://"))
            p["tls"] = true;
        return node;
    }
    // tuic: "uuid:password" (v5), or a lone token (v4). Each piece is percent-decoded on its own,
    // so an encoded ":" stays inside the password.
    const Sv raw = uri.userInfo;
    const size_t colon = raw.find(':');
    if (colon == Sv::npos) {
        node.uuid = qstr(user);
        p["token"] = user;
    } else {
        Sv second = raw.substr(colon + 1);
        second = second.substr(0, second.find(':'));
        node.uuid = qstr(percentDecode(raw.substr(0, colon)));
        p["password"] = percentDecode(second);
    }
    if (queryIs(p, "disable_sni", "1"))
        p["disable_sni"] = true;
    return node;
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

std::optional<ProxyNode> parseLinkAs(Sv name, const QString& line, int index) {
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

// Scalar of a parsed YAML entry or a JSON body as text; none when absent, null or nested.
std::optional<QString> scalarText(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null() || it->is_structured())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string&>());
    return QString::fromStdString(it->dump());
}

std::optional<QString> jsonText(const Json& obj, const char* key) {
    return scalarText(obj, key);
}

std::optional<long long> wholeNumber(const QString& text) {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

int portFromText(const std::optional<QString>& text) {
    if (!text)
        return 0;
    const auto v = wholeNumber(*text);
    return (v && *v >= INT_MIN && *v <= INT_MAX) ? int(*v) : 0;
}

// The first text of a value that may be a text or a list of texts.
std::optional<std::string> firstText(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_array() && !v.empty() && v.front().is_string())
        return v.front().get<std::string>();
    return std::nullopt;
}

const Json* nestedMap(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return (it != obj.end() && it->is_object()) ? &*it : nullptr;
}

void setIfText(Json& params, const char* key, const std::optional<QString>& value) {
    if (value)
        params[key] = utf8(*value);
}

bool isTrueText(const std::optional<QString>& v) {
    return v && *v == QLatin1String("true");
}

bool isShareLinkType(const QString& type) {
    for (const char* t :
         {"ss", "shadowsocks", "vmess", "vless", "trojan", "hysteria", "hysteria2", "hy2", "tuic", "anytls"})
        if (type == QLatin1String(t))
            return true;
    return false;
}

bool keptWhole(const Json& entry) {
    return entry.is_object() &&
           !isShareLinkType(scalarText(entry, "type").value_or(QStringLiteral("ss")).toLower());
}

// The transport and plugin option maps of an entry read as texts, with the keys the core reads as
// booleans or numbers typed again.
Json typedOptionMaps(const Json& entry) {
    static const std::set<std::string> typedKeys = {"v2ray-http-upgrade",
                                                    "v2ray-http-upgrade-fast-open",
                                                    "tls",
                                                    "mux",
                                                    "skip-cert-verify",
                                                    "no-grpc-header",
                                                    "max-early-data",
                                                    "version",
                                                    "ping-interval",
                                                    "max-connections",
                                                    "min-streams",
                                                    "max-streams"};
    Json maps = Json::object();
    for (const char* key : {"ws-opts", "grpc-opts", "h2-opts", "http-opts", "xhttp-opts", "plugin-opts"}) {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_object())
            continue;
        // Most maps hold texts only (path, headers); those are left as they are.
        Json m;
        for (auto v = it->begin(); v != it->end(); ++v) {
            if (!v->is_string() || !typedKeys.count(v.key()))
                continue;
            Json typed = yamlread::resolvePlain(v->get<std::string>());
            if (!typed.is_boolean() && !typed.is_number())
                continue;
            if (m.is_null())
                m = *it;
            m[v.key()] = std::move(typed);
        }
        if (!m.is_null())
            maps[key] = std::move(m);
    }
    return maps;
}

// Clash entries keep their options in the core's own nested form; the proxy mapping reads the
// flat share-link keys, so carry TLS, Reality, transport and plugin settings over to those.
void addMappedOptions(Json& p, const Json& e, const QString& type) {
    if (!p.contains("sni"))
        setIfText(p, "sni", scalarText(e, "sni") ? scalarText(e, "sni") : scalarText(e, "servername"));
    setIfText(p, "fp", scalarText(e, "client-fingerprint"));
    if (const auto it = e.find("alpn"); it != e.end()) {
        if (it->is_array()) {
            QStringList parts;
            for (const Json& v : *it)
                if (v.is_string())
                    parts << QString::fromStdString(v.get<std::string>());
            if (!parts.isEmpty())
                p["alpn"] = utf8(parts.join(u','));
        } else if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
            p["alpn"] = *it;
        }
    }

    if (type == QLatin1String("vless")) {
        setIfText(p, "encryption", scalarText(e, "encryption"));
        const auto reality = e.find("reality-opts");
        if (reality != e.end() && !reality->is_null()) {
            p["security"] = "reality";
            const Json& r = reality->is_object() ? *reality : e; // the line reader flattens nested maps
            setIfText(p, "pbk", scalarText(r, "public-key"));
            setIfText(p, "sid", scalarText(r, "short-id"));
        } else if (isTrueText(scalarText(e, "tls"))) {
            p["security"] = "tls";
        }
    }

    const bool vmess = type == QLatin1String("vmess");
    const auto network = scalarText(e, "network");
    if (network && *network != QLatin1String("tcp")) {
        std::optional<std::string> path, host, service;
        if (const Json* ws = nestedMap(e, "ws-opts")) {
            if (ws->contains("path"))
                path = firstText((*ws)["path"]);
            if (const Json* h = nestedMap(*ws, "headers"); h && h->contains("Host"))
                host = firstText((*h)["Host"]);
        }
        if (const Json* h2 = nestedMap(e, "h2-opts"); h2 && *network == QLatin1String("h2")) {
            if (h2->contains("path"))
                path = firstText((*h2)["path"]);
            if (h2->contains("host"))
                host = firstText((*h2)["host"]);
        }
        std::optional<std::string> httpPath, httpHost;
        if (const Json* http = nestedMap(e, "http-opts"); http && *network == QLatin1String("http")) {
            if (http->contains("path"))
                httpPath = firstText((*http)["path"]);
            if (const Json* h = nestedMap(*http, "headers"); h && h->contains("Host"))
                httpHost = firstText((*h)["Host"]);
        }
        if (const Json* grpc = nestedMap(e, "grpc-opts"); grpc && grpc->contains("grpc-service-name"))
            service = firstText((*grpc)["grpc-service-name"]);
        if (!path)
            path = httpPath;
        if (!host)
            host = httpHost;
        auto put = [&p](const char* key, const std::optional<std::string>& v) {
            if (v)
                p[key] = *v;
        };
        if (vmess) {
            put("ws-path", path);
            put("ws-host", host);
            put("http-path", httpPath);
            put("http-host", httpHost);
            put("grpc-serviceName", service);
        } else {
            put("path", path);
            put("host", host);
            put("serviceName", service);
        }
    }

    if (type == QLatin1String("ss") || type == QLatin1String("shadowsocks")) {
        if (isTrueText(scalarText(e, "udp-over-tcp")))
            p["udp-over-tcp"] = true;
        if (const auto plugin = scalarText(e, "plugin")) {
            const Json* opts = nestedMap(e, "plugin-opts");
            if (*plugin == QLatin1String("obfs") || *plugin == QLatin1String("obfs-local") ||
                *plugin == QLatin1String("simple-obfs")) {
                p["plugin"] = "obfs";
                if (opts) {
                    setIfText(p, "obfs-mode", scalarText(*opts, "mode"));
                    setIfText(p, "obfs-host", scalarText(*opts, "host"));
                    setIfText(p, "obfs-path", scalarText(*opts, "path"));
                }
            } else {
                p["plugin"] = utf8(*plugin);
                if (opts)
                    p["plugin-opts"] = *opts;
            }
        }
    }
    if (type == QLatin1String("hysteria") || type == QLatin1String("hysteria2") ||
        type == QLatin1String("hy2")) {
        for (const char* key : {"protocol", "up", "down", "obfs", "obfs-password"})
            if (!p.contains(key))
                setIfText(p, key, scalarText(e, key));
        setIfText(p, "mport", scalarText(e, "ports"));
        setIfText(p, "fingerprint", scalarText(e, "fingerprint"));
    }
    if (type == QLatin1String("tuic")) {
        setIfText(p, "token", scalarText(e, "token"));
        setIfText(p, "password", scalarText(e, "password"));
        setIfText(p, "udp-relay-mode", scalarText(e, "udp-relay-mode"));
        setIfText(p, "congestion-control", scalarText(e, "congestion-controller"));
        if (isTrueText(scalarText(e, "disable-sni")))
            p["disable-sni"] = true;
        if (isTrueText(scalarText(e, "reduce-rtt")))
            p["reduce-rtt"] = true;
    }
    if (type == QLatin1String("anytls") && isTrueText(scalarText(e, "tfo")))
        p["tfo"] = true;
}

// The fallbacks below read what the reader refuses, so they must stay linear on any text: they
// scan by hand where patterns with backtracking took minutes on a large malformed document.
// "Blank" and "word" are the pattern classes \s and \w, ASCII only.
bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}
bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}
bool isDigitChar(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
bool isQuote(QChar c) {
    return c == u'\'' || c == u'"';
}

// A block-style proxy list cut into entries where the pattern "\n\s{2,4}-\s*(?:\n|\s+(?=\w))"
// matches: a line break, two to four blanks and a dash, then a line break or blanks before a word
// character. The first piece is what comes before the first entry.
QList<QStringView> blockEntries(QStringView s) {
    QList<QStringView> pieces;
    qsizetype start = 0;
    qsizetype n = s.indexOf(u'\n');
    while (n >= 0) {
        qsizetype indent = 0;
        while (indent < 5 && n + 1 + indent < s.size() && isBlank(s[n + 1 + indent]))
            ++indent;
        const qsizetype dash = n + 1 + indent;
        qsizetype end = -1;
        if (indent >= 2 && indent <= 4 && dash < s.size() && s[dash] == u'-') {
            // The blanks after the dash: the match takes all of them before a word character, else
            // up to their last line break.
            qsizetype e = dash + 1, lastBreak = -1;
            for (; e < s.size() && isBlank(s[e]); ++e)
                if (s[e] == u'\n')
                    lastBreak = e;
            if (e > dash + 1 && e < s.size() && isWordChar(s[e]))
                end = e;
            else if (lastBreak >= 0)
                end = lastBreak + 1;
        }
        if (end < 0) {
            n = s.indexOf(u'\n', n + 1);
            continue;
        }
        pieces.append(s.mid(start, n - start));
        start = end;
        n = s.indexOf(u'\n', end);
    }
    pieces.append(s.mid(start));
    return pieces;
}

// The first position at or after a given one that holds a stop character, or the end. Positions
// asked in increasing order are answered in one pass over the text altogether.
class NextStop {
public:
    NextStop(QStringView text, bool (*isStop)(QChar)) : m_s(text), m_isStop(isStop) {}
    qsizetype operator()(qsizetype from) {
        if (from >= m_from && from <= m_at)
            return m_at;
        m_from = from;
        m_at = from;
        while (m_at < m_s.size() && !m_isStop(m_s[m_at]))
            ++m_at;
        return m_at;
    }

private:
    QStringView m_s;
    bool (*m_isStop)(QChar);
    qsizetype m_from = -1;
    qsizetype m_at = -1;
};

// The flow-style entries ("- {name: ..., type: ..., server: ..., port: ..., ...}") that the pattern
//   -\s*\{\s*name:\s*['"]?([^'"}\,]+)['"]?\s*,\s*type:\s*(\w+)\s*,\s*server:\s*([^\s,]+)\s*,
//   \s*port:\s*(\d+)\s*,\s*([^}]+)\}
// finds, left to right, with the same groups. Every part after a comma is read once however many
// dashes lead to it, so the whole search is linear in the text.
class FlowEntries {
public:
    struct Entry {
        QStringView name, type, server, port, rest;
    };
    explicit FlowEntries(QStringView text)
        : m_s(text), m_nameStop(text, [](QChar c) { return c == u',' || c == u'}' || isQuote(c); }),
          m_brace(text, [](QChar c) { return c == u'}'; }) {}

    std::optional<Entry> next() {
        for (qsizetype dash = m_s.indexOf(u'-', m_pos); dash >= 0; dash = m_s.indexOf(u'-', dash + 1)) {
            if (auto entry = entryAt(dash))
                return entry;
        }
        m_pos = m_s.size();
        return std::nullopt;
    }

private:
    struct Tail {
        QStringView type, server, port, rest;
        qsizetype end = 0;
    };

    qsizetype skipBlanks(qsizetype i) const {
        while (i < m_s.size() && isBlank(m_s[i]))
            ++i;
        return i;
    }
    bool has(qsizetype i, QStringView word) const { return m_s.mid(i, word.size()) == word; }
    bool isAt(qsizetype i, QChar c) const { return i < m_s.size() && m_s[i] == c; }

    std::optional<Entry> entryAt(qsizetype dash) {
        const qsizetype brace = skipBlanks(dash + 1);
        if (!isAt(brace, u'{'))
            return std::nullopt;
        const qsizetype key = skipBlanks(brace + 1);
        if (!has(key, u"name:"))
            return std::nullopt;
        const qsizetype value = skipBlanks(key + 5);
        QStringView name;
        std::optional<qsizetype> comma;
        const qsizetype start = isAt(value, u'\'') || isAt(value, u'"') ? value + 1 : value;
        if (const qsizetype stop = m_nameStop(start); stop > start) {
            name = m_s.mid(start, stop - start);
            comma = commaAfterName(stop);
        }
        // Otherwise the pattern gives a blank before the value back to the name, which trims to "".
        if (!comma && value > key + 5) {
            name = m_s.mid(value - 1, 1);
            comma = commaAfterName(value);
        }
        if (!comma)
            return std::nullopt;
        const std::optional<Tail>& tail = tailAt(*comma);
        if (!tail)
            return std::nullopt;
        m_pos = tail->end;
        return Entry{name, tail->type, tail->server, tail->port, tail->rest};
    }

    // The name may end in a quote, then blanks, then the comma.
    std::optional<qsizetype> commaAfterName(qsizetype i) {
        if (isAt(i, u','))
            return i;
        if (i >= m_s.size() || !isQuote(m_s[i]))
            return std::nullopt;
        auto known = m_blanksAfterQuote.constFind(i);
        if (known == m_blanksAfterQuote.constEnd())
            known = m_blanksAfterQuote.insert(i, skipBlanks(i + 1));
        return isAt(*known, u',') ? std::optional(*known) : std::nullopt;
    }

    // type, server and port after the name's comma, then the rest up to the closing brace.
    const std::optional<Tail>& tailAt(qsizetype comma) {
        if (const auto known = m_tails.constFind(comma); known != m_tails.constEnd())
            return *known;
        Tail tail;
        qsizetype at = comma;
        const auto field = [&](QStringView key, auto isValueChar, QStringView* out) {
            const qsizetype k = skipBlanks(at + 1);
            if (!has(k, key))
                return false;
            const qsizetype v = skipBlanks(k + key.size());
            qsizetype e = v;
            while (e < m_s.size() && isValueChar(m_s[e]))
                ++e;
            const qsizetype next = skipBlanks(e);
            if (e == v || !isAt(next, u','))
                return false;
            *out = m_s.mid(v, e - v);
            at = next;
            return true;
        };
        const auto isServerChar = [](QChar c) { return !isBlank(c) && c != u','; };
        std::optional<Tail> found;
        if (field(u"type:", isWordChar, &tail.type) && field(u"server:", isServerChar, &tail.server) &&
            field(u"port:", isDigitChar, &tail.port)) {
            const qsizetype close = m_brace(at + 1);
            if (close < m_s.size() && close > at + 1) {
                tail.rest = m_s.mid(at + 1, close - at - 1);
                tail.end = close + 1;
                found = tail;
            }
        }
        return *m_tails.insert(comma, found);
    }

    QStringView m_s;
    qsizetype m_pos = 0;
    NextStop m_nameStop;
    NextStop m_brace;
    QHash<qsizetype, qsizetype> m_blanksAfterQuote;
    QHash<qsizetype, std::optional<Tail>> m_tails;
};

// The key and value pairs of one block entry, in first-seen order with the last value of a key.
// Looking each key up in the object as it grows would cost the square of the key count.
class BlockPairs {
public:
    void set(std::string key, Json value) {
        const auto [it, added] = m_slots.try_emplace(key, m_values.size());
        if (added)
            m_values.emplace_back(std::move(key), std::move(value));
        else
            m_values[it->second].second = std::move(value);
    }
    Json toObject() && {
        Json obj = Json::object();
        auto& map = obj.get_ref<Json::object_t&>();
        map.reserve(m_values.size());
        for (auto& [key, value] : m_values)
            map.emplace_back(std::move(key), std::move(value)); // keys are unique already
        return obj;
    }

private:
    std::unordered_map<std::string, size_t> m_slots;
    std::vector<std::pair<std::string, Json>> m_values;
};

} // namespace

QString ProtocolParser::defaultNodeName(int index) {
    return QStringLiteral("节点") + QString::number(index + 1);
}

bool ProtocolParser::isInsecure(const Json& query) {
    if (!query.is_object())
        return false;
    // "1" and "true" mean the same in every scheme's flag; "0" and "false" keep verification on.
    for (const char* key : {"insecure", "allowInsecure", "allow_insecure", "skip-cert-verify"})
        if (queryIsTrue(query, key))
            return true;
    return false;
}

QString ProtocolParser::decodeBase64Text(const QString& text) {
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size() || text.contains(u'?'))
        throw std::runtime_error("not Base64");
    return QString::fromStdString(decodeBase64Utf8(Sv(latin.constData(), size_t(latin.size()))));
}

bool ProtocolParser::isClashYamlText(const QString& text) {
    if (!text.contains(QLatin1String("proxies:")) && !text.contains(QLatin1String("mixed-port:")))
        return false;
    for (QStringView line : QStringView(text).tokenize(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'\uFEFF'))
            line = line.mid(1).trimmed();
        if (line.startsWith(QLatin1String("proxies:")) || line.startsWith(QLatin1String("mixed-port:")))
            return true;
    }
    // Flow style and other layouts: let the YAML reader decide.
    try {
        const Json doc = yamljson::parseText(text);
        return doc.is_object() && (doc.contains("proxies") || doc.contains("mixed-port"));
    } catch (const std::exception&) {
        return false;
    }
}

QList<ProxyNode> ProtocolParser::parse(const QString& text) {
    if (isClashYamlText(text)) {
        log(QStringLiteral("检测到 Clash YAML 配置格式，使用 YAML 解析器"));
        return parseClashYaml(text);
    }
    const QByteArray bytes = text.toUtf8();
    Sv rest(bytes.constData(), size_t(bytes.size()));
    if (rest.starts_with("\xEF\xBB\xBF")) // a byte-order mark is not part of the first link
        rest.remove_prefix(3);
    QList<ProxyNode> nodes;
    qsizetype lines = 1;
    for (size_t at = rest.find('\n'); at != Sv::npos; at = rest.find('\n', at + 1))
        ++lines;
    nodes.reserve(lines);
    qsizetype lineCount = 0;
    while (true) {
        const size_t nl = rest.find('\n');
        const Sv line = trimmed(rest.substr(0, nl));
        ++lineCount;
        if (!line.empty()) {
            const int index = int(nodes.size());
            const Scheme* scheme = schemeFor(line);
            try {
                std::optional<ProxyNode> node = scheme ? parseLink(*scheme, line, index) : std::nullopt;
                if (node)
                    nodes.append(std::move(*node));
                else if (line.find("://") != Sv::npos)
                    log(QStringLiteral("⚠️ 解析返回 null: %1:// (%2 chars)")
                            .arg(schemeOf(line))
                            .arg(qstr(line).size()));
            } catch (const std::exception& e) {
                log(QStringLiteral("❌ 解析异常: %1:// (%2 chars), 错误: %3")
                        .arg(schemeOf(line))
                        .arg(qstr(line).size())
                        .arg(errorText(e)));
            }
        }
        if (nl == Sv::npos)
            break;
        rest = rest.substr(nl + 1);
    }
    log(QStringLiteral("✅ 成功解析 %1 个节点 (共 %2 行)").arg(nodes.size()).arg(lineCount));
    return nodes;
}

std::optional<ProxyNode> ProtocolParser::parseSs(const QString& line, int index) {
    return parseLinkAs("ss", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseVmess(const QString& line, int index) {
    return parseLinkAs("vmess", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseVless(const QString& line, int index) {
    return parseLinkAs("vless", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseTrojan(const QString& line, int index) {
    return parseLinkAs("trojan", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseHysteria2(const QString& line, int index) {
    return parseLinkAs("hysteria2", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseHysteria(const QString& line, int index) {
    return parseLinkAs("hysteria", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseTuic(const QString& line, int index) {
    return parseLinkAs("tuic", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseAnytls(const QString& line, int index) {
    return parseLinkAs("anytls", line, index);
}

std::optional<ProxyNode> ProtocolParser::parseProxyEntry(const Json& entry, int index, const Json* typed) {
    ProxyNode node;
    node.id = QString::number(index);
    node.name = scalarText(entry, "name").value_or(defaultNodeName(index));
    node.type = scalarText(entry, "type").value_or(QStringLiteral("ss")).toLower();
    const bool whole = !isShareLinkType(node.type);
    // Typed option maps (transport and plugin options) replace their text forms: the core reads
    // booleans and numbers there.
    Json merged;
    if (typed && !whole && typed->is_object() && !typed->empty()) {
        merged = entry;
        for (auto it = typed->begin(); it != typed->end(); ++it)
            merged[it.key()] = *it;
    }
    const Json& e = merged.is_object() ? merged : entry;
    node.server = scalarText(e, "server").value_or(QString());
    node.port = portFromText(scalarText(e, "port"));
    const auto uuid = scalarText(e, "uuid");
    if (uuid && !uuid->isEmpty())
        node.uuid = *uuid;
    else
        node.uuid = scalarText(e, "password").value_or(QString());
    if (node.uuid.isEmpty() && node.type == QLatin1String("hysteria"))
        node.uuid = scalarText(e, "auth-str").value_or(scalarText(e, "auth").value_or(QString()));
    const bool hysteria2 = node.type == QLatin1String("hysteria2") || node.type == QLatin1String("hy2");
    if (node.uuid.isEmpty() && hysteria2)
        node.uuid = scalarText(e, "auth").value_or(QString());
    node.cipher = scalarText(e, "cipher").value_or(QString());
    if (node.server.isEmpty() || !isPortInRange(node.port)) {
        log(QStringLiteral("跳过无效节点: %1 (server=%2, port=%3)")
                .arg(node.name, maskedServer(node.server))
                .arg(node.port));
        return std::nullopt;
    }

    Json& p = node.additionalParams;
    const QString& type = node.type;
    auto copy = [&](const char* key) { setIfText(p, key, scalarText(e, key)); };
    if (type == QLatin1String("ssr"))
        for (const char* key : {"obfs", "obfs-param", "protocol", "protocol-param"})
            copy(key);
    for (const char* key : {"skip-cert-verify", "allowInsecure", "allow_insecure", "insecure"}) {
        if (const auto v = scalarText(e, key)) {
            const QString lower = v->toLower();
            p["skip-cert-verify"] = lower == QLatin1String("true") || lower == QLatin1String("1");
            break;
        }
    }
    if (type == QLatin1String("vless"))
        for (const char* key : {"flow", "servername", "client-fingerprint"})
            copy(key);
    if (type == QLatin1String("trojan"))
        copy("sni");
    if (hysteria2)
        for (const char* key : {"auth", "obfs", "obfs-password", "sni"})
            copy(key);
    if (const auto v = scalarText(e, "udp"))
        p["udp"] = *v == QLatin1String("true");
    if (const auto v = scalarText(e, "tls"))
        p["tls"] = *v == QLatin1String("true");
    copy("network");
    if (const auto v = scalarText(e, "alterId"))
        p["alterId"] = wholeNumber(*v).value_or(0);
    for (const char* key : {"ws-opts", "grpc-opts", "h2-opts", "http-opts", "xhttp-opts"}) {
        const auto it = e.find(key);
        if (it != e.end() && !it->is_null())
            p[key] = *it;
    }
    addMappedOptions(p, e, type);
    // Protocols the share-link mapping does not cover (wireguard, socks5, snell, ssr, ...) go to
    // the core as the subscription wrote them.
    if (typed && typed->is_object() && whole)
        p[kCoreEntryOption] = *typed;
    return node;
}

std::optional<ProxyNode> ProtocolParser::parseProxyBlock(const QString& block, int index) {
    BlockPairs entryPairs;
    BlockPairs typedPairs; // quoted values stay texts, plain ones are read as YAML scalars
    for (QStringView line : QStringView(block).tokenize(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView key = line.left(colon).trimmed();
        if (key.isEmpty() || key.startsWith(u'-'))
            break;
        QStringView value = line.mid(colon + 1).trimmed();
        const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                            value.back() == value.front();
        if (quoted)
            value = value.mid(1, value.size() - 2);
        const std::string k = utf8(key.toString()), v = utf8(value.toString());
        typedPairs.set(k, quoted ? Json(v) : yamlread::resolvePlain(v));
        entryPairs.set(k, v);
    }
    const Json entry = std::move(entryPairs).toObject();
    const Json typed = std::move(typedPairs).toObject();
    // Only an entry kept whole needs the typed values.
    const bool whole = !isShareLinkType(scalarText(entry, "type").value_or(QStringLiteral("ss")).toLower());
    return parseProxyEntry(entry, index, whole ? &typed : nullptr);
}

QList<ProxyNode> ProtocolParser::parseYamlProxies(const QString& text) {
    QList<ProxyNode> nodes;
    try {
        const Json doc = yamljson::parseText(text);
        if (doc.is_object()) {
            const auto proxies = doc.find("proxies");
            if (proxies != doc.end() && proxies->is_array()) {
                log(QStringLiteral("YAML 解析器找到 %1 个节点").arg(proxies->size()));
                // Whole entries of protocols without a share-link mapping go to the core typed: the
                // document is read once more with typed scalars, only when it holds such an entry.
                Json typedDoc;
                const Json* typedProxies = nullptr;
                if (std::any_of(proxies->begin(), proxies->end(),
                                [](const Json& e) { return keptWhole(e); })) {
                    typedDoc = yamljson::parse(text);
                    if (const auto it = typedDoc.find("proxies");
                        it != typedDoc.end() && it->is_array() && it->size() == proxies->size())
                        typedProxies = &*it;
                }
                for (size_t i = 0; i < proxies->size(); ++i) {
                    const Json& entry = (*proxies)[i];
                    if (!entry.is_object())
                        continue;
                    try {
                        const Json typed =
                            keptWhole(entry) && typedProxies ? (*typedProxies)[i] : typedOptionMaps(entry);
                        if (auto node = parseProxyEntry(entry, int(nodes.size()), &typed))
                            nodes.append(std::move(*node));
                    } catch (const std::exception& e) {
                        log(QStringLiteral("解析 YAML 节点失败: ") + errorText(e));
                    }
                }
                if (!nodes.isEmpty()) {
                    log(QStringLiteral("从 YAML 解析器成功解析 %1 个节点").arg(nodes.size()));
                    return nodes;
                }
            }
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("YAML 解析器失败，回退到正则: ") + errorText(e));
    }

    // Line fallback for documents the YAML reader refuses.
    nodes.clear();
    const qsizetype start = text.indexOf(QLatin1String("proxies:"));
    if (start < 0) {
        log(QStringLiteral("未找到 proxies: 标记"));
        return nodes;
    }
    qsizetype end = text.size();
    for (const char* marker : {"\nproxy-groups:", "\nrules:", "\nrule-providers:", "\nproxy-providers:"}) {
        const qsizetype at = text.indexOf(QLatin1String(marker), start);
        if (at >= 0 && at < end)
            end = at;
    }
    const QList<QStringView> pieces = blockEntries(QStringView(text).mid(start, end - start));
    log(QStringLiteral("找到 %1 个节点块").arg(pieces.size() - 1));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        try {
            if (auto node = parseProxyBlock(pieces[i].toString(), int(nodes.size())))
                nodes.append(std::move(*node));
        } catch (const std::exception& e) {
            log(QStringLiteral("解析多行节点失败: ") + errorText(e));
        }
    }
    log(QStringLiteral("从多行 YAML 成功解析 %1 个节点").arg(nodes.size()));
    return nodes;
}

QList<ProxyNode> ProtocolParser::parseClashYaml(const QString& text) {
    QList<ProxyNode> nodes = parseYamlProxies(text);
    if (!nodes.isEmpty()) {
        log(QStringLiteral("从 Clash YAML 成功解析 %1 个节点").arg(nodes.size()));
        return nodes;
    }
    // Flow-style entries ("- {name: ..., type: ..., server: ..., port: ..., ...}").
    static const QRegularExpression cipherRe(QStringLiteral("cipher:\\s*([^\\s,}]+)"));
    static const QRegularExpression passwordRe(QStringLiteral("password:\\s*([^\\s,}]+)"));
    static const QRegularExpression uuidRe(QStringLiteral("uuid:\\s*([^\\s,}]+)"));
    static const QRegularExpression udpRe(QStringLiteral("udp:\\s*(true|false)"));
    static const QRegularExpression alterIdRe(QStringLiteral("alterId:\\s*(\\d+)"));
    static const QRegularExpression networkRe(QStringLiteral("network:\\s*([^\\s,}]+)"));
    static const QRegularExpression tlsRe(QStringLiteral("tls:\\s*(true|false)"));
    static const QRegularExpression insecureRe(
        QStringLiteral("(?:skip-cert-verify|allowInsecure|allow_insecure|insecure):\\s*(true|false|1|0)"));
    auto first = [](const QRegularExpression& re, const QString& s) -> std::optional<QString> {
        const auto m = re.match(s);
        return m.hasMatch() ? std::optional(m.captured(1)) : std::nullopt;
    };
    FlowEntries entries(text);
    while (const auto m = entries.next()) {
        try {
            const QString name = m->name.trimmed().toString();
            const QString type = m->type.toString().toLower();
            const QString server = m->server.trimmed().toString();
            bool ok = false;
            const int port = m->port.toInt(&ok);
            const QString rest = m->rest.toString();
            if (server.isEmpty() || !ok || !isPortInRange(port)) {
                log(QStringLiteral("跳过无效节点: %1 (server=%2, port=%3)")
                        .arg(name, maskedServer(server))
                        .arg(ok ? port : 0));
                continue;
            }
            ProxyNode node;
            node.id = QString::number(nodes.size());
            node.name = name;
            node.type = type;
            node.server = server;
            node.port = port;
            node.cipher = first(cipherRe, rest).value_or(QString());
            const QString uuid = first(uuidRe, rest).value_or(QString());
            node.uuid = !uuid.isEmpty() ? uuid : first(passwordRe, rest).value_or(QString());
            Json& p = node.additionalParams;
            if (const auto v = first(udpRe, rest))
                p["udp"] = *v == QLatin1String("true");
            if (const auto v = first(alterIdRe, rest))
                p["alterId"] = v->toLongLong();
            if (const auto v = first(networkRe, rest))
                p["network"] = utf8(*v);
            if (const auto v = first(tlsRe, rest))
                p["tls"] = *v == QLatin1String("true");
            if (const auto v = first(insecureRe, rest))
                p["skip-cert-verify"] = *v == QLatin1String("true") || *v == QLatin1String("1");
            nodes.append(std::move(node));
            log(QStringLiteral("成功解析节点: %1 (%2)").arg(name, type));
        } catch (const std::exception& e) {
            log(QStringLiteral("解析 YAML 节点失败: ") + errorText(e));
        }
    }
    log(QStringLiteral("从 Clash YAML 单行正则兜底解析 %1 个节点").arg(nodes.size()));
    return nodes;
}
