#pragma once

// Reading a node's options as the core entry mappings and the direct writer read them, and the
// checks that keep an entry the core would refuse out of the configuration.

#include "base/Json.h"
#include "models/ProxyNode.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

namespace proxyoptions {

inline const Json* option(const Json& opts, const char* key) {
    if (!opts.is_object())
        return nullptr;
    // A dozen look-ups a node over a small map: compare lengths before texts.
    const size_t length = std::strlen(key);
    for (const auto& [k, v] : opts.get_ref<const Json::object_t&>())
        if (k.size() == length && std::memcmp(k.data(), key, length) == 0)
            return v.is_null() ? nullptr : &v;
    return nullptr;
}

// The first present option among the given names.
inline const Json* firstOption(const Json& opts, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (const Json* v = option(opts, k))
            return v;
    return nullptr;
}

inline std::string text(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

// A node option as the mappings read it, used like a pointer to a map's value: false for a
// missing or null option.
class Opt {
public:
    explicit Opt(NodeOptions::Value v) : m_v(v.is_null() ? NodeOptions::Value() : v) {}
    explicit operator bool() const { return m_v.exists(); }
    const NodeOptions::Value& operator*() const { return m_v; }
    const NodeOptions::Value* operator->() const { return &m_v; }

private:
    NodeOptions::Value m_v;
};

inline Opt option(const NodeOptions& opts, const char* key) {
    return Opt(opts.find(key));
}

inline Opt firstOption(const NodeOptions& opts, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (Opt v = option(opts, k))
            return v;
    return Opt(NodeOptions::Value());
}

inline std::string text(const NodeOptions::Value& v) {
    if (v.is_string())
        return std::string(v.text());
    return v.dump();
}

inline void copyIfPresent(Json& out, const char* outKey, const Opt& v) {
    if (v)
        out[outKey] = v->toJson();
}

Json splitAlpn(const Json& v, bool trimParts);

inline bool isTrue(const Opt& v) {
    return v && v->isTrue();
}

// A nested option map as the parser may keep it: a map, or its text in YAML flow form.
std::optional<Json> optionMap(const Json& opts, const char* key);

std::optional<Json> optionMap(const NodeOptions& opts, const char* key);

// A node the core cannot run: left out of the configuration, since one such entry would make the
// core refuse the whole file (or the node could never connect).
struct NotRunnable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Port hopping ranges as the core reads them: "a" or "a-b" parts joined by ',' or '/', at most 28
// of them, every port in 1..65535. One port outside that range costs the whole configuration.
bool isPortList(const Json& v);

void requirePortList(const Json& proxy);

// A text of decimal digits as an integer (the core reads such options as numbers).
Json digitsAsNumber(const Json& v);

// A comma-separated text as a list of its non-empty trimmed parts; a list stays as it is.
Json textList(const Json& v);

// Bandwidth: a bare number is Mbps and goes to the core as an integer; "30 Mbps" stays a text.
Json bandwidth(const Json& v);

// The transports each protocol has in the core (besides plain TCP); "httpupgrade" is written as
// ws with the upgrade switch.
template <typename Ptr>
void requireTransport(const Ptr& network, std::initializer_list<const char*> supported) {
    if (!network)
        return;
    const std::string n = text(*network);
    if (n.empty() || n == "tcp" || n == "none" || n == "raw" || n == "httpupgrade")
        return;
    for (const char* s : supported)
        if (n == s)
            return;
    throw NotRunnable("transport " + n);
}

std::string lowerAscii(std::string s);

// The ciphers the core has; any other makes it refuse the whole configuration.
bool coreHasSsCipher(const std::string& lower);

// A 2022 password: standard Base64 keys joined by ':', each of the cipher's key length (16 bytes
// for the AES-128 ones, 32 otherwise); only the AES ciphers take more than one key.
void requireSs2022Keys(const std::string& lower, const std::string& password);

// A node's cipher, checked against the core's.
std::string ssCipher(const ProxyNode& node);

// The password of a node with that cipher: a 2022 cipher's server and user keys joined, checked.
std::string ssPassword(const std::string& cipher, const ProxyNode& node, const NodeOptions& o);

// REALITY public keys are unpadded URL-safe Base64; some links carry the standard alphabet, with
// "+" left unescaped (read as a blank from the query).
Json realityKey(const Json& v);

// A certificate pin as the core's "fingerprint": the SHA-256 in hex, colons allowed.
template <typename Options> std::optional<Json> certificatePin(const Options& o) {
    const auto pin = firstOption(o, {"pinSHA256", "fingerprint"});
    if (!pin || text(*pin).empty())
        return std::nullopt;
    std::string hex;
    for (char c : lowerAscii(text(*pin)))
        if (c != ':')
            hex.push_back(c);
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw NotRunnable("certificate pin is not a SHA-256");
    return Json(hex);
}

} // namespace proxyoptions
