#include "panel/ApiRegistry.h"

ApiRegistry::ApiRegistry(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                         NoticeCache* notices, PpanelSiteConfig* ppanelSite)
    : m_network(network), m_tokens(tokens), m_config(config),
      m_userApi(std::make_unique<UserApi>(network, tokens, config, ppanelSite)),
      m_commApi(std::make_unique<CommApi>(network, tokens, config, ppanelSite)),
      m_inviteApi(std::make_unique<InviteApi>(network, tokens, config, ppanelSite)),
      m_ticketApi(std::make_unique<TicketApi>(network, tokens, config)),
      m_planApi(std::make_unique<PlanApi>(network, tokens, config)),
      m_noticeApi(std::make_unique<NoticeApi>(network, tokens, config, notices)),
      m_statApi(std::make_unique<StatApi>(network, tokens, config)),
      m_serverApi(std::make_unique<ServerApi>(network, tokens)),
      m_ppanelPlanApi(std::make_unique<PpanelPlanApi>(network, tokens)),
      m_sspanelUserApi(std::make_unique<SSPanelMetronUserApi>(network, tokens)),
      m_sspanelShopApi(std::make_unique<SSPanelMetronShopApi>(network, tokens)) {}
