#pragma once

#include "base/Json.h"
#include "models/ProxyNode.h"

// One subscription node as a proxy entry of the core configuration, keys in the core's order.
// Options the parser keeps under the core's own names (Clash YAML "servername",
// "client-fingerprint", "reality-opts", "ws-opts", ...) are read as well as the share-link names.
namespace ClashProxyMapper {
Json toClashProxy(const ProxyNode& node);
// Adds "network" and the transport options for ws, grpc, h2 and http.
void applyTransportOptions(Json& proxy, const Json& source);
// The proxy map as it may be logged: every credential value replaced, nested maps included.
Json redactedForLog(const Json& proxy);
bool isCredentialKey(const std::string& key);
} // namespace ClashProxyMapper
