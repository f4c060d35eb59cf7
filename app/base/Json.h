#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// Dynamic documents keep key order and the difference between integers and reals.
using Json = nlohmann::ordered_json;

namespace json {

inline QString toQString(const std::string& s) { return QString::fromStdString(s); }
inline std::string toStd(const QString& s) { return s.toStdString(); }

// Parses UTF-8 text into the document Json::parse gives, and throws what it throws. An object of
// many keys costs linear time: the library's ordered map looks each key up first, which makes a
// controller reply of 10,000 proxies quadratic.
Json parseText(std::string_view utf8);
// Parses UTF-8 text; nullopt when it is not JSON.
std::optional<Json> parse(const QByteArray& utf8);
inline std::optional<Json> parse(const QString& text) { return parse(text.toUtf8()); }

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
