#include "panel/ppanel/PpanelSupportApi.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "net/HttpErrorTexts.h"
#include "panel/ppanel/PpanelSiteConfig.h"

#include <QCoroFuture>

#include <cmath>

namespace {

// A number with its fraction cut off; none when absent or null; another kind throws.
std::optional<qint64> number(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw JsonFormatError(std::string("\"") + key + "\" is not a number");
    return v->is_number_integer() ? v->get<qint64>() : jsonread::wholePart(v->get<double>());
}

std::optional<QString> anyText(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return std::nullopt;
    return jsonread::textForm(v);
}

std::optional<qint64> timeOf(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    return v ? toEpochSeconds(*v) : std::nullopt;
}

const QString kTicketLog = QStringLiteral("[PpanelTicketApi] ");

} // namespace

PpanelTicketApi::PpanelTicketApi(NetworkService* network, TokenService* tokens)
    : PpanelBaseApi(network, tokens) {}

Ticket PpanelTicketApi::parseTicket(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("a ticket is not an object");
    Ticket t;
    t.id = number(obj, "id");
    t.subject = anyText(obj, "title").value_or(QString());
    t.message = anyText(obj, "description");
    if (const auto status = number(obj, "status"))
        t.status = *status == 4 ? 1 : 0;
    t.createdAt = timeOf(obj, "created_at");
    t.updatedAt = timeOf(obj, "updated_at");
    return t;
}

TicketMessage PpanelTicketApi::parseFollow(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("a ticket message is not an object");
    TicketMessage m;
    m.id = number(obj, "id");
    number(obj, "ticket_id");
    m.message = anyText(obj, "content");
    m.isMe = anyText(obj, "from").value_or(QString()) != QLatin1String("System");
    m.createdAt = timeOf(obj, "created_at");
    return m;
}

QCoro::Task<ApiResult<QList<Ticket>>> PpanelTicketApi::fetch() {
    return guarded<QList<Ticket>>(
        kTicketLog + QStringLiteral("fetch error: "), operationFailedText(currentMessages().opTickets()),
        [this]() -> QCoro::Task<ApiResult<QList<Ticket>>> {
            const HttpResponse reply = co_await get(QStringLiteral("v1/public/ticket/list?page=1&size=20"));
            co_return parseResponse<QList<Ticket>>(reply, [](const Json& data) {
                const Json* list = &data;
                if (data.is_object()) {
                    const auto it = data.find("list");
                    list = it != data.end() ? &*it : nullptr;
                }
                QList<Ticket> tickets;
                if (list && list->is_array()) {
                    for (const Json& item : *list)
                        tickets.append(parseTicket(item));
                }
                return tickets;
            });
        });
}

QCoro::Task<ApiResult<TicketDetail>> PpanelTicketApi::getDetail(qint64 id) {
    return guarded<TicketDetail>(kTicketLog + QStringLiteral("getDetail error: "),
                                 operationFailedText(currentMessages().opTicketDetail()),
                                 [this, id]() -> QCoro::Task<ApiResult<TicketDetail>> {
                                     const HttpResponse reply = co_await get(
                                         QStringLiteral("v1/public/ticket/detail?id=%1").arg(id));
                                     co_return parseResponse<TicketDetail>(reply, [](const Json& data) {
                                         TicketDetail detail;
                                         detail.ticket = parseTicket(data);
                                         // The user's own opening words are the ticket's description, not a
                                         // follow-up: they start the thread.
                                         if (detail.ticket.message && !detail.ticket.message->isEmpty()) {
                                             TicketMessage opening;
                                             opening.message = detail.ticket.message;
                                             opening.isMe = true;
                                             opening.createdAt = detail.ticket.createdAt;
                                             detail.messages.append(opening);
                                         }
                                         if (const Json* follow = jsonread::member(data, "follow")) {
                                             if (!follow->is_array())
                                                 throw JsonFormatError("\"follow\" is not a list");
                                             for (const Json& item : *follow)
                                                 detail.messages.append(parseFollow(item));
                                         }
                                         return detail;
                                     });
                                 });
}

QCoro::Task<ApiResult<Ticket>> PpanelTicketApi::create(QString subject, QString message) {
    return guarded<Ticket>(
        kTicketLog + QStringLiteral("create error: "),
        operationFailedText(currentMessages().opCreateTicket()),
        [this, subject, message]() -> QCoro::Task<ApiResult<Ticket>> {
            const Json body = {{"title", subject.toStdString()}, {"description", message.toStdString()}};
            const HttpResponse reply = co_await post(QStringLiteral("v1/public/ticket/"), body);
            co_return parseResponse<Ticket>(reply, [subject, message](const Json& data) {
                if (data.is_object())
                    return parseTicket(data);
                Ticket sent;
                sent.subject = subject;
                sent.message = message;
                return sent;
            });
        });
}

QCoro::Task<ApiResult<bool>> PpanelTicketApi::reply(qint64 id, QString message) {
    return guarded<bool>(
        kTicketLog + QStringLiteral("reply error: "), operationFailedText(currentMessages().opReplyTicket()),
        [this, id, message]() -> QCoro::Task<ApiResult<bool>> {
            const Json body = {
                {"ticket_id", id}, {"from", "User"}, {"type", 1}, {"content", message.toStdString()}};
            const HttpResponse r = co_await post(QStringLiteral("v1/public/ticket/follow"), body);
            co_return parseBoolResponse(r);
        });
}

QCoro::Task<ApiResult<bool>> PpanelTicketApi::close(qint64 id) {
    return guarded<bool>(kTicketLog + QStringLiteral("close error: "),
                         operationFailedText(currentMessages().opCloseTicket()),
                         [this, id]() -> QCoro::Task<ApiResult<bool>> {
                             const Json body = {{"id", id}, {"status", 4}};
                             const HttpResponse r = co_await put(QStringLiteral("v1/public/ticket/"), body);
                             co_return parseBoolResponse(r);
                         });
}

// ---- invitations ----

PpanelInviteApi::PpanelInviteApi(NetworkService* network, TokenService* tokens, PpanelSiteConfig& site)
    : PpanelBaseApi(network, tokens), m_site(site) {}

QCoro::Task<ApiResult<InviteInfo>> PpanelInviteApi::fetch() {
    return guarded<InviteInfo>(
        QStringLiteral("[PpanelInviteApi] fetch error: "),
        operationFailedText(currentMessages().opInviteInfo()),
        [this]() -> QCoro::Task<ApiResult<InviteInfo>> {
            PpanelSiteConfig* site = &m_site;
            co_await site->ensureLoaded();
            struct Own {
                QString code;
                qint64 commission = 0;
                qint64 percentage = 0;
            };
            const HttpResponse info = co_await get(QStringLiteral("v1/public/user/info"));
            const ApiResult<Own> own = parseResponse<Own>(info, [](const Json& data) {
                const Json obj = data.is_object() ? data : Json::object();
                return Own{anyText(obj, "refer_code").value_or(QString()),
                           number(obj, "commission").value_or(0),
                           number(obj, "referral_percentage").value_or(0)};
            });
            // Zeros in place of a user record that could not be read would look like real figures.
            if (!own.isSuccess())
                co_return own.failureAs<InviteInfo>();
            qint64 percentage = own.data()->percentage;
            if (percentage == 0)
                percentage = site->referralPercentage;
            // A count that could not be read stays absent: zeros would read as nobody invited.
            std::optional<qint64> registers;
            std::optional<qint64> total;
            try {
                const HttpResponse count = co_await get(QStringLiteral("v1/public/user/affiliate/count"));
                const auto counted = parseResponse<std::pair<qint64, qint64>>(count, [](const Json& data) {
                    const Json obj = data.is_object() ? data : Json::object();
                    return std::make_pair(number(obj, "registers").value_or(0),
                                          number(obj, "total_commission").value_or(0));
                });
                if (counted.isSuccess()) {
                    registers = counted.data()->first;
                    total = counted.data()->second;
                }
            } catch (...) {
                // The count is extra; the invitation data stand without it.
            }
            InviteInfo result;
            if (!own.data()->code.isEmpty())
                result.codes.append(InviteCode{own.data()->code, std::nullopt});
            result.commissionRate = percentage;
            result.invitedCount = registers;
            result.totalCommission = total;
            result.availableCommission = own.data()->commission;
            InviteStat stat;
            stat.registeredCount = registers;
            stat.totalCommission = total;
            stat.commissionRate = percentage;
            stat.availableCommission = own.data()->commission;
            result.stat = stat;
            co_return ApiResult<InviteInfo>::success(result);
        });
}

QCoro::Task<ApiResult<bool>> PpanelInviteApi::withdraw(qint64 amount, QString content) {
    return guarded<bool>(QStringLiteral("[PpanelInviteApi] withdraw error: "),
                         operationFailedText(currentMessages().opWithdraw()),
                         [this, amount, content]() -> QCoro::Task<ApiResult<bool>> {
                             const Json body = {{"amount", amount}, {"content", content.toStdString()}};
                             const HttpResponse r =
                                 co_await post(QStringLiteral("v1/public/user/commission_withdraw"), body);
                             co_return parseBoolResponse(r);
                         });
}
