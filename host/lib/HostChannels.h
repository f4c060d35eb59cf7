#pragma once

#include <QString>

#include <memory>

class BinaryMessenger;
class LoginItem;
class PrivilegedProxyChannel;

// The three channels the host answers, on the host's end of the engine. The handlers hold what
// they need; none refers to the window.
namespace HostChannels {
inline const QString kFallbackBundleId = QStringLiteral("io.orvane.app");
inline const QString kPowerEvents = QStringLiteral("io.orvane.app/power_events");
// Shared with App's launch-at-login facility.
inline const QString kLoginItem = QStringLiteral("io.telvo.app/launch_at_startup");

QString privilegedProxyName(const QString& bundleId);
QString nativeTcpPingName(const QString& bundleId);

void install(BinaryMessenger* messenger, const QString& bundleId,
             std::shared_ptr<PrivilegedProxyChannel> privilegedProxy, std::shared_ptr<LoginItem> loginItem);
} // namespace HostChannels
