#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Dynamic documents keep key order and the difference between integers and reals.
using Json = nlohmann::ordered_json;

namespace json {

inline QString toQString(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string toStd(const QString& s) {
    return s.toStdString();
}

// Documents from outside that nest deeper than this are refused: copying, comparing and dumping a
// document recurse once per level, and a few hundred thousand levels overflow the stack.
inline constexpr int maxDepth = 256;

// Whether arrays and objects nest deeper than `limit`, brackets inside strings not counted. One
// pass without recursion, so it can run before the parser builds anything.
inline bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Parses UTF-8 text into the document Json::parse gives, and throws what it throws. An object of
// many keys costs linear time: the library's ordered map looks each key up first, which makes a
// controller reply of 10,000 proxies quadratic.
Json parseText(std::string_view utf8);
// Parses UTF-8 text; nullopt when it is not JSON or nests deeper than maxDepth.
std::optional<Json> parse(const QByteArray& utf8);
inline std::optional<Json> parse(const QString& text) {
    return parse(text.toUtf8());
}

// The same limit for callers that report why a text was refused: throws Json::parse_error, or
// std::runtime_error for a document nested too deep.
inline Json parseOrThrow(std::string_view utf8) {
    if (nestsDeeperThan(utf8, maxDepth))
        throw std::runtime_error("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    return parseText(utf8);
}
inline Json parseOrThrow(const QString& text) {
    const std::string utf8 = text.toStdString();
    return parseOrThrow(std::string_view(utf8));
}

inline QString dump(const Json& j, int indent = -1) {
    return QString::fromStdString(j.dump(indent, ' ', false, Json::error_handler_t::replace));
}

// Strict readers: a value of the wrong type yields nullopt.
inline std::optional<QString> string(const Json& obj, const char* key) {
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get<std::string>());
}
inline std::optional<bool> boolean(const Json& obj, const char* key) {
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}
inline std::optional<long long> integer(const Json& obj, const char* key) {
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}
inline std::optional<double> number(const Json& obj, const char* key) {
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

} // namespace json
