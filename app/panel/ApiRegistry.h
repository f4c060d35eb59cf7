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

#include <memory>

// The one holder of the token-style facades. Built on first access, after the shared HTTP client
// was rebuilt; each facade is created once, in a fixed order. Further facades join here as their
// dialect work lands.
class ApiRegistry : public AppWide<ApiRegistry> {
public:
    ApiRegistry();

    UserApi& userApi() { return *m_userApi; }
    CommApi& commApi() { return *m_commApi; }
    InviteApi& inviteApi() { return *m_inviteApi; }
    TicketApi& ticketApi() { return *m_ticketApi; }
    PlanApi& planApi() { return *m_planApi; }
    NoticeApi& noticeApi() { return *m_noticeApi; }
    StatApi& statApi() { return *m_statApi; }
    ServerApi& serverApi() { return *m_serverApi; }

    ApiRegistry(const ApiRegistry&) = delete;
    ApiRegistry& operator=(const ApiRegistry&) = delete;

private:
    const std::unique_ptr<UserApi> m_userApi;
    const std::unique_ptr<CommApi> m_commApi;
    const std::unique_ptr<InviteApi> m_inviteApi;
    const std::unique_ptr<TicketApi> m_ticketApi;
    const std::unique_ptr<PlanApi> m_planApi;
    const std::unique_ptr<NoticeApi> m_noticeApi;
    const std::unique_ptr<StatApi> m_statApi;
    const std::unique_ptr<ServerApi> m_serverApi;
};
