#pragma once

#include "models/Subscription.h"

#include <QFuture>
#include <QMetaType>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

enum class ProxyState { starting, running, stopping, stopped, error };
Q_DECLARE_METATYPE(ProxyState)

// The connection's state as an immutable value; a new one is made for every change.
struct ProxyStatus {
    ProxyState state = ProxyState::stopped;
    bool operator==(const ProxyStatus&) const = default;
};

// A pending "core is ready" answer shared by every caller that waits for one core start.
class CoreReadyCompleter {
public:
    CoreReadyCompleter() {
        m_promise.start();
        m_future = m_promise.future();
    }
    QFuture<bool> future() const { return m_future; }
    bool isCompleted() const { return m_future.isFinished(); }
    void complete(bool ready) {
        if (isCompleted())
            return;
        m_promise.addResult(ready);
        m_promise.finish();
    }

private:
    QPromise<bool> m_promise;
    QFuture<bool> m_future;
};

// The one connection state, shared by reference with every manager of the connection.
struct ProxyConnectionState {
    static inline const QString kAutoNode = QStringLiteral("自动选择");
    static inline const QString kRuleMode = QStringLiteral("智能");

    ProxyStatus status;
    std::optional<Subscription> subscription;
    QString selectedNode = kAutoNode;
    QString selectedMode = kRuleMode;
    bool tunEnabled = false;
    QString tunInterfaceName;
    bool tunSwitching = false;
    bool ipv6Enabled = false;
    bool coreReady = false;
    bool reconnecting = false;
    std::shared_ptr<CoreReadyCompleter> coreReadyCompleter;
    std::optional<QString> serverIpsKey;
    QStringList serverIps;
    bool tunActive = false;
    // Called after every change that screens must see.
    std::function<void()> onChanged;
    // Called with every new status, before onChanged, so a listener can follow the sequence.
    std::function<void(ProxyState)> onStatus;

    void setStatus(ProxyStatus next) {
        status = next;
        if (onStatus)
            onStatus(next.state);
        notify();
    }
    void notify() const {
        if (onChanged)
            onChanged();
    }
};
