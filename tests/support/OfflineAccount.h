#pragma once

#include "auth/AuthService.h"
#include "net/NetworkService.h"
#include "panel/UserApi.h"
#include "session/TokenService.h"
#include "support/OwnConfigService.h"

// The account services of a test that never reaches a panel: a user holder needs a sign-in and a
// token service of its own, never the app-wide ones.
struct OfflineAccount {
    NetworkService network;
    TokenService tokens;
    OwnConfigService config;
    UserApi api{&network, &tokens, config};
    AuthService auth{&tokens, &api};
};
