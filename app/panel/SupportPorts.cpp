#include "panel/SupportPorts.h"

#include "panel/ppanel/PpanelPorts.h"

namespace {
template <typename T> ApiResult<T> unavailable() {
    return ApiResult<T>::failure(dialectUnavailableText());
}
dialects::PpanelTicketFactory& ticketFactory() {
    static dialects::PpanelTicketFactory f;
    return f;
}
dialects::PpanelInviteFactory& inviteFactory() {
    static dialects::PpanelInviteFactory f;
    return f;
}
} // namespace

QCoro::Task<ApiResult<QList<Ticket>>> PpanelTicketPort::fetch() {
    co_return unavailable<QList<Ticket>>();
}
QCoro::Task<ApiResult<TicketDetail>> PpanelTicketPort::getDetail(qint64) {
    co_return unavailable<TicketDetail>();
}
QCoro::Task<ApiResult<Ticket>> PpanelTicketPort::create(QString, QString) {
    co_return unavailable<Ticket>();
}
QCoro::Task<ApiResult<bool>> PpanelTicketPort::reply(qint64, QString) {
    co_return unavailable<bool>();
}
QCoro::Task<ApiResult<bool>> PpanelTicketPort::close(qint64) {
    co_return unavailable<bool>();
}
QCoro::Task<ApiResult<InviteInfo>> PpanelInvitePort::fetch() {
    co_return unavailable<InviteInfo>();
}
QCoro::Task<ApiResult<bool>> PpanelInvitePort::withdraw(QString, QString) {
    co_return unavailable<bool>();
}
QCoro::Task<ApiResult<bool>> PpanelInvitePort::transfer(qint64) {
    co_return unavailable<bool>();
}

namespace dialects {
std::unique_ptr<PpanelTicketPort> ppanelTicket(NetworkService* network, TokenService* tokens) {
    return ticketFactory() ? ticketFactory()() : makePpanelTicketClient(network, tokens);
}
std::unique_ptr<PpanelInvitePort> ppanelInvite(NetworkService* network, TokenService* tokens,
                                               PpanelSiteConfig* site) {
    if (inviteFactory())
        return inviteFactory()();
    return site ? makePpanelInviteClient(network, tokens, *site) : std::make_unique<PpanelInvitePort>();
}
void setPpanelTicketFactory(PpanelTicketFactory factory) {
    ticketFactory() = std::move(factory);
}
void setPpanelInviteFactory(PpanelInviteFactory factory) {
    inviteFactory() = std::move(factory);
}
} // namespace dialects
