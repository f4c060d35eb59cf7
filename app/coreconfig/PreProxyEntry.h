#pragma once

#include "models/Json.h"

#include <QString>

struct PreProxyNode;

// The core proxy map of a pre-proxy node and its YAML form as a list item. Small on purpose: the
// pre-proxy service and the configuration builder share it.
namespace PreProxyEntry {
// "name" ("Orvane-Pre-" + the node's name), "type", "server", "port", "udp", the extra fields,
// then "cipher", "password" and "uuid" when set; a repeated key keeps its first place.
Json build(const PreProxyNode& node);
// Block YAML of the map for a list item: null values dropped, texts double-quoted, nested maps
// and lists indented by two blanks per level; the first line follows "- ", every further line
// gets four blanks in front.
QString toListItemYaml(const Json& map);
} // namespace PreProxyEntry
