#pragma once

#include "models/SupportRecords.h"
#include "panel/DialectPorts.h"

// What the ticket and invitation facades forward to on PPanel panels: the PPanel clients unless a
// factory is installed (tests); the base class fails every call with a clear text.

class PpanelTicketPort {
public:
    virtual ~PpanelTicketPort() = default;
    virtual QCoro::Task<ApiResult<QList<Ticket>>> fetch();
    virtual QCoro::Task<ApiResult<TicketDetail>> getDetail(qint64 id);
    virtual QCoro::Task<ApiResult<Ticket>> create(QString subject, QString message);
    virtual QCoro::Task<ApiResult<bool>> reply(qint64 id, QString message);
    virtual QCoro::Task<ApiResult<bool>> close(qint64 id);
};

class PpanelInvitePort {
public:
    virtual ~PpanelInvitePort() = default;
    virtual QCoro::Task<ApiResult<InviteInfo>> fetch();
    virtual QCoro::Task<ApiResult<bool>> withdraw(QString method, QString account);
    virtual QCoro::Task<ApiResult<bool>> transfer(qint64 amount);
};

namespace dialects {
using PpanelTicketFactory = std::function<std::unique_ptr<PpanelTicketPort>()>;
using PpanelInviteFactory = std::function<std::unique_ptr<PpanelInvitePort>()>;
std::unique_ptr<PpanelTicketPort> ppanelTicket(NetworkService* network, TokenService* tokens);
// Without PPanel site settings every call fails as unavailable.
std::unique_ptr<PpanelInvitePort> ppanelInvite(NetworkService* network, TokenService* tokens,
                                               PpanelSiteConfig* site);
// An empty function restores the failing default.
void setPpanelTicketFactory(PpanelTicketFactory factory);
void setPpanelInviteFactory(PpanelInviteFactory factory);
} // namespace dialects
