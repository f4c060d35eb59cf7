#pragma once

#include "models/SupportRecords.h"
#include "panel/ppanel/PpanelBaseApi.h"

#include <QList>

class PpanelSiteConfig;

// The PPanel support tickets.
class PpanelTicketApi : public PpanelBaseApi {
public:
    explicit PpanelTicketApi(NetworkService* network, TokenService* tokens);

    QCoro::Task<ApiResult<QList<Ticket>>> fetch();
    QCoro::Task<ApiResult<TicketDetail>> getDetail(qint64 id);
    QCoro::Task<ApiResult<Ticket>> create(QString subject, QString message);
    QCoro::Task<ApiResult<bool>> reply(qint64 id, QString message);
    QCoro::Task<ApiResult<bool>> close(qint64 id);

    static Ticket parseTicket(const Json& obj);
    static TicketMessage parseFollow(const Json& obj);
};

// The PPanel invitation data (assembled from the user record and the referral count) and the
// commission withdrawal.
class PpanelInviteApi : public PpanelBaseApi {
public:
    // The site settings give the invitation link's address; they outlive the client.
    PpanelInviteApi(NetworkService* network, TokenService* tokens, PpanelSiteConfig& site);

    QCoro::Task<ApiResult<InviteInfo>> fetch();
    // `amount` in cents; `content` says where the money goes.
    QCoro::Task<ApiResult<bool>> withdraw(qint64 amount, QString content);

private:
    PpanelSiteConfig& m_site;
};
