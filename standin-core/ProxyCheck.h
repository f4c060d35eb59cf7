#pragma once

#include "CoreConfig.h"

#include <nlohmann/json.hpp>

// Reads one entry of a proxies list the way the core's proxy parser does: the type word, the keys
// that type requires, the value type of every key it reads and the values it refuses. Returns the
// reason without the "proxy N: " the caller puts in front, or empty with `out` filled.
QString parseProxyEntry(const nlohmann::ordered_json& entry, ProxyDef* out);
