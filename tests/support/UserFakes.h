#pragma once

#include "auth/UserProvider.h"
#include "panel/UserApi.h"
#include "support/OwnPanel.h"
#include "ui/theme/ThemeProvider.h"

// A theme store that keeps nothing: every read finds no choice and every write succeeds.
class NullThemeStore : public ThemeStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};

// The user provider's reads, straight to one panel client.
struct ApiUserPorts : private OwnPanel, UserProviderPorts {
    UserApi* api = nullptr;
    ApiUserPorts() : UserProviderPorts(appUserPorts()) {
        getUserInfo = [this] { return api->getUserInfo(); };
        getUserWithSubscribe = [this] { return api->getUserWithSubscribe(); };
        getCommConfig = [this] { return api->getCommConfig(); };
    }
    ApiUserPorts(const ApiUserPorts&) = delete;
};
