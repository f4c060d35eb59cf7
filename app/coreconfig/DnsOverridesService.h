#pragma once

#include "base/AppWide.h"

#include <QObject>

#include "base/Json.h"
#include "coreconfig/OrderedMap.h"

#include <QCoroTask>
#include <QString>

// The user's pinned hosts and per-domain DNS servers, merged into every generated dns section.
class DnsOverridesService : public QObject, public AppWide<DnsOverridesService> {
    Q_OBJECT
public:
    QCoro::Task<> init();
    // Copies: later changes of the service do not reach a copy already returned.
    OrderedTextMap hosts() const { return m_hosts; }
    OrderedTextMap nameserverPolicy() const { return m_policy; }

    QCoro::Task<> setHost(const QString& domain, const QString& address);
    QCoro::Task<> removeHost(const QString& domain);
    QCoro::Task<> setPolicy(const QString& domain, const QString& server);
    QCoro::Task<> removePolicy(const QString& domain);

    // Merges the user's entries into a configuration: hosts into the top-level "hosts" (equal
    // keys replaced in place), policies first in the "dns" map because the core takes the first match.
    void applyToConfig(Json& config) const;
    bool hasOverrides() const { return !m_hosts.isEmpty() || !m_policy.isEmpty(); }
    static OrderedTextMap nonEmptyEntries(const OrderedTextMap& map);

    static QCoro::Task<OrderedTextMap> loadMap(const QString& key);
    static QCoro::Task<> saveMap(const QString& key, const OrderedTextMap& map);

signals:
    // The pinned hosts or the per-domain servers changed.
    void changed();

private:
    OrderedTextMap m_hosts;
    OrderedTextMap m_policy;
};
