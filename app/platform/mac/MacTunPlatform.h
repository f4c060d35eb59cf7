#pragma once

#include "platform/TunPlatform.h"

// macOS: ifconfig, route and netstat.
class MacTunPlatform : public TunPlatform {
public:
    ToolCommand addressCommand(const QString& device) const override {
        return {QStringLiteral("/sbin/ifconfig"), {device}};
    }
    ToolCommand routeCommand() const override {
        return {QStringLiteral("/sbin/route"),
                {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("1.1.1.1")}};
    }
    bool routeUsesDevice(const QString& output, const QString& device) const override {
        return mentionsDevice(output, QStringLiteral("interface:\\s+"), device);
    }
    ToolCommand routeTableCommand() const override {
        return {QStringLiteral("/usr/sbin/netstat"),
                {QStringLiteral("-rn"), QStringLiteral("-f"), QStringLiteral("inet")}};
    }
    bool hasLeftoverMulticastRoute(const QString& output) const override;
    ToolCommand interfacesCommand() const override { return {QStringLiteral("ifconfig"), {}}; }
    QStringList pppoeInterfaces(const QString& output) const override;
};
