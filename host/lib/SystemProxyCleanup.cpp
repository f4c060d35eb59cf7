#include "SystemProxyCleanup.h"

#include "HostToolRunner.h"

#include "platform/linux/LinuxNetworkSetup.h"
#include "platform/mac/MacNetworkSetup.h"

#include <QStringDecoder>

void ReportedProxyPorts::add(int port) {
    QMutexLocker lock(&m_mutex);
    if (!m_ports.contains(port))
        m_ports.append(port);
}

QList<int> ReportedProxyPorts::ports() const {
    QMutexLocker lock(&m_mutex);
    return m_ports;
}

SystemProxyCleanup::SystemProxyCleanup(HostToolRunner& runner, std::unique_ptr<NetworkSetup> setup,
                                       std::shared_ptr<const ReportedProxyPorts> ports, int totalTimeoutMs)
    : m_runner(runner), m_setup(std::move(setup)), m_ports(std::move(ports)),
      m_totalTimeoutMs(totalTimeoutMs) {}

SystemProxyCleanup::~SystemProxyCleanup() = default;

void SystemProxyCleanup::cleanupSystemProxy() {
    const QList<int> ports = m_ports ? m_ports->ports() : QList<int>();
    if (ports.isEmpty())
        return;
    m_deadline = QDeadlineTimer(m_totalTimeoutMs);
    const QStringList services = networkServices();
    const KeptProxySettings store;
    const KeptProxySettings::Services kept = store.load().value_or(KeptProxySettings::Services());
    bool done = true;
    for (const QString& service : services) {
        const std::optional<QStringList> mine =
            kept.contains(service) ? std::optional(kept.value(service)) : std::nullopt;
        done = disableProxyForService(service, ports, mine) && done;
    }
    // Kept for the next start when anything was left undone.
    if (done && !kept.isEmpty())
        store.remove();
    m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
}

bool SystemProxyCleanup::disableProxyForService(const QString& service, const QList<int>& ports,
                                                const std::optional<QStringList>& kept) {
    QList<std::optional<QString>> outputs;
    for (const ToolCommand& read : m_setup->readCommands(service)) {
        const std::optional<HostToolResult> r = run(read.program, read.arguments);
        if (!r)
            return false;
        const bool ok = r->started && !r->timedOut && r->exitCode == 0;
        outputs.append(ok ? std::optional(QString::fromUtf8(r->stdoutData)) : std::nullopt);
    }
    bool done = true;
    for (const ToolCommand& off :
         m_setup->handBackCommands(service, outputs, kept, NetworkSetup::kProxyHost, ports)) {
        const std::optional<HostToolResult> r = run(off.program, off.arguments);
        if (!r)
            return false;
        done = done && r->started && !r->timedOut && r->exitCode == 0;
    }
    return done;
}

std::optional<HostToolResult> SystemProxyCleanup::run(const QString& program, const QStringList& arguments) {
    const qint64 left = m_deadline.remainingTime();
    if (left == 0)
        return std::nullopt;
    const int timeout = left < 0 ? kRunTimeoutMs : int(std::min<qint64>(left, kRunTimeoutMs));
    return m_runner.run(program, arguments, timeout);
}

NetworksetupCleanup::NetworksetupCleanup(HostToolRunner& runner,
                                         std::shared_ptr<const ReportedProxyPorts> ports, int totalTimeoutMs)
    : SystemProxyCleanup(runner, std::make_unique<MacNetworkSetup>(), std::move(ports), totalTimeoutMs) {}

QStringList NetworksetupCleanup::fallbackServices() {
    return {QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet"), QStringLiteral("USB 10/100 LAN"),
            QStringLiteral("Thunderbolt Bridge")};
}

QStringList NetworksetupCleanup::networkServices() {
    const std::optional<HostToolResult> r =
        run(MacNetworkSetup::kNetworksetup, {QStringLiteral("-listallnetworkservices")});
    if (!r)
        return {};
    if (!r->started)
        return fallbackServices();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(r->stdoutData);
    if (utf8.hasError())
        return fallbackServices();
    QStringList services;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1Char('*')))
            services.append(line);
    }
    return services;
}

GsettingsCleanup::GsettingsCleanup(HostToolRunner& runner, std::shared_ptr<const ReportedProxyPorts> ports,
                                   int totalTimeoutMs)
    : SystemProxyCleanup(runner, std::make_unique<LinuxNetworkSetup>(), std::move(ports), totalTimeoutMs) {}

QStringList GsettingsCleanup::networkServices() {
    return {LinuxNetworkSetup::kService};
}
