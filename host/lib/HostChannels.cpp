/*
 * Puts a handler on each of three method channels, and each one passes its calls straight on to
 * the object or function that answers them. Two channel names are derived from the bundle id, so
 * the other end must build them from the same id, while the login-item name is fixed.
 */
#include "HostChannels.h"

#include "LoginItem.h"
#include "NativeTcpPing.h"
#include "PrivilegedProxyChannel.h"

namespace HostChannels {

namespace {
QString orFallback(const QString& bundleId) {
    return bundleId.isEmpty() ? kFallbackBundleId : bundleId;
}
} // namespace

// The id "a.b" gives "a.b/privileged_proxy"; an empty id puts kFallbackBundleId in front instead.
QString privilegedProxyName(const QString& bundleId) {
    return orFallback(bundleId) + QStringLiteral("/privileged_proxy");
}

QString nativeTcpPingName(const QString& bundleId) {
    return orFallback(bundleId) + QStringLiteral("/native_tcp_ping");
}

void install(BinaryMessenger* messenger, const QString& bundleId,
             std::shared_ptr<PrivilegedProxyChannel> privilegedProxy, std::shared_ptr<LoginItem> loginItem) {
    // The MethodChannel is a temporary, gone after this statement. The lambda holds its own
    // shared_ptr, so the login item lives at least as long as the handler does.
    MethodChannel(messenger, kLoginItem)
        .setMethodCallHandler([loginItem](const MethodCall& call, MethodChannel::ReplyFn reply) {
            loginItem->handle(call, std::move(reply));
        });
    MethodChannel(messenger, privilegedProxyName(bundleId))
        .setMethodCallHandler([privilegedProxy](const MethodCall& call, MethodChannel::ReplyFn reply) {
            privilegedProxy->handle(call, std::move(reply));
        });
    MethodChannel(messenger, nativeTcpPingName(bundleId))
        .setMethodCallHandler([](const MethodCall& call, MethodChannel::ReplyFn reply) {
            NativeTcpPing::handle(call, std::move(reply));
        });
}

} // namespace HostChannels
