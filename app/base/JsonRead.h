#pragma once

#include "base/Json.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

// Strict readers for panel records: a member of the wrong kind raises JsonFormatError, so a reply
// the client cannot read fails as a whole instead of being half-read.
class JsonFormatError : public std::runtime_error {
public:
    explicit JsonFormatError(const std::string& what) : std::runtime_error(what) {}
};

namespace jsonread {

// The whole part of a real as an integer, held to qint64's range (a plain conversion of a real past
// it is undefined); 0 for NaN.
inline qint64 wholePart(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(v));
}

// a + b held to qint64's range: counters read from a reply may be anywhere in it, and a sum past it
// is undefined (in practice it wraps to a small or negative amount).
inline qint64 clampedSum(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return a > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The member, or nullptr when absent or null.
inline const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object())
        throw JsonFormatError(std::string("expected an object around \"") + key + "\"");
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

inline std::optional<qint64> optInt(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer())
        throw JsonFormatError(std::string("\"") + key + "\" is not an integer");
    return v->get<qint64>();
}

inline std::optional<QString> optText(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw JsonFormatError(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(v->get<std::string>());
}

inline QString text(const Json& obj, const char* key) {
    auto v = optText(obj, key);
    if (!v)
        throw JsonFormatError(std::string("\"") + key + "\" is missing");
    return *v;
}

inline qint64 integer(const Json& obj, const char* key) {
    auto v = optInt(obj, key);
    if (!v)
        throw JsonFormatError(std::string("\"") + key + "\" is missing");
    return *v;
}

// True for the boolean true or the number 1; false for everything else, absent included.
inline bool trueOrOne(const Json& obj, const char* key) {
    if (!obj.is_object())
        return false;
    const auto it = obj.find(key);
    if (it == obj.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() == 1.0;
    return false;
}

// An integer kept, a real rounded half away from zero, anything else absent.
inline std::optional<qint64> lenientInt(const Json& obj, const char* key) {
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float())
        return qint64(std::llround(it->get<double>()));
    return std::nullopt;
}

// The JSON text form of a value as the panel gave it: texts unquoted, "null" for nothing.
inline QString textForm(const Json* v) {
    if (!v || v->is_null())
        return QStringLiteral("null");
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    return json::dump(*v);
}

} // namespace jsonread
