#pragma once

#include "base/AppWide.h"

#include "panel/CommApi.h"
#include "panel/InviteApi.h"
#include "panel/NoticeApi.h"
#include "panel/PlanApi.h"
#include "panel/ServerApi.h"
#include "panel/StatApi.h"
#include "panel/TicketApi.h"
#include "panel/UserApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"

#include <memory>

// The one holder of the panel facades, all over one network service and one token service: the
// token-style facades and the other families' clients the screens call directly. Each facade is
// created once, in a fixed order. Start-up builds and installs the app's one over the app-wide
// network and token services; reaching it before that stops the run.
class ApiRegistry : public AppWide<ApiRegistry> {
public:
    // The network and token services and the configuration (which names the panel family) are
    // required; without a notice cache the notices are asked
    // for anew each time (the app-wide registry uses the app-wide cache, cleared with the session).
    // The PPanel site settings are those the facades' PPanel clients read (start-up's); without
    // them PPanel calls fail as unavailable.
    ApiRegistry(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                NoticeCache* notices = nullptr, PpanelSiteConfig* ppanelSite = nullptr);
    static constexpr const char* kInstalledByStartup = "ApiRegistry";

    NetworkService* network() const { return m_network; }
    TokenService* tokens() const { return m_tokens; }
    const AppConfigService& config() const { return m_config; }

    UserApi& userApi() { return *m_userApi; }
    CommApi& commApi() { return *m_commApi; }
    InviteApi& inviteApi() { return *m_inviteApi; }
    TicketApi& ticketApi() { return *m_ticketApi; }
    PlanApi& planApi() { return *m_planApi; }
    NoticeApi& noticeApi() { return *m_noticeApi; }
    StatApi& statApi() { return *m_statApi; }
    ServerApi& serverApi() { return *m_serverApi; }
    PpanelPlanApi& ppanelPlanApi() { return *m_ppanelPlanApi; }
    SSPanelMetronUserApi& sspanelUserApi() { return *m_sspanelUserApi; }
    SSPanelMetronShopApi& sspanelShopApi() { return *m_sspanelShopApi; }

    ApiRegistry(const ApiRegistry&) = delete;
    ApiRegistry& operator=(const ApiRegistry&) = delete;

private:
    NetworkService* const m_network;
    TokenService* const m_tokens;
    const AppConfigService& m_config;
    const std::unique_ptr<UserApi> m_userApi;
    const std::unique_ptr<CommApi> m_commApi;
    const std::unique_ptr<InviteApi> m_inviteApi;
    const std::unique_ptr<TicketApi> m_ticketApi;
    const std::unique_ptr<PlanApi> m_planApi;
    const std::unique_ptr<NoticeApi> m_noticeApi;
    const std::unique_ptr<StatApi> m_statApi;
    const std::unique_ptr<ServerApi> m_serverApi;
    const std::unique_ptr<PpanelPlanApi> m_ppanelPlanApi;
    const std::unique_ptr<SSPanelMetronUserApi> m_sspanelUserApi;
    const std::unique_ptr<SSPanelMetronShopApi> m_sspanelShopApi;
};
