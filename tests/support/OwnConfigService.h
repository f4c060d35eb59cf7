#pragma once

#include "config/ApiEndpointManager.h"
#include "config/AppConfigService.h"
#include "config/RemoteConfigLoader.h"

// What a configuration service runs over; built before the service, destroyed after it.
struct ConfigServiceCollaborators {
    RemoteConfigLoader loader;
    ApiEndpointManager endpoints;
};

// A configuration service over a loader and an endpoint manager of its own, for a test that puts
// configurations in force by hand or points the loader at its own server.
class OwnConfigService : private ConfigServiceCollaborators, public AppConfigService {
public:
    OwnConfigService() : AppConfigService(&loader, &endpoints) {}
    using ConfigServiceCollaborators::endpoints;
    using ConfigServiceCollaborators::loader;
};
