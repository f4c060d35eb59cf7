#pragma once

#include "base/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class PpanelSubscriptionState;
class UserProvider;

struct PpanelSwitcherPorts {
    PpanelSubscriptionState* subscriptions = nullptr;
    UserProvider* user = nullptr;
    std::function<bool()> isPpanel = [] { return false; };
    // The pick dialog: the chosen id, or none when it was closed.
    std::function<QCoro::Task<std::optional<qint64>>(std::optional<qint64> current, QList<Json> entries)>
        pick;
    std::function<bool()> proxyRunning = [] { return false; };
    std::function<QCoro::Task<>()> disconnect;
    std::function<void()> clearSubscriptionCache;
    // Tells the app that the subscription changed (the home screen reloads its nodes).
    std::function<void()> announceUpdated;
    std::function<QCoro::Task<>()> refetchSubscription;
};

// The PPanel subscription switch under the subscription card: the tile's figures and the switch.
class PpanelSwitcherState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool switching READ isSwitching NOTIFY changed)
public:
    explicit PpanelSwitcherState(PpanelSwitcherPorts ports, QObject* parent = nullptr);

    // A PPanel user with two or more subscriptions.
    bool showsTile() const;
    QString currentName() const; // "-" without a plan name
    int currentIndex() const;
    int count() const;
    bool isSwitching() const { return m_switching; }

    // The pick dialog's first choice: the current id, else the best entry's id.
    static std::optional<qint64> initialPick(std::optional<qint64> current, const QList<Json>& entries,
                                             qint64 nowSeconds);

    QCoro::Task<> onSwitch();
    QCoro::Task<> switchTo(qint64 id);

signals:
    void changed();

private:
    void setSwitching(bool on);

    std::shared_ptr<const PpanelSwitcherPorts> m_ports;
    bool m_switching = false;
};
