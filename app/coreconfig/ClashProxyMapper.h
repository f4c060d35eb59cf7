#pragma once

#include "base/Json.h"
#include "models/ProxyNode.h"

#include <optional>
#include <string>
#include <string_view>

// One subscription node as a proxy entry of the core configuration, keys in the core's order.
// Options the parser keeps under the core's own names (Clash YAML "servername",
// "client-fingerprint", "reality-opts", "ws-opts", ...) are read as well as the share-link names.
namespace ClashProxyMapper {
// None, with a log line, for a node the core cannot run (a plugin, transport, flow or protocol it
// does not have, or an entry it would refuse): such an entry would make it refuse the whole file.
std::optional<Json> toClashProxy(const ProxyNode& node);
// Appends the node's entry as `Yaml::appendItem` at `indent` writes `toClashProxy`'s map (without
// its empty values), straight from the node, and gives the name it holds. None, with `out`
// unchanged and nothing logged, for a node in a form it leaves to the map (a rarer type or
// option form, or a node the core cannot run). With `logLine`, the entry's line for the log is
// appended there as `configlog::proxyMap` makes it of the map (also left unchanged on none).
std::optional<std::string> writeEntry(std::string& out, const ProxyNode& node, int indent,
                                      std::string* logLine = nullptr);
// Adds "network" and the transport options for ws (also xray's httpupgrade), grpc, h2, http and
// xhttp.
void applyTransportOptions(Json& proxy, const Json& source);
// A proxy entry taken as the subscription wrote it (raw proxies, passthrough): the core's type
// names and the value forms the core reads, as the node mapping writes them.
void repairEntry(Json& proxy);
// Why the core would refuse such an entry (a cipher it lacks, a bad 2022 key, a certificate pin
// that is no SHA-256); empty when it runs. Reads the entry before or after `repairEntry`.
QString entryProblem(const Json& proxy);
// The proxy map as it may be logged: every credential value replaced, nested maps included.
Json redactedForLog(const Json& proxy);
bool isCredentialKey(std::string_view key);
} // namespace ClashProxyMapper
