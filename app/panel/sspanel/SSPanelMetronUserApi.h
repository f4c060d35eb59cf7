#pragma once

#include "models/AccountRecords.h"
#include "models/PanelRecords.h"
#include "panel/sspanel/SSPanelMetronBaseApi.h"

#include <QList>

struct SspanelSubscribeLinks {
    QString link; // the universal subscription link; may be empty
    std::optional<QString> clashLink;
};

// The payload of /getuserinfo ("info"); the account members come from its "user" object.
struct SspanelUserInfo {
    qint64 id = 0;
    QString email;
    std::optional<QString> userName;
    qint64 userClass = 0;
    std::optional<QString> classExpire;
    double money = 0;
    qint64 transferEnable = 0;
    qint64 u = 0;
    qint64 d = 0;
    std::optional<QString> uuid;
    std::optional<qint64> telegramId;
    bool isAbleToCheckin = false;
    std::optional<QString> gravatar;
    std::optional<SspanelSubscribeLinks> links;
    std::optional<QString> ssrSubToken;

    // Raises on a missing "user" or a member of the wrong kind.
    static SspanelUserInfo fromJson(const Json* payload);
};

struct SspanelInviteInfo {
    std::optional<QString> code;
    qint64 inviteNum = 0;
    qint64 inviteGift = 0;
    qint64 inviteGetMoney = 0;
    qint64 codePayback = 0;
    double paybacksSum = 0;

    static SspanelInviteInfo fromJson(const Json* payload);
};

struct SspanelTrafficLog {
    QString nodeName;
    QString traffic = QStringLiteral("0B"); // the panel's formatted amount
    qint64 logTime = 0;

    static SspanelTrafficLog fromJson(const Json& row);
};

// The signed-in user's account on an SSPanel-Metron panel.
class SSPanelMetronUserApi : public SSPanelMetronBaseApi {
public:
    using SSPanelMetronBaseApi::SSPanelMetronBaseApi;

    QCoro::Task<SspanelResult<SspanelUserInfo>> getUserInfo();
    static User toUser(const SspanelUserInfo& info);
    static std::optional<SspanelSubscribeLinks> subscribeLinks(const Json& payload);
    QCoro::Task<SspanelResult<SspanelInviteInfo>> getInviteInfo();
    QCoro::Task<SspanelResult<QList<SspanelTrafficLog>>> getTrafficLogs();
    QCoro::Task<SspanelResult<bool>> changePassword(QString newPassword, QString oldPassword);
    // The daily check-in: POST "/user/checkin", answered with ret, msg and traffic.
    QCoro::Task<SspanelResult<CheckinResult>> checkin();
};
