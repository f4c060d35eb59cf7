#pragma once

#include "base/JsonRead.h"

#include <QString>

#include <cmath>
#include <optional>

// Readers of the SSPanel-Metron records. The loose ones take numbers and texts alike, as the panel
// sends either; the strict ones of JsonRead raise on a member of the wrong kind.
namespace sspaneljson {

// Absent or null 0; a number its whole part; a text the integer it reads as, else 0; else 0.
inline qint64 looseInt(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return 0;
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_number_float())
        return jsonread::wholePart(v->get<double>());
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(v->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Absent or null 0; a number its value; a text the real it reads as, else 0; else 0.
inline double looseReal(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return 0;
    if (v->is_number())
        return v->get<double>();
    if (v->is_string()) {
        bool ok = false;
        const double n = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? n : 0;
    }
    return 0;
}

inline std::optional<bool> optBool(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        throw JsonFormatError(std::string("\"") + key + "\" is not a bool");
    return v->get<bool>();
}

// Only a kind test: the member is not stored.
inline void requireText(const Json& obj, const char* key) {
    (void)jsonread::optText(obj, key);
}
inline void requireInt(const Json& obj, const char* key) {
    (void)jsonread::optInt(obj, key);
}
inline void requireNumber(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (v && !v->is_number())
        throw JsonFormatError(std::string("\"") + key + "\" is not a number");
}

// Cents of an amount in currency units, halves away from zero.
inline qint64 cents(double amount) {
    return qint64(std::llround(amount * 100));
}

} // namespace sspaneljson
