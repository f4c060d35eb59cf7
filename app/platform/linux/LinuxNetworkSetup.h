#pragma once

#include "platform/NetworkSetup.h"

// Linux: the desktop's one proxy setting, gsettings org.gnome.system.proxy, shown as the one
// service "gnome". Changed as the signed-in user, so no elevation is needed.
class LinuxNetworkSetup : public NetworkSetup {
public:
    static inline const QString kGsettings = QStringLiteral("gsettings");
    static inline const QString kSchema = QStringLiteral("org.gnome.system.proxy");
    static inline const QString kService = QStringLiteral("gnome");
    // A GVariant string literal of `text`.
    static QString variantText(const QString& text);

    QCoro::Task<Services> listServices() const override;
    QList<ToolCommand> addressCommands(const QString& service, const QString& host, int port) const override;
    QList<ToolCommand> bypassCommands(const QString& service, const QStringList& bypass) const override;
    QList<ToolCommand> switchOnCommands(const QString& service) const override;
    QList<ToolCommand> readCommands(const QString& service) const override;
    QList<ToolCommand> switchOffCommands(const QString& service,
                                         const QList<std::optional<QString>>& readOutputs,
                                         const QString& host, const QList<int>& ports) const override;
    QList<ProxyAddress> addressesOf(const QList<std::optional<QString>>& readOutputs) const override;
    bool switchedOffSince(const QList<std::optional<QString>>& readOutputs,
                          const QList<std::optional<QString>>& keptReads) const override;
    QList<ToolCommand> snapshotCommands(const QString& service) const override;
    QList<ToolCommand> restoreCommands(const QString& service, const QStringList& snapshot) const override;
    // The settings live in one store: writers at once would lose each other's changes.
    bool concurrentCommands() const override { return false; }
    QStringList adminGroups() const override {
        return {QStringLiteral("sudo"), QStringLiteral("wheel"), QStringLiteral("admin")};
    }
};
