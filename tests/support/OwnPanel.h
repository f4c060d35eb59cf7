#pragma once

#include "auth/AccountActionService.h"
#include "auth/UserProvider.h"
#include "config/AppConfigService.h"
#include "net/NetworkService.h"
#include "panel/ApiRegistry.h"
#include "session/TokenService.h"

// The panel facades and account actions a test's user ports run over, in place of the ones
// start-up installs: over the given network and token services and configuration, else over the
// app-wide ones (which tests swap through the scoped helper), and the given PPanel site settings (none:
// PPanel calls fail as unavailable). A fake that starts from the application's ports derives from it first,
// so both exist before its ports are built.
struct OwnPanel {
    explicit OwnPanel(NetworkService* network = NetworkService::instance(),
                      TokenService* tokens = TokenService::instance(),
                      const AppConfigService& config = *AppConfigService::instance(),
                      PpanelSiteConfig* site = nullptr)
        : ownRegistry(network, tokens, config, nullptr, site) {}
    OwnPanel(const OwnPanel&) = delete;
    OwnPanel& operator=(const OwnPanel&) = delete;

    UserProviderPorts appUserPorts() { return UserProviderPorts::app(ownRegistry, ownActions); }

    ApiRegistry ownRegistry;
    AccountActionService ownActions{&ownRegistry.userApi()};
};
