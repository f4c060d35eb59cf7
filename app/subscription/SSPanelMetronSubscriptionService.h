#pragma once

#include "config/SSPanelConfig.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class NetworkService;
class TokenService;

// What the subscription address of an SSPanel-Metron panel needs of the user information.
struct SspanelSubscriptionUser {
    QString ssrSubToken;
    QString universalLink; // empty: the panel gave no links
    QString clashLink;
};

// Finds the subscription address of an SSPanel-Metron panel: the configured subscription sources
// (probed, the last good one first) or else the links of the user information. Never fails.
class SSPanelMetronSubscriptionService {
public:
    using UserInfoSource = std::function<QCoro::Task<std::optional<SspanelSubscriptionUser>>()>;
    using ProbeFunction = std::function<QCoro::Task<bool>(QString domain)>;

    // An empty user source finds no address; an empty probe is a HEAD to the domain.
    explicit SSPanelMetronSubscriptionService(UserInfoSource userInfo, ProbeFunction probe = {});
    // The panel's user information (SSPanelMetronUserApi) over the given services, which outlive it.
    static UserInfoSource panelUserInfo(NetworkService* network, TokenService* tokens);

    QCoro::Task<std::optional<QString>> getSubscriptionUrl();
    QCoro::Task<std::optional<QString>> resolveFromSources(SSPanelSubscriptionConfig block, QString token);
    // A HEAD to the domain itself: any status below 500 counts as reachable.
    QCoro::Task<bool> probeSource(QString domain);
    static std::optional<QString> buildUrl(const SSPanelSubscriptionSource& source, const QString& token);
    static QList<SSPanelSubscriptionSource> usableSources(const SSPanelSubscriptionConfig& block);

    std::optional<QString> lastGoodSource() const { return m_lastGoodSource; }
    int probeTimeoutMs = 3000;

private:
    UserInfoSource m_userInfo;
    ProbeFunction m_probe;
    std::optional<QString> m_lastGoodSource;
};
