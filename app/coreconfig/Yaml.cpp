#include "coreconfig/Yaml.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace {

using namespace std::string_view_literals;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

bool equalsLower(std::string_view s, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= s.size())
            return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return i == s.size();
}

// [-+]?(digits(.digits*)?|.digits)([eE][-+]?digits)?
bool looksLikeDecimal(const std::string& s) {
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDigit(s[i]))
        ++i, ++intDigits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && isDigit(s[i]))
            ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;
        size_t expDigits = 0;
        while (i < n && isDigit(s[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == n;
}

bool looksLikeOtherNumber(const std::string& s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'X' || s[1] == 'O'))
        return true;
    std::string_view t = s;
    if (!t.empty() && (t[0] == '-' || t[0] == '+'))
        t.remove_prefix(1);
    return equalsLower(t, ".inf") || equalsLower(t, ".nan");
}

void appendDouble(std::string& out, double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    out += s;
}

bool isScalarOrEmpty(const Json& v) {
    return !(v.is_object() || v.is_array()) || v.empty();
}

void appendScalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        out += "null"sv;
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true"sv : "false"sv;
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<long long>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<unsigned long long>());
        break;
    case Json::value_t::number_float:
        appendDouble(out, v.get<double>());
        break;
    case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        if (Yaml::needsQuotes(s))
            out += Yaml::doubleQuoted(s);
        else
            out += s;
        break;
    }
    case Json::value_t::object:
        out += "{}"sv;
        break;
    case Json::value_t::array:
        out += "[]"sv;
        break;
    default:
        out += "null"sv;
    }
}

void writeList(const Json& list, int indent, std::string& out, bool skipFirstIndent);

void writeMap(const Json& map, int indent, std::string& out, bool skipFirstIndent) {
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!(first && skipFirstIndent))
            out.append(size_t(indent), ' ');
        first = false;
        const std::string& key = it.key();
        if (Yaml::needsQuotes(key))
            out += Yaml::doubleQuoted(key);
        else
            out += key;
        const Json& v = it.value();
        if (isScalarOrEmpty(v)) {
            out += ": "sv;
            appendScalar(out, v);
            out += '\n';
        } else if (v.is_object()) {
            out += ":\n"sv;
            writeMap(v, indent + 2, out, false);
        } else {
            out += ":\n"sv;
            writeList(v, indent + 2, out, false);
        }
    }
}

void writeList(const Json& list, int indent, std::string& out, bool skipFirstIndent) {
    bool first = true;
    for (const auto& item : list) {
        if (!(first && skipFirstIndent))
            out.append(size_t(indent), ' ');
        first = false;
        out += "- "sv;
        if (isScalarOrEmpty(item)) {
            appendScalar(out, item);
            out += '\n';
        } else if (item.is_object()) {
            writeMap(item, indent + 2, out, true);
        } else {
            writeList(item, indent + 2, out, true);
        }
    }
}

// Plain scalars resolve by the YAML 1.2 core schema; quoted or !!str-tagged ones stay texts.
Json resolvePlain(const std::string& s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")
        return nullptr;
    if (s == "true" || s == "True" || s == "TRUE")
        return true;
    if (s == "false" || s == "False" || s == "FALSE")
        return false;
    const char* b = s.data();
    const char* e = b + s.size();
    const char* start = (*b == '+') ? b + 1 : b;
    const char* firstDigit = (*start == '-') ? start + 1 : start;
    bool allDigits = firstDigit < e;
    for (const char* p = firstDigit; p < e; ++p)
        allDigits = allDigits && isDigit(*p);
    if (allDigits) {
        long long v = 0;
        auto [ptr, ec] = std::from_chars(start, e, v);
        if (ec == std::errc() && ptr == e)
            return v;
        return std::stod(s); // beyond 64 bits: a real, as other YAML readers do
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        long long v = 0;
        auto [ptr, ec] = std::from_chars(b + 2, e, v, s[1] == 'x' ? 16 : 8);
        if (ec == std::errc() && ptr == e)
            return v;
        return s;
    }
    if (looksLikeDecimal(s)) {
        try {
            return std::stod(s);
        } catch (...) {
            return s;
        }
    }
    return s;
}

Json convert(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Null:
        return nullptr;
    case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str")
            return node.Scalar();
        return resolvePlain(node.Scalar());
    }
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const auto& item : node)
            list.push_back(convert(item));
        return list;
    }
    case YAML::NodeType::Map: {
        Json map = Json::object();
        for (const auto& entry : node) {
            const Json key = convert(entry.first);
            std::string k = key.is_string() ? key.get<std::string>() : key.dump();
            if (key.is_null())
                k = entry.first.Scalar().empty() ? "null" : entry.first.Scalar();
            map[k] = convert(entry.second);
        }
        return map;
    }
    default:
        return nullptr;
    }
}

} // namespace

namespace Yaml {

Json parse(const std::string& text) {
    try {
        return convert(YAML::Load(text));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(e.what());
    }
}

bool needsQuotes(const std::string& s) {
    if (s.empty())
        return true;
    // Runs for every key and text written: the length decides which reserved words are possible.
    if (s.size() == 1 && (s[0] == '~' || s[0] == '?' || s[0] == ':' || s[0] == '-'))
        return true;
    if ((s.size() == 4 && (equalsLower(s, "true") || equalsLower(s, "null"))) ||
        (s.size() == 5 && equalsLower(s, "false")))
        return true;
    if (isSpace(s.front()) || isSpace(s.back()))
        return true;
    switch (s.front()) {
    case '{':
    case '}':
    case '[':
    case ']':
    case '>':
    case ',':
    case '&':
    case '*':
    case '#':
    case '|':
    case '@':
    case '%':
    case '\'':
    case '"':
    case '!':
    case '`':
        return true;
    default:
        break;
    }
    if (s.size() >= 2 && (s[0] == '-' || s[0] == '?' || s[0] == ':') && isSpace(s[1]))
        return true;
    // One table look-up a character; only the rare marked ones are looked at closely.
    static const auto marked = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c)
            t[size_t(c)] = true;
        t[0x7f] = t[size_t(':')] = t[size_t('#')] = true;
        return t;
    }();
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!marked[c])
            continue;
        if (c < 0x20 || c == 0x7f)
            return true;
        if (c == ':' && i + 1 < n && isSpace(s[i + 1]))
            return true;
        if (c == '#' && i > 0 && isSpace(s[i - 1]))
            return true;
    }
    if (s.back() == ':')
        return true;
    return looksLikeDecimal(s) || looksLikeOtherNumber(s);
}

std::string doubleQuoted(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\"sv;
            break;
        case '"':
            out += "\\\""sv;
            break;
        case '\n':
            out += "\\n"sv;
            break;
        case '\r':
            out += "\\r"sv;
            break;
        case '\t':
            out += "\\t"sv;
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string scalar(const std::string& s) {
    return needsQuotes(s) ? doubleQuoted(s) : s;
}

std::string write(const Json& value) {
    std::string out;
    if (value.is_object() && !value.empty()) {
        out.reserve(4096);
        writeMap(value, 0, out, false);
    } else if (value.is_array() && !value.empty()) {
        writeList(value, 0, out, false);
    } else {
        appendScalar(out, value);
        out += '\n';
    }
    return out;
}

} // namespace Yaml
