#pragma once

#include "auth/AuthService.h"
#include "net/NetworkService.h"
#include "panel/UserApi.h"
#include "session/TokenService.h"

// The account services of a test that never reaches a panel: a user holder needs a sign-in and a
// token service of its own, never the app-wide ones.
struct OfflineAccount {
    NetworkService network;
    TokenService tokens;
    UserApi api{&network, &tokens};
    AuthService auth{&tokens, &api};
};
