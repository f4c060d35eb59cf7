#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Whether the TUN device the core reported has an IPv4 address and carries the default route.
class TunOsVerifier {
public:
    static constexpr int kToolTimeoutMs = 2000;
    static QCoro::Task<bool> verify(QString device);
};

// Multicast routes an earlier TUN device left behind make the core's own route set-up fail; the
// host deletes them with administrator rights.
class MacOsRouteCleaner {
public:
    // The route table is read once; a hung tool must not hold a connect.
    static constexpr int kToolTimeoutMs = 10000;
    static QCoro::Task<bool> cleanIfNeeded();
    static QCoro::Task<bool> hasLeftoverMulticastRoutes();
};

// The PPPoE interfaces, offered as the TUN interface name.
class NetworkInterfaceUtils {
public:
    static constexpr int kToolTimeoutMs = 10000;
    static QCoro::Task<QStringList> detectPppoeInterface();
};
