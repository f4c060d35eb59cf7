#pragma once

#include "auth/UserProvider.h"
#include "base/Clock.h"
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

// The same, with the check-in keeper's calls to that client and a store of its own per keeper, so
// nothing is carried from one page to the next.
struct CheckinClientPorts : ApiUserPorts {
    CheckinClientPorts() {
        checkinPorts = [this] {
            CheckinPorts ports;
            UserApi* client = api;
            ports.checkin = [client]() { return client->checkin(); };
            ports.luckyCheckin = [client](QString unit, double stake) {
                return client->luckyCheckin(unit, stake);
            };
            auto stored = std::make_shared<QMap<QString, QString>>();
            ports.read = [stored](QString key) -> QCoro::Task<std::optional<QString>> {
                if (!stored->contains(key))
                    co_return std::nullopt;
                co_return std::optional<QString>(stored->value(key));
            };
            ports.write = [stored](QString key, QString value) -> QCoro::Task<bool> {
                (*stored)[key] = value;
                co_return true;
            };
            ports.today = [] { return QDateTime::fromMSecsSinceEpoch(Clock::instance()->nowMs()).date(); };
            return ports;
        };
    }
};
