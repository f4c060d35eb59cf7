#pragma once

#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"
#include "config/RemoteConfigLoader.h"
#include "net/UserAgentService.h"
#include "support/CurrentClock.h"

// What a configuration service runs over; built before the service, destroyed after it.
struct ConfigServiceCollaborators {
    RemoteConfigLoader loader{currentClock()};
    ApiEndpointManager endpoints{currentClock()};
};

// A configuration service over a loader and an endpoint manager of its own, for a test that puts
// configurations in force by hand or points the loader at its own server.
class OwnConfigService : private ConfigServiceCollaborators, public AppConfigService {
public:
    // Wired to each other as start-up wires the app's.
    OwnConfigService() : AppConfigService(&loader, &endpoints) {
        loader.setDnsConfigProvider([this] { return dnsConfig(); });
        loader.setUserAgentProvider([] { return UserAgentService::instance()->userAgent(); });
        endpoints.customHeaders = [this] { return customHeadersForAll(); };
        endpoints.userAgent = [] { return UserAgentService::instance()->userAgent(); };
    }
    using ConfigServiceCollaborators::endpoints;
    using ConfigServiceCollaborators::loader;
};
