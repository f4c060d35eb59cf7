#include "panel/ApiRegistry.h"

#include "net/NetworkService.h"
#include "session/TokenService.h"

namespace {
// The shared client is rebuilt before any facade exists.
NetworkService* freshNetwork() {
    NetworkService* network = NetworkService::instance();
    network->init();
    return network;
}
} // namespace

ApiRegistry::ApiRegistry()
    : m_userApi(std::make_unique<UserApi>(freshNetwork(), TokenService::instance())),
      m_commApi(std::make_unique<CommApi>(NetworkService::instance(), TokenService::instance())),
      m_inviteApi(std::make_unique<InviteApi>(NetworkService::instance(), TokenService::instance())),
      m_ticketApi(std::make_unique<TicketApi>(NetworkService::instance(), TokenService::instance())) {}
