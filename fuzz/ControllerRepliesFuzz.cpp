#include "FuzzSupport.h"

#include "core/ControllerReplies.h"
#include "core/ProxyGroupManager.h"
#include "models/ProxyNode.h"
#include "ui/state/home/NodeSelectionState.h"

// The core controller's replies (/proxies, /proxies/<name>/delay, /version) and what the client
// reads of the proxies map: the main and auto-select groups, group members, the node names as the
// core knows them, and the node page's group bar.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray body = fuzz::bytes(data, size);
    Json proxies;
    try {
        proxies = coreReply::proxiesOf(body);
    } catch (const std::exception&) {
        return 0; // not JSON: the request is reported as failed
    }
    const Json doc = json::parse(body).value_or(Json());
    (void)coreReply::delayOf(doc);
    (void)coreReply::versionOf(doc);
    const ProxyGroupManager groups(nullptr, {});
    (void)groups.findMainGroupName(proxies);
    (void)ProxyGroupManager::findAutoSelectGroupName(proxies);
    QList<ProxyNode> nodes;
    int n = 0;
    for (auto it = proxies.begin(); it != proxies.end() && n < 8; ++it, ++n) {
        (void)ProxyGroupManager::isGroupType(it.value());
        (void)ProxyGroupManager::hasRealMember(it.value(), proxies);
        ProxyNode node;
        node.name = QString::fromStdString(it.key());
        nodes.append(node);
    }
    (void)ProxyGroupManager::coreNamesOf(nodes, proxies);
    for (const ProxyGroupRecord& record : NodeSelectionState::buildGroups(proxies))
        (void)ProxyGroupRecord::fromJson(record.toJson());
    return 0;
}
