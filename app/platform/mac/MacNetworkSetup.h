#pragma once

#include "platform/NetworkSetup.h"

// macOS: networksetup for every network service, web, secure-web and SOCKS proxy each.
class MacNetworkSetup : public NetworkSetup {
public:
    static inline const QString kNetworksetup = QStringLiteral("/usr/sbin/networksetup");
    // Services of other VPN and proxy tools, and virtual ones, that are never touched.
    static const QStringList& skippedServiceWords();
    // The service list from "-listallnetworkservices" output (its first line is a note).
    static QStringList parseServiceList(const QString& output);
    // Whether "-getwebproxy"-style output shows an enabled proxy at `host` and one of `ports`.
    static bool showsProxyAt(const QString& output, const QString& host, const QList<int>& ports);

    QCoro::Task<Services> listServices() const override;
    QList<ToolCommand> addressCommands(const QString& service, const QString& host, int port) const override;
    QList<ToolCommand> bypassCommands(const QString& service, const QStringList& bypass) const override;
    QList<ToolCommand> switchOnCommands(const QString& service) const override;
    QList<ToolCommand> readCommands(const QString& service) const override;
    QList<ToolCommand> switchOffCommands(const QString& service,
                                         const QList<std::optional<QString>>& readOutputs,
                                         const QString& host, const QList<int>& ports) const override;
    QList<ProxyAddress> addressesOf(const QList<std::optional<QString>>& readOutputs) const override;
    QList<ToolCommand> snapshotCommands(const QString& service) const override;
    QList<ToolCommand> restoreCommands(const QString& service, const QStringList& snapshot) const override;
    QStringList adminGroups() const override { return {QStringLiteral("admin")}; }
};
