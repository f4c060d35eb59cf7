#pragma once

#include "config/ContentSections.h"
#include "config/FeaturesConfig.h"
#include "config/GeneralSections.h"
#include "config/NetworkSections.h"
#include "config/SSPanelConfig.h"
#include "config/ServiceSections.h"
#include "config/ThemeConfig.h"

// The remote app configuration. Records are never changed after they are built: a changed
// configuration is a new AppConfig (see copyWith).
struct AppConfig {
    ApiSettings apiSettings;
    PanelType panelType = PanelType::v2board;
    FeaturesConfig features;
    TelegramConfig telegram;
    QList<CommunityLink> community;
    std::optional<bool> enableCheckin;
    std::optional<bool> enableCoupon;
    std::optional<bool> enableGiftcard;
    std::optional<UpdateInfoSource> updateInfoSource;
    UpdateInfo updateInfo;
    QList<OfficialWebsite> officialWebsites;
    CustomerServiceConfig customerService;
    QList<ClashRulesConfig> clashRulesUrls;
    int delayReductionPercent = 0;
    std::optional<QString> customUserAgent;
    QList<InviteUrlConfig> inviteUrls;
    PreProxyConfig preProxy;
    DnsConfig dns;
    DelayTestConfig delayTest;
    QStringList subscriptionParams;
    std::optional<SSPanelConfigSource> sspanelMetronConfigSource;
    SSPanelConfig sspanelMetronConfig;
    QList<SSPanelPaymentMethod> sspanelPaymentMethods;
    QList<SSPanelShopPlan> sspanelMetronShop;
    NoticesConfig notices;
    std::optional<ThemeConfigSource> themeSource;
    ThemeConfig theme;
    std::optional<CampusNetworkSource> campusNetworkSource;
    CampusNetworkConfig campusNetwork;
    QList<CustomHeader> customHeaders;
    I18nConfig i18n;
    DeviceLimitConfig deviceLimit;
    std::optional<ExtraSubscriptionsSource> extraSubscriptionsSource;
    ExtraSubscriptionsConfig extraSubscriptions;

    // Parses a decoded document (a JSON object). Every section runs in its own guard; only the
    // unguarded keys (enableCheckin, enableCoupon, enableGiftcard, customUserAgent) raise.
    static struct ConfigParseResult fromJson(const Json& doc);
    // The built-in default configuration, with one placeholder API URL.
    static const AppConfig& defaults();
    Json toJson() const;
    QString toString() const;

    // The sections that loaders and refreshes replace; an absent member keeps the current value.
    struct Changes {
        std::optional<UpdateInfo> updateInfo;
        std::optional<ThemeConfig> theme;
        std::optional<SSPanelConfig> sspanelMetronConfig;
        std::optional<CampusNetworkConfig> campusNetwork;
        std::optional<I18nConfig> i18n;
        std::optional<ExtraSubscriptionsSource> extraSubscriptionsSource;
        std::optional<ExtraSubscriptionsConfig> extraSubscriptions;
    };
    AppConfig copyWith(const Changes& changes) const;

    // The section's payment methods when it lists any, else the top-level list.
    QList<SSPanelPaymentMethod> effectiveSspanelPaymentMethods() const;
};

struct ConfigParseResult {
    AppConfig config;
    int failedCount = 0;
    QStringList failedFields;

    QString toString() const;
};

// The placeholder of the default API URL (it points at no real server).
inline constexpr const char* placeholderApiUrl = "https://api.invalid/v1/";
