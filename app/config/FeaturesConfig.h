#pragma once

#include "config/ConfigJson.h"
#include "config/PanelType.h"

#include <optional>

struct AppConfig;

// When the purchase sheet offers a traffic reset.
struct ResetTrafficRule {
    QString mode = QStringLiteral("threshold");
    long long threshold = 80;

    static ResetTrafficRule fromJson(const Json* v);
    Json toJson() const;
};

// Display switches of the shop ("features" -> "shop").
struct ShopDisplayConfig {
    std::optional<bool> enable;
    std::optional<bool> surplusEnable;
    std::optional<bool> showPeriodCategory;
    QStringList priorityKeywords;
    std::optional<QString> periodicTip;
    std::optional<QString> onetimeTip;
    ResetTrafficRule resetTraffic;

    static ShopDisplayConfig fromJson(const Json* v);
    Json toJson() const;
};

// The "features" section. Every flag may be absent; readers apply their own absent value.
struct FeaturesConfig {
    ShopDisplayConfig shop;
    std::optional<bool> coupon;
    std::optional<bool> giftcard;
    std::optional<bool> commissionTransfer;
    std::optional<bool> couponFetch;
    std::optional<QList<long long>> depositAmounts;
    std::optional<bool> checkin;
    std::optional<bool> luckyCheckin;
    std::optional<bool> newPeriod;
    std::optional<bool> autoRenewal;
    std::optional<bool> deleteAccount;
    std::optional<bool> ticket;
    std::optional<bool> invite;
    std::optional<bool> trafficDetail;
    std::optional<bool> changePassword;
    std::optional<bool> perAppProxy;
    std::optional<bool> defaultIpv6Enabled;
    std::optional<bool> showNodeRate;
    std::optional<bool> showNodeType;
    std::optional<bool> expandPackageInfo;
    std::optional<bool> showHomeNodeDelay;

    // Each key is read on its own: a key of the wrong type stays absent and is named in
    // `failedKeys`, so one bad value cannot switch back on what the provider turned off.
    static FeaturesConfig fromJson(const Json* v, QStringList* failedKeys = nullptr);
    Json toJson() const;

    static bool valueFor(PanelFeature feature, const AppConfig& config);
};
