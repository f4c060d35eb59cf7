#pragma once

#include "core/ProxyManagers.h"

#include <QStringList>

#include <functional>

class CoreController;

// Finds the main selector group and the auto-select group in the controller's proxies list,
// switches groups and keeps the user's group choices across core restarts.
class ProxyGroupManager : public GroupManagerPort {
public:
    static const QStringList& mainGroupCandidates();
    static const QStringList& builtinNames();
    // Group types as the core's configuration and its controller name them, lower-cased.
    static bool isGroupType(const Json& entry);

    ProxyGroupManager(CoreController* controller, std::function<void()> onChanged);

    std::optional<QString> findMainGroupName(const Json& proxies) const override;
    static bool hasRealMember(const Json& group, const Json& proxies);
    static QString findAutoSelectGroupName(const Json& proxies);
    QCoro::Task<Json> getProxyGroups() override;
    QCoro::Task<bool> switchGroup(QString group, QString node, ProxyState state) override;
    QCoro::Task<> saveGroupSelection(QString group, QString node);
    QCoro::Task<QMap<QString, QString>> loadGroupSelections() override;
    QCoro::Task<> saveMainGroupSelection(QString node);
    QCoro::Task<> applyCachedSelections();
    QCoro::Task<> cleanExpiredGroupSelections(Json groups) override;
    QCoro::Task<> cacheGroupData(Json groups) override;
    QCoro::Task<Json> loadCachedGroupData() override;

    // The name the builder gave a subscription node in the core's configuration: equal names and
    // names of groups or built-ins were renamed ("HK-01 2"), so the displayed name alone may
    // point at another proxy. Unknown names are returned unchanged.
    static QString coreNameOf(const QString& node, const QList<ProxyNode>& nodes, const Json& proxies);
    // The same for every node of a list, in list order.
    static QStringList coreNamesOf(const QList<ProxyNode>& nodes, const Json& proxies);

private:
    CoreController* m_controller;
    std::function<void()> m_onChanged;
};
