#pragma once

#include "models/AccountRecords.h"
#include "models/SubscribeInfo.h"

#include <QString>
#include <QStringList>

#include <optional>

// The result of a sign-in or registration: the session token, possibly empty.
struct AuthToken {
    QString token;
    // "auth_data", else "token", else empty; a non-text value raises JsonFormatError.
    static AuthToken fromJson(const Json& data);
};

// The user and the subscription information of one subscription reply.
struct UserSubscribe {
    User user;
    SubscribeInfo subscribeInfo;
};

// The user's common configuration (Telegram, withdrawal, commission, currency).
struct UserCommConfig {
    bool isTelegram = false;
    std::optional<QString> telegramDiscussLink;
    std::optional<QString> stripePk;
    QStringList withdrawMethods;
    bool withdrawClose = false;
    qint64 withdrawLimit = 10000; // cents
    QString currency = QStringLiteral("CNY");
    QString currencySymbol = QStringLiteral("¥");
    bool commissionDistributionEnable = false;
    std::optional<double> commissionDistributionL1;
    std::optional<double> commissionDistributionL2;
    std::optional<double> commissionDistributionL3;

    static UserCommConfig defaults() { return {}; }
    static UserCommConfig fromJson(const Json& obj);
    Json toJson() const;
    QString toString() const;
};

struct CheckinResult {
    bool checkedIn = false;
    qint64 traffic = 0;
    QString message;
};

struct GiftCardRedeemResult {
    bool success = false;
    QString message;
};

// Readers of loosely typed panel values.
bool readFlexibleBool(const Json* value);
std::optional<double> readFlexibleDouble(const Json* value);
QStringList readTextList(const Json* value);
qint64 readWithdrawLimitCents(const Json& obj);
