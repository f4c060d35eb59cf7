#pragma once

#include "config/RemoteConfigSource.h"

#include <QPair>

// The top-level sections of the remote app configuration that have no file of their own.

struct ApiUrlEntry {
    QString url;
    bool isSubscription = false;

    static ApiUrlEntry fromJson(const Json& v);
    Json toJson() const;
};

// How the panel is reached.
struct ApiSettings {
    QStringList urls;
    QList<ApiUrlEntry> urlEntries;
    QString key;
    QString subscriptionKey;
    QString path;
    QStringList subscriptionUrls;
    QString subscriptionPrefix = QStringLiteral("/sub");
    QString pathPrefix;

    static ApiSettings fromJson(const Json* v);
    Json toJson() const;
    QString toString() const;

    QStringList distinctSubscriptionUrls() const;
    bool hasSubscriptionUrls() const { return !distinctSubscriptionUrls().isEmpty(); }
    // The first API base URL, a placeholder on a reserved domain when there is none.
    QString primaryUrl() const {
        return urls.isEmpty() ? QStringLiteral("https://api.example.invalid") : urls.first();
    }
};

QString normalizePathPrefix(const Json* v);

struct TelegramConfig {
    std::optional<QString> groupUrl;
    std::optional<QString> channelUrl;
    std::optional<bool> binding;

    static TelegramConfig fromJson(const Json* v);
    Json toJson() const;
};

struct CommunityLink {
    QString platform = QStringLiteral("custom");
    QString name;
    QString url;
    std::optional<QString> type;

    static CommunityLink fromJson(const Json& v);
    Json toJson() const;
};

QList<CommunityLink> buildCommunityLinks(const Json* community, const Json* telegram);

struct UpdateInfo {
    QString latestVersion;
    QString releaseNotes;
    bool isMandatory = false;
    QList<QPair<QString, QString>> downloads; // platform key -> URL, in document order
    bool autoPopup = true;

    static UpdateInfo fromJson(const Json& v);
    Json toJson() const;
    QString downloadFor(const QString& platform) const;
    QStringList downloadKeys() const;
};

using UpdateInfoSource = RemoteConfigSource<UpdateInfo>;
std::optional<UpdateInfoSource> readUpdateInfoSource(const Json* v);
UpdateInfo readUpdateInfoSection(const Json* v);

struct OfficialWebsite {
    QString name = QStringLiteral("官网");
    QString url;
    bool isInviteUrl = false;
    std::optional<QString> registerPath;
    std::optional<QString> param;
    bool showInMenu = true;

    static OfficialWebsite fromJson(const Json& v);
    Json toJson() const;
};
QList<OfficialWebsite> parseOfficialWebsites(const Json* v);

struct CrispConfig {
    std::optional<QString> websiteId;
    static CrispConfig fromJson(const Json* v);
    Json toJson() const;
};

struct ChatwootConfig {
    std::optional<QString> baseUrl;
    std::optional<QString> websiteToken;
    std::optional<QString> inboxIdentifier;
    std::optional<QString> identityValidationKey;
    QStringList customAttributes;

    static ChatwootConfig fromJson(const Json* v);
    Json toJson() const;
    bool hasWebsiteToken() const;
    bool hasInboxIdentifier() const;
};

struct CustomerServiceConfig {
    CrispConfig crisp;
    ChatwootConfig chatwoot;
    std::optional<QString> custom;
    bool showFirstTimeGuide = true;
    bool showLoginEntry = false;

    static CustomerServiceConfig fromJson(const Json* v);
    Json toJson() const;
    bool isConfigured() const;
};

struct ClashRulesConfig {
    QString url;
    QString name;
    QString mode = QStringLiteral("merge");
    QString priority = QStringLiteral("high");

    static ClashRulesConfig fromJson(const Json& v);
    Json toJson() const;
    QString toString() const;
};
// "clashRulesUrls", else the singular "clashRulesUrl".
QList<ClashRulesConfig> parseClashRulesUrls(const Json& doc);

struct InviteUrlConfig {
    QString url;
    std::optional<QString> registerPath;
    std::optional<QString> param;
    std::optional<QString> name;

    static InviteUrlConfig fromJson(const Json& v);
    Json toJson() const;
    QString toString() const;
};
QList<InviteUrlConfig> parseInviteUrls(const Json* v);

// Whole percentage 0..100; a non-finite text raises.
int parseDelayReductionPercent(const Json* v);

// `customerService` kind, by preference crisp, chatwoot, custom.
enum class CustomerServiceType { none, crisp, chatwoot, custom };
QString customerServiceTypeText(CustomerServiceType type);
