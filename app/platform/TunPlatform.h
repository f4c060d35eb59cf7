#pragma once

#include "base/AppWide.h"
#include "platform/NetworkSetup.h"

#include <QString>
#include <QStringList>

#include <memory>

// The system around TUN mode: which tools show a device's address, the route of a public address,
// the route table and the interface list, and how their output reads.
class TunPlatform : public AppWide<TunPlatform> {
public:
    // This system's backend, which start-up installs.
    static std::unique_ptr<TunPlatform> systemBackend();
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "TunPlatform";
    virtual ~TunPlatform() = default;

    virtual ToolCommand addressCommand(const QString& device) const = 0;
    // An IPv4 address line ("inet6" is not one).
    static bool showsIpv4(const QString& output);
    // The route that 1.1.1.1 takes.
    virtual ToolCommand routeCommand() const = 0;
    // Whether the route goes through exactly `device` (utun1 is not utun10).
    virtual bool routeUsesDevice(const QString& output, const QString& device) const = 0;
    virtual ToolCommand routeTableCommand() const = 0;
    // A multicast route that an earlier TUN device left behind.
    virtual bool hasLeftoverMulticastRoute(const QString& output) const = 0;
    virtual ToolCommand interfacesCommand() const = 0;
    // The PPPoE interfaces (ppp0, ppp1 ...) in listed order.
    virtual QStringList pppoeInterfaces(const QString& output) const = 0;
};

// "<name>" followed by a blank or the end, after `lead`: a whole device name, never a prefix.
bool mentionsDevice(const QString& output, const QString& lead, const QString& device);
