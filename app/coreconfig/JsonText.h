#pragma once

#include "models/Json.h"

#include <QString>

// A configuration value as text: texts unchanged, null as the empty text, anything else as JSON.
inline QString jsonText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get_ref<const std::string&>());
    if (v.is_null())
        return QString();
    return QString::fromStdString(v.dump());
}
