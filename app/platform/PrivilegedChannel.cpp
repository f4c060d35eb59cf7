/*
 * Forwards one call to the host's channel and returns its response as it is, failures included.
 * The messenger is borrowed, so it must outlive this object.
 */
#include "platform/PrivilegedChannel.h"

#include "platform/AppEngine.h"

#include <MethodChannel.h>

PrivilegedChannel::PrivilegedChannel(BinaryMessenger* messenger) : m_messenger(messenger) {}

QCoro::Task<MethodResponse> PrivilegedChannel::invoke(QString method, QVariantMap arguments) {
    if (!m_messenger)
        co_return MethodResponse::notImplemented();
    MethodChannel channel(m_messenger, kName);
    MethodResponse response = co_await channel.invokeMethod(method, QVariant(arguments));
    co_return response;
}
