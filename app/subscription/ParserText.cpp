#include "subscription/ParserText.h"

#include "base/AppLog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace parsertext {

void log(const QString& line) {
    appLog(QStringLiteral("[ProtocolParser] ") + line);
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string percentDecode(Sv s, bool form) {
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

Sv percentDecoded(Sv s, std::string& storage, bool form) {
    if (s.find('%') == Sv::npos && (!form || s.find('+') == Sv::npos))
        return s;
    storage = percentDecode(s, form);
    return storage;
}

void formQuery(Sv query, NodeOptionsBuilder& params) {
    const char* p = query.data();
    const char* const end = p + query.size();
    while (p < end) {
        // One pass over the pair: where it ends, its "=" and whether it holds escapes.
        const char* const start = p;
        const char* eq = nullptr;
        bool escaped = false;
        for (; p < end && *p != '&'; ++p) {
            if (*p == '=' && !eq)
                eq = p;
            else if (*p == '%' || *p == '+')
                escaped = true;
        }
        const Sv pair(start, size_t(p - start));
        if (p < end)
            ++p; // the "&"
        if (pair.empty())
            continue;
        const Sv rawKey = eq ? Sv(start, size_t(eq - start)) : pair;
        const Sv rawValue = eq ? Sv(eq + 1, size_t(start + pair.size() - eq - 1)) : Sv();
        // Most parameters hold no escapes: they are stored straight from the link.
        if (!escaped)
            params.setText(rawKey, rawValue); // a repeated key keeps its last value
        else
            params.setText(percentDecode(rawKey, true), percentDecode(rawValue, true));
    }
}

std::optional<QString> queryText(const NodeOptionsBuilder& query, const char* key) {
    const NodeOptions::Value v = query.find(key);
    if (!v.is_string())
        return std::nullopt;
    return qstr(v.text());
}

bool queryIs(const NodeOptionsBuilder& query, const char* key, Sv value) {
    const NodeOptions::Value v = query.find(key);
    return v.is_string() && v.text() == value;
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
    // Most of a link is ASCII: eight bytes at a time while no byte has its high bit set.
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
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

std::string decodeBase64Utf8(Sv text) {
    std::string out;
    decodeBase64Utf8(text, out);
    return out;
}

void decodeBase64Utf8(Sv text, std::string& out) {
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
    out.resize(len * 3 / 4);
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

bool isTrueWord(Sv v) {
    return v == "1" || v == "true" || v == "True" || v == "TRUE";
}

bool queryIsTrue(const NodeOptionsBuilder& query, const char* key) {
    const NodeOptions::Value v = query.find(key);
    return v.is_string() && isTrueWord(v.text());
}

std::optional<QString> scalarText(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null() || it->is_structured())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string&>());
    return QString::fromStdString(it->dump());
}

std::optional<QString> scalarText(const NodeOptionsBuilder& obj, const char* key) {
    const NodeOptions::Value v = obj.find(key);
    if (!v.exists() || v.is_null() || v.is_structured())
        return std::nullopt;
    if (v.is_string())
        return qstr(v.text());
    return QString::fromStdString(v.dump());
}

} // namespace parsertext
