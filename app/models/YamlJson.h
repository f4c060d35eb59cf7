#pragma once

#include "models/Json.h"

#include <QString>

#include <optional>

namespace YAML {
class Node;
}

namespace yamljson {

enum class Scalars {
    typed, // plain scalars become null, booleans, integers or reals where they read as such
    text,  // every scalar stays a text, as it stands in the document
};

// Reads one YAML document into Json (maps keep their order). nullopt and the reader's message in
// `error` when the text is not YAML.
std::optional<Json> parse(const QString& text, Scalars scalars = Scalars::typed, QString* error = nullptr);
Json fromNode(const YAML::Node& node, Scalars scalars = Scalars::typed);

} // namespace yamljson
