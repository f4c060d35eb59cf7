/*
 * Turns a Clash-style YAML subscription text into ProxyNode values, most of whose options go into
 * a NodeOptionsBuilder under flat share-link keys. parseProxies asks the YAML reader first and
 * passes each map under "proxies" to parseEntry; if that gives no node, it cuts the text by lines
 * with blockEntries and feeds the pieces through parseBlock into the same parseEntry.
 * parseFlowEntries is a separate entry point that finds one-line entries with FlowEntries and
 * fills the nodes itself. The scanners return views into the caller's text, so that text must
 * outlive them, and they add the characters they pass to a shared ScanWork counter. Protocols
 * outside the share-link list also carry their typed entry along for the core.
 */
#include "subscription/YamlEntries.h"

#include "subscription/ParserText.h"
#include "subscription/ProtocolParser.h"

#include "base/AppLog.h"
#include "base/YamlJson.h"
#include "base/YamlReader.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

using namespace parsertext;

namespace yamlentries {

namespace {

// The whole text must be a number: "12" gives 12, while "12a", an empty text or a value beyond
// long long gives nothing.
std::optional<long long> wholeNumber(const QString& text) {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Gives 0 for a missing or unreadable port and leaves the range check to parseEntry.
int portFromText(const std::optional<QString>& text) {
    if (!text)
        return 0;
    const auto v = wholeNumber(*text);
    // The bounds are tested before narrowing, since a value such as 4294967739 would otherwise
    // wrap to 443 and pass as a real port.
    return (v && *v >= INT_MIN && *v <= INT_MAX) ? int(*v) : 0;
}

// The first text of a value that may be a text or a list of texts.
std::optional<std::string> firstText(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    // Just the front of a list is looked at: ["/a", "/b"] gives "/a", and a list that starts with
    // a number gives nothing even if texts follow.
    if (v.is_array() && !v.empty() && v.front().is_string())
        return v.front().get<std::string>();
    return std::nullopt;
}

// The result points into `obj`, so it is valid only while that value lives unchanged. An absent
// key and a value that is not a map both give null, which lets callers test once.
const Json* nestedMap(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return (it != obj.end() && it->is_object()) ? &*it : nullptr;
}

// An absent value leaves the key as it was, but an empty text is present and is written.
void setIfText(NodeOptionsBuilder& params, const char* key, const std::optional<QString>& value) {
    if (value)
        params.setText(key, utf8(*value));
}

// Exact match: "True" and "1" do not count, and neither does an absent value.
bool isTrueText(const std::optional<QString>& v) {
    return v && *v == QLatin1String("true");
}

// The comparison is case-sensitive, so callers lower the type first. The answer also decides how
// parseEntry interprets its `typed` argument.
bool isShareLinkType(const QString& type) {
    for (const char* t :
         {"ss", "shadowsocks", "vmess", "vless", "trojan", "hysteria", "hysteria2", "hy2", "tuic", "anytls"})
        if (type == QLatin1String(t))
            return true;
    return false;
}

// A missing type counts as "ss", just as in parseEntry. The two must agree, because this test
// picks the kind of typed value that parseEntry then reads by its own test.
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
            // A text "true" becomes a boolean and "8" a number; a text that resolves to anything
            // else keeps its original form.
            Json typed = yamlread::resolvePlain(v->get<std::string>());
            if (!typed.is_boolean() && !typed.is_number())
                continue;
            // The map is copied at the first value that needs typing, so a null `m` after the loop
            // means nothing changed. The loop walks the original map, which writing to the copy
            // does not disturb.
            if (m.is_null())
                m = *it;
            m[v.key()] = std::move(typed);
        }
        // Unchanged maps are left out of the result. When the result is empty, parseEntry can work
        // on the entry itself without copying it.
        if (!m.is_null())
            maps[key] = std::move(m);
    }
    return maps;
}

// Clash entries keep their options in the core's own nested form; the proxy mapping reads the
// flat share-link keys, so carry TLS, Reality, transport and plugin settings over to those.
void addMappedOptions(NodeOptionsBuilder& p, const Json& e, const QString& type) {
    // parseEntry may already have copied "sni" for trojan and hysteria2, and that value stays.
    // "servername" is used when the entry has no "sni".
    if (!p.contains("sni"))
        setIfText(p, "sni", scalarText(e, "sni") ? scalarText(e, "sni") : scalarText(e, "servername"));
    setIfText(p, "fp", scalarText(e, "client-fingerprint"));
    if (const auto it = e.find("alpn"); it != e.end()) {
        if (it->is_array()) {
            // A list becomes one comma-separated text, so ["h2", "http/1.1"] gives "h2,http/1.1".
            // Items that are not texts are skipped, and a list without texts sets nothing.
            QStringList parts;
            for (const Json& v : *it)
                if (v.is_string())
                    parts << QString::fromStdString(v.get<std::string>());
            if (!parts.isEmpty())
                p.setText("alpn", utf8(parts.join(u',')));
        } else if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
            p.setText("alpn", it->get_ref<const std::string&>());
        }
    }

    if (type == QLatin1String("vless")) {
        setIfText(p, "encryption", scalarText(e, "encryption"));
        const auto reality = e.find("reality-opts");
        // Reality takes precedence over plain TLS: with "reality-opts" present, security is
        // "reality" whatever "tls" says. From parseBlock the value is the empty text after
        // "reality-opts:", which is neither null nor a map, so the two keys below are then looked
        // up in the entry itself.
        if (reality != e.end() && !reality->is_null()) {
            p.setText("security", "reality");
            const Json& r = reality->is_object() ? *reality : e; // the line reader flattens nested maps
            setIfText(p, "pbk", scalarText(r, "public-key"));
            setIfText(p, "sid", scalarText(r, "short-id"));
        } else if (isTrueText(scalarText(e, "tls"))) {
            p.setText("security", "tls");
        }
    }

    const bool vmess = type == QLatin1String("vmess");
    const auto network = scalarText(e, "network");
    // Plain tcp, or no network at all, has no path, host or service to carry over.
    if (network && *network != QLatin1String("tcp")) {
        std::optional<std::string> path, host, service;
        if (const Json* ws = nestedMap(e, "ws-opts")) {
            if (ws->contains("path"))
                path = firstText((*ws)["path"]);
            if (const Json* h = nestedMap(*ws, "headers"); h && h->contains("Host"))
                host = firstText((*h)["Host"]);
        }
        // The h2 options count just for network "h2" and are read after ws-opts, so where both
        // name a path or host the h2 one replaces it.
        if (const Json* h2 = nestedMap(e, "h2-opts"); h2 && *network == QLatin1String("h2")) {
            if (h2->contains("path"))
                path = firstText((*h2)["path"]);
            if (h2->contains("host"))
                host = firstText((*h2)["host"]);
        }
        // Kept apart from `path` and `host` because vmess has separate keys for the http
        // transport, while the other types share one pair.
        std::optional<std::string> httpPath, httpHost;
        if (const Json* http = nestedMap(e, "http-opts"); http && *network == QLatin1String("http")) {
            if (http->contains("path"))
                httpPath = firstText((*http)["path"]);
            if (const Json* h = nestedMap(*http, "headers"); h && h->contains("Host"))
                httpHost = firstText((*h)["Host"]);
        }
        if (const Json* grpc = nestedMap(e, "grpc-opts"); grpc && grpc->contains("grpc-service-name"))
            service = firstText((*grpc)["grpc-service-name"]);
        // The http values also fill a gap in the common pair. For vmess on network "http" with
        // path ["/a", "/b"], both "ws-path" and "http-path" become "/a".
        if (!path)
            path = httpPath;
        if (!host)
            host = httpHost;
        auto put = [&p](const char* key, const std::optional<std::string>& v) {
            if (v)
                p.setText(key, *v);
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
            p.setBool("udp-over-tcp", true);
        if (const auto plugin = scalarText(e, "plugin")) {
            const Json* opts = nestedMap(e, "plugin-opts");
            // Three spellings of one plugin are stored as "obfs" with its options as flat keys.
            // Any other plugin keeps its name and its whole option map, including the booleans and
            // numbers restored by typedOptionMaps.
            if (*plugin == QLatin1String("obfs") || *plugin == QLatin1String("obfs-local") ||
                *plugin == QLatin1String("simple-obfs")) {
                p.setText("plugin", "obfs");
                if (opts) {
                    setIfText(p, "obfs-mode", scalarText(*opts, "mode"));
                    setIfText(p, "obfs-host", scalarText(*opts, "host"));
                    setIfText(p, "obfs-path", scalarText(*opts, "path"));
                }
            } else {
                p.setText("plugin", utf8(*plugin));
                if (opts)
                    p.setJson("plugin-opts", *opts);
            }
        }
    }
    if (type == QLatin1String("hysteria") || type == QLatin1String("hysteria2") ||
        type == QLatin1String("hy2")) {
        // parseEntry has already copied some of these for hysteria2, so keys that are set are left
        // alone.
        for (const char* key : {"protocol", "up", "down", "obfs", "obfs-password"})
            if (!p.contains(key))
                setIfText(p, key, scalarText(e, key));
        setIfText(p, "mport", scalarText(e, "ports"));
        setIfText(p, "fingerprint", scalarText(e, "fingerprint"));
    }
    if (type == QLatin1String("tuic")) {
        setIfText(p, "token", scalarText(e, "token"));
        // node.uuid holds a single credential and prefers the uuid, so an entry with both would
        // lose its password if it were not stored here as well.
        setIfText(p, "password", scalarText(e, "password"));
        setIfText(p, "udp-relay-mode", scalarText(e, "udp-relay-mode"));
        // The name changes on the way: the entry says "congestion-controller", the option key is
        // "congestion-control".
        setIfText(p, "congestion-control", scalarText(e, "congestion-controller"));
        if (isTrueText(scalarText(e, "disable-sni")))
            p.setBool("disable-sni", true);
        if (isTrueText(scalarText(e, "reduce-rtt")))
            p.setBool("reduce-rtt", true);
    }
    if (type == QLatin1String("anytls") && isTrueText(scalarText(e, "tfo")))
        p.setBool("tfo", true);
}

// The fallbacks below read what the reader refuses, so they must stay linear on any text: they
// scan by hand where patterns with backtracking took minutes on a large malformed document.
// "Blank" and "word" are the pattern classes \s and \w, ASCII only.
bool isBlank(QChar c) {
    // The range from tab to carriage return includes the line feed, so a run of blanks may cross
    // lines. blockEntries and FlowEntries both count on that.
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
QList<QStringView> blockEntries(QStringView s, ScanWork& work) {
    QList<QStringView> pieces;
    qsizetype start = 0;
    // The next line break at or after `from`, counting the characters passed.
    const auto nextBreak = [&](qsizetype from) {
        const qsizetype at = s.indexOf(u'\n', from);
        // Counts the characters searched plus one, so a call that finds its break at once still
        // costs a step.
        work.steps += (at < 0 ? s.size() : at) - from + 1;
        return at;
    };
    qsizetype n = nextBreak(0);
    while (n >= 0) {
        // Counting stops at five, enough to tell an indent that is too deep from a valid one and a
        // fixed cost per break. Line breaks count as blanks here: in "\n\n  - name" the first
        // break sees three blanks and already matches.
        qsizetype indent = 0;
        while (indent < 5 && n + 1 + indent < s.size() && isBlank(s[n + 1 + indent]))
            ++indent;
        work.steps += indent + 1;
        const qsizetype dash = n + 1 + indent;
        qsizetype end = -1;
        if (indent >= 2 && indent <= 4 && dash < s.size() && s[dash] == u'-') {
            // The blanks after the dash: the match takes all of them before a word character, else
            // up to their last line break.
            qsizetype e = dash + 1, lastBreak = -1;
            // For "  - name: a" this stops at "n" and the piece starts there. For "-" followed by
            // a line break and an indented "name", the blanks cross the break and end at the same
            // letter. For "-name" there is no blank, so nothing matches.
            for (; e < s.size() && isBlank(s[e]); ++e)
                if (s[e] == u'\n')
                    lastBreak = e;
            work.steps += e - dash;
            if (e > dash + 1 && e < s.size() && isWordChar(s[e]))
                end = e;
            else if (lastBreak >= 0)
                end = lastBreak + 1;
        }
        // A failed try had no line break among the blanks after its dash, since one would have
        // made it match. Those blanks are therefore not read again from a later break, and the
        // search stays linear.
        if (end < 0) {
            n = nextBreak(n + 1);
            continue;
        }
        // The piece ends before the matched break, and the next one starts after the dash and its
        // blanks, so neither contains the separator.
        pieces.append(s.mid(start, n - start));
        start = end;
        n = nextBreak(end);
    }
    // The remainder is added even when nothing matched, so the list is never empty. parseProxies
    // relies on this when it subtracts one for the count and starts at index 1.
    pieces.append(s.mid(start));
    return pieces;
}

// The first position at or after a given one that holds a stop character, or the end. Positions
// asked in increasing order are answered in one pass over the text altogether.
class NextStop {
public:
    NextStop(QStringView text, bool (*isStop)(QChar), ScanWork& work)
        : m_s(text), m_isStop(isStop), m_work(work) {}
    qsizetype operator()(qsizetype from) {
        // Between the last start and its stop there is no stop character, so any position in that
        // span has the same answer. In "ab,c" with comma as the stop, asking 0 scans to 2, asking
        // 1 reuses 2, and asking 3 scans on to the end, 4.
        if (from >= m_from && from <= m_at)
            return m_at;
        // A position before the remembered span is scanned afresh, so the answer stays right but
        // the single-pass cost depends on increasing requests.
        m_from = from;
        m_at = from;
        while (m_at < m_s.size() && !m_isStop(m_s[m_at]))
            ++m_at;
        m_work.steps += m_at - from + 1;
        return m_at;
    }

private:
    QStringView m_s;
    bool (*m_isStop)(QChar);
    ScanWork& m_work;
    // With both at -1 no real position falls into the span, so the first request scans.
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
    // These are views into the searched text and must be copied to outlive it, as parseFlowEntries
    // does with toString().
    struct Entry {
        QStringView name, type, server, port, rest;
    };
    FlowEntries(QStringView text, ScanWork& work)
        : m_s(text), m_work(work),
          m_nameStop(
              text, [](QChar c) { return c == u',' || c == u'}' || isQuote(c); }, work),
          m_brace(
              text, [](QChar c) { return c == u'}'; }, work) {}

    std::optional<Entry> next() {
        // A dash that leads nowhere costs just that try, and the search resumes at the following
        // dash, which may lie inside the text just refused. entryAt moves m_pos when it succeeds.
        for (qsizetype dash = nextDash(m_pos); dash >= 0; dash = nextDash(dash + 1)) {
            if (auto entry = entryAt(dash))
                return entry;
        }
        // Parks the position at the end, so further calls return nothing without searching again.
        m_pos = m_s.size();
        return std::nullopt;
    }

private:
    struct Tail {
        QStringView type, server, port, rest;
        qsizetype end = 0;
    };

    qsizetype nextDash(qsizetype from) {
        const qsizetype at = m_s.indexOf(u'-', from);
        m_work.steps += (at < 0 ? m_s.size() : at) - from + 1;
        return at;
    }
    // The index may come back equal to the text size, so the character there is tested with isAt,
    // which checks the bound.
    qsizetype skipBlanks(qsizetype i) {
        const qsizetype from = i;
        while (i < m_s.size() && isBlank(m_s[i]))
            ++i;
        m_work.steps += i - from + 1;
        return i;
    }
    bool has(qsizetype i, QStringView word) {
        m_work.steps += word.size();
        return m_s.mid(i, word.size()) == word;
    }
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
        // An opening quote is stepped over. In {name: "A-1", type: ...} the name starts at "A",
        // m_nameStop finds the closing quote, and commaAfterName looks for the comma behind it.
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
        // The reference points into m_tails and holds until the next insertion, so it is used up
        // before this method returns.
        const std::optional<Tail>& tail = tailAt(*comma);
        if (!tail)
            return std::nullopt;
        // Just a full match moves the search position, to right after the closing brace, so
        // entries do not overlap.
        m_pos = tail->end;
        return Entry{name, tail->type, tail->server, tail->port, tail->rest};
    }

    // The name may end in a quote, then blanks, then the comma.
    std::optional<qsizetype> commaAfterName(qsizetype i) {
        if (isAt(i, u','))
            return i;
        if (i >= m_s.size() || !isQuote(m_s[i]))
            return std::nullopt;
        // Several dashes can reach one quote: in "-{name:-{name:a' ," both names run to the same
        // place. Remembering where the blanks behind it end keeps a long run from being read once
        // per dash.
        auto known = m_blanksAfterQuote.constFind(i);
        if (known == m_blanksAfterQuote.constEnd())
            known = m_blanksAfterQuote.insert(i, skipBlanks(i + 1));
        return isAt(*known, u',') ? std::optional(*known) : std::nullopt;
    }

    // type, server and port after the name's comma, then the rest up to the closing brace.
    const std::optional<Tail>& tailAt(qsizetype comma) {
        // Failures are remembered too, as an empty optional. Without that, malformed text with
        // many dashes leading to one comma would read the same tail again for each.
        if (const auto known = m_tails.constFind(comma); known != m_tails.constEnd())
            return *known;
        Tail tail;
        qsizetype at = comma;
        // Reads one ", key: value" step from the comma at `at` and, on success, moves `at` to the
        // comma that follows. The calls below are chained with &&, so each starts where the one
        // before ended and the order type, server, port is fixed.
        const auto field = [&](QStringView key, auto isValueChar, QStringView* out) {
            const qsizetype k = skipBlanks(at + 1);
            if (!has(k, key))
                return false;
            const qsizetype v = skipBlanks(k + key.size());
            qsizetype e = v;
            while (e < m_s.size() && isValueChar(m_s[e]))
                ++e;
            m_work.steps += e - v;
            const qsizetype next = skipBlanks(e);
            // An empty value fails, and so does one not followed by a comma, which means that
            // something must come after the port.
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
            // The rest runs from the port's comma to the nearest closing brace and must not be
            // empty. For ", type: ss, server: h, port: 443, cipher: x}" it is " cipher: x", and
            // the end is just past the brace.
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
    ScanWork& m_work;
    qsizetype m_pos = 0;
    NextStop m_nameStop;
    NextStop m_brace;
    // Both caches are keyed by position in the text. The text view never changes during the
    // search, so entries need no removal.
    QHash<qsizetype, qsizetype> m_blanksAfterQuote;
    QHash<qsizetype, std::optional<Tail>> m_tails;
};

// The key and value pairs of one block entry, in first-seen order with the last value of a key.
// Looking each key up in the object as it grows would cost the square of the key count.
class BlockPairs {
public:
    void set(std::string key, Json value) {
        // The key is copied into the index because it is moved into the list next. Setting port=1,
        // name=a, port=2 leaves port first with the value 2, then name.
        const auto [it, added] = m_slots.try_emplace(key, m_values.size());
        if (added)
            m_values.emplace_back(std::move(key), std::move(value));
        else
            m_values[it->second].second = std::move(value);
    }
    // Callable on an rvalue only, because it moves the keys and values out; the pairs are not to
    // be used afterwards.
    Json toObject() && {
        Json obj = Json::object();
        auto& map = obj.get_ref<Json::object_t&>();
        map.reserve(m_values.size());
        for (auto& [key, value] : m_values)
            map.emplace_back(std::move(key), std::move(value)); // keys are unique already
        return obj;
    }

private:
    // Holds positions rather than pointers, since growing m_values moves its elements.
    std::unordered_map<std::string, size_t> m_slots;
    std::vector<std::pair<std::string, Json>> m_values;
};

} // namespace

// Makes a node from one entry, or nothing when the server is empty or the port out of range.
// `typed` has two meanings: for a share-link type it holds the option maps that replace their text
// forms, for any other type it is the whole entry with typed values. `index` gives the id and the
// default name.
std::optional<ProxyNode> parseEntry(const Json& entry, int index, const Json* typed) {
    ProxyNode node;
    node.id = QString::number(index);
    node.name = scalarText(entry, "name").value_or(ProtocolParser::defaultNodeName(index));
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
    // `merged` stays null unless something was replaced, and then the entry is read directly. All
    // lookups below use `e`, so that they see the typed maps.
    const Json& e = merged.is_object() ? merged : entry;
    node.server = scalarText(e, "server").value_or(QString());
    node.port = portFromText(scalarText(e, "port"));
    const auto uuid = scalarText(e, "uuid");
    // An empty uuid counts as missing, so the password can take its place. The hysteria types then
    // try their own auth keys if both are empty.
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

    NodeOptionsBuilder p;
    const QString& type = node.type;
    auto copy = [&](const char* key) { setIfText(p, key, scalarText(e, key)); };
    if (type == QLatin1String("ssr"))
        for (const char* key : {"obfs", "obfs-param", "protocol", "protocol-param"})
            copy(key);
    // The first spelling present decides, even when it says false: "skip-cert-verify: false" with
    // "insecure: true" gives false.
    for (const char* key : {"skip-cert-verify", "allowInsecure", "allow_insecure", "insecure"}) {
        if (const auto v = scalarText(e, key)) {
            const QString lower = v->toLower();
            p.setBool("skip-cert-verify", lower == QLatin1String("true") || lower == QLatin1String("1"));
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
    // An absent key stays unset, while any present value other than "true" is stored as an
    // explicit false. The same holds for "tls".
    if (const auto v = scalarText(e, "udp"))
        p.setBool("udp", *v == QLatin1String("true"));
    if (const auto v = scalarText(e, "tls"))
        p.setBool("tls", *v == QLatin1String("true"));
    copy("network");
    // A value that is not a whole number is stored as 0.
    if (const auto v = scalarText(e, "alterId"))
        p.setInt("alterId", wholeNumber(*v).value_or(0));
    // The nested maps are kept next to the flat keys that addMappedOptions derives from them.
    for (const char* key : {"ws-opts", "grpc-opts", "h2-opts", "http-opts", "xhttp-opts"}) {
        const auto it = e.find(key);
        if (it != e.end() && !it->is_null())
            p.setJson(key, *it);
    }
    // Has to follow the copies above, because it checks which keys are already set before filling
    // them.
    addMappedOptions(p, e, type);
    // Protocols the share-link mapping does not cover (wireguard, socks5, snell, ssr, ...) go to
    // the core as the subscription wrote them.
    if (typed && typed->is_object() && whole)
        p.setJson(kCoreEntryOption, *typed);
    node.additionalParams = p.finish();
    return node;
}

// Reads a block line by line without regard to depth, so nested keys land beside their parent:
// "ws-opts:" followed by "path: /a" gives an empty "ws-opts" and a "path".
std::optional<ProxyNode> parseBlock(const QString& block, int index) {
    BlockPairs entryPairs;
    BlockPairs typedPairs; // quoted values stay texts, plain ones are read as YAML scalars
    for (QStringView line : QStringView(block).tokenize(u'\n')) {
        // The first colon splits the line, so "password: a:b" keeps "a:b" as its value. A line
        // without a colon, such as the list item "- h2", is skipped.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView key = line.left(colon).trimmed();
        // A dash before a key, as in "- name: x", begins another list item, so the entry ends here
        // instead of taking over its values.
        if (key.isEmpty() || key.startsWith(u'-'))
            break;
        QStringView value = line.mid(colon + 1).trimmed();
        // The length check keeps a lone quote, which is both first and last character, from being
        // taken for a pair.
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
    // For a share-link type the typed values must not be passed: parseEntry would treat them as
    // replacements and overwrite every text of the entry.
    return parseEntry(entry, index, whole ? &typed : nullptr);
}

QList<ProxyNode> parseProxies(const QString& text, ScanWork* work) {
    ScanWork unused;
    ScanWork& spent = work ? *work : unused;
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
                // The second read costs as much as the first, so it waits until an entry needs it.
                if (std::any_of(proxies->begin(), proxies->end(),
                                [](const Json& e) { return keptWhole(e); })) {
                    typedDoc = yamljson::parse(text);
                    // Typed entries are matched to text entries by position, which is valid just
                    // when both lists have the same length.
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
                        // The index is the number of nodes so far, so skipped entries leave no gap
                        // in the ids. An exception is caught per entry and the remaining ones are
                        // still read.
                        if (auto node = parseEntry(entry, int(nodes.size()), &typed))
                            nodes.append(std::move(*node));
                    } catch (const std::exception& e) {
                        log(QStringLiteral("解析 YAML 节点失败: ") + errorText(e));
                    }
                }
                // A document that was read but gave no node does not return here; it goes on to
                // the line fallback as well.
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
    // The section ends at the nearest of these markers, whichever order they come in. The leading
    // line break limits them to keys at the start of a line.
    for (const char* marker : {"\nproxy-groups:", "\nrules:", "\nrule-providers:", "\nproxy-providers:"}) {
        const qsizetype at = text.indexOf(QLatin1String(marker), start);
        if (at >= 0 && at < end)
            end = at;
    }
    // The slice begins with "proxies:" itself, which ends up in the first piece, so the entries
    // start at index 1.
    const QList<QStringView> pieces = blockEntries(QStringView(text).mid(start, end - start), spent);
    log(QStringLiteral("找到 %1 个节点块").arg(pieces.size() - 1));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        // Cut into lines, each line's key and value placed once.
        spent.steps += pieces[i].size();
        try {
            if (auto node = parseBlock(pieces[i].toString(), int(nodes.size())))
                nodes.append(std::move(*node));
        } catch (const std::exception& e) {
            log(QStringLiteral("解析多行节点失败: ") + errorText(e));
        }
    }
    log(QStringLiteral("从多行 YAML 成功解析 %1 个节点").arg(nodes.size()));
    return nodes;
}

QList<ProxyNode> parseFlowEntries(const QString& text, ScanWork* work) {
    ScanWork unused;
    ScanWork& spent = work ? *work : unused;
    QList<ProxyNode> nodes;
    // The value patterns stop at a blank, comma or closing brace. Being static, they are built
    // once and shared by later calls.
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
    FlowEntries entries(text, spent);
    while (const auto m = entries.next()) {
        try {
            const QString name = m->name.trimmed().toString();
            const QString type = m->type.toString().toLower();
            const QString server = m->server.trimmed().toString();
            bool ok = false;
            // The scanner accepts any number of digits, so the conversion can overflow. `ok` is
            // then false, and the entry is logged with port 0 and skipped.
            const int port = m->port.toInt(&ok);
            const QString rest = m->rest.toString();
            spent.steps += rest.size() * 8; // the option patterns below, each over the rest once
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
            // Same preference as in parseEntry: a non-empty uuid first, then the password.
            node.uuid = !uuid.isEmpty() ? uuid : first(passwordRe, rest).value_or(QString());
            NodeOptionsBuilder p;
            // Options missing from the rest stay unset rather than false, as in parseEntry.
            if (const auto v = first(udpRe, rest))
                p.setBool("udp", *v == QLatin1String("true"));
            if (const auto v = first(alterIdRe, rest))
                p.setInt("alterId", v->toLongLong());
            if (const auto v = first(networkRe, rest))
                p.setText("network", utf8(*v));
            if (const auto v = first(tlsRe, rest))
                p.setBool("tls", *v == QLatin1String("true"));
            if (const auto v = first(insecureRe, rest))
                p.setBool("skip-cert-verify", *v == QLatin1String("true") || *v == QLatin1String("1"));
            node.additionalParams = p.finish();
            nodes.append(std::move(node));
            log(QStringLiteral("成功解析节点: %1 (%2)").arg(name, type));
        } catch (const std::exception& e) {
            log(QStringLiteral("解析 YAML 节点失败: ") + errorText(e));
        }
    }
    log(QStringLiteral("从 Clash YAML 单行正则兜底解析 %1 个节点").arg(nodes.size()));
    return nodes;
}

} // namespace yamlentries
