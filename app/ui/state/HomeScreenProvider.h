#pragma once

#include "base/Async.h"
#include "base/DelayOrQuit.h"
#include "base/Json.h"
#include "core/ProxySettings.h"
#include "models/Subscription.h"
#include "session/SubscriptionEventBus.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ProxyService;
class SubscriptionService;
struct AppServices;

// What the home screen's holder reads besides the connection: the subscription, the remember-node
// switch, the tray. The standard ones read the services record.
struct HomeScreenPorts {
    std::function<QCoro::Task<Subscription>()> getSubscription = []() -> QCoro::Task<Subscription> {
        co_return Subscription();
    };
    std::function<void()> clearSubscriptionCache = [] {};
    std::function<bool()> rememberLastNode = [] { return ProxySettings::kRememberLastNodeDefault; };
    // The tray lists the new nodes.
    std::function<void()> loadTrayNodes = [] {};
    // Waits `ms` before a toggle ends (tests complete it themselves). A quit ends it early, so the
    // toggle still finishes when the app quits right after a fast connect.
    std::function<QCoro::Task<>(int ms)> wait = [](int ms) { return delayMsOrUntilQuit(ms); };

    // The application's: the subscription service and the proxy settings (none: their defaults).
    static HomeScreenPorts app(SubscriptionService* subscriptions, ProxySettings* settings);
};

// The state behind the home screen: the subscription and its nodes, the node shown as selected and
// the one the automatic group really uses, the connected flag in step with the connection, and the
// connect button's toggle with a minimum busy time. One per open home screen; emits changed() after
// each change until it is disposed.
class HomeScreenProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedNode READ selectedNode NOTIFY changed)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool isToggling READ isToggling NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
public:
    // The node name that lets the automatic group choose (also that group's name).
    static inline const QString kAutoSelect = QStringLiteral("自动选择");
    static constexpr int kMinimumToggleMs = 1000;

    // The connection, the event bus and the clock come from the record; null ports: the standard
    // ones over the record's subscription service and settings.
    explicit HomeScreenProvider(const AppServices& services, HomeScreenPorts* ports = nullptr,
                                QObject* parent = nullptr);
    ~HomeScreenProvider() override;

    const std::optional<Subscription>& subscription() const { return m_subscription; }
    QString selectedNode() const { return m_selectedNode; }
    std::optional<QString> autoSelectedNode() const { return m_autoSelectedNode; }
    bool isConnected() const { return m_isConnected; }
    bool isToggling() const { return m_isToggling; }
    bool isDisconnecting() const { return m_isDisconnecting; }
    bool isLoading() const { return m_isLoading; }
    bool isFirstInit() const { return m_isFirstInit; }
    int failCount() const { return m_failCount; }
    bool isDisposed() const { return m_isDisposed; }

    std::function<void()> onSubscriptionChanged;
    std::function<void(int failCount)> onLoadFailed;

    QCoro::Task<> loadSubscription(bool forceRefresh = false);
    QCoro::Task<> refreshAutoSelectedNode();
    QCoro::Task<bool> toggleConnection(Subscription subscription);
    void syncFromProxyService();
    void applyRouteArguments(const QVariantMap& arguments);
    void completeFirstInit();
    void resetFailCount() { m_failCount = 0; }
    void dispose();

    // The lowest positive delay, the first on ties, in the given order; none when none is positive.
    static std::optional<QString> fastestNode(const QList<QPair<QString, int>>& delays);
    // The automatic group among the core's groups: by name, by type, then by a few well-known names.
    static std::optional<Json> findAutoGroup(const Json& groups);

signals:
    void changed();

private:
    void notifyIfAlive();
    void onProxyServiceChanged();
    void startAutoRefresh();
    // The node with the lowest displayed delay; ties go to the subscription's order.
    std::optional<QString> fastestDisplayedNode() const;
    HomeScreenPorts& ports() const;

    ProxyService* m_proxy;
    Clock* m_clock;
    std::unique_ptr<HomeScreenPorts> m_ownPorts;
    HomeScreenPorts* m_ports;
    SubscriptionEventBus::Subscription m_events;
    QMetaObject::Connection m_proxyWatch;
    std::optional<Subscription> m_subscription;
    QString m_selectedNode = kAutoSelect;
    std::optional<QString> m_autoSelectedNode;
    bool m_isConnected = false;
    bool m_isToggling = false;
    bool m_isDisconnecting = false;
    bool m_isLoading = true;
    bool m_isFirstInit = true;
    int m_failCount = 0;
    bool m_isDisposed = false;
    bool m_wasTesting = false;
    // The automatic group's node, read once for every ask made while a read is on its way.
    SharedPending<QString> m_groupsRead;
};

Q_DECLARE_METATYPE(Subscription)
