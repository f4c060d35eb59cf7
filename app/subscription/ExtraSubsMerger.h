#pragma once

#include "base/AppWide.h"

#include "config/ServiceSections.h"
#include "models/ProxyNode.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// What the source filters read of the signed-in user.
struct ExtraSubsUser {
    QString email;
    std::optional<long long> planId; // none or 0: no plan
    bool hasActivePlan = false;
    bool canUseService = false;
    bool isExpired = false;
};

// The merger's collaborators: the configuration section, the cached user and the subscription
// transport. The defaults read AppConfigService and AuthService and fetch over the subscription
// service's routes.
class ExtraSubsPorts : public AppWide<ExtraSubsPorts> {
public:
    virtual ~ExtraSubsPorts() = default;
    virtual ExtraSubscriptionsConfig section() const;
    virtual std::optional<ExtraSubsUser> cachedUser() const;
    // Adds a fresh "X-IV" when a subscription or middleware key is configured and none is set.
    virtual QMap<QString, QString> withMiddlewareIvHeader(QMap<QString, QString> headers) const;
    virtual QCoro::Task<QString> fetchDirect(QString url, QMap<QString, QString> headers);
    virtual QCoro::Task<QString> fetchViaUserProxy(QString url, QMap<QString, QString> headers);
};

// Adds the nodes of the extra subscription sources that apply to the signed-in user on this
// platform to a node list. Holds no state; every call reads the section and the user anew.
class ExtraSubsMerger {
public:
    explicit ExtraSubsMerger(ExtraSubsPorts* ports = nullptr);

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
    ExtraSubsPorts& ports() const;
    ExtraSubsPorts* m_ports;
};
