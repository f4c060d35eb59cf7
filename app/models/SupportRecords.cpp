/*
 * Turns the panel's ticket and invitation replies into records. Each reader that needs an object
 * checks for one first, then takes its fields by key, and the composite readers call the smaller
 * ones for their parts. Fields that the records do not keep are still checked for their kind.
 * Missing values mostly stay unset, and InviteInfo fills its gaps from the statistics that came in
 * the same reply.
 */
#include "models/SupportRecords.h"

#include "base/JsonRead.h"

using namespace jsonread;

namespace {

// Hands back the same reference it was given, so the result lives only as long as the caller's
// value. `what` names the record in the error text.
const Json& requireObject(const Json& value, const char* what) {
    if (!value.is_object())
        throw JsonFormatError(std::string(what) + " is not an object");
    return value;
}

// Members that are not kept still have to be of their kind.
void checkInts(const Json& obj, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        optInt(obj, key);
}

// A whole number or null inside a list.
std::optional<qint64> intAt(const Json& list, size_t index) {
    // A short list is not an error: positions past its end read as unset, just like null.
    if (index >= list.size() || list[index].is_null())
        return std::nullopt;
    if (!list[index].is_number_integer())
        throw JsonFormatError("stat element is not an integer");
    return list[index].get<qint64>();
}

} // namespace

Ticket Ticket::fromTokenJson(const Json& value) {
    const Json& obj = requireObject(value, "ticket");
    Ticket t;
    t.id = optInt(obj, "id");
    t.subject = optText(obj, "subject").value_or(QString());
    // The same key comes in two shapes: the ticket's text itself, or a list of messages whose
    // first entry supplies the text. An empty list, or one that starts with something other than
    // an object, leaves the message unset.
    if (const Json* m = member(obj, "message")) {
        if (m->is_string()) {
            t.message = QString::fromStdString(m->get<std::string>());
        } else if (m->is_array()) {
            if (!m->empty() && m->front().is_object())
                t.message = optText(m->front(), "message");
        } else {
            throw JsonFormatError("ticket message is neither a text nor a list");
        }
    }
    t.status = optInt(obj, "status");
    t.createdAt = optInt(obj, "created_at");
    t.updatedAt = optInt(obj, "updated_at");
    checkInts(obj, {"level", "reply_status"});
    return t;
}

TicketMessage TicketMessage::fromTokenJson(const Json& value) {
    const Json& obj = requireObject(value, "ticket message");
    TicketMessage m;
    m.id = optInt(obj, "id");
    m.message = optText(obj, "message");
    if (const Json* me = member(obj, "is_me")) {
        if (me->is_boolean())
            m.isMe = me->get<bool>();
        else if (me->is_number())
            m.isMe = me->get<double>() == 1.0;
        else
            throw JsonFormatError("\"is_me\" is neither a truth value nor a number");
    }
    m.createdAt = optInt(obj, "created_at");
    checkInts(obj, {"ticket_id"});
    return m;
}

TicketDetail TicketDetail::fromTokenJson(const Json& value) {
    const Json& obj = requireObject(value, "ticket detail");
    TicketDetail d;
    // Ticket and messages are read from the same object, so with a list the first message appears
    // both as the ticket's text and in `messages`. A plain text message leaves `messages` empty.
    d.ticket = Ticket::fromTokenJson(obj);
    if (const Json* list = member(obj, "message"); list && list->is_array()) {
        for (const auto& item : *list)
            d.messages.append(TicketMessage::fromTokenJson(item));
    }
    return d;
}

InviteCode InviteCode::fromTokenJson(const Json& value) {
    const Json& obj = requireObject(value, "invite code");
    InviteCode c;
    c.code = optText(obj, "code").value_or(QString());
    c.usedCount = optInt(obj, "used_count");
    // Read even when used_count is present, so a pv of the wrong kind still raises. A used_count
    // of 0 counts as present and is not replaced.
    const auto pv = optInt(obj, "pv");
    if (!c.usedCount)
        c.usedCount = pv;
    checkInts(obj, {"id", "limit", "created_at", "expired_at"});
    return c;
}

std::optional<InviteStat> InviteStat::fromTokenJson(const Json& value) {
    InviteStat s;
    if (value.is_array()) {
        // The order of the list is the contract here: [5, 1200, 300, 10, 900] means 5 registered,
        // 1200 total, 300 pending, rate 10 and 900 available.
        s.registeredCount = intAt(value, 0);
        s.totalCommission = intAt(value, 1);
        s.pendingCommission = intAt(value, 2);
        s.commissionRate = intAt(value, 3);
        s.availableCommission = intAt(value, 4);
        return s;
    }
    if (!value.is_object())
        return std::nullopt;
    // The keyed form does not set availableCommission, so it stays unset for the caller.
    s.registeredCount = optInt(value, "registered_count");
    s.totalCommission = optInt(value, "total_commission");
    s.pendingCommission = optInt(value, "pending_commission");
    s.commissionRate = optInt(value, "commission_rate");
    checkInts(value, {"valid_count"});
    return s;
}

InviteInfo InviteInfo::fromTokenJson(const Json& value) {
    const Json& obj = requireObject(value, "invitation data");
    InviteInfo info;
    if (const Json* codes = member(obj, "codes"); codes && codes->is_array()) {
        for (const auto& item : *codes)
            info.codes.append(InviteCode::fromTokenJson(item));
    }
    // Statistics of another kind give nothing and raise no error; the fallbacks below then find
    // only unset values.
    if (const Json* stat = member(obj, "stat"))
        info.stat = InviteStat::fromTokenJson(*stat);
    const InviteStat fromStat = info.stat.value_or(InviteStat{});
    const auto rate = optInt(obj, "commission_rate");
    // A rate of 0 is treated like a missing one and gives way to the statistics: 0 with a listed
    // rate of 10 gives 10. The figures below differ, as a 0 sent for them is kept.
    info.commissionRate = rate && *rate != 0 ? *rate : fromStat.commissionRate.value_or(0);
    info.invitedCount = optInt(obj, "invited_count");
    if (!info.invitedCount)
        info.invitedCount = fromStat.registeredCount;
    info.totalCommission = optInt(obj, "total_commission");
    if (!info.totalCommission)
        info.totalCommission = fromStat.totalCommission;
    info.availableCommission = optInt(obj, "available_commission");
    if (!info.availableCommission)
        info.availableCommission = fromStat.availableCommission;
    return info;
}
