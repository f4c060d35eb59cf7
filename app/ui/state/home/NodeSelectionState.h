#pragma once

#include "ui/state/Ports.h"
#include "ui/state/home/NodeListModel.h"

#include "base/Json.h"
#include "config/NetworkSections.h"
#include "models/Subscription.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ProxyService;
struct AppServices;

namespace noderoutes {
inline constexpr auto page = "/node-selection";
} // namespace noderoutes

// What the home screen hands the page.
struct NodeSelectionArgs {
    Subscription subscription;
    QString currentNode;
    bool subscriptionUsable = false;
};
Q_DECLARE_METATYPE(NodeSelectionArgs)

// One entry of the group bar.
struct ProxyGroupRecord {
    QString name;
    QStringList all;
    QString now;
    QString displayNow;
    bool operator==(const ProxyGroupRecord&) const = default;
    Json toJson() const;
    static std::optional<ProxyGroupRecord> fromJson(const Json& v);
};

// What the page reads besides the connection. The standard ones read the services record.
struct NodeSelectionPorts {
    std::function<QCoro::Task<bool>()> hasCurrentUser = []() -> QCoro::Task<bool> { co_return false; };
    std::function<void()> clearSubscriptionCache = [] {};
    std::function<QCoro::Task<Subscription>()> getSubscription = []() -> QCoro::Task<Subscription> {
        co_return Subscription();
    };
    std::function<DelayTestConfig()> delayTestConfig = [] { return DelayTestConfig(); };
    // The remote configuration's feature flags, as without a configuration when absent.
    std::function<bool()> showNodeType = [] { return true; };
    std::function<bool()> showNodeRate = [] { return true; };
    std::function<bool()> expandPackageInfo = [] { return false; };
    // Waits before the automatic test after a refresh (tests complete it at once).
    std::function<QCoro::Task<>(int ms)> wait = waitMs;

    // The application's: the record's auth, subscription and configuration services.
    static NodeSelectionPorts app(const AppServices& services);
    static QCoro::Task<> waitMs(int ms);
};

// The node selection page: the nodes with their latency, the automatic choice, the core's proxy
// groups, the latency test, the refresh and the routing mode. It follows the connection service
// and closes with the user's choice.
class NodeSelectionState : public QObject {
    Q_OBJECT
public:
    static inline const QString kAutoSelect = QStringLiteral("自动选择");
    static inline const QString kModeSmart = QStringLiteral("智能");
    static inline const QString kModeGlobal = QStringLiteral("全局");
    static inline const QString kModeDirect = QStringLiteral("直连");
    static constexpr int kMaxSelectionHops = 8;
    static constexpr int kAutoTestDelayMs = 2000;

    NodeSelectionState(ProxyService& proxy, NodeSelectionArgs args, NavigatorPort& navigator,
                       ToastSink& toasts, NodeSelectionPorts* ports = nullptr, QObject* parent = nullptr);
    // The state keeps `ports` for its lifetime.
    NodeSelectionState(ProxyService& proxy, NodeSelectionArgs args, NavigatorPort& navigator,
                       ToastSink& toasts, std::unique_ptr<NodeSelectionPorts> ports,
                       QObject* parent = nullptr)
        : NodeSelectionState(proxy, std::move(args), navigator, toasts, ports.get(), parent) {
        m_ownPorts = std::move(ports);
    }
    ~NodeSelectionState() override;

    // Registers the listener and starts the two loads.
    void start();
    void dispose();
    bool isMounted() const { return !m_disposed; }

    QString title() const;
    QString selectedNode() const { return m_selectedNode; }
    QString selectedMode() const { return m_selectedMode; }
    const Subscription& subscription() const { return m_subscription; }
    bool subscriptionUsable() const { return m_usable; }
    bool isRefreshing() const { return m_isRefreshing; }
    std::optional<QString> autoSelectedNode() const { return m_autoSelectedNode; }
    std::optional<QString> pendingNode() const { return m_pendingNode; }
    const QList<ProxyGroupRecord>& groups() const { return m_groups; }
    std::optional<QString> expandedGroup() const { return m_expandedGroup; }
    bool isLoadingGroups() const { return m_isLoadingGroups; }
    bool groupsExpanded() const { return m_groupsExpanded; }
    std::optional<QString> mainProxyGroupName() const { return m_mainGroup; }
    const QMap<QString, QString>& groupSelections() const { return m_groupSelections; }
    bool isBatchTesting() const;
    QHash<QString, int> displayedDelays() const;
    QSet<QString> testingNodes() const;
    bool latencyTestEnabled() const;
    bool singleNodeTestEnabled() const;
    NodeSelectionPorts& ports() const { return *m_ports; }
    NodeListModel* model() const { return m_model; }
    ProxyService& proxy() const { return m_proxy; }

    // The final node behind a group, following selector groups for at most eight further steps.
    QString resolveSelection(const QString& group) const;
    static QString resolveSelection(const QMap<QString, QString>& selections, const QString& group);
    // The group bar's records from the controller's proxies, before saved choices are applied.
    static QList<ProxyGroupRecord> buildGroups(const Json& proxies);

    static QString modeLabel(const QString& mode);
    static QColor modeColor(const QString& mode);
    static QString coreMode(const QString& mode);

    QCoro::Task<> loadProxyGroups();
    QCoro::Task<> loadAutoSelectedNode();
    QCoro::Task<> handleNodeSelected(QString name);
    QCoro::Task<> switchGroupMember(QString group, QString member);
    void onGroupMemberPicked(const QString& group, const QString& member);
    QCoro::Task<> runLatencyTest();
    QCoro::Task<> refreshSubscription();
    QCoro::Task<> onModeChanged(QString mode);
    void testNode(const QString& name);
    void close();
    void toggleGroups();
    void openGroup(const QString& name);
    void hideTestingToast();

signals:
    void changed();

private:
    void onProxyServiceChanged();
    QCoro::Task<> takeCachePath(QString logPrefix);
    void setDisplayNow(QList<ProxyGroupRecord>& records) const;
    void redraw();

    ProxyService& m_proxy;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    std::unique_ptr<NodeSelectionPorts> m_ownPorts;
    NodeSelectionPorts* m_ports;
    NodeListModel* m_model;
    QMetaObject::Connection m_watch;
    QString m_currentNode;
    bool m_usable;
    QString m_selectedNode;
    QString m_selectedMode;
    Subscription m_subscription;
    bool m_isRefreshing = false;
    std::optional<QString> m_autoSelectedNode;
    bool m_wasTesting = false;
    QList<ProxyGroupRecord> m_groups;
    std::optional<QString> m_expandedGroup;
    bool m_isLoadingGroups = false;
    bool m_groupsExpanded = false;
    QMap<QString, QString> m_groupSelections;
    QMap<QString, QString> m_groupTypes;
    std::optional<QString> m_mainGroup;
    std::optional<QString> m_pendingNode;
    bool m_testingToastShown = false;
    bool m_disposed = false;
};
