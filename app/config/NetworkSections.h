#pragma once

#include "config/ConfigJson.h"
#include "models/ProxyNode.h"

#include <optional>

// Resolver lists for the core and for the application itself ("dns").
struct DnsConfig {
    bool enabled = false;
    QStringList nameservers;
    QStringList proxyServerNameservers;
    QStringList appBootstrapDns;

    static DnsConfig fromJson(const Json* v);
    Json toJson() const;
    bool operator==(const DnsConfig&) const = default;
    // The DNS-over-HTTPS entries of appBootstrapDns.
    QStringList dohServers() const;
};
bool isValidDnsServer(const QString& text);

enum class DelayTestMethodType { http, https, ping };

struct DelayTestMethod {
    DelayTestMethodType type = DelayTestMethodType::http;
    QString testUrl = defaultUrl(DelayTestMethodType::http);

    static QString defaultUrl(DelayTestMethodType type);
    static QString typeName(DelayTestMethodType type);
    Json toJson() const;
    bool operator==(const DelayTestMethod&) const = default;
};

// How node latency is tested and shown ("delayTest").
struct DelayTestConfig {
    bool enabled = true;
    bool autoTest = true;
    bool singleNodeEnabled = true;
    DelayTestMethod method;
    std::optional<int> delayReductionPercent;

    static DelayTestConfig fromJson(const Json* v);
    Json toJson() const;
    bool operator==(const DelayTestConfig&) const = default;
};

// One proxy of the pre-proxy, in the field names of the core's proxy list.
struct PreProxyNode {
    QString name;
    QString type = QStringLiteral("ss");
    QString server;
    long long port = 0;
    std::optional<QString> cipher;
    std::optional<QString> password;
    std::optional<QString> uuid;
    bool udp = true;
    Json extra = Json::object();

    static PreProxyNode fromJson(const Json& v);
    // A YAML flow mapping ("server: h, port: 1") or nothing.
    static std::optional<PreProxyNode> fromYamlText(const QString& text);
    Json toJson() const;
    // A server and a port the core accepts: one port outside 1..65535 costs the whole
    // configuration.
    bool isUsable() const { return !server.isEmpty() && isPortInRange(port); }
};

// A first hop for the application's own panel traffic ("preProxy").
struct PreProxyConfig {
    bool enabled = false;
    bool forced = false;
    QList<PreProxyNode> nodes;

    static PreProxyConfig fromJson(const Json* v);
    Json toJson() const;
};
