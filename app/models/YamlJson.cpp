/*
 * Converts a YAML document into Json by walking the node tree recursively. parse loads the text
 * and hands the root to fromNode, which maps containers to objects and arrays and passes the
 * scalar mode down unchanged. In typed mode, each scalar is tried as null, boolean, integer and
 * real in turn, and stays a text if none fits. Exceptions from loading or converting end in parse,
 * while direct callers of fromNode have to handle them.
 */
#include "models/YamlJson.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace yamljson {
namespace {

bool isInteger(const std::string& s, long long* out) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size())
        return false;
    int base = 10;
    // The prefix needs at least one digit after it, so "0x" alone is no integer. "0x1F" gives 31,
    // "0o17" gives 15, and "017" has no such prefix and reads as decimal 17.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'o')) {
        base = s[i + 1] == 'x' ? 16 : 8;
        i += 2;
    }
    for (size_t k = i; k < s.size(); ++k) {
        const char c = s[k];
        // ':' is the character right after '9', so the comparison admits 0 to 9 for base 10 and 0
        // to 7 for base 8.
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : (c >= '0' && c < (base == 8 ? '8' : ':'));
        if (!ok)
            return false;
    }
    // strtoll reports overflow through errno, which it does not reset on success, so an old ERANGE
    // must be cleared first. The sign was skipped above and is applied afterwards.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str() + i, &end, base);
    if (errno == ERANGE)
        return false;
    *out = s[0] == '-' ? -v : v;
    return true;
}

bool isReal(const std::string& s, double* out) {
    static const char* const specials[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
    for (const char* sp : specials)
        if (s == sp) {
            *out = HUGE_VAL;
            return true;
        }
    if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
        *out = -HUGE_VAL;
        return true;
    }
    // Digits with a point or an exponent; nothing else counts as a real.
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool digits = false, point = false, exp = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point && !exp) {
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && !exp) {
            exp = true;
            // Steps over the exponent's sign, then requires something behind it: "1e-3" passes,
            // "1e" and "1e+" do not.
            if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-'))
                ++i;
            if (i + 1 >= s.size())
                return false;
        } else {
            return false;
        }
    }
    // Without a point or an exponent the text is left to isInteger. A whole number too large for
    // that reader therefore stays a text instead of losing digits as a double.
    if (!digits || (!point && !exp))
        return false;
    *out = std::strtod(s.c_str(), nullptr);
    return true;
}

Json typedScalar(const YAML::Node& node) {
    const std::string& s = node.Scalar();
    if (node.Tag() != "?") // quoted or explicitly tagged: a text
        return s;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")
        return nullptr;
    if (s == "true" || s == "True" || s == "TRUE")
        return true;
    if (s == "false" || s == "False" || s == "FALSE")
        return false;
    // `i` is written only on success, so it must not be used when the test fails.
    long long i = 0;
    if (isInteger(s, &i))
        return i;
    double d = 0;
    if (isReal(s, &d))
        return d;
    return s;
}

} // namespace

Json fromNode(const YAML::Node& node, Scalars scalars) {
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        Json obj = Json::object();
        for (const auto& kv : node) {
            // Json keys have to be texts, so a list or map used as a key is written out as YAML.
            // Keys 1 and "1" become the same text, and the later value replaces the earlier one.
            const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
            obj[key] = fromNode(kv.second, scalars);
        }
        return obj;
    }
    case YAML::NodeType::Sequence: {
        Json arr = Json::array();
        for (const auto& item : node)
            arr.push_back(fromNode(item, scalars));
        return arr;
    }
    case YAML::NodeType::Scalar:
        return scalars == Scalars::typed ? typedScalar(node) : Json(node.Scalar());
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        break;
    }
    // Null and undefined nodes give null in both scalar modes.
    return nullptr;
}

std::optional<Json> parse(const QString& text, Scalars scalars, QString* error) {
    try {
        return fromNode(YAML::Load(text.toStdString()), scalars);
    } catch (const std::exception& e) {
        // The message is written on failure only; `error` keeps its old content after a success.
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace yamljson
