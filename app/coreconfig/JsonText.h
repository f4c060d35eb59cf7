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
