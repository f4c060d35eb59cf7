#pragma once

#include <MethodChannel.h>

#include <QList>

#include <optional>
#include <variant>

// TCP connect time to a node, with the socket bound to the physical network interface so that the
// probe bypasses a TUN device whatever the routing table says.
namespace NativeTcpPing {

struct PhysicalInterface {
    QString name;
    quint32 index = 0;
};

// One entry of the machine's interface address list, as getifaddrs gives it.
struct InterfaceAddress {
    QString name;
    bool up = false;
    bool loopback = false;
    bool hasAddress = false;
    bool ipv4 = false;
    quint32 ipv4Address = 0; // host byte order
    quint32 index = 0;       // 0: the system knows no index for the name
};

QList<InterfaceAddress> systemInterfaces(bool* ok = nullptr);
// The first entry that is up, not loopback, not a tunnel, peer-to-peer, bridge or container link, and
// has a usable IPv4 address.
std::optional<PhysicalInterface> pickPhysicalInterface(const QList<InterfaceAddress>& interfaces);
std::optional<PhysicalInterface> pickPhysicalInterface();

// Milliseconds of the connection, or -1 when no resolved address connected within the time-out.
int tcpPingBoundToPhysical(const QString& host, int port, int timeoutMs);

struct Request {
    QString host;
    int port = 0;
    int timeoutMs = 5000;
};
// The probe to run, or the answer when none may run.
std::variant<Request, MethodResponse> prepare(const MethodCall& call);
// The channel handler: the probe runs on a worker, the reply comes on the main thread.
void handle(const MethodCall& call, MethodChannel::ReplyFn reply);

} // namespace NativeTcpPing
