#pragma once

#include "base/Json.h"

#include <QString>

struct PreProxyNode;

// The core proxy map of a pre-proxy node and its YAML form as a list item. Small on purpose: the
// pre-proxy service and the configuration builder share it.
namespace PreProxyEntry {
// "name" ("Orvane-Pre-" + the node's name), "type", "server", "port", "udp", the extra fields,
// then "cipher", "password" and "uuid" when set; a repeated key keeps its first place.
Json build(const PreProxyNode& node);
// The map written by the configuration writer for a list item: null values dropped, the first
// line follows "- ", every further line gets four blanks in front.
QString toListItemYaml(const Json& map);
} // namespace PreProxyEntry
