#pragma once

#include "base/Json.h"
#include "coreconfig/ConfigBuilderEnv.h"
#include "coreconfig/DnsOverridesService.h"

#include <QString>

// The DNS block and the IPv6 switches of a core configuration, as pure steps on the document.
namespace configdns {

// The remote configuration's name servers over the document's, then the user's overrides.
void merge(Json& config, const QString& label, const BuilderConfig& appConfig,
           const DnsOverridesService::Entries& overrides);
void applyRemoteNameservers(Json& config, const DnsConfig& dns);
// IPv6 on when the user asked for it or TUN needs it, in the document and its DNS block.
void applyIpv6(Json& config, bool user, bool tunAuto);
void logState(const Json& config, const QString& phase, const QString& label);

} // namespace configdns
