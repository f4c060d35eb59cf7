#pragma once

#include "base/Json.h"
#include "models/NodeOptions.h"

#include <QString>

#include <optional>

// The option holding a Clash YAML entry that goes to the core unchanged (name, server and port
// still come from the node, which merging may have renamed).
inline constexpr const char* kCoreEntryOption = "core-entry";

// One proxy node as the subscription parser reads it from a share link or a Clash YAML entry.
// A value: never changed after it is built; every change is a copy.
//
// `additionalParams` holds the protocol's further options under the keys the parser writes and the
// core proxy mapping reads:
//   ss:        "serverKey", "userKey" (2022 ciphers); "plugin", "obfs", "obfs-mode", "obfs-host",
//              "obfs-path"; "plugin-opts" (other plugins, in the core's form); "network",
//              "network-host", "network-path"; "udp-over-tcp"
//   vmess:     every key of the link's JSON body, plus "alterId", "network", "tls" (bool), "sni",
//              "skip-cert-verify", "ws-path", "ws-host", "http-path", "http-host", "grpc-serviceName"
//   vless:     "encryption", "security", "sni", "fp", "flow", "alpn", "skip-cert-verify", "pbk", "sid"
//   trojan:    "sni", "fp", "alpn", "skip-cert-verify"
//   transport (vless, trojan): "network" (the core's word; else "type"), "host", "path",
//              "serviceName", "mode" (xhttp), "ed"; or the core's "ws-opts", "h2-opts", ... maps
//   hysteria:  "protocol", "up", "down", "sni", "skip-cert-verify", "obfs", "obfs-password", "mport",
//              "alpn", "pinSHA256" or "fingerprint"
//   hysteria2: "sni", "skip-cert-verify", "obfs", "obfs-password", "mport", "alpn", "up", "down",
//              "pinSHA256" or "fingerprint"
//   tuic:      "token" (v4) or "password", "sni", "alpn", "udp_relay_mode", "congestion_control",
//              "skip-cert-verify", "disable_sni", "reduce_rtt" (also the dashed spellings and
//              "zero_rtt_handshake")
//   anytls:    "sni", "fp", "skip-cert-verify", "tfo", "alpn" (text or list)
//   socks5, http (links): "username", "tls", "skip-cert-verify"; `uuid` is the password
//   any other protocol from Clash YAML: kCoreEntryOption = the whole entry as the core reads it
// Values are texts, booleans, integers, lists or maps, kept in one compact store per node.
struct ProxyNode {
    QString id;     // position among the nodes of one parsed text, "0" first
    QString name;   // display name and the proxy's name in the core configuration
    QString type;   // protocol keyword ("ss", "vmess", "vless", ...)
    QString server; // may be empty for information entries
    int port = 0;   // 0 when missing or not a number
    QString uuid;   // the credential: user id, password or auth string by protocol
    QString cipher; // ss method, vmess security
    NodeOptions additionalParams;
    std::optional<double> rate; // traffic multiplier from the panel's server list

    ProxyNode copyWith(std::optional<QString> newName = std::nullopt,
                       std::optional<double> newRate = std::nullopt) const;
    Json toJson() const;
};

// Information entries of a subscription (expiry, traffic, notices) look like nodes with an empty
// or local address, or no port. The server is not trimmed; the port may be an integer or a
// decimal text, anything else counts as missing.
bool isPlaceholderNode(const std::optional<QString>& server, const Json& port);
bool isPlaceholderNode(const ProxyNode& node);

// The core refuses a whole configuration over one port outside this range.
inline bool isPortInRange(long long port) {
    return port >= 1 && port <= 65535;
}
// A port written as an integer or a decimal text; none for anything else.
std::optional<long long> portNumber(const Json& port);

// Node server names stay out of the log: an empty text, or a fixed mask.
QString maskedServer(const QString& server);
