#pragma once

#include "base/Json.h"

#include <QString>

namespace YAML {
class Node;
}

namespace yamljson {
// Converts a YAML node into Json: mappings with text keys, sequences into lists, plain scalars
// typed as YAML core scalars (null, bool, integer, real, else text), quoted scalars as texts.
Json toJson(const YAML::Node& node);
// The same shape with every scalar kept as the text it is written as (no typing).
Json toTextJson(const YAML::Node& node);
// Parses YAML text; raises YAML::Exception on a syntax error.
Json parse(const QString& text);
} // namespace yamljson
