#pragma once

#include <QString>
#include <QStringList>

struct DnsConfig;

// The resolvers a configuration falls back to when neither the subscription nor the remote app
// configuration names any, and the public resolvers that are unusable as a DNS fallback here.
namespace DnsDefaults {
// "223.5.5.5", "119.29.29.29", then the DNSPod and AliDNS DNS-over-HTTPS URLs.
const QStringList& fallbackResolvers();
// Lower-case fragments; an entry containing any of them is a blocked resolver.
const QStringList& blockedResolverMarkers();
// The DNS block appended to a configuration without one (leading line break included).
QString fallbackBlock(const DnsConfig& config);
// The configured list when the section is enabled and the list is not empty, else the fallback.
QStringList resolverList(const DnsConfig& config, const QStringList& configured);
} // namespace DnsDefaults
