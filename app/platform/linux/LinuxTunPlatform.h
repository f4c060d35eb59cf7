/*
 * Supplies the ip command lines for TUN checks, each paired with the method that reads its output,
 * so options and parsing have to change together.
 */
#pragma once

#include "platform/TunPlatform.h"

// Linux: ip addr, ip route and ip link.
class LinuxTunPlatform : public TunPlatform {
public:
    ToolCommand addressCommand(const QString& device) const override {
        return {QStringLiteral("ip"),
                {QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("show"), QStringLiteral("dev"),
                 device}};
    }
    ToolCommand routeCommand() const override {
        // "route get" asks the kernel which route it would choose for the address; no packet is
        // sent to it.
        return {QStringLiteral("ip"),
                {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"),
                 QStringLiteral("1.1.1.1")}};
    }
    bool routeUsesDevice(const QString& output, const QString& device) const override {
        return mentionsDevice(output, QStringLiteral("\\bdev\\s+"), device);
    }
    ToolCommand routeTableCommand() const override {
        // "table all" includes the local table, whose lines start with a route type that
        // hasLeftoverMulticastRoute strips.
        return {QStringLiteral("ip"),
                {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
                 QStringLiteral("table"), QStringLiteral("all")}};
    }
    bool hasLeftoverMulticastRoute(const QString& output) const override;
    ToolCommand interfacesCommand() const override {
        // -o prints one line per interface, the form pppoeInterfaces expects.
        return {QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")}};
    }
    QStringList pppoeInterfaces(const QString& output) const override;
};
