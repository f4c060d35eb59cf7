#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The user's connection choices as stored: node, mode, TUN switch and interface, IPv6 switch.
struct RestoredProxyState {
    QString node;
    QString mode;
    bool tun = false;
    QString tunInterfaceName;
    bool ipv6 = false;
};

// Restores the connection settings at start-up and after a configuration reload, and starts the
// custom rules and DNS overrides on the way.
class ProxyStatePersistence {
public:
    static inline const QString kAutoNode = QStringLiteral("自动选择");
    static inline const QString kRuleMode = QStringLiteral("智能");

    // The remote configuration's "defaultIpv6Enabled" flag (none when absent or not loaded).
    using DefaultIpv6 = std::function<std::optional<bool>()>;
    static void setDefaultIpv6Provider(DefaultIpv6 provider);

    // Never raises: falls back to the defaults.
    QCoro::Task<RestoredProxyState> restore();
};
