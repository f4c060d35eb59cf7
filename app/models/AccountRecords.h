#pragma once

#include "base/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The account state the screens derive from a user.
enum class SubscriptionStatus { none, valid, expired, trafficExhausted };
QString toString(SubscriptionStatus status); // "SubscriptionStatus.<member>"

// A JSON time as whole Unix seconds; numbers above 1,000,000,000,000 are milliseconds.
std::optional<qint64> toEpochSeconds(const Json& value);

// The currency sign in front of panel amounts: on a PPanel panel the site's symbol when one is set,
// on the others the symbol of the user's common configuration when it names one, else "¥".
QString currencySymbol();
// The user state installs the source of the common configuration's symbol (an empty text means
// unset); an empty function removes it.
void setCommonCurrencySymbolSource(std::function<QString()> source);
// The PPanel site configuration installs the source of its symbol (an empty text means unset);
// an empty function removes it.
void setPanelCurrencySymbolSource(std::function<QString()> source);
// Whether the configured panel is a PPanel one; start-up hands in the configuration's answer
// (none: not PPanel).
void setPpanelCheck(std::function<bool()> isPpanel);

// The signed-in account. A changed user is a new value.
struct User {
    std::optional<qint64> id;
    QString email;
    std::optional<QString> uuid;
    qint64 transferEnable = 0; // bytes; 0 or less means no limit
    std::optional<qint64> u;
    std::optional<qint64> d;
    std::optional<qint64> planId;
    std::optional<qint64> expiredAt; // Unix seconds; absent or 0 means no expiry
    std::optional<QString> token;
    std::optional<QString> subscribeUrl;
    std::optional<qint64> balance; // cents
    std::optional<qint64> commissionBalance;
    std::optional<qint64> discount;
    std::optional<QString> inviteCode;
    std::optional<qint64> lastLoginAt;
    std::optional<qint64> createdAt;
    bool banned = false;
    bool isAdmin = false;
    bool isStaff = false;
    std::optional<QString> username;
    std::optional<QString> avatar;
    std::optional<qint64> telegramId;
    bool remindExpire = false;
    bool remindTraffic = false;
    bool autoRenewal = false;
    // Filled by the PPanel mapping only; not part of the JSON form.
    bool enableBalanceNotify = false;
    bool enableLoginNotify = false;
    bool enableSubscribeNotify = false;
    bool enableTradeNotify = false;
    std::optional<qint64> giftAmount;

    // Raises JsonFormatError when a member has the wrong kind.
    static User fromJson(const Json& obj);
    Json toJson() const;

    qint64 usedTraffic() const; // u + d, each counted as 0 when absent or negative
    qint64 remainingTraffic() const;
    bool hasTrafficLeft() const;
    bool isExpired() const;
    bool hasActivePlan() const;
    bool canUseService() const;
    std::optional<QString> subscriptionStatusMessage() const;
    QString balanceText() const;
    std::optional<QDateTime> expiryDate() const;
    double usedRatio() const;

    QString toString() const;
    bool operator==(const User&) const = default;
};

// A plan as the shop and the subscription information show it. Prices in cents.
struct Plan {
    qint64 id = 0;
    std::optional<qint64> groupId;
    QString name;
    std::optional<QString> content;
    std::optional<qint64> monthPrice;
    std::optional<qint64> quarterPrice;
    std::optional<qint64> halfYearPrice;
    std::optional<qint64> yearPrice;
    std::optional<qint64> twoYearPrice;
    std::optional<qint64> threeYearPrice;
    std::optional<qint64> onetimePrice;
    std::optional<qint64> resetPrice;
    qint64 transferEnable = 0; // GB
    std::optional<qint64> speedLimit;
    std::optional<qint64> deviceLimit;
    std::optional<qint64> resetTrafficMethod;
    std::optional<qint64> sort;
    bool show = true;
    // Filled by the PPanel mapping only.
    std::optional<Json> quantityPrices;
    std::optional<QString> unitTime;

    // Raises JsonFormatError when "id" or "name" is missing or of the wrong kind.
    static Plan fromJson(const Json& obj);
    // The first eighteen keys, in field order.
    Json toJson() const;

    // The lowest period price above 0 (reset and quantity prices aside), or none.
    std::optional<qint64> lowestPrice() const;
    QString transferLabel() const;
    QString toString() const;
    bool operator==(const Plan&) const = default;
};

// A notice or knowledge item.
struct Notice {
    qint64 id = 0;
    QString title;
    QString content;
    std::optional<QString> imgUrl;
    QStringList tags;
    bool show = true;
    std::optional<qint64> sort;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    Json toJson() const;
    // Reads back what toJson wrote (the notice store); raises JsonFormatError on another shape.
    static Notice fromJson(const Json& obj);
    QString toString() const;
    bool operator==(const Notice&) const = default;

    // The panels' pinned and pop-up flags appear as these tags.
    static inline const QString kPinnedTag = QStringLiteral("置顶");
    static inline const QString kPopupTag = QStringLiteral("弹窗");
    // The token-style notice object (NoticeRecords.cpp); a member of the wrong kind raises.
    static Notice fromTokenJson(const Json& obj);
    bool isPinned() const;
};
