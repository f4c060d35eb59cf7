#pragma once

#include "base/Json.h"

#include <QString>

namespace yamljson {
// Parses YAML text: plain scalars typed as YAML core scalars (null, bool, integer, real, else
// text), quoted scalars as texts. Raises yamlread::YamlError when the text is not YAML.
Json parse(const QString& text);
// The same shape with every scalar kept as the text it is written as (only a plain null is null).
Json parseText(const QString& text);
} // namespace yamljson
