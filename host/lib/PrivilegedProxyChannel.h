#pragma once

#include "Elevation.h"
#include "PrivilegedScripts.h"

#include <MethodChannel.h>

#include <memory>
#include <variant>

class ReportedProxyPorts;

// The handler of "<bundle id>/privileged_proxy": checks the call, builds the script, runs it through
// the elevation layer on a worker and answers on the main thread, exactly once per call. App also
// reports here ("setProxyPort") the port it points the system proxy at, for the shutdown clean-up.
class PrivilegedProxyChannel {
public:
    enum class Scripts { mac, linux };
    static constexpr Scripts kNativeScripts =
#ifdef Q_OS_MACOS
        Scripts::mac;
#else
        Scripts::linux;
#endif

    PrivilegedProxyChannel(std::shared_ptr<Elevation> elevation,
                           std::shared_ptr<ReportedProxyPorts> ports = {}, Scripts scripts = kNativeScripts,
                           PrivilegedScripts::DesktopUser user = PrivilegedScripts::DesktopUser::current());

    // The script to run, or the answer when no script may run (bad arguments, unknown method).
    std::variant<QString, MethodResponse> prepare(const MethodCall& call) const;
    void handle(const MethodCall& call, MethodChannel::ReplyFn reply) const;

    static MethodResponse responseOf(const AdminRunOutcome& outcome);

private:
    void report(qint64 port) const;

    std::shared_ptr<Elevation> m_elevation;
    std::shared_ptr<ReportedProxyPorts> m_ports;
    Scripts m_scripts;
    PrivilegedScripts::DesktopUser m_user;
};
