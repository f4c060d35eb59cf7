#include "NativeTcpPing.h"

#include "ChannelArgs.h"
#include "HostLog.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NativeTcpPing {

namespace {
const QString kTag = QStringLiteral("[NativeTcpPing]");

// Tunnels, peer-to-peer links, bridges and container links never carry the physical route.
const char* const kVirtualPrefixes[] = {"utun", "awdl", "llw",    "bridge", "anpi",  "ap", "tun",
                                        "tap",  "wg",   "docker", "veth",   "virbr", "br-"};

bool isVirtual(const QString& name) {
    for (const char* prefix : kVirtualPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

qint64 elapsedMillis(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A socket bound to a physical interface cannot reach the machine's own loopback addresses.
bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return false;
}

struct AddrInfoList {
    addrinfo* list = nullptr;
    ~AddrInfoList() {
        if (list)
            ::freeaddrinfo(list);
    }
};

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

void bindToInterface(int fd, [[maybe_unused]] int family, const PhysicalInterface& iface) {
#if defined(Q_OS_MACOS)
    const int index = int(iface.index);
    const int rc = family == AF_INET6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_BOUND_IF, &index, sizeof index)
                                      : ::setsockopt(fd, IPPROTO_IP, IP_BOUND_IF, &index, sizeof index);
#else
    // Needs CAP_NET_RAW; without it the probe goes unbound.
    const QByteArray name = iface.name.toLocal8Bit();
    const int rc = ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size()));
#endif
    if (rc == 0)
        hostLog(QStringLiteral("%1   bound to iface %2(idx=%3)").arg(kTag, iface.name).arg(iface.index));
    else
        hostLog(QStringLiteral("%1 ⚠️ setsockopt(IP_BOUND_IF, %2(%3)) failed: errno=%4")
                    .arg(kTag, iface.name)
                    .arg(iface.index)
                    .arg(errno));
}
} // namespace

QList<InterfaceAddress> systemInterfaces(bool* ok) {
    QList<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    const bool listed = ::getifaddrs(&list) == 0 && list;
    if (ok)
        *ok = listed;
    for (ifaddrs* it = listed ? list : nullptr; it; it = it->ifa_next) {
        InterfaceAddress entry;
        entry.name = QString::fromLocal8Bit(it->ifa_name);
        entry.up = it->ifa_flags & IFF_UP;
        entry.loopback = it->ifa_flags & IFF_LOOPBACK;
        entry.hasAddress = it->ifa_addr != nullptr;
        entry.ipv4 = entry.hasAddress && it->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4)
            entry.ipv4Address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        entry.index = ::if_nametoindex(it->ifa_name);
        out.append(entry);
    }
    if (list)
        ::freeifaddrs(list);
    return out;
}

std::optional<PhysicalInterface> pickPhysicalInterface(const QList<InterfaceAddress>& interfaces) {
    for (const InterfaceAddress& e : interfaces) {
        if (!e.up || e.loopback || isVirtual(e.name) || !e.hasAddress || !e.ipv4)
            continue;
        if (e.ipv4Address == 0 || (e.ipv4Address >> 16) == 0xA9FE) // 0.0.0.0, 169.254/16
            continue;
        if (e.index == 0)
            continue;
        hostLog(QStringLiteral("%1   选中物理网卡: %2 (idx=%3)").arg(kTag, e.name).arg(e.index));
        return PhysicalInterface{e.name, e.index};
    }
    hostLog(kTag +
            QStringLiteral("   ⚠️ 未找到物理网卡，将走默认路由（可能受 TUN 干扰）"));
    return std::nullopt;
}

std::optional<PhysicalInterface> pickPhysicalInterface() {
    bool ok = false;
    const QList<InterfaceAddress> interfaces = systemInterfaces(&ok);
    if (!ok) {
        hostLog(QStringLiteral("%1 ⚠️ getifaddrs failed: errno=%2").arg(kTag).arg(errno));
        return std::nullopt;
    }
    return pickPhysicalInterface(interfaces);
}

int tcpPingBoundToPhysical(const QString& host, int port, int timeoutMs) {
    const std::optional<PhysicalInterface> iface = pickPhysicalInterface();
    hostLog(QStringLiteral("%1 → tcpPing %2:%3 (timeout=%4ms, iface=%5)")
                .arg(kTag, host)
                .arg(port)
                .arg(timeoutMs)
                .arg(iface ? iface->name : QStringLiteral("<none, fallback default route>")));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddrInfoList resolved;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                                 &resolved.list);
    if (rc != 0 || !resolved.list) {
        hostLog(QStringLiteral("%1 ✗ DNS resolution failed for %2: %3").arg(kTag, host).arg(rc));
        return -1;
    }

    for (addrinfo* entry = resolved.list; entry; entry = entry->ai_next) {
        Socket sock;
        sock.fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (sock.fd < 0) {
            hostLog(QStringLiteral("%1 ✗ socket() failed: errno=%2").arg(kTag).arg(errno));
            continue;
        }
        if (iface && !isLoopback(entry->ai_addr))
            bindToInterface(sock.fd, entry->ai_family, *iface);
        ::fcntl(sock.fd, F_SETFL, ::fcntl(sock.fd, F_GETFL, 0) | O_NONBLOCK);

        const auto start = std::chrono::steady_clock::now();
        if (::connect(sock.fd, entry->ai_addr, entry->ai_addrlen) == 0) {
            const qint64 ms = elapsedMillis(start);
            hostLog(QStringLiteral("%1 ✓ connect immediate %2:%3 → %4ms").arg(kTag, host).arg(port).arg(ms));
            return int(ms);
        }
        if (errno != EINPROGRESS) {
            hostLog(QStringLiteral("%1 ✗ connect() failed: errno=%2").arg(kTag).arg(errno));
            continue;
        }
        // poll, unlike select, takes any descriptor number.
        pollfd waiting{sock.fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            hostLog(
                QStringLiteral("%1 ✗ select timeout/error: ret=%2 errno=%3").arg(kTag).arg(ready).arg(errno));
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            const qint64 ms = elapsedMillis(start);
            hostLog(QStringLiteral("%1 ✓ connect ok %2:%3 → %4ms").arg(kTag, host).arg(port).arg(ms));
            return int(ms);
        }
        hostLog(QStringLiteral("%1 ✗ SO_ERROR=%2").arg(kTag).arg(error));
    }
    hostLog(QStringLiteral("%1 ✗ all addrinfo entries failed for %2:%3").arg(kTag, host).arg(port));
    return -1;
}

std::variant<Request, MethodResponse> prepare(const MethodCall& call) {
    if (call.method != QLatin1String("tcpPing"))
        return MethodResponse::notImplemented();
    const MethodResponse refused = MethodResponse::error("BAD_ARGS", QStringLiteral("host/port missing"));
    const auto args = ChannelArgs::map(call.arguments);
    if (!args)
        return refused;
    const auto host = ChannelArgs::text(*args, QStringLiteral("host"));
    const auto port = ChannelArgs::integer(*args, QStringLiteral("port"));
    // The probe takes the port as a 32-bit number; anything outside a TCP port cannot connect.
    if (!host || host->isEmpty() || !port || *port < 0 || *port > 65535)
        return refused;
    Request request{*host, int(*port), 5000};
    if (const auto timeout = ChannelArgs::integer(*args, QStringLiteral("timeoutMs"));
        timeout && *timeout >= 0 && *timeout <= std::numeric_limits<int>::max())
        request.timeoutMs = int(*timeout);
    return request;
}

void handle(const MethodCall& call, MethodChannel::ReplyFn reply) {
    auto prepared = prepare(call);
    if (auto* response = std::get_if<MethodResponse>(&prepared)) {
        reply(*response);
        return;
    }
    QtConcurrent::run([request = std::get<Request>(prepared)] {
        return tcpPingBoundToPhysical(request.host, request.port, request.timeoutMs);
    }).then(QCoreApplication::instance(), [reply](int ms) { reply(MethodResponse::success(ms)); });
}

} // namespace NativeTcpPing
