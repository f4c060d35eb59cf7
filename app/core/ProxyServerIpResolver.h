#pragma once

#include "core/ProxyConnectionState.h"

#include <QCoroTask>
#include <QStringList>

// Turns the node servers of a subscription into IP addresses for the TUN route exclusions, so the
// core's own traffic to the nodes never loops through its TUN device.
namespace ProxyServerIpResolver {
// Limits; tests shorten them.
struct Limits {
    int wholeMs = 10000;
    int hostMs = 2000;
    int parallel = 16;
};
Limits& limits();

// The host-list key: trimmed, lower-cased, sorted, joined by "|", first 32 hex digits of SHA-1.
QString hostListKey(const QStringList& servers);
// The host of a server text without a port ("[::1]:443" -> "::1", "a.b:80" -> "a.b").
QString stripPort(const QString& server);
QCoro::Task<QStringList> resolveServerIps(ProxyConnectionState& state, Subscription subscription,
                                          bool refresh = true);
QCoro::Task<QStringList> resolveAndCache(ProxyConnectionState& state, QStringList servers, QString key);
QCoro::Task<QStringList> resolveHosts(QStringList servers);
QString maskHost(const QString& host);
} // namespace ProxyServerIpResolver
