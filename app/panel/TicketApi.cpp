#include "panel/TicketApi.h"

#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/SupportPorts.h"
#include "panel/sspanel/SspanelSupportClient.h"

namespace {
constexpr char kFacade[] = "TicketApi";
} // namespace

TicketApi::TicketApi(NetworkService* network, TokenService* tokens, const AppConfigService& config)
    : TokenStyleApi(network, tokens, config) {}

QCoro::Task<ApiResult<QList<Ticket>>> TicketApi::fetch() {
    return guarded<QList<Ticket>>(
        errorLinePrefix(kFacade, "fetch"),
        [this]() -> QCoro::Task<ApiResult<QList<Ticket>>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelTicket(network(), tokens())->fetch();
            if (config().isSspanelMetron())
                co_return co_await sspanelsupport::fetchTickets(network(), tokens());
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/ticket/fetch"));
            logResponse(kFacade, "fetch", reply);
            co_return parseResponse<QList<Ticket>>(reply, [](const Json& data) {
                QList<Ticket> tickets;
                if (data.is_array()) {
                    for (const auto& item : data)
                        tickets.append(Ticket::fromTokenJson(item));
                }
                return tickets;
            });
        },
        operationFailedText(currentMessages().opTickets()));
}

QCoro::Task<ApiResult<TicketDetail>> TicketApi::getDetail(qint64 id) {
    return guarded<TicketDetail>(
        errorLinePrefix(kFacade, "getDetail"),
        [this, id]() -> QCoro::Task<ApiResult<TicketDetail>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelTicket(network(), tokens())->getDetail(id);
            if (config().isSspanelMetron())
                co_return co_await sspanelsupport::ticketDetail(network(), tokens(), id);
            const HttpResponse reply =
                co_await authedGet(QStringLiteral("api/v1/user/ticket/fetch?id=%1").arg(id));
            logResponse(kFacade, "getDetail", reply);
            co_return parseResponse<TicketDetail>(reply, &TicketDetail::fromTokenJson);
        },
        operationFailedText(currentMessages().opTicketDetail()));
}

QCoro::Task<ApiResult<Ticket>> TicketApi::create(QString subject, QString message, std::optional<int> level) {
    return guarded<Ticket>(
        errorLinePrefix(kFacade, "create"),
        [this, subject, message, level]() -> QCoro::Task<ApiResult<Ticket>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelTicket(network(), tokens())->create(subject, message);
            if (config().isSspanelMetron())
                co_return co_await sspanelsupport::createTicket(network(), tokens(), subject, message);
            const Json body = {{"subject", subject.toStdString()},
                               {"message", message.toStdString()},
                               {"level", level.value_or(0)}};
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/ticket/save"), body);
            logResponse(kFacade, "create", reply);
            co_return parseResponse<Ticket>(reply, [&subject, &message](const Json& data) {
                if (data.is_object())
                    return Ticket::fromTokenJson(data);
                // The servers answer true: the ticket is what was sent.
                Ticket sent;
                sent.subject = subject;
                sent.message = message;
                return sent;
            });
        },
        operationFailedText(currentMessages().opCreateTicket()));
}

QCoro::Task<ApiResult<bool>> TicketApi::reply(qint64 id, QString message) {
    return guarded<bool>(
        errorLinePrefix(kFacade, "reply"),
        [this, id, message]() -> QCoro::Task<ApiResult<bool>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelTicket(network(), tokens())->reply(id, message);
            if (config().isSspanelMetron())
                co_return co_await sspanelsupport::replyTicket(network(), tokens(), id, message);
            const Json body = {{"id", id}, {"message", message.toStdString()}};
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/ticket/reply"), body);
            logResponse(kFacade, "reply", reply);
            co_return parseActionResponse(reply);
        },
        operationFailedText(currentMessages().opReplyTicket()));
}

QCoro::Task<ApiResult<bool>> TicketApi::close(qint64 id) {
    return guarded<bool>(
        errorLinePrefix(kFacade, "close"),
        [this, id]() -> QCoro::Task<ApiResult<bool>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelTicket(network(), tokens())->close(id);
            if (config().isSspanelMetron())
                co_return co_await sspanelsupport::closeTicket(network(), tokens(), id);
            const Json body = {{"id", id}};
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/ticket/close"), body);
            co_return parseActionResponse(reply);
        },
        operationFailedText(currentMessages().opCloseTicket()));
}
