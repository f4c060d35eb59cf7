#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <stdexcept>

class BinaryMessenger;
#include <optional>

// A TCP connect time to a node, measured by the host over its TCP-ping channel (bound to the
// physical interface, so a running TUN device does not distort it) or by a plain socket.
namespace NativeTcpPing {
// The host's "tcpPing" call: the connect time, none for a null reply; raises on a channel error.
using Channel = std::function<QCoro::Task<std::optional<int>>(QString host, int port, int timeoutMs)>;
// Installed by whoever holds the host channel; none: the handler is missing.
void setChannel(Channel channel);
// The host has no handler for the call: the caller falls back as without a channel.
struct NoHandler : std::runtime_error {
    NoHandler() : std::runtime_error("no native tcpPing handler") {}
};
// The channel over the host's "io.telvo.app/native_tcp_ping" method channel.
inline const QString kChannelName = QStringLiteral("io.telvo.app/native_tcp_ping");
Channel hostChannel(BinaryMessenger* messenger);

// The platform the log lines name ("macos", "linux").
QString platformName();

// Milliseconds; -1 failed; -2 no handler.
QCoro::Task<int> tcpPing(QString host, int port, int timeoutMs);
QCoro::Task<int> osSocketPing(QString host, int port, int timeoutMs);
QCoro::Task<bool> isReachable(QString host, int port);
} // namespace NativeTcpPing
