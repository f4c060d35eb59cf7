#include "PrivilegedProxyChannel.h"

#include "ChannelArgs.h"
#include "SystemProxyCleanup.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace PrivilegedScripts;

PrivilegedProxyChannel::PrivilegedProxyChannel(std::shared_ptr<Elevation> elevation,
                                               std::shared_ptr<ReportedProxyPorts> ports, Scripts scripts,
                                               DesktopUser user)
    : m_elevation(std::move(elevation)), m_ports(std::move(ports)), m_scripts(scripts),
      m_user(std::move(user)) {}

void PrivilegedProxyChannel::report(qint64 port) const {
    if (m_ports)
        m_ports->add(int(port));
}

namespace {
bool allOf(const QStringList& values, bool (*check)(const QString&)) {
    return std::all_of(values.cbegin(), values.cend(), check);
}
} // namespace

std::variant<QString, MethodResponse> PrivilegedProxyChannel::prepare(const MethodCall& call) const {
    const auto args = ChannelArgs::map(call.arguments);
    if (!args)
        return MethodResponse::error("bad_args", QStringLiteral("arguments missing"));
    const bool mac = m_scripts == Scripts::mac;

    if (call.method == QLatin1String("setProxyElevated")) {
        const MethodResponse refused =
            MethodResponse::error("bad_args", QStringLiteral("services/host/port/socks/bypass missing"));
        const auto services = ChannelArgs::textList(*args, QStringLiteral("services"));
        const auto host = ChannelArgs::text(*args, QStringLiteral("host"));
        const auto port = ChannelArgs::integer(*args, QStringLiteral("port"));
        const auto socks = ChannelArgs::integer(*args, QStringLiteral("socks"));
        const auto bypass = ChannelArgs::textList(*args, QStringLiteral("bypass"));
        if (!services || services->isEmpty() || !host || !port || !socks || !bypass)
            return refused;
        if (!allOf(*services, isServiceName) || !isProxyHost(*host) || !isPort(*port) || !isPort(*socks) ||
            !allOf(*bypass, isBypassEntry))
            return refused;
        report(*port);
        report(*socks);
        const ProxySettings settings{*services, *host, int(*port), int(*socks), *bypass};
        return mac ? macEnableScript(settings) : linuxEnableScript(settings, m_user);
    }
    if (call.method == QLatin1String("disableProxyElevated")) {
        const auto services = ChannelArgs::textList(*args, QStringLiteral("services"));
        if (!services || services->isEmpty() || !allOf(*services, isServiceName))
            return MethodResponse::error("bad_args", QStringLiteral("services missing or empty"));
        return mac ? macDisableScript(*services) : linuxDisableScript(m_user);
    }
    if (call.method == QLatin1String("setProxyPort")) {
        const auto port = ChannelArgs::integer(*args, QStringLiteral("port"));
        if (!port || !isPort(*port))
            return MethodResponse::error("bad_args", QStringLiteral("port missing"));
        report(*port);
        return MethodResponse::success(true);
    }
    if (call.method == QLatin1String("cleanupTunRoutesElevated"))
        return mac ? macRouteCleanupScript() : linuxRouteCleanupScript();
    return MethodResponse::notImplemented();
}

MethodResponse PrivilegedProxyChannel::responseOf(const AdminRunOutcome& outcome) {
    switch (outcome.kind) {
    case AdminRunOutcome::Kind::success:
        return MethodResponse::success(true);
    case AdminRunOutcome::Kind::cancelled:
        return MethodResponse::error("cancelled", QStringLiteral("User cancelled authorization"));
    case AdminRunOutcome::Kind::failed:
        break;
    }
    return MethodResponse::error("failed", outcome.message);
}

void PrivilegedProxyChannel::handle(const MethodCall& call, MethodChannel::ReplyFn reply) const {
    auto prepared = prepare(call);
    if (auto* response = std::get_if<MethodResponse>(&prepared)) {
        reply(*response);
        return;
    }
    std::shared_ptr<Elevation> elevation = m_elevation;
    QtConcurrent::run([elevation, script = std::get<QString>(prepared)] {
        try {
            return elevation->runAsAdministrator(script);
        } catch (const std::exception& e) {
            return AdminRunOutcome::failed(QString::fromUtf8(e.what()));
        }
    }).then(QCoreApplication::instance(), [reply](const AdminRunOutcome& outcome) {
        reply(responseOf(outcome));
    });
}
