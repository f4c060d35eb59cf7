#pragma once

#include "config/RemoteConfigSource.h"

#include <QMap>

// ---- customHeaders ----

enum class CustomHeaderScope { all, subscription };

struct CustomHeader {
    QString key;
    QString value;
    CustomHeaderScope scope = CustomHeaderScope::all;

    static CustomHeader fromJson(const Json& v);
    Json toJson() const;
};
QList<CustomHeader> parseCustomHeaders(const Json* v);
// Entries of `scope` (and of scope all when includeAll), later keys replacing earlier ones.
QMap<QString, QString> customHeadersFor(const QList<CustomHeader>& headers, CustomHeaderScope scope,
                                        bool includeAll = true);

// ---- subscriptionParams ----

QStringList parseSubscriptionParams(const Json* v);

// ---- campusNetwork ----

struct CampusNetworkMapping {
    QString domain;
    QStringList targets;

    static CampusNetworkMapping fromJson(const Json& v);
    Json toJson() const;
    bool isValid() const;
};

struct CampusNetworkConfig {
    QList<CampusNetworkMapping> mappings;

    // The valid mappings of a list of mapping objects (logged).
    static CampusNetworkConfig fromJsonArray(const Json& list);
    // The object form {"mappings": [...]}.
    static CampusNetworkConfig fromJson(const Json& obj);
    Json toJson() const;
    bool hasValidMapping() const;
    const CampusNetworkMapping* findMapping(const QString& host) const;
};

struct CampusNetworkSource {
    std::optional<QString> url;
    std::optional<QString> dns;
    std::optional<CampusNetworkConfig> inlineSection;

    static CampusNetworkSource fromJson(const Json* v);
    bool hasSource() const { return (url && !url->isEmpty()) || (dns && !dns->isEmpty()); }
    bool isRemote() const { return hasSource(); }
};
CampusNetworkConfig readCampusNetworkSection(const Json* v, const std::optional<CampusNetworkSource>& source);

// ---- extraSubscriptions ----

struct ExtraSubscriptionSource {
    QString id;
    QString name;
    QString url;
    bool enabled = true;
    QStringList platforms;
    QString userScope;
    QStringList emails;
    QList<long long> planIds;
    QString namePrefix;
    QMap<QString, QString> headers;
    QStringList params;
    long long maxNodes = 0;
    bool required = false;

    static ExtraSubscriptionSource fromJson(const Json& v);
    Json toJson() const;
    QString toString() const;
};

struct ExtraSubscriptionsConfig {
    bool enabled = false;
    bool dedupe = true;
    QString conflictStrategy = QStringLiteral("keepPrimary");
    bool useProxyOnFetch = false;
    QString namePrefix;
    long long maxNodesPerSource = 0;
    QString userScope = QStringLiteral("all");
    QStringList emails;
    QList<long long> planIds;
    QStringList nameBlocklist;
    QList<ExtraSubscriptionSource> sources;

    static ExtraSubscriptionsConfig fromJson(const Json& v);
    Json toJson() const;
    QString toString() const;
    // Enabled, with at least one enabled source that has a URL.
    bool hasEnabledSource() const;
};

using ExtraSubscriptionsSource = RemoteConfigSource<ExtraSubscriptionsConfig>;
std::optional<ExtraSubscriptionsSource> readExtraSubscriptionsSource(const Json* v);
ExtraSubscriptionsConfig readExtraSubscriptionsSection(const Json* v);

// ---- deviceLimit ----

struct DeviceLimitEncryption {
    bool enabled = false;
    QString key; // a run-time secret of the provider: never logged
    bool encryptionPath = false;
    bool encryptionParam = false;

    static DeviceLimitEncryption fromJson(const Json* v);
    Json toJson() const;
};

struct DeviceLimitConfig {
    bool enabled = false;
    DeviceLimitEncryption encryption;
    QStringList reportUrl;
    QString reportPrefix = QStringLiteral("/rp");
    long long intervalSeconds = 60;
    bool reportIp = false;
    bool showCustomerService = true;
    bool showWebsite = true;

    static DeviceLimitConfig fromJson(const Json* v);
    Json toJson() const;
};
