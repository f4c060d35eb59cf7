#pragma once

#include "l10n/Localizations.h"
#include "models/SupportRecords.h"
#include "net/ApiResult.h"
#include "panel/sspanel/SSPanelMetronTicketApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"

#include <QCoroTask>

// The ticket and invitation facades on SSPanel-Metron panels: the SSPanel clients' results as the
// records every dialect shares, so a screen written against the facades works there too.
namespace sspanelsupport {

// A lost session carries 401, as on the other dialects; the SSPanel layer has already told the
// session about it.
template <typename T> ApiResult<T> toApiResult(const SspanelResult<T>& r) {
    if (r.success && r.data)
        return ApiResult<T>::success(*r.data);
    const std::optional<int> status = r.sessionInvalid ? std::optional(401) : std::nullopt;
    return ApiResult<T>::failure(r.message.value_or(currentMessages().requestFailedPlain()), status);
}

Ticket toTicket(const SspanelTicket& ticket);
TicketDetail toTicketDetail(const SspanelTicketDetail& detail);
InviteInfo toInviteInfo(const SspanelInviteInfo& info);

QCoro::Task<ApiResult<QList<Ticket>>> fetchTickets(NetworkService* network, TokenService* tokens);
QCoro::Task<ApiResult<TicketDetail>> ticketDetail(NetworkService* network, TokenService* tokens, qint64 id);
QCoro::Task<ApiResult<Ticket>> createTicket(NetworkService* network, TokenService* tokens, QString subject,
                                            QString message);
QCoro::Task<ApiResult<bool>> replyTicket(NetworkService* network, TokenService* tokens, qint64 id,
                                         QString message);
QCoro::Task<ApiResult<bool>> closeTicket(NetworkService* network, TokenService* tokens, qint64 id);
QCoro::Task<ApiResult<InviteInfo>> inviteInfo(NetworkService* network, TokenService* tokens);

} // namespace sspanelsupport
