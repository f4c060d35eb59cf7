#pragma once

#include "models/NodeOptions.h"

#include <string>

namespace sharelinks {

// A vmess link's decoded JSON body into `out`, key by key as written. Throws when the body is not
// a JSON object.
void readVmessBody(const std::string& body, NodeOptionsBuilder& out);

} // namespace sharelinks
