#pragma once

#include "base/Json.h"

#include <QString>

#include <string>

// A configuration value as text: texts unchanged, null as the empty text, anything else as JSON.
inline QString jsonText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get_ref<const std::string&>());
    if (v.is_null())
        return QString();
    return QString::fromStdString(v.dump());
}

// A text as UTF-8; the common all-ASCII text is copied directly, without the intermediate byte
// array toStdString() builds (this runs for several fields of every node).
inline std::string utf8Text(const QString& s) {
    const auto* d = s.utf16();
    std::string out(size_t(s.size()), '\0');
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (d[i] >= 0x80)
            return s.toStdString();
        out[size_t(i)] = char(d[i]);
    }
    return out;
}

#include <optional>

// Short forms the configuration code uses on every field.
namespace configtext {
inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string st(const QString& s) {
    return s.toStdString();
}
// A present, non-null value as text.
inline std::optional<QString> optText(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}
// The value under a key, or null.
inline const Json& field(const Json& map, const char* key) {
    static const Json null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}
inline QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace configtext
