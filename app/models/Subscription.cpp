/*
 * Makes the merged copy of a subscription and writes a subscription as JSON, with the nodes in
 * list order and the expiry as local time text.
 */
#include "models/Subscription.h"

Subscription Subscription::copyWith(QList<ProxyNode> newNodes, std::optional<QString> newName,
                                    std::optional<bool> newIsActive, std::optional<bool> newExtraOnly) const {
    Subscription copy = *this;
    // The node list is replaced even by an empty one, so a caller that wants the old nodes must
    // pass them in.
    copy.nodes = std::move(newNodes);
    if (newName)
        copy.name = std::move(*newName);
    if (newIsActive)
        copy.isActive = *newIsActive;
    if (newExtraOnly)
        copy.extraOnly = *newExtraOnly;
    copy.mergedExtra = true;
    return copy;
}

QString isoLocalMillis(const QDateTime& when) {
    // 12:00 UTC on a machine at UTC+8 becomes a text ending in T20:00:00.000.
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Json Subscription::toJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    Json list = Json::array();
    for (const ProxyNode& node : nodes)
        list.push_back(node.toJson());
    j["nodes"] = std::move(list);
    // Unknown figures are written as null, which keeps zero traffic distinct from unknown traffic.
    j["expireDate"] = expireDate.isValid() ? Json(isoLocalMillis(expireDate).toStdString()) : Json();
    j["trafficUsed"] = trafficUsed ? Json(*trafficUsed) : Json();
    j["trafficLimit"] = trafficLimit ? Json(*trafficLimit) : Json();
    j["isActive"] = isActive;
    return j;
}
