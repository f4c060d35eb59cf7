#pragma once

#include "models/ProxyNode.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The user's current subscription: where it came from, its account figures and its nodes.
// Identifiers: "sub_real" (token-style or SSPanel-Metron panel), "sub_ppanel_<id>", "sub_cached"
// (rebuilt from the stored text), "sub_empty" (nothing could be obtained). A value; copies share
// the implicitly shared node list and header map.
struct Subscription {
    QString id;
    QString name;
    QList<ProxyNode> nodes; // subscription order; may be empty
    // Figures the panel did not give stay unknown: an invalid date, no traffic value.
    QDateTime expireDate; // local time
    std::optional<qint64> trafficUsed;
    std::optional<qint64> trafficLimit;
    bool isActive = false;
    std::optional<QString> subscribeUrl; // without the configured query parameters
    std::optional<QString> fetchUrl;     // as requested, query parameters included
    QMap<QString, QString> headers;      // extra headers of the subscription request
    bool mergedExtra = false;            // extra-subscription nodes were merged in
    bool extraOnly = false;              // only extra-subscription nodes (no entitlement or no main nodes)

    // The copy of the extra-subscription merge: always marks mergedExtra.
    Subscription copyWith(QList<ProxyNode> newNodes, std::optional<QString> newName = std::nullopt,
                          std::optional<bool> newIsActive = std::nullopt,
                          std::optional<bool> newExtraOnly = std::nullopt) const;
    // Addresses, headers and the merge flags are not written.
    Json toJson() const;
};

// "yyyy-MM-ddTHH:mm:ss.zzz" in local time without a zone designator.
QString isoLocalMillis(const QDateTime& when);
