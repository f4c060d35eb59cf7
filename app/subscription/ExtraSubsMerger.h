#pragma once

#include "config/ServiceSections.h"
#include "models/ProxyNode.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// What the source filters read of the signed-in user.
struct ExtraSubsUser {
    QString email;
    std::optional<long long> planId; // none or 0: no plan
    bool hasActivePlan = false;
    bool canUseService = false;
    bool isExpired = false;
};

class AuthService;
class SubscriptionService;

// The merger's collaborators, one call per member: the configuration section, the cached user
// and the subscription transport. Each has a harmless default (no section, no user, the headers
// as given, a failed fetch); the application's are `app()`, which start-up builds the app's
// subscription service with.
struct ExtraSubsPorts {
    std::function<ExtraSubscriptionsConfig()> section = [] { return ExtraSubscriptionsConfig(); };
    std::function<std::optional<ExtraSubsUser>()> cachedUser = [] { return std::optional<ExtraSubsUser>(); };
    // Adds a fresh "X-IV" when a subscription or middleware key is configured and none is set.
    std::function<QMap<QString, QString>(QMap<QString, QString> headers)> withMiddlewareIvHeader =
        [](QMap<QString, QString> headers) { return headers; };
    using Fetch = std::function<QCoro::Task<QString>(QString url, QMap<QString, QString> headers)>;
    Fetch fetchDirect = &ExtraSubsPorts::noTransport;
    Fetch fetchViaUserProxy = &ExtraSubsPorts::noTransport;

    // The application's: the configuration in force, the signed-in user of the given sign-in
    // service and the routes of the given subscription service (both outlive the ports).
    static ExtraSubsPorts app(AuthService& auth, SubscriptionService& fetcher);
    static QCoro::Task<QString> noTransport(QString url, QMap<QString, QString> headers);
};

// Adds the nodes of the extra subscription sources that apply to the signed-in user on this
// platform to a node list. Holds no state; every call reads the section and the user anew.
class ExtraSubsMerger {
public:
    explicit ExtraSubsMerger(ExtraSubsPorts ports) : m_ports(std::move(ports)) {}

    // The merged list, or `base` itself (sharing its data) when nothing was merged. Never fails.
    QCoro::Task<QList<ProxyNode>> fetchAndMerge(QList<ProxyNode> base);
    QList<ExtraSubscriptionSource> matchingSources(const ExtraSubscriptionsConfig& section) const;
    // The source's usable nodes; raises only for a required source.
    QCoro::Task<QList<ProxyNode>> fetchSource(ExtraSubscriptionSource source,
                                              ExtraSubscriptionsConfig section);

    static QList<ProxyNode> merge(const QList<ProxyNode>& base, const QList<ProxyNode>& extra,
                                  const ExtraSubscriptionsConfig& section);
    static bool isInfoNodeName(const QString& name);
    static bool isBlocklisted(const ExtraSubscriptionsConfig& section, const QString& name);
    static bool userScopeAllows(const QString& scope, const std::optional<ExtraSubsUser>& user);
    static QString uniqueName(const QString& name, const QSet<QString>& taken);
    static QString dedupeKey(const ProxyNode& node);

private:
    static QList<ProxyNode> usableNodes(const ExtraSubscriptionSource& source,
                                        const ExtraSubscriptionsConfig& section, const QString& text);
    const ExtraSubsPorts& ports() const { return m_ports; }
    ExtraSubsPorts m_ports;
};
