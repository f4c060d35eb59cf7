#pragma once

#include "base/Json.h"

#include <QList>
#include <QString>

#include <optional>

// The records of the ticket and invitation facades. The token-style readers are strict: a member
// of the wrong kind raises JsonFormatError, which the reply parser reports as unreadable data.

struct Ticket {
    std::optional<qint64> id;
    QString subject;
    std::optional<QString> message;
    std::optional<qint64> status; // 0 open, 1 closed
    std::optional<qint64> createdAt;
    std::optional<qint64> updatedAt;
    // SSPanel-Metron: who wrote last on the ticket.
    std::optional<QString> userName;

    static Ticket fromTokenJson(const Json& obj);
    bool operator==(const Ticket&) const = default;
};

struct TicketMessage {
    std::optional<qint64> id;
    std::optional<QString> message;
    bool isMe = false;
    std::optional<qint64> createdAt;

    static TicketMessage fromTokenJson(const Json& obj);
    bool operator==(const TicketMessage&) const = default;
};

struct TicketDetail {
    Ticket ticket;
    QList<TicketMessage> messages;

    static TicketDetail fromTokenJson(const Json& obj);
};

struct InviteCode {
    QString code;
    std::optional<qint64> usedCount;

    static InviteCode fromTokenJson(const Json& obj);
    bool operator==(const InviteCode&) const = default;
};

struct InviteStat {
    std::optional<qint64> registeredCount;
    std::optional<qint64> totalCommission;
    std::optional<qint64> pendingCommission; // not yet confirmed
    std::optional<qint64> commissionRate;
    std::optional<qint64> availableCommission;

    // A positional list or a keyed object; anything else gives nothing.
    static std::optional<InviteStat> fromTokenJson(const Json& value);
    bool operator==(const InviteStat&) const = default;
};

// Amounts in cents, rates in whole percent.
struct InviteInfo {
    QList<InviteCode> codes;
    qint64 commissionRate = 0;
    std::optional<qint64> invitedCount;
    std::optional<qint64> totalCommission;
    std::optional<qint64> availableCommission;
    std::optional<InviteStat> stat;

    static InviteInfo fromTokenJson(const Json& obj);
};
