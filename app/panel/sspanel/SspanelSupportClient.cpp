#include "panel/sspanel/SspanelSupportClient.h"

#include <cmath>

namespace sspanelsupport {

Ticket toTicket(const SspanelTicket& t) {
    Ticket out;
    out.id = t.id;
    out.subject = t.title;
    out.status = t.status == 0 ? 1 : 0; // SSPanel: 1 open, 0 closed
    out.createdAt = t.datetime;
    out.updatedAt = t.datetime;
    out.userName = t.userName;
    return out;
}

TicketDetail toTicketDetail(const SspanelTicketDetail& d) {
    TicketDetail out;
    out.ticket = toTicket(d.ticket);
    for (const SspanelTicketComment& c : d.comments) {
        TicketMessage m;
        m.id = c.id;
        m.message = c.plainText();
        m.isMe = !c.isAdmin;
        m.createdAt = c.datetime;
        out.messages.append(m);
    }
    if (!out.messages.isEmpty())
        out.ticket.message = out.messages.first().message;
    return out;
}

InviteInfo toInviteInfo(const SspanelInviteInfo& info) {
    InviteInfo out;
    if (info.code && !info.code->isEmpty())
        out.codes.append(InviteCode{*info.code, std::nullopt});
    out.commissionRate = info.codePayback;
    out.invitedCount = info.inviteNum;
    // The panel sums the paybacks in its currency; the records keep cents.
    out.totalCommission = qint64(std::llround(info.paybacksSum * 100));
    InviteStat stat;
    stat.registeredCount = out.invitedCount;
    stat.totalCommission = out.totalCommission;
    stat.commissionRate = out.commissionRate;
    out.stat = stat;
    return out;
}

QCoro::Task<ApiResult<QList<Ticket>>> fetchTickets(NetworkService* network, TokenService* tokens) {
    SSPanelMetronTicketApi api(network, tokens);
    const SspanelResult<QList<SspanelTicket>> r = co_await api.fetch();
    if (!r.success || !r.data)
        co_return toApiResult(r.failureAs<QList<Ticket>>());
    QList<Ticket> tickets;
    for (const SspanelTicket& t : *r.data)
        tickets.append(toTicket(t));
    co_return ApiResult<QList<Ticket>>::success(tickets);
}

QCoro::Task<ApiResult<TicketDetail>> ticketDetail(NetworkService* network, TokenService* tokens, qint64 id) {
    SSPanelMetronTicketApi api(network, tokens);
    const SspanelResult<SspanelTicketDetail> r = co_await api.getDetail(id);
    if (!r.success || !r.data)
        co_return toApiResult(r.failureAs<TicketDetail>());
    co_return ApiResult<TicketDetail>::success(toTicketDetail(*r.data));
}

QCoro::Task<ApiResult<Ticket>> createTicket(NetworkService* network, TokenService* tokens, QString subject,
                                            QString message) {
    SSPanelMetronTicketApi api(network, tokens);
    const SspanelResult<qint64> r = co_await api.create(message, subject);
    if (!r.success || !r.data)
        co_return toApiResult(r.failureAs<Ticket>());
    Ticket created;
    created.id = *r.data;
    created.subject = subject;
    created.message = message;
    created.status = 0;
    co_return ApiResult<Ticket>::success(created);
}

QCoro::Task<ApiResult<bool>> replyTicket(NetworkService* network, TokenService* tokens, qint64 id,
                                         QString message) {
    SSPanelMetronTicketApi api(network, tokens);
    const SspanelResult<bool> r = co_await api.reply(id, message);
    co_return toApiResult(r);
}

QCoro::Task<ApiResult<bool>> closeTicket(NetworkService* network, TokenService* tokens, qint64 id) {
    SSPanelMetronTicketApi api(network, tokens);
    const SspanelResult<bool> r = co_await api.close(id);
    co_return toApiResult(r);
}

QCoro::Task<ApiResult<InviteInfo>> inviteInfo(NetworkService* network, TokenService* tokens) {
    SSPanelMetronUserApi api(network, tokens);
    const SspanelResult<SspanelInviteInfo> r = co_await api.getInviteInfo();
    if (!r.success || !r.data)
        co_return toApiResult(r.failureAs<InviteInfo>());
    co_return ApiResult<InviteInfo>::success(toInviteInfo(*r.data));
}

} // namespace sspanelsupport
